// SPDX-License-Identifier: GPL-3.0-or-later
// Guessing, matching, offsets, the selection of rows that belong together and the clip
// info text, on clip records whose spans the tests set.

#include "matching/matching.h"
#include "media/cliptexts.h"
#include "prefs/prefs.h"
#include "qt_printers.h"
#include "scanclips.h"
#include "testfiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <optional>

namespace kestrune {
namespace {

    using scantest::bextWav;
    using Host = scantest::PrefsHost;

    class Matching : public ::testing::Test {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(dir.isValid());
            path = dir.filePath(QStringLiteral("clip.wav"));
            ASSERT_TRUE(kestrune::test::writeFile(path, bextWav()));
        }

        // An LTC clip with its own-clock span and its LTC span.
        ClipInfo &ltc(ClipList &list, Range range, Range ltcrange, const QString &rate = QStringLiteral("25"),
            const QString &ub = QStringLiteral("00000000"))
        {
            list.push_back(std::make_unique<ClipInfo>(host, path));
            ClipInfo &c = *list.back();
            c.range = range;
            c.ltcrange = ltcrange;
            c.ltcSecs = ltcrange[0];
            c.ltcfps = ltcrange[0] == -1 ? std::nullopt : std::optional<QString>(rate);
            c.ub = ltcrange[0] == -1 ? std::nullopt : std::optional<QString>(ub);
            c.ltcguessed = false;
            return c;
        }
        ClipInfo &slave(ClipList &list, Range range, const QString &fps = QStringLiteral("25"))
        {
            list.push_back(std::make_unique<ClipInfo>(host, path));
            ClipInfo &c = *list.back();
            c.BUrange = range;
            c.range = range;
            c.fps = fps;
            c.ub = std::nullopt;
            return c;
        }

        QTemporaryDir dir;
        QString path;
        Host host { dir.path() };
        ClipList ltcClips, slaves;
    };

    // ------------------------------------------------------------------ overlap

    struct OverlapCase {
        const char *name;
        Range slave;
        Range expected;
    };

    TEST(MatchingIntersect, SlaveAgainstLtcSpan100To200)
    {
        const OverlapCase cases[] = {
            { "starts where the LTC clip ends", { 200, 230 }, { 200, 200 } },
            { "ends where the LTC clip starts", { 70, 100 }, { -1, -1 } },
            { "inside, ending with it", { 150, 200 }, { 150, 200 } },
            { "inside, starting with it", { 100, 150 }, { 100, 150 } },
            { "inside", { 120, 130 }, { 120, 130 } },
            { "the same span", { 100, 200 }, { 100, 200 } },
            { "around it", { 50, 250 }, { 100, 200 } },
            { "overlapping its end", { 190, 260 }, { 190, 200 } },
            { "overlapping its start", { 40, 110 }, { 100, 110 } },
            { "after it", { 201, 260 }, { -1, -1 } },
            { "before it", { 10, 99 }, { -1, -1 } },
        };
        for (const OverlapCase &c : cases)
            EXPECT_EQ(intersect({ 100, 200 }, c.slave), c.expected) << c.name;
    }

    // ------------------------------------------------------------------ matching

    TEST_F(Matching, OnOwnClockGivesTheSlaveAStartInLtcTime)
    {
        ltc(ltcClips, { 100, 200 }, { 36000, 36100 });
        ClipInfo &s = slave(slaves, { 150, 170 });
        const MatchList list = findmatches(ltcClips, slaves, { false, false });
        EXPECT_EQ(list, MatchList({ { 0, 0 } }));
        EXPECT_EQ(s.newsamasseconds, 36050);
        EXPECT_EQ(s.ltcrange[0], 36050);
        EXPECT_FALSE(s.ltcguessed);
    }

    // Before the LTC clip is scanned its LTC time is unknown: the slave belongs to it
    // (for a render on the own clocks) but gets no start that would be -1 s off.
    TEST_F(Matching, OnOwnClockWithoutLtcListsTheSlaveWithoutAStart)
    {
        ltc(ltcClips, { 100, 200 }, { -1, -1 });
        ClipInfo &s = slave(slaves, { 150, 170 });
        EXPECT_EQ(findmatches(ltcClips, slaves, { false, false }), MatchList({ { 0, 0 } }));
        EXPECT_EQ(s.newsamasseconds, -1);
        EXPECT_TRUE(s.ltcguessed);
    }

