// SPDX-License-Identifier: GPL-3.0-or-later
// The LTC scan of the session: a queue of extractions (the clips' audio read on the thread pool, or
// several FFmpeg runs at once) whose results are decoded and stored strictly in list order.
#include "session.h"

#include "timecode/numtext.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace kestrune {

namespace {

    constexpr int kExtractionTimeoutMs = 10 * 60 * 1000;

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

// ---------------------------------------------------------------- scan

bool Session::scanLtc()
{
    if (todolist.empty()) {
        Q_EMIT warning(QStringLiteral("no LTC clips loaded"));
        return false;
    }
    if (m_scanning || isAltering())
        return false; // the files are being read, or written into
    Q_EMIT logLine(
        QStringLiteral("todolist has ") + QString::number(todolist.size()) + QStringLiteral(" items"));
    Q_EMIT logLine(QStringLiteral("scan initiated\n"));

    m_tasks.clear();
    m_nextDecode = 0;
    for (const auto &clip : todolist) {
        if (clip->ltcguessed)
            forgetLtc(*clip);
        if (clip->ltcSecs != -1) {
            Q_EMIT logLine(
                QStringLiteral("file seems done, skipping: ") + clip->fullpath + QStringLiteral("\n\n"));
            continue;
        }
        auto task = std::make_shared<ScanTask>();
        task->clip = clip.get();
        task->name = clip->fn;
        m_tasks.push_back(std::move(task));
    }
    m_scanning = true;
    m_segmentPoll.start();
    Q_EMIT scanProgress(
        0, static_cast<int>(m_tasks.size()), m_tasks.empty() ? QString() : m_tasks.front()->name);
    if (!m_scanning)
        return true; // stopped by a listener
    scheduleProbes();
    startExtractions();
    decodeReady();
    return true;
}

void Session::stopScan()
{
    if (!m_scanning)
        return;
    // Called from a listener of one of the scan's own signals, the code that emitted still
    // runs: the tasks it holds stay alive until it has returned (they are shared), and it
    // looks at m_scanning before it goes on.
    m_scanning = false;
    m_segmentPoll.stop();
    dropTasks();
    Q_EMIT status(QStringLiteral("scan stopped"));
    Q_EMIT scanFinished(false);
}

void Session::dropTasks()
{
    for (auto &task : m_tasks) {
        // the jobs may be the senders of the signal that got here: they go later
        for (QObject *job : { static_cast<QObject *>(task->job.get()), static_cast<QObject *>(task->worker.get()),
                 static_cast<QObject *>(task->decodeJob.get()) }) {
            if (!job)
                continue;
            job->disconnect(this);
            job->deleteLater();
        }
        if (task->job) {
            task->job->stop();
            (void)task->job.release();
        }
        // pool work sees its stop flag and ends by itself; its result is dropped
        if (task->worker)
            task->worker.release()->stop();
        if (task->decodeJob)
            task->decodeJob.release()->stop();
    }
    m_tasks.clear();
    m_nextDecode = 0;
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
    m_jobs.setCap(JobKind::Extraction, scanParallel);
    // Read inside the process with "Expect breaks", a clip's channel search runs with its
    // extraction, so it needs the channel the clips before it left: one clip at a time.
    const bool oneAtATime = !m_prefs.readsWithFFmpegPrograms() && m_prefs.flag("expectBreaks");
    for (size_t i = m_nextDecode; i < m_tasks.size() && running < m_jobs.cap(JobKind::Extraction); ++i) {
        if (oneAtATime && i > m_nextDecode)
            break;
        // held here: a listener of what the start says may stop the scan and free the list
        const std::shared_ptr<ScanTask> task = m_tasks[i];
        if (task->started || !task->clip)
            continue;
        // a clip whose probe has not finished yet has no stream layout: it waits for it
        if (!task->clip->processed && !task->clip->tracklist)
            continue;
        startExtraction(*task);
        if (!m_scanning)
            return;
        if (!task->extracted)
            ++running;
    }
}

void Session::startExtraction(ScanTask &task)
{
    ClipInfo &clip = *task.clip;
    task.started = true;
    clip.scanNote.clear(); // what the last scan could not read is said again if it still cannot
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
    if (!m_prefs.readsWithFFmpegPrograms()) {
        startLibraryExtraction(task, in);
        return;
    }
    clip.tempfile = task.plan.tempfiles;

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
    m_jobs.submit(JobKind::Extraction, task.job.get());

    // said last: a listener may stop the scan from here
    Q_EMIT logLine(QStringLiteral("class File_LTC\n"));
    Q_EMIT logLine(QStringLiteral("tracklist is:\n") + trackListText(clip.tracklist) + QStringLiteral("\n"));
    Q_EMIT logLine(QStringLiteral("tempfile is:") + task.plan.outputPath);
    Q_EMIT logLine(QStringLiteral("clip tempfile has been set, so far so good\n\n"));
    Q_EMIT logLine(QStringLiteral("try making tempfile\n"));
    Q_EMIT status(QStringLiteral("Creating temp files for analyzing, please wait"));
    Q_EMIT commandLine(commandText(task.plan.program, task.plan.arguments));
}

void Session::startLibraryExtraction(ScanTask &task, const LtcScanInput &in)
{
    ClipInfo &clip = *task.clip;
    // one WAV file of the scanned audio's first seconds stays for the waveform window
    const QString waveform = task.plan.tempfiles.value(0);
    clip.tempfile = QStringList { waveform };
    const QList<int> streams = audioStreamIndexes(in.streams);
    const QString path = clip.fullpath;
    auto result = std::make_shared<LibraryScan>();
    task.library = result;
    WorkerJob::Work work;
    if (in.expectBreaks) {
        const LtcDecodeInput decode = decodeInput(task);
        work = [path, streams, decode, waveform, result](const std::atomic_bool &stop) {
            *result = scanBreaks(path, streams, decode, waveform, stop);
        };
    } else {
        double seconds = 3;
        if (!parseNumber(in.scanduration, &seconds))
            seconds = 3;
        const double from = task.plan.ss;
        work = [path, streams, from, seconds, waveform, result](const std::atomic_bool &stop) {
            *result = extractScanAudio(path, streams, from, seconds, waveform, stop);
        };
    }
    task.worker = std::make_unique<WorkerJob>(std::move(work));
    ScanTask *t = &task;
    connect(task.worker.get(), &WorkerJob::finished, this, [this, t] {
        if (t->worker->outcome() == WorkerJob::Outcome::Failed) {
            *t->library = LibraryScan();
            t->library->why = t->worker->failure();
        }
        t->extracted = true;
        startExtractions();
        decodeReady();
    });
    m_jobs.submit(JobKind::Extraction, task.worker.get());

    // said last: a listener may stop the scan from here
    Q_EMIT logLine(QStringLiteral("tracklist is:\n") + trackListText(clip.tracklist) + QStringLiteral("\n"));
    Q_EMIT logLine(QStringLiteral("reading the audio of ") + path + QStringLiteral(" from ") + task.plan.ssText
        + QStringLiteral(" s"));
    Q_EMIT status(QStringLiteral("Creating temp files for analyzing, please wait"));
    if (in.expectBreaks && m_scanning)
        Q_EMIT status(QStringLiteral("Scanning ") + task.name + QStringLiteral(" for LTC and its breaks"));
}

void Session::decodeReady()
{
    if (m_decoding)
        return; // the running pass picks the newly finished extraction up
    m_decoding = true;
    while (m_scanning && m_nextDecode < m_tasks.size()) {
        // held here: a listener that stops the scan frees the list, not this task
        const std::shared_ptr<ScanTask> task = m_tasks[m_nextDecode];
        if (task->clip && !task->extracted)
            break;
        if (task->clip && !task->decoded) {
            startDecode(*task);
            if (!m_scanning || !task->decoded)
                break; // stopped, or decoding on the pool: its end comes back here
        }
        if (task->clip)
            storeResult(*task);
        if (!m_scanning)
            break;
        ++m_nextDecode;
        if (!m_tasks.empty()) {
            startExtractions();
            const size_t next = std::min(m_nextDecode, m_tasks.size() - 1);
            Q_EMIT scanProgress(
                static_cast<int>(m_nextDecode), static_cast<int>(m_tasks.size()), m_tasks[next]->name);
        }
    }
    m_decoding = false;
    if (m_scanning && m_nextDecode >= m_tasks.size())
        finishScan();
}

void Session::startDecode(ScanTask &task)
{
    if (task.decodeJob)
        return; // the segments decoded while FFmpeg wrote are not done yet
    if (!task.reported) {
        task.reported = true;
        if (task.library)
            reportLibraryRead(task);
        else
            reportProgramRun(task);
        Q_EMIT waveformDue(task.clip);
        if (!m_scanning || !task.clip)
            return;
    }
    // what is decoded on the pool, with what it needs gathered here
    WorkerJob::Work work;
    auto out = std::make_shared<LtcDecodeOutcome>();
    if (task.library) {
        const std::shared_ptr<LibraryScan> read = task.library;
        if (read->decoded) {
            task.decoded = *read->decoded;
            // what the segment decoder says as it ends
            if (read->decoded->result.breaksegmentamount)
                Q_EMIT status(QStringLiteral("This clip should be analyzed"));
            if (!read->decoded->reportError.isEmpty())
                Q_EMIT status(QStringLiteral("The break reports could not be written: ") + read->decoded->reportError);
            return;
        }
        if (!read->why.isEmpty() || read->channels <= 0) {
            LtcDecodeOutcome none;
            none.result = File_LTC(LtcSettings::fromPrefs(m_prefs)).getInfo();
            task.decoded = none;
            return;
        }
        const LtcDecodeInput in = decodeInput(task);
        Q_EMIT logLine(QStringLiteral("start getInfo for:\n\n") + task.clip->fullpath);
        if (!m_scanning)
            return;
        work = [read, in, out](const std::atomic_bool &) {
            *out = decodeLtcSamples(read->samples.data(), static_cast<qint64>(read->samples.size()) / read->channels,
                read->channels, in);
        };
    } else {
        if (!task.decoder)
            task.decoder = makeDecoder(task);
        if (!m_scanning || !task.clip)
            return;
        auto tempfiles = std::make_shared<QStringList>(task.clip->tempfile);
        task.finalFiles = tempfiles;
        work = [decoder = task.decoder, tempfiles, out](const std::atomic_bool &) {
            *out = decoder->finish(*tempfiles);
        };
    }
    runDecode(task, std::move(work), out);
}

void Session::runDecode(ScanTask &task, WorkerJob::Work work, std::shared_ptr<LtcDecodeOutcome> out)
{
    task.decodeJob = std::make_unique<WorkerJob>(std::move(work));
    ScanTask *t = &task;
    connect(task.decodeJob.get(), &WorkerJob::finished, this, [this, t, out] {
        // held here: a listener of what is said below may stop the scan and free the list
        // (only the clip at the front of the decode queue is ever decoded)
        if (m_nextDecode >= m_tasks.size() || m_tasks[m_nextDecode].get() != t)
            return;
        const std::shared_ptr<ScanTask> held = m_tasks[m_nextDecode];
        WorkerJob *job = t->decodeJob.release();
        job->deleteLater();
        sayDecoderNotes(*t);
        if (!m_scanning)
            return;
        if (!out)
            return decodeFinishedSegments(); // the segments so far: the next ones, or the end
        if (job->outcome() == WorkerJob::Outcome::Failed) {
            const QString problem = QStringLiteral("The LTC of ") + t->name + QStringLiteral(" could not be decoded: ")
                + job->failure();
            Q_EMIT logLine(problem);
            Q_EMIT status(problem);
            if (!m_scanning || !t->clip)
                return;
            Q_EMIT clipProblem(t->clip, problem);
            if (!m_scanning || !t->clip)
                return;
            out->result = File_LTC(LtcSettings::fromPrefs(m_prefs)).getInfo();
        }
        if (t->finalFiles && t->clip)
            t->clip->tempfile = *t->finalFiles;
        t->decoder.reset();
        t->decoded = *out;
        decodeReady();
    });
    m_jobs.submit(JobKind::Decode, task.decodeJob.get());
}

void Session::sayDecoderNotes(ScanTask &task)
{
    QStringList texts;
    {
        const std::lock_guard<std::mutex> lock(task.notes->lock);
        texts.swap(task.notes->texts);
    }
    for (const QString &text : texts) {
        if (!m_scanning)
            return;
        Q_EMIT status(text);
    }
}

void Session::storeResult(ScanTask &task)
{
    ClipInfo &clip = *task.clip;
    const LtcDecodeOutcome out = *task.decoded;
    task.library.reset(); // the audio read is done with: a day's worth is not kept
    if (!out.reportError.isEmpty()) {
        Q_EMIT logLine(QStringLiteral("break reports not written: ") + out.reportError);
        if (!m_scanning || !task.clip)
            return;
        Q_EMIT clipProblem(&clip, QStringLiteral("The break reports could not be written: ") + out.reportError);
        if (!m_scanning || !task.clip)
            return;
    }
    if (out.result.ltctrack >= 0)
        m_prefs.set("ltctrack", out.result.ltctrack);
    applyScanResult(clip, out.result, m_prefs.number("masteroffset"));

    int index = -1;
    for (size_t i = 0; i < todolist.size(); ++i)
        if (todolist[i].get() == &clip)
            index = static_cast<int>(i);
    Q_EMIT clipScanned(index, &clip);
    if (!m_scanning || !task.clip)
        return;
    Q_EMIT ltcTableChanged(true);
}

void Session::reportProgramRun(ScanTask &task)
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
        clip.scanNote = QStringLiteral("no audio channels to scan");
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
        reportUnreadAudio(clip, why, task.outcome.logText());
    }
}

