// SPDX-License-Identifier: GPL-3.0-or-later
// Speed and memory of the LTC scan and of the matching.
//
//  BM_BreaksScanVsFfmpeg/900  one 900-second camera clip (H.264 64x48, two channels
//                             of 24-bit PCM, LTC from libltc on channel 1) scanned
//                             with "Expect breaks": each iteration runs FFmpeg alone
//                             with the scan's own argument list ("ffmpeg_ms"), then
//                             the whole session scan of the clip in a fresh session
//                             (intake, probe, extraction, decoding, matching:
//                             "scan_ms"). "ratio" is scan over FFmpeg (best of the
//                             iterations each); the parts of the scan are
//                             "intake_ms" (the record), "probe_ms" (until FFmpeg
//                             starts: ffprobe's run, which the extraction needs;
//                             "ffprobe_ms" is ffprobe alone), "extract_ms" (FFmpeg
//                             as the session runs it), "decode_ms" and "finish_ms"
//                             (the matching after the last clip); "ratio_after_probe"
//                             is the scan from the start of FFmpeg on over FFmpeg
//                             alone; "own_cpu_ms" and "children_cpu_ms" the CPU time
//                             of this process and of FFmpeg and ffprobe in the scan.
//  BM_BreaksScanPeakRss/N     the same scan of an N-second clip in a separate process
//                             of this program: "peak_MB" is that process's peak
//                             resident memory (VmHWM; FFmpeg and ffprobe are child
//                             processes and not counted), "startup_MB" the same
//                             before the session is made. It should not grow with N.
//  BM_ShortClipsParallel      100 WAV files of 4 s (LTC on channel 1) scanned in
//                             normal mode with one extraction in flight and with the
//                             session's default (one per core, at least 2), clips
//                             taken in beforehand: clips per second of each and their
//                             ratio "speedup"; "ffmpeg_only_speedup" is the same ratio
//                             for the bare FFmpeg runs of these clips, as a measure of
//                             what the shared machine allows at the time;
//                             "own_cpu_ms_per_clip" and "ffmpeg_cpu_ms_per_clip" are
//                             the CPU times of the session and of FFmpeg per clip
//                             (in the fastest run with the default).
//  BM_Match1000               findmatches and guessOthers over 1,000 LTC clips and
//                             1,000 slaves whose spans are set directly (one in ten
//                             slaves lies in a gap and gets guessed).
//
// The media are made once per process in a temporary folder, outside the timed parts.
// Best-of figures: the machine is shared, and the fastest run is the least disturbed.

#include "scanclips.h"

#include "export/timelines.h"
#include "matching/matching.h"
#include "tools/processjob.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace kestrune;
using scantest::Fixture;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLtcChannel = 1; // of the two audio channels
constexpr double kLongClipStart = 10 * 3600; // 10:00:00:00, LTC and container timecode
constexpr int kShortClips = 100;
constexpr double kShortClipSeconds = 4;
constexpr int kScanTimeoutMs = 600000;

QString g_self; // this program, for the memory measurements

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double since(Clock::time_point t0, Clock::time_point t1)
{
    return seconds(t1 - t0);
}

// ---------------------------------------------------------------- media

// A camera clip of `secs` seconds: 64x48 H.264 at 25 fps and one stream of two 24-bit
// channels, LTC from 10:00:00:00 on channel kLtcChannel and noise on the other.
void makeLongClip(const QString &path, int secs)
{
    QTemporaryDir work;
    const QString wav = work.filePath(QStringLiteral("ltc.wav"));
    scantest::writeWav(wav, scantest::ltcOn(2, kLtcChannel, scantest::ltcAt(10, 0, 0, 0)), secs);
    const QStringList args { QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
        QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc=size=64x48:rate=25:duration=%1").arg(secs), QStringLiteral("-i"), wav,
        QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"), QStringLiteral("1:a"),
        QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("fast"),
        QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:a"),
        QStringLiteral("pcm_s24le"), QStringLiteral("-timecode"), QStringLiteral("10:00:00:00"),
        QStringLiteral("-t"), QString::number(secs), path, QStringLiteral("-y") };
    ProcessJob job(QStringLiteral("/usr/bin/ffmpeg"), args);
    job.captureStdout = false;
    const JobOutcome out = job.run();
    if (!out.ok())
        throw std::runtime_error(
            ("cannot make the benchmark clip: " + out.why + QLatin1Char('\n') + out.logText()).toStdString());
}

