// SPDX-License-Identifier: GPL-3.0-or-later
// A shoot day end to end: kestrune-cli sync --xml over cameras with LTC on a channel of
// their sound and recorders with a time reference, read inside the process and with the
// FFmpeg programs, in the same run; next to it the floor (reading each clip's scanned
// audio and decoding it, nothing else) and the long clip scanned for breaks.
//
// The day is made once (FFmpeg and libltc) into $KESTRUNE_BENCH_DAY (default
// /tmp/kestrune-bench-day-<cameras>) and reused; KESTRUNE_BENCH_CAMERAS sets its size
// (default 1000, recorders a quarter of that).
//
//   build/bin/day_bench --benchmark_filter=Day
#include "avmedia/mediareader.h"
#include "ltc/ltcscan.h"
#include "session/libraryscan.h"

#include "shoot_media.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <vector>

extern char **environ;

using namespace kestrune;

namespace {

constexpr double kClipSeconds = 8;
constexpr int kStep = 2; // seconds between camera starts: four cameras overlap
constexpr int kDayStart = 36000; // 10:00:00

int cameraCount()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("KESTRUNE_BENCH_CAMERAS", &ok);
    return ok && n > 0 ? n : 1000;
}

QString tcText(int seconds)
{
    return bench::tcText(static_cast<qint64>(seconds) * bench::kFps);
}

int cameraStart(int i)
{
    return kDayStart + kStep * i;
}

struct Day {
    QString root, cameras, recorders;
    int count = 0;
};

const Day &day()
{
    static Day d;
    if (d.count)
        return d;
    d.count = cameraCount();
    d.root = qEnvironmentVariable("KESTRUNE_BENCH_DAY", QStringLiteral("/tmp/kestrune-bench-day-%1").arg(d.count));
    d.cameras = d.root + QStringLiteral("/cameras");
    d.recorders = d.root + QStringLiteral("/recorders");
    const QString done = d.root + QStringLiteral("/complete");
    if (QFileInfo::exists(done))
        return d;
    std::fprintf(stderr, "making the day in %s (once)\n", qPrintable(d.root));
    QDir().mkpath(d.cameras);
    QDir().mkpath(d.recorders);
    QTemporaryDir work;
    for (int i = 0; i < d.count; ++i) {
        bench::CameraTake take;
        take.path = QStringLiteral("%1/A%2.mov").arg(d.cameras).arg(i, 4, 10, QLatin1Char('0'));
        take.start = static_cast<qint64>(cameraStart(i)) * bench::kFps;
        take.seconds = kClipSeconds;
        take.seed = static_cast<quint64>(i) + 1;
        if (!bench::makeCamera(take, work.filePath(QStringLiteral("cam.wav"))))
            return d;
    }
    // a recorder for every four cameras, from a second before the first to after the last
    for (int j = 0; j < d.count / 4; ++j) {
        bench::RecorderTake take;
        take.path = QStringLiteral("%1/R%2.wav").arg(d.recorders).arg(j, 4, 10, QLatin1Char('0'));
        take.start = static_cast<qint64>(cameraStart(4 * j) - 1) * bench::kFps;
        take.seconds = 3 * kStep + kClipSeconds + 2;
        if (!bench::makeRecorder(take))
            return d;
    }
    QFile marker(done);
    marker.open(QIODevice::WriteOnly);
    return d;
}

struct Run {
    int status = -1;
    double wall = 0, cpu = 0, peakMb = 0;
    QByteArray out;
};

// kestrune-cli with `args`, its wall and CPU time and its peak resident memory
Run runCli(const QStringList &args)
{
    Run r;
    QTemporaryDir dir;
    const QByteArray outPath = dir.filePath(QStringLiteral("out.json")).toLocal8Bit();
    std::vector<QByteArray> store { QByteArray(KESTRUNE_CLI_PATH) };
    for (const QString &a : args)
        store.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &s : store)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
        return r;
    int status = 0;
    rusage use {};
    wait4(pid, &status, 0, &use);
    r.wall = static_cast<double>(t.nsecsElapsed()) / 1e9;
    posix_spawn_file_actions_destroy(&fa);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.cpu = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec)
        + static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    r.peakMb = static_cast<double>(use.ru_maxrss) / 1024; // the CLI itself; its children are not counted
    QFile f(QString::fromLocal8Bit(outPath));
    if (f.open(QIODevice::ReadOnly))
        r.out = f.readAll();
    return r;
}

// the LTC clips whose LTC is not the time they were made with
int wrongClips(const QByteArray &json)
{
    const auto j = nlohmann::json::parse(json.constData(), json.constData() + json.size(), nullptr, false);
    if (j.is_discarded() || !j.contains("ltcClips"))
        return -1;
    int wrong = 0, i = 0;
    for (const auto &clip : j["ltcClips"]) {
        const std::string name = clip.value("file", std::string());
        const int n = std::atoi(name.substr(name.rfind('A') + 1, 4).c_str());
        wrong += clip.value("ltc", std::string()) != tcText(cameraStart(n)).toStdString();
        ++i;
    }
    return i == day().count ? wrong : wrong + (day().count - i);
}