    TEST_F(Matching, OnLtcGivesTheSlaveAStartOnTheOwnClock)
    {
        ltc(ltcClips, { 100, 200 }, { 36000, 36100 });
        ClipInfo &s = slave(slaves, { 36050, 36070 });
        ClipInfo &far = slave(slaves, { 50000, 50010 });
        const MatchList list = findmatches(ltcClips, slaves, { true, false });
        EXPECT_EQ(list, MatchList({ { 0, 0 } }));
        EXPECT_EQ(s.newsamasseconds, 150);
        EXPECT_EQ(far.newsamasseconds, -1);
        EXPECT_TRUE(far.ltcguessed);
    }

    TEST_F(Matching, UserBitsMustMatchOnlyWhenMatchingOnLtc)
    {
        ltc(ltcClips, { 100, 200 }, { 100, 200 }, QStringLiteral("25"), QStringLiteral("12345678"));
        ClipInfo &other = slave(slaves, { 120, 130 });
        other.ub = QStringLiteral("87654321");
        ClipInfo &same = slave(slaves, { 140, 150 });
        same.ub = QStringLiteral("12345678");

        EXPECT_EQ(findmatches(ltcClips, slaves, { true, true }), MatchList({ { 0, 1 } }));
        EXPECT_EQ(other.newsamasseconds, -1);
        EXPECT_EQ(findmatches(ltcClips, slaves, { false, true }), MatchList({ { 0, 0, 1 } }));
        EXPECT_EQ(findmatches(ltcClips, slaves, { true, false }), MatchList({ { 0, 0, 1 } }));
    }

    TEST_F(Matching, SlaveOverTwoLtcClipsIsListedTwiceAndKeepsTheLast)
    {
        ltc(ltcClips, { 100, 200 }, { 1100, 1200 });
        ltc(ltcClips, { 300, 400 }, { 5300, 5400 });
        ltc(ltcClips, { 900, 950 }, { 9900, 9950 });
        ClipInfo &s = slave(slaves, { 190, 310 });
        EXPECT_EQ(findmatches(ltcClips, slaves, { false, false }), MatchList({ { 0, 0 }, { 1, 0 }, { 2 } }));
        EXPECT_EQ(s.newsamasseconds, 190 - 300 + 5300);

        const Selection fromSlave = matchSelection(findmatches(ltcClips, slaves, { false, false }), false, 0);
        EXPECT_EQ(fromSlave.ltcRows, QList<int>({ 0, 1 }));
        EXPECT_EQ(fromSlave.slaveRows, QList<int>({ 0 }));
    }

    TEST_F(Matching, NoLtcClipsLeavesTheSlavesAlone)
    {
        ClipInfo &s = slave(slaves, { 100, 110 });
        s.newsamasseconds = 42;
        EXPECT_TRUE(findmatches(ltcClips, slaves, {}).isEmpty());
        EXPECT_EQ(s.newsamasseconds, 42);
    }

    TEST_F(Matching, OverlapOnlyBeforeMidnightDoesNotMatch)
    {
        ltc(ltcClips, { -50, -10 }, { -50, -10 });
        ClipInfo &s = slave(slaves, { -40, -20 });
        EXPECT_EQ(findmatches(ltcClips, slaves, { true, false }), MatchList({ { 0 } }));
        EXPECT_EQ(s.newsamasseconds, -1);
    }

    // One placement per clip: where it stands on the day, the new start the tables show,
    // the start the file timecode is made from, how it got there and the rate it counts at.
    struct PlacementCase {
        const char *what;
        bool ltcClip;
        bool matchOnLTC;
        const char *ext;
        std::optional<QString> fps;
        std::optional<QString> ltcfps;
        double ltcSecs; // with a master offset of 2 s where the LTC is read
        Range ltcrange;
        Range range;
        double newsamasseconds;
        bool guessed;
        bool bySound;
        // expected
        double dayStart, newStart, fileStart;
        PlacedBy how;
        const char *rate;
    };

    class Placements : public ::testing::TestWithParam<PlacementCase> { };

