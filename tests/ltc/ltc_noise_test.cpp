// SPDX-License-Identifier: GPL-3.0-or-later
// File_LTC on libltc audio buried in white noise whose peaks reach up to 1.45
// times the code's peak, where frames are lost at every rate: the time of the
// clip's first sample must come out within 8 samples of the truth, at the true
// rate, or not at all. A time that is off but looks right is the one result a
// sync tool must never give.
#include "ltc/file_ltc.h"
#include "ltc_test_audio.h"
#include "qt_printers.h"
#include "timecode/timecode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace kestrune;
using namespace ltctest;

namespace {

constexpr double kTolerance = 8; // samples

struct NoiseRate {
    const char *name;
    double fps;
    bool drop;
    const char *rate; // what the decoder must report
    const char *pref; // the LTC rate preference that matches the code
    Label start;
};

// the 29.97 drop-frame code crosses a minute, where two labels are skipped
const NoiseRate kRates[] = {
    { "r23976", 23.976, false, "23.976", "23.976", { 10, 0, 0, 0 } },
    { "r24", 24, false, "24", "24", { 12, 34, 56, 12 } },
    { "r25", 25, false, "25", "25", { 10, 0, 0, 0 } },
    { "r2997df", 29.97, true, "29.97d", "29.97", { 0, 0, 58, 20 } },
    { "r30", 30, false, "30", "30", { 5, 6, 7, 8 } },
};

enum class Variant { Plain, Inverted, LeadingSilence, Jump };
const char *variantName(Variant v)
{
    switch (v) {
    case Variant::Plain:
        return "plain";
    case Variant::Inverted:
        return "inverted";
    case Variant::LeadingSilence:
        return "leading silence";
    case Variant::Jump:
        return "jump";
    }
    return "";
}

// About three seconds of code (the scan's default length), and where each
// stretch of continuous code says the clip starts.
struct NoiseClip {
    Samples audio;
    std::vector<double> truths; // seconds at the clip's first sample, one per stretch
    std::vector<std::pair<QString, qint64>> frames; // label text and first sample of each frame
};

NoiseClip makeClip(const NoiseRate &r, Variant v)
{
    LibltcSpec spec;
    spec.fps = r.fps;
    spec.dropFrame = r.drop;
    spec.start = r.start;
    spec.userBits = 0x5A5A1234;
    spec.levelDb = -12; // room for noise peaks of 1.4 times the code's peak
    spec.invert = v == Variant::Inverted;
    spec.frames = static_cast<int>(std::lround(3 * r.fps));
    size_t lead = 0;
    if (v == Variant::LeadingSilence) {
        lead = 33611; // 0.7 s and an odd part of a frame
        spec.frames = static_cast<int>(std::lround(2.3 * r.fps));
    }
    if (v == Variant::Jump) {
        spec.jumpAt = static_cast<int>(std::lround(1.3 * r.fps));
        spec.jumpTo = { 7, 30, 10, 4 };
    }
    const Encoded enc = encodeLtc(spec);
    NoiseClip c;
    c.audio = silence(lead);
    append(c.audio, enc.samples);
    const QString rate = QString::fromLatin1(r.rate);
    for (size_t i = 0; i < enc.labels.size(); ++i) {
        const Label &l = enc.labels[i];
        const QString text = QString::asprintf("%02d:%02d:%02d:%02d", l.h, l.m, l.s, l.f);
        const qint64 at = static_cast<qint64>(lead) + enc.frameStarts[i];
        c.frames.emplace_back(text, at);
        if (i == 0 || static_cast<int>(i) == spec.jumpAt)
            c.truths.push_back(Timecode(rate, text).secs() - static_cast<double>(at) / 48000);
    }
    return c;
}

// Distance in samples from the nearest truth.
double missBy(const NoiseClip &c, double t)
{
    double best = 1e18;
    for (double truth : c.truths)
        best = std::min(best, std::fabs(t - truth) * 48000);
    return best;
}

struct Tally {
    int wrong = 0, exact = 0, none = 0; // normal mode
    int runs = 0, wrongRuns = 0; // expect-breaks mode
};

// Valid frames the reader finds in a channel.
long long validFrames(const Samples &s)
{
    LtcLevel level;
    level.add(s.data(), s.size());
    LtcFrameReader reader(level.threshold());
    reader.feed(s.data(), s.size());
    reader.finish();
    long long n = 0;
    for (const LtcFrame &f : reader.frames())
        n += f.valid ? 1 : 0;
    return n;
}

class NoisyLtc : public ::testing::TestWithParam<NoiseRate> {
public:
    // by rate and variant
    static std::map<std::string, Tally> tallies;
    // valid frames read per file and files, by rate and noise level
    static std::map<std::string, std::pair<long long, int>> framesRead;
    static void TearDownTestSuite()
    {
        std::printf("[ LTC ] noisy files: wrong / exact / no LTC (normal mode); wrong runs / runs (expect "
                    "breaks)\n");
        for (const auto &[key, t] : tallies)
            std::printf("[ LTC ] %-28s %3d / %3d / %3d   %3d / %3d\n", key.c_str(), t.wrong, t.exact, t.none,
                t.wrongRuns, t.runs);
        std::printf("[ LTC ] valid frames read per noisy file\n");
        for (const auto &[key, f] : framesRead)
            std::printf("[ LTC ] %-28s %.1f\n", key.c_str(), static_cast<double>(f.first) / f.second);
    }
};
std::map<std::string, Tally> NoisyLtc::tallies;
std::map<std::string, std::pair<long long, int>> NoisyLtc::framesRead;

TEST_P(NoisyLtc, ExactTimeAndRateOrNothing)
{
    const NoiseRate &r = GetParam();
    const QString trueRate = QString::fromLatin1(r.rate);
    for (Variant v : { Variant::Plain, Variant::Inverted, Variant::LeadingSilence, Variant::Jump }) {
        const NoiseClip clean = makeClip(r, v);
        const int peak = peakOf(clean.audio);
        Tally &tally = tallies[std::string(r.rate) + " " + variantName(v)];
        for (double level : { 0.8, 1.2, 1.3, 1.4, 1.45 })
            for (quint64 seed : { 1, 2, 3, 4 }) {
                Samples audio = clean.audio;
                addWhiteNoise(audio, static_cast<int>(level * peak), seed * 1000003 + 17);
                std::pair<long long, int> &read = framesRead[std::string(r.rate) + " noise peak x "
                    + QString::number(level).toStdString()];
                read.first += validFrames(audio);
                read.second += 1;
                std::vector<const char *> prefs { "25" };
                if (std::string(r.pref) != "25")
                    prefs.push_back(r.pref);
                for (const char *pref : prefs) {
                    const std::string where = std::string(variantName(v)) + ", noise peak "
                        + std::to_string(level) + ", seed " + std::to_string(seed) + ", preference " + pref;
                    LtcSettings s;
                    s.ltcfps = QString::fromLatin1(pref);

                    File_LTC normal(s);
                    normal.decodeSamples(audio.data(), audio.size());
                    if (!normal.tcFound) {
                        ++tally.none;
                    } else if (normal.fps == trueRate && missBy(clean, normal._tcAsSeconds) <= kTolerance) {
                        ++tally.exact;
                    } else {
                        ++tally.wrong;
                        ADD_FAILURE()
                            << where << ": " << normal._tcAsSeconds << " at " << normal.fps.toStdString()
                            << ", " << missBy(clean, normal._tcAsSeconds) << " samples off";
                    }
                    if (normal.tcFound && QLatin1String(pref) == QLatin1String(r.pref)) {
                        EXPECT_FALSE(normal.ltcfpsmismatch) << where;
                    }

                    // every run of the break list starts at a frame of the code
                    s.expectBreaks = true;
                    File_LTC breaks(s);
                    breaks.decodeSamples(audio.data(), audio.size());
                    if (breaks.tcFound) {
                        EXPECT_EQ(breaks._tcAsSeconds, normal._tcAsSeconds) << where;
                    }
                    for (const LtcBreakEntry &run : breaks.breaklist) {
                        ++tally.runs;
                        bool ok = run.fps == trueRate;
                        if (ok) {
                            ok = false;
                            for (const auto &[label, at] : clean.frames)
                                if (label == run.tc)
                                    ok = std::fabs(run.startPos * 48000 - static_cast<double>(at))
                                        <= kTolerance + 2.4; // startPos has 4 decimals
                        }
                        if (!ok) {
                            ++tally.wrongRuns;
                            ADD_FAILURE() << where << ": run " << run.tc.toStdString() << " at "
                                          << run.startPos.value << " s, " << run.fps.toStdString();
                        }
                    }
                }
            }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ltc, NoisyLtc, ::testing::ValuesIn(kRates), [](const auto &p) { return std::string(p.param.name); });

} // namespace
