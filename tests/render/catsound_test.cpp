// SPDX-License-Identifier: GPL-3.0-or-later
// The sound input of a render: plans on clip records whose spans and formats the tests
// set (one real small WAV file behind them all), the exact FFmpeg arguments and concat
// list, and joins with the real FFmpeg on WAV and camera files made at run time, read
// back with ffprobe and searched for the step each recording carries.

#include "render/catsound.h"

#include "fftools.h"
#include "media/clipinfo.h"
#include "qt_printers.h"
#include "scanclips.h"
#include "testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>
#include <vector>

namespace kestrune {
namespace {

    // Spans in this file are seconds since midnight, so T0 + 5 is 10:00:05 and T0 - 100 is
    // 09:58:20.
    constexpr double T0 = 36000; // 10:00:00
    // Initialised before main() makes the QCoreApplication, so ffmpegProgram() has to work without
    // one.
    const QString kFfmpeg = test::ffmpegProgram();

    // Each entry as text: "silence 5.0", "B001.wav", "B002.wav in 10.0", "C001.mp4 conv".
    QString describe(const SoundPlan &plan)
    {
        // The suffixes have a fixed order, the cut before the conversion, so an entry with both
        // reads "B002.wav in 10.0 conv". Expected texts in the tests must keep that order.
        QStringList parts;
        for (const CatEntry &e : plan.entries) {
            if (e.kind == CatEntry::Silence) {
                parts << QStringLiteral("silence ") + durationText(e.seconds);
                continue;
            }
            // source indexes plan.sounds, the plan's own list, not the slaves as they were passed
            // in; a silence has no sound to name and has left the loop before this.
            QString t = plan.sounds.at(e.source).name;
            // An inpoint of 0 plays the file from its start and is left out of the text.
            if (e.inpoint > 0)
                t += QStringLiteral(" in ") + durationText(e.inpoint);
            if (e.convert)
                t += QStringLiteral(" conv");
            parts << t;
        }
        return parts.join(QStringLiteral(" | "));
    }

    // The tests fill this by position, so the order of the fields matters: inserting one in the
    // middle would silently shift the numbers in the tables.
    struct ClipSpec {
        QString name; // its extension decides WAV or camera clip
        Range range;
        // Rate and bits count for WAV clips alone. clip() sets both to 0 on a camera clip whatever
        // is given here, which is why the camera specs write 0 for them.
        int rate = 48000;
        int channels = 2;
        int bits = 24;
        // The span on the LTC clock; -1 stands for "not known". A clip with this default can serve
        // as the picture when matching goes by its own range, but not when it goes by LTC.
        Range ltcrange { -1, -1 };
    };

    // Owns what the clip records lean on: a folder with one WAV file, the host handed to each
    // record, and the records themselves. Tests hold plain pointers to the records, valid until
    // the fixture is destroyed.
    class CatsoundTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(dir.isValid());
            wavPath = dir.filePath(QStringLiteral("record.wav"));
            ASSERT_TRUE(kestrune::test::writeFile(wavPath, scantest::bextWav()));
        }

        // A record built from the small WAV file, then made into the clip `spec` describes.
        // A camera clip has a video stream and one audio stream of `channels`.
        ClipInfo *clip(const ClipSpec &spec, const QString &realPath = QString())
        {
            // The vector holds pointers rather than records, so a ClipInfo stays where it is when
            // the vector grows and addresses returned by earlier calls stay valid. Tests rely on
            // this when they build several clips for one plan.
            clips.push_back(std::make_unique<ClipInfo>(host, realPath.isEmpty() ? wavPath : realPath));
            ClipInfo &c = *clips.back();
            const QFileInfo info(spec.name);
            // Without realPath the record points to a made-up file under /shoot. Such a clip is
            // good for looking at plans and arguments; a plan that is to be run needs the path of
            // a real file.
            c.fullpath = realPath.isEmpty() ? QStringLiteral("/shoot/") + spec.name : realPath;
            c.fn = info.fileName();
            c.basename = info.completeBaseName();
            // Lower case with its dot, as the comparison with ".wav" below needs it: "B001.WAV"
            // would still be taken as a WAV clip.
            c.ext = QLatin1Char('.') + info.suffix().toLower();
            c.range = spec.range;
            c.ltcrange = spec.ltcrange;
            c.numchan = spec.channels;
            if (c.ext == QLatin1String(".wav")) {
                c.samrate = spec.rate;
                c.bitspersample = spec.bits;
                // A WAV file has a single stream, 0:0, which holds the channels together.
                c.tracklist = TrackList { { QStringLiteral("0:0"), spec.channels } };
            } else {
                // A camera clip brings no rate or depth of its own to the plan. The tables show
                // the result: beside a WAV recording it takes that one's format, alone it gets
                // 48000 Hz and 24 bits.
                c.samrate = 0;
                c.bitspersample = 0;
                // Stream 0:0 is the picture, and its 0 channels mark it as carrying no sound.
                c.tracklist = TrackList { { QStringLiteral("0:0"), 0 } };
                // With 0 channels the clip has a picture stream and nothing else, which is how the
                // test of a camera slave without audio gets its clip.
                if (spec.channels > 0)
                    c.tracklist->append({ QStringLiteral("0:1"), spec.channels });
            }
            return &c;
        }