    TEST_P(Placements, OneAnswerForEveryReader)
    {
        const PlacementCase &c = GetParam();
        ClipRecord r;
        r.ext = QString::fromLatin1(c.ext);
        r.fps = c.fps;
        r.ltcfps = c.ltcfps;
        r.ltcSecs = c.ltcSecs;
        r.ltcrange = c.ltcrange;
        r.range = c.range;
        r.length = 10;
        r.lengthKnown = true;
        r.newsamasseconds = c.newsamasseconds;
        r.ltcguessed = c.guessed;
        r.bySound = c.bySound;
        const Placement p = clipPlacement(r, c.ltcClip, c.matchOnLTC, QStringLiteral("25"));
        EXPECT_EQ(p.dayStart, c.dayStart);
        EXPECT_EQ(p.newStart, c.newStart);
        EXPECT_EQ(p.fileStart, c.fileStart);
        EXPECT_EQ(p.how, c.how) << placedByText(p.how).toStdString();
        EXPECT_EQ(p.rate, QLatin1String(c.rate));
        EXPECT_EQ(p.dayEnd(), c.dayStart + 10);
    }

    const std::optional<QString> kNone;
    const QString k2398 = QStringLiteral("23.976");
    const QString k2997df = QStringLiteral("29.97d");

    INSTANTIATE_TEST_SUITE_P(Matching, Placements,
        ::testing::Values(
            // an LTC clip stands at its LTC (master offset included) in both modes; its file
            // timecode comes from the LTC as read
            PlacementCase { "ltc", true, true, ".mov", k2398, k2997df, 36002, { 36000, 36010 }, { 0, 10 }, -1, false,
                false, 36002, 36002, 36000, PlacedBy::Ltc, "23.976" },
            PlacementCase { "ltc_own_clock_mode", true, false, ".mov", k2398, k2997df, 36002, { 36000, 36010 },
                { 0, 10 }, -1, false, false, 36002, 36002, 36000, PlacedBy::Ltc, "23.976" },
            PlacementCase { "guessed_ltc", true, true, ".mov", k2398, k2997df, 36002, { 36000, 36010 }, { 0, 10 }, -1,
                true, false, 36002, 36002, 36000, PlacedBy::GuessedLtc, "23.976" },
            // without LTC: its own clock, no new start; without a picture rate, the LTC's
            PlacementCase { "no_ltc", true, true, ".mov", kNone, kNone, -1, { -1, -1 }, { 500, 510 }, -1, false,
                false, 500, -1, -1, PlacedBy::OwnClock, "25" },
            PlacementCase { "no_clock", true, true, ".mov", kNone, kNone, -1, { -1, -1 }, { -1, -1 }, -1, false,
                false, -1, -1, -1, PlacedBy::None, "25" },
            PlacementCase { "ltc_rate_without_picture", true, true, ".mxf", kNone, k2997df, 100, { 100, 110 },
                { 5, 15 }, -1, false, false, 100, 100, 100, PlacedBy::Ltc, "29.97d" },
            // a clip to sync: on the LTC its own clock is LTC time, its new start on the camera's
            // clock; off it, its new start is LTC time and where it stands
            PlacementCase { "matched_on_ltc", false, true, ".wav", kNone, kNone, -1, { 150, 160 }, { 36050, 36060 },
                150, false, false, 36050, 150, 150, PlacedBy::Matched, "25" },
            PlacementCase { "matched_on_own_clocks", false, false, ".wav", kNone, kNone, -1, { 36050, 36060 },
                { 150, 160 }, 36050, false, false, 36050, 36050, 36050, PlacedBy::Matched, "25" },
            PlacementCase { "guessed_slave", false, false, ".mov", k2398, kNone, -1, { -1, -1 }, { 150, 160 }, 36050,
                true, false, 36050, 36050, 36050, PlacedBy::GuessedMatch, "23.976" },
            PlacementCase { "by_sound", false, true, ".wav", kNone, kNone, -1, { -1, -1 }, { 36050, 36060 }, 150,
                false, true, 36050, 150, 150, PlacedBy::Sound, "25" },
            PlacementCase { "unmatched", false, false, ".wav", kNone, kNone, -1, { -1, -1 }, { 150, 160 }, -1, true,
                false, 150, -1, -1, PlacedBy::OwnClock, "25" }),
        [](const ::testing::TestParamInfo<PlacementCase> &i) { return std::string(i.param.what); });

