// SPDX-License-Identifier: GPL-3.0-or-later
// Placing clips by their sound: which clips are tried, against which, on which time line,
// and what a placement does to a clip. The comparison itself is src/soundsync's.

#include "session.h"
#include "soundsync/soundsync.h"
#include "timecode/timecode.h"

#include <QPointer>
#include <QThreadPool>
#include <cmath>

namespace kestrune {

// What one placement run works on, shared with the pool: copies of the facts it needs,
// never the records themselves (they may be cleared while it runs).
struct SoundRun {
    std::vector<SoundClip> clips;
    std::vector<SoundClip> references;
    std::vector<QPointer<ClipInfo>> clipRecords; // what each clip is in the lists
    std::vector<bool> ltcList; // per clip: of the LTC list (line 0), else a slave (line 1)
    std::vector<QString> referenceRates; // the LTC rate of each reference, when it has one
    SoundSearch search;
    std::vector<SoundPlacement> placements;
};

namespace {

    // The two time lines a clip can be placed on: 0, LTC time (where an LTC clip without
    // LTC gets its LTC); 1, the time line the slaves are matched on (LTC time when matching
    // on LTC, the cameras' own clocks when not).
    SoundClip soundClip(const ClipInfo &clip)
    {
        SoundClip c;
        c.path = clip.fullpath;
        c.name = clip.fn;
        c.length = clip.range[1] - clip.range[0];
        return c;
    }

    bool hasOwnLtc(const ClipInfo &c)
    {
        return c.ltcrange[0] != -1 && !c.ltcguessed && !c.bySound && c.ltcSecs > -1;
    }

    bool matchedSlave(const ClipInfo &c)
    {
        return c.newsamasseconds != -1 && !c.ltcguessed;
    }

