// SPDX-License-Identifier: GPL-3.0-or-later
// Break-list post-processing (joining, gaps, the end) and the two break reports.
#include "ltc/file_ltc.h"
#include "ltc/ltcbreaks.h"
#include "qt_printers.h"
#include "timecode/timecode.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <limits>

using namespace kestrune;

namespace {

// Positions are in seconds and the rate is passed as text, because that is how an entry stores it
// ("25", "29.97d"). Aggregate order matters here: start, end, timecode, rate.
LtcBreakEntry runAt(double start, double end, const char *tc, const char *fps)
{
    return LtcBreakEntry { start, end, QString::fromLatin1(tc), QString::fromLatin1(fps) };
}

// What one finished entry should look like. It has no rate field, so FinishBreaks compares rates
// for gaps only, where the text must be "-1".
struct Span {
    double start, end;
    const char *tc; // nullptr for a gap
};

// One table row: the list as it stands before post-processing, the clip length in seconds and the
// entries wanted afterwards. The name becomes part of the test's name, so it must be unique and
// use only letters, digits and underscores.
struct FinishCase {
    const char *name;
    LtcBreakList raw;
    double clipLength;
    std::vector<Span> expected;
};

class FinishBreaks : public ::testing::TestWithParam<FinishCase> { };

TEST_P(FinishBreaks, JoinsFillsAndEnds)
{
    const FinishCase &c = GetParam();
    File_LTC ltc;
    // The list is set directly, so finishBreaks is tested without reading a media file or an audio
    // signal.
    ltc.breaklist = c.raw;
    ltc.finishBreaks(c.clipLength);
    // This has to be fatal: the loop indexes the result by the expected size and would read past
    // the end of a shorter list.
    ASSERT_EQ(ltc.breaklist.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
        const LtcBreakEntry &e = ltc.breaklist[i];
        // Exact comparison of doubles works because each expected boundary is zero, the clip
        // length or a literal repeated from the raw list. A boundary produced by arithmetic would
        // need a tolerance instead.
        EXPECT_EQ(e.startPos.value, c.expected[i].start) << i;
        EXPECT_EQ(e.endPos.value, c.expected[i].end) << i;
        if (c.expected[i].tc) {
            EXPECT_EQ(e.tc, QString::fromLatin1(c.expected[i].tc)) << i;
        } else {
            // Gaps carry a marker text and the rate "-1" in place of real values, and the reports
            // print both, so the exact spelling matters.
            EXPECT_TRUE(e.isGap()) << i;
            EXPECT_EQ(e.tc, "-- NO LTC !");
            EXPECT_EQ(e.fps, "-1");
        }
    }
    // Inserted gaps count as segments: "dropout_gap" goes in with two runs and must give 3. An
    // empty list leaves the counter at -1 rather than 0, and no gap is made up for the whole clip.
    EXPECT_EQ(ltc.breaksegmentamount, c.raw.empty() ? -1 : static_cast<int>(c.expected.size()));
}

// Runs join only if the rate is equal and the timecode advances as much as the position. In the
// first row 300 s pass between starts and the timecode moves from 10:00:00:00 to 10:05:00:00, so
// the 0.04 s hole is swallowed. Holes under 80 ms never become gaps: a start at 0.07 stays put,
// and 5.0 to 5.07 is left uncovered between two unrelated runs. At the end of the clip the last
// run is stretched instead, so 19.93 becomes 20.0, while a run stopping at 10.0 gets a gap up to
// 20.0.
INSTANTIATE_TEST_SUITE_P(Ltc, FinishBreaks,
    ::testing::Values(
        // one run over three 300-second segment files of a 900-second clip
        FinishCase { "joined_over_segments",
            { runAt(0, 299.96, "10:00:00:00", "25"), runAt(300.0, 599.96, "10:05:00:00", "25"),
                runAt(600.0, 899.96, "10:10:00:00", "25") },
            900.0, { { 0, 900.0, "10:00:00:00" } } },
        FinishCase { "same_time_other_rate_not_joined",
            { runAt(0, 10.0, "10:00:00:00", "25"), runAt(10.0, 20.0, "10:00:10:00", "24") }, 20.0,
            { { 0, 10.0, "10:00:00:00" }, { 10.0, 20.0, "10:00:10:00" } } },
        FinishCase { "jump_not_joined",
            { runAt(0, 10.0, "10:00:00:00", "25"), runAt(10.0, 20.0, "11:00:00:00", "25") }, 20.0,
            { { 0, 10.0, "10:00:00:00" }, { 10.0, 20.0, "11:00:00:00" } } },
        FinishCase { "dropout_gap",
            { runAt(0, 10.0, "10:00:00:00", "25"), runAt(12.0, 20.0, "10:00:12:00", "25") }, 20.0,
            { { 0, 10.0, "10:00:00:00" }, { 10.0, 12.0, nullptr }, { 12.0, 20.0, "10:00:12:00" } } },
        FinishCase { "starts_late", { runAt(5.0, 20.0, "10:00:00:00", "29.97") }, 20.0,
            { { 0, 5.0, nullptr }, { 5.0, 20.0, "10:00:00:00" } } },
        FinishCase { "starts_within_80ms", { runAt(0.07, 20.0, "10:00:00:00", "25") }, 20.0,
            { { 0.07, 20.0, "10:00:00:00" } } },
        FinishCase { "runs_less_than_80ms_apart",
            { runAt(0, 5.0, "10:00:00:00", "25"), runAt(5.07, 20.0, "12:00:00:00", "25") }, 20.0,
            { { 0, 5.0, "10:00:00:00" }, { 5.07, 20.0, "12:00:00:00" } } },
        FinishCase { "stops_10s_early", { runAt(0, 10.0, "10:00:00:00", "25") }, 20.0,
            { { 0, 10.0, "10:00:00:00" }, { 10.0, 20.0, nullptr } } },
        FinishCase { "stops_within_80ms_of_end", { runAt(0, 19.93, "10:00:00:00", "25") }, 20.0,
            { { 0, 20.0, "10:00:00:00" } } },
        FinishCase { "empty", {}, 20.0, {} }),
    [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Reports

LtcBreakList sampleList()
{
    // a run at 25 from 12 s to 72 s and a drop-frame run, in a 100-second clip
    File_LTC ltc;
    // Two runs become five entries once finished, with gaps at 0 to 12, 72 to 80.5 and 90.25 to
    // 100. Both golden texts below depend on these numbers.
    ltc.breaklist = { runAt(12.0, 72.0, "10:00:00:00", "25"), runAt(80.5, 90.25, "01:02:03:04", "29.97d") };
    ltc.finishBreaks(100.0);
    return ltc.breaklist;
}

// Frames are seconds times rate, and a duration is the difference of the two frame numbers. A gap
// after a run borrows that run's rate, so 80.5 s is frame 2012 when it ends the gap at 25, but
// 2413 when it starts the 29.97d run. The end timecode is the start plus the duration: 292 frames
// are 9 s and 22 frames, so 01:02:03:04 leads to 01:02:12;26. Computed drop-frame values use a
// semicolon, while the start keeps its input spelling. The rate is a number for gaps and a string
// for runs.
const char *const kGoldenJson = R"([
    {
        "startFrame": 0,
        "endFrame": 300,
        "durationFrame": 300,
        "startSeconds": 0,
        "endSeconds": 12.0,
        "durationSeconds": 12.0,
        "startTc": "-- NO LTC !",
        "endTc": "-- NO LTC !",
        "durationTc": "-- NO LTC !",
        "fps": -1
    },
    {
        "startFrame": 300,
        "endFrame": 1800,
        "durationFrame": 1500,
        "startSeconds": 12.0,
        "endSeconds": 72.0,
        "durationSeconds": 60.0,
        "startTc": "10:00:00:00",
        "endTc": "10:01:00:00",
        "durationTc": "00:01:00:00",
        "fps": "25"
    },
    {
        "startFrame": 1800,
        "endFrame": 2012,
        "durationFrame": 212,
        "startSeconds": 72.0,
        "endSeconds": 80.5,
        "durationSeconds": 8.5,
        "startTc": "-- NO LTC !",
        "endTc": "-- NO LTC !",
        "durationTc": "-- NO LTC !",
        "fps": -1
    },
    {
        "startFrame": 2413,
        "endFrame": 2705,
        "durationFrame": 292,
        "startSeconds": 80.5,
        "endSeconds": 90.25,
        "durationSeconds": 9.75,
        "startTc": "01:02:03:04",
        "endTc": "01:02:12;26",
        "durationTc": "00:00:09;22",
        "fps": "29.97d"
    },
    {
        "startFrame": 2705,
        "endFrame": 2997,
        "durationFrame": 292,
        "startSeconds": 90.25,
        "endSeconds": 100.0,
        "durationSeconds": 9.75,
        "startTc": "-- NO LTC !",
        "endTc": "-- NO LTC !",
        "durationTc": "-- NO LTC !",
        "fps": -1
    }
])";

// Holds the same values as the JSON text, so a change to the sample must be made in both. Number
// and string rates look alike here, and unlike the JSON this text ends with a newline.
const char *const kGoldenXml = "<?xml version=\"1.0\" ?>\n"
                               "<root>\n"
                               "\t<item>\n"
                               "\t\t<startFrame>0</startFrame>\n"
                               "\t\t<endFrame>300</endFrame>\n"
                               "\t\t<durationFrame>300</durationFrame>\n"
                               "\t\t<startSeconds>0</startSeconds>\n"
                               "\t\t<endSeconds>12.0</endSeconds>\n"
                               "\t\t<durationSeconds>12.0</durationSeconds>\n"
                               "\t\t<startTc>-- NO LTC !</startTc>\n"
                               "\t\t<endTc>-- NO LTC !</endTc>\n"
                               "\t\t<durationTc>-- NO LTC !</durationTc>\n"
                               "\t\t<fps>-1</fps>\n"
                               "\t</item>\n"
                               "\t<item>\n"
                               "\t\t<startFrame>300</startFrame>\n"
                               "\t\t<endFrame>1800</endFrame>\n"
                               "\t\t<durationFrame>1500</durationFrame>\n"
                               "\t\t<startSeconds>12.0</startSeconds>\n"
                               "\t\t<endSeconds>72.0</endSeconds>\n"
                               "\t\t<durationSeconds>60.0</durationSeconds>\n"
                               "\t\t<startTc>10:00:00:00</startTc>\n"
                               "\t\t<endTc>10:01:00:00</endTc>\n"
                               "\t\t<durationTc>00:01:00:00</durationTc>\n"
                               "\t\t<fps>25</fps>\n"
                               "\t</item>\n"
                               "\t<item>\n"
                               "\t\t<startFrame>1800</startFrame>\n"
                               "\t\t<endFrame>2012</endFrame>\n"
                               "\t\t<durationFrame>212</durationFrame>\n"
                               "\t\t<startSeconds>72.0</startSeconds>\n"
                               "\t\t<endSeconds>80.5</endSeconds>\n"
                               "\t\t<durationSeconds>8.5</durationSeconds>\n"
                               "\t\t<startTc>-- NO LTC !</startTc>\n"
                               "\t\t<endTc>-- NO LTC !</endTc>\n"
                               "\t\t<durationTc>-- NO LTC !</durationTc>\n"
                               "\t\t<fps>-1</fps>\n"
                               "\t</item>\n"
                               "\t<item>\n"
                               "\t\t<startFrame>2413</startFrame>\n"
                               "\t\t<endFrame>2705</endFrame>\n"
                               "\t\t<durationFrame>292</durationFrame>\n"
                               "\t\t<startSeconds>80.5</startSeconds>\n"
                               "\t\t<endSeconds>90.25</endSeconds>\n"
                               "\t\t<durationSeconds>9.75</durationSeconds>\n"
                               "\t\t<startTc>01:02:03:04</startTc>\n"
                               "\t\t<endTc>01:02:12;26</endTc>\n"
                               "\t\t<durationTc>00:00:09;22</durationTc>\n"
                               "\t\t<fps>29.97d</fps>\n"
                               "\t</item>\n"
                               "\t<item>\n"
                               "\t\t<startFrame>2705</startFrame>\n"
                               "\t\t<endFrame>2997</endFrame>\n"
                               "\t\t<durationFrame>292</durationFrame>\n"
                               "\t\t<startSeconds>90.25</startSeconds>\n"
                               "\t\t<endSeconds>100.0</endSeconds>\n"
                               "\t\t<durationSeconds>9.75</durationSeconds>\n"
                               "\t\t<startTc>-- NO LTC !</startTc>\n"
                               "\t\t<endTc>-- NO LTC !</endTc>\n"
                               "\t\t<durationTc>-- NO LTC !</durationTc>\n"
                               "\t\t<fps>-1</fps>\n"
                               "\t</item>\n"
                               "</root>\n";

TEST(BreakReports, GoldenJsonAndXml)
{
    // Both writers get the same records, so a difference in one format only points to its writer
    // and not to the frame or timecode arithmetic.
    const json records = exportbreaks(sampleList());
    // The comparison is byte for byte, so indentation, key order and number formatting are all
    // part of what is fixed.
    EXPECT_EQ(breakReportJson(records), QByteArray(kGoldenJson));
    EXPECT_EQ(breakReportXml(records), QByteArray(kGoldenXml));
}

TEST(BreakReports, FractionsAndDurations)
{
    // durations are rounded to 4 decimals, positions are written as they are
    const LtcBreakList list { runAt(0.1, 0.30000000000000004, "00:00:00:00", "24"),
        LtcBreakEntry { LtcBreakPos::fromInteger(0), 1.23456789, "00:00:01:00", "23.976" } };
    // The second entry starts at an integer zero, which must print as "0" and not "0.0". The
    // leading gap in the golden reports relies on the same distinction.
    const json r = exportbreaks(list);
    // The plain difference of these two doubles is slightly more than 0.2, and rounding removes
    // that tail. The end position on the next line keeps its tail.
    EXPECT_EQ(r[0]["durationSeconds"].dump(), "0.2");
    EXPECT_EQ(r[0]["endSeconds"].dump(), "0.30000000000000004");
    EXPECT_EQ(r[1]["startSeconds"].dump(), "0");
    EXPECT_EQ(r[1]["durationSeconds"].dump(), "1.2346");
    EXPECT_EQ(r[1]["endFrame"], 30); // 1.23456789 / 1.001 * 24 = 29.6
}

TEST(BreakReports, NoRunReportsAt25)
{
    // With no run in the list there is no rate to borrow, so 2.0 s is counted at 25 and gives 50
    // frames.
    const json r = exportbreaks({ LtcBreakEntry::gap(LtcBreakPos::fromInteger(0), 2.0) });
    EXPECT_EQ(r[0]["endFrame"], 50);
}

TEST(BreakReports, PositionsThatCannotBeCountedInFramesAreRefused)
{
    // -inf was found by fuzzing (a float-to-integer conversion out of range)
    const double inf = std::numeric_limits<double>::infinity();
    // NaN needs its own place in the list because it compares false with every limit. The last
    // value is finite but gives -1e16 frames at 25, beyond the 2^53 up to which a double holds
    // every whole number.
    for (const double bad : { -inf, inf, std::numeric_limits<double>::quiet_NaN(), 1e300, -4e14 }) {
        // Each value is tried as the end of a gap and as the start of a run, so both positions of
        // an entry are covered.
        for (const LtcBreakList &list :
            { LtcBreakList { LtcBreakEntry::gap(LtcBreakPos::fromInteger(0), bad) },
                LtcBreakList { runAt(bad, 2.0, "10:00:00:00", "25") } }) {
            // Written out by hand so that the message can be checked and the offending value
            // reported. An exception of another type is not caught here and fails the test.
            try {
                exportbreaks(list);
                ADD_FAILURE() << "no error for " << bad;
            } catch (const TimecodeError &e) {
                EXPECT_TRUE(QString::fromUtf8(e.what()).contains("cannot be counted in frames")) << e.what();
            }
        }
    }
    // The accepted side of the limit: 3.6e14 s times 25 is 9e15 frames, just under 2^53, and must
    // come out exact.
    EXPECT_EQ(exportbreaks({ runAt(0, 3.6e14, "10:00:00:00", "25") })[0]["endFrame"], 9000000000000000);
}

TEST(BreakReports, WrittenAtomicallyOrErrorReturned)
{
    QTemporaryDir dir;
    File_LTC ltc;
    // finishBreaks ran on the helper's own object, so this object's segment counter still has its
    // initial -1, which is checked further down.
    ltc.breaklist = sampleList();
    const QString base = dir.filePath("A001_C002");
    QFile old(base + ".json");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // Only the JSON report exists beforehand, so a single call covers both replacing a file and
    // creating one.
    old.write("old report, longer than nothing");
    old.close();

    // An empty string means success; otherwise the return value is the error message.
    EXPECT_EQ(ltc.writeBreakReports(dir.path(), "A001_C002"), QString());
    QFile j(base + ".json"), x(base + ".xml");
    ASSERT_TRUE(j.open(QIODevice::ReadOnly) && x.open(QIODevice::ReadOnly));
    EXPECT_EQ(j.readAll(), QByteArray(kGoldenJson));
    EXPECT_EQ(x.readAll(), QByteArray(kGoldenXml));

    // a "folder" that cannot hold files (a regular file, which even root cannot
    // write into): a message naming both reports, and the results stay
    const QString notFolder = dir.filePath("not_a_folder");
    QFile plain(notFolder);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // Both names must appear, so a failure on one report may not stop the attempt at the other.
    const QString error = ltc.writeBreakReports(notFolder, "clip");
    EXPECT_TRUE(error.contains("clip.json")) << error.toStdString();
    EXPECT_TRUE(error.contains("clip.xml")) << error.toStdString();
    EXPECT_EQ(ltc.breaklist, sampleList());
    EXPECT_EQ(ltc.breaksegmentamount, -1);
    // Missing parent folders also have to produce an error message.
    EXPECT_FALSE(ltc.writeBreakReports(dir.filePath("missing/folder"), "clip").isEmpty());
}

} // namespace
