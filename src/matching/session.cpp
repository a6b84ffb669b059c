#include "session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>

namespace kestrune {

namespace {

    constexpr int kExtractionTimeoutMs = 10 * 60 * 1000;

    // The list is replaced by a new empty one. The records go once control is back in the
    // event loop: a clear that runs from an event pump inside a record's own callback (a
    // probe completion that refreshes the tables) must not destroy that record under it.
    void discard(ClipList &list)
    {
        ClipList old;
        old.swap(list);
        for (auto &clip : old)
            clip.release()->deleteLater();
    }

    // The stream layout as the debug log shows it: [('0:1', 2), ('0:2', 2)]
    QString trackListText(const std::optional<TrackList> &tracks)
    {
        if (!tracks)
            return QStringLiteral("NA");
        QStringList parts;
        for (const TrackEntry &t : *tracks)
            parts << QStringLiteral("('%1', %2)").arg(t.spec).arg(t.channels);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }

    QString commandText(const QString &program, const QStringList &arguments)
    {
        QString text = QLatin1Char(' ') + program;
        for (const QString &a : arguments)
            text += QLatin1Char(' ') + a;
        return text;
    }

} // namespace

Session::Session(Prefs &prefs, QObject *parent)
    : QObject(parent)
    , scanParallel(std::max(2, QThread::idealThreadCount()))
    , m_prefs(prefs)
{
    m_segmentPoll.setInterval(250);
    connect(&m_segmentPoll, &QTimer::timeout, this, &Session::decodeFinishedSegments);
}

Session::~Session()
{
    m_tasks.clear(); // running extractions are killed
    // the records go before the session that hosts them and owns their probe processes
    todolist.clear();
    otherlist.clear();
}

// ---------------------------------------------------------------- host of the records

void Session::findmatches()
{
    MatchOptions options;
    options.matchOnLTC = m_prefs.flag("matchOnLTC");
    options.userbitsMustMatch = m_prefs.flag("userbitsMustMatch");
    matchlist = kestrune::findmatches(todolist, otherlist, options);
    if (!todolist.empty())
        Q_EMIT ltcTableChanged(false);
}

void Session::displayClips(bool force)
{
    scheduleProbes();
    if (m_scanning) {
        startExtractions(); // a clip whose probe has just finished may now be extracted
        decodeReady();
    }
    Q_EMIT ltcTableChanged(force);
}

void Session::displayOther(bool force)
{
    Q_EMIT slaveTableChanged(force);
}

void Session::probeFailed(ClipInfo &clip, const QString &why)
{
    Q_EMIT probeFailedFor(&clip, why);
}

int Session::scheduleProbes()
{
    return kestrune::scheduleProbes(todolist, otherlist, probeCap);
}

bool Session::probesRunning() const
{
    for (const ClipList *list : { &todolist, &otherlist })
        for (const auto &clip : *list)
            if (clip->isbusy)
                return true;
    return false;
}

// ---------------------------------------------------------------- intake

QList<SkippedFile> Session::takeInLtcClips(
    const QStringList &files, const std::function<void(int, const QString &)> &progress)
{
    const QList<SkippedFile> skipped = takeIn(*this, todolist, files, progress);
    applyOffset();
    rematch();
    return skipped;
}

QList<SkippedFile> Session::takeInSlaveClips(const QStringList &files)
{
    const QList<SkippedFile> skipped = takeIn(*this, otherlist, files);
    applyOffset();
    findmatches();
    guessOthers();
    return skipped;
}

void Session::clearLtcClips()
{
    if (m_scanning)
        stopScan();
    cleanupTempfiles();
    discard(todolist);
    findmatches();
}

void Session::clearSlaveClips()
{
    discard(otherlist);
    findmatches();
}

// ---------------------------------------------------------------- matching

void Session::guessLTC()
{
    kestrune::guessLTC(todolist);
}

void Session::guessOthers()
{
    if (otherlist.empty())
        return;
    kestrune::guessOthers(otherlist);
    Q_EMIT ltcTableChanged(false);
    Q_EMIT slaveTableChanged(false);
}

void Session::resetltc()
{
    kestrune::resetltc(todolist);
    Q_EMIT ltcTableChanged(false);
}

void Session::applyOffset()
{
    applySlaveOffset(otherlist, m_prefs.number("offset"));
}

void Session::applyMasterOffset()
{
    kestrune::applyMasterOffset(todolist, m_prefs.number("masteroffset"));
}

void Session::rematch()
{
    guessLTC();
    findmatches();
    guessOthers();
}

// ---------------------------------------------------------------- temporary files

QString Session::tempFolder()
{
    if (!m_tempDirTried) {
        m_tempDirTried = true;
        auto dir = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("kestrune-XXXXXX")));
        if (dir->isValid())
            m_tempDir = std::move(dir);
    }
    return m_tempDir ? m_tempDir->path() : QString();
}

