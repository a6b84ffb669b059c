// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// RenderChain: "Render new" as a chain of FFmpeg runs, one at a time, over a snapshot
// of the clip lists and the match list (renderjob.h). Both fronts drive it: the
// window shows its progress in the status line and its outcome in a message,
// kestrune-cli on standard error and standard output.
//
// For the front entry of its match list it prepares the sound (the sound
// concatenation, on the pool: the thread that owns the chain keeps going; stop()
// reaches it too),
// builds the job (renderjob.h), writes the filter script where one is used, and
// starts FFmpeg asynchronously. When the run ends the entry (or, when splitting on
// breaks, its segment: the chain's own cursor moves on) is done and the next job
// starts. When the list is done finished() reports how many files were written and
// which failed. The chain changes nothing in the clip lists.
//
// Every chain has a temporary folder of its own inside the folder it is given
// (silences, the concatenation list, the joined sound, the filter script).

#include "matching/matching.h"
#include "renderjob.h"
#include "tools/jobqueue.h"
#include "tools/workerjob.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <memory>

namespace kestrune {

class ProcessJob;
struct JobOutcome;

inline constexpr const char *kRenderNothingToDo = "Nothing to do yet.";
inline constexpr const char *kRenderNoLtcForTc
    = "I cannout output with TC from LTC! \nIt is not found (yet)!";
inline constexpr const char *kRenderFolderCaption = "Select an Output folder.";
inline constexpr const char *kRenderFolderFailed = "Creating output folder failed!";
inline constexpr const char *kRenderBrawQuestion
    = "BlackMagic Raw is probably not yet supported\nfor transcoding.\nDo "
      "you want to continue?\n\n('Alter Video TC' should work.)";
inline constexpr const char *kRenderCrmQuestion
    = "Canon Cinema Raw is probably not yet supported\nfor transcoding.\nDo "
      "you want to continue?\n\n('Alter Video TC' should work.)";
inline constexpr const char *kRenderClipDone = "Clip done";
inline constexpr const char *kRenderAllDone = "all done!";

// How long a chain being destroyed waits for its stopped sound preparation to return.
inline constexpr int kSoundStopWaitMs = 5000;

struct RenderResult {
    QString clip; // the LTC clip's file name
    QString output; // the file the job writes
    bool ok = false;
    QString why; // when not ok: for the user (with the tail of FFmpeg's output)
    QString note; // e.g. a burn-in left out
};

// What stops a render before the folder is asked for ("Same as source" with video
// effects, an empty match list, "LTC for file TC" without LTC); empty when nothing does.
QString renderBlocker(const RenderSnapshot &snapshot, const RenderSettings &settings);

// AAC takes at most this many channels.
inline constexpr int kAacMaxChannels = 8;

// Why the preset and the patch cannot be encoded together (AAC with more than eight
// outputs), naming the fix; empty when they can. Part of renderBlocker.
QString codecChannelProblem(const RenderSettings &settings);

// Which outputs of the patch no clip of the render feeds (they would be silent
// channels), for the user; empty when every output has a source.
QString silentOutputsWarning(const RenderSnapshot &snapshot, const RenderSettings &settings);

// The raw clip question of "Render new" for the first LTC clip that is a BRAW or CRM
// file; empty when there is none.
QString rawClipQuestion(const RenderSnapshot &snapshot);

// `settings` with the folder below which "Retain subfolders" keeps the LTC clips'
// folders: the deepest folder common to the LTC clips of the match list.
RenderSettings withSubfolderRoot(RenderSettings settings, const RenderSnapshot &snapshot);

// The output folders a render with "Retain subfolders" needs, made with their parents;
// false (and the folder) when one cannot be made.
bool makeOutputFolders(const RenderSnapshot &snapshot, const RenderSettings &settings, QString *failed = nullptr);

// "all done!", then how many files were written (to `folder`, the output folder, when
// given) and which failed, and why.
QString renderSummary(const QList<RenderResult> &results, const QString &folder = QString());

class RenderChain : public QObject {
    Q_OBJECT

public:
    explicit RenderChain(QObject *parent = nullptr);
    ~RenderChain() override;

