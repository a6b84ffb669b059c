// SPDX-License-Identifier: GPL-3.0-or-later
// The timecode rewrite of MXF and Broadcast WAVE files made by FFmpeg at test time,
// read back by ffprobe, MediaInfo and FFmpeg's decoder; the MXF drop-frame flag; and
// files that changed between intake and rewrite, which are left alone.

#include "tcwritetest.h"

#include "media/mediaparser.h"
#include "timecode/timecode.h"

#include <QFileInfo>
#include <functional>
#include <memory>
#include <pugixml.hpp>

namespace kestrune::test {
namespace {

    class MxfBwf : public RewriteFixture {
    public:

        void setProject(const QString &rate, double masterOffset)
        {
            host->prefs().setText("colorsystem", rate);
            host->prefs().set("masteroffset", masterOffset);
        }

        // One second of OP1a MXF: MPEG-2 video and 16-bit PCM sound, with a start timecode.
        QString makeMxf(
            const QString &name, const char *rate, const QString &tc, const QStringList &extra = {})
        {
            const QString path = dir.filePath(name);
            QString error;
            const bool ok = ffmpeg(lavfiVideo(rate) + lavfiAudio() + extra
                    + QStringList { QStringLiteral("-t"), QStringLiteral("1"), QStringLiteral("-c:v"),
                        QStringLiteral("mpeg2video"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"),
                        QStringLiteral("-timecode"), tc, QStringLiteral("-f"), QStringLiteral("mxf"), path },
                &error);
            EXPECT_TRUE(ok) << error.toStdString();
            return path;
        }

        // One second of 16-bit PCM; `bext`: FFmpeg writes a "bext" chunk with time reference 48000.
        QString makeWav(const QString &name, int rate, bool bext)
        {
            const QString path = dir.filePath(name);
            QStringList args = lavfiAudio(rate, 2)
                + QStringList { QStringLiteral("-t"), QStringLiteral("1"), QStringLiteral("-c:a"),
                      QStringLiteral("pcm_s16le") };
            if (bext)
                args += { QStringLiteral("-write_bext"), QStringLiteral("1"), QStringLiteral("-metadata"),
                    QStringLiteral("time_reference=48000") };
            QString error;
            EXPECT_TRUE(ffmpeg(args + QStringList { path }, &error)) << error.toStdString();
            return path;
        }
    };

    // -- what the outside tools read ----------------------------------------------------



    // -- RIFF edits of the test files --------------------------------------------------

    struct ChunkAt {
        qint64 position = -1; // of the identifier
        quint32 size = 0;
    };

    ChunkAt findChunk(const QByteArray &file, const char *id)
    {
        qint64 pos = 12;
        while (pos + 8 <= file.size()) {
            const quint32 size = qFromLittleEndian<quint32>(file.constData() + pos + 4);
            if (file.mid(pos, 4) == id)
                return { pos, size };
            pos += 8 + size + (size & 1);
        }
        return {};
    }

    // Puts `chunk` in front of the chunk `before` (at the end when it is null) and
    // brings the RIFF size up to date.
    void insertChunk(const QString &path, const QByteArray &chunk, const char *before)
    {
        QByteArray bytes = readFile(path);
        const qint64 at = before ? findChunk(bytes, before).position : bytes.size();
        ASSERT_GE(at, 12);
        bytes.insert(at, chunk);
        bytes.replace(4, 4, le32(static_cast<quint32>(bytes.size() - 8)));
        ASSERT_TRUE(writeFile(path, bytes));
    }

    // iXML as recorders write it, with room to spare behind the closing tag.
    QByteArray ixmlChunk(quint64 samples)
    {
        const QByteArray low = QByteArray::number(samples & 0xFFFFFFFFu);
        const QByteArray high = QByteArray::number(samples >> 32);
        const QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<BWFXML>"
                                "<IXML_VERSION>1.61</IXML_VERSION><PROJECT>kestrune</PROJECT>"
                                "<SPEED><MASTER_SPEED>25/1</MASTER_SPEED>"
                                "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>"
            + high + "</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>" + low
            + "</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO></SPEED><BEXT><BWF_TIME_REFERENCE_LOW>" + low
            + "</BWF_TIME_REFERENCE_LOW><BWF_TIME_REFERENCE_HIGH>" + high
            + "</BWF_TIME_REFERENCE_HIGH></BEXT></BWFXML>\r\n";
        return chunk("iXML", QByteArray("\xEF\xBB\xBF") + text + QByteArray(64, ' '));
    }

