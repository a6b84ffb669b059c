// SPDX-License-Identifier: GPL-3.0-or-later
// The session's commands that write the found starts into the originals.

#include "session.h"

#include <QTimer>

namespace kestrune {

namespace {

    AlterOutcome skipped(const ClipInfo &clip, const QString &why)
    {
        AlterOutcome o { clip.fullpath, {} };
        o.result.why = why;
        return o;
    }

    AlterOutcome skipped(const ClipInfo &clip, const char *why)
    {
        return skipped(clip, QString::fromLatin1(why));
    }

    // a clip the alter commands can write into (probed, of a kind Alter writes); else
    // its outcome says why not
    bool alterable(const ClipInfo &clip, AlterReport &report)
    {
        if (!clip.tracklist) {
            report.outcomes.append(skipped(clip, kWhyStillProbing));
            return false;
        }
        if (!clip.destructiveChangeAllowed) {
            report.outcomes.append(skipped(clip,
                clip.notAlterable.isEmpty() ? QString::fromLatin1(kWhyNotAlterable) : clip.notAlterable));
            return false;
        }
        return true;
    }

    // An altered file that cannot be taken in again is reported as such. A file that was
    // not altered (and, say, has vanished since) has its reason among the files not altered.
    void notTakenIn(AlterReport &report, const SkippedFile &f)
    {
        for (const AlterOutcome &o : report.outcomes)
            if (o.path == f.path && o.result.altered)
                report.notTakenIn.append({ f.path, { false, QString(), f.why } });
    }

} // namespace

ListClocks Session::listClocks() const
{
    const bool onLtc = m_prefs.flag("matchOnLTC");
    ListClocks c;
    for (const auto &clip : todolist) {
        if (!clip->destructiveChangeAllowed)
            continue;
        if (m_fileClocks.value(clip->fullpath, FileClock::CameraClock) == FileClock::LtcTime)
            ++c.ltcClipsOnLtc;
        else
            ++c.ltcClipsOnCameraClock;
    }
    // a clip to sync that was not altered runs on its own clock: LTC time when matching on LTC
    const FileClock own = onLtc ? FileClock::LtcTime : FileClock::CameraClock;
    for (const auto &clip : otherlist) {
        if (!clip->destructiveChangeAllowed)
            continue;
        if (m_fileClocks.value(clip->fullpath, own) == FileClock::LtcTime)
            ++c.slavesOnLtc;
        else
            ++c.slavesOnCameraClock;
    }
    return c;
}

QString Session::alterClockWarning(AlterKind kind) const
{
    return kestrune::alterClockWarning(kind, m_prefs.flag("matchOnLTC"), listClocks());
}

// One run of "Alter LTC clips", "Alter Slave clips" or "Revert Video TC". Every clip has
// its outcome in the report from the start; the files still to write hold "stopped
// before this file" until their write has come back.
struct Session::AlterJob {
    enum class Command { LtcClips, SlaveClips, Revert };
    Command command = Command::LtcClips;
    QStringList reload; // the list's files, taken in again when any was altered
    AlterReport report;
    struct File {
        qsizetype outcome = 0; // its place in report.outcomes
        QPointer<ClipInfo> clip;
        QString name;
        FileClock clock = FileClock::LtcTime; // what the file carries once written
        TcWritePlan plan;
    };
    std::vector<File> files;
    size_t next = 0; // the file being written, or the next one
    bool stopRequested = false;
    std::unique_ptr<WorkerJob> worker;
};

void Session::addAlterFile(AlterJob &job, ClipInfo &clip, double start, FileClock clock)
{
    TcWritePlan plan = clip.planTC(start);
    if (plan.step == TcWritePlan::Step::Refused) {
        job.report.outcomes.append(skipped(clip, plan.why));
        Q_EMIT logLine(QStringLiteral("alter %1: %2").arg(clip.fullpath, plan.why));
        return;
    }
    job.files.push_back({ job.report.outcomes.size(), &clip, clip.fn, clock, std::move(plan) });
    job.report.outcomes.append(skipped(clip, kWhyStopped));
}

Placement Session::placementOf(const ClipInfo &clip, bool ltcList) const
{
    return clipPlacement(clip, ltcList, m_prefs.flag("matchOnLTC"), m_prefs.text("colorsystem"));
}

std::shared_ptr<Session::AlterJob> Session::planAlter(AlterKind kind)
{
    auto job = std::make_shared<AlterJob>();
    if (kind == AlterKind::LtcClips) {
        job->command = AlterJob::Command::LtcClips;
        for (const auto &clip : todolist) {
            job->reload.append(clip->fullpath);
            if (alterable(*clip, job->report))
                addAlterFile(*job, *clip, placementOf(*clip, true).fileStart, FileClock::LtcTime);
        }
        return job;
    }
    job->command = AlterJob::Command::SlaveClips;
    // matching on LTC the slaves get the clock the LTC clips' files carry now, else LTC time
    const ListClocks clocks = listClocks();
    const FileClock given = m_prefs.flag("matchOnLTC") && clocks.ltcClipsOnCameraClock > 0
        ? FileClock::CameraClock
        : FileClock::LtcTime;
    for (const auto &clip : otherlist) {
        job->reload.append(clip->fullpath);
        if (!alterable(*clip, job->report))
            continue;
        // A slave's new start is its placement's: set by the matching, or guessed from its
        // matched neighbours. Without one it is left alone.
        const double start = placementOf(*clip, false).fileStart;
        if (start < 0) {
            job->report.outcomes.append(skipped(*clip, kWhyStartUnknown));
            continue;
        }
        addAlterFile(*job, *clip, start, given);
    }
    return job;
}

std::shared_ptr<Session::AlterJob> Session::planRevert()
{
    auto job = std::make_shared<AlterJob>();
    job->command = AlterJob::Command::Revert;
    for (const ClipList *list : { &todolist, &otherlist })
        for (const auto &clip : *list)
            if (!clip->parsed.hasbackup.isEmpty()) {
                job->files.push_back({ job->report.outcomes.size(), clip.get(), clip->fn, FileClock::LtcTime,
                    clip->planRevert() });
                job->report.outcomes.append(skipped(*clip, kWhyStopped));
            }
    return job;
}

// What one file's write came to, into its record and the report.
void Session::takeAlterResult(AlterJob &job, const TcWriteDone &done)
{
    AlterJob::File &f = job.files[job.next];
    if (f.clip)
        f.clip->applyTcWrite(f.plan, done);
    AlterOutcome &o = job.report.outcomes[f.outcome];
    o.result = done.result;
    const bool revert = job.command == AlterJob::Command::Revert;
    if (done.result.altered) {
        if (revert)
            m_fileClocks.remove(o.path); // back on the clock it had before
        else
            m_fileClocks.insert(o.path, f.clock);
    }
    Q_EMIT logLine(QStringLiteral("%1 %2: %3")
                       .arg(revert ? QStringLiteral("revert") : QStringLiteral("alter"), o.path,
                           done.result.altered ? done.result.timecode : done.result.why));
    ++job.next;
}

// After the last file (or a stop): the lists as each command leaves them.
AlterReport Session::endAlterJob(AlterJob &job)
{
    AlterReport &report = job.report;
    switch (job.command) {
    case AlterJob::Command::Revert:
        clearLtcClips();
        clearSlaveClips();
        matchlist.clear();
        displayClips(true);
        displayOther(true);
        break;
    case AlterJob::Command::LtcClips:
        if (report.altered() > 0) {
            clearLtcClips();
            for (const SkippedFile &f : takeInLtcClips(job.reload))
                notTakenIn(report, f);
            displayClips(true);
        }
        break;
    case AlterJob::Command::SlaveClips:
        if (report.altered() > 0) {
            clearSlaveClips();
            for (const SkippedFile &f : takeInSlaveClips(job.reload))
                notTakenIn(report, f);
            displayOther(true);
        }
        break;
    }
    return report;
}

AlterReport Session::runAlterHere(AlterJob &job)
{
    while (job.next < job.files.size()) {
        const AlterJob::File &f = job.files[job.next];
        Q_EMIT status((job.command == AlterJob::Command::Revert ? QStringLiteral("Reverting ")
                                                                : QStringLiteral("Writing timecode into "))
            + f.name);
        takeAlterResult(job, runTcWrite(f.plan));
    }
    return endAlterJob(job);
}

AlterReport Session::alterTCclips()
{
    if (isAltering())
        return {};
    return runAlterHere(*planAlter(AlterKind::LtcClips));
}

AlterReport Session::alterSlaveClips()
{
    if (isAltering())
        return {};
    return runAlterHere(*planAlter(AlterKind::SlaveClips));
}

AlterReport Session::revertClips()
{
    if (isAltering())
        return {};
    return runAlterHere(*planRevert());
}

bool Session::startAlter(AlterKind kind)
{
    if (isAltering() || isScanning() || isPlacingBySound())
        return false;
    startAlterJob(planAlter(kind));
    return true;
}

bool Session::startRevert()
{
    if (isAltering() || isScanning() || isPlacingBySound())
        return false;
    startAlterJob(planRevert());
    return true;
}

void Session::stopAltering()
{
    if (m_alter)
        m_alter->stopRequested = true;
}

void Session::startAlterJob(std::shared_ptr<AlterJob> job)
{
    m_alter = std::move(job);
    const int total = static_cast<int>(m_alter->files.size());
    Q_EMIT alterProgress(0, total, total > 0 ? m_alter->files.front().name : QString());
    nextAlterFile();
}

void Session::nextAlterFile()
{
    const std::shared_ptr<AlterJob> running = m_alter;
    AlterJob &job = *running;
    if (!job.stopRequested && job.next < job.files.size())
        // (a front may let its event loop run here: a stop that comes now holds this file)
        Q_EMIT status((job.command == AlterJob::Command::Revert ? QStringLiteral("Reverting ")
                                                                : QStringLiteral("Writing timecode into "))
            + job.files[job.next].name);
    if (job.stopRequested || job.next >= job.files.size()) {
        // the end is said from the event loop, never from inside startAlter or a slot of
        // alterProgress
        QTimer::singleShot(0, this, [this, running] {
            if (m_alter != running)
                return;
            m_alter.reset(); // isAltering() is false from here on
            const bool stopped = running->next < running->files.size();
            const AlterReport report = endAlterJob(*running);
            Q_EMIT alterFinished(report, stopped);
        });
        return;
    }
    const AlterJob::File &f = job.files[job.next];
    // The work holds copies of all it reads and its own result; it never looks at the stop
    // flag: a file is always written to its end.
    auto done = std::make_shared<TcWriteDone>();
    job.worker = std::make_unique<WorkerJob>(
        [plan = f.plan, done](const std::atomic_bool &) { *done = runTcWrite(plan); });
    connect(job.worker.get(), &WorkerJob::finished, this, [this, running, done] {
        if (m_alter != running)
            return;
        // the job goes once control is back in the event loop, not inside its own signal
        running->worker.release()->deleteLater();
        alterFileWritten(*done);
    });
    m_jobs.submit(JobKind::Alter, job.worker.get());
}

void Session::alterFileWritten(const TcWriteDone &done)
{
    const std::shared_ptr<AlterJob> running = m_alter;
    AlterJob &job = *running;
    takeAlterResult(job, done);
    if (!job.stopRequested) {
        const int total = static_cast<int>(job.files.size());
        const int written = static_cast<int>(job.next);
        Q_EMIT alterProgress(
            written, total, job.files[std::min(job.next, job.files.size() - 1)].name);
    }
    if (m_alter == running) // (a slot of alterProgress may have stopped it: nextAlterFile ends it then)
        nextAlterFile();
}

} // namespace kestrune