void Session::cleanupTempfiles()
{
    for (const auto &clip : todolist)
        for (const QString &path : clip->tempfile)
            if (QFile::exists(path))
                QFile::remove(path);
}

// ---------------------------------------------------------------- scan

bool Session::scanLtc()
{
    if (todolist.empty()) {
        Q_EMIT warning(QStringLiteral("no LTC clips loaded"));
        return false;
    }
    if (m_scanning)
        return false;
    Q_EMIT logLine(
        QStringLiteral("todolist has ") + QString::number(todolist.size()) + QStringLiteral(" items"));
    Q_EMIT logLine(QStringLiteral("scan initiated\n"));

    m_tasks.clear();
    m_nextDecode = 0;
    for (const auto &clip : todolist) {
        if (!clip->tracklist && clip->ext.contains(QLatin1String(".wav")))
            clip->tracklist = TrackList { TrackEntry { QStringLiteral("0:0"), clip->numchan } };
        if (clip->ltcguessed) {
            clip->ltcguessed = false;
            clip->ltcSecs = -1;
            clip->ltcrange = { -1, -1 };
        }
        if (clip->ltcSecs != -1) {
            Q_EMIT logLine(
                QStringLiteral("file seems done, skipping: ") + clip->fullpath + QStringLiteral("\n\n"));
            continue;
        }
        auto task = std::make_unique<ScanTask>();
        task->clip = clip.get();
        m_tasks.push_back(std::move(task));
    }
    m_scanning = true;
    m_segmentPoll.start();
    scheduleProbes();
    startExtractions();
    decodeReady();
    return true;
}

void Session::stopScan()
{
    if (!m_scanning)
        return;
    m_scanning = false;
    m_segmentPoll.stop();
    for (auto &task : m_tasks)
        if (task->job) {
            task->job->disconnect(this);
            task->job->stop();
            task->job.release()->deleteLater();
        }
    m_tasks.clear();
    m_nextDecode = 0;
    Q_EMIT status(QStringLiteral("scan stopped"));
    Q_EMIT scanFinished(false);
}

LtcScanInput Session::scanInput(const ClipInfo &clip)
{
    LtcScanInput in;
    in.ffmpeg = m_prefs.text("FFmpeg");
    in.fullpath = clip.fullpath;
    in.basename = clip.basename;
    in.length = clip.length;
    if (clip.tracklist)
        for (const TrackEntry &t : *clip.tracklist)
            in.streams.append({ t.spec, t.channels });
    in.startfrom = m_prefs.text("startfrom");
    in.scanduration = m_prefs.text("scanduration");
    in.expectBreaks = m_prefs.flag("expectBreaks");
    return in;
}

void Session::startExtractions()
{
    int running = 0;
    for (size_t i = m_nextDecode; i < m_tasks.size(); ++i)
        if (m_tasks[i]->started && !m_tasks[i]->extracted)
            ++running;
    for (size_t i = m_nextDecode; i < m_tasks.size() && running < std::max(1, scanParallel); ++i) {
        ScanTask &task = *m_tasks[i];
        if (task.started || !task.clip)
            continue;
        // a clip whose probe has not finished yet has no stream layout: it waits for it
        if (!task.clip->processed && !task.clip->tracklist)
            continue;
        startExtraction(task);
        if (!task.extracted)
            ++running;
    }
}