    // The texts of the iXML time-stamp elements of the file, low parts then high parts.
    struct IxmlStamps {
        QStringList low;
        QStringList high;
    };

    IxmlStamps ixmlStamps(const QString &path)
    {
        const QByteArray bytes = readFile(path);
        const ChunkAt c = findChunk(bytes, "iXML");
        IxmlStamps s;
        if (c.position < 0)
            return s;
        const QByteArray data = bytes.mid(c.position + 8, c.size);
        pugi::xml_document doc;
        if (!doc.load_buffer(data.constData(), static_cast<size_t>(data.size())))
            return { { QStringLiteral("not XML") }, {} };
        auto texts = [&](const char *xpath) {
            QStringList out;
            for (const pugi::xpath_node &n : doc.select_nodes(xpath))
                out.append(QString::fromUtf8(n.node().child_value()));
            return out;
        };
        s.low = texts("//TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO | //BWF_TIME_REFERENCE_LOW");
        s.high = texts("//TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI | //BWF_TIME_REFERENCE_HIGH");
        return s;
    }

    // -- MXF ------------------------------------------------------------------------

    struct MxfCase {
        std::string name;
        const char *rate; // FFmpeg's video rate
        QString made; // the timecode FFmpeg gives the file
        QString colorsystem;
        double masterOffset;
        QString expected; // the timecode written: ltcrange[0] + masterOffset
    };

    void PrintTo(const MxfCase &c, std::ostream *os)
    {
        *os << c.name;
    }

    class MxfRewrite : public MxfBwf, public ::testing::WithParamInterface<MxfCase> { };

    // Every start-timecode value and drop-frame flag of the header metadata is
    // written, nothing else; ffprobe and MediaInfo read the new start and FFmpeg
    // still decodes the file.
    TEST_P(MxfRewrite, EveryReaderSeesTheNewStart)
    {
        const MxfCase &c = GetParam();
        setProject(c.colorsystem, c.masterOffset);
        const QString path = makeMxf(QStringLiteral("clip.mxf"), c.rate, c.made);
        ASSERT_EQ(ffprobeTimecode(path).timecodes, QStringList { c.made });
        ASSERT_EQ(mediainfoPackageTimecodes(path), (QStringList { c.made, c.made }));

        ClipInfo clip(*host, path);
        ASSERT_TRUE(clip.destructiveChangeAllowed);
        ASSERT_TRUE(clip.probeBlocking()) << clip.probeError.toStdString();
        EXPECT_EQ(clip.fps, c.colorsystem); // a ";" in FFmpeg's timecode made it drop frame
        ASSERT_GE(clip.mxftcpos.size(), 2); // material and source package
        ASSERT_EQ(clip.mxfdroppos.size(), clip.mxftcpos.size());
        const Timecode target(c.colorsystem, c.expected);
        // half a frame into it, so that no rounding of the seconds decides the frame
        const double start = target.secs() - c.masterOffset + 0.5 / target.intFramerate();
        clip.ltcrange = { start, start + 1 };

        const QByteArray before = readFile(path);
        const TcWriteResult r = clip.setTC(clip.ltcrange[0]);
        ASSERT_TRUE(r.altered) << r.why.toStdString();
        EXPECT_EQ(r.timecode, c.expected);

        QByteArray expected = before;
        for (qint64 p : clip.mxftcpos)
            expected.replace(p, 8, be64(static_cast<quint64>(target.frame_number())));
        for (qint64 p : clip.mxfdroppos)
            expected[p] = clip.fps->contains(QLatin1Char('d')) ? '\1' : '\0';
        EXPECT_TRUE(readFile(path) == expected) << "bytes other than the timecode values changed";

        EXPECT_EQ(ffprobeTimecode(path).timecodes, QStringList { c.expected });
        EXPECT_EQ(mediainfoPackageTimecodes(path), (QStringList { c.expected, c.expected }));
        EXPECT_EQ(decodeComplaint(path), QString());

        ClipInfo again(*host, path);
        ASSERT_TRUE(again.probeBlocking()) << again.probeError.toStdString();
        EXPECT_EQ(again.tc, c.expected);
        EXPECT_EQ(again.mxftcpos, clip.mxftcpos);
    }

