// SPDX-License-Identifier: GPL-3.0-or-later
// The QuickTime timecode rewrite on the layouts other writers make: fragmented MP4,
// a movie with two timecode tracks, a movie with none, an enabled timecode track, a
// track reference that names no track. Each file is made by FFmpeg at test time (and
// touched by hand where FFmpeg never writes that shape), altered the way the Alter
// commands alter it, and read back by ffprobe, MediaInfo and FFmpeg's decoder; then
// reverted. A file that is refused must be left byte for byte as it was.

#include "tcwritetest.h"

#include "container/binaryfile.h"
#include "container/editfile.h"
#include "media/mediaparser.h"
#include "media/qtrewrite.h"

#include <QCryptographicHash>
#include <functional>
#include <memory>

namespace kestrune::test {
namespace {

    // The timecode tags ffprobe reads, stream by stream.
    struct StreamTimecodes {
        QStringList video; // one per video stream, "" where it has none
        QStringList data; // one per timecode (data) stream
        QString format;
    };

    StreamTimecodes probeStreams(const QString &path)
    {
        const ToolRun r = runFfprobe({ QStringLiteral("-v"), QStringLiteral("error"),
            QStringLiteral("-print_format"), QStringLiteral("json"), QStringLiteral("-show_format"),
            QStringLiteral("-show_streams"), path });
        EXPECT_TRUE(r.ok) << r.err.toStdString();
        StreamTimecodes t;
        const QJsonObject root = QJsonDocument::fromJson(r.out).object();
        auto tc = [](const QJsonObject &o) {
            return o.value(QStringLiteral("tags")).toObject().value(QStringLiteral("timecode")).toString();
        };
        t.format = tc(root.value(QStringLiteral("format")).toObject());
        for (const QJsonValue &v : root.value(QStringLiteral("streams")).toArray()) {
            const QJsonObject s = v.toObject();
            const QString type = s.value(QStringLiteral("codec_type")).toString();
            if (type == QLatin1String("video"))
                t.video.append(tc(s));
            else if (type == QLatin1String("data"))
                t.data.append(tc(s));
        }
        return t;
    }

    QByteArray checksum(const QString &path)
    {
        return QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex();
    }

    QByteArray be32(quint32 v)
    {
        QByteArray b(4, '\0');
        qToBigEndian<quint32>(v, b.data());
        return b;
    }

    // The first track of `kind` in the file's movie.
    const Atom *firstTrack(const Mediaparser &p, const char *kind)
    {
        for (const auto &[name, k] : p.trackdict)
            if (k == QLatin1String(kind))
                return p.atomdict.child(u"moov")->child(name);
        return nullptr;
    }

    // The "tkhd" flags of the file's first timecode track; -1 when it has none.
    qint64 timecodeTrackFlags(const QString &path)
    {
        const Mediaparser p(path);
        const Atom *trak = firstTrack(p, "tmcd");
        if (!trak)
            return -1;
        BinaryFile f(path);
        return f.be<quint32>(trak->child(u"tkhd")->position + 8).value_or(0) & 0xffffff;
    }

    // -- shapes FFmpeg does not write, made by hand from what it does ------------------

    // A camera's timecode track: enabled, in the movie, preview and poster.
    void enableTimecodeTrack(const QString &path)
    {
        const Mediaparser p(path);
        const Atom *trak = firstTrack(p, "tmcd");
        ASSERT_NE(trak, nullptr);
        EditFile f(path);
        ASSERT_TRUE(f.writeAt(trak->child(u"tkhd")->position + 8, be32(0x0f)));
    }

    // The picture's timecode reference names track 9, which the movie does not have.
    void danglingTimecodeReference(const QString &path)
    {
        const Mediaparser p(path);
        const Atom *trak = firstTrack(p, "vide");
        ASSERT_NE(trak, nullptr);
        const Atom *tref = trak->child(u"tref");
        ASSERT_NE(tref, nullptr);
        EditFile f(path);
        ASSERT_EQ(f.bytesAt(tref->position + 12, 4), QByteArrayLiteral("tmcd"));
        ASSERT_TRUE(f.writeAt(tref->position + 16, be32(9)));
    }

    struct ShapeCase {
        std::string name;
        QString file;
        QStringList ffmpegArgs; // inputs and output options
        std::function<void(const QString &)> touch; // a change by hand after FFmpeg; may be empty
        bool fragments; // the file holds movie fragments ("moof")
        QStringList original; // the video streams' timecodes as made
        const char *refused; // nullptr: the file is altered; else the reason begins with this
    };

    class QtShapes : public RewriteFixture, public ::testing::WithParamInterface<ShapeCase> { };

    // What every reader must find after a rewrite: each picture, each timecode stream
    // and MediaInfo show `tc`, and the whole file decodes.
    void expectEverywhere(const QString &path, const QString &tc, int videoStreams)
    {
        const StreamTimecodes t = probeStreams(path);
        EXPECT_EQ(t.video, QStringList(videoStreams, tc));
        EXPECT_EQ(t.data, QStringList { tc });
        EXPECT_TRUE(t.format.isEmpty() || t.format == tc) << t.format.toStdString();
        EXPECT_EQ(mediainfoTimecodes(path), QStringList { tc });
        EXPECT_EQ(decodeComplaint(path), QString());
    }

