// SPDX-License-Identifier: GPL-3.0-or-later
// The LTC scan end to end: FFmpeg extracts the audio of clips made at run time, our
// decoder reads the LTC that libltc wrote into them, the session stores, guesses and
// matches. Also the FFmpeg argument lists of the scan.

#include "scanclips.h"

#include "eventloop.h"
#include "fftools.h"

#include "media/cliptexts.h"
#include "qt_printers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace kestrune {
namespace {

    using namespace scantest;
    using test::runUntil;

    // Exercises the LTC scan at two levels. The plan test feeds planLtcScan and ltcMergeFilter
    // plain values and compares the resulting command text, without running a program. The other
    // tests write small media files with known LTC into a temporary folder, take them into the
    // session of a Fixture, run scanLtc through the event loop and then read the ClipInfo entries,
    // status texts, table rows and preferences. Clips must be taken in before the scan starts, and
    // signal listeners connected before it. The "ltctrack" preference carries the channel found
    // from clip to clip, so the order of the clips matters to the results.
    constexpr double kTolerance = 0.001; // seconds

    // Until nothing of the session's scans runs any more: its programs and pool work have
    // ended and whatever they posted has been delivered.
    bool settle(Session &s)
    {
        // The event loop has to run here, not just a blocking wait: the ends of programs and the
        // follow-up work they start are handled by events of this thread.
        const bool idle = runUntil([&] {
            return s.jobs().running(JobKind::Extraction) == 0 && s.jobs().running(JobKind::Decode) == 0;
        });
        // The order counts: the pools are emptied first, then the events their last tasks posted
        // are delivered. The other way round, such a result could still be queued when the caller
        // checks the session. The returned value tells only whether both job counts reached zero.
        s.jobs().waitForPools();
        QCoreApplication::processEvents();
        return idle;
    }

    // ------------------------------------------------------------------ the FFmpeg command

    struct PlanCase {
        const char *name;
        // The preference text as the user picks it; the plan is chosen by comparing this wording,
        // so the cases must spell it exactly.
        const char *startfrom;
        double length;
        bool expectBreaks;
        // The expected seek position as text, not as a number: "0" and "7.0" are different results
        // here, because the text goes into the command as it stands.
        const char *ss;
        int tempfiles;
    };