void BM_DaySync(benchmark::State &state, const char *how)
{
    const Day &d = day();
    QTemporaryDir out;
    for (auto _ : state) {
        const Run r = runCli({ "sync", "--ltc", d.cameras, "--slaves", d.recorders, "--extract-with", how, "--xml",
            out.filePath(QStringLiteral("day.xml")) });
        if (r.status != 0) {
            state.SkipWithError("kestrune-cli sync failed");
            return;
        }
        state.SetIterationTime(r.wall);
        state.counters["wall_s"] = r.wall;
        state.counters["cpu_s"] = r.cpu;
        state.counters["peak_MB"] = r.peakMb;
        state.counters["clips"] = d.count + d.count / 4;
        state.counters["wrong"] = wrongClips(r.out);
    }
}
BENCHMARK_CAPTURE(BM_DaySync, libraries, "libraries")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_DaySync, ffmpeg, "ffmpeg")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The floor: each camera's scanned 3 s read and decoded, one after the other, no session.
void BM_DayReadAndDecodeOnly(benchmark::State &state)
{
    const Day &d = day();
    const QStringList files = QDir(d.cameras).entryList({ QStringLiteral("*.mov") }, QDir::Files, QDir::Name);
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        int found = 0;
        for (const QString &f : files) {
            int channels = 0;
            const auto samples = extractAudio(d.cameras + QLatin1Char('/') + f, { 1 }, 0, 3, 3, &channels);
            LtcDecodeInput in;
            in.numchan = channels;
            const auto out
                = decodeLtcSamples(samples.data(), static_cast<qint64>(samples.size()) / channels, channels, in);
            found += out.result.ltctrack >= 0;
        }
        state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
        state.counters["found"] = found;
    }
}
BENCHMARK(BM_DayReadAndDecodeOnly)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The 900 s clip with "Expect breaks": the scan inside the process against FFmpeg's
// extraction of the same file alone (segment files written, nothing decoded).
QString longClip()
{
    static QString path;
    if (!path.isEmpty())
        return path;
    const QString root = QStringLiteral("/tmp/kestrune-bench-long");
    path = root + QStringLiteral("/long/L0001.mov");
    if (QFileInfo::exists(path))
        return path;
    QDir().mkpath(root + QStringLiteral("/long"));
    ltctest::LibltcSpec spec;
    spec.start = { 10, 0, 0, 0 };
    spec.frames = 900 * 25 + 2;
    spec.jumpAt = 400 * 25;
    spec.jumpTo = { 11, 0, 0, 0 };
    ltctest::Samples ltc = ltctest::encodeLtc(spec).samples;
    ltc.resize(900 * 48000);
    const QString wav = root + QStringLiteral("/ltc.wav");
    ltctest::writeWav(wav, ltctest::interleave({ ltctest::Samples(ltc.size(), 0), ltc }), 2);
    test::runTool(test::ffmpegProgram(),
        { "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=32x24:rate=25:duration=900", "-i", wav, "-map",
            "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a", "pcm_s24le", "-timecode", "10:00:00:00", path },
        600000);
    QFile::remove(wav);
    return path;
}

void BM_LongClipBreaksScan(benchmark::State &state)
{
    const QString path = longClip();
    for (auto _ : state) {
        const Run r = runCli({ "sync", "--ltc", path, "--expect-breaks" });
        if (r.status != 0) {
            state.SkipWithError("kestrune-cli sync failed");
            return;
        }
        state.SetIterationTime(r.wall);
        state.counters["peak_MB"] = r.peakMb;
    }
}
BENCHMARK(BM_LongClipBreaksScan)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The scan of the same clip inside the process alone (no program start, no probe).
void BM_LongClipBreaksScanInProcess(benchmark::State &state)
{
    const QString path = longClip();
    QTemporaryDir tmp;
    LtcDecodeInput in;
    in.settings.expectBreaks = true;
    in.numchan = 2;
    in.preferredTrack = 1;
    in.clipLength = 900;
    in.reportFolder = tmp.path();
    in.reportBasename = QStringLiteral("L0001");
    const std::atomic_bool stop { false };
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const LibraryScan scan = scanBreaks(path, { 1 }, in, tmp.filePath(QStringLiteral("w.wav")), stop);
        state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
        if (!scan.decoded || scan.decoded->result.ltctrack != 1)
            state.SkipWithError("no LTC found");
        else
            state.counters["breaks"] = static_cast<double>(scan.decoded->result.breaklist.size());
    }
}
BENCHMARK(BM_LongClipBreaksScanInProcess)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

// Reading the same clip's LTC channel alone, nothing decoded: the floor of the scan above.
void BM_LongClipReadOneChannel(benchmark::State &state)
{
    const QString path = longClip();
    std::vector<qint16> buf(48000);
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        MediaFile file(path);
        AudioExtractor audio(file, { 1 }, 0, 3);
        qint64 frames = 0;
        while (const qint64 got = audio.read(buf.data(), 48000, 1))
            frames += got;
        state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
        state.counters["seconds"] = static_cast<double>(frames) / 48000;
    }
}
BENCHMARK(BM_LongClipReadOneChannel)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

void BM_LongClipFFmpegExtractionAlone(benchmark::State &state)
{
    const QString path = longClip();
    QTemporaryDir tmp;
    LtcScanInput in;
    in.ffmpeg = test::ffmpegProgram();
    in.fullpath = path;
    in.basename = QStringLiteral("L0001");
    in.length = 900;
    in.streams = { { QStringLiteral("0:1"), 2 } };
    in.expectBreaks = true;
    in.tempFolder = tmp.path();
    const LtcScanPlan plan = planLtcScan(in);
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const auto r = test::runTool(plan.program, plan.arguments, 600000);
        state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
        if (!r.ok)
            state.SkipWithError("FFmpeg failed");
    }
}
BENCHMARK(BM_LongClipFFmpegExtractionAlone)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
