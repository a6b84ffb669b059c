// SPDX-License-Identifier: GPL-3.0-or-later
// Speed of the QuickTime timecode rewrite on a file past 4 GiB: an FFmpeg movie
// followed by a sparse 4 GiB "free" atom (64-bit size), so that the new timecode
// sample lies past 4 GiB and the new track carries a "co64" atom. Each iteration is
// a first rewrite: between iterations the file gets back its old length and its
// movie atom its type.
//
// Counters per rewrite: bytes asked of the file system (rchar of /proc/self/io, so
// every read of the rewrite counts, whoever makes it), bytes written (through the
// write hook: what the rewrite writes, step by step), the write steps and the size of
// the file.

#include "mediabytes.h"

#include "container/editfile.h"
#include "media/mediaparser.h"
#include "media/qtrewrite.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <optional>

using namespace kestrune;
using namespace kestrune::test;

namespace {

bool runFfmpeg(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/ffmpeg"), args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// "rchar" of /proc/self/io: bytes this process has had read() return so far; -1 when
// it cannot be read.
qint64 bytesReadByProcess()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

void BM_QtRewriteSparse4GiB(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.mov"));
    const QString tplPath = dir.filePath(QStringLiteral("temptrashdeleteme.mov"));
    if (!runFfmpeg({ QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc=size=64x48:rate=25"), QStringLiteral("-f"), QStringLiteral("lavfi"),
            QStringLiteral("-i"), QStringLiteral("sine=r=48000"), QStringLiteral("-t"), QStringLiteral("2"),
            QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-c:a"), QStringLiteral("aac"),
            QStringLiteral("-timecode"), QStringLiteral("01:00:00:00"), path, QStringLiteral("-y") })
        || !runFfmpeg(
            qtTemplateArguments(path, QStringLiteral("10:00:00:00"), QStringLiteral("big"), tplPath))) {
        state.SkipWithError("FFmpeg failed");
        return;
    }
    QString why;
    const std::optional<QtTemplateTrack> tpl = readTemplateTrack(tplPath, &why);
    if (!tpl) {
        state.SkipWithError(why.toStdString().c_str());
        return;
    }
    const qint64 pad = qint64(4) << 30;
    qint64 moovType = 0;
    {
        moovType = Mediaparser(path).atomdict.child(u"moov")->position + 4;
        QFile f(path);
        if (!f.open(QIODevice::ReadWrite) || !f.seek(f.size())
            || f.write(be32(1) + QByteArray("free") + be64(static_cast<quint64>(pad))) != 16
            || !f.resize(f.size() - 16 + pad)) { // sparse: no data blocks behind the header
            state.SkipWithError("the 4 GiB atom cannot be appended");
            return;
        }
    }
    const qint64 length = QFileInfo(path).size();
    auto restore = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadWrite) && f.resize(length) && f.seek(moovType)
            && f.write("moov", 4) == 4;
    };

    // what reading /proc/self/io itself adds between two readings
    const qint64 first = bytesReadByProcess();
    const qint64 probeCost = bytesReadByProcess() - first;

    qint64 read = 0;
    qint64 written = 0;
    qint64 steps = 0;
    qint64 rewrites = 0;
    for (auto _ : state) {
        qint64 wroteNow = 0;
        qint64 stepsNow = 0;
        ScopedWriteHook hook([&](const WriteStep &s) {
            ++stepsNow;
            if (s.kind == WriteStep::Write)
                wroteNow += s.size;
            return WriteVerdict {};
        });
        const qint64 before = bytesReadByProcess();
        const bool ok = writeQtTimecode(path, 900000, *tpl, &why);
        const qint64 after = bytesReadByProcess();
        if (!ok) {
            state.SkipWithError(why.toStdString().c_str());
            break;
        }
        state.PauseTiming();
        read += after - before - probeCost;
        written += wroteNow;
        steps += stepsNow;
        ++rewrites;
        const bool restored = restore();
        state.ResumeTiming();
        if (!restored) {
            state.SkipWithError("the file cannot be restored");
            break;
        }
    }
    if (rewrites == 0)
        return;
    state.counters["bytes_read"] = static_cast<double>(read) / rewrites;
    state.counters["bytes_written"] = static_cast<double>(written) / rewrites;
    state.counters["write_steps"] = static_cast<double>(steps) / rewrites;
    state.counters["file_bytes"] = static_cast<double>(length);
}
BENCHMARK(BM_QtRewriteSparse4GiB)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // for QProcess
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