    TEST_P(QtShapes, AlteredFilesReadBackWholeAndRevertRefusedOnesStayAsTheyWere)
    {
        const ShapeCase &c = GetParam();
        const QString path = dir.filePath(c.file);
        QString error;
        ASSERT_TRUE(ffmpeg(c.ffmpegArgs + QStringList { path }, &error)) << error.toStdString();
        if (c.touch) {
            c.touch(path);
            if (HasFatalFailure())
                return;
        }
        ASSERT_EQ(Mediaparser(path).atomdict.child(u"moof") != nullptr, c.fragments);
        ASSERT_EQ(probeStreams(path).video, c.original);
        ASSERT_EQ(decodeComplaint(path), QString());
        const QStringList originalMediainfo = mediainfoTimecodes(path);
        const qint64 flags = timecodeTrackFlags(path);
        const QByteArray before = checksum(path);

        ClipInfo clip(*host, path);
        const TcWriteResult r = clip.setTC(10 * 3600 + 2); // 10:00:02:00 at 25 fps
        if (c.refused) {
            EXPECT_FALSE(r.altered);
            EXPECT_TRUE(r.why.startsWith(QLatin1String(c.refused))) << r.why.toStdString();
            EXPECT_EQ(checksum(path), before);
            EXPECT_EQ(decodeComplaint(path), QString());
            return;
        }
        ASSERT_TRUE(r.altered) << r.why.toStdString();
        EXPECT_EQ(r.timecode, QStringLiteral("10:00:02:00"));
        {
            SCOPED_TRACE("altered");
            expectEverywhere(path, QStringLiteral("10:00:02:00"), static_cast<int>(c.original.size()));
        }
        if (flags >= 0) {
            EXPECT_EQ(timecodeTrackFlags(path), flags); // enabled or not, as the track it replaces
        }

        // a second rewrite starts from the first one's movie
        ASSERT_TRUE(ClipInfo(*host, path).setTC(11 * 3600).altered);
        {
            SCOPED_TRACE("altered again");
            expectEverywhere(path, QStringLiteral("11:00:00:00"), static_cast<int>(c.original.size()));
        }

        const TcWriteResult back = ClipInfo(*host, path).revert();
        ASSERT_TRUE(back.altered) << back.why.toStdString();
        EXPECT_EQ(probeStreams(path).video, c.original);
        EXPECT_EQ(mediainfoTimecodes(path), originalMediainfo);
        EXPECT_EQ(decodeComplaint(path), QString());
    }

    QStringList inputs(bool secondPicture)
    {
        QStringList a = lavfiVideo();
        if (secondPicture)
            a += { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("testsrc2=size=64x48:rate=25") };
        a += lavfiAudio();
        a += { QStringLiteral("-t"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("aac") };
        return a;
    }

    // H.264 with a key frame every 10 frames, so that fragments begin at 0.4 s.
    QStringList h264(const QString &movflags)
    {
        return inputs(false)
            + QStringList { QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-g"),
                  QStringLiteral("10"), QStringLiteral("-timecode"), QStringLiteral("10:00:00:00"),
                  QStringLiteral("-movflags"), movflags };
    }

    const QStringList kMpeg4 { QStringLiteral("-c:v"), QStringLiteral("mpeg4") };
    const QStringList kOneTc { QStringLiteral("-timecode"), QStringLiteral("01:00:00:00") };
    const QString kTc1 = QStringLiteral("01:00:00:00");
    const QString kTc2 = QStringLiteral("02:00:00:00");

    INSTANTIATE_TEST_SUITE_P(Layouts, QtShapes,
        ::testing::Values(
            ShapeCase { "FragmentedEmptyMovie", QStringLiteral("frag.mp4"),
                h264(QStringLiteral("frag_keyframe+empty_moov")), {}, true, { QStringLiteral("10:00:00:00") },
                "a fragmented MP4 (its media lies in movie fragments)" },
            ShapeCase { "FragmentedAfterTheFirstKeyFrame", QStringLiteral("frag2.mp4"),
                h264(QStringLiteral("+frag_keyframe")), {}, true, { QStringLiteral("10:00:00:00") },
                "a fragmented MP4 (its media lies in movie fragments)" },
            // one key frame: the whole clip is the movie's first fragment, and no
            // movie fragment follows
            ShapeCase { "FragmentFlagWithoutFragments", QStringLiteral("frag3.mp4"),
                inputs(false)
                    + QStringList { QStringLiteral("-c:v"), QStringLiteral("libx264"),
                        QStringLiteral("-timecode"), QStringLiteral("10:00:00:00"),
                        QStringLiteral("-movflags"), QStringLiteral("+frag_keyframe") },
                {}, false, { QStringLiteral("10:00:00:00") }, nullptr },
            // each picture with its own timecode track, each named by its picture's "tref"
            ShapeCase { "TwoTimecodeTracks", QStringLiteral("two.mov"),
                inputs(true) + kMpeg4
                    + QStringList { QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"),
                        QStringLiteral("1"), QStringLiteral("-map"), QStringLiteral("2"),
                        QStringLiteral("-metadata:s:v:0"), QStringLiteral("timecode=") + kTc1,
                        QStringLiteral("-metadata:s:v:1"), QStringLiteral("timecode=") + kTc2 },
                {}, false, { kTc1, kTc2 }, nullptr },
            ShapeCase { "MovWithoutTimecode", QStringLiteral("none.mov"), inputs(false) + kMpeg4, {}, false,
                { QString() }, nullptr },
            ShapeCase { "EnabledTimecodeTrack", QStringLiteral("enabled.mov"),
                inputs(false) + kMpeg4 + kOneTc, enableTimecodeTrack, false, { kTc1 }, nullptr },
            // the new movie would name a track it does not have: the write is undone
            ShapeCase { "ReferenceToNoTrack", QStringLiteral("dangling.mov"), inputs(false) + kMpeg4 + kOneTc,
                danglingTimecodeReference, false, { QString() },
                "the rewritten file did not read back whole (track 1 refers (\"tmcd\") to track 9" }),
        ByName());

} // namespace
} // namespace kestrune::test