    TEST(MatchingSelection, RowsThatBelongTogether)
    {
        const MatchList list { { 0, 1, 2 }, { 1 }, { 2, 2, 3 } };
        const Selection ltcRow = matchSelection(list, true, 0);
        EXPECT_EQ(ltcRow.ltcRows, QList<int>({ 0 }));
        EXPECT_EQ(ltcRow.slaveRows, QList<int>({ 1, 2 }));
        EXPECT_TRUE(ltcRow.hasEntry);
        EXPECT_FALSE(matchSelection(list, true, 5).hasEntry);
        const Selection slaveRow = matchSelection(list, false, 2);
        EXPECT_EQ(slaveRow.ltcRows, QList<int>({ 0, 2 }));
        EXPECT_EQ(slaveRow.slaveRows, QList<int>({ 2, 1, 3 }));
    }

    // ------------------------------------------------------------------ guessing

    TEST_F(Matching, LtcClipBetweenTwoReadOnesTakesTheLaterOne)
    {
        ltc(ltcClips, { 100, 200 }, { 36100, 36200 }, QStringLiteral("25"), QStringLiteral("AAAAAAAA"));
        ClipInfo &b = ltc(ltcClips, { 300, 350 }, { -1, -1 });
        ltc(ltcClips, { 400, 500 }, { 50400, 50500 }, QStringLiteral("24"), QStringLiteral("CCCCCCCC"));
        guessLTC(ltcClips);
        EXPECT_TRUE(b.ltcguessed);
        EXPECT_EQ(b.ltcrange, Range({ 50300, 50350 }));
        EXPECT_EQ(b.ltcSecs, 50300);
        EXPECT_EQ(b.ltcfps, QStringLiteral("24"));
        EXPECT_EQ(b.ub, QStringLiteral("CCCCCCCC"));
    }

    TEST_F(Matching, GuessedClipsAreNeverNeighbours)
    {
        ltc(ltcClips, { 100, 200 }, { 36100, 36200 });
        ClipInfo &b = ltc(ltcClips, { 300, 350 }, { -1, -1 });
        ClipInfo &c = ltc(ltcClips, { 400, 450 }, { -1, -1 });
        guessLTC(ltcClips);
        EXPECT_EQ(b.ltcrange[0], 36300);
        EXPECT_EQ(c.ltcrange[0], 36400);
        EXPECT_TRUE(c.ltcguessed);
    }

    TEST_F(Matching, NothingIsGuessedWithoutAReadClip)
    {
        ClipInfo &a = ltc(ltcClips, { 100, 200 }, { -1, -1 });
        guessLTC(ltcClips);
        EXPECT_EQ(a.ltcrange[0], -1);
        EXPECT_FALSE(a.ltcguessed);
    }

    TEST_F(Matching, UnmatchedSlaveBetweenMatchedOnesTakesTheLaterOne)
    {
        ltc(ltcClips, { 100, 200 }, { 1100, 1200 });
        ltc(ltcClips, { 500, 600 }, { 9500, 9600 });
        slave(slaves, { 150, 160 }, QStringLiteral("25"));
        ClipInfo &s2 = slave(slaves, { 300, 310 }, QStringLiteral("25"));
        slave(slaves, { 550, 560 }, QStringLiteral("50"));
        findmatches(ltcClips, slaves, { false, false });
        ASSERT_EQ(s2.newsamasseconds, -1);
        guessOthers(slaves);
        EXPECT_EQ(s2.newsamasseconds, 300 + 9000);
        EXPECT_EQ(s2.fps, QStringLiteral("50"));
        EXPECT_TRUE(s2.ltcguessed);
    }

