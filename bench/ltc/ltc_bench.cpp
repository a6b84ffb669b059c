// SPDX-License-Identifier: GPL-3.0-or-later
// LTC decoding speed and memory.
//
//  BM_LtcVsLibltc/300       one channel of a 300-second segment (14.4 million
//                           samples at 48 kHz) decoded by File_LTC and by libltc's
//                           own decoder (ltc_decoder_write_s16 over the whole
//                           buffer, then its queue read), side by side; the
//                           "speedup" counters are libltc's best time over ours.
//  BM_LtcDecode/N           File_LTC alone on N seconds, normal and expect-breaks
//                           mode: time should grow linearly with N.
//  BM_LtcFilePeakRss/N      a 16-channel, N-second segment file written to a temp
//                           folder and decoded on one channel by a separate
//                           process of this program; "peak_MB" is that process's
//                           peak resident memory (VmHWM), "startup_MB" the same
//                           before decoding.
//
// The audio is made here with libltc's encoder (25 fps, -3 dBFS, a little noise).

#include "ltc/file_ltc.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <benchmark/benchmark.h>
#include <ltc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#define KESTRUNE_HAVE_RUSAGE 1
#endif

using namespace kestrune;

namespace {

QString g_self; // this program, for the memory measurements

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// N seconds of 25 fps LTC from libltc's encoder as 16-bit samples.
const std::vector<qint16> &ltcAudio(int secs)
{
    static std::map<int, std::vector<qint16>> cache;
    auto it = cache.find(secs);
    if (it != cache.end())
        return it->second;
    std::vector<qint16> out;
    out.reserve(static_cast<size_t>(secs) * 48000 + 2048);
    LTCEncoder *e = ltc_encoder_create(48000, 25, LTC_TV_625_50, 0);
    SMPTETimecode st {};
    st.hours = 10;
    ltc_encoder_set_timecode(e, &st);
    ltc_encoder_set_user_bits(e, 0x12345678);
    std::vector<ltcsnd_sample_t> buf(ltc_encoder_get_buffersize(e));
    quint32 noise = 1;
    while (out.size() < static_cast<size_t>(secs) * 48000) {
        ltc_encoder_encode_frame(e);
        const int n = ltc_encoder_copy_buffer(e, buf.data());
        for (int k = 0; k < n; ++k) {
            noise = noise * 1664525u + 1013904223u;
            const int dither = static_cast<int>(noise >> 24) - 128; // +-128
            out.push_back(
                static_cast<qint16>((static_cast<int>(buf[static_cast<size_t>(k)]) - 128) * 256 + dither));
        }
        ltc_encoder_inc_timecode(e);
    }
    out.resize(static_cast<size_t>(secs) * 48000);
    ltc_encoder_free(e);
    return cache.emplace(secs, std::move(out)).first->second;
}

int decodeLibltc(const std::vector<qint16> &s)
{
    LTCDecoder *d = ltc_decoder_create(1920, 8192);
    ltc_decoder_write_s16(d, const_cast<short *>(reinterpret_cast<const short *>(s.data())), s.size(), 0);
    LTCFrameExt f;
    int frames = 0;
    while (ltc_decoder_read(d, &f))
        ++frames;
    ltc_decoder_free(d);
    return frames;
}

double decodeOurs(const std::vector<qint16> &s, bool expectBreaks, size_t *runs = nullptr)
{
    LtcSettings settings;
    settings.expectBreaks = expectBreaks;
    File_LTC ltc(settings);
    ltc.decodeSamples(s.data(), s.size());
    if (runs)
        *runs = ltc.breaklist.size();
    return ltc._tcAsSeconds;
}

// Best of the iterations for each decoder: the machine is shared, and the
// fastest run is the one least disturbed.
void BM_LtcVsLibltc(benchmark::State &state)
{
    const std::vector<qint16> &s = ltcAudio(static_cast<int>(state.range(0)));
    double ours = 1e9, theirs = 1e9, oursBreaks = 1e9;
    int frames = 0;
    size_t runs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(decodeOurs(s, false));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(decodeOurs(s, true, &runs));
        const auto t2 = Clock::now();
        frames = decodeLibltc(s);
        const auto t3 = Clock::now();
        ours = std::min(ours, seconds(t1 - t0));
        oursBreaks = std::min(oursBreaks, seconds(t2 - t1));
        theirs = std::min(theirs, seconds(t3 - t2));
        state.SetIterationTime(seconds(t1 - t0));
    }
    state.counters["kestrune_ms"] = ours * 1e3;
    state.counters["kestrune_breaks_ms"] = oursBreaks * 1e3;
    state.counters["libltc_ms"] = theirs * 1e3;
    state.counters["speedup"] = theirs / ours;
    state.counters["speedup_breaks"] = theirs / oursBreaks;
    state.counters["libltc_frames"] = frames;
    state.counters["runs"] = static_cast<double>(runs);
    std::printf(
        "libltc / kestrune decoding time on %lld s (best of %lld): %.1fx (normal mode), %.1fx (expect "
        "breaks); libltc %.1f ms, kestrune %.1f ms / %.1f ms\n",
        static_cast<long long>(state.range(0)), static_cast<long long>(state.iterations()), theirs / ours,
        theirs / oursBreaks, theirs * 1e3, ours * 1e3, oursBreaks * 1e3);
}
BENCHMARK(BM_LtcVsLibltc)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_LtcDecode(benchmark::State &state)
{
    const std::vector<qint16> &s = ltcAudio(static_cast<int>(state.range(0)));
    const bool breaks = state.range(1) != 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeOurs(s, breaks));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.size()));
    state.SetLabel(breaks ? "expect breaks" : "normal");
}
BENCHMARK(BM_LtcDecode)
    ->ArgsProduct({ { 30, 100, 300 }, { 0, 1 } })
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

