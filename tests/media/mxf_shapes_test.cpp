// SPDX-License-Identifier: GPL-3.0-or-later
// The MXF start timecode rewritten in files of the shapes other writers make:
// FFmpeg's OP1a, OP-Atom (picture, sound) and D-10, and hand-built files in the
// layouts of bmx (header metadata repeated in body and footer partitions, an open
// header, an Avid OP-Atom file whose start lies in the source clip's StartPosition
// with an auxiliary timecode, a file package whose timecode starts an origin before
// the material's). Each is read back by ffprobe and MediaInfo where they read that
// shape, and by our reader, every copy of the header metadata checked. A refused
// file is left byte for byte as it was.

#include "mxfbuilder.h"
#include "tcwritetest.h"

#include "container/editfile.h"
#include "media/mxfreader.h"
#include "timecode/timecode.h"

#include <functional>
#include <memory>

namespace kestrune::test {
namespace {


    QStringList ffmpegArgs(std::initializer_list<const char *> args)
    {
        QStringList out;
        for (const char *a : args)
            out.append(QString::fromLatin1(a));
        return out;
    }

    using Maker = std::function<bool(const QString &path, QString *error)>;

    Maker byFfmpeg(const QStringList &args)
    {
        return [args](const QString &path, QString *error) {
            return ffmpeg(args + QStringList { path }, error);
        };
    }

    Maker byHand(const mxf::Shape &shape)
    {
        return [shape](const QString &path, QString *) { return writeFile(path, mxf::build(shape)); };
    }

    // Avid OP-Atom as bmx writes it: the tape's timecode track numbered 1 starts at 0, the
    // file package's source clip starts 10:00:00:00 into the tape, an auxiliary timecode
    // (track 3, after a Filler as long as that start) carries 15:02:15:23; no timecode
    // in the material package.
    mxf::Shape avidOpAtom()
    {
        mxf::Shape s;
        s.opAtom = true;
        s.tape = true;
        s.fileClipStart = 900000;
        s.tapeTcs = { mxf::Tc { 0, 25, false, 1, QStringLiteral("TC1") },
            mxf::Tc { 1353398, 25, false, 3, QStringLiteral("AUXTC1"), 900000 } };
        return s;
    }

    // OP1a as bmx writes it with --single-pass: an open, incomplete header and a closed,
    // complete footer repeating the header metadata.
    mxf::Shape singlePass(bool bodyCopy, bool ntsc = false)
    {
        mxf::Shape s;
        s.materialTc = mxf::Tc { 900000, 25, false, 0, QStringLiteral("TC1") };
        if (ntsc) {
            s.rateNum = 30000;
            s.rateDen = 1001;
            s.materialTc = mxf::Tc { 1078920, 30, false, 0, QStringLiteral("TC1") }; // 10:00:00:00 at 30
        }
        s.fileTc = s.materialTc;
        s.headerClosed = bodyCopy;
        s.bodyCopy = bodyCopy;
        return s;
    }

    // bmx --out-start 25: the file package's tracks have Origin 25 and its timecode
    // starts a second before the material's.
    mxf::Shape originOffset()
    {
        mxf::Shape s;
        s.materialTc = mxf::Tc { 900000, 25, false, 0, QStringLiteral("TC1") };
        s.fileTc = mxf::Tc { 900000 - 25, 25, false, 0, QStringLiteral("TC1") };
        s.fileOrigin = 25;
        return s;
    }

    struct ShapeCase {
        std::string name;
        Maker make;
        QString ltc; // the LTC label written
        int copies; // copies of the header metadata
        QStringList ffprobe; // ffprobe's "timecode" tags afterwards (format, then streams)
        QStringList mediainfo; // MediaInfo's package timecodes afterwards
        QString rate = QStringLiteral("25"); // the project rate: the rate of a file without video
    };

    void PrintTo(const ShapeCase &c, std::ostream *os)
    {
        *os << c.name;
    }

    class MxfFiles : public RewriteFixture {
    public:
        void SetUp() override
        {
            RewriteFixture::SetUp();
            host->prefs().setText("colorsystem", QStringLiteral("25"));
            host->prefs().set("masteroffset", 0.0);
        }
    };

    class MxfShapes : public MxfFiles, public ::testing::WithParamInterface<ShapeCase> { };