    TEST(ScanPlan, StartPositionsAndTemporaryFiles)
    {
        // Without breaks the scan reads 3 s. From the end of a 10 s clip it starts at 10 - 3 =
        // 7.0; from the middle it starts at half the length, 61 / 2 = 30.5, not half a window
        // earlier. A 2 s clip would give -1 and starts at 0 instead. With breaks the whole clip is
        // cut into 300 s pieces, rounded up: 650 s gives 3 files, exactly 600 s gives 2 and 0.5 s
        // still gives 1.
        const PlanCase cases[] = {
            { "start", "Search from start", 10, false, "0", 1 },
            { "end of a 10 s clip", "Search from end", 10, false, "7.0", 1 },
            { "middle of a 61 s clip", "Search from middle", 61, false, "30.5", 1 },
            { "middle of a 122.88 s clip", "Search from middle", 122.88, false, "61.44", 1 },
            { "end of a clip shorter than the scan", "Search from end", 2, false, "0", 1 },
            { "breaks: whole clip whatever the option", "Search from end", 650, true, "0", 3 },
            { "breaks: 600 s is two segments", "Search from middle", 600, true, "0", 2 },
            { "breaks: 0.5 s is one segment", "Search from start", 0.5, true, "0", 1 },
        };
        for (const PlanCase &c : cases) {
            LtcScanInput in;
            in.ffmpeg = QStringLiteral("/x/ffmpeg");
            in.fullpath = QStringLiteral("/media/A001.mov");
            in.basename = QStringLiteral("A001");
            in.length = c.length;
            // Each entry is a stream specifier and its channel count. The first has no channels,
            // so it must leave no trace in the filter; the two stereo streams give the four inputs
            // a0 to a3.
            in.streams = { { QStringLiteral("0:0"), 0 }, { QStringLiteral("0:1"), 2 },
                { QStringLiteral("0:2"), 2 } };
            in.startfrom = QString::fromLatin1(c.startfrom);
            in.expectBreaks = c.expectBreaks;
            in.tempFolder = QStringLiteral("/tmp/k");
            const LtcScanPlan plan = planLtcScan(in);
            EXPECT_EQ(plan.ssText, QString::fromLatin1(c.ss)) << c.name;
            EXPECT_EQ(plan.tempfiles.size(), c.tempfiles) << c.name;
            // The whole list is compared, order included, since FFmpeg reads options by position:
            // -ss before -i seeks in the input, while what follows -i applies to the output. Every
            // channel is first mapped to a mono stream of its own and merged afterwards, which
            // fixes the channel order of the temporary file.
            QStringList expected { QStringLiteral("-hide_banner"), QStringLiteral("-ss"),
                QString::fromLatin1(c.ss), QStringLiteral("-i"), QStringLiteral("/media/A001.mov"),
                QStringLiteral("-filter_complex"),
                QStringLiteral("[0:1]channelmap=0-0:channel_layout=0x1[a0];[0:1]channelmap=1-0:channel_layout=0x1[a1];"
                               "[0:2]channelmap=0-0:channel_layout=0x1[a2];[0:2]channelmap=1-0:channel_layout=0x1[a3];"
                               "[a0][a1][a2][a3]amerge=inputs=4,volume=3dB"),
                QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), QStringLiteral("-ar"),
                QStringLiteral("48000") };
            // A break scan has no -t, as it must read to the end of the clip, and numbers its
            // files through the %03d pattern. An ordinary scan stops after 3 s and writes a single
            // file without a number.
            if (c.expectBreaks)
                expected << QStringLiteral("-f") << QStringLiteral("segment")
                         << QStringLiteral("-segment_time") << QStringLiteral("300")
                         << QStringLiteral("/tmp/k/A001_bkwTmp%03d.wav");
            else
                expected << QStringLiteral("-t") << QStringLiteral("3")
                         << QStringLiteral("/tmp/k/A001_bkwTmp.wav");
            // FFmpeg would otherwise ask before it overwrites a file left by an earlier scan of
            // the same clip.
            expected << QStringLiteral("-y");
            EXPECT_EQ(plan.arguments, expected) << c.name;
            EXPECT_EQ(plan.program, QStringLiteral("/x/ffmpeg"));
        }
        // Here the names are checked, not just their count: the plan foretells what the segment
        // muxer will write, so its numbering has to begin at 000 and have three digits like the
        // pattern. 650 s gives 000, 001 and 002.
        LtcScanInput wav;
        wav.basename = QStringLiteral("rec");
        wav.length = 650;
        wav.expectBreaks = true;
        wav.streams = { { QStringLiteral("0:0"), 4 } };
        wav.tempFolder = QStringLiteral("/t");
        const LtcScanPlan plan = planLtcScan(wav);
        EXPECT_EQ(plan.tempfiles,
            QStringList({ QStringLiteral("/t/rec_bkwTmp000.wav"), QStringLiteral("/t/rec_bkwTmp001.wav"),
                QStringLiteral("/t/rec_bkwTmp002.wav") }));
        // Four channels inside one stream are split the same way as channels spread over several
        // streams; only the number before "-0" moves on, while the stream stays 0:0.
        EXPECT_EQ(ltcMergeFilter(wav.streams),
            QStringLiteral("[0:0]channelmap=0-0:channel_layout=0x1[a0];[0:0]channelmap=1-0:channel_layout=0x1[a1];"
                           "[0:0]channelmap=2-0:channel_layout=0x1[a2];[0:0]channelmap=3-0:channel_layout=0x1[a3];"
                           "[a0][a1][a2][a3]amerge=inputs=4,volume=3dB"));
        // a mono stream, then a stereo one: the mono channel stays first
        EXPECT_EQ(ltcMergeFilter({ { QStringLiteral("0:0"), 0 }, { QStringLiteral("0:1"), 1 },
                      { QStringLiteral("0:2"), 2 } }),
            QStringLiteral("[0:1]channelmap=0-0:channel_layout=0x1[a0];[0:2]channelmap=0-0:channel_layout=0x1[a1];"
                           "[0:2]channelmap=1-0:channel_layout=0x1[a2];[a0][a1][a2]amerge=inputs=3,volume=3dB"));
    }

    // ------------------------------------------------------------------ scanning clips

    class SessionScan : public ::testing::Test {
    protected:
        void SetUp() override { ASSERT_TRUE(media.isValid()); }
        // Gives a path below the test's folder and creates the parent folder on the way, so that
        // names such as "slave/s1.mov" can be written at once. The file itself is not created.
        QString file(const QString &name)
        {
            const QString p = media.filePath(name);
            QDir().mkpath(QFileInfo(p).absolutePath());
            return p;
        }
        // Finds a clip by its file name and returns the first hit, so a test with equal names in
        // two folders has to go by index. An unknown name throws, which GoogleTest reports as a
        // failure of the test. The reference is good for as long as the session keeps the clip.
        ClipInfo &ltcClip(Fixture &f, const QString &name)
        {
            for (const auto &c : f.session->todolist)
                if (c->fn == name)
                    return *c;
            throw std::runtime_error("no clip " + name.toStdString());
        }
        // Belongs to the test object, so it outlives the Fixture local to a test body: the session
        // is gone before the files it worked on are removed.
        QTemporaryDir media;
    };

    // Takes mixed clips through one scan and follows the times by hand. The LTC clips keep the
    // order in which they are taken in, a_rec, cam1, cam2, cam3, and the indices in the match list
    // rely on it.
    TEST_F(SessionScan, CameraAndRecorderClipsGuessingAndMatching)
    {
        // a_rec.wav: a recorder with LTC at 24 fps on its fourth channel
        writeWav(file(QStringLiteral("a_rec.wav")), ltcOn(4, 3, ltcAt(9, 0, 0, 0, 24)), 4);
        // cameras: two stereo streams, LTC on the second channel of the second stream
        const auto cam = [&](const char *name, int s, const char *tc, bool withLtc) {
            // The LTC sits on channel 1 of the second stereo stream. Counted over all streams from
            // 0, that is 2 + 1 = 3, the same number as the recorder's fourth channel. The last
            // argument is the user bits, expected back as the text "12345678".
            std::vector<ChannelContent> second
                = withLtc ? ltcOn(2, 1, ltcAt(10, 0, s, 0, 25, 0x12345678)) : std::vector<ChannelContent>(2);
            const QString error = makeCameraClip(file(QString::fromLatin1(name)),
                { std::vector<ChannelContent>(2), second }, 4, QString::fromLatin1(tc));
            // An ASSERT inside a lambda leaves just the lambda; the test body runs on with the
            // failure recorded.
            ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        };
        cam("cam1.mov", 0, "01:00:00:00", true);
        cam("cam2.mov", 10, "01:00:10:00", true);
        cam("cam3.mov", 0, "01:00:20:00", false); // no LTC: guessed from cam2
        // a slave whose own clock already runs on LTC time, inside cam1
        ASSERT_TRUE(makeCameraClip(file(QStringLiteral("slave/s1.mov")), { std::vector<ChannelContent>(1) },
            2, QStringLiteral("10:00:01:00"))
                        .isEmpty());

        Fixture f;
        f.session->takeInLtcClips({ file(QStringLiteral("a_rec.wav")), file(QStringLiteral("cam1.mov")),
            file(QStringLiteral("cam2.mov")), file(QStringLiteral("cam3.mov")) });
        f.session->takeInSlaveClips({ file(QStringLiteral("slave/s1.mov")) });
        bool ready = false;
        QObject::connect(f.session.get(), &Session::scanFinished, [&](bool r) { ready = r; });
        ASSERT_TRUE(f.scan());

        const ClipInfo &rec = ltcClip(f, QStringLiteral("a_rec.wav"));
        const ClipInfo &cam1 = ltcClip(f, QStringLiteral("cam1.mov"));
        const ClipInfo &cam2 = ltcClip(f, QStringLiteral("cam2.mov"));
        const ClipInfo &cam3 = ltcClip(f, QStringLiteral("cam3.mov"));
        // 09:00:00:00 is 9 * 3600 = 32400 s. The recorder's 24 fps is read as such and still
        // stored, but it sets the mismatch flag and leads to the single rate warning expected
        // below.
        EXPECT_NEAR(rec.ltcSecs, 32400.0, kTolerance);
        EXPECT_EQ(rec.ltcfps, QStringLiteral("24"));
        EXPECT_TRUE(rec.ltcfpsmismatch);
        EXPECT_EQ(rec.ltcTrack, 3);
        EXPECT_NEAR(cam1.ltcSecs, 36000.0, kTolerance);
        EXPECT_NEAR(cam2.ltcSecs, 36010.0, kTolerance);
        for (const ClipInfo *c : { &cam1, &cam2 }) {
            EXPECT_EQ(c->ltcTrack, 3) << c->fn.toStdString();
            EXPECT_EQ(c->ltcfps, QStringLiteral("25"));
            EXPECT_EQ(c->ub, QStringLiteral("12345678"));
            EXPECT_FALSE(c->ltcguessed);
            EXPECT_NEAR(c->ltcrange[1] - c->ltcrange[0], 4.0, 0.05);
        }
        // cam2's LTC is 36010 s while its own clock says 01:00:10:00, or 3610 s, so it runs 32400
        // s ahead. cam3's clock says 3620 s, and 3620 + 32400 = 36020.
        EXPECT_TRUE(cam3.ltcguessed);
        EXPECT_NEAR(cam3.ltcrange[0], 36020.0, kTolerance);
        EXPECT_EQ(f.prefs.integer("ltctrack"), 3);
        EXPECT_TRUE(ready);
        EXPECT_EQ(f.warnings, QStringList { QString::fromLatin1(kLtcRateWarning) });
        EXPECT_EQ(f.statuses.last(), QStringLiteral("scanning done"));
        EXPECT_EQ(ltcTableRow(cam2, QStringLiteral("25")).text[2], QStringLiteral("10:00:10:00"));

        // the slave (own clock on LTC time) gets a start on cam1's own clock
        const ClipInfo &s1 = *f.session->otherlist.front();
        // The slave's clock says 36001 s, which is 1 s into cam1's LTC range from 36000 to 36004.
        // cam1's own clock starts at 3600 s, so the slave's new start is 3600 + 1 = 3601.
        EXPECT_NEAR(s1.newsamasseconds, 3601.0, kTolerance);
        // One entry for each LTC clip: its index first, then the indices of the slaves that fall
        // inside it. { 1, 0 } is cam1 with slave 0; the other three clips have no slave.
        EXPECT_EQ(f.session->matchlist, MatchList({ { 0 }, { 1, 0 }, { 2 }, { 3 } }));

        // a second scan reads only the guessed clip again
        f.statuses.clear();
        ASSERT_TRUE(f.scan());
        // The message comes up once because cam3 alone is extracted again; the statuses were
        // cleared above so that the first scan's messages do not count.
        EXPECT_EQ(f.statuses.count(QStringLiteral("Creating temp files for analyzing, please wait")), 1);
        EXPECT_NEAR(cam1.ltcSecs, 36000.0, kTolerance);
        EXPECT_TRUE(cam3.ltcguessed);
    }

    // The channel found in one clip is tried first in the next: with LTC on two
    // channels of a clip, which one is read depends on that carry-over.
    TEST_F(SessionScan, ParallelScanGivesTheSameResultsAsOneAtATime)
    {
        // Four channels with LTC on two of them. The two carry different hours, so the time that
        // was read tells which channel was used.
        const auto two = [](int c1, LibltcSpec a, int c2, LibltcSpec b) {
            std::vector<ChannelContent> ch(4);
            ch[static_cast<size_t>(c1)] = { true, a };
            ch[static_cast<size_t>(c2)] = { true, b };
            return ch;
        };
        // The carried channel decides the ambiguous clips. c1 yields 2, so c2 is read on channel 2
        // (12 h) rather than 0. c3 has LTC on channel 1 alone and changes the carried value to 1,
        // so c4 is read on 1 (14 h). c5 has no LTC and leaves the value as it is, so c6 is read on
        // 1 (17 h) rather than 0.
        writeWav(file(QStringLiteral("c1.wav")), ltcOn(4, 2, ltcAt(10, 0, 0, 0)), 3);
        writeWav(file(QStringLiteral("c2.wav")), two(0, ltcAt(11, 0, 0, 0), 2, ltcAt(12, 0, 0, 0)), 3);
        writeWav(file(QStringLiteral("c3.wav")), ltcOn(2, 1, ltcAt(13, 0, 0, 0)), 3);
        writeWav(file(QStringLiteral("c4.wav")), two(1, ltcAt(14, 0, 0, 0), 3, ltcAt(15, 0, 0, 0)), 3);
        writeWav(file(QStringLiteral("c5.wav")), std::vector<ChannelContent>(2), 3);
        writeWav(file(QStringLiteral("c6.wav")), two(0, ltcAt(16, 0, 0, 0), 1, ltcAt(17, 0, 0, 0)), 3);
        QStringList files;
        for (int k = 1; k <= 6; ++k)
            files << file(QStringLiteral("c%1.wav").arg(k));

        std::vector<std::vector<double>> results;
        std::vector<std::vector<int>> tracks;
        std::vector<qint64> carried;
        // The same files are scanned one at a time and then with up to four at once, each time in
        // a new session. A decoder that started on c2 before c1's channel was known would show up
        // as a difference between the two runs.
        for (int parallel : { 1, 4 }) {
            Fixture f;
            f.session->scanParallel = parallel;
            f.session->takeInLtcClips(files);
            ASSERT_TRUE(f.scan());
            std::vector<double> secs;
            std::vector<int> track;
            for (const auto &c : f.session->todolist) {
                // A guessed time comes from a neighbour, not from the clip's audio, so it is
                // replaced by a marker that no real time can equal. c5 is expected to have it.
                secs.push_back(c->ltcguessed ? -2 : c->ltcSecs);
                track.push_back(c->ltcTrack);
            }
            results.push_back(secs);
            tracks.push_back(track);
            carried.push_back(f.prefs.integer("ltctrack"));
        }
        EXPECT_EQ(results[0], results[1]);
        EXPECT_EQ(tracks[0], tracks[1]);
        EXPECT_EQ(carried, std::vector<qint64>({ 1, 1 }));
        const std::vector<double> expected { 36000, 43200, 46800, 50400, -2, 61200 };
        // Checking the parallel run is enough, as both runs were just found equal.
        for (size_t k = 0; k < expected.size(); ++k)
            EXPECT_NEAR(results[1][k], expected[k], kTolerance) << "clip " << k + 1;
        // -1 stands for c5, where no channel had LTC; the preference still ends at 1 because of
        // the clips around it.
        EXPECT_EQ(tracks[1], std::vector<int>({ 2, 2, 1, 1, -1, 1 }));
    }

    // The stored time is that of the clip's first frame, not of the place where LTC was read. The
    // 6 s clip is read from 3 s on, where its LTC says 00:00:00:00; going back 3 s gives -3, which
    // must wrap to 86400 - 3 = 86397. The 2 s clip is shorter than the window, so it is read from
    // its start and nothing is taken off.
    TEST_F(SessionScan, MidnightAndClipsShorterThanTheScan)
    {
        // LTC from 23:59:57:00, scanned in its last 3 s (after midnight)
        writeWav(file(QStringLiteral("m1_midnight.wav")), ltcOn(1, 0, ltcAt(23, 59, 57, 0)), 6);
        writeWav(file(QStringLiteral("m2_short.wav")), ltcOn(1, 0, ltcAt(10, 0, 0, 0)), 2);
        Fixture f;
        f.prefs.setText("startfrom", QStringLiteral("Search from end"));
        f.session->takeInLtcClips(
            { file(QStringLiteral("m1_midnight.wav")), file(QStringLiteral("m2_short.wav")) });
        ASSERT_TRUE(f.scan());
        EXPECT_NEAR(ltcClip(f, QStringLiteral("m1_midnight.wav")).ltcSecs, 86397.0, kTolerance);
        EXPECT_NEAR(ltcClip(f, QStringLiteral("m2_short.wav")).ltcSecs, 36000.0, kTolerance);
    }

    TEST_F(SessionScan, SameBaseNameInTwoFoldersKeepsItsOwnAudio)
    {
        writeWav(file(QStringLiteral("A/clip.wav")), ltcOn(1, 0, ltcAt(10, 0, 0, 0)), 3);
        writeWav(file(QStringLiteral("B/clip.wav")), ltcOn(2, 1, ltcAt(11, 0, 0, 0)), 3);
        Fixture f;
        f.session->takeInLtcClips({ file(QStringLiteral("A/clip.wav")), file(QStringLiteral("B/clip.wav")) });
        ASSERT_TRUE(f.scan());
        // By index, since both clips are named clip.wav and a search by name would find the first
        // one twice.
        const ClipInfo &a = *f.session->todolist[0];
        const ClipInfo &b = *f.session->todolist[1];
        EXPECT_NEAR(a.ltcSecs, 36000.0, kTolerance);
        EXPECT_NEAR(b.ltcSecs, 39600.0, kTolerance);
        ASSERT_EQ(a.tempfile.size(), 1);
        ASSERT_EQ(b.tempfile.size(), 1);
        // The paths differ while the file name is the plain clip_bkwTmp.wav, so the folders must
        // be what keeps them apart. The channel counts, 1 and 2, then show that each file holds
        // the audio of its own source.
        EXPECT_NE(a.tempfile.first(), b.tempfile.first());
        EXPECT_EQ(QFileInfo(a.tempfile.first()).fileName(), QStringLiteral("clip_bkwTmp.wav"));
        EXPECT_EQ(readWavLayout(a.tempfile.first()).channels, 1);
        EXPECT_EQ(readWavLayout(b.tempfile.first()).channels, 2);
        // private, not in the shared temporary folder itself
        EXPECT_NE(QFileInfo(a.tempfile.first()).absolutePath(), QDir::tempPath());
        // A copy of the path, taken while the session exists. The reset below destroys the session
        // and its clips, so a and b must not be used after it; the folder has to be gone with the
        // session.
        const QString folder = f.session->tempFolder();
        EXPECT_TRUE(a.tempfile.first().startsWith(folder));
        f.session.reset();
        EXPECT_FALSE(QFileInfo::exists(folder));
    }

    TEST_F(SessionScan, FFmpegThatCannotRunLeavesTheClipWithoutLtc)
    {
        writeWav(file(QStringLiteral("x.wav")), ltcOn(1, 0, ltcAt(10, 0, 0, 0)), 3);
        Fixture f;
        f.prefs.setText("FFmpeg", media.filePath(QStringLiteral("no-such-ffmpeg")));
        // Selects the FFmpeg program as the engine; the path set above matters only to an engine
        // that starts it.
        f.prefs.setText("extractWith", "ffmpeg");
        f.session->takeInLtcClips({ file(QStringLiteral("x.wav")) });
        // One clip that cannot be extracted does not make the scan fail: it runs to its end and
        // the clip keeps -1, the value for no LTC.
        ASSERT_TRUE(f.scan());
        const ClipInfo &x = *f.session->todolist.front();
        EXPECT_EQ(x.ltcSecs, -1);
        EXPECT_EQ(x.ltcrange[0], -1);
        // Only the beginning and the reason are compared, as the full message may hold more text.
        // The same reason must also reach the clip's table row, which remains visible after the
        // status line has moved on.
        bool said = false;
        for (const QString &s : f.statuses)
            said = said
                || (s.startsWith(QStringLiteral("FFmpeg could not extract the audio of x.wav: "))
                    && s.contains(QStringLiteral("could not be started")));
        EXPECT_TRUE(said) << f.statuses.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(ltcTableRow(x, QStringLiteral("25"))
                        .status.startsWith(QStringLiteral("audio could not be read: could not be started")))
            << ltcTableRow(x, QStringLiteral("25")).status.toStdString();
    }

    TEST_F(SessionScan, ClipWithoutAudioIsNotSearched)
    {
        ASSERT_EQ(makeCameraClip(file(QStringLiteral("mute.mov")), {}, 1, QStringLiteral("01:00:00:00")),
            QString());
        Fixture f;
        f.session->takeInLtcClips({ file(QStringLiteral("mute.mov")) });
        ASSERT_TRUE(f.scan());
        const ClipInfo &mute = *f.session->todolist.front();
        EXPECT_EQ(mute.ltcrange[0], -1);
        // No temporary file and no extraction message: a clip without channels is dealt with
        // before any audio would be extracted, and the status says why.
        EXPECT_TRUE(mute.tempfile.isEmpty());
        EXPECT_TRUE(f.statuses.contains(QStringLiteral("mute.mov has no audio channels to scan for LTC")));
        EXPECT_FALSE(f.statuses.contains(QStringLiteral("Creating temp files for analyzing, please wait")));
    }

    using Progress = std::tuple<int, int, QString>; // done, total, clip name

    // What each clip's status says after a real scan, and the counts the scan gives as it
    // goes: one clip found, one without LTC guessed from it, one without audio.
    TEST_F(SessionScan, StatusAndProgressCounts)
    {
        const auto cam = [&](const char *name, const std::vector<std::vector<ChannelContent>> &streams,
                             const char *tc) {
            ASSERT_EQ(makeCameraClip(file(QString::fromLatin1(name)), streams, 3, QString::fromLatin1(tc)),
                QString());
        };
        cam("cam1.mov", { ltcOn(2, 1, ltcAt(10, 0, 0, 0)) }, "01:00:00:00");
        cam("cam2.mov", { std::vector<ChannelContent>(2) }, "01:00:10:00");
        cam("cam3_mute.mov", {}, "01:00:20:00");
        ASSERT_EQ(makeCameraClip(file(QStringLiteral("slave/s1.mov")), { std::vector<ChannelContent>(1) }, 1,
                      QStringLiteral("10:00:01:00")),
            QString());

        Fixture f;
        f.session->takeInLtcClips({ file(QStringLiteral("cam1.mov")), file(QStringLiteral("cam2.mov")),
            file(QStringLiteral("cam3_mute.mov")) });
        f.session->takeInSlaveClips({ file(QStringLiteral("slave/s1.mov")) });
        QList<Progress> progress;
        QObject::connect(
            f.session.get(), &Session::scanProgress, [&](int done, int total, const QString &clip) {
                progress.append({ done, total, clip });
            });
        ASSERT_TRUE(f.scan());
        const QString cam3 = QStringLiteral("cam3_mute.mov");
        // Each report gives the number of clips done and the clip now being worked on, so the
        // first comes with 0 done. The last has no next clip and repeats the name of the last one,
        // with done equal to total.
        EXPECT_EQ(progress,
            QList<Progress>({ { 0, 3, QStringLiteral("cam1.mov") }, { 1, 3, QStringLiteral("cam2.mov") },
                { 2, 3, cam3 }, { 3, 3, cam3 } }));

        // A function rather than a list, because the rows are built from the clips' present state
        // and are compared again after the second scan.
        const auto statuses = [&] {
            QStringList out;
            for (const auto &c : f.session->todolist)
                out << c->fn + QStringLiteral(": ") + ltcTableRow(*c, QStringLiteral("25")).status;
            for (const auto &c : f.session->otherlist)
                out << c->fn + QStringLiteral(": ") + slaveTableRow(*c, QStringLiteral("25")).status;
            return out;
        };
        const QStringList expected { QStringLiteral("cam1.mov: LTC found"),
            QStringLiteral("cam2.mov: guessed from cam1.mov"),
            QStringLiteral("cam3_mute.mov: no audio channels to scan"),
            QStringLiteral("s1.mov: matched to cam1.mov") };
        EXPECT_EQ(statuses(), expected);
        EXPECT_TRUE(ltcClip(f, cam3).scanned);
        // Both flags are set on this clip: it has a guessed time from cam1, yet its row names the
        // missing audio instead of the guess, unlike cam2's.
        EXPECT_TRUE(ltcClip(f, cam3).ltcguessed); // the note still says why it has no LTC of its own

        // a second scan takes on the two guessed clips only, and says the same of them
        progress.clear();
        ASSERT_TRUE(f.scan());
        // The total is 2, not 3: cam1 has LTC of its own and is left out, while the clip without
        // audio is taken on again because its time is guessed.
        EXPECT_EQ(progress,
            QList<Progress>({ { 0, 2, QStringLiteral("cam2.mov") }, { 1, 2, cam3 }, { 2, 2, cam3 } }));
        EXPECT_EQ(statuses(), expected);
    }

    TEST_F(SessionScan, AStoppedScanCountsNoFurther)
    {
        QStringList files;
        for (int k = 1; k <= 3; ++k) {
            files << file(QStringLiteral("c%1.wav").arg(k));
            writeWav(files.last(), ltcOn(1, 0, ltcAt(10 + k, 0, 0, 0)), 3);
        }
        Fixture f;
        f.session->takeInLtcClips(files);
        QList<Progress> progress;
        bool finished = false;
        QObject::connect(f.session.get(), &Session::scanFinished, [&](bool) { finished = true; });
        QObject::connect(
            f.session.get(), &Session::scanProgress, [&](int done, int total, const QString &clip) {
                progress.append({ done, total, clip });
                // This report comes when c1 is done and c2 is named as the next, so the stop is
                // asked for from inside the signal, with c2 possibly under way already.
                if (done == 1)
                    f.session->stopScan();
            });
        ASSERT_TRUE(f.session->scanLtc());
        ASSERT_TRUE(runUntil([&] { return finished; }));
        // whatever was still running ends; none of it is counted
        ASSERT_TRUE(settle(*f.session));
        // Compared only after everything has settled, so that a late result of c2 or c3 would have
        // had its chance to add a third report. A stopped scan also sends scanFinished, which is
        // what the wait above relies on.
        EXPECT_EQ(progress,
            QList<Progress>({ { 0, 3, QStringLiteral("c1.wav") }, { 1, 3, QStringLiteral("c2.wav") } }));
        EXPECT_FALSE(f.session->isScanning());
        EXPECT_TRUE(f.session->todolist[0]->scanned);
        EXPECT_FALSE(f.session->todolist[2]->scanned);
    }

    // A listener of the scan's own signals may stop it: the stop takes effect once the
    // code that emitted has returned, and nothing of the stopped scan is used after it
    // (under the address sanitizer: no use of a freed task). Every signal the scan sends
    // while a clip is decoded is tried, on a clip without audio and on one with LTC.
    TEST_F(SessionScan, AStopFromInsideTheScansSignalsEndsItSafely)
    {
        ASSERT_EQ(makeCameraClip(file(QStringLiteral("mute.mov")), {}, 1, QStringLiteral("01:00:00:00")),
            QString());
        const QString ltc = file(QStringLiteral("ltc.wav"));
        writeWav(ltc, ltcOn(1, 0, ltcAt(10, 0, 0, 0)), 3);
        enum Signal { Status, Waveform, Scanned, Table, Counted };
        for (const Signal which : { Status, Waveform, Scanned, Table, Counted }) {
            SCOPED_TRACE(static_cast<int>(which));
            Fixture f;
            f.session->takeInLtcClips({ file(QStringLiteral("mute.mov")), ltc });
            Session &s = *f.session;
            int stops = 0;
            // Stops once and counts each call made during a scan. As the count stays above 0, the
            // same connections let the second scan below run through. The signals can also be sent
            // when no scan is running, hence the check of isScanning.
            const auto stop = [&] {
                if (s.isScanning() && stops++ == 0)
                    s.stopScan();
            };
            switch (which) {
            case Status:
                QObject::connect(&s, &Session::status, [&](const QString &text) {
                    if (text.contains(QStringLiteral("no audio channels")))
                        stop();
                });
                break;
            case Waveform:
                QObject::connect(&s, &Session::waveformDue, stop);
                break;
            case Scanned:
                QObject::connect(&s, &Session::clipScanned, stop);
                break;
            case Table:
                QObject::connect(&s, &Session::ltcTableChanged, stop);
                break;
            case Counted:
                // Waits for 1 done: the first report, with 0 done, comes before any clip has been
                // dealt with.
                QObject::connect(&s, &Session::scanProgress, [&](int done) {
                    if (done == 1)
                        stop();
                });
                break;
            }
            bool finished = false;
            // Begins as true so that the false expected below can only have come from the signal.
            bool ready = true;
            QObject::connect(&s, &Session::scanFinished, [&](bool outputs) {
                finished = true;
                ready = outputs;
            });
            ASSERT_TRUE(s.scanLtc());
            ASSERT_TRUE(runUntil([&] { return finished; }));
            ASSERT_TRUE(settle(s));
            // Exactly 1 says two things: the chosen signal was sent during the scan, and it did
            // not come again while the session still counted as scanning.
            EXPECT_EQ(stops, 1);
            EXPECT_FALSE(ready);
            EXPECT_FALSE(s.isScanning());
            EXPECT_FALSE(ltcClip(f, QStringLiteral("ltc.wav")).scanned); // never reached
            // a new scan takes up where the stopped one left off
            finished = false;
            ASSERT_TRUE(s.scanLtc());
            ASSERT_TRUE(runUntil([&] { return finished; }));
            EXPECT_NEAR(ltcClip(f, QStringLiteral("ltc.wav")).ltcrange[0], 36000, kTolerance);
        }
    }

    TEST_F(SessionScan, BreakReportsNextToTheClipAndWhenTheyCannotBeWritten)
    {
        LibltcSpec jump = ltcAt(10, 0, 0, 0);
        // Frames at 25 fps: 150 / 25 = 6 s. The LTC runs from 10:00:00:00 and goes on at
        // 11:00:00:00 from there, which makes two runs in a 10 s clip.
        jump.jumpAt = 150; // 6 s in
        jump.jumpTo = { 11, 0, 0, 0 };
        writeWav(file(QStringLiteral("r1.wav")), ltcOn(2, 1, jump), 10);
        writeWav(file(QStringLiteral("ro/r2.wav")), ltcOn(1, 0, jump), 10);
        // a folder where a report file should go: the report cannot be written
        QDir().mkpath(file(QStringLiteral("ro/r2.json")));

        Fixture f;
        f.prefs.set("expectBreaks", true);
        f.session->takeInLtcClips({ file(QStringLiteral("r1.wav")), file(QStringLiteral("ro/r2.wav")) });
        ASSERT_TRUE(f.scan());
        // Both clips must give the same breaks, r2 as well, although its report cannot be written:
        // a failed report costs the clip nothing of its results. The second run starts at 6 s and
        // ends with the clip at 10 s.
        for (const auto &c : f.session->todolist) {
            SCOPED_TRACE(c->fn.toStdString());
            EXPECT_NEAR(c->ltcSecs, 36000.0, kTolerance);
            ASSERT_EQ(c->breaklist.size(), 2u);
            EXPECT_EQ(c->breaklist[1].tc, QStringLiteral("11:00:00:00"));
            EXPECT_NEAR(c->breaklist[1].startPos, 6.0, 0.002);
            EXPECT_EQ(c->breaklist[1].endPos.value, 10.0);
            EXPECT_EQ(c->breaksegmentamount, 2);
        }
        EXPECT_TRUE(QFileInfo::exists(file(QStringLiteral("r1.json"))));
        EXPECT_TRUE(QFileInfo::exists(file(QStringLiteral("r1.xml"))));
        bool said = false;
        for (const QString &s : f.statuses)
            said = said || s.startsWith(QStringLiteral("The break reports could not be written: "));
        EXPECT_TRUE(said);
    }

    // Segment files are cut at packet boundaries, not at 300 s: runs in later segments
    // stand at their real positions.
    TEST_F(SessionScan, SegmentFilesAddTheirRealLengths)
    {
        LibltcSpec jump = ltcAt(10, 0, 0, 0);
        // Frame 25 * 310 = 7750 puts the jump at 310 s, inside the second of the two files that
        // 320 s gives. Its position is therefore the length of the first file plus the place in
        // the second; adding a nominal 300 s would carry the cutting error into the result, and 2
        // ms is all that is allowed.
        jump.jumpAt = 25 * 310;
        jump.jumpTo = { 12, 0, 0, 0 };
        writeWav(file(QStringLiteral("long.wav")), ltcOn(1, 0, jump), 320);
        Fixture f;
        f.prefs.setText("extractWith", "ffmpeg"); // segment files are the FFmpeg program's
        f.prefs.set("expectBreaks", true);
        f.session->takeInLtcClips({ file(QStringLiteral("long.wav")) });
        ASSERT_TRUE(f.scan());
        const ClipInfo &c = *f.session->todolist.front();
        ASSERT_EQ(c.tempfile.size(), 2);
        ASSERT_EQ(c.breaklist.size(), 2u);
        EXPECT_EQ(c.breaklist[0].tc, QStringLiteral("10:00:00:00"));
        EXPECT_EQ(c.breaklist[1].tc, QStringLiteral("12:00:00:00"));
        EXPECT_NEAR(c.breaklist[1].startPos, 310.0, 0.002);
        EXPECT_EQ(c.breaklist[1].endPos.value, 320.0);

        // decoding the first segment while FFmpeg writes the next gives the same results
        LtcDecodeInput in;
        in.settings = LtcSettings::fromPrefs(f.prefs);
        in.numchan = 1;
        in.clipLength = c.length;
        in.reportFolder = media.filePath(QStringLiteral("reports"));
        in.reportBasename = QStringLiteral("long");
        // The decoders get copies of the file list, as c is the session's clip and its own list
        // has to stay as the scan left it.
        QStringList files = c.tempfile;
        LtcScanDecoder pipelined(in);
        // Two steps on one decoder: first the segments that are already complete, then finish for
        // the rest and the outcome. It is compared with decodeLtcScan, which does all in one call,
        // and with the breaks the session's scan stored.
        pipelined.decodeCompleted(files);
        const LtcDecodeOutcome early = pipelined.finish(files);
        QStringList again = c.tempfile;
        const LtcDecodeOutcome late = decodeLtcScan(again, in);
        EXPECT_EQ(early.result, late.result);
        EXPECT_EQ(early.result.breaklist, c.breaklist);
    }

    // ------------------------------------------------------------------ channel numbers

    // One numbering whichever engine reads (this table runs with both, as the whole file
    // does: see CMakeLists.txt): channel k of stream s comes after all channels of the
    // streams before s. FFmpeg's amerge left to itself sorts the channels of streams whose
    // layouts do not overlap by speaker position (mono FC, then stereo FL FR, comes out
    // FL, FR, FC); the scan must not.
    struct ChannelCase {
        const char *name;
        std::vector<int> streams; // audio channels per AAC stream, in file order
        QStringList layouts; // as ffprobe names them
        // Counted from 0 over all streams together: with streams of 6 and 2 channels, 7 is the
        // second channel of the stereo one.
        int ltcChannel; // in stream order
    };

    // GoogleTest finds this by its name and the argument's type and uses it to print the parameter
    // in messages, in place of the raw bytes of the struct.
    void PrintTo(const ChannelCase &c, std::ostream *os) { *os << c.name; }

    class ChannelNumbering : public ::testing::TestWithParam<ChannelCase> { };

    TEST_P(ChannelNumbering, ReportCarryOverAndWaveformAgree)
    {
        const ChannelCase &c = GetParam();
        QTemporaryDir media;
        ASSERT_TRUE(media.isValid());
        const QString path = media.filePath(QStringLiteral("clip.mp4"));
        const LibltcSpec spec = ltcAt(10, 0, 0, 0, 25, 0x00C0FFEE);
        std::vector<std::vector<ChannelContent>> streams;
        int total = 0;
        for (int n : c.streams) {
            // total is the number of channels before this stream, so the difference is the LTC's
            // place within it. For channel 7 and streams of 6 and 2 it is 7, outside the first
            // stream, then 7 - 6 = 1. For channel 0 and streams of 1 and 2 it is 0, then -1, again
            // outside.
            streams.push_back(ltcAmongSpeech(n, c.ltcChannel - total, spec));
            total += n;
        }
        ASSERT_EQ(makeAacClip(path, streams, 4), QString());
        // the layouts are the ones the case is about
        const test::ToolRun probe = test::runFfprobe({ QStringLiteral("-v"), QStringLiteral("error"),
            QStringLiteral("-select_streams"), QStringLiteral("a"), QStringLiteral("-show_entries"),
            QStringLiteral("stream=channel_layout"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), path });
        ASSERT_TRUE(probe.ok) << probe.err.toStdString();
        // If the encoder had chosen other layouts, the case would pass without testing the order
        // it is named for.
        EXPECT_EQ(QString::fromUtf8(probe.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts), c.layouts);

        Fixture f;
        f.session->takeInLtcClips({ path });
        ASSERT_TRUE(f.scan());
        const ClipInfo &clip = *f.session->todolist.front();
        EXPECT_EQ(clip.ltcTrack, c.ltcChannel);
        EXPECT_EQ(f.prefs.integer("ltctrack"), c.ltcChannel);
        EXPECT_NEAR(clip.ltcSecs, 36000.0, kTolerance);
        // All eight digits are expected, with the leading zeros that a plain number would lose.
        EXPECT_EQ(clip.ub, QStringLiteral("00C0FFEE"));

        // the waveform's file: its channels in the same order, the LTC on that channel alone
        ASSERT_EQ(clip.tempfile.size(), 1);
        ASSERT_EQ(readWavLayout(clip.tempfile.first()).channels, total);
        // Reads the extracted file one channel at a time with a new reader, limited to that
        // channel by its tracklist. LTC must turn up on the expected channel and on no other,
        // which shows that the number reported by the scan also fits the file behind the waveform.
        for (int ch = 0; ch < total; ++ch) {
            File_LTC reader(LtcSettings::fromPrefs(f.prefs));
            reader.tracklist = { ch };
            reader.getFiletc(clip.tempfile.first());
            EXPECT_EQ(reader.tcFound, ch == c.ltcChannel) << "channel " << ch;
            if (reader.tcFound) {
                EXPECT_NEAR(reader._tcAsSeconds, 36000.0, kTolerance);
            }
        }
    }

    // The mono stream before the stereo one is the order a sort by speaker position would change.
    // The lambda turns each case's name into a part of the test's name, so names must be unique
    // and made of letters, digits or underscores.
    INSTANTIATE_TEST_SUITE_P(Scan, ChannelNumbering,
        ::testing::Values(ChannelCase { "MonoThenStereoLtcOnMono", { 1, 2 }, { "mono", "stereo" }, 0 },
            ChannelCase { "FivePointOneThenStereoLtcOnStereo", { 6, 2 }, { "5.1", "stereo" }, 7 },
            ChannelCase { "TwoMonoLtcOnSecond", { 1, 1 }, { "mono", "mono" }, 1 }),
        [](const auto &row) { return std::string(row.param.name); });

} // namespace
} // namespace kestrune

int main(int argc, char **argv)
{
    // Must exist before the tests run: the sessions rely on its event loop for timers, programs
    // and signals sent from other threads.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