    INSTANTIATE_TEST_SUITE_P(Files, MxfRewrite,
        ::testing::Values(MxfCase { "Pal25", "25", QStringLiteral("01:00:00:00"), QStringLiteral("25"), 0,
                              QStringLiteral("10:00:00:00") },
            MxfCase { "Pal25WithMasterOffset", "25", QStringLiteral("01:00:00:00"), QStringLiteral("25"),
                3600, QStringLiteral("10:00:12:12") },
            MxfCase { "Ntsc2997DropFrame", "30000/1001", QStringLiteral("01:00:00;00"),
                QStringLiteral("29.97d"), 0, QStringLiteral("10:00:00;00") },
            // a label just after a dropped pair: 10:01:00;00 and ;01 do not exist
            MxfCase { "Ntsc2997DropFrameWithMasterOffset", "30000/1001", QStringLiteral("00:59:59;29"),
                QStringLiteral("29.97d"), -1800, QStringLiteral("10:01:00;02") }),
        ByName());

    struct DropFlagCase {
        std::string name;
        const char *fileRate; // the rate FFmpeg makes the file at
        QString clipFps; // the clip's own rate
        QString colorsystem; // the project rate
        int flag;
        QString counted; // the rate the start is counted at
        std::optional<QString> ltcFps = std::nullopt;
    };

    void PrintTo(const DropFlagCase &c, std::ostream *os)
    {
        *os << c.name;
    }

    class MxfDropFlag : public MxfBwf, public ::testing::WithParamInterface<DropFlagCase> { };

    // The start is counted at the rate of the file's own timecode (its rounded base, run
    // at 1000/1001 when the clip is), whatever the project rate; the flag follows the
    // clip's own rate, or its LTC's counting when the LTC runs at that very rate.
    TEST_P(MxfDropFlag, FollowsTheClipsOwnRate)
    {
        const DropFlagCase &c = GetParam();
        setProject(c.colorsystem, 0);
        const QString path = makeMxf(QStringLiteral("flag.mxf"), c.fileRate, QStringLiteral("01:00:00:00"));
        ClipInfo clip(*host, path);
        clip.fps = c.clipFps;
        clip.ltcfps = c.ltcFps;
        clip.ltcrange = { 7200.5, 7201.5 };
        ASSERT_FALSE(clip.mxfdroppos.isEmpty());

        const TcWriteResult r = clip.setTC(clip.ltcrange[0]);
        ASSERT_TRUE(r.altered) << r.why.toStdString();
        const QByteArray after = readFile(path);
        for (qint64 p : clip.mxfdroppos)
            EXPECT_EQ(after.at(p), char(c.flag)) << "at " << p;
        const Timecode start = Timecode::fromSeconds(c.counted, 7200.5);
        for (qint64 p : clip.mxftcpos)
            EXPECT_EQ(qFromBigEndian<quint64>(after.constData() + p), static_cast<quint64>(start.frame_number()))
                << "at " << p;
        // what the file shows, read back
        EXPECT_EQ(r.timecode, start.toString());
    }