void Session::reportLibraryRead(ScanTask &task)
{
    ClipInfo &clip = *task.clip;
    if (!task.library->why.isEmpty()) {
        QFile::remove(clip.tempfile.value(0));
        clip.tempfile.clear();
        reportUnreadAudio(clip, task.library->why, QString());
    }
}

void Session::reportUnreadAudio(ClipInfo &clip, const QString &why, const QString &log)
{
    clip.scanNote = QStringLiteral("audio could not be read: ") + why;
    const QString problem = QStringLiteral("FFmpeg could not extract the audio of ") + clip.fn + QStringLiteral(": ") + why;
    Q_EMIT status(problem);
    Q_EMIT clipProblem(&clip, problem);
    Q_EMIT logLine(QStringLiteral("FFmpeg could not extract the audio of ") + clip.fullpath + QStringLiteral(": ")
        + why + QStringLiteral("\n") + log);
}

LtcDecodeInput Session::decodeInput(const ScanTask &task)
{
    const ClipInfo &clip = *task.clip;
    LtcDecodeInput in;
    in.settings = LtcSettings::fromPrefs(m_prefs);
    in.ss = task.plan.ss;
    // read now: every clip before this one has been decoded and has set it
    in.preferredTrack = static_cast<int>(m_prefs.integer("ltctrack"));
    in.numchan = clip.numchan;
    in.clipLength = clip.length;
    in.reportFolder = clip.folder;
    in.reportBasename = clip.basename;
    return in;
}

