// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Session: the work in progress that both fronts (the main window and
// kestrune-cli) drive and observe. It owns the two clip lists, the match list,
// the private folder of the temporary files, the probe scheduling and the LTC
// scan, and it is the host of its clip records.
//
// The fronts call its operations and listen to its signals: table refreshes,
// status-line texts, debug-log lines, warnings, the waveform to redraw, the end
// of a scan. Everything runs on the thread that owns the session; the external
// programs (ffprobe, FFmpeg) run as asynchronous processes.
//
// The LTC scan extracts the audio of several clips at once (as many as the
// machine has cores, at least 2) but decodes and stores the results strictly in
// list order, one clip after the other, so the channel carried over from clip to
// clip (the "ltctrack" preference) is the same as in a one-at-a-time scan.

#include "session/alter.h"
#include "session/libraryscan.h"
#include "matching/matching.h"
#include "media/intake.h"
#include "prefs/prefs.h"
#include "tools/jobqueue.h"
#include "tools/processjob.h"
#include "tools/workerjob.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrune {

class Session : public QObject, public ClipHost {
    Q_OBJECT

public:
    explicit Session(Prefs &prefs, QObject *parent = nullptr);
    ~Session() override;

    ClipList todolist; // the LTC clips, in the order they were added
    ClipList otherlist; // the slave clips (clips to sync)
    MatchList matchlist; // per LTC clip: its index, then the slaves it overlaps

    int probeCap = 24; // ffprobe runs in flight at most
    int scanParallel; // FFmpeg extractions in flight at most (>= 1)
    // Every external program the session and the renders run goes through this queue,
    // with the caps above (renders: one at a time).
    JobQueue &jobs() { return m_jobs; }

    // --- ClipHost ---
    Prefs &prefs() override { return m_prefs; }
    void findmatches() override; // rebuilds the match list; the LTC table is shown again
    void displayClips(bool force = false) override; // starts due probes, then asks for the LTC table
    void displayOther(bool force = false) override;
    QObject *processOwner() override { return this; }
    JobQueue *jobQueue() override { return &m_jobs; }
    void probeFailed(ClipInfo &clip, const QString &why) override;

    // --- intake ---
    // Takes the files in (skipping and reporting unreadable ones), then re-applies
    // the slave offset and rematches (LTC clips are guessed first).
    QList<SkippedFile> takeInLtcClips(
        const QStringList &files, const std::function<void(int, const QString &)> &progress = {});
    QList<SkippedFile> takeInSlaveClips(
        const QStringList &files, const std::function<void(int, const QString &)> &progress = {});
    // Empty a list (a running scan is stopped first when the LTC list goes); the
    // records are deleted once control is back in the event loop.
    void clearLtcClips();
    void clearSlaveClips();
    // Takes the clips at `indices` out of one list (the LTC list when `ltcList`), then
    // rematches. Nothing is removed while a scan runs; false then.
    bool removeClips(bool ltcList, const QList<int> &indices);
    // Moves the LTC clips at `indices` to the slave list: they are taken out of the LTC
    // list and taken in again as slave clips. False while a scan runs.
    bool moveToSlaves(const QList<int> &indices, QList<SkippedFile> *skipped = nullptr);
    // starts probes for records not read yet; the number in flight
    int scheduleProbes();
    bool probesRunning() const;

    // --- matching ---
    void guessLTC();
    void guessOthers();
    void resetltc();
    // slave spans := file spans + the "offset" preference
    void applyOffset();
    // LTC starts above 0 := LTC span start + the "masteroffset" preference
    void applyMasterOffset();
    // the matching steps after an option change: guess LTC clips, match, guess slaves
    void rematch();

    // --- scan ---
    // Scans every LTC clip without an LTC result. false (with the warning
    // "no LTC clips loaded") when there is none; scanFinished follows otherwise.
    bool scanLtc();
    bool isScanning() const { return m_scanning; }
    // stops the running extractions; the clips not yet decoded stay unscanned
    void stopScan();