    QString driftText(double drift, const QString &against, double seconds)
    {
        return QStringLiteral("its clock and %1's run apart by %2 ms over %3 s")
            .arg(against)
            .arg(std::lround(std::fabs(drift) * 1000))
            .arg(std::lround(seconds));
    }

} // namespace

bool Session::placeBySound()
{
    if (m_scanning || m_soundJob)
        return false;
    const bool onLtc = m_prefs.flag("matchOnLTC");
    auto run = std::make_shared<SoundRun>();
    run->search.window = m_prefs.number("soundWindow");
    try {
        // a frame of the project: the drift a placement may show before it is reported
        run->search.frameSeconds = 1.0 / Timecode(m_prefs.text("colorsystem")).intFramerate();
    } catch (const std::exception &) {
        run->search.frameSeconds = 0.04;
    }

    for (const auto &c : todolist) {
        // a clip without sound (an OP-Atom picture file timed by its sound file) has nothing to compare
        if (!hasOwnLtc(*c) || c->numchan == 0)
            continue;
        SoundClip r = soundClip(*c);
        r.start[0] = c->ltcrange[0];
        r.start[1] = onLtc ? c->ltcrange[0] : c->range[0];
        run->references.push_back(r);
        run->referenceRates.push_back(c->ltcfps.value_or(QString()));
    }
    for (const auto &c : otherlist) {
        if (!matchedSlave(*c) || c->bySound)
            continue;
        SoundClip r = soundClip(*c);
        r.start[0] = onLtc ? c->range[0] : c->newsamasseconds;
        r.start[1] = c->range[0];
        run->references.push_back(r);
        run->referenceRates.push_back(QString());
    }
    // the clips to place: LTC clips without LTC of their own, slaves without a match
    for (const auto &c : todolist) {
        if (hasOwnLtc(*c) || c->bySound || !c->processed || c->numchan == 0 || !c->lengthKnown)
            continue;
        SoundClip s = soundClip(*c);
        s.line = 0;
        s.start[0] = c->ltcrange[0] != -1 ? c->ltcrange[0] : c->range[0];
        run->clips.push_back(s);
        run->clipRecords.emplace_back(c.get());
        run->ltcList.push_back(true);
    }
    for (const auto &c : otherlist) {
        if (matchedSlave(*c) || c->bySound || !c->processed || c->numchan == 0 || !c->lengthKnown)
            continue;
        SoundClip s = soundClip(*c);
        s.line = 1;
        s.start[1] = c->range[0];
        run->clips.push_back(s);
        run->clipRecords.emplace_back(c.get());
        run->ltcList.push_back(false);
    }
    Q_EMIT logLine(QStringLiteral("placing %1 clips by sound against %2").arg(run->clips.size()).arg(run->references.size()));
    if (run->clips.empty()) {
        Q_EMIT soundProgress(0, 0);
        Q_EMIT soundPlacementFinished(0, 0);
        return true;
    }

    const int total = static_cast<int>(run->clips.size());
    QThreadPool *threads = m_jobs.pool(JobKind::Sound);
    m_soundJob = std::make_unique<WorkerJob>(
        [run, threads](const std::atomic_bool &stop, const WorkerJob::Progress &progress) {
            run->placements
                = kestrune::placeBySound(run->clips, run->references, run->search, &stop, progress, threads);
        });
    connect(m_soundJob.get(), &WorkerJob::progress, this, [this](int done, int all) {
        if (isPlacingBySound())
            Q_EMIT soundProgress(done, all);
    });
    connect(m_soundJob.get(), &WorkerJob::finished, this, [this, run] {
        WorkerJob *job = m_soundJob.release();
        job->deleteLater();
        if (job->outcome() == WorkerJob::Outcome::Failed) {
            const QString why = QStringLiteral("placing by sound failed: ") + job->failure();
            Q_EMIT logLine(why);
            Q_EMIT status(why);
            Q_EMIT soundPlacementFinished(0, 0);
            return;
        }
        applySoundPlacements(*run);
    });
    m_jobs.submit(JobKind::Sound, m_soundJob.get());
    // last: a listener may stop the placement from here
    Q_EMIT soundProgress(0, total);
    return true;
}

void Session::stopPlacingBySound()
{
    if (!m_soundJob)
        return;
    m_soundJob->disconnect(this);
    m_soundJob->stop(); // the comparisons end at the next clip; nothing of them is applied
    m_soundJob.release()->deleteLater();
    Q_EMIT status(QStringLiteral("placing by sound stopped"));
    Q_EMIT soundPlacementFinished(0, 0);
}

void Session::applySoundPlacements(const SoundRun &run)
{
    const double masteroffset = m_prefs.number("masteroffset");
    const double offset = m_prefs.number("offset");
    int placed = 0;
    QStringList drifting;
    for (size_t i = 0; i < run.placements.size() && i < run.clipRecords.size(); ++i) {
        ClipInfo *clip = run.clipRecords[i].data();
        if (!clip)
            continue; // taken out of its list meanwhile
        const SoundPlacement &p = run.placements[i];
        if (!p.placed) {
            clip->soundNote = p.why;
            continue;
        }
        const SoundClip &reference = run.references[static_cast<size_t>(p.reference)];
        const double length = clip->range[1] - clip->range[0];
        clip->bySound = true;
        clip->soundConfidence = p.confidence;
        clip->soundAgainst = reference.name;
        clip->soundNote.clear();
        if (p.drift && std::fabs(*p.drift) > run.search.frameSeconds) {
            clip->soundNote = driftText(*p.drift, reference.name, length);
            drifting << clip->fn + QStringLiteral(": ") + clip->soundNote;
        }
        if (run.ltcList[i]) {
            clip->ltcrange = { p.start, p.start + length };
            clip->ltcSecs = p.start + masteroffset;
            clip->ltcguessed = false;
            const QString rate = run.referenceRates[static_cast<size_t>(p.reference)];
            clip->ltcfps = rate.isEmpty() ? m_prefs.text("colorsystem") : rate;
            clip->placedFrom = reference.name;
        } else {
            clip->soundShift = p.start - (clip->BUrange[0] + offset);
            clip->range = { p.start, p.start + length };
        }
        ++placed;
        Q_EMIT logLine(QStringLiteral("%1 placed by sound against %2 (confidence %3)")
                           .arg(clip->fn, reference.name, QString::number(p.confidence, 'f', 2)));
    }
    // the placed clips take part as clips with LTC: guess the rest anew, match, guess
    kestrune::guessLTC(todolist);
    findmatches();
    if (!otherlist.empty())
        kestrune::guessOthers(otherlist);
    Q_EMIT status(QStringLiteral("%1 of %2 clips placed by sound").arg(placed).arg(run.placements.size()));
    if (!drifting.isEmpty())
        Q_EMIT warning(QStringLiteral("Clocks that run at different speeds (a clip placed by its sound drifts "
                                      "by more than a frame from its start to its end):\n")
            + drifting.join(QLatin1Char('\n')));
    Q_EMIT ltcTableChanged(true);
    Q_EMIT slaveTableChanged(true);
    Q_EMIT soundPlacementFinished(placed, static_cast<int>(run.placements.size()));
}

} // namespace kestrune