    INSTANTIATE_TEST_SUITE_P(Rates, MxfDropFlag,
        ::testing::Values(DropFlagCase { "DropClipNonDropProject", "30000/1001", QStringLiteral("29.97d"),
                              QStringLiteral("29.97"), 1, QStringLiteral("29.97d") },
            DropFlagCase { "DropClipDropProject", "30000/1001", QStringLiteral("29.97d"),
                QStringLiteral("29.97d"), 1, QStringLiteral("29.97d") },
            DropFlagCase { "Drop5994ClipNonDropProject", "60000/1001", QStringLiteral("59.94d"),
                QStringLiteral("59.94"), 1, QStringLiteral("59.94d") },
            DropFlagCase { "NonDropClipDropProject", "30000/1001", QStringLiteral("29.97"),
                QStringLiteral("29.97d"), 0, QStringLiteral("29.97") },
            DropFlagCase { "PalClipPalProject", "25", QStringLiteral("25"), QStringLiteral("25"), 0,
                QStringLiteral("25") },
            DropFlagCase { "PalClipDropProject", "25", QStringLiteral("25"), QStringLiteral("29.97d"), 0,
                QStringLiteral("25") },
            DropFlagCase { "DropClipPalProject", "30000/1001", QStringLiteral("29.97d"), QStringLiteral("25"), 1,
                QStringLiteral("29.97d") },
            // non-drop clip whose LTC is drop frame at the same speed: the LTC label itself
            DropFlagCase { "NonDropClipDropLtc", "30000/1001", QStringLiteral("29.97"), QStringLiteral("25"), 1,
                QStringLiteral("29.97d"), QStringLiteral("29.97d") },
            // 25 fps LTC on a 29.97 clip: counted at the clip's rate
            DropFlagCase { "NonDropClipPalLtc", "30000/1001", QStringLiteral("29.97"), QStringLiteral("25"), 0,
                QStringLiteral("29.97"), QStringLiteral("25") }),
        ByName());

    struct MxfChangedCase {
        std::string name;
        // changes the file or the record after intake
        std::function<void(MxfBwf &t, ClipInfo &clip, const QString &path)> change;
        const char *why; // the reason contains this
    };

    void PrintTo(const MxfChangedCase &c, std::ostream *os)
    {
        *os << c.name;
    }

    class MxfChanged : public MxfBwf, public ::testing::WithParamInterface<MxfChangedCase> { };

    // The positions are checked against the file before the first byte is written.
    TEST_P(MxfChanged, NothingIsWritten)
    {
        const MxfChangedCase &c = GetParam();
        setProject(QStringLiteral("25"), 0);
        const QString path = makeMxf(QStringLiteral("changed.mxf"), "25", QStringLiteral("01:00:00:00"));
        ClipInfo clip(*host, path);
        ASSERT_FALSE(clip.mxftcpos.isEmpty());
        clip.fps = QStringLiteral("25"); // as its probe finds
        clip.ltcrange = { 36000, 36001 };
        c.change(*this, clip, path);

        const QByteArray before = readFile(path);
        const TcWriteResult r = clip.setTC(clip.ltcrange[0]);
        EXPECT_FALSE(r.altered);
        EXPECT_TRUE(r.why.contains(QLatin1String(c.why))) << r.why.toStdString();
        EXPECT_TRUE(r.timecode.isEmpty());
        EXPECT_TRUE(readFile(path) == before) << "the file was written";
    }

    const char *kChanged = "changed since it was read";

    INSTANTIATE_TEST_SUITE_P(Cases, MxfChanged,
        ::testing::Values(
            // made again by FFmpeg with more streams: the header metadata moved
            MxfChangedCase { "MadeAgainWithAnotherLayout",
                [](MxfBwf &fixture, ClipInfo &clip, const QString &path) {
                    QFile::remove(path);
                    fixture.makeMxf(QFileInfo(path).fileName(), "25", QStringLiteral("01:00:00:00"),
                        lavfiAudio(48000, 2)
                            + QStringList { QStringLiteral("-map"), QStringLiteral("0"),
                                QStringLiteral("-map"), QStringLiteral("1"), QStringLiteral("-map"),
                                QStringLiteral("2") });
                    ASSERT_NE(Mediaparser(path).mxftcpos, clip.mxftcpos);
                },
                kChanged },
            MxfChangedCase { "RecordPositionOffByOne",
                [](MxfBwf &, ClipInfo &clip, const QString &) { clip.mxftcpos.last() += 1; }, kChanged },
            MxfChangedCase { "PositionPastTheEnd",
                [](MxfBwf &, ClipInfo &clip, const QString &path) {
                    clip.mxftcpos.append(QFileInfo(path).size() + 100);
                },
                kChanged },
            MxfChangedCase { "DropPositionPastTheEnd",
                [](MxfBwf &, ClipInfo &clip, const QString &path) {
                    clip.mxfdroppos.append(QFileInfo(path).size());
                },
                kChanged },
            MxfChangedCase { "FileCutInsideTheHeader",
                [](MxfBwf &, ClipInfo &clip, const QString &path) {
                    QFile f(path);
                    ASSERT_TRUE(f.resize(clip.mxftcpos.first() + 4));
                },
                kChanged },
            MxfChangedCase { "NoLongerMxf",
                [](MxfBwf &, ClipInfo &, const QString &path) {
                    ASSERT_TRUE(writeFile(path, QByteArray(200000, 'x')));
                },
                "no MXF header partition" },
            // its drop-frame flag comes from the rate its probe finds
            MxfChangedCase { "NotProbedYet",
                [](MxfBwf &, ClipInfo &clip, const QString &) { clip.fps = QStringLiteral("unknown"); },
                "still being read" }),
        ByName());