    // Starts the chain on `snapshot` with these settings (the output folder chosen)
    // and the "matchOnLTC" preference (which spans the sound is laid out on); its
    // temporary files go into a folder of its own inside `tempBase`. false when the
    // match list is empty or a chain runs already.
    bool start(RenderSnapshot snapshot, const QString &tempBase, const RenderSettings &settings, bool matchOnLTC);
    bool isRunning() const { return m_running; }
    // The queue the sound preparations and the renders are started through (the
    // session's, so that they share the machine with its probes and scans); none: the
    // chain starts them itself.
    void setJobQueue(JobQueue *queue) { m_jobs = queue; }
    // stops the running FFmpeg; the chain ends after it with what was written
    void stop();
    // stop(), then waits (running the event loop) until the chain has ended: the file
    // the stopped job was writing is deleted, as a failed job's is. At most `timeoutMs`.
    void stopAndWait(int timeoutMs = 15000);

    QString status; // all output of the running job
    // the output folder of the chain that runs or ran last
    QString outputFolder() const { return m_settings.lastoutputloc; }
    QList<RenderResult> results; // of the chain so far
    int written() const;
    // the filter script of the running job, empty when it has none
    QString filterScript() const { return m_job.filterScriptPath; }
    int failed() const;
    // The jobs of the chain that runs or ran last: one per entry of its match list, or
    // when splitting on breaks one per LTC segment of the entry's clip.
    int jobsTotal() const { return m_jobsTotal; }

    // the status line for an FFmpeg progress line: "Working on <clip>" and its
    // words that contain "time" or "speed"; empty for any other line
    static QString progressText(const QString &clipName, const QString &line);
    // seconds of the "time=" word of a progress line, -1 when there is none
    static double progressSeconds(const QString &line);

Q_SIGNALS:
    void statusText(const QString &text);
    // a progress line of the running job: the status text and how far it is (0..1, -1 unknown)
    void progress(const QString &text, double fraction);
    void commandLine(const QString &text);
    void logLine(const QString &text);
    void jobFinished(const kestrune::RenderResult &result);
    // How far the chain is, in jobs: emitted as each job starts (done = the jobs finished
    // so far, total = jobsTotal(), clipName = the LTC clip the job renders), and once more
    // when the chain has gone through its list (done == total, the last clip). A job that
    // cannot be rendered at all counts as finished with every segment it had left; a
    // stopped chain emits no more.
    void jobProgress(int done, int total, const QString &clipName);
    // the chain is over
    void finished(int written, int failed);

private:
    // Builds and starts the job of the front entry. Called by start() and after
    // each job; ends the chain when the list is done.
    void createclip();
    void startJob();
    void soundReady(const std::optional<SoundInput> &sound, const QString &why);
    void runJob(const RenderRoles &roles, const std::optional<SoundInput> &sound);
    void renderdone(const JobOutcome &outcome);
    bool removeUnfinishedOutput(); // true when a file the failed job wrote was deleted
    void failJob(const QString &output, const QString &why);
    void consumeFront();
    void removeFront(); // the front entry is done (or cannot be rendered)
    void endChain();
    int jobsOf(const QList<int> &entry) const; // the render jobs a match-list entry makes
    int jobsDone() const; // the jobs of this chain no longer in its list

    RenderSnapshot m_snapshot;
    RenderSettings m_settings;
    bool m_matchOnLTC = true;
    bool m_running = false;
    bool m_stopping = false;
    QString m_folder; // this chain's temporary folder
    MatchList m_queue; // what is left to render of the snapshot's match list
    RenderJob m_job;
    QString m_clipName;
    int m_jobsTotal = 0;
    // the running job's output file as it was before the job: a job that fails deletes
    // what it wrote, never a file it did not touch (size -1: there was none)
    qint64 m_outputSizeBefore = -1;
    QDateTime m_outputTimeBefore;
    double m_lastSeconds = -1; // the "time=" of the running job's latest progress line
    std::unique_ptr<ProcessJob> m_process;
    std::unique_ptr<WorkerJob> m_soundJob; // the sound of the front entry being prepared
    QPointer<JobQueue> m_jobs;

    // Where the front entry stands when it is rendered segment by segment: the segment
    // and its LTC start. The sound is prepared once for all its segments, on the clip's
    // own span.
    SegmentCursor m_cursor;
    std::optional<SoundInput> m_splitSound;
};

} // namespace kestrune
