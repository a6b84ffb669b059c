// SPDX-License-Identifier: GPL-3.0-or-later
#include "timecode/timecode.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

using kestrune::Timecode;
using kestrune::TimecodeError;

namespace {

// Pins down the arithmetic of Timecode, which holds a rate, a drop-frame flag and a frame count
// and derives text, seconds and samples from them. Three tables drive parameterised tests, one for
// text, one for frame counts and one for seconds, and each row runs as a test of its own. The
// plain tests after them cover sample positions, the rules for rate strings, errors, operators and
// chained in-place changes. Most expected values follow from the frame count, so a change in how
// it is rounded, wrapped or dropped shows up in several places at once.
struct TextCase
{
    const char *rate;
    const char *text;
    double frames;
    const char *printed; // text form of the same frame count
};

class TextToFrames : public ::testing::TestWithParam<TextCase> {};

// The printed text has its own column because several texts can name one frame: at 25, 24:00:00:00
// keeps its 2160000 frames but prints as midnight.
TEST_P(TextToFrames, ReadsAndPrints)
{
    const auto &c = GetParam();
    Timecode tc(QString::fromLatin1(c.rate), QString::fromLatin1(c.text));
    EXPECT_EQ(tc.frames(), c.frames);
    EXPECT_EQ(tc.toString(), QString::fromLatin1(c.printed));
}

// A drop-frame count is the plain count less the skipped labels. At 29.97d, 01:00:00;00 is 3600 x
// 30 = 108000, less 2 for each of 54 minutes, so 107892; at 59.94d four labels go, so ten minutes
// are 36000 - 4 x 9 = 35964. Fields out of range just add up: 75 s and 40 frames at 25 are 1915
// frames. A fraction ends on a whole frame: 1.5 s at 25 would be 37.5, is held as 37 and prints as
// 1.480.
INSTANTIATE_TEST_SUITE_P(Rates, TextToFrames, ::testing::Values(
    TextCase{"25", "01:00:00:00", 90000, "01:00:00:00"},
    TextCase{"25", "24:00:00:00", 2160000, "00:00:00:00"},
    TextCase{"24", "00:00:01:23", 47, "00:00:01:23"},
    // drop frame: the first two labels of each minute but every tenth are skipped
    TextCase{"29.97d", "00:01:00;02", 1800, "00:01:00;02"},
    TextCase{"29.97d", "00:00:59;29", 1799, "00:00:59;29"},
    TextCase{"29.97d", "00:10:00;00", 17982, "00:10:00;00"},
    TextCase{"29.97d", "01:00:00;00", 107892, "01:00:00;00"},
    TextCase{"29.97d", "00:01:00;00", 1798, "00:00:59;28"}, // a dropped label reads as the frame before it
    TextCase{"29.97d", "23:59:59;29", 2589407, "23:59:59;29"},
    TextCase{"59.94d", "00:01:00;04", 3600, "00:01:00;04"},
    TextCase{"59.94d", "00:10:00;00", 35964, "00:10:00;00"},
    TextCase{"29.97", "00:01:00:00", 1800, "00:01:00:00"},
    // no range test on fields
    TextCase{"25", "00:00:75:40", 1915, "00:01:16:15"},
    // fractional seconds and milliseconds
    TextCase{"25", "00:00:01.5", 37, "00:00:01.480"},
    TextCase{"25", "00:00:00.040", 1, "00:00:00.040"},
    TextCase{"ms", "00:00:01.040", 1040, "00:00:01.040"},
    TextCase{"1000", "01:00:00.000", 3600000, "01:00:00.000"},
    // further fields are ignored
    TextCase{"25", "10:00:00:00:99", 900000, "10:00:00:00"}));

struct FramesCase
{
    const char *rate;
    double frames;
    const char *printed;
};

class FramesToText : public ::testing::TestWithParam<FramesCase> {};

TEST_P(FramesToText, WrapsAndDrops)
{
    const auto &c = GetParam();
    EXPECT_EQ(Timecode::fromFrames(QString::fromLatin1(c.rate), c.frames).toString(), QString::fromLatin1(c.printed));
}

// A count outside the day wraps in the text, from either side. At 29.97 the day has 29.97 x 86400
// = 2589408 frames, so 2589407 is its last frame; without drop frame that is 86313 s and 17
// frames, or 23:58:33:17. The d suffix drops two labels at 25 as well, so 1500 prints as
// 00:01:00;02.
INSTANTIATE_TEST_SUITE_P(Wrap, FramesToText, ::testing::Values(
    FramesCase{"25", -1, "23:59:59:24"},
    FramesCase{"25", 2160000, "00:00:00:00"},
    FramesCase{"25", 2160001, "00:00:00:01"},
    // the 1000/1001 rates wrap at the decimal rate's day, not N x 86400
    FramesCase{"29.97", 2589407, "23:58:33:17"},
    FramesCase{"29.97", 2589408, "00:00:00:00"},
    FramesCase{"23.976", 2071535, "23:58:33:23"},
    FramesCase{"23.976", 2071536, "00:00:00:00"},
    FramesCase{"47.952", 4143048, "00:00:00:00"},
    FramesCase{"59.94", 5178816, "00:00:00:00"},
    FramesCase{"29.97d", 2589408, "00:00:00;00"},
    FramesCase{"29.97d", -1, "23:59:59;29"},
    // minute boundaries in drop frame
    FramesCase{"29.97d", 1799, "00:00:59;29"},
    FramesCase{"29.97d", 1800, "00:01:00;02"},
    FramesCase{"29.97d", 3597, "00:01:59;29"},
    FramesCase{"29.97d", 3598, "00:02:00;02"},
    FramesCase{"29.97d", 17981, "00:09:59;29"},
    FramesCase{"29.97d", 17982, "00:10:00;00"},
    FramesCase{"29.97d", 17983, "00:10:00;01"},
    FramesCase{"59.94d", 3600, "00:01:00;04"},
    FramesCase{"25d", 1500, "00:01:00;02"}));

struct SecondsCase
{
    const char *rate;
    double seconds;
    double frames;
};

class SecondsToFrames : public ::testing::TestWithParam<SecondsCase> {};

TEST_P(SecondsToFrames, RoundsHalfToEven)
{
    const auto &c = GetParam();
    EXPECT_EQ(Timecode::fromSeconds(QString::fromLatin1(c.rate), c.seconds).frames(), c.frames);
}

INSTANTIATE_TEST_SUITE_P(Rates, SecondsToFrames, ::testing::Values(
    SecondsCase{"29.97", 1.0, 30},
    SecondsCase{"25", 0.5, 12},
    SecondsCase{"25", 1.5, 38},
    SecondsCase{"23.976", 3600, 86314},
    SecondsCase{"25", 0, 0},
    SecondsCase{"59.94d", 60.06, 3600}));

TEST(Timecode, SecondsAndSamples)
{
    // The result is exactly 1.001 only if a frame lasts 1001/30000 s; dividing 30 by 29.97 would
    // give about 1.001001 and fail.
    EXPECT_EQ(Timecode::fromFrames(QStringLiteral("29.97"), 30).secs(), 1.001);
    EXPECT_EQ(Timecode::fromFrames(QStringLiteral("25"), 90000).secs(), 3600.0);
    // sam() counts from 1, so frame 0 is sample 1 and one second at 25 is 48001. Thirty frames at
    // 29.97 last 1.001 s, which is 48048 samples, hence 48049. fromSamples() takes a count from 0,
    // so 48048 itself gives back 30 frames.
    EXPECT_EQ(Timecode::fromFrames(QStringLiteral("25"), 0).sam(), 1);
    EXPECT_EQ(Timecode::fromText(QStringLiteral("25"), QStringLiteral("00:00:01:00")).sam(), 48001);
    EXPECT_EQ(Timecode::fromText(QStringLiteral("29.97"), QStringLiteral("00:00:01:00")).sam(), 48049);
    EXPECT_EQ(Timecode::fromSamples(QStringLiteral("25"), 48000).frames(), 25);
    EXPECT_EQ(Timecode::fromSamples(QStringLiteral("29.97d"), 48048).frames(), 30);
    EXPECT_EQ(Timecode::fromSamples(QStringLiteral("25"), 96000, 96000).frames(), 25);
    EXPECT_EQ(Timecode::fromSeconds(QStringLiteral("23.976"), 3600).toString(), QStringLiteral("00:59:56:10"));
    // secs() and sam() look at the rate exactly as given
    Timecode t(QStringLiteral("29.97d"), QString(), std::nullopt, 30.0);
    EXPECT_EQ(t.secs(), 1.001);
}

TEST(Timecode, RateRules)
{
    struct
    {
        const char *rate;
        const char *framerate;
        int nominal;
        bool drop;
        const char *delimiter;
    } cases[] = {
        {"23.976", "23.976", 24, false, ":"}, {"24", "24", 24, false, ":"},   {"25", "25", 25, false, ":"},
        {"29.97", "29.97", 30, false, ":"},   {"29.97d", "29.97", 30, true, ";"}, {"29.97D", "29.97", 30, true, ";"},
        {"30", "30", 30, false, ":"},         {"47.952", "47.952", 48, false, ":"}, {"48", "48", 48, false, ":"},
        {"50", "50", 50, false, ":"},         {"59.94d", "59.94", 60, true, ";"}, {"60", "60", 60, false, ":"},
        {"ms", "1000", 1000, false, "."},     {"1000", "1000", 1000, false, "."}, {"30000/1001", "29.97", 30, false, ":"},
        {"25/1", "25", 25, false, ":"},       {"24000/1001", "23.98", 23, false, ":"}, {"120", "120", 120, false, ":"},
    };
    // framerate() is the rate in normal form, without the drop marker and with a fraction divided
    // and rounded to two decimals (30000/1001 gives 29.97); exactFramerate() hands back the text
    // as given.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rate);
        Timecode t{QString::fromLatin1(c.rate)};
        EXPECT_EQ(t.framerate(), QString::fromLatin1(c.framerate));
        EXPECT_EQ(t.exactFramerate(), QString::fromLatin1(c.rate));
        EXPECT_EQ(t.intFramerate(), c.nominal);
        EXPECT_EQ(t.dropFrame(), c.drop);
        EXPECT_EQ(t.frame_delimiter(), QString::fromLatin1(c.delimiter));
    }
    // the drop flag stays once set
    Timecode t(QStringLiteral("29.97d"));
    t.setFramerate(QStringLiteral("30"));
    EXPECT_TRUE(t.dropFrame());
    EXPECT_EQ(t.framerate(), QStringLiteral("30"));
}