    // Every start the matching gives names the clip whose LTC it came from; a start taken
    // away takes the name with it.
    TEST_F(Matching, PlacedFromNamesTheClipEachStartCameFrom)
    {
        const auto named = [](ClipInfo &c, const char *fn) -> ClipInfo & {
            c.fn = QString::fromLatin1(fn);
            return c;
        };
        ClipInfo &a = named(ltc(ltcClips, { 100, 200 }, { 36100, 36200 }), "A.mov");
        ClipInfo &b = named(ltc(ltcClips, { 300, 350 }, { -1, -1 }), "B.mov");
        named(ltc(ltcClips, { 400, 500 }, { 50400, 50500 }), "C.mov");
        ClipInfo &s1 = named(slave(slaves, { 150, 160 }), "s1.wav");
        ClipInfo &s2 = named(slave(slaves, { 310, 320 }), "s2.wav");
        ClipInfo &s3 = named(slave(slaves, { 600, 610 }), "s3.wav");
        guessLTC(ltcClips);
        findmatches(ltcClips, slaves, { false, false });
        guessOthers(slaves);

        const struct {
            const ClipInfo *clip;
            const char *placedFrom;
            const char *status;
        } expected[] = {
            { &a, "", "LTC found" },
            { &b, "C.mov", "guessed from C.mov" }, // the later neighbour
            { &s1, "A.mov", "matched to A.mov" },
            { &s2, "B.mov", "matched to B.mov" }, // a guessed LTC clip places slaves too
            { &s3, "s2.wav", "guessed from s2.wav" },
        };
        for (const auto &e : expected) {
            SCOPED_TRACE(e.clip->fn.toStdString());
            EXPECT_EQ(e.clip->placedFrom, QString::fromLatin1(e.placedFrom));
            const bool isLtc = e.clip == &a || e.clip == &b;
            EXPECT_EQ(isLtc ? ltcTableRow(*e.clip, QStringLiteral("25")).status
                            : slaveTableRow(*e.clip, QStringLiteral("25")).status,
                QString::fromLatin1(e.status));
        }

        // matched again after s1 has moved away from A: its start and its name go
        s1.range = { 700, 710 };
        findmatches(ltcClips, slaves, { false, false });
        EXPECT_EQ(s1.newsamasseconds, -1);
        EXPECT_EQ(s1.placedFrom, QString());
        EXPECT_EQ(s2.placedFrom, QStringLiteral("B.mov"));

        // a guess dropped before a scan forgets where it came from; a scan result marks the
        // clip scanned until its LTC is forgotten
        b.scanNote = QStringLiteral("no audio channels to scan");
        forgetLtc(b);
        EXPECT_EQ(b.placedFrom, QString());
        EXPECT_EQ(b.scanNote, QString());
        EXPECT_FALSE(b.ltcguessed);
        EXPECT_FALSE(a.scanned);
        applyScanResult(a, LtcScanResult {}, 0);
        EXPECT_TRUE(a.scanned);
        EXPECT_EQ(ltcTableRow(a, QStringLiteral("25")).status, QStringLiteral("no LTC in the scanned audio"));
        resetltc(ltcClips);
        EXPECT_FALSE(a.scanned);
    }

    // ------------------------------------------------------------------ offsets and results

    TEST(MatchingOffsets, FieldTextAndValue)
    {
        const struct {
            const char *typed;
            const char *kept;
            double value;
        } cases[] = {
            { "1,5", "1.5", 1.5 },
            { "a", "", 0.0 },
            { "", "", 0.0 },
            { "-", "-", 0.0 },
            { "-2.25s", "-2.25", -2.25 },
            { "1.2.3", "1.2.3", 0.0 },
            { "3-", "3-", 0.0 },
            { ".5", ".5", 0.5 },
            { "12 000", "12000", 12000.0 },
        };
        for (const auto &c : cases) {
            EXPECT_EQ(filterOffsetText(QString::fromUtf8(c.typed)), QString::fromUtf8(c.kept)) << c.typed;
            EXPECT_EQ(offsetValue(filterOffsetText(QString::fromUtf8(c.typed))), c.value) << c.typed;
        }
    }

    TEST_F(Matching, OffsetsShiftSlavesAndLtcResults)
    {
        ClipInfo &s = slave(slaves, { 100, 110 });
        applySlaveOffset(slaves, 1.5);
        EXPECT_EQ(s.range, Range({ 101.5, 111.5 }));
        applySlaveOffset(slaves, 0);
        EXPECT_EQ(s.range, Range({ 100, 110 }));

        ClipInfo &read = ltc(ltcClips, { 0, 10 }, { 36000, 36010 });
        ClipInfo &none = ltc(ltcClips, { 0, 10 }, { -1, -1 });
        applyMasterOffset(ltcClips, 2.5);
        EXPECT_EQ(read.ltcSecs, 36002.5);
        EXPECT_EQ(none.ltcSecs, -1);
    }

