// SPDX-License-Identifier: GPL-3.0-or-later
// Render jobs on hand-built clip records: the argument list in its exact order, the
// filter graph (patched audio, rotation, both burn-in forms), timecodes, output paths
// with retained subfolders and segment numbers, the Windows filter script, and the
// pieces the job is made of.

#include "prefs/prefs.h"
#include "qt_printers.h"
#include "render/renderjob.h"
#include "scanclips.h"
#include "testfiles.h"
#include "timecode/timecode.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

    // Turns plain literals into a QStringList, so that expected argument lists can be written
    // without wrapping each item. The text is read as UTF-8.
    QStringList list(std::initializer_list<const char *> items)
    {
        QStringList out;
        for (const char *t : items)
            out << QString::fromUtf8(t);
        return out;
    }

    // Fills a patch list up to kPatchSlots. An empty head gives a list whose first slot is "Omit",
    // which the tests below use to get a job without sound.
    QStringList omitFrom(QStringList head)
    {
        while (head.size() < kPatchSlots)
            head << QStringLiteral("Omit");
        return head;
    }

    // These two lists have to equal the built-in preset that exampleSettings() loads, because the
    // expected argument lists are put together from them while the job takes its codecs from the
    // preset.
    const QStringList kH264
        = list({ "-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "fast", "-crf", "23" });
    const QStringList kAac = list({ "-c:a", "aac", "-strict", "-2", "-ab", "64k", "-ar", "32000" });
    const QString kFont = QStringLiteral("/opt/kestrune/courbd.ttf");
    // The end of a drawtext filter for a 25 fps picture 1080 high, at the bottom right with font
    // size 5: 5 percent of 1080 is 54.0, and the border is a twentieth of that, 2.7.
    const QString kLook = QStringLiteral("fontfile='/opt/kestrune/courbd.ttf':r=25:x=(w-tw) - (w * 0.02): "
                                         "y=h-(2*lh):fontsize=54.0:fontcolor=white:"
                                         "borderw=2.7:bordercolor=#101010@0.8");

    // Start and end are both positions in the clip in seconds; the second number is not a length.
    // A run from 10.0 to 25.5 therefore lasts 15.5 s.
    LtcBreakEntry run(LtcBreakPos start, double end, const char *tc, const char *fps = "25")
    {
        return LtcBreakEntry { start, end, QString::fromLatin1(tc), QString::fromLatin1(fps) };
    }

    // Holds the clip lists a job is built from and the helpers that fill them. A test adds its
    // clips first, adjusts the settings, then calls job(), which reads the lists as they are at
    // that moment.
    class RenderJobTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(dir.isValid());
            wavFile = dir.filePath(QStringLiteral("clip.wav"));
            // ClipInfo is constructed from a file, so one real WAV has to exist on disk. The clip
            // paths used in the tests are only written over its fields afterwards.
            ASSERT_TRUE(kestrune::test::writeFile(wavFile, scantest::bextWav()));
        }

        // A record for `path` (made from one real WAV file, then given its fields).
        ClipInfo &make(ClipList &clips, const QString &path, const TrackList &tracks)
        {
            // The list owns the record through a pointer, so the returned reference stays valid
            // when more clips are added. Tests rely on this when they hold several clips at once.
            clips.push_back(std::make_unique<ClipInfo>(host, wavFile));
            ClipInfo &c = *clips.back();
            const QFileInfo fi(path);
            c.fullpath = path;
            c.folder = fi.path();
            c.fn = fi.fileName();
            c.basename = fi.completeBaseName();
            // The extension is kept in lower case with its dot, while the base name keeps any
            // earlier dots: "A 1.take.MOV" would give "A 1.take" and ".mov".
            c.ext = QLatin1Char('.') + fi.suffix().toLower();
            c.tracklist = tracks;
            c.res = QString();
            c.fps = QStringLiteral("25");
            // A clip that is not split takes this length as the duration of its job.
            c.length = 60;
            c.lengthKnown = true;
            return c;
        }
        // A camera clip with LTC 10:00:00:00 at 25 (own clock 01:00:00:00), 1920x1080,
        // a video stream 0:0 and one stereo stream 0:1.
        ClipInfo &camera(ClipList &clips, const QString &path)
        {
            // Each track pairs a stream with its number of channels, and 0 marks a stream without
            // audio. "video 1" and "video 2" are thus the two channels of stream 0:1.
            ClipInfo &c = make(clips, path, { { QStringLiteral("0:0"), 0 }, { QStringLiteral("0:1"), 2 } });
            c.res = QStringLiteral("1920x1080");
            // Both ranges are in seconds: 3600 is 01:00:00:00 on the clip's own clock and 36000 is
            // 10:00:00:00 in LTC. Keeping them an hour count apart shows which one a job used for
            // its timecode.
            c.range = { 3600, 3660 };
            c.ltcrange = { 36000, 36060 };
            c.ltcfps = QStringLiteral("25");
            return c;
        }
        ClipInfo &wav(ClipList &clips, const QString &path, int channels)
        {
            ClipInfo &c = make(clips, path, { { QStringLiteral("0:0"), channels } });
            // A sound file has no picture rate, and its picture size stays empty as make() left
            // it.
            c.fps = std::nullopt;
            return c;
        }

        // The settings of the worked example, read from preferences.
        RenderSettings exampleSettings()
        {
            Prefs prefs(QStringLiteral("6.4.4"), dir.path());
            // The defaults replace the whole data object, so they have to be loaded before the
            // single values below are set.
            prefs.data = prefs.defaults();
            prefs.set(prefkey::codecdict, Prefs::builtinPresets()["H264 default AAC"]);
            prefs.setText(prefkey::preset, QStringLiteral("H264 default AAC"));
            prefs.setText(prefkey::lastoutputloc, QStringLiteral("/Out"));
            json patch = json::array({ "video 1", "video 2", "BWF 1", "BWF 2" });
            // Fills the stored form of the patch list up to 16 entries. The four choices before
            // the first "Omit" are what make the expected jobs four channels wide.
            while (patch.size() < 16)
                patch.push_back("Omit");
            prefs.set(prefkey::patchlist, patch);
            RenderSettings s = renderSettings(prefs, kFont);
            // Set explicitly so that the filter graph goes into the argument list on whatever
            // platform the tests run. The Windows form is switched on only in its own test.
            s.windows = false;
            // Folders below this root are repeated under the output folder:
            // /Shoot/Day1/Cam/A001.mov is written to /Out/Cam/A001.mov.
            s.subfolderRoot = QStringLiteral("/Shoot/Day1");
            return s;
        }

        // The job of todolist entry 0 with the slaves `matched`.
        RenderJob job(const QList<int> &matched, const std::optional<SoundInput> &sound,
            const RenderSettings &s, const QString &renderTimeRes = QString())
        {
            // The entry is the index of the LTC clip followed by the indexes of the matched
            // slaves. The result is dereferenced without a check, so a test must have put a clip
            // into ltcClips before it calls job().
            const RenderRoles r = renderRoles(ltcClips, slaves, QList<int> { 0 } + matched);
            return createclipJob(*r.ltc, r.picture, r.sound, sound, s, renderTimeRes);
        }

        // The order of these members matters. The host is initialised from dir, and the clips were
        // made with the host; since members are destroyed in reverse, the clips go first and the
        // folder last.
        QTemporaryDir dir;
        QString wavFile;
        scantest::PrefsHost host { dir.path() };
        ClipList ltcClips, slaves;
    };

    const SoundInput kB001 { 1.5, QStringLiteral("/Sound/B001.wav") };
    // Outputs 1 and 2 take the camera's two channels, outputs 3 and 4 those of the sound file,
    // which is input 1. The labels a0 to a3 are then merged in that order.
    const QString kExampleGraph = QStringLiteral(
        "[0:1]channelmap=0-0:channel_layout=0x1[a0];[0:1]channelmap=1-0:channel_layout=0x1[a1];"
        "[1:a]channelmap=0-0:channel_layout=0x1[a2];[1:a]channelmap=1-0:channel_layout=0x1[a3];"
        "[a0][a1][a2][a3]amerge=inputs=4[out]");

    TEST_F(RenderJobTest, WorkedExampleArgumentForArgument)
    {
        camera(ltcClips, QStringLiteral("/Shoot/Day1/Cam/A001.mov"));
        wav(slaves, QStringLiteral("/Sound/B001.wav"), 2);
        const RenderSettings s = exampleSettings();
        EXPECT_EQ(s.presetProblem, QString());

        const RenderJob j = job({ 0 }, kB001, s);
        // The order is part of the result. FFmpeg applies an option to the next file named, so
        // "-ss 1.5" ahead of the second "-i" shifts the sound and leaves the picture alone, and
        // the codec options have to come before the output path.
        const QStringList expected = QStringList { "-hide_banner", "-threads", "0", "-i",
            "/Shoot/Day1/Cam/A001.mov", "-ss", "1.5", "-i", "/Sound/B001.wav", "-filter_complex" }
            + QStringList { kExampleGraph, "-map", "[out]", "-ac", "4" } + kAac
            + list({ "-map", "0:v", "-timecode", "10:00:00:00", "-metadata:s:v:0", "reel_name=A001" }) + kH264
            + list({ "-shortest", "/Out/Cam/A001.mov", "-y" });
        EXPECT_EQ(j.arguments, expected);
        EXPECT_EQ(j.filterGraph, kExampleGraph);
        EXPECT_EQ(j.channels, 4);
        EXPECT_EQ(j.timecode, QStringLiteral("10:00:00:00"));
        EXPECT_EQ(j.outputPath, QStringLiteral("/Out/Cam/A001.mov"));
        EXPECT_EQ(j.clipName, QStringLiteral("A001.mov"));
        EXPECT_DOUBLE_EQ(j.duration, 60);
        EXPECT_FALSE(j.splitting);
        // 0 stands for a job that is not a segment; segments count from 1.
        EXPECT_EQ(j.segmentNumber, 0);
        EXPECT_EQ(j.filterScriptPath, QString());
        // The text form puts a space after every argument, the last one included, which is why it
        // ends in " -y ".
        EXPECT_EQ(commandText(j.arguments).left(30), QStringLiteral("-hide_banner -threads 0 -i /Sh"));
        EXPECT_TRUE(commandText(j.arguments).endsWith(QStringLiteral(" -y ")));
    }

    TEST_F(RenderJobTest, WindowsPutsEveryGraphIntoTheScript)
    {
        camera(ltcClips, QStringLiteral("/Shoot/Day1/Cam/A001.mov"));
        wav(slaves, QStringLiteral("/Sound/B001.wav"), 2);
        RenderSettings s = exampleSettings();
        s.windows = true;
        s.filterScriptPath = QStringLiteral("/tmp/kestrune-1/_bkwTmp_complex.txt");

        // an audio graph
        RenderJob j = job({ 0 }, kB001, s);
        // The option stands at index 9, after three general arguments, two for the picture and
        // four for the sound with its offset. The list compares whole items, so looking for
        // "-filter_complex" does not find "-filter_complex_script".
        const qsizetype at = j.arguments.indexOf(QStringLiteral("-filter_complex_script"));
        ASSERT_EQ(at, 9);
        EXPECT_EQ(j.arguments[at + 1], s.filterScriptPath);
        EXPECT_FALSE(j.arguments.contains(QStringLiteral("-filter_complex")));
        EXPECT_FALSE(j.arguments.contains(kExampleGraph));
        EXPECT_EQ(j.filterScriptPath, s.filterScriptPath);
        EXPECT_EQ(j.filterScriptText, kExampleGraph);

        // a video chain alone
        s.patchlist = omitFrom({});
        // With every slot on "Omit", only the rotation is left in the graph. The option is still
        // found at index 9, so the matched sound file remains an input although nothing is taken
        // from it.
        s.rotate = QStringLiteral("90");
        j = job({ 0 }, kB001, s);
        EXPECT_EQ(j.arguments.mid(9, 2), QStringList({ "-filter_complex_script", s.filterScriptPath }));
        EXPECT_EQ(j.filterScriptText, QStringLiteral("[0:0]transpose=1[v]"));

        // no graph: no option and no script
        s.rotate = QStringLiteral("0");
        // With neither sound nor a video filter the graph is empty. Both script fields then stay
        // empty, although the settings still name a script path.
        j = job({ 0 }, kB001, s);
        EXPECT_FALSE(j.arguments.contains(QStringLiteral("-filter_complex_script")));
        EXPECT_EQ(j.filterScriptPath, QString());
        EXPECT_EQ(j.filterScriptText, QString());
    }

    TEST_F(RenderJobTest, FirstSlotOmitWithRotationCarriesTheVideoChainAlone)
    {
        camera(ltcClips, QStringLiteral("/Shoot/Day1/Cam/A001.mov"));
        RenderSettings s = exampleSettings();
        s.patchlist = omitFrom({});
        s.rotate = QStringLiteral("90");
        const RenderJob j = job({}, std::nullopt, s);
        // Without audio the job carries "-an" in place of the "[out]" map, the channel count and
        // the audio codec. The picture is mapped from the label "[v]", because the rotated stream
        // exists only as an output of the graph.
        const QStringList expected = list({ "-hide_banner", "-threads", "0", "-i", "/Shoot/Day1/Cam/A001.mov",
                                         "-filter_complex", "[0:0]transpose=1[v]", "-an", "-map", "[v]",
                                         "-timecode", "10:00:00:00", "-metadata:s:v:0", "reel_name=A001" })
            + kH264 + list({ "-shortest", "/Out/Cam/A001.mov", "-y" });
        EXPECT_EQ(j.arguments, expected);
        EXPECT_EQ(j.channels, 0);
    }

    TEST_F(RenderJobTest, WithoutMatchedSoundBwfSlotsAreSilenceFromInput1)
    {
        camera(ltcClips, QStringLiteral("/Shoot/Day1/Cam/A001.mov"));
        const RenderJob j = job({}, std::nullopt, exampleSettings());
        // The generated silence takes the place of the sound file as input 1. It is mono, so both
        // "BWF" slots read its channel 0, whereas a real stereo file would give channels 0 and 1.
        EXPECT_EQ(j.arguments.mid(3, 8),
            list({ "-i", "/Shoot/Day1/Cam/A001.mov", "-f", "lavfi", "-i",
                "anullsrc=channel_layout=mono:sample_rate=48000", "-filter_complex",
                "[0:1]channelmap=0-0:channel_layout=0x1[a0];[0:1]channelmap=1-0:channel_layout=0x1[a1];"
                "[1:a]channelmap=0-0:channel_layout=0x1[a2];[1:a]channelmap=0-0:channel_layout=0x1[a3];"
                "[a0][a1][a2][a3]amerge=inputs=4[out]" }));
    }

    TEST_F(RenderJobTest, WavLtcClipWithCamera)
    {
        ClipInfo &l = wav(ltcClips, QStringLiteral("/Shoot/Day1/Sound/T001.wav"), 2);
        l.ltcrange = { 36000, 36100 };
        l.ltcfps = QStringLiteral("25");
        camera(slaves, QStringLiteral("/Shoot/Day1/Cam/C001.mov"));
        RenderSettings s = exampleSettings();
        s.burnin = true; // never on a WAV LTC clip

        // A WAV that carries the LTC serves as the sound itself, and the matched camera clip
        // supplies the picture. This is the reverse of the usual case, in which the LTC clip is
        // the picture.
        const RenderRoles r = renderRoles(ltcClips, slaves, { 0, 0 });
        EXPECT_EQ(r.picture, slaves[0].get());
        EXPECT_EQ(r.sound, &l);
        // The sound is entered 2.0 s in so that it meets the first picture frame. The timecode has
        // to move by the same amount: 10:00:00:00 plus 2 s is 10:00:02:00.
        const RenderJob j = job({ 0 }, SoundInput { 2.0, l.fullpath }, s);
        // The reel name, the file name and the output subfolder come from the LTC clip T001, not
        // from the camera clip that supplies the picture.
        const QStringList expected
            = list({ "-hide_banner", "-threads", "0", "-i", "/Shoot/Day1/Cam/C001.mov", "-ss", "2.0", "-i",
                  "/Shoot/Day1/Sound/T001.wav", "-filter_complex" })
            + QStringList { kExampleGraph, "-map", "[out]", "-ac", "4" } + kAac
            + list({ "-map", "0:v", "-timecode", "10:00:02:00", "-metadata:s:v:0", "reel_name=T001" }) + kH264
            + list({ "-shortest", "/Out/Sound/T001.mov", "-y" });
        EXPECT_EQ(j.arguments, expected);
        // Leaving out the burn-in on a WAV LTC clip is the rule and not a problem, so no note is
        // given.
        EXPECT_EQ(j.burninNote, QString());
    }

    // ---- rotation ------------------------------------------------------------------

    struct RotationCase {
        const char *rotate;
        const char *filter;
    };
    // RenderJobTest is already a GoogleTest fixture, so only the parameter interface is added.
    // Deriving from TestWithParam as well would bring in a second Test base.
    class RotationTable : public RenderJobTest, public ::testing::WithParamInterface<RotationCase> { };

    TEST_P(RotationTable, FilterChainAndMap)
    {
        const RotationCase &c = GetParam();
        const QString filter = QString::fromLatin1(c.filter);
        EXPECT_EQ(rotationFilter(QString::fromLatin1(c.rotate)), filter);

        camera(ltcClips, QStringLiteral("/Shoot/Day1/Cam/A001.mov"));
        wav(slaves, QStringLiteral("/Sound/B001.wav"), 2);
        RenderSettings s = exampleSettings();
        s.rotate = QString::fromLatin1(c.rotate);
        const RenderJob j = job({ 0 }, kB001, s);
        // The last "-map" is the one for the picture; the first belongs to the merged sound.
        const qsizetype map = j.arguments.lastIndexOf(QStringLiteral("-map"));
        if (filter.isEmpty()) {
            EXPECT_EQ(j.filterGraph, kExampleGraph);
            EXPECT_EQ(j.arguments[map + 1], QStringLiteral("0:v"));
        } else {
            // The video chain follows the audio graph after a semicolon, reads the picture as
            // [0:0] and ends in [v]. Once the picture is an output of the graph, the map has to
            // name that label instead of "0:v".
            EXPECT_EQ(
                j.filterGraph, kExampleGraph + QStringLiteral(";[0:0]") + filter + QStringLiteral("[v]"));
            EXPECT_EQ(j.arguments[map + 1], QStringLiteral("[v]"));
        }
    }

    // FFmpeg's transpose always makes a quarter turn, so a half turn needs two of them. In "flip"
    // the two turns cancel and only the mirroring remains. A value that is not in the list, such
    // as "45", gives no filter.
    INSTANTIATE_TEST_SUITE_P(Render, RotationTable,
        ::testing::Values(RotationCase { "0", "" }, RotationCase { "flip", "transpose=3,transpose=2" },
            RotationCase { "90", "transpose=1" }, RotationCase { "90 + flip", "transpose=3" },
            RotationCase { "-90", "transpose=2" }, RotationCase { "-90 + flip", "transpose=0" },
            RotationCase { "180", "transpose=2,transpose=2" },
            RotationCase { "180 + flip", "transpose=3,transpose=1" }, RotationCase { "45", "" }));

    // ---- burn-in -------------------------------------------------------------------

    struct PositionCase {
        const char *pos;
        const char *text;
    };
    class PositionTable : public ::testing::TestWithParam<PositionCase> { };

    // The position text ends in a colon because the size options are joined straight onto it.
    // Comparing the whole filter also fixes the order of its pieces: timecode, font, rate,
    // position, size.
    TEST_P(PositionTable, SingleFormAtEveryPosition)
    {
        RenderSettings s;
        s.fontPath = kFont;
        s.burninpos = QString::fromLatin1(GetParam().pos);
        s.fontsize = 5;
        EXPECT_EQ(burninPosition(s.burninpos), QString::fromLatin1(GetParam().text));
        EXPECT_EQ(singleBurnin(QStringLiteral("10:00:00:00"), QStringLiteral("25"), 1080, s),
            QStringLiteral("drawtext=timecode='10\\:00\\:00\\:00':fontfile='/opt/kestrune/courbd.ttf':r=25:")
                + QString::fromLatin1(GetParam().text)
                + QStringLiteral("fontsize=54.0:fontcolor=white:borderw=2.7:bordercolor=#101010@0.8"));
    }

    INSTANTIATE_TEST_SUITE_P(Render, PositionTable,
        ::testing::Values(PositionCase { "Top Left", "x=(w * 0.02): y=lh:" },
            PositionCase { "Top Centre", "x=(w-text_w)/2:y=h-th: y=lh:" },
            PositionCase { "Top Right", "x=(w-tw) - (w * 0.02): y=lh:" },
            PositionCase { "Bottom Left", "x=(w * 0.02): y=h-(2*lh):" },
            PositionCase { "Bottom Centre", "x=(w-text_w)/2:y=h-th: y=h-(2*lh):" },
            PositionCase { "Bottom Right", "x=(w-tw) - (w * 0.02): y=h-(2*lh):" }));

    TEST(BurninPieces, RateOptions)
    {
        // The fractional rates are written as exact fractions, and the drop-frame mark "d" does
        // not alter them, since it changes the counting and not the speed. A rate without an entry
        // gives an empty piece, so the filter simply has no "r=" option.
        const std::pair<const char *, const char *> rows[]
            = { { "23.976", "r=24000/1001:" }, { "24", "r=24:" }, { "25", "r=25:" },
                  { "29.97", "r=30000/1001:" }, { "29.97d", "r=30000/1001:" }, { "30", "r=30:" },
                  { "47.952", "" }, { "48", "r=48:" }, { "50", "r=50:" }, { "59.94", "r=60000/1001:" },
                  { "59.94d", "r=60000/1001:" }, { "60", "r=60:" }, { "unknown", "" }, { "", "" } };
        for (const auto &[rate, option] : rows)
            EXPECT_EQ(rateOption(QString::fromLatin1(rate)), QString::fromLatin1(option)) << rate;
    }

    TEST(BurninPieces, SizesAsFractions)
    {
        // The size is a percentage of the picture height and the border a twentieth of the size:
        // 720 at 5 gives 36.0 and 1.8. Whole numbers keep their ".0", which these texts depend on.
        EXPECT_EQ(burninSize(1080, 5),
            QStringLiteral("fontsize=54.0:fontcolor=white:borderw=2.7:bordercolor=#101010@0.8"));
        EXPECT_EQ(burninSize(720, 5),
            QStringLiteral("fontsize=36.0:fontcolor=white:borderw=1.8:bordercolor=#101010@0.8"));
        // float arithmetic as it falls
        EXPECT_EQ(burninSize(1080, 3),
            QStringLiteral(
                "fontsize=32.4:fontcolor=white:borderw=1.6199999999999999:bordercolor=#101010@0.8"));
    }

    TEST(BurninPieces, FontPathAndTimecodeEscaping)
    {
        // A colon separates options in a filter, so the one after the drive letter needs a
        // backslash. The path's own backslashes become forward slashes, as they would otherwise be
        // read as escapes.
        EXPECT_EQ(fontPiece(QStringLiteral("C:\\Users\\me\\AppData\\Local\\BKW\\Kestrune\\courbd.ttf")),
            QStringLiteral("fontfile='C\\:/Users/me/AppData/Local/BKW/Kestrune/courbd.ttf':"));
        EXPECT_EQ(fontPiece(kFont), QStringLiteral("fontfile='/opt/kestrune/courbd.ttf':"));
        // The drop-frame semicolon is escaped as well, because in a filter graph a bare semicolon
        // ends a chain.
        EXPECT_EQ(escapeFilterTimecode(QStringLiteral("10:00:00;00")), QStringLiteral("10\\:00\\:00\\;00"));
    }

    TEST(BurninPieces, PictureHeight)
    {
        // Both sides of the "x" must be numbers above zero, although only the height is returned:
        // "x1080" is refused even though its height is readable. No value means that the burn-in
        // cannot be sized.
        EXPECT_EQ(pictureHeight(QStringLiteral("1920x1080")), 1080);
        EXPECT_EQ(pictureHeight(QStringLiteral("64x48")), 48);
        for (const char *res : { "", "unknown", "1920", "x1080", "1920x", "axb", "0x0", "1920x1080x2" })
            EXPECT_EQ(pictureHeight(QString::fromLatin1(res)), std::nullopt) << res;
    }

    TEST_F(RenderJobTest, SingleBurninAt2997DropWithRotation)
    {
        ClipInfo &l = camera(ltcClips, QStringLiteral("/Shoot/Day1/Cam/A001.mov"));
        l.fps = QStringLiteral("29.97");
        l.ltcfps = QStringLiteral("29.97d");
        // The start is computed by Timecode instead of being written as 36000, because drop-frame
        // time is only close to real time. Ten hours are 1078920 frames, which last 35999.964 s at
        // 30000/1001.
        l.ltcrange[0] = Timecode(QStringLiteral("29.97d"), QStringLiteral("10:00:00;00")).secs();
        RenderSettings s = exampleSettings();
        s.patchlist = omitFrom({});
        s.burnin = true;
        s.rotate = QStringLiteral("180");
        const RenderJob j = job({}, std::nullopt, s);
        EXPECT_EQ(j.timecode, QStringLiteral("10:00:00;00"));
        // The rotation stands before drawtext in the chain, so the text is drawn onto the picture
        // once it has been turned and stays upright. The other way round, the text would be turned
        // with it.
        EXPECT_EQ(j.filterGraph,
            QStringLiteral(
                "[0:0]transpose=2,transpose=2,drawtext=timecode='10\\:00\\:00\\;00':"
                "fontfile='/opt/kestrune/courbd.ttf':r=30000/1001:x=(w-tw) - (w * 0.02): y=h-(2*lh):"
                "fontsize=54.0:fontcolor=white:borderw=2.7:bordercolor=#101010@0.8[v]"));
        EXPECT_EQ(j.burninNote, QString());
    }

    TEST_F(RenderJobTest, PerSegmentBurninWhenBreaksAreExpectedButNotSplit)
    {
        ClipInfo &l = camera(ltcClips, QStringLiteral("/Shoot/Day1/Cam/A001.mov"));
        // Two runs of LTC with a gap of 2.5 s between them. The second run starts at 10:00:20:00
        // where 10:00:12:12 would follow on from the first, so one running timecode could not be
        // right for the whole clip.
        l.breaklist = { run(LtcBreakPos::fromInteger(0), 10.0, "10:00:00:00"), LtcBreakEntry::gap(10.0, 12.5),
            run(12.5, 20.0, "10:00:20:00") };
        l.breaksegmentamount = 3;
        RenderSettings s = exampleSettings();
        s.patchlist = omitFrom({});
        s.burnin = true;
        s.expectBreaks = true;
        const RenderJob j = job({}, std::nullopt, s);
        // The gap shows a fixed text instead of a timecode, so its filter carries no rate. Each
        // window ends 0.01 s before the next begins (10.0 becomes 9.99), because between()
        // includes both ends and two texts would otherwise overlap.
        const QString noRate = QString(kLook).remove(QStringLiteral("r=25:"));
        // the third run is drawn from 10:00:20:00 - 12.5 s (312 frames at 25) = 10:00:07:13
        EXPECT_EQ(j.filterGraph,
            QStringLiteral("[0:0]drawtext=enable='between(t,0,9.99)':timecode='10\\:00\\:00\\:00':") + kLook
                + QStringLiteral(",drawtext=enable='between(t,10.0,12.49)':text='-- NO LTC !':") + noRate
                + QStringLiteral(",drawtext=enable='between(t,12.5,19.99)':timecode='10\\:00\\:07\\:13':")
                + kLook + QStringLiteral("[v]"));
        EXPECT_FALSE(j.splitting);
        EXPECT_EQ(j.outputPath, QStringLiteral("/Out/Cam/A001.mov"));

        // an empty break list draws nothing
        l.breaklist.clear();
        // The list decides even when it is empty: while breaks are expected, the job does not fall
        // back to the single timecode, and with no sound or rotation the graph stays empty.
        EXPECT_EQ(job({}, std::nullopt, s).filterGraph, QString());
    }

    TEST_F(RenderJobTest, UnknownPictureSizeRendersWithoutBurninAndSaysSo)
    {
        ClipInfo &l = camera(ltcClips, QStringLiteral("/Shoot/Day1/Cam/A001.mov"));
        RenderSettings s = exampleSettings();
        s.patchlist = omitFrom({});
        s.burnin = true;
        // These sizes are empty, a word, or a width alone, and none of them yields a height. The
        // job is still built, with the picture mapped directly from the input.
        for (const char *res : { "", "unknown", "1920" }) {
            l.res = QString::fromLatin1(res);
            const RenderJob j = job({}, std::nullopt, s);
            EXPECT_EQ(j.filterGraph, QString()) << res;
            EXPECT_EQ(
                j.arguments.mid(j.arguments.lastIndexOf(QStringLiteral("-map")), 2), list({ "-map", "0:v" }));
            // The note names the clip because it is shown in a summary of many clips, where the
            // missing burn-in would otherwise be hard to place.
            EXPECT_TRUE(j.burninNote.contains(QStringLiteral("A001.mov"))) << j.burninNote.toStdString();
        }
        // a size found at render time serves instead
        const RenderJob j = job({}, std::nullopt, s, QStringLiteral("1280x720"));
        // The record still holds "1920" from the last pass of the loop, so the height can only
        // come from the size handed to job(): 5 percent of 720 is 36.0.
        EXPECT_TRUE(j.filterGraph.contains(QStringLiteral("fontsize=36.0:"))) << j.filterGraph.toStdString();
        EXPECT_EQ(j.burninNote, QString());
    }

    // ---- timecodes, splitting, output paths ------------------------------------------

    TEST_F(RenderJobTest, SplittingWritesOneNumberedFilePerSegment)
    {
        ClipInfo &l = camera(ltcClips, QStringLiteral("/Shoot/Day1/Cam/A001.mov"));
        l.breaklist = { run(LtcBreakPos::fromInteger(0), 10.0, "10:00:00:00"), run(10.0, 25.5, "11:00:00:00"),
            run(25.5, 40.0, "12:00:00:00") };
        // The number of segments the clip had at first, which stays fixed while the list shrinks.
        // The number of a segment follows from the two: with 3 at first and 2 left, the next one
        // is number 2.
        l.breaksegmentamount = 3;
        RenderSettings s = exampleSettings();
        s.patchlist = omitFrom({});
        s.expectBreaks = s.splitonbreaks = true;
        s.ltcForTC = false; // every segment carries L's own start

        // The start written as an integer prints as "0", while those given as doubles keep their
        // decimal, as in "10.0". The duration is end minus start, so the second segment gets 25.5
        // - 10.0 = 15.5.
        const struct {
            const char *ss, *t, *out;
            int number;
            double duration;
        } expected[] = { { "0", "10.0", "/Out/Cam/A001_001.mov", 1, 10.0 },
            { "10.0", "15.5", "/Out/Cam/A001_002.mov", 2, 15.5 },
            { "25.5", "14.5", "/Out/Cam/A001_003.mov", 3, 14.5 } };
        for (const auto &e : expected) {
            const RenderJob j = job({}, std::nullopt, s);
            // The seek stands before "-i" and the length after it, so FFmpeg jumps to the segment
            // in the input and then limits what is written.
            EXPECT_EQ(
                j.arguments.mid(3, 6), list({ "-ss", e.ss, "-i", "/Shoot/Day1/Cam/A001.mov", "-t", e.t }));
            EXPECT_EQ(j.outputPath, QString::fromLatin1(e.out));
            EXPECT_EQ(j.timecode, QStringLiteral("01:00:00:00"));
            EXPECT_TRUE(j.splitting);
            EXPECT_EQ(j.segmentNumber, e.number);
            EXPECT_DOUBLE_EQ(j.duration, e.duration);
            // A job describes the first entry left in the list. Without this step, the next pass
            // would build the same segment again.
            l.breaklist.erase(l.breaklist.begin()); // what the runner does after each segment
        }

        // nothing left to split: the clip is rendered whole
        const RenderJob whole = job({}, std::nullopt, s);
        // Splitting is still switched on, but with an empty list there is no segment to cut. The
        // job gets no "-ss", no "-t" and no number in its file name, and takes the full 60 s.
        EXPECT_FALSE(whole.splitting);
        EXPECT_EQ(whole.segmentNumber, 0);
        EXPECT_EQ(whole.arguments.mid(3, 3), list({ "-i", "/Shoot/Day1/Cam/A001.mov", "-an" }));
        EXPECT_EQ(whole.outputPath, QStringLiteral("/Out/Cam/A001.mov"));
        EXPECT_DOUBLE_EQ(whole.duration, 60);
    }

    TEST_F(RenderJobTest, GapSegmentTakesTheTimecodeItsPositionImplies)
    {
        const LtcBreakEntry first = run(LtcBreakPos::fromInteger(0), 10.0, "10:00:00:00");
        const LtcBreakEntry gap = LtcBreakEntry::gap(10.0, 12.5);
        const LtcBreakEntry third = run(12.5, 20.0, "10:00:20:00");
        // A gap has no timecode of its own, so its start is the current start plus the time that
        // has passed: 36000 + (10.0 - 0) = 36010.
        EXPECT_DOUBLE_EQ(nextSegmentStart(first, 36000, gap), 36010);
        // A run with LTC starts at its own timecode, 10:00:20:00 or 36020 s. Counting on from the
        // gap would have given 36012.5.
        EXPECT_DOUBLE_EQ(nextSegmentStart(gap, 36010, third), 36020);

        ClipInfo &l = camera(ltcClips, QStringLiteral("/Shoot/Day1/Cam/A001.mov"));
        // This is the clip as it stands once its first segment is done: that entry is removed, the
        // amount is still 3, and the LTC start has moved to the gap. All three have to change
        // together for the number and the timecode to agree.
        l.breaklist = { gap, third };
        l.breaksegmentamount = 3;
        l.ltcrange[0] = nextSegmentStart(first, 36000, gap);
        RenderSettings s = exampleSettings();
        s.expectBreaks = s.splitonbreaks = true;
        const RenderJob j = job({}, std::nullopt, s);
        EXPECT_EQ(j.timecode, QStringLiteral("10:00:10:00"));
        EXPECT_EQ(j.segmentNumber, 2);
        EXPECT_EQ(
            j.arguments.mid(3, 6), list({ "-ss", "10.0", "-i", "/Shoot/Day1/Cam/A001.mov", "-t", "2.5" }));
    }

    TEST_F(RenderJobTest, RateWithoutValueFallsBackToTheProjectRate)
    {
        ClipInfo &l = camera(ltcClips, QStringLiteral("/Shoot/Day1/Cam/A001.mov"));
        RenderSettings s = exampleSettings();
        s.colorsystem = QStringLiteral("29.97d");
        // With no LTC rate on the clip, the project rate has to supply the drop-frame counting as
        // well, which the semicolon in the expected timecode shows.
        l.ltcfps = std::nullopt;
        l.ltcrange[0] = Timecode(QStringLiteral("29.97d"), QStringLiteral("10:00:00;00")).secs();
        EXPECT_EQ(job({}, std::nullopt, s).timecode, QStringLiteral("10:00:00;00"));

        // own timecode of a clip whose rate is not read yet
        s.ltcForTC = false;
        s.colorsystem = QStringLiteral("25");
        // The word "unknown" counts as no rate, just like a missing value. The own start of 3600 s
        // is then written at the project rate of 25.
        l.fps = QStringLiteral("unknown");
        EXPECT_EQ(job({}, std::nullopt, s).timecode, QStringLiteral("01:00:00:00"));
    }

    TEST_F(RenderJobTest, OutputFolders)
    {
        RenderSettings s;
        s.lastoutputloc = QStringLiteral("/Renders/Out");
        ClipInfo &below = camera(ltcClips, QStringLiteral("/Shoot/Day1/Cam/Card 2/A001.mov"));
        ClipInfo &same = camera(ltcClips, QStringLiteral("/Shoot/Day1/A002.mov"));
        ClipInfo &outside = camera(ltcClips, QStringLiteral("/Shoot/Day2/Cam/A003.mov"));
        // the root is the deepest folder the picked LTC clips share
        EXPECT_EQ(commonFolder({ QStringLiteral("/Shoot/Day1/CamA"), QStringLiteral("/Shoot/Day1/CamB"),
                      QStringLiteral("/Shoot/Day1/CamB/Long") }),
            QStringLiteral("/Shoot/Day1"));
        // Whole folder names are compared, not characters: "/Shoot/Day1" is the beginning of
        // "/Shoot/Day10" as text, but the two share only "/Shoot".
        EXPECT_EQ(commonFolder({ QStringLiteral("/Shoot/Day1"), QStringLiteral("/Shoot/Day10") }),
            QStringLiteral("/Shoot"));
        EXPECT_EQ(commonFolder({ QStringLiteral("/a"), QStringLiteral("/b") }), QStringLiteral("/"));
        // A single folder is its own common folder, without the trailing slash, and an empty list
        // gives an empty root.
        EXPECT_EQ(commonFolder({ QStringLiteral("/a/b/") }), QStringLiteral("/a/b"));
        EXPECT_EQ(commonFolder({}), QString());

        // With an empty root the clip is treated like one outside it and keeps just the name of
        // its own folder. Folders from different places can therefore end up under the same name.
        const struct {
            const char *root;
            ClipInfo *clip;
            const char *folder;
        } cases[] = {
            { "/Shoot/Day1", &below, "/Renders/Out/Cam/Card 2" },
            { "/Shoot/Day1", &same, "/Renders/Out" },
            // outside the root: its own folder's name, never a ".." step
            { "/Shoot/Day1", &outside, "/Renders/Out/Cam" },
            { "/Shoot", &outside, "/Renders/Out/Day2/Cam" },
            { "", &below, "/Renders/Out/Card 2" },
        };
        for (const auto &c : cases) {
            s.subfolderRoot = QString::fromLatin1(c.root);
            EXPECT_EQ(outputFolder(*c.clip, s), QString::fromLatin1(c.folder)) << c.root;
        }
        // With subfolders switched off, the root no longer matters and every clip goes straight
        // into the output folder.
        s.retainSub = false;
        EXPECT_EQ(outputFolder(below, s), QStringLiteral("/Renders/Out"));

        // Without a number the name has no suffix. Segment numbers are padded to three digits,
        // which keeps the files in order when sorted by name, and dots inside the base name are
        // kept.
        EXPECT_EQ(outputFileName(QStringLiteral("A001")), QStringLiteral("A001.mov"));
        EXPECT_EQ(outputFileName(QStringLiteral("A001"), 7), QStringLiteral("A001_007.mov"));
        EXPECT_EQ(outputFileName(QStringLiteral("A 1.take"), 123), QStringLiteral("A 1.take_123.mov"));
    }

    // ---- roles and checks ---------------------------------------------------------------

    TEST_F(RenderJobTest, Roles)
    {
        ClipInfo &mov = camera(ltcClips, QStringLiteral("/Shoot/Day1/Cam/A001.mov"));
        ClipInfo &ltcWav = wav(ltcClips, QStringLiteral("/Shoot/Day1/Sound/T001.wav"), 2);
        ClipInfo &s0 = wav(slaves, QStringLiteral("/Sound/B001.wav"), 2);
        ClipInfo &s1 = camera(slaves, QStringLiteral("/Shoot/Day1/Cam/C001.mov"));

        // In each entry the first number is an index into the LTC clips and the rest are indexes
        // into the slaves. A role the LTC clip already fills is not given to a slave, so in { 0,
        // 0, 1 } the second camera is left out. One bad index, as in { 0, 5 }, clears all three
        // roles, so callers have to check for null.
        const struct {
            QList<int> entry;
            ClipInfo *ltc, *picture, *sound;
        } rows[] = {
            { { 0 }, &mov, &mov, nullptr },
            { { 0, 0, 1 }, &mov, &mov, &s0 },
            { { 1 }, &ltcWav, &ltcWav, nullptr },
            { { 1, 1, 0 }, &ltcWav, &s1, &ltcWav },
            { { 2 }, nullptr, nullptr, nullptr },
            { { 0, 5 }, nullptr, nullptr, nullptr },
            { {}, nullptr, nullptr, nullptr },
        };
        for (const auto &r : rows) {
            const RenderRoles roles = renderRoles(ltcClips, slaves, r.entry);
            EXPECT_EQ(roles.ltc, r.ltc);
            EXPECT_EQ(roles.picture, r.picture);
            EXPECT_EQ(roles.sound, r.sound);
        }
    }

    TEST(RenderChecks, VideoFxConflictWithCopiedVideo)
    {
        // FFmpeg cannot filter a stream that it copies, so burn-in or rotation with "copy" is a
        // conflict. Rotation "0" counts as none, and an encoder such as libx264 accepts both.
        const struct {
            const char *codec;
            bool burnin;
            const char *rotate;
            bool conflict;
        } rows[] = { { "copy", false, "0", false }, { "copy", false, "90", true },
            { "copy", true, "0", true }, { "libx264", true, "90 + flip", false } };
        for (const auto &r : rows) {
            RenderSettings s;
            s.videoCodec = list({ "-c:v", r.codec });
            s.burnin = r.burnin;
            s.rotate = QString::fromLatin1(r.rotate);
            EXPECT_EQ(videoFxConflict(s), r.conflict) << r.codec << " " << r.rotate;
        }
    }

    TEST_F(RenderJobTest, PresetWithoutAListIsReported)
    {
        Prefs prefs(QStringLiteral("6.4.4"), dir.path());
        prefs.data = prefs.defaults();
        prefs.setText(prefkey::preset, QStringLiteral("Mine"));
        // The chosen preset is stored as its lists, separately from its name. One missing list is
        // reported by name, and the list that is present is still read.
        prefs.set(prefkey::codecdict, json { { "VideoCodec", json::array({ "-c:v", "copy" }) } });
        const RenderSettings s = renderSettings(prefs, kFont);
        EXPECT_EQ(s.videoCodec, list({ "-c:v", "copy" }));
        EXPECT_EQ(s.presetProblem, QStringLiteral("The codec preset \"Mine\" has no \"AudioCodec\" list."));
        prefs.set(prefkey::codecdict, json::array()); // the value before any preset is chosen
        // An array in place of an object must also end in a reported problem and not in an
        // exception, since that is what the preferences hold until a preset is chosen.
        EXPECT_FALSE(renderSettings(prefs, kFont).presetProblem.isEmpty());
    }

} // namespace
} // namespace kestrune
