// SPDX-License-Identifier: GPL-3.0-or-later
// File_LTC::getFiletc on audio from libltc's encoder and from our own biphase
// generator, compared with what the encoders wrote and with a literal model.
#include "ltc/file_ltc.h"
#include "ltc_reference.h"
#include "ltc_test_audio.h"
#include "prefs/prefs.h"
#include "qt_printers.h"
#include "testfiles.h"
#include "timecode/timecode.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

using namespace kestrune;
using namespace ltctest;
using kestrune::test::writeFile;

namespace {

LtcSettings settingsFor(const char *ltcfps, bool expectBreaks = false, const char *colorsystem = "25")
{
    LtcSettings s;
    s.ltcfps = QString::fromLatin1(ltcfps);
    s.colorsystem = QString::fromLatin1(colorsystem);
    s.expectBreaks = expectBreaks;
    return s;
}

QString labelText(const Label &l, bool drop = false)
{
    return QString::asprintf(drop ? "%02d:%02d:%02d;%02d" : "%02d:%02d:%02d:%02d", l.h, l.m, l.s, l.f);
}

// Decodes a mono signal through a WAV file, as the scan driver would.
struct Decoded {
    int status = 0;
    File_LTC ltc;
};

Decoded decodeFile(const Samples &mono, const LtcSettings &s, double ss = 0)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("clip_bkwTmp.wav");
    writeWav(path, mono, 1);
    Decoded d;
    d.ltc.settings = s;
    d.ltc.tracklist = { 0 };
    d.ltc.ss = ss;
    d.status = d.ltc.getFiletc(path);
    return d;
}

// ---------------------------------------------------------------------------
// Every LTC rate from libltc: rate, drop frame, user bits and the time of the
// first sample.

struct RateCase {
    const char *name;
    double fps;
    bool drop;
    Label start;
    quint32 ub;
    const char *pref;
    const char *expectFps;
    bool invert = false;
    double levelDb = -3;
    double noiseRms = 0;
    size_t lead = 0; // samples before the code
};

class LibltcRates : public ::testing::TestWithParam<RateCase> {
public:
    static double largestDiff; // samples
    static void TearDownTestSuite()
    {
        std::cout << "[ LTC ] largest first-sample difference: " << largestDiff << " samples" << std::endl;
    }
};
double LibltcRates::largestDiff = 0;

TEST_P(LibltcRates, FindsRateUserBitsAndFirstSample)
{
    const RateCase &c = GetParam();
    LibltcSpec spec;
    spec.fps = c.fps;
    spec.dropFrame = c.drop;
    spec.start = c.start;
    spec.userBits = c.ub;
    spec.frames = 75;
    spec.invert = c.invert;
    spec.levelDb = c.levelDb;
    const Encoded enc = encodeLtc(spec);
    Samples audio = silence(c.lead);
    append(audio, enc.samples);
    if (c.noiseRms > 0)
        addNoise(audio, c.noiseRms, 7);

    const Decoded d = decodeFile(audio, settingsFor(c.pref));
    ASSERT_EQ(d.status, 0);
    EXPECT_EQ(d.ltc.fps, QString::fromLatin1(c.expectFps));
    EXPECT_FALSE(d.ltc.ltcfpsmismatch);
    EXPECT_EQ(d.ltc.ub, QString::asprintf("%08X", c.ub));

    // what the encoder wrote: label 0 at sample lead + frameStarts[0]
    const double expected = Timecode(QString::fromLatin1(c.expectFps), labelText(enc.labels[0])).secs()
        - static_cast<double>(c.lead + static_cast<size_t>(enc.frameStarts[0])) / 48000.0;
    const double diff = (d.ltc._tcAsSeconds - expected) * 48000.0;
    EXPECT_LT(std::fabs(diff), 48.0) << "found " << d.ltc._tcAsSeconds << ", encoded " << expected;
    LibltcRates::largestDiff = std::max(LibltcRates::largestDiff, std::fabs(diff));

    // the streaming decoder gives what the literal model gives, to the digit
    RefResult ref;
    referenceDecode(audio, settingsFor(c.pref), 0, 0, ref);
    EXPECT_EQ(d.ltc._tcAsSeconds, ref.tcAsSeconds);
    EXPECT_EQ(d.ltc.fps, ref.fps);
    EXPECT_EQ(d.ltc.ub, ref.ub);
}