    TEST_F(Matching, ScanResultsWithAMasterOffset)
    {
        ClipInfo &found = ltc(ltcClips, { 10, 70 }, { -1, -1 });
        LtcScanResult r;
        r.tcAsSeconds = 36000.0;
        r.fps = QStringLiteral("25");
        r.ub = QStringLiteral("00000000");
        r.ltctrack = 1;
        applyScanResult(found, r, 2.5);
        EXPECT_EQ(found.ltcSecs, 36002.5);
        EXPECT_EQ(found.ltcrange, Range({ 36000.0, 36060.0 }));
        EXPECT_EQ(found.ltcTrack, 1);

        ClipInfo &missing = ltc(ltcClips, { 10, 70 }, { -1, -1 });
        applyScanResult(missing, LtcScanResult {}, 2.5);
        EXPECT_EQ(missing.ltcSecs, 1.5);
        EXPECT_EQ(missing.ltcrange, Range({ -1, 59 }));
        EXPECT_FALSE(missing.ltcfps.has_value());

        resetltc(ltcClips);
        EXPECT_EQ(found.ltcSecs, -1);
        EXPECT_EQ(found.ltcrange, Range({ -1, -1 }));
        EXPECT_EQ(found.ltcfps, QStringLiteral("25")); // stays until the next scan
    }

    TEST_F(Matching, RateWarningForAnyDifferingLtcRate)
    {
        ltc(ltcClips, { 0, 10 }, { 100, 110 }, QStringLiteral("25"));
        EXPECT_FALSE(anyLtcRateDiffers(ltcClips, QStringLiteral("25")));
        EXPECT_TRUE(anyLtcRateDiffers(ltcClips, QStringLiteral("29.97")));
        ltc(ltcClips, { 0, 10 }, { 100, 110 }, QStringLiteral("29.97d"));
        EXPECT_TRUE(anyLtcRateDiffers(ltcClips, QStringLiteral("29.97")));
    }

    // ------------------------------------------------------------------ info text

    TEST_F(Matching, InfoTextOfAnLtcClipWithBreaks)
    {
        ClipInfo &c
            = ltc(ltcClips, { 0, 100 }, { 36000, 36100 }, QStringLiteral("25"), QStringLiteral("0000ABCD"));
        c.tc = QStringLiteral("01:00:00:00");
        c.fps = QStringLiteral("25");
        c.ltcTrack = 1;
        c.breaklist = { LtcBreakEntry { LtcBreakPos::fromInteger(0), 12.0, QStringLiteral("10:00:00:00"),
                            QStringLiteral("25") },
            LtcBreakEntry::gap(12.0, 14.0),
            LtcBreakEntry { 14.0, 100.0, QStringLiteral("11:00:00:00"), QStringLiteral("25") } };
        EXPECT_EQ(clipInfoText(c, true),
            QStringLiteral("Clip info for: clip.wav\n"
                           "TC: 01:00:00:00 @25 fps\n"
                           "LTC: 10:00:00:00 @25 fps, found on track: 2\n"
                           "UserBits: 0000ABCD\n"
                           "\n"
                           "Breaks found:\n"
                           "Position\t     TC\t         Duration\n"
                           "00:00:00:00    10:00:00:00    00:12:00\n"
                           "     Gap, no LTC found\n"
                           "00:00:14:00    11:00:00:00    01:26:00\n"));

        c.ltcguessed = true;
        c.breaklist.clear();
        EXPECT_TRUE(clipInfoText(c, true).contains(QStringLiteral("LTC: 10:00:00:00 @25 fps, guessed!\n")));
    }

    TEST_F(Matching, InfoTextWithoutLtcAndOfASlave)
    {
        ClipInfo &c = ltc(ltcClips, { 0, 100 }, { -1, -1 });
        c.tc = std::nullopt;
        EXPECT_EQ(clipInfoText(c, true),
            QStringLiteral("Clip info for: clip.wav\nTC: not found\nLTC: not found\nUserBits: not found\n"));

        ClipInfo &s = slave(slaves, { 0, 10 }, QStringLiteral("29.97"));
        s.tc = QStringLiteral("00:00:10;00");
        s.ub = QStringLiteral("00001111");
        EXPECT_EQ(clipInfoText(s, false),
            QStringLiteral("Clip info for: clip.wav\nTC: 00:00:10;00 @29.97 fps\nUserBits: 00001111\n"));
    }

} // namespace
} // namespace kestrune

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