        // Declared before host because the initialiser of host reads dir.path(), and members are
        // initialised in the order of their declaration.
        QTemporaryDir dir;
        QString wavPath;
        scantest::PrefsHost host { dir.path() };
        // Declared after host so that it is destroyed first: the records were built with host and
        // must not outlive it.
        std::vector<std::unique_ptr<ClipInfo>> clips;
    };

    // -- plans ---------------------------------------------------------------------------

    struct PlanCase {
        const char *what;
        ClipSpec ltc;
        std::vector<ClipSpec> slaves;
        // Chooses the clock of the LTC clip: true takes its ltcrange, false its range. With kCam
        // these lie 100 s apart, so a mix-up moves the sounds far off the picture.
        bool matchOnLTC;
        // The text describe() gives for the plan. Silences fill the time before, between and after
        // the recordings up to the end of the picture; a recording that runs past the end is not
        // cut and gets no silence after it.
        const char *entries;
        // Seconds of sound to skip before the picture starts. It is above 0 when the first
        // recording begins early: one from T0 - 1.5 under a picture from T0 gives 1.5. When
        // silence leads, it is 0.
        double seek;
        // True when the plan has two or more entries. A single entry covers the whole picture and
        // is used alone, as the recording itself or as its conversion.
        bool join;
        // The common format of the plan. The most frequent rate wins, and on a tie the earlier
        // recording's: 48000, 44100, 48000 gives 48000, but 44100 then 48000 gives 44100. Channels
        // and depth take the highest value, with 20 bits counted as 24. A recording that differs
        // in one of the three is converted when there is something to join it to.
        SoundFormat format;
    };

    // GoogleTest finds this by argument lookup and prints the case's description in its messages;
    // without it a failing case would show up as raw bytes.
    void PrintTo(const PlanCase &c, std::ostream *os)
    {
        *os << c.what;
    }

    // Combines the fixture with the table, so each case runs with its own folder, host and
    // records.
    class PlanTable : public CatsoundTest, public ::testing::WithParamInterface<PlanCase> { };

    TEST_P(PlanTable, LaysTheSoundsOnThePicture)
    {
        const PlanCase &t = GetParam();
        const ClipInfo *l = clip(t.ltc);
        QList<const ClipRecord *> slaves;
        for (const ClipSpec &s : t.slaves)
            slaves << clip(s);
        // The clips go in as listed in the case, not sorted. Ordering them by start, dropping
        // covered ones and cutting overlaps is left to planSound(), which is what the table
        // checks.
        const SoundPlan plan = planSound(*l, slaves, t.matchOnLTC);
        EXPECT_TRUE(plan.problem.isEmpty()) << plan.problem.toStdString();
        // The comparison is on exact text. It works because the times are whole or half seconds,
        // which a double holds exactly; the one odd value, an overlap of a microsecond, is less
        // than a sample and must vanish from the plan.
        EXPECT_EQ(describe(plan), QString::fromUtf8(t.entries));
        EXPECT_DOUBLE_EQ(plan.seek, t.seek);
        EXPECT_EQ(plan.join, t.join);
        EXPECT_EQ(plan.format, t.format);
        EXPECT_EQ(plan.clipName, l->fn);
    }

    // The picture is 60 s long on both clocks, T0 - 100 to T0 - 40 on its own and T0 to T0 + 60 by
    // LTC, so just the position tells which clock a plan used.
    const ClipSpec kCam { QStringLiteral("A001.mov"), { T0 - 100, T0 - 40 }, 0, 2, 0, { T0, T0 + 60 } };

    // Two cases worked through. Own clock: the picture is T0 - 100 to T0 - 40 and the recording T0
    // - 105 to T0 - 45, so 5 s are skipped at the front and 5 s of silence follow. Overlap: B001
    // ends at 30 and B002 starts at 20.5, so B002 is entered 9.5 s in and the earlier recording
    // stays whole. For a WAV LTC clip the picture comes from its slave, and the LTC clip becomes
    // one of the sounds.
    INSTANTIATE_TEST_SUITE_P(Catsound, PlanTable,
        ::testing::Values(
            // a picture from 10:00:00 for 60 s, recordings 10:00:05-10:00:30 and 10:00:40-10:01:10
            PlanCase { "example", kCam,
                { { QStringLiteral("B001.wav"), { T0 + 5, T0 + 30 } },
                    { QStringLiteral("B002.wav"), { T0 + 40, T0 + 70 } } },
                true, "silence 5.0 | B001.wav | silence 10.0 | B002.wav", 0, true, { 48000, 2, 24 } },
            PlanCase { "one recording from 1.5 s before to after the picture", kCam,
                { { QStringLiteral("B001.wav"), { T0 - 1.5, T0 + 65 } } }, true, "B001.wav", 1.5, false,
                { 48000, 2, 24 } },
            PlanCase { "one recording from 09:59:58 to 10:01:05", kCam,
                { { QStringLiteral("B001.wav"), { T0 - 2, T0 + 65 } } }, true, "B001.wav", 2, false,
                { 48000, 2, 24 } },
            PlanCase { "a recording 3 s after the picture", kCam,
                { { QStringLiteral("B001.wav"), { T0 + 3, T0 + 70 } } }, true, "silence 3.0 | B001.wav", 0,
                true, { 48000, 2, 24 } },
            PlanCase { "leading silence, gap and end pad", kCam,
                { { QStringLiteral("B001.wav"), { T0 + 2, T0 + 20 } },
                    { QStringLiteral("B002.wav"), { T0 + 25, T0 + 50 } } },
                true, "silence 2.0 | B001.wav | silence 5.0 | B002.wav | silence 10.0", 0, true,
                { 48000, 2, 24 } },
            PlanCase { "matching on the own clock takes the picture's range", kCam,
                { { QStringLiteral("B001.wav"), { T0 - 105, T0 - 45 } } }, false, "B001.wav | silence 5.0", 5,
                true, { 48000, 2, 24 } },
            PlanCase { "four channels at 16 bits", kCam,
                { { QStringLiteral("B001.wav"), { T0 + 1, T0 + 61 }, 48000, 4, 16 } }, true,
                "silence 1.0 | B001.wav", 0, true, { 48000, 4, 16 } },
            PlanCase { "the later of two overlapping recordings is cut by the overlap", kCam,
                { { QStringLiteral("B001.wav"), { T0, T0 + 30 } },
                    { QStringLiteral("B002.wav"), { T0 + 20.5, T0 + 60 } } },
                true, "B001.wav | B002.wav in 9.5", 0, true, { 48000, 2, 24 } },
            PlanCase { "a recording inside an earlier one is left out", kCam,
                { { QStringLiteral("B001.wav"), { T0 - 10, T0 + 70 } },
                    { QStringLiteral("B002.wav"), { T0 + 5, T0 + 10 } } },
                true, "B001.wav", 10, false, { 48000, 2, 24 } },
            PlanCase { "recordings are laid in order of their start, not of the list", kCam,
                { { QStringLiteral("B002.wav"), { T0 + 40, T0 + 70 } },
                    { QStringLiteral("B001.wav"), { T0 + 5, T0 + 30 } } },
                true, "silence 5.0 | B001.wav | silence 10.0 | B002.wav", 0, true, { 48000, 2, 24 } },
            PlanCase { "recordings that abut to less than a sample are joined without silence", kCam,
                { { QStringLiteral("B001.wav"), { T0, T0 + 30.000001 } },
                    { QStringLiteral("B002.wav"), { T0 + 30, T0 + 60 } } },
                true, "B001.wav | B002.wav", 0, true, { 48000, 2, 24 } },
            PlanCase { "mixed rates and channels: the common rate, the most channels, the rest converted",
                kCam,
                { { QStringLiteral("B001.wav"), { T0, T0 + 20 }, 48000, 4, 24 },
                    { QStringLiteral("B002.wav"), { T0 + 20, T0 + 40 }, 44100, 4, 24 },
                    { QStringLiteral("B003.wav"), { T0 + 40, T0 + 60 }, 48000, 2, 24 } },
                true, "B001.wav | B002.wav conv | B003.wav conv", 0, true, { 48000, 4, 24 } },
            PlanCase { "two rates once each: the earlier recording's", kCam,
                { { QStringLiteral("B001.wav"), { T0, T0 + 30 }, 44100, 2, 24 },
                    { QStringLiteral("B002.wav"), { T0 + 30, T0 + 60 }, 48000, 2, 24 } },
                true, "B001.wav | B002.wav conv", 0, true, { 44100, 2, 24 } },
            PlanCase { "mixed depths: the deepest, an 8-bit recording converted", kCam,
                { { QStringLiteral("B001.wav"), { T0 + 1, T0 + 30 }, 48000, 2, 8 },
                    { QStringLiteral("B002.wav"), { T0 + 30, T0 + 60 }, 48000, 2, 16 } },
                true, "silence 1.0 | B001.wav conv | B002.wav", 0, true, { 48000, 2, 16 } },
            PlanCase { "a 20-bit recording is joined as 24 bits", kCam,
                { { QStringLiteral("B001.wav"), { T0 + 1, T0 + 60 }, 48000, 2, 20 } }, true,
                "silence 1.0 | B001.wav conv", 0, true, { 48000, 2, 24 } },
            PlanCase { "a single recording of an odd depth is handed over as it is", kCam,
                { { QStringLiteral("B001.wav"), { T0 - 1, T0 + 60 }, 44100, 3, 20 } }, true, "B001.wav", 1,
                false, { 44100, 3, 24 } },
            PlanCase { "a WAV LTC clip lies on its first slave's range by its LTC",
                { QStringLiteral("R001.wav"), { T0 - 300, T0 - 200 }, 48000, 2, 24, { T0 - 2, T0 + 70 } },
                { { QStringLiteral("A001.mov"), { T0, T0 + 60 }, 0, 2, 0 } }, true, "R001.wav", 2, false,
                { 48000, 2, 24 } },
            PlanCase { "a WAV LTC clip with a WAV slave: the LTC clip first, then the slave",
                { QStringLiteral("R001.wav"), { T0, T0 + 60 }, 48000, 2, 24 },
                { { QStringLiteral("B001.wav"), { T0 + 50, T0 + 80 } } }, false,
                "R001.wav | B001.wav in 10.0", 0, true, { 48000, 2, 24 } },
            PlanCase { "a camera clip matched to a camera clip gives its audio, converted", kCam,
                { { QStringLiteral("C001.mp4"), { T0 + 5, T0 + 70 }, 0, 2, 0 } }, true,
                "silence 5.0 | C001.mp4 conv", 0, true, { 48000, 2, 24 } },
            PlanCase { "a camera clip covering the picture alone is converted, not joined", kCam,
                { { QStringLiteral("C001.mp4"), { T0 - 0.5, T0 + 70 }, 0, 4, 0 } }, true, "C001.mp4 conv",
                0.5, false, { 48000, 4, 24 } },
            PlanCase { "a camera clip after a WAV recording is converted to its format", kCam,
                { { QStringLiteral("B001.wav"), { T0, T0 + 30 }, 48000, 2, 16 },
                    { QStringLiteral("C001.mp4"), { T0 + 30, T0 + 60 }, 0, 1, 0 } },
                true, "B001.wav | C001.mp4 conv", 0, true, { 48000, 2, 16 } }),
        [](const ::testing::TestParamInfo<PlanCase> &param) { return "case" + std::to_string(param.index); });

    // The number in a file name is the index of the entry in the plan, not a count of silences.
    // Here the entries are silence, B001, silence, B002, silence, so the silences become _0_, _2_
    // and _4_.
    TEST_F(CatsoundTest, EverySilenceHasAFileNamedByItsPosition)
    {
        const ClipInfo *l = clip(kCam);
        const SoundPlan plan = planSound(*l,
            { clip({ QStringLiteral("B001.wav"), { T0 + 2, T0 + 20 }, 48000, 4, 16 }),
                clip({ QStringLiteral("B002.wav"), { T0 + 25, T0 + 50 }, 48000, 4, 16 }) },
            true);
        // Fatal on a mismatch, because the checks below reach for entry 4.
        ASSERT_EQ(plan.entries.size(), 5);
        const QString folder = QStringLiteral("/tmp/render 1");
        EXPECT_EQ(entryPath(plan, 0, folder), QStringLiteral("/tmp/render 1/_0_tmp.wav"));
        // A recording that needs no conversion is used in place, so its path does not depend on
        // the folder.
        EXPECT_EQ(entryPath(plan, 1, folder), QStringLiteral("/shoot/B001.wav"));
        EXPECT_EQ(entryPath(plan, 2, folder), QStringLiteral("/tmp/render 1/_2_tmp.wav"));
        EXPECT_EQ(entryPath(plan, 4, folder), QStringLiteral("/tmp/render 1/_4_tmp.wav"));
        // every silence has the recordings' four channels and their codec
        EXPECT_EQ(plan.silenceCodec, QStringLiteral("pcm_s16le"));
        // The last recording ends at T0 + 50 and the picture at T0 + 60, hence 10.0 s. One mono
        // source is read four times, once for each output channel, and amerge puts the four
        // together into one stream.
        EXPECT_EQ(silenceArguments(
                      plan.entries.at(4).seconds, plan.format, plan.silenceCodec, entryPath(plan, 4, folder)),
            QStringList({ "-f", "lavfi", "-t", "10.0", "-i", "anullsrc=r=48000:cl=mono", "-filter_complex",
                "[0:a]channelmap=0-0:channel_layout=0x1[a0];[0:a]channelmap=0-0:channel_layout=0x1[a1];"
                "[0:a]channelmap=0-0:channel_layout=0x1[a2];[0:a]channelmap=0-0:channel_layout=0x1[a3];"
                "[a0][a1][a2][a3]amerge=inputs=4[out]",
                "-map", "[out]", "-c:a", "pcm_s16le", "/tmp/render 1/_4_tmp.wav", "-y" }));
    }

    // A plan that cannot be made carries its reason in problem, headed by the name of the LTC
    // clip. The same text has to come back unchanged when such a plan is run all the same.
    TEST_F(CatsoundTest, PlansThatCannotBeMadeSayWhy)
    {
        const ClipInfo *l = clip(kCam);
        struct Case {
            const char *what;
            const ClipInfo *ltc;
            QList<const ClipRecord *> slaves;
            QString problem;
        };
        const Case cases[] = {
            { "no slave", l, {}, QStringLiteral("A001.mov: no clip is matched to it") },
            { "a camera slave without audio", l,
                { clip({ QStringLiteral("C001.mp4"), { T0, T0 + 60 }, 0, 0, 0 }) },
                QStringLiteral("A001.mov: no matched clip carries sound (C001.mp4)") },
            { "a slave without a span", l, { clip({ QStringLiteral("B001.wav"), { -1, -1 } }) },
                QStringLiteral("A001.mov: the span of B001.wav is not known") },
            { "an LTC clip not scanned", clip({ QStringLiteral("A002.mov"), { T0, T0 + 60 }, 0, 2, 0 }),
                { clip({ QStringLiteral("B001.wav"), { T0, T0 + 60 } }) },
                QStringLiteral("A002.mov: the span of the picture is not known") },
        };
        for (const Case &c : cases) {
            // Matching is by LTC here. A002.mov has a valid range of its own but no ltcrange, and
            // the plan must report the span as unknown rather than fall back to the other clock.
            const SoundPlan plan = planSound(*c.ltc, c.slaves, true);
            EXPECT_EQ(plan.problem, c.problem) << c.what;
            QString why;
            // The folder exists and FFmpeg is the real one, so the refusal can come from nothing
            // but the plan.
            EXPECT_FALSE(runSoundPlan(plan, dir.path(), kFfmpeg, &why)) << c.what;
            EXPECT_EQ(why, c.problem) << c.what;
        }
    }

    // -- arguments and the list ---------------------------------------------------------

    TEST(CatsoundText, CodecsDurationsAndFixedArguments)
    {
        // A depth between the three formats goes up to the next one, 8 to 16 and 20 to 24. Above
        // 32 it stays at 32-bit float, and 0, an unknown depth, counts as 24.
        const std::pair<int, const char *> codecs[]
            = { { 16, "pcm_s16le" }, { 24, "pcm_s24le" }, { 32, "pcm_f32le" }, { 8, "pcm_s16le" },
                  { 20, "pcm_s24le" }, { 64, "pcm_f32le" }, { 0, "pcm_s24le" } };
        for (const auto &[bits, codec] : codecs)
            EXPECT_EQ(silenceCodec(bits), QString::fromLatin1(codec)) << bits;

        // The text keeps at least one decimal, does not use an exponent (2.5e-05 becomes 0.000025)
        // and has enough digits to read back as the same double, as the last value shows.
        const std::pair<double, const char *> durations[] = { { 5, "5.0" }, { 1.5, "1.5" },
            { 0.0001, "0.0001" }, { 2.5e-05, "0.000025" }, { 12.329999999999998, "12.329999999999998" } };
        for (const auto &[secs, text] : durations)
            EXPECT_EQ(durationText(secs), QString::fromLatin1(text)) << secs;

        // One channel still passes through amerge, with a single input, so the label [out] exists
        // for the -map argument whatever the channel count.
        EXPECT_EQ(silenceGraph(1),
            QStringLiteral("[0:a]channelmap=0-0:channel_layout=0x1[a0];[a0]amerge=inputs=1[out]"));
        // The option -safe 0 is needed because the concat demuxer otherwise refuses absolute
        // paths, which the list is made of. The closing -y lets FFmpeg overwrite an earlier output
        // instead of asking.
        EXPECT_EQ(joinArguments(QStringLiteral("/t/catlist.txt"), QStringLiteral("/t/_tmpCatted.wav")),
            QStringList({ "-hide_banner", "-f", "concat", "-safe", "0", "-i", "/t/catlist.txt", "-c:a",
                "pcm_s24le", "/t/_tmpCatted.wav", "-y" }));
        // The rate of the format goes into the source itself, so silence is made at the right rate
        // and needs no resampling.
        EXPECT_EQ(silenceArguments(
                      2.5, { 44100, 1, 24 }, QStringLiteral("pcm_s24le"), QStringLiteral("/t/_0_tmp.wav")),
            QStringList({ "-f", "lavfi", "-t", "2.5", "-i", "anullsrc=r=44100:cl=mono", "-filter_complex",
                "[0:a]channelmap=0-0:channel_layout=0x1[a0];[a0]amerge=inputs=1[out]", "-map", "[out]",
                "-c:a", "pcm_s24le", "/t/_0_tmp.wav", "-y" }));
    }

    TEST(CatsoundText, ConversionTakesEveryAudioChannelAndPadsWithSilence)
    {
        // Three channels spread over two streams, for an output of four: the conversion has to
        // walk through the streams in order and then fill up.
        SoundSource camera;
        camera.path = QStringLiteral("/shoot/C001.mp4");
        camera.streams = { { QStringLiteral("0:1"), 1 }, { QStringLiteral("0:2"), 2 } };
        // Output channels 0 to 3 come from 0:1 channel 0, 0:2 channel 0, 0:2 channel 1, and the
        // silent second input 1:a. That source has no length of its own; amerge stops with its
        // shortest input, so the camera's sound sets the duration.
        EXPECT_EQ(convertArguments(camera, { 48000, 4, 16 }, QStringLiteral("pcm_s16le"),
                      QStringLiteral("/t/_1_conv.wav")),
            QStringList({ "-hide_banner", "-i", "/shoot/C001.mp4", "-f", "lavfi", "-i",
                "anullsrc=r=48000:cl=mono", "-filter_complex",
                "[0:1]channelmap=0-0:channel_layout=0x1[a0];[0:2]channelmap=0-0:channel_layout=0x1[a1];"
                "[0:2]channelmap=1-0:channel_layout=0x1[a2];[1:a]channelmap=0-0:channel_layout=0x1[a3];"
                "[a0][a1][a2][a3]amerge=inputs=4[out]",
                "-map", "[out]", "-ar", "48000", "-c:a", "pcm_s16le", "/t/_1_conv.wav", "-y" }));
        SoundSource wav;
        wav.path = QStringLiteral("/shoot/B002.wav");
        wav.streams = { { QStringLiteral("0:0"), 2 } };
        // The channel counts match, so there is no silent input and the command has one -i. The
        // rate to convert from is not stated; -ar names just the target.
        EXPECT_EQ(convertArguments(
                      wav, { 44100, 2, 24 }, QStringLiteral("pcm_s24le"), QStringLiteral("/t/_2_conv.wav")),
            QStringList({ "-hide_banner", "-i", "/shoot/B002.wav", "-filter_complex",
                "[0:0]channelmap=0-0:channel_layout=0x1[a0];[0:0]channelmap=1-0:channel_layout=0x1[a1];"
                "[a0][a1]amerge=inputs=2[out]",
                "-map", "[out]", "-ar", "44100", "-c:a", "pcm_s24le", "/t/_2_conv.wav", "-y" }));
    }

    TEST_F(CatsoundTest, ConcatListQuotesPathsAndCutsOverlaps)
    {
        // Nothing can be escaped inside single quotes in FFmpeg's syntax. The quote is therefore
        // closed, an escaped one is written and a new quote is opened: ' becomes '\'' in the list.
        EXPECT_EQ(concatQuoted(QStringLiteral("/a/it's.wav")), QStringLiteral("'/a/it'\\''s.wav'"));
        // A quote at the very end of the path leaves an empty pair of quotes after it, which adds
        // nothing to the name.
        EXPECT_EQ(concatQuoted(QStringLiteral("/a/'x'")), QStringLiteral("'/a/'\\''x'\\'''"));

        const ClipInfo *l = clip(kCam);
        // B002 starts at T0 + 20, 10 s before B001 ends, and has a rate of 44100. One recording at
        // each rate makes a tie, B001 is earlier, so B002 is both cut and converted.
        const SoundPlan plan = planSound(*l,
            { clip({ QStringLiteral("Day 1's B001.wav"), { T0 + 5, T0 + 30 } }),
                clip({ QStringLiteral("B002.wav"), { T0 + 20, T0 + 70 }, 44100 }) },
            true);
        EXPECT_EQ(describe(plan), QStringLiteral("silence 5.0 | Day 1's B001.wav | B002.wav in 10.0 conv"));
        // The inpoint line belongs to the file line above it and must follow it directly. The 10 s
        // are counted in the converted file, so the conversion has to take in the whole recording
        // and leave the cut to the join.
        EXPECT_EQ(concatListText(plan, QStringLiteral("/tmp/r")),
            QStringLiteral("file '/tmp/r/_0_tmp.wav'\n"
                           "file '/shoot/Day 1'\\''s B001.wav'\n"
                           "file '/tmp/r/_2_conv.wav'\n"
                           "inpoint 10.0\n"));
    }

    // -- with FFmpeg ----------------------------------------------------------------------

    // A WAV file of `seconds` whose first channel steps to 0.8 for 50 ms at each of
    // `steps` (seconds into the file); the other channels are silent.
    QString makeWav(const QString &path, double seconds, int rate, int channels, const QString &codec,
        const QList<double> &steps)
    {
        // Starts as a plain 0 so that terms can be appended, and no steps give silence. One step
        // at 0.5 makes 0+0.8*between(t,0.5,0.55), where between() is 1 inside the interval and 0
        // outside.
        QString expr = QStringLiteral("0");
        for (double s : steps)
            expr += QStringLiteral("+0.8*between(t,%1,%2)").arg(s).arg(s + 0.05);
        // A bar separates the channels in aevalsrc, so the channel count of the file follows from
        // the number of expressions.
        for (int c = 1; c < channels; ++c)
            expr += QStringLiteral("|0");
        // The single quotes keep the commas of between() from being read as separators of the
        // filter graph.
        const QString source = QStringLiteral("aevalsrc='%1':s=%2:d=%3").arg(expr).arg(rate).arg(seconds);
        QString error;
        if (!test::ffmpeg({ "-f", "lavfi", "-i", source, "-c:a", codec, path }, &error))
            return QStringLiteral("FFmpeg could not make ") + path + QStringLiteral(": ") + error;
        // Empty means success; a failure returns the message, which callers compare or throw.
        return {};
    }

    // The defaults are what a failed probe returns. A duration of -1 and 0 channels match no
    // expectation, so an unreadable file makes the checks fail.
    struct Probed {
        double duration = -1;
        int channels = 0;
        int rate = 0;
        QString codec;
    };

    Probed probe(const QString &path)
    {
        const test::ToolRun p = test::runFfprobe(
            { "-v", "error", "-print_format", "json", "-show_format", "-show_streams", path });
        // The last argument turns exceptions off: bad output gives a discarded value, caught
        // below, instead of a throw.
        const auto j = nlohmann::json::parse(p.out.toStdString(), nullptr, false);
        Probed r;
        if (j.is_discarded() || !j.contains("streams") || j["streams"].empty())
            return r;
        // Looks at the first stream only, which is enough for the joined WAV files with their one
        // audio stream.
        const auto &s = j["streams"][0];
        // ffprobe writes the duration and the sample rate as JSON strings but the channel count as
        // a number, hence the different conversions.
        r.duration = std::stod(j["format"]["duration"].get<std::string>());
        r.channels = s["channels"].get<int>();
        r.rate = std::stoi(s["sample_rate"].get<std::string>());
        r.codec = QString::fromStdString(s["codec_name"].get<std::string>());
        return r;
    }

    // Seconds from the start of `path` at which channel 0 rises above half scale, one
    // per step (-1 entries when fewer are found).
    QList<double> stepsIn(const QString &path, int rate)
    {
        // The pan filter picks channel 0 without mixing in the others, so a step on another
        // channel would not be found. The output is raw 16-bit samples on standard output, with no
        // header to skip.
        const test::ToolRun r = test::runFfmpeg({ "-v", "error", "-i", path, "-af", "pan=mono|c0=c0", "-ar",
            QString::number(rate), "-f", "s16le", "-" });
        const QByteArray &raw = r.out;
        QList<double> found;
        bool high = false;
        // Two bytes make a sample; the condition keeps a stray last byte from being read as half
        // of one.
        for (qsizetype i = 0; i + 1 < raw.size(); i += 2) {
            const qint16 v = qFromLittleEndian<qint16>(raw.constData() + i);
            // A step of 0.8 is about 26214 on the 16-bit scale, well over the 16384 asked for. The
            // byte offset halved is the sample number: offset 144000 is sample 72000, which at
            // 48000 Hz is 1.5 s.
            if (!high && v > 16384)
                found << static_cast<double>(i / 2) / rate;
            high = v > 8192;
        }
        return found;
    }

    // Adds a second folder for sound files made at run time. The render folder inside it receives
    // the output of the plans and starts empty, so a test can check what a run has written or left
    // behind.
    class CatsoundRun : public CatsoundTest {
    protected:
        void SetUp() override
        {
            CatsoundTest::SetUp();
            ASSERT_TRUE(work.isValid());
            ASSERT_TRUE(QDir().mkpath(render()));
        }
        QString media(const QString &name) const { return work.filePath(name); }
        QString render() const { return work.filePath(QStringLiteral("render")); }

        // A record taken in from a real file made by makeWav (the file receives a "bext").
        ClipInfo *recording(const QString &name, Range range, double seconds, int rate, int channels,
            const QString &codec, const QList<double> &steps)
        {
            const QString made = makeWav(media(name), seconds, rate, channels, codec, steps);
            // GoogleTest's ASSERT macros need a function that returns void, so a failed setup is
            // thrown here; the framework reports it as a failure of the test.
            if (!made.isEmpty())
                throw std::runtime_error(made.toStdString());
            // The record takes its format from the file just made, so rate, channels and codec
            // must be right before this line.
            clips.push_back(std::make_unique<ClipInfo>(host, media(name)));
            ClipInfo &c = *clips.back();
            // Places the recording on the clock. Nothing compares the range with the real length,
            // so callers must give both alike, such as { T0 + 1, T0 + 3 } with 2 s; otherwise
            // later sounds would land in the wrong place.
            c.range = range;
            return &c;
        }

        QTemporaryDir work;
    };

    TEST_F(CatsoundRun, GapsAreFilledAndEveryStepLandsWhereItWasRecorded)
    {
        // picture 10:00:00-10:00:07; recordings at 10:00:01 (2 s) and 10:00:04 (2 s)
        ClipInfo *a
            = recording(QStringLiteral("B001.wav"), { T0 + 1, T0 + 3 }, 2, 48000, 2, "pcm_s16le", { 0.5 });
        ClipInfo *b
            = recording(QStringLiteral("B002.wav"), { T0 + 4, T0 + 6 }, 2, 48000, 2, "pcm_s16le", { 1.25 });
        EXPECT_EQ(a->bitspersample, 16);
        // The own clock starts at 0, far from the recordings, so the plan can succeed only by the
        // LTC range.
        const ClipInfo *l = clip({ QStringLiteral("A001.mov"), { 0, 7 }, 0, 2, 0, { T0, T0 + 7 } });
        QString why;
        const auto input = catsound(*l, { a, b }, true, render(), kFfmpeg, &why);
        ASSERT_TRUE(input) << why.toStdString();
        EXPECT_EQ(input->path, QDir(render()).filePath(QStringLiteral("_tmpCatted.wav")));
        // The picture starts in silence, so there is nothing to skip.
        EXPECT_EQ(input->seek, 0);
        // Three silences of 1 s surround the two recordings as entries 0, 2 and 4. Entries 1 and 3
        // are the recordings, listed from where they lie.
        for (const char *name : { "_0_tmp.wav", "_2_tmp.wav", "_4_tmp.wav", "catlist.txt" })
            EXPECT_TRUE(QFileInfo::exists(QDir(render()).filePath(QString::fromLatin1(name)))) << name;

        const Probed joined = probe(input->path);
        // The tolerance of 2 ms is 96 samples at 48000 Hz; 1 + 2 + 1 + 2 + 1 gives the 7 s.
        EXPECT_NEAR(joined.duration, 7, 0.002);
        EXPECT_EQ(joined.channels, 2);
        // The recordings have 16 bits, but the join writes 24 whatever goes in.
        EXPECT_EQ(joined.codec, QStringLiteral("pcm_s24le"));
        const QList<double> steps = stepsIn(input->path, 48000);
        ASSERT_EQ(steps.size(), 2);
        // B001 starts 1 s into the picture and steps 0.5 s later; B002 starts at 4 s and steps
        // 1.25 s later, which gives 5.25.
        EXPECT_NEAR(steps[0], 1.5, 0.002);
        EXPECT_NEAR(steps[1], 5.25, 0.002);
    }

    TEST_F(CatsoundRun, OverlapsAndMixedFormatsAreJoinedInTime)
    {
        // picture 10:00:00-10:00:06. B001 (48 kHz, 2 channels, 24 bits) from 10:00:00 for
        // 3 s; B002 (44.1 kHz, mono, 16 bits) from 10:00:02 for 4 s, so 1 s of it overlaps
        // B001: cut, its step at 2.5 s must land at 4.5 s; B002 is converted to B001's format.
        ClipInfo *a
            = recording(QStringLiteral("B001.wav"), { T0, T0 + 3 }, 3, 48000, 2, "pcm_s24le", { 0.25 });
        ClipInfo *b = recording(
            QStringLiteral("B002.wav"), { T0 + 2, T0 + 6 }, 4, 44100, 1, "pcm_s16le", { 0.5, 2.5 });
        // B002's first step lies in the part that is cut
        const ClipInfo *l = clip({ QStringLiteral("A001.mov"), { 0, 6 }, 0, 2, 0, { T0, T0 + 6 } });
        // The clips are handed over in reverse order; the plan must sort them by their start.
        const SoundPlan plan = planSound(*l, { b, a }, true);
        EXPECT_EQ(describe(plan), QStringLiteral("B001.wav | B002.wav in 1.0 conv"));
        QString why;
        const auto input = runSoundPlan(plan, render(), kFfmpeg, &why);
        ASSERT_TRUE(input) << why.toStdString();
        const Probed joined = probe(input->path);
        // Three seconds of B001 and the last three of B002's four. Without the cut the sound would
        // last 7 s and B002's part would come 1 s late.
        EXPECT_NEAR(joined.duration, 6, 0.002);
        EXPECT_EQ(joined.channels, 2);
        EXPECT_EQ(joined.rate, 48000);
        const QList<double> steps = stepsIn(input->path, 48000);
        // Two steps, not three: B002's step at 0.5 s would show up as a third if the cut were
        // missing.
        ASSERT_EQ(steps.size(), 2);
        EXPECT_NEAR(steps[0], 0.25, 0.002);
        EXPECT_NEAR(steps[1], 4.5, 0.003);
    }

    TEST_F(CatsoundRun, ACameraClipGivesItsAudio)
    {
        // a camera clip with a mono and a stereo audio stream; its step (first channel)
        // at 1 s of the file, the clip from 10:00:02; the picture from 10:00:00 for 5 s.
        const QString wav = media(QStringLiteral("cam.wav"));
        ASSERT_EQ(makeWav(wav, 3, 48000, 1, QStringLiteral("pcm_s16le"), { 1 }), QString());
        const QString cam = media(QStringLiteral("C001.mov"));
        QString error;
        // The third input has no end, so the -t 3 on the output is what lets FFmpeg finish. The
        // order of the -map options makes the picture stream 0:0, the mono sound 0:1 and the
        // stereo sound 0:2.
        ASSERT_TRUE(
            test::ffmpeg({ "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=3", "-i", wav, "-f",
                             "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-map", "0:v", "-map", "1:a",
                             "-map", "2:a", "-c:v", "mpeg4", "-c:a", "pcm_s16le", "-t", "3", cam },
                &error))
            << error.toStdString();
        ClipInfo *c = clip({ QStringLiteral("C001.mov"), { T0 + 2, T0 + 5 }, 0, 0, 0 }, cam);
        // Replaces the simple stream list that clip() made. It must match the streams of the real
        // file, since conversion addresses them by these names, and numchan must be their sum, 1 +
        // 2.
        c->tracklist = TrackList { { QStringLiteral("0:0"), 0 }, { QStringLiteral("0:1"), 1 },
            { QStringLiteral("0:2"), 2 } };
        c->numchan = 3;
        const ClipInfo *l = clip({ QStringLiteral("A001.mov"), { 0, 5 }, 0, 2, 0, { T0, T0 + 5 } });
        QString why;
        const auto input = catsound(*l, { c }, true, render(), kFfmpeg, &why);
        ASSERT_TRUE(input) << why.toStdString();
        const Probed joined = probe(input->path);
        EXPECT_NEAR(joined.duration, 5, 0.002);
        // One channel from the mono stream and two from the stereo one, with the mono stream
        // first, so the step is found on channel 0.
        EXPECT_EQ(joined.channels, 3);
        const QList<double> steps = stepsIn(input->path, 48000);
        ASSERT_EQ(steps.size(), 1);
        // Two seconds of silence come before the clip, and the step is 1 s into it.
        EXPECT_NEAR(steps[0], 3, 0.002);
    }

    TEST_F(CatsoundRun, ACoveringRecordingIsHandedOverWithoutARun)
    {
        ClipInfo *a
            = recording(QStringLiteral("B001.wav"), { T0 - 1.5, T0 + 4 }, 5.5, 48000, 2, "pcm_s16le", {});
        // The picture runs from T0 to T0 + 3, inside the recording's T0 - 1.5 to T0 + 4, so the
        // plan is a single entry with no join.
        const ClipInfo *l = clip({ QStringLiteral("A001.mov"), { 0, 3 }, 0, 2, 0, { T0, T0 + 3 } });
        QString why;
        // no FFmpeg is needed at all
        const auto input = catsound(*l, { a }, true, render(), QStringLiteral("/nonexistent/ffmpeg"), &why);
        ASSERT_TRUE(input) << why.toStdString();
        EXPECT_EQ(input->path, media(QStringLiteral("B001.wav")));
        EXPECT_DOUBLE_EQ(input->seek, 1.5);
        // Not even the concat list may be written when there is nothing to join.
        EXPECT_TRUE(QDir(render()).isEmpty());
    }

    // Each case breaks another step of a run: starting FFmpeg, its exit code, the folder, the
    // conversion and the join. The message must name the LTC clip and the step that failed.
    TEST_F(CatsoundRun, FailedRunsNameTheClipAndLeaveNoStaleSound)
    {
        // B001 fits the common format and is listed as it is; B002 (44.1 kHz) is converted.
        const ClipInfo *l = clip({ QStringLiteral("A001.mov"), { 0, 5 }, 0, 2, 0, { T0, T0 + 5 } });
        const QString stale = QDir(render()).filePath(QStringLiteral("_tmpCatted.wav"));
        struct Case {
            const char *what;
            QString ffmpeg;
            QString folder;
            const char *broken; // the file spoilt after its record was made
            QString says;
        };
        // The leading silence of 1.0 s is the first step, so an unusable FFmpeg is noticed there.
        // B001 and B002 tie on the rate and B001 is earlier, so a spoilt B002 fails in its
        // conversion and a spoilt B001 in the join. The join is judged by length: 1 + 2 + 2 makes
        // 5.0 s, and 1.0 s is just the silence.
        const Case cases[] = {
            { "FFmpeg cannot be started", QStringLiteral("/nonexistent/ffmpeg"), render(), nullptr,
                QStringLiteral(
                    "A001.mov: the silence of 1.0 s (_0_tmp.wav) could not be made: FFmpeg could not be "
                    "started: /nonexistent/ffmpeg") },
            { "FFmpeg fails", QStringLiteral("/bin/false"), render(), nullptr,
                QStringLiteral("A001.mov: the silence of 1.0 s (_0_tmp.wav) could not be made: FFmpeg ended "
                               "with exit code 1") },
            { "no folder for the files", kFfmpeg, work.filePath(QStringLiteral("gone")), nullptr,
                QStringLiteral("A001.mov: the folder for the sound files does not exist: ") },
            { "a recording that cannot be converted", kFfmpeg, render(), "B002.wav",
                QStringLiteral(
                    "A001.mov: the sound of B002.wav could not be converted: FFmpeg ended with exit code") },
            // FFmpeg leaves a file of the list that it cannot open out of the join and
            // still ends with exit code 0
            { "a recording the join cannot open", kFfmpeg, render(), "B001.wav",
                QStringLiteral("A001.mov: the sound could not be joined: the joined sound lasts 1.0 s "
                               "instead of 5.0 s") },
        };
        for (const Case &c : cases) {
            // Made anew in each round, because a case may have spoilt one of the files.
            ClipInfo *a
                = recording(QStringLiteral("B001.wav"), { T0 + 1, T0 + 3 }, 2, 48000, 2, "pcm_s16le", {});
            ClipInfo *b
                = recording(QStringLiteral("B002.wav"), { T0 + 3, T0 + 5 }, 2, 44100, 2, "pcm_s16le", {});
            // The records have read their files by now, so the plan comes out as usual and the
            // damage shows when FFmpeg opens the file. Opening for writing empties it first.
            if (c.broken) {
                QFile f(media(QString::fromLatin1(c.broken)));
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write("RIFF, and nothing a WAV reader could use");
            }
            // Stands where the join would write its output. If it outlived a failed run, the old
            // sound could be taken for the new one.
            QFile old(stale); // the joined sound of an earlier job
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("old sound");
            old.close();
            QString why;
            EXPECT_FALSE(catsound(*l, { a, b }, true, c.folder, c.ffmpeg, &why)) << c.what;
            // Compares the beginning only, as some messages go on with a path or an exit code that
            // differs between systems.
            EXPECT_TRUE(why.startsWith(c.says)) << c.what << ": " << why.toStdString();
            // A run that fails in the render folder has to remove the old file. In the case with
            // another folder it is out of the run's reach and must still be there.
            EXPECT_EQ(QFileInfo::exists(stale), c.folder != render()) << c.what;
        }
    }

    // A stop reaches the FFmpeg run the sound waits for: it is ended at once, the plan
    // says "stopped", and nothing it was writing is left.
    TEST_F(CatsoundRun, AStopEndsTheRunningStepAndLeavesNothing)
    {
        const ClipInfo *l = clip({ QStringLiteral("A001.mov"), { 0, 5 }, 0, 2, 0, { T0, T0 + 5 } });
        // Starts 1 s after the picture, so the first step is making a silence and FFmpeg is called
        // at once.
        ClipInfo *a = recording(QStringLiteral("B001.wav"), { T0 + 1, T0 + 3 }, 2, 48000, 2, "pcm_s16le", {});
        // an FFmpeg that has started its first step and never ends by itself
        const QString started = work.filePath(QStringLiteral("started"));
        const QString hanging = work.filePath(QStringLiteral("ffmpeg"));
        {
            QFile f(hanging);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // The script creates the marker file and then turns into sleep. With exec no shell
            // stays in between, so ending the process ends the sleep itself.
            f.write("#!/bin/sh\n: > '" + started.toUtf8() + "'\nexec sleep 600\n");
        }
        // The block above has closed the file by now; Linux refuses to execute a file that is
        // still open for writing.
        QFile::setPermissions(hanging, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Written by the helper thread while runSoundPlan() reads it on this one, hence atomic. It
        // has to live until the thread is joined.
        std::atomic_bool stop { false };
        // Waits for the marker, so the stop arrives while the step is running. Set earlier, it
        // could end the plan before FFmpeg was started, which is another path than the one tested.
        std::thread stopper([&] {
            while (!QFileInfo::exists(started))
                QThread::yieldCurrentThread();
            stop = true;
        });
        QString why;
        // Blocks this thread until the run ends, which is why the stop has to come from another
        // one.
        const auto input = runSoundPlan(planSound(*l, { a }, true), render(), hanging, &why, &stop);
        stopper.join();
        EXPECT_FALSE(input);
        EXPECT_EQ(why, QString::fromLatin1(kSoundStopped));
        // Neither a silence nor the concat list may remain in the folder.
        EXPECT_EQ(QDir(render()).entryList(QDir::Files), QStringList()) << "what the stopped step wrote stays";
    }

} // namespace
} // namespace kestrune

// The tests bring their own main() so that a QCoreApplication exists for the Qt code they call,
// from before the first test until after the last.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Returns non-zero when a test has failed, which is what a test runner looks at.
    return RUN_ALL_TESTS();
}