void Session::startExtraction(ScanTask &task)
{
    ClipInfo &clip = *task.clip;
    task.started = true;
    for (const QString &old : clip.tempfile)
        QFile::remove(old);

    // Each extraction gets a folder of its own inside the private folder, so clips with the
    // same base name never overwrite each other's files.
    QString folder = tempFolder();
    if (folder.isEmpty()) {
        folder = clip.folder;
    } else {
        const QString own = QDir(folder).filePath(QString::number(++m_tempSerial));
        if (QDir().mkpath(own))
            folder = own;
    }
    LtcScanInput in = scanInput(clip);
    in.tempFolder = folder;
    task.plan = planLtcScan(in);
    const bool hasAudio = std::any_of(
        in.streams.begin(), in.streams.end(), [](const ScanStream &s) { return s.channels > 0; });
    if (!hasAudio) {
        // a clip without audio channels is not searched: no FFmpeg run, no temporary file
        clip.tempfile.clear();
        task.noAudio = true;
        task.extracted = true;
        return;
    }
    clip.tempfile = task.plan.tempfiles;

    Q_EMIT logLine(QStringLiteral("class File_LTC\n"));
    Q_EMIT logLine(QStringLiteral("tracklist is:\n") + trackListText(clip.tracklist) + QStringLiteral("\n"));
    Q_EMIT logLine(QStringLiteral("tempfile is:") + task.plan.outputPath);
    Q_EMIT logLine(QStringLiteral("clip tempfile has been set, so far so good\n\n"));
    Q_EMIT logLine(QStringLiteral("try making tempfile\n"));
    Q_EMIT status(QStringLiteral("Creating temp files for analyzing, please wait"));
    Q_EMIT commandLine(commandText(task.plan.program, task.plan.arguments));

    task.job = std::make_unique<ProcessJob>(task.plan.program, task.plan.arguments);
    task.job->captureStdout = false;
    task.job->hideWindow = true;
    if (!in.expectBreaks)
        task.job->timeoutMs
            = kExtractionTimeoutMs; // a few seconds of audio; a hung FFmpeg must not stall the scan
    ScanTask *t = &task;
    connect(task.job.get(), &ProcessJob::finished, this, [this, t](const JobOutcome &outcome) {
        t->extracted = true;
        t->outcome = outcome;
        startExtractions();
        decodeReady();
    });
    task.job->start();
}

void Session::decodeReady()
{
    if (m_decoding)
        return; // the running pass picks the newly finished extraction up
    m_decoding = true;
    while (m_scanning && m_nextDecode < m_tasks.size()) {
        ScanTask &task = *m_tasks[m_nextDecode];
        if (task.clip && !task.extracted)
            break;
        if (task.clip)
            decodeTask(task);
        ++m_nextDecode;
        if (m_scanning)
            startExtractions();
    }
    m_decoding = false;
    if (m_scanning && m_nextDecode >= m_tasks.size())
        finishScan();
}

