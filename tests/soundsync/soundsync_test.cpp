// SPDX-License-Identifier: GPL-3.0-or-later
// Placing clips by their sound, on sound made at run time (see soundscene.h): a camera's
// scratch sound of a stretch of the recorder's (quieter, with its own noise, at 32 or
// 44.1 kHz) is found to within a millisecond; silence, a steady tone and another take
// are never placed; a camera clock that runs 0.01 % fast shows as drift.

#include "soundscene.h"
#include "soundsync/soundsync.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrune;
namespace snd = kestrune::test::sound;

namespace {

class SoundSync : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        day = new std::vector<float>(snd::scene({ .seconds = 120, .seed = 1 }));
        ASSERT_TRUE(snd::writeWav(path("recorder.wav"), *day));
    }
    static void TearDownTestSuite()
    {
        delete day;
        delete dir;
    }
    static QString path(const QString &name) { return QDir(dir->path()).filePath(name); }

    // the recorder known to start at 0 on line 0; the clip guessed `guessError` seconds off
    static SoundPlacement place(const QString &clipFile, double truth, double clipSeconds, double guessError = 7)
    {
        SoundClip recorder { path("recorder.wav"), {}, QStringLiteral("recorder.wav"), 120, { 0, 0 }, 0 };
        SoundClip clip { clipFile, {}, QStringLiteral("clip"), clipSeconds, { truth + guessError, 0 }, 0 };
        const std::vector<SoundPlacement> placed = placeBySound({ clip }, { recorder }, SoundSearch {});
        return placed.at(0);
    }

    static QTemporaryDir *dir;
    static std::vector<float> *day;
};
QTemporaryDir *SoundSync::dir = nullptr;
std::vector<float> *SoundSync::day = nullptr;

TEST_F(SoundSync, ScratchSoundIsPlacedToTheMillisecond)
{
    const struct {
        const char *name;
        snd::Scratch scratch;
    } cases[] = {
        { "speech_and_claps_32k", { .from = 37.3, .seconds = 20, .rate = 32000 } },
        { "quiet_and_noisy_44k", { .from = 81.05, .seconds = 15, .gain = 0.1, .noiseLevel = 0.01, .rate = 44100 } },
        { "from_the_first_second", { .from = 0.5, .seconds = 30, .rate = 48000 } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name) + QStringLiteral(".wav"));
        ASSERT_TRUE(snd::writeWav(file, snd::scratch(*day, c.scratch), c.scratch.rate));
        const SoundPlacement p = place(file, c.scratch.from, c.scratch.seconds);
        ASSERT_TRUE(p.placed) << p.why.toStdString();
        EXPECT_NEAR(p.start, c.scratch.from, 0.001);
        EXPECT_EQ(p.reference, 0);
        EXPECT_GE(p.confidence, kMinConfidence);
        EXPECT_FALSE(p.drift.has_value()); // under a minute: not measured
    }
}

TEST_F(SoundSync, CleanerSoundIsMoreConfident)
{
    double previous = 2;
    for (const double noise : { 0.001, 0.01, 0.03 }) {
        const QString file = path(QStringLiteral("noise-%1.wav").arg(noise));
        ASSERT_TRUE(snd::writeWav(file, snd::scratch(*day, { .from = 50, .seconds = 20, .noiseLevel = noise }), 32000));
        const SoundPlacement p = place(file, 50, 20);
        ASSERT_TRUE(p.placed) << "noise " << noise << ": " << p.why.toStdString();
        EXPECT_NEAR(p.start, 50, 0.04); // within a frame
        EXPECT_LT(p.confidence, previous) << "noise " << noise;
        previous = p.confidence;
    }
}