std::shared_ptr<LtcScanDecoder> Session::makeDecoder(ScanTask &task)
{
    Q_EMIT logLine(QStringLiteral("start getInfo for:\n\n") + task.clip->fullpath);
    // the decoder runs on the pool: what it says is said here once its piece of work is done
    return std::make_shared<LtcScanDecoder>(decodeInput(task), [notes = task.notes](const QString &text) {
        const std::lock_guard<std::mutex> lock(notes->lock);
        notes->texts.append(text);
    });
}

// The clip at the front of the decode queue may be decoded segment by segment (on the
// pool) while FFmpeg still extracts it; the clips behind it wait for the channel it leaves.
void Session::decodeFinishedSegments()
{
    if (!m_scanning || m_decoding || m_nextDecode >= m_tasks.size())
        return;
    const std::shared_ptr<ScanTask> held = m_tasks[m_nextDecode];
    ScanTask &task = *held;
    if (!task.clip || !task.started || task.worker || task.decodeJob || task.plan.tempfiles.size() < 2)
        return;
    if (task.extracted) {
        decodeReady(); // FFmpeg ended while the segments so far were read: the clip's end
        return;
    }
    if (!task.decoder)
        task.decoder = makeDecoder(task);
    if (!m_scanning || !task.clip)
        return; // stopped by a listener of the decoder's log line
    runDecode(task, [decoder = task.decoder, tempfiles = task.clip->tempfile](const std::atomic_bool &) {
        decoder->decodeCompleted(tempfiles);
    }, nullptr);
}

void Session::finishScan()
{
    m_scanning = false;
    m_segmentPoll.stop();
    dropTasks();

    applyOffset();
    if (anyLtcRateDiffers(todolist, m_prefs.text("colorsystem")))
        Q_EMIT warning(QString::fromLatin1(kLtcRateWarning));
    rematch();
    const bool ready = !todolist.empty() && todolist.front()->ltcrange[0] > -1;
    Q_EMIT status(QStringLiteral("scanning done"));
    Q_EMIT scanFinished(ready);
}

} // namespace kestrune