// Made on first use, removed at the end of main.
class Media {
public:
    QString longClip(int secs)
    {
        auto it = m_long.find(secs);
        if (it != m_long.end())
            return it->second;
        const QString path = m_dir.filePath(QStringLiteral("long%1/A%1.mov").arg(secs));
        QDir().mkpath(QFileInfo(path).absolutePath());
        const auto t0 = Clock::now();
        makeLongClip(path, secs);
        std::fprintf(stderr, "made a %d s clip in %.1f s (%.1f MB)\n", secs, since(t0, Clock::now()),
            static_cast<double>(QFileInfo(path).size()) / (1024 * 1024));
        return m_long.emplace(secs, path).first->second;
    }

    const QStringList &shortClips()
    {
        if (!m_short.isEmpty())
            return m_short;
        const QString folder = m_dir.filePath(QStringLiteral("short"));
        QDir().mkpath(folder);
        QStringList paths;
        for (int k = 0; k < kShortClips; ++k) {
            const QString path
                = QDir(folder).filePath(QStringLiteral("rec%1.wav").arg(k, 3, 10, QLatin1Char('0')));
            // ten seconds apart from 11:00:00:00
            scantest::writeWav(path,
                scantest::ltcOn(2, kLtcChannel, scantest::ltcAt(11, k / 6, (k % 6) * 10, 0)),
                kShortClipSeconds);
            paths << path;
        }
        // The first intake gives every file a "bext" chunk: done here, so that every
        // timed intake reads the same files.
        Fixture f;
        f.session->takeInLtcClips(paths);
        m_short = paths;
        return m_short;
    }

private:
    QTemporaryDir m_dir;
    std::map<int, QString> m_long;
    QStringList m_short;
};

std::unique_ptr<Media> g_media;

Media &media()
{
    if (!g_media)
        g_media = std::make_unique<Media>();
    return *g_media;
}

// Peak resident memory of this process in kB: VmHWM (ru_maxrss would carry the
// parent's figure over fork and exec).
long peakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// CPU seconds so far of this process and of its children that have ended (FFmpeg, ffprobe).
struct CpuTimes {
    double own = 0;
    double children = 0;
};

