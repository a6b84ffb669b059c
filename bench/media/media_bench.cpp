// SPDX-License-Identifier: GPL-3.0-or-later
// Speed of the container readers:
//  - mapping a multi-gigabyte QuickTime file (sparse, 8 GB "mdat") reads headers only;
//  - taking in 1,000 WAV files (1,000 ClipInfo constructions, no probes), with a
//    "bext" chunk already there and without one (each file receives one).

#include "mediabytes.h"

#include "media/clipinfo.h"
#include "media/mediaparser.h"
#include "prefs/prefs.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

using namespace kestrune;
using namespace kestrune::test;

namespace {


class Host : public ClipHost {
public:
    explicit Host(const QString &dir)
        : m_prefs(QStringLiteral("6.4.4"), dir)
    {
        m_prefs.setText("colorsystem", QStringLiteral("25"));
    }
    Prefs &prefs() override { return m_prefs; }

private:
    Prefs m_prefs;
};

void BM_AtomWalkSparse(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.mov"));
    const qint64 mdat = state.range(0) << 30;
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(atom("ftyp", QByteArray("qt  \0\0\0\0qt  ", 12)));
        f.write(be32(1) + QByteArray("mdat") + be64(static_cast<quint64>(mdat)));
        f.resize(f.size() - 16 + mdat); // sparse
        f.seek(f.size());
        f.write(
            atom("moov", atom("mvhd", QByteArray(100, '\0')) + trak("vide") + trak("soun") + trak("tmcd")));
    }
    qint64 reads = 0;
    for (auto _ : state) {
        Mediaparser m(path);
        reads = m.reads;
        benchmark::DoNotOptimize(m.trackdict);
    }
    state.counters["reads"] = static_cast<double>(reads);
    state.counters["GB"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_AtomWalkSparse)->Arg(8)->Unit(benchmark::kMicrosecond);

QByteArray wavFile(bool withBext)
{
    const QByteArray fmt
        = QByteArray("fmt ") + le32(16) + le16(1) + le16(2) + le32(48000) + le32(192000) + le16(4) + le16(16);
    QByteArray bext;
    if (withBext) {
        QByteArray data(602, '\0');
        data.replace(0, 32, QByteArray("sSPEED=025.000\r\nsUBITS=$010203\r\n"));
        bext = QByteArray("bext") + le32(602) + data;
    }
    const QByteArray data = QByteArray("data") + le32(19200) + QByteArray(19200, '\0');
    const QByteArray body = QByteArray("WAVE") + fmt + bext + data;
    return QByteArray("RIFF") + le32(static_cast<quint32>(body.size())) + body;
}

void BM_WavIntake1000(benchmark::State &state)
{
    const bool withBext = state.range(0) != 0;
    QTemporaryDir dir;
    Host host(dir.filePath(QStringLiteral("prefs")));
    const QByteArray bytes = wavFile(withBext);
    std::vector<QString> paths;
    for (int i = 0; i < 1000; ++i)
        paths.push_back(dir.filePath(QStringLiteral("clip%1.wav").arg(i, 4, 10, QLatin1Char('0'))));
    auto writeAll = [&] {
        for (const QString &p : paths) {
            QFile f(p);
            f.open(QIODevice::WriteOnly | QIODevice::Truncate);
            f.write(bytes);
        }
    };
    writeAll();
    for (auto _ : state) {
        if (!withBext) {
            state.PauseTiming();
            writeAll(); // every file again without "bext"
            state.ResumeTiming();
        }
        std::vector<std::unique_ptr<ClipInfo>> clips;
        clips.reserve(paths.size());
        for (const QString &p : paths)
            clips.push_back(std::make_unique<ClipInfo>(host, p));
        benchmark::DoNotOptimize(clips.back()->tc);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_WavIntake1000)->ArgName("bext")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
