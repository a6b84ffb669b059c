#pragma once
// RenderChain: "Render new" as a chain of FFmpeg runs, one at a time, over the
// session's match list. Both fronts drive it: the window shows its progress in
// the status line and its outcome in a message, kestrune-cli on standard error
// and standard output.
//
// For the front entry of the match list it prepares the sound (the sound
// concatenation, blocking), builds the job (renderjob.h), writes the filter script
// where one is used, and starts FFmpeg asynchronously. When the run ends the
// entry (or, when splitting on breaks, its first segment) is consumed and the next
// job starts. A clip split on its breaks gets its break list and LTC span back once
// its last segment is done. When the list is empty the matching runs again, which
// rebuilds the list, and finished() reports how many files were written and which failed.
//
// Every chain has a temporary folder of its own inside the session's private
// folder (silences, the concatenation list, the joined sound, the filter script).

#include "matching/matching.h"
#include "renderjob.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <memory>

namespace kestrune {

class Session;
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

struct RenderResult {
    QString clip; // the LTC clip's file name
    QString output; // the file the job writes
    bool ok = false;
    QString why; // when not ok: for the user (with the tail of FFmpeg's output)
    QString note; // e.g. a burn-in left out
};

// What stops a render before the folder is asked for ("Same as source" with video
// effects, an empty match list, "LTC for file TC" without LTC); empty when nothing does.
QString renderBlocker(const Session &session, const RenderSettings &settings);

// AAC takes at most this many channels.
inline constexpr int kAacMaxChannels = 8;

// Why the preset and the patch cannot be encoded together (AAC with more than eight
// outputs), naming the fix; empty when they can. Part of renderBlocker.
QString codecChannelProblem(const RenderSettings &settings);

// Which outputs of the patch no clip of the render feeds (they would be silent
// channels), for the user; empty when every output has a source.
QString silentOutputsWarning(const Session &session, const RenderSettings &settings);

// The raw clip question of "Render new" for the first LTC clip that is a BRAW or CRM
// file; empty when there is none.
QString rawClipQuestion(const Session &session);

// `settings` with the folder below which "Retain subfolders" keeps the LTC clips'
// folders: the deepest folder common to the LTC clips of the match list.
RenderSettings withSubfolderRoot(RenderSettings settings, const Session &session);

// The output folders a render with "Retain subfolders" needs, made with their parents;
// false (and the folder) when one cannot be made.
bool makeOutputFolders(const Session &session, const RenderSettings &settings, QString *failed = nullptr);

// "all done!", then how many files were written (to `folder`, the output folder, when
// given) and which failed, and why.
QString renderSummary(const QList<RenderResult> &results, const QString &folder = QString());

class RenderChain : public QObject {
    Q_OBJECT

public:
    explicit RenderChain(Session &session, QObject *parent = nullptr);
    ~RenderChain() override;

    // Starts the chain with these settings (the output folder chosen) and the
    // "matchOnLTC" preference (which spans the sound is laid out on); false when
    // the match list is empty or a chain runs already.
    bool start(const RenderSettings &settings, bool matchOnLTC);
    bool isRunning() const { return m_running; }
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

    // the status line for an FFmpeg progress line: "Working on <clip>" and its
    // words that contain "time" or "speed"; empty for any other line
    static QString progressText(const QString &clipName, const QString &line);
    // seconds of the "time=" word of a progress line, -1 when there is none
    static double progressSeconds(const QString &line);

    // Builds and starts the job of the front entry. Called by start() and after
    // each job; does nothing when the list is empty.
    void createclip();

Q_SIGNALS:
    void statusText(const QString &text);
    // a progress line of the running job: the status text and how far it is (0..1, -1 unknown)
    void progress(const QString &text, double fraction);
    void commandLine(const QString &text);
    void logLine(const QString &text);
    void jobFinished(const kestrune::RenderResult &result);
    // the chain is over (the match list rebuilt)
    void finished(int written, int failed);

private:
    void startJob();
    void renderdone(const JobOutcome &outcome);
    bool removeUnfinishedOutput(); // true when a file the failed job wrote was deleted
    void consumeFront();
    void removeFront(); // the front entry is done (or cannot be rendered)
    void restoreSplitClip();
    void endChain();

    Session &m_session;
    RenderSettings m_settings;
    bool m_matchOnLTC = true;
    bool m_running = false;
    bool m_stopping = false;
    QString m_folder; // this chain's temporary folder
    MatchList m_queue; // what is left to render: a copy of the match list taken at the start
    RenderJob m_job;
    QString m_clipName;
    // the running job's output file as it was before the job: a job that fails deletes
    // what it wrote, never a file it did not touch (size -1: there was none)
    qint64 m_outputSizeBefore = -1;
    QDateTime m_outputTimeBefore;
    double m_lastSeconds = -1; // the "time=" of the running job's latest progress line
    std::unique_ptr<ProcessJob> m_process;

    // The LTC clip whose segments are being rendered one by one, as the scan left it:
    // its break list is consumed and its LTC start moved from segment to segment while
    // the entry lasts, and both are put back when the entry is done. The sound is
    // prepared once for all its segments, on the clip's own span.
    struct SplitClip {
        ClipInfo *clip = nullptr;
        Range ltcrange { -1, -1 };
        LtcBreakList breaklist;
        std::optional<SoundInput> sound;
    };
    SplitClip m_split;
};

} // namespace kestrune