void Session::decodeTask(ScanTask &task)
{
    ClipInfo &clip = *task.clip;
    // FFmpeg killed or stopped for running too long: what it left is a part of the audio at
    // best (an empty file, segments that end early). It is not decoded: it would read as
    // "no LTC", or with "Expect breaks" as a break up to the end of the clip.
    const bool cutShort
        = task.outcome.kind == JobOutcome::Failed && (task.outcome.timedOut || task.outcome.exitCode < 0);
    if (cutShort) {
        for (const QString &path : clip.tempfile)
            QFile::remove(path);
        clip.tempfile.clear();
        task.decoder.reset(); // nor the segments it may have decoded already
    }
    const bool wroteAudio = !cutShort && !clip.tempfile.isEmpty() && QFileInfo::exists(clip.tempfile.first());
    if (task.noAudio) {
        Q_EMIT status(clip.fn + QStringLiteral(" has no audio channels to scan for LTC"));
    } else if (!wroteAudio) {
        QString why = task.outcome.kind == JobOutcome::Succeeded
            ? QStringLiteral("it wrote no audio (does the clip have audio?)")
            : task.outcome.why;
        // FFmpeg's own last words say what is wrong with the file ("No such file or
        // directory", "Invalid data found when processing input")
        if (task.outcome.kind == JobOutcome::Failed && task.outcome.exitCode > 0)
            if (const QString said = logTail(task.outcome.logText()); !said.isEmpty())
                why += QStringLiteral(" (") + said + QLatin1Char(')');
        Q_EMIT status(
            QStringLiteral("FFmpeg could not extract the audio of ") + clip.fn + QStringLiteral(": ") + why);
        Q_EMIT logLine(QStringLiteral("FFmpeg could not extract the audio of ") + clip.fullpath
            + QStringLiteral(": ") + why + QStringLiteral("\n") + task.outcome.logText());
    }
    Q_EMIT waveformDue(&clip);
    if (!task.clip)
        return; // the redraw pumped events and the record went
    if (!task.decoder)
        task.decoder = makeDecoder(task);
    QStringList tempfiles = clip.tempfile;
    const LtcDecodeOutcome out = task.decoder->finish(tempfiles);
    task.decoder.reset();
    clip.tempfile = tempfiles;
    if (!out.reportError.isEmpty())
        Q_EMIT logLine(QStringLiteral("break reports not written: ") + out.reportError);
    if (out.result.ltctrack >= 0)
        m_prefs.set("ltctrack", out.result.ltctrack);
    applyScanResult(clip, out.result, m_prefs.number("masteroffset"));

    int index = -1;
    for (size_t i = 0; i < todolist.size(); ++i)
        if (todolist[i].get() == &clip)
            index = static_cast<int>(i);
    Q_EMIT clipScanned(index, &clip);
    Q_EMIT ltcTableChanged(true);
}

std::unique_ptr<LtcScanDecoder> Session::makeDecoder(ScanTask &task)
{
    ClipInfo &clip = *task.clip;
    Q_EMIT logLine(QStringLiteral("start getInfo for:\n\n") + clip.fullpath);
    LtcDecodeInput in;
    in.settings = LtcSettings::fromPrefs(m_prefs);
    in.ss = task.plan.ss;
    // read now: every clip before this one has been decoded and has set it
    in.preferredTrack = static_cast<int>(m_prefs.integer("ltctrack"));
    in.numchan = clip.numchan;
    in.clipLength = clip.length;
    in.reportFolder = clip.folder;
    in.reportBasename = clip.basename;
    return std::make_unique<LtcScanDecoder>(in, [this](const QString &text) { Q_EMIT status(text); });
}

// The clip at the front of the decode queue may be decoded segment by segment while
// FFmpeg still extracts it; the clips behind it wait for the channel it leaves behind.
void Session::decodeFinishedSegments()
{
    if (!m_scanning || m_decoding || m_nextDecode >= m_tasks.size())
        return;
    ScanTask &task = *m_tasks[m_nextDecode];
    if (!task.clip || !task.started || task.extracted || task.plan.tempfiles.size() < 2)
        return;
    m_decoding = true;
    if (!task.decoder)
        task.decoder = makeDecoder(task);
    task.decoder->decodeCompleted(task.clip->tempfile);
    m_decoding = false;
    if (task.extracted)
        decodeReady(); // the extraction ended while the segments were read
}

void Session::finishScan()
{
    m_scanning = false;
    m_segmentPoll.stop();
    // the jobs may be the senders of the signal that got here: they go later
    for (auto &task : m_tasks)
        if (task->job)
            task->job.release()->deleteLater();
    m_tasks.clear();
    m_nextDecode = 0;

    applyOffset();
    if (anyLtcRateDiffers(todolist, m_prefs.text("colorsystem")))
        Q_EMIT warning(QString::fromLatin1(kLtcRateWarning));
    rematch();
    const bool ready = !todolist.empty() && todolist.front()->ltcrange[0] > -1;
    Q_EMIT status(QStringLiteral("scanning done"));
    Q_EMIT scanFinished(ready);
}

} // namespace kestrune