TEST(Timecode, Errors)
{
    // beyond the int range (found by fuzzing: an ffprobe rate of 10^18/1)
    for (const char *rate : {"abc", "", "25x", "30000/0", "1/2/3", "1e18", "-3e9", "9223372036854775807/1"})
        EXPECT_THROW(Timecode{QString::fromLatin1(rate)}, TimecodeError) << rate;
    // Text needs a frame field or a decimal part: 10:00:00 has neither and throws, while
    // 00:00:01.5 is read.
    for (const char *text : {"10:00:00", "aa:00:00:00", "10:00:00:x", "::"})
        EXPECT_THROW(Timecode(QStringLiteral("25"), QString::fromLatin1(text)), TimecodeError) << text;
    // a rate with no frames per second cannot be printed or turned into time
    Timecode zero(QStringLiteral("0.5"));
    // The constructor takes 0.5 without an error and the throw comes only when the rate is used,
    // so a successful construction does not mean that these calls will succeed.
    EXPECT_THROW(zero.toString(), TimecodeError);
    EXPECT_THROW(zero.secs(), TimecodeError);
    EXPECT_THROW(zero.sam(), TimecodeError);
}

TEST(Timecode, Operators)
{
    const Timecode df = Timecode::fromFrames(QStringLiteral("29.97d"), 1000);
    const Timecode pal = Timecode::fromFrames(QStringLiteral("25"), 800);

    // addition keeps the left rate and adds raw frame counts
    const Timecode sum = df + pal;
    EXPECT_EQ(sum.exactFramerate(), QStringLiteral("29.97d"));
    // 1000 + 800 with no conversion between the rates, though 800 frames at 25 last 32 s.
    EXPECT_EQ(sum.frames(), 1800);
    EXPECT_EQ(sum.toString(), QStringLiteral("00:01:00;02"));
    EXPECT_EQ((pal + 25).toString(), QStringLiteral("00:00:33:00"));
    // subtraction may go negative and wraps through midnight in its text
    const Timecode neg = pal - 801;
    EXPECT_EQ(neg.frames(), -1);
    EXPECT_EQ(neg.toString(), QStringLiteral("23:59:59:24"));
    EXPECT_EQ((pal - pal).frames(), 0);
    // multiplication drops the drop marker
    const Timecode prod = df * 2;
    EXPECT_EQ(prod.exactFramerate(), QStringLiteral("29.97"));
    EXPECT_FALSE(prod.dropFrame());
    EXPECT_EQ((pal * pal).frames(), 640000);

    // comparisons need equal rates
    const Timecode pal2 = Timecode::fromFrames(QStringLiteral("25"), 800);
    const Timecode film = Timecode::fromFrames(QStringLiteral("24"), 800);
    EXPECT_TRUE(pal == pal2);
    EXPECT_FALSE(pal == film);
    // Timecodes at unequal rates have no order: both >= and <= are false, so one being false does
    // not imply the other.
    EXPECT_FALSE(pal >= film);
    EXPECT_FALSE(pal <= film);
    EXPECT_TRUE(pal >= pal2);
    EXPECT_TRUE(pal <= pal2);
    EXPECT_TRUE(pal == qint64(800));
    EXPECT_TRUE(pal >= qint64(799));
    EXPECT_FALSE(pal <= qint64(799));
    // A text operand is read at the rate of the left side before the counts are compared: 32 s x
    // 25 = 800.
    EXPECT_TRUE(pal == QStringLiteral("00:00:32:00"));
    EXPECT_TRUE(pal >= QStringLiteral("00:00:31:24"));
    EXPECT_TRUE(pal <= QStringLiteral("00:00:32:01"));
    // the drop marker is not compared, text is read at the rate without it
    EXPECT_TRUE(df == Timecode::fromFrames(QStringLiteral("29.97"), 1000));

    // operands of other kinds
    EXPECT_FALSE(pal == 800.0);
    EXPECT_FALSE(pal >= 1.0);
    EXPECT_FALSE(pal <= 1e9);
    // A comparison with a floating-point number is merely false, but arithmetic with one throws.
    // The try block is needed because EXPECT_THROW checks the type alone, not the wording.
    try {
        (void)(pal + 1.5);
        FAIL() << "no error";
    } catch (const TimecodeError &e) {
        EXPECT_STREQ(e.what(), "Type float not supported for arithmetic.");
    }
    EXPECT_THROW((void)(pal * QStringLiteral("x")), TimecodeError);
    EXPECT_THROW((void)(pal - 2.0), TimecodeError);
}