    // The components a rewrite touches, by position: their start as readers show it.
    QMap<qint64, qint64> shownByPosition(const MxfReader &r, bool auxiliary)
    {
        QMap<qint64, qint64> out;
        for (const MxfTimecodeComponent &tc : r.timecodes)
            if (tc.startPos && tc.auxiliary == auxiliary)
                out.insert(*tc.startPos, *tc.shown());
        return out;
    }

    TEST_P(MxfShapes, EveryReaderAndEveryCopyShowsTheLtc)
    {
        const ShapeCase &c = GetParam();
        const QString path = dir.filePath(QStringLiteral("clip.mxf"));
        QString error;
        ASSERT_TRUE(c.make(path, &error)) << error.toStdString();
        const QByteArray before = readFile(path);
        const MxfReader was(path);
        ASSERT_EQ(was.copies.size(), c.copies);

        host->prefs().setText("colorsystem", c.rate);
        ClipInfo clip(*host, path);
        ASSERT_TRUE(clip.destructiveChangeAllowed);
        ASSERT_TRUE(clip.probeBlocking()) << clip.probeError.toStdString();
        const Timecode target(c.rate, c.ltc);
        const double start = target.secs() + 0.5 / target.intFramerate(); // no rounding decides
        clip.ltcrange = { start, start + 1 };
        const TcWriteResult r = clip.setTC(clip.ltcrange[0]);
        ASSERT_TRUE(r.altered) << r.why.toStdString();
        EXPECT_EQ(r.timecode, c.ltc);

        // our reader: in every copy the file's start is the LTC, every other package kept
        // its distance from it, auxiliary timecodes kept theirs
        const MxfReader now(path);
        ASSERT_EQ(now.copies, was.copies);
        const qint64 frames = target.frame_number();
        for (int copy = 0; copy < now.copies.size(); ++copy) {
            const MxfTimecodeComponent *ref = now.reference(copy);
            const MxfTimecodeComponent *oldRef = was.reference(copy);
            ASSERT_TRUE(ref && oldRef) << "copy " << copy;
            EXPECT_EQ(ref->shown(), frames) << "copy " << copy;
            for (const MxfTimecodeComponent &tc : now.timecodes) {
                if (tc.copy != copy || tc.auxiliary)
                    continue;
                const qint64 kept = shownByPosition(was, false).value(*tc.startPos) - *oldRef->shown();
                EXPECT_EQ(*tc.shown() - *ref->shown(), kept) << "copy " << copy << " at " << *tc.startPos;
                EXPECT_EQ(tc.drop, std::optional<bool>(c.rate.endsWith(QLatin1Char('d')))) << "copy " << copy;
            }
        }
        EXPECT_EQ(shownByPosition(now, true), shownByPosition(was, true)) << "auxiliary timecodes changed";

        // nothing but the values of the rewritten components changed
        QByteArray expected = readFile(path);
        for (const MxfTimecodeComponent &tc : was.timecodes) {
            if (tc.auxiliary)
                continue;
            expected.replace(*tc.startPos, 8, before.mid(*tc.startPos, 8));
            if (tc.dropPos)
                expected[*tc.dropPos] = before.at(*tc.dropPos);
        }
        EXPECT_TRUE(expected == before) << "bytes other than the timecode values changed";

        EXPECT_EQ(ffprobeTimecode(path).timecodes, c.ffprobe);
        EXPECT_EQ(mediainfoPackageTimecodes(path), c.mediainfo);
        ClipInfo again(*host, path);
        ASSERT_TRUE(again.probeBlocking()) << again.probeError.toStdString();
        EXPECT_EQ(again.tc, c.ltc) << "our own probe";
    }

    const QString kLtc = QStringLiteral("14:23:10:00");