    // -- Broadcast WAVE ------------------------------------------------------------------

    enum class Ixml { None, BeforeData, AfterData };

    struct BwfCase {
        std::string name;
        int rate;
        bool bext; // made with one; otherwise Alter appends one
        Ixml ixml;
        double start; // ltcrange[0]
        quint64 samples; // the time reference expected
    };

    void PrintTo(const BwfCase &c, std::ostream *os)
    {
        *os << c.name;
    }

    class BwfRewrite : public MxfBwf, public ::testing::WithParamInterface<BwfCase> { };

    // The time reference and the iXML time stamps carry start x sample rate (the
    // master offset is not added); FFmpeg reads it and decodes the file.
    TEST_P(BwfRewrite, TimeReferenceAndIxmlCarryTheNewStart)
    {
        const BwfCase &c = GetParam();
        setProject(QStringLiteral("25"), 600);
        const QString path = makeWav(QStringLiteral("sound.wav"), c.rate, c.bext);
        if (c.ixml != Ixml::None)
            insertChunk(path, ixmlChunk(48000), c.ixml == Ixml::BeforeData ? "data" : nullptr);
        ASSERT_EQ(decodeComplaint(path), QString());

        const qint64 size = QFileInfo(path).size();
        ClipInfo clip(*host, path);
        EXPECT_EQ(clip.rifflist.contains(QStringLiteral("bext")), c.bext);
        EXPECT_EQ(QFileInfo(path).size(), size) << "taking a file in never writes into it";
        clip.ltcrange = { c.start, c.start + 1 };
        const TcWriteResult r = clip.setTC(clip.ltcrange[0]);
        ASSERT_TRUE(r.altered) << r.why.toStdString();
        // a file without "bext" receives one from Alter: 602 bytes and the chunk header
        const qint64 grown = c.bext ? size : size + 610;
        EXPECT_EQ(QFileInfo(path).size(), grown);

        EXPECT_EQ(ffprobeFormatTags(path).value(QStringLiteral("time_reference")).toString(), QString::number(c.samples));
        EXPECT_EQ(decodeComplaint(path), QString());
        if (c.ixml != Ixml::None) {
            const IxmlStamps s = ixmlStamps(path);
            const QString low = QString::number(c.samples & 0xFFFFFFFFu);
            const QString high = QString::number(c.samples >> 32);
            EXPECT_EQ(s.low, (QStringList { low, low }));
            EXPECT_EQ(s.high, (QStringList { high, high }));
        }
        ClipInfo again(*host, path);
        EXPECT_EQ(again.sam, static_cast<qint64>(c.samples));
        EXPECT_EQ(r.timecode, again.tc); // what the file shows, read back
        EXPECT_EQ(QFileInfo(path).size(), grown);
    }

    INSTANTIATE_TEST_SUITE_P(Files, BwfRewrite,
        ::testing::Values(BwfCase { "FfmpegBwf", 48000, true, Ixml::None, 3600, 172800000 },
            BwfCase { "FfmpegWavWithoutBext", 96000, false, Ixml::None, 3600.5, 345648000 },
            BwfCase { "IxmlBeforeData", 48000, true, Ixml::BeforeData, 36000.02, 1728000960 },
            BwfCase { "IxmlAfterDataWithoutBext", 44100, false, Ixml::AfterData, 43200.25, 1905131025 },
            // past 32 bits: the iXML low parts take the low 32 bits, the high parts the rest
            BwfCase { "CountPast32Bits", 96000, true, Ixml::BeforeData, 13 * 3600, 4492800000 }),
        ByName());