TEST(Timecode, InPlaceOperations)
{
    Timecode t = Timecode::fromFrames(QStringLiteral("25"), 10);
    // Each call acts on t itself, so the chain adds up: 10 + 1 + 1 - 1 = 11, and below 11 + 14 - 1
    // = 24.
    t.next().next().back();
    EXPECT_EQ(t.frame_number(), 11);
    t.add_frames(14).sub_frames(1);
    EXPECT_EQ(t.frame_number(), 24);
    t.mult_frames(3);
    EXPECT_EQ(t.frames(), 72);
    // The count is a double and division does not round it: 72 / 144 stays 0.5.
    t.div_frames(144);
    EXPECT_EQ(t.frames(), 0.5);
    t.set_timecode(QStringLiteral("01:02:03:04"));
    EXPECT_EQ(t.hrs(), 1);
    EXPECT_EQ(t.mins(), 2);
    EXPECT_EQ(t.frs(), 4);
    // The switch changes how the frame part is read, not the position: 4 frames at 25 are 4 / 25 =
    // 0.16 s.
    t.set_fractional(true);
    EXPECT_EQ(t.frs(), 0.16);
    EXPECT_EQ(t.toString(), QStringLiteral("01:02:03.160"));

    qint64 h, m, s, f;
    // Colon, semicolon and point all separate fields here, even mixed in one text.
    Timecode::parse_timecode(QStringLiteral("12;34.56:78"), &h, &m, &s, &f);
    EXPECT_EQ(h, 12);
    EXPECT_EQ(m, 34);
    EXPECT_EQ(s, 56);
    EXPECT_EQ(f, 78);
}

} // namespace