    INSTANTIATE_TEST_SUITE_P(Writers, MxfShapes,
        ::testing::Values(ShapeCase { "FfmpegOp1a",
                              byFfmpeg(lavfiVideo() + lavfiAudio()
                                  + ffmpegArgs({ "-frames:v", "2", "-t", "0.08", "-c:v", "mpeg2video", "-c:a",
                                      "pcm_s16le", "-timecode", "10:00:00:00", "-f", "mxf" })),
                              kLtc, 1, { kLtc }, { kLtc, kLtc } },
            ShapeCase { "FfmpegOpAtomPicture",
                byFfmpeg(ffmpegArgs({ "-f", "lavfi", "-i", "testsrc=size=256x128:rate=25", "-frames:v", "1",
                    "-c:v", "dnxhd", "-profile:v", "dnxhr_lb", "-pix_fmt", "yuv422p", "-timecode",
                    "10:00:00:00", "-f", "mxf_opatom" })),
                kLtc, 1, { kLtc }, { kLtc, kLtc } },
            ShapeCase { "FfmpegOpAtomSound",
                byFfmpeg(lavfiAudio()
                    + ffmpegArgs({ "-t", "0.08", "-c:a", "pcm_s16le", "-mxf_audio_edit_rate", "25",
                        "-timecode", "10:00:00:00", "-f", "mxf_opatom" })),
                kLtc, 1, { kLtc }, { kLtc, kLtc } },
            ShapeCase { "FfmpegD10",
                byFfmpeg(ffmpegArgs({ "-f", "lavfi", "-i", "testsrc=size=720x608:rate=25", "-frames:v", "1",
                    "-vf", "setfield=tff", "-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-g", "1", "-flags",
                    "+ildct+ilme", "-top", "1", "-b:v", "30M", "-minrate", "30M", "-maxrate", "30M",
                    "-bufsize", "1200000", "-rc_init_occupancy", "1200000", "-rc_max_vbv_use", "1",
                    "-rc_min_vbv_use", "1", "-dc", "10", "-intra_vlc", "1", "-qmin", "1", "-qmax", "28",
                    "-ps", "1", "-timecode", "10:00:00:00", "-f", "mxf_d10" })),
                kLtc, 1, { kLtc }, { kLtc, kLtc } },
            ShapeCase { "SinglePassFooterRepeatsHeader", byHand(singlePass(false)), kLtc, 2, { kLtc },
                { kLtc, kLtc } },
            // from 10:00:00:00 non-drop to a drop-frame LTC: every copy's flag is set
            ShapeCase { "SinglePassDropFrame", byHand(singlePass(false, true)), QStringLiteral("14:23:10;02"),
                2, { QStringLiteral("14:23:10;02") },
                { QStringLiteral("14:23:10;02"), QStringLiteral("14:23:10;02") }, QStringLiteral("29.97d") },
            // MediaInfo lists the body partition's copy as well
            ShapeCase { "BodyAndFooterRepeatHeader", byHand(singlePass(true)), kLtc, 3, { kLtc },
                { kLtc, kLtc, kLtc, kLtc } },
            // ffprobe and bmx add the source clip's StartPosition to the tape's timecode:
            // 04:23:10:00 is written so that they read 14:23:10:00
            ShapeCase { "AvidOpAtomStartPosition", byHand(avidOpAtom()), kLtc, 2, { kLtc },
                { QStringLiteral("04:23:10:00"), QStringLiteral("15:02:15:23") } },
            ShapeCase { "FilePackageOrigin", byHand(originOffset()), kLtc, 2, { kLtc },
                { kLtc, QStringLiteral("14:23:09:00") } }),
        ByName());

    struct RefusedCase {
        std::string name;
        mxf::Shape shape;
        QString ltc;
        const char *why;
    };

    void PrintTo(const RefusedCase &c, std::ostream *os)
    {
        *os << c.name;
    }

    class MxfRefused : public MxfFiles, public ::testing::WithParamInterface<RefusedCase> { };

    // A start that no value of the file's timecode components can show is refused, the
    // file untouched.
    TEST_P(MxfRefused, FileIsUntouched)
    {
        const RefusedCase &c = GetParam();
        const QString path = dir.filePath(QStringLiteral("refused.mxf"));
        ASSERT_TRUE(writeFile(path, mxf::build(c.shape)));
        const QByteArray before = readFile(path);
        ClipInfo clip(*host, path);
        ASSERT_TRUE(clip.probeBlocking()) << clip.probeError.toStdString();
        const double start = Timecode(QStringLiteral("25"), c.ltc).secs() + 0.02;
        clip.ltcrange = { start, start + 1 };
        const TcWriteResult r = clip.setTC(clip.ltcrange[0]);
        EXPECT_FALSE(r.altered);
        EXPECT_TRUE(r.why.contains(QLatin1String(c.why))) << r.why.toStdString();
        EXPECT_TRUE(readFile(path) == before) << "the file was written";
    }