    // --- placement by sound ---
    // Places the LTC clips without LTC of their own and the slaves without a match by
    // their sound, against the clips whose time is known (LTC clips with LTC, matched
    // slaves), within the preference "soundWindow" seconds of where each is guessed (0:
    // the whole day). Runs on the pool; soundProgress counts the clips, and
    // soundPlacementFinished follows (at once when there is nothing to place). Clips placed
    // take part in the matching as clips with LTC; the others keep their guess and say
    // why. False when a scan or a placement runs.
    bool placeBySound();
    bool isPlacingBySound() const { return m_soundJob != nullptr; }
    // ends a running placement; nothing of it is applied
    void stopPlacingBySound();

    // --- timecode into the originals ---
    // Each command is a job that goes through its whole list, file after file, whatever
    // one file comes to, and reports every file. The files are written one at a time on
    // the thread pool (through jobs(), JobKind::Alter); all a write needs is gathered
    // when the job starts. When any file was altered, the list is emptied and all its
    // files are taken in again (their scan results are gone). alterProgress counts the
    // files, alterFinished brings the report. False (nothing starts) while a scan, a
    // placement by sound or another of these jobs runs.
    // LTC clips: the LTC start found (or guessed); clips still being probed are
    // skipped. Slave clips: the start the matching gave them, also when it was guessed
    // from their neighbours (what the table shows); unmatched slaves are skipped.
    bool startAlter(AlterKind kind);
    // Brings back the backup movie of every clip of both lists that has one, then
    // empties both lists and the match list.
    bool startRevert();
    bool isAltering() const { return m_alter != nullptr; }
    // The file being written is written to its end; the files after it are left alone
    // and reported as not altered (kWhyStopped). alterFinished follows.
    void stopAltering();
    // The same commands run to their end on the calling thread, without signals.
    AlterReport alterTCclips();
    AlterReport alterSlaveClips();
    AlterReport revertClips();
    // The clocks the files of both lists carry now: what this session's alter commands
    // wrote, else the clips' own clocks (see the clock rule in alter.h).
    ListClocks listClocks() const;
    // What the alter command would leave apart, said before it writes; empty when nothing.
    QString alterClockWarning(AlterKind kind) const;

    // The private folder of the temporary files (made on first use, removed with the
    // session); empty when none could be made.
    QString tempFolder() override;
    // deletes the LTC clips' temporary WAV files
    void cleanupTempfiles();

Q_SIGNALS:
    void status(const QString &text);
    void logLine(const QString &text);
    void warning(const QString &text);
    void ltcTableChanged(bool force);
    void slaveTableChanged(bool force);
    void probeFailedFor(kestrune::ClipInfo *clip, const QString &why);
    // the FFmpeg command of an extraction, each argument preceded by one space
    void commandLine(const QString &text);
    // the extraction of this clip is done and its results come next: redraw the waveform
    void waveformDue(kestrune::ClipInfo *clip);
    void clipScanned(int index, kestrune::ClipInfo *clip);
    // what went wrong with one clip in the scan, for the user (its audio could not be
    // extracted, its break reports could not be written); the status line says it too
    void clipProblem(kestrune::ClipInfo *clip, const QString &text);
    // `outputsReady`: the first LTC clip has an LTC range (the outputs may be used)
    void scanFinished(bool outputsReady);
    // How far the scan is: when it starts (0, total, the first clip's file name), then each
    // time a clip's results are stored (done = the clips stored so far, clipName = the
    // next clip to be decoded, or the last one once done == total). `total` is the number
    // of clips the scan takes on (the clips not done already). A stopped scan emits no more.
    void scanProgress(int done, int total, const QString &clipName);
    // How far an alter or revert job is: when it starts (0, total, the first file's
    // name), then each time a file has been written (done, total, the next file's name, or
    // the last one's once done == total). `total` is the number of files the job writes.
    // A stopped job emits no more.
    void alterProgress(int done, int total, const QString &clipName);
    // The end of an alter or revert job, the lists taken in again. `stopped`: a stop left
    // files unwritten (reported as not altered, kWhyStopped).
    void alterFinished(const kestrune::AlterReport &report, bool stopped);
    // the placement by sound: clips compared so far of `total`
    void soundProgress(int done, int total);
    // `placed` of `tried` clips were placed by their sound (nothing when stopped)
    void soundPlacementFinished(int placed, int tried);

private:
    JobQueue m_jobs;