    // A slave whose start the matching did not find keeps its file as it is.
    TEST_F(MxfBwf, WavWithoutStartIsNotAltered)
    {
        const QString path = makeWav(QStringLiteral("slave.wav"), 48000, true);
        insertChunk(path, ixmlChunk(48000), "data");
        ClipInfo clip(*host, path);
        const QByteArray before = readFile(path);
        ASSERT_EQ(clip.ltcrange[0], -1);
        const TcWriteResult r = clip.setTC(clip.ltcrange[0]);
        EXPECT_FALSE(r.altered);
        EXPECT_EQ(r.why, QString::fromLatin1(kWhyStartUnknown));
        EXPECT_TRUE(readFile(path) == before);
        EXPECT_EQ(clip.newsamasseconds, -1);
    }

    struct BwfChangedCase {
        std::string name;
        std::function<void(const QString &path)> change; // after intake
        const char *chunk; // the chunk named in the reason
    };

    void PrintTo(const BwfChangedCase &c, std::ostream *os)
    {
        *os << c.name;
    }

    class BwfChanged : public MxfBwf, public ::testing::WithParamInterface<BwfChangedCase> { };

    // Every chunk that would be written is checked against the file first (identifier
    // and size at the recorded place); one that does not hold stops the whole write.
    TEST_P(BwfChanged, NothingIsWritten)
    {
        const BwfChangedCase &c = GetParam();
        const QString path = makeWav(QStringLiteral("changed.wav"), 48000, true);
        insertChunk(path, ixmlChunk(48000), "data");
        ClipInfo clip(*host, path);
        ASSERT_TRUE(clip.rifflist.contains(QStringLiteral("iXML")));
        c.change(path);
        const QByteArray before = readFile(path);

        clip.ltcrange = { 3600, 3601 };
        const TcWriteResult r = clip.setTC(clip.ltcrange[0]);
        EXPECT_FALSE(r.altered);
        EXPECT_TRUE(r.why.contains(QLatin1String(kChanged))) << r.why.toStdString();
        EXPECT_TRUE(r.why.contains(QLatin1String(c.chunk))) << r.why.toStdString();
        EXPECT_TRUE(readFile(path) == before) << "the file was written";
    }

    INSTANTIATE_TEST_SUITE_P(Cases, BwfChanged,
        ::testing::Values(
            // another program put a chunk in front: "bext" and "iXML" moved
            BwfChangedCase { "ChunkInsertedInFront",
                [](const QString &path) { insertChunk(path, chunk("JUNK", QByteArray(28, '\0')), "bext"); },
                "bext" },
            // the iXML written again, longer, in the same place: "bext" still holds
            BwfChangedCase { "IxmlGrew",
                [](const QString &path) {
                    QByteArray bytes = readFile(path);
                    const ChunkAt x = findChunk(bytes, "iXML");
                    const QByteArray data = bytes.mid(x.position + 8, x.size) + QByteArray(16, ' ');
                    bytes.replace(x.position, 8 + x.size + (x.size & 1), chunk("iXML", data));
                    bytes.replace(4, 4, le32(static_cast<quint32>(bytes.size() - 8)));
                    ASSERT_TRUE(writeFile(path, bytes));
                },
                "iXML" },
            BwfChangedCase { "IxmlRenamed",
                [](const QString &path) {
                    QByteArray bytes = readFile(path);
                    bytes.replace(findChunk(bytes, "iXML").position, 4, "JUNK");
                    ASSERT_TRUE(writeFile(path, bytes));
                },
                "iXML" },
            BwfChangedCase { "BextSizeChanged",
                [](const QString &path) {
                    QByteArray bytes = readFile(path);
                    const ChunkAt b = findChunk(bytes, "bext");
                    bytes.replace(b.position + 4, 4, le32(b.size - 2)); // the rest left as it is
                    ASSERT_TRUE(writeFile(path, bytes));
                },
                "bext" },
            BwfChangedCase { "FileCutBeforeTheIxml",
                [](const QString &path) {
                    QFile f(path);
                    ASSERT_TRUE(f.resize(findChunk(readFile(path), "iXML").position + 6));
                },
                "iXML" }),
        ByName());

} // namespace
} // namespace kestrune::test