// Writes an N-second, 16-channel file with the code on channel 5 and noise on
// the others, block by block.
void writeSegment(const QString &path, int secs)
{
    constexpr int kChannels = 16;
    const std::vector<qint16> &ltc = ltcAudio(secs);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the benchmark file");
    const auto dataSize = static_cast<quint32>(ltc.size() * kChannels * 2);
    QByteArray head(44, 0);
    char *h = head.data();
    std::memcpy(h, "RIFF", 4);
    qToLittleEndian<quint32>(36 + dataSize, h + 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, h + 16);
    qToLittleEndian<quint16>(1, h + 20);
    qToLittleEndian<quint16>(kChannels, h + 22);
    qToLittleEndian<quint32>(48000, h + 24);
    qToLittleEndian<quint32>(48000 * kChannels * 2, h + 28);
    qToLittleEndian<quint16>(kChannels * 2, h + 32);
    qToLittleEndian<quint16>(16, h + 34);
    std::memcpy(h + 36, "data", 4);
    qToLittleEndian<quint32>(dataSize, h + 40);
    f.write(head);
    std::vector<qint16> block;
    quint32 noise = 7;
    for (size_t k0 = 0; k0 < ltc.size(); k0 += 48000) {
        const size_t n = std::min<size_t>(48000, ltc.size() - k0);
        block.assign(n * kChannels, 0);
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < kChannels; ++c) {
                noise = noise * 1664525u + 1013904223u;
                block[i * kChannels + static_cast<size_t>(c)]
                    = c == 5 ? ltc[k0 + i] : static_cast<qint16>(static_cast<int>(noise >> 20) - 2048);
            }
        f.write(reinterpret_cast<const char *>(block.data()), static_cast<qint64>(block.size() * 2));
    }
}

void BM_LtcFilePeakRss(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("segment_bkwTmp000.wav");
    writeSegment(path, static_cast<int>(state.range(0)));
    double peakMb = 0, baseMb = 0, secs = 0;
    for (auto _ : state) {
        QProcess child;
        child.start(g_self, { "--ltc-peak-rss", path, "5" });
        if (!child.waitForFinished(600000) || child.exitCode() != 0) {
            state.SkipWithError("the measuring process failed");
            return;
        }
        // "<baseline kB> <peak kB> <seconds> <tcAsSeconds>"
        const QList<QByteArray> f = child.readAllStandardOutput().trimmed().split(' ');
        if (f.size() < 4 || f[3].toDouble() < 0) {
            state.SkipWithError("no timecode found");
            return;
        }
        baseMb = f[0].toDouble() / 1024;
        peakMb = f[1].toDouble() / 1024;
        secs = f[2].toDouble();
        state.SetIterationTime(secs);
    }
    state.counters["file_MB"] = static_cast<double>(QFileInfo(path).size()) / (1024 * 1024);
    state.counters["peak_MB"] = peakMb;
    state.counters["startup_MB"] = baseMb;
    std::printf("16-channel %lld s file: peak resident memory %.1f MB (%.1f MB at start-up), %.0f ms\n",
        static_cast<long long>(state.range(0)), peakMb, baseMb, secs * 1e3);
}
BENCHMARK(BM_LtcFilePeakRss)
    ->Arg(30)
    ->Arg(100)
    ->Arg(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Peak resident memory of this process in kB: VmHWM on Linux (ru_maxrss there
// would still hold the parent's figure, as it survives fork and exec).
long maxRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
#ifdef KESTRUNE_HAVE_RUSAGE
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
#ifdef __APPLE__
    return u.ru_maxrss / 1024; // bytes there
#else
    return u.ru_maxrss;
#endif
#else
    return 0;
#endif
}

int peakRssChild(const QString &path, int channel)
{
    const long base = maxRssKb();
    File_LTC ltc;
    ltc.tracklist = { channel };
    const auto t0 = Clock::now();
    try {
        ltc.getFiletc(path);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const double secs = seconds(Clock::now() - t0);
    std::printf("%ld %ld %.6f %.6f\n", base, maxRssKb(), secs, ltc._tcAsSeconds);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--ltc-peak-rss") == 0)
        return peakRssChild(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    g_self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
