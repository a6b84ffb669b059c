// SPDX-License-Identifier: GPL-3.0-or-later
// Placing a day's clips by their sound: 100 camera clips of 30 s (scratch sound at
// 32 kHz) against a sound recorder's two hours (48 kHz), each searched within +/- 10
// minutes of a guess that is up to 5 minutes off. The recorder is made once, a minute
// of sound at a time, in /tmp/kestrune-bench-sound (delete it to make it anew).
//
//   build/bin/soundsync_bench
#include "soundscene.h"
#include "soundsync/soundsync.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <benchmark/benchmark.h>
#include <random>

using namespace kestrune;
namespace snd = kestrune::test::sound;

namespace {

constexpr int kMinutes = 120;
constexpr int kClips = 100;
const QString kFolder = QStringLiteral("/tmp/kestrune-bench-sound");

snd::SceneOptions minute(int m)
{
    return { .seconds = 60, .seed = static_cast<unsigned>(1000 + m) };
}

// The recorder's file, written a minute at a time (two hours of 48 kHz sound do not
// need to be held at once), and the camera clips: clip i a stretch of one minute.
bool makeDay(std::vector<SoundClip> &clips, std::vector<double> &truth)
{
    QDir().mkpath(kFolder);
    const QString recorder = QDir(kFolder).filePath(QStringLiteral("recorder.wav"));
    if (!QFileInfo::exists(recorder)) {
        std::vector<float> all;
        all.reserve(static_cast<size_t>(kMinutes) * 60 * snd::kRate);
        for (int m = 0; m < kMinutes; ++m) {
            const std::vector<float> piece = snd::scene(minute(m));
            all.insert(all.end(), piece.begin(), piece.end());
        }
        if (!snd::writeWav(recorder + QStringLiteral(".part"), all)
            || !QFile::rename(recorder + QStringLiteral(".part"), recorder))
            return false;
    }
    std::mt19937 random(5);
    std::uniform_int_distribution<int> pick(0, kMinutes - 1);
    std::uniform_real_distribution<double> within(0, 29);
    std::uniform_real_distribution<double> guessError(-300, 300);
    for (int i = 0; i < kClips; ++i) {
        const int m = pick(random);
        const double from = within(random);
        const QString file = QDir(kFolder).filePath(QStringLiteral("cam-%1.wav").arg(i, 3, 10, QLatin1Char('0')));
        if (!QFileInfo::exists(file)
            && !snd::writeWav(file, snd::scratch(snd::scene(minute(m)), { .from = from, .seconds = 30 }), 32000))
            return false;
        truth.push_back(m * 60 + from);
        clips.push_back({ file, {}, QFileInfo(file).fileName(), 30, { truth.back() + guessError(random), 0 }, 0 });
    }
    return true;
}

void BM_PlaceADay(benchmark::State &state)
{
    std::vector<SoundClip> clips;
    std::vector<double> truth;
    if (!makeDay(clips, truth)) {
        state.SkipWithError("cannot make the day");
        return;
    }
    const SoundClip recorder { QDir(kFolder).filePath(QStringLiteral("recorder.wav")), {},
        QStringLiteral("recorder.wav"), kMinutes * 60.0, { 0, 0 }, 0 };
    for (auto _ : state) {
        const std::vector<SoundPlacement> placed = placeBySound(
            clips, { recorder }, { .window = 600 }, nullptr, {}, QThreadPool::globalInstance());
        int good = 0;
        double worst = 0;
        for (size_t i = 0; i < placed.size(); ++i)
            if (placed[i].placed) {
                ++good;
                worst = std::max(worst, std::abs(placed[i].start - truth[i]));
            }
        state.counters["placed"] = good;
        state.counters["worst_error_ms"] = worst * 1000;
    }
}
BENCHMARK(BM_PlaceADay)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