CpuTimes cpuTimes()
{
    auto secs = [](const rusage &u) {
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
            + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    rusage self {}, children {};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    return { secs(self), secs(children) };
}

// ---------------------------------------------------------------- the scan of one clip

struct ScanRun {
    bool ok = false;
    QString error;
    double total = 0; // intake to scanFinished
    double intake = 0; // takeInLtcClips: the record is built
    double probe = 0; // then until FFmpeg starts: ffprobe's run (the stream layout)
    double extract = 0; // FFmpeg running
    double decode = 0; // our decoding and the storing of the result
    double finish = 0; // after the clip: offsets, guessing, matching
    QString command; // the FFmpeg command line the session ran
    double ltcStart = -1;
    CpuTimes cpu; // used during the scan
};

// Takes `clip` into a fresh session with "Expect breaks" on and scans it.
ScanRun sessionScan(const QString &clip)
{
    ScanRun r;
    Fixture f;
    f.prefs.set("expectBreaks", true);
    Session &s = *f.session;
    Clock::time_point tCommand, tExtracted, tScanned, tFinished;
    QObject::connect(&s, &Session::commandLine, [&](const QString &text) {
        tCommand = Clock::now();
        r.command = text;
    });
    QObject::connect(&s, &Session::waveformDue, [&] { tExtracted = Clock::now(); });
    QObject::connect(&s, &Session::clipScanned, [&] { tScanned = Clock::now(); });
    QObject::connect(&s, &Session::scanFinished, [&] { tFinished = Clock::now(); });

    const CpuTimes cpu0 = cpuTimes();
    const auto t0 = Clock::now();
    const QList<SkippedFile> skipped = s.takeInLtcClips({ clip });
    const auto tIntake = Clock::now();
    if (!skipped.isEmpty()) {
        r.error = skippedMessage(skipped);
        return r;
    }
    if (!f.scan(kScanTimeoutMs)) {
        r.error = QStringLiteral("the scan did not end");
        return r;
    }
    r.total = since(t0, tFinished);
    const CpuTimes cpu1 = cpuTimes();
    r.cpu = { cpu1.own - cpu0.own, cpu1.children - cpu0.children };
    r.intake = since(t0, tIntake);
    r.probe = since(tIntake, tCommand);
    r.extract = since(tCommand, tExtracted);
    r.decode = since(tExtracted, tScanned);
    r.finish = since(tScanned, tFinished);
    r.ltcStart = s.todolist.front()->ltcrange[0];
    r.ok = std::abs(r.ltcStart - kLongClipStart) < 0.5;
    if (!r.ok)
        r.error = QStringLiteral("LTC not found: %1").arg(r.ltcStart);
    return r;
}

// The scan's FFmpeg run for `clip` as planLtcScan makes it, writing into `folder`.
LtcScanPlan breaksPlan(const QString &clip, const QString &folder)
{
    Fixture f;
    f.prefs.set("expectBreaks", true);
    f.session->takeInLtcClips({ clip });
    if (!f.waitForProbes())
        throw std::runtime_error("the probe did not end");
    const ClipInfo &c = *f.session->todolist.front();
    LtcScanInput in;
    in.ffmpeg = f.prefs.text("FFmpeg");
    in.fullpath = c.fullpath;
    in.basename = c.basename;
    in.length = c.length;
    if (c.tracklist)
        for (const TrackEntry &t : *c.tracklist)
            in.streams.append({ t.spec, t.channels });
    in.startfrom = f.prefs.text("startfrom");
    in.scanduration = f.prefs.text("scanduration");
    in.expectBreaks = true;
    in.tempFolder = folder;
    return planLtcScan(in);
}

// The command line as the session reports it, its output path left out.
QStringList withoutOutput(QStringList words, const QString &output)
{
    words.removeAll(output);
    return words;
}

void BM_BreaksScanVsFfmpeg(benchmark::State &state)
{
    const QString clip = media().longClip(static_cast<int>(state.range(0)));
    QTemporaryDir out;
    const LtcScanPlan plan = breaksPlan(clip, out.path());
    double ffmpegBest = 1e9, ffprobeBest = 1e9, scanBest = 1e9;
    ScanRun best;
    for (auto _ : state) {
        ProcessJob probe(QStringLiteral("/usr/bin/ffprobe"), ClipInfo::probeArguments(clip));
        const auto tp = Clock::now();
        const JobOutcome p = probe.run();
        const double ffprobe = since(tp, Clock::now());
        if (!p.ok()) {
            state.SkipWithError(("ffprobe failed: " + p.why).toStdString().c_str());
            return;
        }

        ProcessJob job(plan.program, plan.arguments);
        job.captureStdout = false;
        const auto t0 = Clock::now();
        const JobOutcome o = job.run();
        const double ffmpeg = since(t0, Clock::now());
        for (const QString &f : plan.tempfiles)
            QFile::remove(f);
        if (!o.ok()) {
            state.SkipWithError(("FFmpeg failed: " + o.why).toStdString().c_str());
            return;
        }

        const ScanRun r = sessionScan(clip);
        if (!r.ok) {
            state.SkipWithError(r.error.toStdString().c_str());
            return;
        }
        // the session ran the very same FFmpeg command, but for the folder of its output
        const QStringList ran = r.command.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QStringList planned = QStringList { plan.program } + plan.arguments;
        if (ran.size() != planned.size()
            || withoutOutput(planned, plan.outputPath) != withoutOutput(ran, ran.value(ran.size() - 2))) {
            state.SkipWithError(("the session ran another command:" + r.command).toStdString().c_str());
            return;
        }
        ffmpegBest = std::min(ffmpegBest, ffmpeg);
        ffprobeBest = std::min(ffprobeBest, ffprobe);
        if (r.total < scanBest) {
            scanBest = r.total;
            best = r;
        }
        state.SetIterationTime(r.total);
        std::printf("  iteration: ffprobe alone %.0f ms, FFmpeg alone %.0f ms; scan %.0f ms (intake %.0f, "
                    "probe %.0f, extraction %.0f, decoding %.0f, finish %.0f)\n",
            ffprobe * 1e3, ffmpeg * 1e3, r.total * 1e3, r.intake * 1e3, r.probe * 1e3, r.extract * 1e3,
            r.decode * 1e3, r.finish * 1e3);
    }
    state.counters["ffmpeg_ms"] = ffmpegBest * 1e3;
    state.counters["scan_ms"] = scanBest * 1e3;
    state.counters["ratio"] = scanBest / ffmpegBest;
    state.counters["ratio_after_probe"] = (best.extract + best.decode + best.finish) / ffmpegBest;
    state.counters["ffprobe_ms"] = ffprobeBest * 1e3;
    state.counters["intake_ms"] = best.intake * 1e3;
    state.counters["probe_ms"] = best.probe * 1e3;
    state.counters["extract_ms"] = best.extract * 1e3;
    state.counters["decode_ms"] = best.decode * 1e3;
    state.counters["finish_ms"] = best.finish * 1e3;
    state.counters["own_cpu_ms"] = best.cpu.own * 1e3;
    state.counters["children_cpu_ms"] = best.cpu.children * 1e3;
    std::printf("%lld s clip, expect breaks (best of %lld): scan %.0f ms / FFmpeg alone %.0f ms = %.2f "
                "(target <= 1.2)\n",
        static_cast<long long>(state.range(0)), static_cast<long long>(state.iterations()), scanBest * 1e3,
        ffmpegBest * 1e3, scanBest / ffmpegBest);
}
BENCHMARK(BM_BreaksScanVsFfmpeg)->Arg(900)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BreaksScanPeakRss(benchmark::State &state)
{
    const QString clip = media().longClip(static_cast<int>(state.range(0)));
    double peakMb = 0, baseMb = 0;
    for (auto _ : state) {
        QProcess child;
        child.start(g_self, { QStringLiteral("--scan-peak-rss"), clip });
        if (!child.waitForFinished(kScanTimeoutMs) || child.exitStatus() != QProcess::NormalExit
            || child.exitCode() != 0) {
            state.SkipWithError(
                ("the measuring process failed: " + child.readAllStandardError()).constData());
            return;
        }
        // "<startup kB> <peak kB> <seconds>"
        const QList<QByteArray> f = child.readAllStandardOutput().trimmed().split(' ');
        if (f.size() < 3) {
            state.SkipWithError("the measuring process gave no figures");
            return;
        }
        baseMb = f[0].toDouble() / 1024;
        peakMb = f[1].toDouble() / 1024;
        state.SetIterationTime(f[2].toDouble());
    }
    state.counters["peak_MB"] = peakMb;
    state.counters["startup_MB"] = baseMb;
    std::printf("%lld s clip, expect breaks: peak resident memory of the scanning process %.1f MB (%.1f MB "
                "before the session)\n",
        static_cast<long long>(state.range(0)), peakMb, baseMb);
}
BENCHMARK(BM_BreaksScanPeakRss)
    ->Arg(300)
    ->Arg(900)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The child process of BM_BreaksScanPeakRss.
int scanPeakRssChild(const QString &clip)
{
    const long startup = peakRssKb();
    const ScanRun r = sessionScan(clip);
    if (!r.ok) {
        std::fprintf(stderr, "%s\n", qPrintable(r.error));
        return 1;
    }
    std::printf("%ld %ld %.6f\n", startup, peakRssKb(), r.total);
    return 0;
}

// ---------------------------------------------------------------- many short clips

struct ShortRun {
    double secs = -1; // scanLtc to scanFinished
    CpuTimes cpu;
};

// Scans the short clips in normal mode with `parallel` extractions in flight (0: the
// session's default), the clips taken in beforehand.
ShortRun shortClipsScan(int parallel, QString *error)
{
    Fixture f;
    if (parallel > 0)
        f.session->scanParallel = parallel;
    f.session->takeInLtcClips(media().shortClips());
    if (!f.waitForProbes()) {
        *error = QStringLiteral("the probes did not end");
        return {};
    }
    Clock::time_point tFinished;
    QObject::connect(f.session.get(), &Session::scanFinished, [&] { tFinished = Clock::now(); });
    const CpuTimes cpu0 = cpuTimes();
    const auto t0 = Clock::now();
    if (!f.scan(kScanTimeoutMs)) {
        *error = QStringLiteral("the scan did not end");
        return {};
    }
    const CpuTimes cpu1 = cpuTimes();
    for (const auto &c : f.session->todolist)
        if (c->ltcguessed || c->ltcrange[0] < 11 * 3600) {
            *error = QStringLiteral("no LTC read from ") + c->fn;
            return {};
        }
    return { since(t0, tFinished), { cpu1.own - cpu0.own, cpu1.children - cpu0.children } };
}

// The same FFmpeg runs without the session: the normal-mode extraction of every short
// clip, `parallel` in flight, started from the event loop as each one ends. It shows
// what the machine gives at the moment (other work shares its cores).
double shortClipsFfmpegOnly(int parallel, QString *error)
{
    QTemporaryDir out;
    std::vector<LtcScanPlan> plans;
    for (const QString &clip : media().shortClips()) {
        LtcScanInput in;
        in.ffmpeg = QStringLiteral("/usr/bin/ffmpeg");
        in.fullpath = clip;
        in.basename = QFileInfo(clip).completeBaseName();
        in.length = kShortClipSeconds;
        in.streams = { { QStringLiteral("0:0"), 2 } };
        in.tempFolder = out.path();
        plans.push_back(planLtcScan(in));
    }
    size_t next = 0, done = 0;
    std::vector<std::unique_ptr<ProcessJob>> jobs;
    QEventLoop loop;
    std::function<void()> startNext = [&] {
        const LtcScanPlan &plan = plans[next++];
        jobs.push_back(std::make_unique<ProcessJob>(plan.program, plan.arguments));
        ProcessJob *job = jobs.back().get();
        job->captureStdout = false;
        QObject::connect(job, &ProcessJob::finished, [&](const JobOutcome &o) {
            if (!o.ok() && error->isEmpty())
                *error = QStringLiteral("FFmpeg failed: ") + o.why;
            ++done;
            if (next < plans.size())
                startNext();
            else if (done == plans.size())
                loop.quit();
        });
        job->start();
    };
    const auto t0 = Clock::now();
    for (int k = 0; k < parallel && next < plans.size(); ++k)
        startNext();
    loop.exec(); // finished() comes from the event loop, never inside start()
    const double secs = since(t0, Clock::now());
    return error->isEmpty() ? secs : -1;
}

void BM_ShortClipsParallel(benchmark::State &state)
{
    media().shortClips();
    const int defaultParallel = [] {
        Fixture f;
        return f.session->scanParallel;
    }();
    double serialBest = 1e9, parallelBest = 1e9, rawSerialBest = 1e9, rawParallelBest = 1e9;
    CpuTimes parallelCpu; // of the best run with the default
    for (auto _ : state) {
        QString error;
        const double serial = shortClipsScan(1, &error).secs;
        const ShortRun run = error.isEmpty() ? shortClipsScan(0, &error) : ShortRun {};
        const double parallel = run.secs;
        const double rawSerial = error.isEmpty() ? shortClipsFfmpegOnly(1, &error) : -1;
        const double rawParallel = error.isEmpty() ? shortClipsFfmpegOnly(defaultParallel, &error) : -1;
        if (!error.isEmpty()) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        serialBest = std::min(serialBest, serial);
        if (parallel < parallelBest)
            parallelCpu = run.cpu;
        parallelBest = std::min(parallelBest, parallel);
        rawSerialBest = std::min(rawSerialBest, rawSerial);
        rawParallelBest = std::min(rawParallelBest, rawParallel);
        state.SetIterationTime(parallel);
        std::printf(
            "  iteration: session %.0f ms with 1 in flight, %.0f ms with %d; FFmpeg alone %.0f ms with 1, "
            "%.0f ms with %d\n",
            serial * 1e3, parallel * 1e3, defaultParallel, rawSerial * 1e3, rawParallel * 1e3,
            defaultParallel);
    }
    state.counters["clips_per_s_1"] = kShortClips / serialBest;
    state.counters["clips_per_s_default"] = kShortClips / parallelBest;
    state.counters["in_flight_default"] = defaultParallel;
    state.counters["speedup"] = serialBest / parallelBest;
    state.counters["ffmpeg_only_speedup"] = rawSerialBest / rawParallelBest;
    state.counters["own_cpu_ms_per_clip"] = parallelCpu.own * 1e3 / kShortClips;
    state.counters["ffmpeg_cpu_ms_per_clip"] = parallelCpu.children * 1e3 / kShortClips;
    std::printf(
        "%d short clips, normal mode (best of %lld): %.1f clips/s with 1 in flight, %.1f clips/s with %d "
        "(%d cores): %.2fx (target >= 1.7x on 2 cores); FFmpeg alone: %.1f and %.1f clips/s, %.2fx\n",
        kShortClips, static_cast<long long>(state.iterations()), kShortClips / serialBest,
        kShortClips / parallelBest, defaultParallel, QThread::idealThreadCount(), serialBest / parallelBest,
        kShortClips / rawSerialBest, kShortClips / rawParallelBest, rawSerialBest / rawParallelBest);
}
BENCHMARK(BM_ShortClipsParallel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Throughput of the session by the number of extractions in flight.
void BM_ShortClipsInFlight(benchmark::State &state)
{
    media().shortClips();
    double best = 1e9;
    for (auto _ : state) {
        QString error;
        const double secs = shortClipsScan(static_cast<int>(state.range(0)), &error).secs;
        if (!error.isEmpty()) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        best = std::min(best, secs);
        state.SetIterationTime(secs);
    }
    state.counters["clips_per_s"] = kShortClips / best;
}
BENCHMARK(BM_ShortClipsInFlight)->DenseRange(1, 4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// ---------------------------------------------------------------- matching

using Host = scantest::PrefsHost;

// 1,000 LTC clips and 1,000 slaves built from one small WAV file in `dir`. LTC clip i:
// 80 s from 08:00:00 + 100 s * i on its own clock, 3 h later in LTC time; slave j: 20 s
// inside LTC clip j (in LTC time), every tenth in the gap after it.
constexpr int kClips = 1000;

bool makeClipSet(const QTemporaryDir &dir, Host &host, ClipList &ltcClips, ClipList &slaves)
{
    const QString path = dir.filePath(QStringLiteral("clip.wav"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(scantest::bextWav()) < 0)
        return false;
    f.close();
    constexpr double kDay0 = 8 * 3600, kLtcOffset = 3 * 3600 + 0.52;
    for (int i = 0; i < kClips; ++i) {
        ltcClips.push_back(std::make_unique<ClipInfo>(host, path));
        ClipInfo &c = *ltcClips.back();
        const double start = kDay0 + 100.0 * i;
        c.range = { start, start + 80 };
        c.ltcrange = { start + kLtcOffset, start + kLtcOffset + 80 };
        c.ltcSecs = c.ltcrange[0];
        c.ltcfps = QStringLiteral("25");
        c.ub = QStringLiteral("00000000");
        c.ltcguessed = false;
    }
    for (int j = 0; j < kClips; ++j) {
        slaves.push_back(std::make_unique<ClipInfo>(host, path));
        ClipInfo &c = *slaves.back();
        const double start = kDay0 + kLtcOffset + 100.0 * j + (j % 10 == 9 ? 82 : 30);
        c.BUrange = { start, start + (j % 10 == 9 ? 15 : 20) };
        c.range = c.BUrange;
        c.fps = QStringLiteral("25");
        c.ub = std::nullopt;
    }
    return true;
}

void BM_Match1000(benchmark::State &state)
{
    QTemporaryDir dir;
    Host host(dir.filePath(QStringLiteral("prefs")));
    ClipList ltcClips, slaves;
    if (!makeClipSet(dir, host, ltcClips, slaves)) {
        state.SkipWithError("cannot write the WAV file");
        return;
    }
    const MatchOptions options; // match on LTC, user bits not compared
    MatchList list;
    for (auto _ : state) {
        list = findmatches(ltcClips, slaves, options);
        guessOthers(slaves);
        benchmark::DoNotOptimize(list);
    }
    int matched = 0, guessed = 0;
    for (const auto &s : slaves) {
        if (s->newsamasseconds == -1)
            continue;
        ++(s->ltcguessed ? guessed : matched);
    }
    if (matched != 900 || guessed != 100) {
        state.SkipWithError("unexpected matching result");
        return;
    }
    state.counters["matched"] = matched;
    state.counters["guessed"] = guessed;
}
BENCHMARK(BM_Match1000)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// "Make XML" for 1,000 LTC clips with 1,000 matched or guessed slaves: both files built
// and written.
void BM_Export1000(benchmark::State &state)
{
    QTemporaryDir dir;
    Host host(dir.filePath(QStringLiteral("prefs")));
    ClipList ltcClips, slaves;
    if (!makeClipSet(dir, host, ltcClips, slaves)) {
        state.SkipWithError("cannot write the WAV file");
        return;
    }
    const MatchList list = findmatches(ltcClips, slaves, MatchOptions {});
    guessOthers(slaves);
    const QString chosen = dir.filePath(QStringLiteral("day.xml"));
    for (auto _ : state) {
        const TimelineResult r = writeTimelines(
            timelineSnapshot(ltcClips, slaves, list, TimelineOptions {}), TimelineTargets { chosen, {}, {} });
        if (!r.ok()) {
            state.SkipWithError(r.errors().join(QLatin1Char(' ')).toStdString().c_str());
            return;
        }
    }
    state.counters["xml_MB"] = QFileInfo(chosen).size() / 1e6;
    state.counters["fcpxml_MB"] = QFileInfo(dir.filePath(QStringLiteral("day.fcpxml"))).size() / 1e6;
}
BENCHMARK(BM_Export1000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--scan-peak-rss") == 0)
        return scanPeakRssChild(QString::fromLocal8Bit(argv[2]));
    g_self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_media.reset();
    return 0;
}