INSTANTIATE_TEST_SUITE_P(Ltc, LibltcRates,
    ::testing::Values(RateCase { "r23976", 23.976, false, { 1, 0, 0, 0 }, 0xDEADBEEF, "23.976", "23.976",
                          false, -3, 0, 24000 },
        RateCase { "r24", 24, false, { 12, 34, 56, 12 }, 0x00000001, "24", "24" },
        RateCase { "r25_inverted", 25, false, { 10, 0, 0, 0 }, 0x87654321, "25", "25", true },
        RateCase {
            "r2997", 29.97, false, { 0, 59, 59, 0 }, 0xA0B0C0D0, "29.97", "29.97", false, -3, 0, 1000 },
        RateCase { "r2997df_minute", 29.97, true, { 0, 0, 59, 20 }, 0x11223344, "29.97", "29.97d" },
        RateCase { "r2997df_pref30", 29.97, true, { 1, 9, 59, 25 }, 0, "30", "29.97d", true },
        RateCase { "r30", 30, false, { 5, 6, 7, 8 }, 0xFFFFFFFF, "30", "30" },
        RateCase {
            "r25_low_noisy", 25, false, { 23, 59, 50, 0 }, 0x0F0F0F0F, "25", "25", false, -30, 100, 30000 },
        RateCase { "r2997df_low_noisy_inverted", 29.97, true, { 2, 9, 59, 10 }, 0x13579BDF, "29.97", "29.97d",
            true, -30, 100, 4000 }),
    [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// The LTC rate preference decides between neighbouring rates; a rate far from
// it is kept and flagged.

struct PrefCase {
    const char *name;
    double fps; // 0: our generator at 1700 samples per frame
    const char *pref;
    const char *expectFps;
    bool mismatch;
};

class RatePreference : public ::testing::TestWithParam<PrefCase> { };

TEST_P(RatePreference, DecidesOrFlags)
{
    const PrefCase &c = GetParam();
    Samples audio;
    if (c.fps > 0) {
        LibltcSpec spec;
        spec.fps = c.fps;
        spec.start = { 1, 0, 0, 0 };
        spec.frames = 30;
        audio = encodeLtc(spec).samples;
    } else {
        std::vector<RawFrame> frames;
        for (int i = 0; i < 20; ++i)
            frames.push_back(RawFrame::fromLabel(addFrames({ 1, 0, 0, 0 }, i, 25)));
        audio = biphaseFrames(frames, { 1700.0 / 80, 16000 });
    }
    const Decoded d = decodeFile(audio, settingsFor(c.pref));
    EXPECT_EQ(d.ltc.fps, QString::fromLatin1(c.expectFps));
    EXPECT_EQ(d.ltc.ltcfpsmismatch, c.mismatch);
    EXPECT_NE(d.ltc._tcAsSeconds, -1);
}

INSTANTIATE_TEST_SUITE_P(Ltc, RatePreference,
    ::testing::Values(PrefCase { "ntsc_as_30", 29.97, "30", "30", false },
        PrefCase { "film_as_24", 23.976, "24", "24", false },
        PrefCase { "thirty_with_pref_25", 30, "25", "30", true },
        PrefCase { "spacing_outside_table", 0, "25", "25", false }),
    [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Edge cases on exact signals from our own generator (25 fps: 24 samples a bit).

std::vector<RawFrame> run(const Label &start, int count, int fps = 25, quint32 ub = 0, bool drop = false)
{
    std::vector<RawFrame> frames;
    for (int i = 0; i < count; ++i)
        frames.push_back(RawFrame::fromLabel(addFrames(start, i, fps), ub, drop));
    return frames;
}

TEST(LtcDecoder, NoSignalGivesMinusOne)
{
    const Samples cases[] = { silence(48000), Samples(48000, 1000), Samples(48000, -20000) };
    for (const Samples &s : cases) {
        const Decoded d = decodeFile(s, settingsFor("25"));
        EXPECT_EQ(d.status, -1);
        EXPECT_EQ(d.ltc._tcAsSeconds, -1);
        EXPECT_EQ(d.ltc.fps, "-1");
    }
    Samples oneStep = silence(1000);
    append(oneStep, Samples(1000, 9000));
    append(oneStep, silence(1000));
    EXPECT_EQ(decodeFile(oneStep, settingsFor("25")).status, -1) << "one polarity change";
}

TEST(LtcDecoder, SixFramesAreNotEnoughSevenAre)
{
    for (int count : { 6, 7 }) {
        const Decoded d = decodeFile(biphaseFrames(run({ 1, 0, 0, 0 }, count), {}), settingsFor("25"));
        EXPECT_EQ(d.status, 0);
        if (count == 6)
            EXPECT_EQ(d.ltc._tcAsSeconds, -1);
        else
            EXPECT_NE(d.ltc._tcAsSeconds, -1);
    }
}

TEST(LtcDecoder, FirstFrameAtSample48004IsOneSecondIntoTheFile)
{
    // 10:00:00:00 at 25 starting at sample 48004, 1920 samples a frame, scan from 10 s
    Samples audio = silence(48004);
    append(audio, biphaseFrames(run({ 10, 0, 0, 0 }, 12), { 24, 16000 }));
    const Decoded d = decodeFile(audio, settingsFor("25"), 10);
    EXPECT_EQ(d.ltc._tcAsSeconds, 35989.0);
    EXPECT_EQ(d.ltc.fps, "25");
    EXPECT_EQ(Timecode::fromSeconds("25", d.ltc._tcAsSeconds).toString(), "09:59:49:00");
}

TEST(LtcDecoder, UserBitGroupsReadHighestFirst)
{
    const Decoded d
        = decodeFile(biphaseFrames(run({ 0, 0, 1, 0 }, 10, 25, 0x87654321), {}), settingsFor("25"));
    EXPECT_EQ(d.ltc.ub, "87654321");
    // the most frequent user bits of the file win, invalid frames included
    std::vector<RawFrame> frames = run({ 0, 0, 1, 0 }, 10, 25, 0x11111111);
    for (int i = 0; i < 11; ++i) {
        RawFrame bad = RawFrame::fromLabel({ 0, 0, 9, 0 }, 0x2222AAAA);
        bad.secUnits = 13;
        frames.push_back(bad);
    }
    EXPECT_EQ(decodeFile(biphaseFrames(frames, {}), settingsFor("25")).ltc.ub, "2222AAAA");
}

TEST(LtcDecoder, DropFrameVoteTieIsNonDrop)
{
    // 29.97 spacing (1601.6 samples a frame); half the frames carry the flag
    std::vector<RawFrame> frames = run({ 0, 0, 59, 20 }, 16, 30);
    for (size_t i = 0; i < frames.size(); i += 2)
        frames[i].dropFrame = true;
    EXPECT_EQ(
        decodeFile(biphaseFrames(frames, { 1601.6 / 80, 16000 }), settingsFor("29.97")).ltc.fps, "29.97");
    frames[1].dropFrame = true;
    EXPECT_EQ(
        decodeFile(biphaseFrames(frames, { 1601.6 / 80, 16000 }), settingsFor("29.97")).ltc.fps, "29.97d");
}

LtcBreakList runsOf(
    const std::vector<RawFrame> &frames, const char *pref, Biphase b = {}, const char *colorsystem = "25")
{
    Decoded d = decodeFile(biphaseFrames(frames, b), settingsFor(pref, true, colorsystem));
    return d.ltc.breaklist;
}

std::vector<QString> tcs(const LtcBreakList &list)
{
    std::vector<QString> out;
    for (const LtcBreakEntry &e : list)
        out.push_back(e.tc);
    return out;
}

TEST(LtcDecoder, LabelsThatDoNotFollowBreakRuns)
{
    // midnight at 30: 23:59:59:29 is not followed by 00:00:00:00 in frame numbers
    std::vector<RawFrame> midnight = run({ 23, 59, 59, 20 }, 10, 30);
    for (const RawFrame &f : run({ 0, 0, 0, 0 }, 10, 30))
        midnight.push_back(f);
    EXPECT_EQ(
        tcs(runsOf(midnight, "30", { 20, 16000 })), (std::vector<QString> { "23:59:59:20", "00:00:00:00" }));

    // bad BCD digits, hours 24, minutes 60: zero labels (drop-frame form at a 29.97d project)
    for (const char *colorsystem : { "25", "29.97d" }) {
        std::vector<RawFrame> frames = run({ 1, 0, 0, 0 }, 10);
        RawFrame bad = RawFrame::fromLabel({ 1, 0, 0, 10 });
        bad.frameUnits = 12;
        frames.push_back(bad);
        for (const RawFrame &f : run({ 1, 0, 0, 11 }, 10))
            frames.push_back(f);
        frames.push_back(RawFrame::fromLabel({ 24, 0, 0, 21 }));
        for (const RawFrame &f : run({ 1, 0, 0, 22 }, 10))
            frames.push_back(f);
        frames.push_back(RawFrame::fromLabel({ 1, 60, 1, 7 }));
        for (const RawFrame &f : run({ 1, 0, 1, 8 }, 10))
            frames.push_back(f);
        EXPECT_EQ(tcs(runsOf(frames, "25", {}, colorsystem)),
            (std::vector<QString> { "01:00:00:00", "01:00:00:11", "01:00:00:22", "01:00:01:08" }))
            << colorsystem;
    }
}

// ---------------------------------------------------------------------------
// Expect-breaks mode on libltc audio: dropout, jump, runs over segment files.

Samples ltcSeconds(double fps, Label start, double seconds, Encoded *enc = nullptr)
{
    LibltcSpec spec;
    spec.fps = fps;
    spec.start = start;
    spec.frames = static_cast<int>(std::lround(seconds * fps));
    Encoded e = encodeLtc(spec);
    if (enc)
        *enc = e;
    return e.samples;
}

TEST(LtcBreaks, DropoutGivesRunGapRun)
{
    // 8 s of code muted from 3 s to 5 s: the clock runs on through the dropout
    Samples audio = ltcSeconds(25, { 10, 0, 0, 0 }, 8);
    std::fill(audio.begin() + 3 * 48000, audio.begin() + 5 * 48000, 0);
    addNoise(audio, 20, 3);
    Decoded d = decodeFile(audio, settingsFor("25", true));
    ASSERT_EQ(d.ltc.breaklist.size(), 2u);
    d.ltc.finishBreaks(8.0);
    const LtcBreakList &b = d.ltc.breaklist;
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0].tc, "10:00:00:00");
    EXPECT_TRUE(b[1].isGap());
    EXPECT_EQ(b[1].tc, "-- NO LTC !");
    EXPECT_EQ(b[2].tc, "10:00:05:00");
    EXPECT_EQ(d.ltc.breaksegmentamount, 3);
    // the gap is where the silence is, give or take a frame
    EXPECT_NEAR(b[1].startPos, 3.0, 0.1);
    EXPECT_NEAR(b[1].endPos, 5.0, 0.1);
    EXPECT_EQ(b[2].endPos.value, 8.0);
    EXPECT_EQ(d.ltc._tcAsSeconds, std::round(d.ltc._tcAsSeconds * 1e6) / 1e6);
    EXPECT_NEAR(d.ltc._tcAsSeconds, 36000.0, 0.001);
}

TEST(LtcBreaks, JumpGivesTwoRunsWithoutGap)
{
    LibltcSpec spec;
    spec.fps = 29.97;
    spec.start = { 1, 0, 0, 0 };
    spec.frames = 180;
    spec.jumpAt = 90;
    spec.jumpTo = { 7, 30, 0, 0 };
    const Encoded enc = encodeLtc(spec);
    const Samples &audio = enc.samples;
    Decoded d = decodeFile(audio, settingsFor("29.97", true));
    d.ltc.finishBreaks(static_cast<double>(audio.size()) / 48000);
    ASSERT_EQ(d.ltc.breaklist.size(), 2u);
    EXPECT_EQ(tcs(d.ltc.breaklist), (std::vector<QString> { "01:00:00:00", "07:30:00:00" }));
    EXPECT_NEAR(d.ltc.breaklist[1].startPos, static_cast<double>(enc.frameStarts[90]) / 48000, 0.001);
}

TEST(LtcBreaks, RunOverSegmentFilesIsJoined)
{
    // 12 s of 24 fps code cut into three 4-second files, as the segment muxer would
    const Samples audio = ltcSeconds(24, { 9, 59, 58, 0 }, 12.5);
    QTemporaryDir dir;
    File_LTC ltc(settingsFor("24", true));
    ltc.tracklist = { 0 };
    for (int k = 0; k < 3; ++k) {
        const QString path = dir.filePath(QString::asprintf("clip_bkwTmp%03d.wav", k));
        const auto from = audio.begin() + k * 192000;
        writeWav(path, Samples(from, from + 192000), 1);
        ltc.secondsToAdd = 4.0 * k;
        ltc.getFiletc(path);
    }
    ASSERT_EQ(ltc.breaklist.size(), 3u);
    EXPECT_EQ(ltc.breaklist[1].startPos.value, std::round(ltc.breaklist[1].startPos * 1e4) / 1e4);
    ltc.finishBreaks(12.0);
    ASSERT_EQ(ltc.breaklist.size(), 1u);
    EXPECT_EQ(ltc.breaklist[0].tc, "09:59:58:00");
    EXPECT_TRUE(ltc.breaklist[0].startPos.integer) << "a start before the file is clamped to the integer 0";
    EXPECT_EQ(ltc.breaklist[0].endPos.value, 12.0);
    EXPECT_EQ(ltc.fps, "24");
}

// ---------------------------------------------------------------------------
// The streaming decoder against the literal model, on awkward signals.

struct ModelCase {
    const char *name;
    Samples (*make)();
    const char *pref;
    bool breaks;
};

Samples noiseOnly()
{
    Samples s = silence(96000);
    addNoise(s, 3000, 11);
    return s;
}

Samples dropoutsAndNoise()
{
    Samples s = ltcSeconds(25, { 3, 0, 0, 0 }, 1.5);
    append(s, silence(5000));
    append(s, ltcSeconds(25, { 3, 0, 2, 0 }, 1.2));
    append(s, silence(30));
    append(s, ltcSeconds(25, { 3, 0, 4, 0 }, 1.0));
    addNoise(s, 400, 5);
    return s;
}

Samples rateChange()
{
    Samples s = ltcSeconds(30, { 4, 0, 0, 0 }, 1.5);
    append(s, ltcSeconds(24, { 4, 0, 2, 0 }, 1.5));
    append(s, ltcSeconds(29.97, { 4, 0, 4, 0 }, 1.5));
    return s;
}

Samples badDigits()
{
    std::vector<RawFrame> frames = run({ 2, 0, 0, 0 }, 30, 25, 0x42);
    for (size_t i = 3; i < frames.size(); i += 7)
        frames[i].minUnits = 11;
    Samples s = silence(333);
    append(s, biphaseFrames(frames, { 23.9, 12000 }));
    return s;
}

Samples tinyNine()
{
    return Samples { 0, 100, -100, 100, -100, 30, 100, -100, 5 };
}

Samples tinyEleven()
{
    return Samples { -32768, 32767, -32768, 32767, 0, 0, 0, 1, -1, 2, -2 };
}

class MatchesModel : public ::testing::TestWithParam<ModelCase> { };

TEST_P(MatchesModel, SameResults)
{
    const ModelCase &c = GetParam();
    const Samples s = c.make();
    File_LTC ltc(settingsFor(c.pref, c.breaks));
    ltc.secondsToAdd = 300;
    ltc.ss = 0;
    const int status = ltc.decodeSamples(s.data(), s.size());
    RefResult ref;
    const int refStatus = referenceDecode(s, settingsFor(c.pref, c.breaks), 300, 0, ref);
    EXPECT_EQ(status, refStatus);
    EXPECT_EQ(ltc._tcAsSeconds, ref.tcAsSeconds);
    EXPECT_EQ(ltc.fps, ref.fps);
    EXPECT_EQ(ltc.ub, ref.ub);
    EXPECT_EQ(ltc.ltcfpsmismatch, ref.mismatch);
    EXPECT_TRUE(ltc.breaklist == ref.breaklist) << ltc.breaklist.size() << " vs " << ref.breaklist.size();
}

INSTANTIATE_TEST_SUITE_P(Ltc, MatchesModel,
    ::testing::Values(ModelCase { "noise", noiseOnly, "25", false },
        ModelCase { "dropouts", dropoutsAndNoise, "25", true },
        ModelCase { "rate_change", rateChange, "30", true },
        ModelCase { "rate_change_normal", rateChange, "24", false },
        ModelCase { "bad_digits", badDigits, "25", true },
        ModelCase { "nine_samples", tinyNine, "25", false },
        ModelCase { "eleven_samples", tinyEleven, "25", false }),
    [](const auto &p) { return std::string(p.param.name); });

TEST(LtcDecoder, MultiChannelFileReadsItsChannel)
{
    // 3 channels, LTC on channel 2: samples are taken at byte 2c + 6k while that
    // lies below the payload size - 2, so channel 2 loses its last sample
    const Samples ltc = ltcSeconds(25, { 6, 0, 0, 0 }, 4);
    Samples noise = silence(ltc.size());
    addNoise(noise, 2000, 9);
    const Samples interleaved = interleave({ noise, silence(ltc.size()), ltc });
    QTemporaryDir dir;
    const QString path = dir.filePath("three.wav");
    writeWav(path, interleaved, 3);

    const WavLayout w = readWavLayout(path);
    for (int ch = 0; ch < 3; ++ch) {
        Samples channel;
        for (qint64 k = 0; k < w.samplesOnChannel(ch); ++k)
            channel.push_back(interleaved[static_cast<size_t>(2 * ch + 6 * k) / 2]);
        EXPECT_EQ(channel.size(), ch == 2 ? ltc.size() - 1 : ltc.size()) << ch;
        File_LTC f(settingsFor("25"));
        f.tracklist = { ch, 0 };
        const int status = f.getFiletc(path);
        RefResult ref;
        EXPECT_EQ(status, referenceDecode(channel, settingsFor("25"), 0, 0, ref));
        EXPECT_EQ(f._tcAsSeconds, ref.tcAsSeconds) << ch;
        EXPECT_EQ(f.fps, ref.fps);
    }
}

TEST(LtcLevel, ThresholdIsMeanOfLoudestTenthOverFive)
{
    std::vector<Samples> cases
        = { { 7 }, { -32768 }, { 3, -3, 3 }, Samples(9, -500), { 0, 0, 0, 0, 0, 0, 0, 0, 0, 100 } };
    for (size_t n : { 10, 19, 20, 1001, 65537 }) {
        Samples s(n);
        for (size_t i = 0; i < n; ++i)
            s[i] = static_cast<qint16>((i * 7919 % 23) * 1000 - 11000 + (i % 3)); // many ties
        cases.push_back(s);
    }
    for (const Samples &s : cases) {
        std::vector<int> mags;
        for (qint16 v : s)
            mags.push_back(std::abs(static_cast<int>(v)));
        std::sort(mags.rbegin(), mags.rend());
        const size_t keep = mags.size() / 10 ? mags.size() / 10 : mags.size();
        double sum = 0;
        for (size_t i = 0; i < keep; ++i)
            sum += mags[i];
        LtcLevel level;
        level.add(s.data(), s.size());
        EXPECT_EQ(level.threshold(), static_cast<int>(sum / static_cast<double>(keep) / 5)) << s.size();
    }
}

TEST(LtcDecoder, SettingsComeFromThePreferences)
{
    QTemporaryDir dir;
    Prefs prefs(QString::fromLatin1(kProgramVersion), dir.path());
    prefs.setText("ltcfps", "29.97");
    prefs.setText("colorsystem", "59.94d");
    prefs.set("expectBreaks", true);
    const LtcSettings s = LtcSettings::fromPrefs(prefs);
    EXPECT_EQ(s.ltcfps, "29.97");
    EXPECT_EQ(s.colorsystem, "59.94d");
    EXPECT_TRUE(s.expectBreaks);
}

TEST(LtcDecoder, ChannelOrderStartsWithThePreferredChannel)
{
    EXPECT_EQ(ltcChannelOrder(3, 4), (std::vector<int> { 3, 0, 1, 2 }));
    EXPECT_EQ(ltcChannelOrder(9, 4), (std::vector<int> { 3, 0, 1, 2 }));
    EXPECT_EQ(ltcChannelOrder(4, 4), (std::vector<int> { 0, 1, 2, 3 }));
    EXPECT_EQ(ltcChannelOrder(0, 2), (std::vector<int> { 0, 1 }));
    EXPECT_EQ(ltcChannelOrder(0, 0), (std::vector<int> {}));
}

TEST(LtcDecoder, BinToDecReadsLeastSignificantFirst)
{
    EXPECT_EQ(File_LTC::binToDec("0001"), 8);
    EXPECT_EQ(File_LTC::binToDec("1000"), 1);
    EXPECT_EQ(File_LTC::binToDec("1101"), 11);
    EXPECT_EQ(File_LTC::binToDec(""), 0);
}

// ---------------------------------------------------------------------------
// Malformed WAV files end in a caught LtcReadError naming the file, or in no
// result; never in a crash or a read outside the file.

QByteArray le16(int v)
{
    QByteArray b(2, 0);
    qToLittleEndian(static_cast<quint16>(v), b.data());
    return b;
}

QByteArray le32(qint64 v)
{
    QByteArray b(4, 0);
    qToLittleEndian(static_cast<quint32>(v), b.data());
    return b;
}

QByteArray chunk(const char *id, const QByteArray &payload, qint64 size = -1)
{
    return QByteArray(id, 4) + le32(size < 0 ? payload.size() : size) + payload;
}

QByteArray fmtPayload(int channels)
{
    return le16(1) + le16(channels) + le32(48000) + le32(96000LL * channels) + le16(2 * channels) + le16(16);
}

QByteArray riff(const QByteArray &chunks)
{
    return "RIFF" + le32(chunks.size() + 4) + "WAVE" + chunks;
}

QByteArray ltcPcm()
{
    const Samples s = ltcSeconds(25, { 1, 2, 3, 4 }, 1);
    QByteArray b;
    for (qint16 v : s)
        b += le16(v);
    return b;
}

enum class Outcome { Throws, Found, NoResult };

struct WavCase {
    const char *name;
    QByteArray (*bytes)();
    Outcome outcome;
    int channel = 0;
};

const WavCase kWavCases[] = {
    { "empty", [] { return QByteArray(); }, Outcome::Throws },
    { "riff_only", [] { return riff({}); }, Outcome::Throws },
    { "no_fmt", [] { return riff(chunk("data", ltcPcm())); }, Outcome::Throws },
    { "no_data", [] { return riff(chunk("fmt ", fmtPayload(1))); }, Outcome::Throws },
    { "fmt_cut_short", [] { return riff(chunk("fmt ", fmtPayload(1).left(4), 16)); }, Outcome::Throws },
    // a "data" size past the end of the file: the samples that are there are read
    { "data_truncated",
        [] { return riff(chunk("fmt ", fmtPayload(1)) + chunk("data", ltcPcm())).chopped(1000); },
        Outcome::Found },
    { "data_size_beyond_file",
        [] { return riff(chunk("fmt ", fmtPayload(1)) + chunk("data", ltcPcm(), 0x7FFFFFF0)); },
        Outcome::Found },
    { "data_size_zero", [] { return riff(chunk("fmt ", fmtPayload(1)) + chunk("data", ltcPcm(), 0)); },
        Outcome::Found },
    { "negative_chunk_size",
        [] {
            return riff(chunk("junk", QByteArray(8, 0), 0xFFFFFFF8) + chunk("fmt ", fmtPayload(1))
                + chunk("data", ltcPcm()));
        },
        Outcome::Throws },
    { "rf64_data_size_from_ds64",
        [] {
            const QByteArray pcm = ltcPcm();
            const QByteArray ds64 = le32(0) + le32(0) + le32(pcm.size()) + le32(0) + QByteArray(12, 0);
            return "RF64"
                + riff(chunk("ds64", ds64) + chunk("fmt ", fmtPayload(1)) + chunk("data", pcm, 0xFFFFFFFF))
                      .mid(4);
        },
        Outcome::Found },
    { "data_size_marker_without_ds64",
        [] { return riff(chunk("fmt ", fmtPayload(1)) + chunk("data", ltcPcm(), 0xFFFFFFFF)); },
        Outcome::Found },
    { "zero_channels", [] { return riff(chunk("fmt ", fmtPayload(0)) + chunk("data", ltcPcm())); },
        Outcome::Throws },
    // the channel count is unsigned: 65535 channels leave one sample on channel 0
    { "channel_count_65535", [] { return riff(chunk("fmt ", fmtPayload(0xFFFF)) + chunk("data", ltcPcm())); },
        Outcome::NoResult },
    { "channel_beyond_file", [] { return riff(chunk("fmt ", fmtPayload(2)) + chunk("data", ltcPcm())); },
        Outcome::Throws, 2 },
    { "negative_channel", [] { return riff(chunk("fmt ", fmtPayload(1)) + chunk("data", ltcPcm())); },
        Outcome::Throws, -1 },
    { "one_sample_payload", [] { return riff(chunk("fmt ", fmtPayload(1)) + chunk("data", le16(5))); },
        Outcome::Throws },
    { "odd_chunk_with_pad",
        [] {
            return riff(chunk("junk", "abc") + QByteArray(1, 0) + chunk("fmt ", fmtPayload(1))
                + chunk("data", ltcPcm()));
        },
        Outcome::Found },
    { "odd_chunk_without_pad",
        [] { return riff(chunk("junk", "abc") + chunk("fmt ", fmtPayload(1)) + chunk("data", ltcPcm())); },
        Outcome::Found },
    { "odd_data_size_and_trailing_bytes",
        [] { return riff(chunk("fmt ", fmtPayload(1)) + chunk("data", ltcPcm() + "x") + "\1\2\3"); },
        Outcome::Found },
    { "later_chunk_replaces_earlier",
        [] {
            return riff(
                chunk("fmt ", fmtPayload(1)) + chunk("data", QByteArray(4000, 0)) + chunk("data", ltcPcm()));
        },
        Outcome::Found },
    { "garbage",
        [] {
            QByteArray b;
            quint32 x = 12345;
            for (int i = 0; i < 5000; ++i) {
                x = x * 1103515245u + 12345u;
                b += static_cast<char>(x >> 24);
            }
            return b;
        },
        Outcome::NoResult },
};

class MalformedWav : public ::testing::TestWithParam<WavCase> { };

TEST_P(MalformedWav, EndsInErrorOrResultNeverCrash)
{
    const WavCase &c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("%1.wav").arg(QLatin1String(c.name)));
    ASSERT_TRUE(writeFile(path, c.bytes()));
    File_LTC ltc(settingsFor("25"));
    ltc.tracklist = { c.channel };
    try {
        ltc.getFiletc(path);
        EXPECT_NE(c.outcome, Outcome::Throws) << "no error";
        if (c.outcome == Outcome::Found)
            EXPECT_EQ(Timecode::fromSeconds("25", ltc._tcAsSeconds + 0.001).toString(), "01:02:03:04");
        else
            EXPECT_EQ(ltc._tcAsSeconds, -1);
    } catch (const LtcReadError &e) {
        EXPECT_NE(c.outcome, Outcome::Found) << e.what();
        EXPECT_NE(std::string(e.what()).find(path.toStdString()), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Ltc, MalformedWav, ::testing::ValuesIn(kWavCases),
    [](const auto &p) { return std::string(p.param.name); });

TEST(WavHeader, DamagedBytesNeverCrash)
{
    // every header byte of a small file with two chunks before the data, set
    // to 0x00, 0x7F and 0xFF in turn
    const QByteArray good = riff(chunk("LIST", "abcde") + QByteArray(1, 0) + chunk("fmt ", fmtPayload(2))
        + chunk("data", QByteArray(ltcPcm().left(9600)) + QByteArray(9600, 3)));
    QTemporaryDir dir;
    const QString path = dir.filePath("damaged.wav");
    int errors = 0;
    for (int i = 0; i < 64; ++i)
        for (char v : { '\x00', '\x7F', '\xFF' }) {
            QByteArray bytes = good;
            bytes[i] = v;
            ASSERT_TRUE(writeFile(path, bytes));
            for (int channel : { 0, 1 }) {
                File_LTC ltc(settingsFor("25"));
                ltc.tracklist = { channel };
                try {
                    ltc.getFiletc(path);
                } catch (const LtcReadError &) {
                    ++errors;
                }
            }
        }
    EXPECT_GT(errors, 0);
}

} // namespace

// ---------------------------------------------------------------------------
// Dates in the user bits (SMPTE 309M): libltc writes them with LTC_USE_DATE, which also
// sets the flag that says so, at the flag's place for the rate.

struct UbDateCase {
    const char *name;
    double fps;
    const char *pref;
    std::optional<QDate> date; // written with the date flag
    quint32 ub; // written without it (when no date)
    bool wallClock;
    std::optional<QDate> expect;
};

class UserBitsDate : public ::testing::TestWithParam<UbDateCase> { };

TEST_P(UserBitsDate, ReadWhenTheFlagsSaySo)
{
    const UbDateCase &c = GetParam();
    LibltcSpec spec;
    spec.fps = c.fps;
    spec.start = { 9, 59, 58, 0 };
    spec.frames = 60;
    spec.date = c.date;
    spec.userBits = c.ub;
    spec.timezone = "+0100";
    spec.wallClock = c.wallClock;
    const Decoded d = decodeFile(encodeLtc(spec).samples, settingsFor(c.pref));
    ASSERT_EQ(d.status, 0);
    ASSERT_TRUE(d.ltc.tcFound);
    EXPECT_EQ(d.ltc.getInfo().ubDate, c.expect) << "user bits " << d.ltc.ub.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Ltc, UserBitsDate,
    ::testing::Values(UbDateCase { "r25", 25, "25", QDate(2026, 12, 1), 0, false, QDate(2026, 12, 1) },
        UbDateCase { "r30_clock", 30, "30", QDate(2026, 12, 1), 0, true, QDate(2026, 12, 1) },
        UbDateCase { "r24_last_century", 24, "24", QDate(1999, 12, 31), 0, false, QDate(1999, 12, 31) },
        UbDateCase { "r2997", 29.97, "29.97", QDate(2031, 2, 28), 0, false, QDate(2031, 2, 28) },
        // the same digits without the flag are just user bits
        UbDateCase { "r25_no_flag", 25, "25", std::nullopt, 0x00261201, false, std::nullopt },
        UbDateCase { "r30_clock_no_date", 30, "30", std::nullopt, 0x00261201, true, std::nullopt }),
    [](const auto &p) { return std::string(p.param.name); });

struct UbFlagsCase {
    const char *name;
    quint32 ub;
    quint8 flags;
    bool rate25;
    std::optional<QDate> expect;
};

class UserBitsDateFlags : public ::testing::TestWithParam<UbFlagsCase> { };

TEST_P(UserBitsDateFlags, DigitsAndFlagPlaces)
{
    const UbFlagsCase &c = GetParam();
    EXPECT_EQ(ltcUserBitsDate(c.ub, c.flags, c.rate25), c.expect);
}

INSTANTIATE_TEST_SUITE_P(Ltc, UserBitsDateFlags,
    ::testing::Values(UbFlagsCase { "bgf2_at_59", 0x00261201, kLtcBit59, false, QDate(2026, 12, 1) },
        UbFlagsCase { "bgf2_at_43_at_25", 0x00261201, kLtcBit43, true, QDate(2026, 12, 1) },
        // bit 43 is BGF0 at 30 fps: eight-bit characters, no date
        UbFlagsCase { "bit43_at_30", 0x00261201, kLtcBit43, false, std::nullopt },
        // bit 59 is the polarity bit at 25 fps
        UbFlagsCase { "bit59_at_25", 0x00261201, kLtcBit59, true, std::nullopt },
        // page/line multiplex (BGF0 and BGF2)
        UbFlagsCase { "page_line", 0x00261201, kLtcBit43 | kLtcBit59, false, std::nullopt },
        UbFlagsCase { "time_zone_ignored", 0x3A261201, kLtcBit59 | kLtcBit58, false, QDate(2026, 12, 1) },
        UbFlagsCase { "not_bcd", 0x0026120A, kLtcBit59, false, std::nullopt },
        UbFlagsCase { "february_30", 0x00260230, kLtcBit59, false, std::nullopt },
        UbFlagsCase { "month_13", 0x00261301, kLtcBit59, false, std::nullopt },
        UbFlagsCase { "year_80", 0x00800101, kLtcBit59, false, QDate(1980, 1, 1) },
        // date-format bit: Modified Julian Date 61375 is 2026-12-01
        UbFlagsCase { "mjd", 0x40061375, kLtcBit59, false, QDate(2026, 12, 1) }),
    [](const auto &p) { return std::string(p.param.name); });
