// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A production week: five shoot days at the same times of day (10:00 on), one of them a
// night shoot from 23:30 to 00:30, each day a camera day like the day benchmark's with a
// recorder for every four cameras, its files dated by the day. A few long camera clips
// (one a day) have LTC that jumps an hour forward halfway through.
//
//   <root>/day<N>/cameras/A00<N>C<NNNN>.mov    <root>/day<N>/recorders/R<N>_<NNNN>.wav
//
// KESTRUNE_BENCH_WEEK_CAMERAS sets the number of cameras of the week (default 10000,
// recorders a quarter of that); the week is made once into $KESTRUNE_BENCH_WEEK (default
// /tmp/kestrune-bench-week-<cameras>) and reused.

#include "shoot_media.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace kestrune::bench {

inline constexpr int kWeekDays = 5;
inline constexpr int kNightShoot = 2; // Wednesday night into Thursday
inline constexpr double kWeekClipSeconds = 4;
inline constexpr double kJumpClipSeconds = 40;

inline QDate weekFirstDay()
{
    return QDate(2026, 6, 1); // a Monday
}

inline int weekCameraCount()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("KESTRUNE_BENCH_WEEK_CAMERAS", &ok);
    return ok && n >= 4 * kWeekDays ? n : 10000;
}

inline QString weekRoot(int cameras)
{
    return QDir(qEnvironmentVariable("KESTRUNE_BENCH_WEEK", QStringLiteral("/tmp/kestrune-bench-week-%1").arg(cameras)))
        .absolutePath();
}

struct Week {
    QString root;
    std::vector<CameraTake> cameras;
    std::vector<RecorderTake> recorders;
    QStringList cameraFolders, recorderFolders;
    int cameraCount() const { return static_cast<int>(cameras.size()); }
    int clipCount() const { return static_cast<int>(cameras.size() + recorders.size()); }
};

// What the week holds, without making it.
inline Week weekPlan(int cameras)
{
    Week w;
    w.root = weekRoot(cameras);
    const int perDay = cameras / kWeekDays;
    for (int d = 0; d < kWeekDays; ++d) {
        const QString dayDir = QStringLiteral("%1/day%2").arg(w.root).arg(d + 1);
        w.cameraFolders << dayDir + QStringLiteral("/cameras");
        w.recorderFolders << dayDir + QStringLiteral("/recorders");
        const bool night = d == kNightShoot;
        // the night shoot fills 23:30 to 00:30 whatever the size; days start a camera every 2 s at 10:00
        const qint64 step = night ? std::max<qint64>(1, 3600LL * kFps / perDay) : 2 * kFps;
        const qint64 first = night ? (23 * 3600 + 30 * 60) * kFps : 10 * 3600 * kFps;
        const size_t dayStart = w.cameras.size();
        for (int i = 0; i < perDay; ++i) {
            CameraTake t;
            t.path = QStringLiteral("%1/A%2C%3.mov")
                         .arg(w.cameraFolders.last())
                         .arg(d + 1, 3, 10, QLatin1Char('0'))
                         .arg(i + 1, 4, 10, QLatin1Char('0'));
            t.start = first + i * step;
            t.seconds = kWeekClipSeconds;
            t.seed = static_cast<quint64>(w.cameras.size()) + 1;
            t.day = weekFirstDay().addDays(d);
            t.pcm24 = false;
            if (i == perDay / 2 + d) { // a long take whose LTC jumps an hour forward halfway
                t.seconds = kJumpClipSeconds;
                t.jumpAt = static_cast<qint64>(kJumpClipSeconds / 2) * kFps;
                t.jumpBy = 3600LL * kFps;
            }
            w.cameras.push_back(t);
        }
        // a recorder for every four cameras, from a second before the first to a second after the last
        for (int j = 0; j < perDay / 4; ++j) {
            const auto group = w.cameras.begin() + static_cast<qsizetype>(dayStart) + 4 * j;
            qint64 end = 0;
            for (auto c = group; c != group + 4; ++c)
                end = std::max(end, c->start + static_cast<qint64>(c->seconds * kFps));
            RecorderTake r;
            r.path = QStringLiteral("%1/R%2_%3.wav")
                         .arg(w.recorderFolders.last())
                         .arg(d + 1)
                         .arg(j + 1, 4, 10, QLatin1Char('0'));
            r.start = group->start - kFps;
            r.seconds = static_cast<double>(end + kFps - r.start) / kFps;
            r.day = weekFirstDay().addDays(d);
            w.recorders.push_back(r);
        }
    }
    return w;
}

// The week, made once on as many threads as there are cores (FFmpeg one thread each).
inline const Week &week()
{
    static Week w;
    static bool made = false;
    if (made)
        return w;
    made = true;
    w = weekPlan(weekCameraCount());
    const QString done = w.root + QStringLiteral("/complete");
    if (QFileInfo::exists(done))
        return w;
    for (const QString &f : w.cameraFolders + w.recorderFolders)
        QDir().mkpath(f);
    const int total = w.clipCount();
    const int threads = std::max(1, QThread::idealThreadCount());
    std::fprintf(stderr, "making the week in %s (once): %d cameras, %d recorders, %d threads\n", qPrintable(w.root),
        w.cameraCount(), static_cast<int>(w.recorders.size()), threads);
    std::atomic_int next { 0 }, failed { 0 }, madeCount { 0 };
    QElapsedTimer clock;
    clock.start();
    auto work = [&] {
        QTemporaryDir scratch;
        const QString wav = scratch.filePath(QStringLiteral("cam.wav"));
        for (int k = next++; k < total && !failed; k = next++) {
            const bool ok = k < w.cameraCount() ? makeCamera(w.cameras[static_cast<size_t>(k)], wav)
                                                : makeRecorder(w.recorders[static_cast<size_t>(k - w.cameraCount())]);
            if (!ok)
                ++failed;
            const int n = ++madeCount;
            if (n % 500 == 0)
                std::fprintf(stderr, "  %d of %d clips, %.0f s\n", n, total, static_cast<double>(clock.elapsed()) / 1000);
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(work);
    for (std::thread &t : pool)
        t.join();
    const double seconds = static_cast<double>(clock.elapsed()) / 1000;
    if (failed) {
        std::fprintf(stderr, "the week could not be made\n");
        return w;
    }
    // the full week's cameras take about as long each as these did; recorders cost next to nothing
    std::fprintf(stderr, "made the week in %.0f s (the full 10,000 cameras: about %.0f min on %d threads)\n", seconds,
        seconds * 10000 / w.cameraCount() / 60, threads);
    QFile marker(done);
    marker.open(QIODevice::WriteOnly);
    return w;
}

} // namespace kestrune::bench