    // the alter and revert jobs (session_alter.cpp)
    struct AlterJob;
    std::shared_ptr<AlterJob> m_alter; // the running one
    std::shared_ptr<AlterJob> planAlter(AlterKind kind);
    std::shared_ptr<AlterJob> planRevert();
    // where a clip of the LTC list (`ltcList`) or the slave list stands, by the current options
    Placement placementOf(const ClipInfo &clip, bool ltcList) const;
    void addAlterFile(AlterJob &job, ClipInfo &clip, double start, FileClock clock);
    void startAlterJob(std::shared_ptr<AlterJob> job);
    void nextAlterFile();
    void alterFileWritten(const TcWriteDone &done);
    void takeAlterResult(AlterJob &job, const TcWriteDone &done);
    AlterReport endAlterJob(AlterJob &job);
    AlterReport runAlterHere(AlterJob &job);
    // What the decoder says on the pool, said on the session's thread afterwards.
    struct DecoderNotes {
        std::mutex lock;
        QStringList texts;
    };
    struct ScanTask {
        QPointer<ClipInfo> clip;
        LtcScanPlan plan;
        std::unique_ptr<ProcessJob> job;
        bool started = false;
        bool extracted = false;
        bool noAudio = false; // nothing to extract: the clip has no audio channels
        bool reported = false; // what the extraction came to has been said
        // made when the clip reaches the front of the decode queue: with "Expect breaks" it
        // decodes finished segment files (on the pool) while FFmpeg writes the next ones
        std::shared_ptr<LtcScanDecoder> decoder;
        std::shared_ptr<DecoderNotes> notes = std::make_shared<DecoderNotes>();
        std::unique_ptr<WorkerJob> decodeJob; // decoding on the pool
        std::shared_ptr<QStringList> finalFiles; // the files the last decode kept
        std::optional<LtcDecodeOutcome> decoded; // ready to be stored
        JobOutcome outcome;
        QString name; // the clip's file name, for the progress counts
        // read inside the process instead: the pool's work and what it read
        std::unique_ptr<WorkerJob> worker;
        std::shared_ptr<LibraryScan> library;
    };

    void startExtractions();
    void startExtraction(ScanTask &task);
    void startLibraryExtraction(ScanTask &task, const LtcScanInput &in);
    void reportProgramRun(ScanTask &task);
    void reportLibraryRead(ScanTask &task);
    LtcDecodeInput decodeInput(const ScanTask &task);
    void reportUnreadAudio(ClipInfo &clip, const QString &why, const QString &log);
    void decodeReady();
    void startDecode(ScanTask &task);
    // decodes on the pool; `out` null: the segments finished so far, not the clip's end
    void runDecode(ScanTask &task, WorkerJob::Work work, std::shared_ptr<LtcDecodeOutcome> out);
    void sayDecoderNotes(ScanTask &task);
    void storeResult(ScanTask &task);
    void decodeFinishedSegments();
    std::shared_ptr<LtcScanDecoder> makeDecoder(ScanTask &task);
    void dropTasks(); // stops and lets go of every task's jobs
    void finishScan();
    LtcScanInput scanInput(const ClipInfo &clip);

    Prefs &m_prefs;
    // the clock this session's alter commands put into each file (by path)
    QHash<QString, FileClock> m_fileClocks;
    std::unique_ptr<QTemporaryDir> m_tempDir;
    bool m_tempDirTried = false;
    quint64 m_tempSerial = 0;

    std::unique_ptr<WorkerJob> m_soundJob;
    void applySoundPlacements(const struct SoundRun &run);

    std::vector<std::shared_ptr<ScanTask>> m_tasks;
    size_t m_nextDecode = 0;
    bool m_matchDue = false; // a matching asked for while probes ran, not yet run
    bool m_scanning = false;
    bool m_decoding = false;
    QTimer m_segmentPoll; // looks for finished segment files of the clip being extracted
};

} // namespace kestrune