    mxf::Shape mixedBases()
    {
        mxf::Shape s = singlePass(false);
        s.fileTc = mxf::Tc { 1800000, 50, false, 0, QStringLiteral("TC1") };
        return s;
    }

    INSTANTIATE_TEST_SUITE_P(Shapes, MxfRefused,
        ::testing::Values(
            // the source clip starts 10:00:00:00 into the tape: 05:00:00:00 would need a
            // negative tape timecode
            RefusedCase { "StartBeforeTheSourceClipsStartPosition", avidOpAtom(),
                QStringLiteral("05:00:00:00"), "negative" },
            RefusedCase {
                "NoTimecodeAtAll", mxf::Shape {}, QStringLiteral("05:00:00:00"), "it has no timecode track to rewrite" }),
        ByName());

    // A 50 fps file package timecode beside a 25 fps material one moves by twice the frames.
    TEST_F(MxfFiles, OtherBasesMoveByTheSameTime)
    {
        const QString path = dir.filePath(QStringLiteral("mixed.mxf"));
        ASSERT_TRUE(writeFile(path, mxf::build(mixedBases())));
        ClipInfo clip(*host, path);
        ASSERT_TRUE(clip.probeBlocking()) << clip.probeError.toStdString();
        const double start = Timecode(QStringLiteral("25"), kLtc).secs() + 0.02;
        clip.ltcrange = { start, start + 1 };
        const TcWriteResult r = clip.setTC(clip.ltcrange[0]);
        ASSERT_TRUE(r.altered) << r.why.toStdString();
        const MxfReader now(path);
        for (const MxfTimecodeComponent &tc : now.timecodes) {
            ASSERT_TRUE(tc.start);
            EXPECT_EQ(static_cast<qint64>(*tc.start), tc.roundedBase == 50 ? 2 * 1294750 : 1294750)
                << "at " << *tc.startPos;
        }
        EXPECT_EQ(mediainfoPackageTimecodes(path), (QStringList { kLtc, kLtc }));
        EXPECT_EQ(ffprobeTimecode(path).timecodes, QStringList { kLtc });
    }

    // A write that fails at any step, with part of its bytes written or none, leaves the
    // file as it was: the bytes already written in any copy are put back.
    TEST_F(MxfFiles, FailedWriteLeavesTheFileAsItWas)
    {
        const QByteArray original = mxf::build(singlePass(true));
        const double start = Timecode(QStringLiteral("25"), kLtc).secs() + 0.02;
        auto alter = [&](const QString &path) {
            ClipInfo clip(*host, path);
            clip.fps = std::nullopt; // no video, as its probe finds
            clip.ltcrange = { start, start + 1 };
            return clip.setTC(clip.ltcrange[0]);
        };
        const QString done = dir.filePath(QStringLiteral("done.mxf"));
        ASSERT_TRUE(writeFile(done, original));
        int steps = 0;
        {
            ScopedWriteHook count([&](const WriteStep &) {
                ++steps;
                return WriteVerdict {};
            });
            ASSERT_TRUE(alter(done).altered);
        }
        ASSERT_EQ(steps, 13) << "3 copies of 2 packages: 6 values and 6 flags, and the sync";
        for (int at = 0; at < steps; ++at)
            for (const bool half : { false, true }) {
                SCOPED_TRACE("step " + std::to_string(at) + (half ? ", half written" : ", nothing written"));
                const QString p = dir.filePath(QStringLiteral("fault.mxf"));
                ASSERT_TRUE(writeFile(p, original));
                int step = 0;
                ScopedWriteHook hook([&](const WriteStep &s) {
                    if (step++ != at)
                        return WriteVerdict {};
                    return WriteVerdict { WriteVerdict::Fail, half ? s.size / 2 : 0 };
                });
                const TcWriteResult r = alter(p);
                EXPECT_FALSE(r.altered);
                EXPECT_TRUE(r.why.contains(QLatin1String("failed"))) << r.why.toStdString();
                EXPECT_TRUE(readFile(p) == original);
            }
    }

} // namespace
} // namespace kestrune::test