TEST_F(SoundSync, UnrelatedSoundIsNeverPlaced)
{
    const std::vector<float> otherTake = snd::scene({ .seconds = 40, .seed = 7 });
    const struct {
        const char *name;
        std::vector<float> samples;
        const char *why;
    } cases[] = {
        { "silence", snd::tone(20, 0, 0), "too even" },
        { "pure_tone", snd::tone(20, 1000, 0.3), "too even" },
        { "another_take", snd::scratch(otherTake, { .from = 5, .seconds = 20, .rate = 48000 }), "" },
        { "too_short", snd::scratch(*day, { .from = 10, .seconds = 0.5, .rate = 48000 }), "too short" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name) + QStringLiteral(".wav"));
        ASSERT_TRUE(snd::writeWav(file, c.samples));
        const SoundPlacement p = place(file, 30, c.samples.size() / double(snd::kRate), 0);
        EXPECT_FALSE(p.placed) << p.start;
        EXPECT_FALSE(p.why.isEmpty());
        EXPECT_TRUE(p.why.contains(QLatin1String(c.why))) << p.why.toStdString();
    }
}

TEST_F(SoundSync, SearchWindowAndReach)
{
    const QString file = path(QStringLiteral("window.wav"));
    ASSERT_TRUE(snd::writeWav(file, snd::scratch(*day, { .from = 90, .seconds = 20 }), 32000));
    SoundClip recorder { path("recorder.wav"), {}, QStringLiteral("recorder.wav"), 120, { 0, 0 }, 0 };
    SoundClip clip { file, {}, QStringLiteral("clip"), 20, { 10, 0 }, 0 }; // guessed 80 s early
    // within +/- 60 s of the guess the true place (80 s away) is not looked at
    std::vector<SoundPlacement> p = placeBySound({ clip }, { recorder }, { .window = 60 });
    EXPECT_FALSE(p[0].placed && std::abs(p[0].start - 90) < 0.04);
    // the whole day finds it
    p = placeBySound({ clip }, { recorder }, { .window = 0 });
    ASSERT_TRUE(p[0].placed) << p[0].why.toStdString();
    EXPECT_NEAR(p[0].start, 90, 0.001);
    // a reference far from the guess is not even read
    recorder.start[0] = 5000;
    p = placeBySound({ clip }, { recorder }, { .window = 600 });
    EXPECT_FALSE(p[0].placed);
    EXPECT_TRUE(p[0].why.contains(QLatin1String("no clip with a known time"))) << p[0].why.toStdString();
    // a clip on the other time line is compared there
    recorder.start[1] = 1000;
    clip.line = 1;
    clip.start[1] = 1085;
    p = placeBySound({ clip }, { recorder }, { .window = 600 });
    ASSERT_TRUE(p[0].placed) << p[0].why.toStdString();
    EXPECT_NEAR(p[0].start, 1090, 0.001);
}

TEST(SoundSyncDrift, AClockThatRunsFastShowsAsDrift)
{
    QTemporaryDir dir;
    const std::vector<float> day = snd::scene({ .seconds = 300, .seed = 3 });
    const QString recorder = dir.filePath(QStringLiteral("recorder.wav"));
    ASSERT_TRUE(snd::writeWav(recorder, day));
    const SoundClip reference { recorder, {}, QStringLiteral("recorder.wav"), 300, { 0, 0 }, 0 };
    const struct {
        double speed;
        double drift; // seconds over the 240 s clip
    } cases[] = { { 1.0001, 0.024 }, { 1.0, 0.0 } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.speed);
        const QString file = dir.filePath(QStringLiteral("camera-%1.wav").arg(c.speed));
        ASSERT_TRUE(snd::writeWav(file, snd::scratch(day, { .from = 30, .seconds = 240, .rate = 48000, .speed = c.speed })));
        const SoundClip clip { file, {}, QStringLiteral("camera"), 240, { 31, 0 }, 0 };
        const SoundPlacement p = placeBySound({ clip }, { reference }, SoundSearch {}).at(0);
        ASSERT_TRUE(p.placed) << p.why.toStdString();
        EXPECT_NEAR(p.start, 30, 0.04);
        ASSERT_TRUE(p.drift.has_value());
        EXPECT_NEAR(*p.drift, c.drift, 0.003);
    }
}

} // namespace
