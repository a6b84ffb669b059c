// SPDX-License-Identifier: GPL-3.0-or-later
#include "renderchain.h"

#include "catsound.h"
#include "media/placement.h"

#include "prefs/savefile.h"
#include "tools/jobqueue.h"
#include "tools/processjob.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

namespace kestrune {

QString renderBlocker(const RenderSnapshot &snapshot, const RenderSettings &settings)
{
    if (videoFxConflict(settings))
        return QString::fromLatin1(kVideoFxWarning);
    if (!settings.presetProblem.isEmpty())
        return settings.presetProblem;
    if (snapshot.matchlist.isEmpty())
        return QString::fromLatin1(kRenderNothingToDo);
    if (settings.ltcForTC) {
        for (const QList<int> &entry : snapshot.matchlist) {
            const RenderRoles roles = renderRoles(snapshot, entry);
            if (roles.ltc && clipPlacement(*roles.ltc, true, true, settings.colorsystem).fileStart == -1)
                return QString::fromLatin1(kRenderNoLtcForTc);
        }
    }
    return codecChannelProblem(settings);
}

QString codecChannelProblem(const RenderSettings &settings)
{
    bool aac = false;
    for (const QString &arg : settings.audioCodec)
        aac = aac || arg.compare(QLatin1String("aac"), Qt::CaseInsensitive) == 0
            || arg.compare(QLatin1String("libfdk_aac"), Qt::CaseInsensitive) == 0;
    const int outputs = static_cast<int>(cascadeOmit(settings.patchlist).count(QString::fromLatin1(kOmit)));
    const int channels = kPatchSlots - outputs;
    if (!aac || channels <= kAacMaxChannels)
        return {};
    return QStringLiteral("The codec preset \"%1\" encodes AAC, which takes at most %2 audio channels, and the "
                          "audio patch has %3 outputs.\nSet output %4 and those after it to \"Omit\", or "
                          "choose a preset with PCM audio.")
        .arg(settings.preset)
        .arg(kAacMaxChannels)
        .arg(channels)
        .arg(kAacMaxChannels + 1);
}

QString silentOutputsWarning(const RenderSnapshot &snapshot, const RenderSettings &settings)
{
    QList<TrackList> pictures, sounds;
    for (const QList<int> &entry : snapshot.matchlist) {
        const RenderRoles roles = renderRoles(snapshot, entry);
        if (roles.picture && roles.picture->tracklist)
            pictures << *roles.picture->tracklist;
        if (roles.sound && roles.sound->tracklist)
            sounds << *roles.sound->tracklist;
    }
    const QList<int> silent = silentPatchOutputs(settings.patchlist, pictures, sounds);
    if (silent.isEmpty())
        return {};
    if (silent.size() == 1)
        return QStringLiteral("Output %1 of the audio patch has no source in any clip of this render and will be "
                              "a silent channel.\nSet it to \"Omit\" to leave it out.")
            .arg(silent.first());
    return QStringLiteral("Outputs %1 of the audio patch have no source in any clip of this render and will be "
                          "silent channels.\nSet them to \"Omit\" to leave them out.")
        .arg(outputNumbersText(silent));
}

QString rawClipQuestion(const RenderSnapshot &snapshot)
{
    for (const ClipRecord &clip : snapshot.todolist) {
        if (clip.ext.contains(QLatin1String("braw")))
            return QString::fromLatin1(kRenderBrawQuestion);
        if (clip.ext.contains(QLatin1String("crm")))
            return QString::fromLatin1(kRenderCrmQuestion);
    }
    return {};
}

RenderSettings withSubfolderRoot(RenderSettings settings, const RenderSnapshot &snapshot)
{
    QStringList folders;
    for (const QList<int> &entry : snapshot.matchlist)
        if (const RenderRoles roles = renderRoles(snapshot, entry); roles.ltc)
            folders << QFileInfo(roles.ltc->fullpath).absolutePath();
    settings.subfolderRoot = commonFolder(folders);
    return settings;
}

bool makeOutputFolders(const RenderSnapshot &snapshot, const RenderSettings &chosen, QString *failed)
{
    const RenderSettings settings = withSubfolderRoot(chosen, snapshot);
    for (const QList<int> &entry : snapshot.matchlist) {
        const RenderRoles roles = renderRoles(snapshot, entry);
        if (!roles.ltc)
            continue;
        const QString folder = outputFolder(*roles.ltc, settings);
        if (!QDir().mkpath(folder)) {
            if (failed)
                *failed = folder;
            return false;
        }
    }
    return true;
}

QString renderSummary(const QList<RenderResult> &results, const QString &folder)
{
    int written = 0;
    QStringList failures;
    QStringList notes;
    for (const RenderResult &r : results) {
        if (r.ok)
            ++written;
        else
            failures << r.clip + QStringLiteral(": ") + r.why;
        if (!r.note.isEmpty())
            notes << r.note;
    }
    QString text = QString::fromLatin1(kRenderAllDone) + QStringLiteral("\n\n")
        + (written == 1 ? QStringLiteral("1 file written") : QStringLiteral("%1 files written").arg(written))
        + (folder.isEmpty() ? QString() : QStringLiteral(" to ") + QDir::toNativeSeparators(folder));
    if (!failures.isEmpty())
        text += QStringLiteral(", %1 failed:\n").arg(failures.size()) + failures.join(QLatin1Char('\n'));
    if (!notes.isEmpty())
        text += QStringLiteral("\n\n") + notes.join(QLatin1Char('\n'));
    return text;
}

RenderChain::RenderChain(QObject *parent)
    : QObject(parent)
{
}

RenderChain::~RenderChain()
{
    // A sound still being prepared is stopped: its FFmpeg is killed and the work returns
    // within a moment, before the folder it writes into can go with its owner.
    if (m_soundJob) {
        m_soundJob->stop();
        m_soundJob->wait(kSoundStopWaitMs);
    }
    // A chain destroyed while FFmpeg writes (its owner goes without stopping it first):
    // the program is killed and waited for, and the file it was writing goes, as a
    // stopped job's does.
    if (m_process && m_process->isRunning()) {
        m_process->disconnect(this);
        m_process.reset();
        removeUnfinishedOutput();
    }
}

int RenderChain::written() const
{
    return static_cast<int>(
        std::count_if(results.cbegin(), results.cend(), [](const RenderResult &r) { return r.ok; }));
}

int RenderChain::failed() const
{
    return static_cast<int>(results.size()) - written();
}

QString RenderChain::progressText(const QString &clipName, const QString &line)
{
    if (!line.left(8).contains(QLatin1String("frame=")))
        return {};
    QString text = QStringLiteral("Working on ") + clipName;
    // FFmpeg pads some values ("speed=   2x"): they belong to their word
    static const QRegularExpression padded(QStringLiteral("(time|speed)=\\s+"));
    QString tidy = line;
    tidy.replace(padded, QStringLiteral("\\1="));
    for (const QString &word : tidy.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        if (word.contains(QLatin1String("time")) || word.contains(QLatin1String("speed")))
            text += QLatin1Char(' ') + word;
    return text;
}

double RenderChain::progressSeconds(const QString &line)
{
    static const QRegularExpression re(QStringLiteral("time=\\s*(-?)(\\d+):(\\d+):(\\d+(?:\\.\\d+)?)"));
    const QRegularExpressionMatch m = re.match(line);
    if (!m.hasMatch() || !m.captured(1).isEmpty())
        return -1;
    return m.captured(2).toDouble() * 3600 + m.captured(3).toDouble() * 60 + m.captured(4).toDouble();
}

bool RenderChain::start(RenderSnapshot snapshot, const QString &tempBase, const RenderSettings &settings, bool matchOnLTC)
{
    if (m_running || snapshot.matchlist.isEmpty())
        return false;
    m_snapshot = std::move(snapshot);
    m_queue = m_snapshot.matchlist;
    m_settings = withSubfolderRoot(settings, m_snapshot);
    m_matchOnLTC = matchOnLTC;
    m_cursor = {};
    m_splitSound.reset();
    results.clear();
    m_jobsTotal = 0;
    for (const QList<int> &entry : m_queue)
        m_jobsTotal += jobsOf(entry);
    m_running = true;
    m_stopping = false;
    // a folder of this chain's own for its temporary files
    static int serial = 0;
    m_folder.clear();
    if (!tempBase.isEmpty()) {
        const QString own = QDir(tempBase).filePath(QStringLiteral("render-%1").arg(++serial));
        if (QDir().mkpath(own))
            m_folder = own;
    }
    if (m_settings.windows && !m_folder.isEmpty())
        m_settings.filterScriptPath = QDir(m_folder).filePath(QStringLiteral("_bkwTmp_complex.txt"));
    createclip();
    return true;
}

void RenderChain::stop()
{
    m_stopping = true;
    if (m_process)
        m_process->stop();
    if (m_soundJob)
        m_soundJob->stop(); // its FFmpeg is killed; soundReady then ends the chain
}

void RenderChain::stopAndWait(int timeoutMs)
{
    if (!m_running)
        return;
    if (!m_process && !m_soundJob) {
        m_stopping = true;
        endChain();
        return;
    }
    QEventLoop loop;
    connect(this, &RenderChain::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    stop();
    if (m_running)
        loop.exec();
}

void RenderChain::createclip()
{
    if (!m_running)
        return;
    if (m_queue.isEmpty() || m_stopping) {
        endChain();
        return;
    }
    startJob();
}

void RenderChain::failJob(const QString &output, const QString &why)
{
    RenderResult r { m_clipName, output, false, why, {} };
    results.append(r);
    Q_EMIT jobFinished(r);
    removeFront(); // nothing of this entry can be rendered
    createclip();
}

void RenderChain::startJob()
{
    const QList<int> entry = m_queue.front();
    const RenderRoles roles = renderRoles(m_snapshot, entry);
    m_clipName = roles.ltc ? roles.ltc->fn : QString();
    status.clear();
    Q_EMIT jobProgress(jobsDone(), m_jobsTotal, m_clipName);
    if (!m_running)
        return; // ended by a listener
    if (m_stopping) {
        endChain(); // stopped by a listener, before anything of this job ran
        return;
    }

    if (!roles.ltc) {
        failJob(QString(), QStringLiteral("the match list names a clip that is gone"));
        return;
    }
    if (m_folder.isEmpty()) {
        failJob(QString(), QStringLiteral("no temporary folder for the render"));
        return;
    }
    // a further segment of the clip being split: its sound is ready
    if (m_cursor.segment > 0 || entry.size() <= 1) {
        runJob(roles, m_cursor.segment > 0 ? m_splitSound : std::nullopt);
        return;
    }

    // The sound is joined by FFmpeg runs that are waited for: on a thread of its own,
    // so that the thread that owns the chain (the window's) keeps going meanwhile.
    Q_EMIT statusText(QStringLiteral("Preparing the sound of ") + m_clipName);
    QList<const ClipRecord *> slaves;
    for (qsizetype k = 1; k < entry.size(); ++k)
        slaves.append(&m_snapshot.otherlist[static_cast<size_t>(entry[k])]);
    const SoundPlan plan = planSound(*roles.ltc, slaves, m_matchOnLTC);
    auto result = std::make_shared<std::pair<std::optional<SoundInput>, QString>>();
    m_soundJob = std::make_unique<WorkerJob>(
        [plan, folder = m_folder, ffmpeg = m_settings.ffmpeg, result](const std::atomic_bool &stop) {
            result->first = runSoundPlan(plan, folder, ffmpeg, &result->second, &stop);
        });
    connect(m_soundJob.get(), &WorkerJob::finished, this, [this, result] {
        WorkerJob *job = m_soundJob.release();
        job->deleteLater();
        if (job->outcome() == WorkerJob::Outcome::Failed)
            result->second = m_clipName + QStringLiteral(": the sound could not be prepared: ") + job->failure();
        soundReady(result->first, result->second);
    });
    if (m_jobs)
        m_jobs->submit(JobKind::Sound, m_soundJob.get());
    else
        m_soundJob->start();
}

void RenderChain::soundReady(const std::optional<SoundInput> &sound, const QString &why)
{
    if (m_stopping) {
        endChain();
        return;
    }
    if (!sound) {
        // the sound's messages begin with the clip's name, which the result carries already
        const QString named = m_clipName + QStringLiteral(": ");
        failJob(QString(), why.startsWith(named) ? why.mid(named.size()) : why);
        return;
    }
    runJob(renderRoles(m_snapshot, m_queue.front()), sound);
}

void RenderChain::runJob(const RenderRoles &roles, const std::optional<SoundInput> &sound)
{
    try {
        m_job = createclipJob(*roles.ltc, roles.picture, roles.sound, sound, m_settings, QString(), m_cursor);
    } catch (const std::exception &e) {
        // an unreadable rate or timecode of the clip
        failJob(QString(), QString::fromUtf8(e.what()));
        return;
    }
    if (m_job.splitting && m_cursor.segment == 0)
        m_splitSound = sound;
    if (!m_job.filterScriptPath.isEmpty()) {
        const QString why = saveWholeFile(m_job.filterScriptPath, m_job.filterScriptText.toUtf8());
        if (!why.isEmpty()) {
            failJob(m_job.outputPath, QStringLiteral("the filter script cannot be written: ") + why);
            return;
        }
    }
    QString command;
    for (const QString &a : m_job.arguments)
        command += a + QLatin1Char(' ');
    Q_EMIT commandLine(command);

    const QFileInfo output(m_job.outputPath);
    m_outputSizeBefore = output.isFile() ? output.size() : -1;
    m_outputTimeBefore = output.isFile() ? output.lastModified() : QDateTime();
    m_lastSeconds = -1;
    m_process = std::make_unique<ProcessJob>(m_settings.ffmpeg, m_job.arguments);
    m_process->captureStdout = false;
    m_process->hideWindow = true;
    m_process->onLine = [this](const QString &line) {
        status += line + QLatin1Char('\n');
        const QString text = progressText(m_clipName, line);
        if (text.isEmpty())
            return;
        const double secs = progressSeconds(line);
        if (secs >= 0)
            m_lastSeconds = secs;
        Q_EMIT progress(text, secs >= 0 && m_job.duration > 0 ? std::min(1.0, secs / m_job.duration) : -1.0);
    };
    connect(m_process.get(), &ProcessJob::finished, this, &RenderChain::renderdone, Qt::QueuedConnection);
    if (m_jobs)
        m_jobs->submit(JobKind::Render, m_process.get());
    else
        m_process->start();
}
void RenderChain::renderdone(const JobOutcome &outcome)
{
    if (!m_job.filterScriptPath.isEmpty())
        QFile::remove(m_job.filterScriptPath);
    Q_EMIT logLine(QStringLiteral("exitCode %1").arg(outcome.exitCode));
    Q_EMIT logLine(QStringLiteral("exitStatus %1\n")
                       .arg(outcome.kind == JobOutcome::Succeeded || outcome.exitCode >= 0 ? 0 : 1));
    RenderResult r { m_clipName, m_job.outputPath, outcome.ok(), {}, m_job.burninNote };
    if (!outcome.ok()) {
        Q_EMIT logLine(QStringLiteral("ERROR\n"));
        Q_EMIT logLine(status + QLatin1Char('\n'));
        const QString tail = logTail(outcome.logText(), 3);
        r.why = outcome.kind == JobOutcome::Stopped
            ? QStringLiteral("stopped")
            : outcome.why + (tail.isEmpty() ? QString() : QStringLiteral(":\n") + tail);
    } else if (!QFileInfo(m_job.outputPath).isFile()) {
        r.ok = false;
        r.why = QStringLiteral("FFmpeg ended without writing the file");
    } else if (m_job.duration > 0 && m_lastSeconds >= 0 && m_job.duration - m_lastSeconds > 0.5
        && m_lastSeconds < 0.95 * m_job.duration) {
        // FFmpeg ends without an error at the end of what it can read: a clip cut short
        const QString shortNote
            = QStringLiteral(
                "%1 holds only %2 of %3 seconds: FFmpeg could read no more of %4 (is it cut short?)")
                  .arg(QFileInfo(m_job.outputPath).fileName(), QString::number(m_lastSeconds, 'f', 1),
                      QString::number(m_job.duration, 'f', 1), m_clipName);
        r.note = r.note.isEmpty() ? shortNote : r.note + QLatin1Char('\n') + shortNote;
    }
    if (!r.ok && removeUnfinishedOutput())
        r.why += QStringLiteral("\nThe unfinished file was deleted.");
    results.append(r);
    m_process.release()->deleteLater();
    Q_EMIT jobFinished(r);
    consumeFront();
    createclip();
}

// The output of a job that did not end well is a part of a file at best (FFmpeg killed,
// a full disk): it must not stand in the folder as if it were a render. A file the job
// never wrote (FFmpeg stopped before opening it) stays as it was.
bool RenderChain::removeUnfinishedOutput()
{
    const QFileInfo now(m_job.outputPath);
    if (m_job.outputPath.isEmpty() || !now.isFile())
        return false;
    if (m_outputSizeBefore >= 0 && now.size() == m_outputSizeBefore
        && now.lastModified() == m_outputTimeBefore)
        return false;
    return QFile::remove(m_job.outputPath);
}

// The finished work leaves the list: the entry, or when splitting on breaks its segment
// (the cursor moves to the next one, whose timecode becomes the job's LTC start).
void RenderChain::consumeFront()
{
    if (m_queue.isEmpty())
        return;
    const RenderRoles roles = renderRoles(m_snapshot, m_queue.front());
    const ClipRecord *ltc = roles.ltc;
    const auto segments = ltc ? static_cast<qsizetype>(ltc->breaklist.size()) : 0;
    if (!m_job.splitting || !ltc || m_cursor.segment + 1 >= segments) {
        removeFront();
        return;
    }
    const auto index = static_cast<size_t>(m_cursor.segment);
    const LtcBreakEntry &done = ltc->breaklist[index];
    const LtcBreakEntry &next = ltc->breaklist[index + 1];
    const double start = m_cursor.ltcStart.value_or(clipPlacement(*ltc, true, true, m_settings.colorsystem).fileStart);
    // a gap (no LTC) carries the previous run's timecode forward by the time elapsed
    try {
        m_cursor.ltcStart = nextSegmentStart(done, start, next);
    } catch (const std::exception &) {
        // the next segment's label cannot be read: carried forward like a gap
        m_cursor.ltcStart = start + (next.startPos - done.startPos);
    }
    ++m_cursor.segment;
}

void RenderChain::removeFront()
{
    if (!m_queue.isEmpty())
        m_queue.removeFirst();
    m_cursor = {};
    m_splitSound.reset();
}

void RenderChain::endChain()
{
    // the last count comes while the chain still runs, as every count before it
    if (!m_stopping) {
        Q_EMIT jobProgress(m_jobsTotal, m_jobsTotal, m_clipName);
        if (!m_running)
            return; // a listener has ended the chain already
    }
    m_cursor = {};
    m_splitSound.reset();
    m_running = false;
    Q_EMIT finished(written(), failed());
}

int RenderChain::jobsOf(const QList<int> &entry) const
{
    // as createclipJob and consumeFront go: one job per break-list entry when splitting
    const RenderRoles roles = renderRoles(m_snapshot, entry);
    if (!m_settings.splitOnBreaks() || !roles.ltc || roles.ltc->breaklist.empty())
        return 1;
    return static_cast<int>(roles.ltc->breaklist.size());
}

int RenderChain::jobsDone() const
{
    int left = 0;
    for (const QList<int> &entry : m_queue)
        left += jobsOf(entry);
    return m_jobsTotal - left + static_cast<int>(m_cursor.segment);
}

} // namespace kestrune
