// SPDX-License-Identifier: GPL-3.0-or-later
// Broadcast WAVE files in the shapes recorders write (the samples made by FFmpeg, the
// "bext" and iXML chunks laid out around them here), altered through the clip record:
// iXML time stamps that outgrow their chunk, iXML ahead of other chunks, iXML last,
// RF64, and the speed lines "-ND", "-nd" and "-DF". Read back by our own reader,
// ffprobe and MediaInfo; FFmpeg decodes the same samples before and after.

#include "tcwritetest.h"

#include "container/wav.h"
#include "timecode/numtext.h"
#include "timecode/timecode.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <functional>
#include <memory>
#include <pugixml.hpp>

namespace kestrune::test {
namespace {

    constexpr quint64 kOneOClock = 172800000; // 01:00:00:00 at 48 kHz: nine digits

    // The iXML a recorder writes: its speed, the time stamp in the "SPEED" and "BEXT"
    // sections, and `padding` blanks behind the text (none: a stamp one digit longer
    // no longer fits).
    QByteArray recorderIxml(quint64 samples, const QByteArray &speed, int padding)
    {
        const bool ntsc = speed.startsWith("029");
        const QByteArray low = QByteArray::number(samples & 0xFFFFFFFFu);
        const QByteArray high = QByteArray::number(samples >> 32);
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<BWFXML>\r\n"
               "\t<IXML_VERSION>1.61</IXML_VERSION>\r\n\t<PROJECT>KESTRUNE</PROJECT>\r\n"
               "\t<SCENE>12A</SCENE>\r\n\t<TAKE>3</TAKE>\r\n\t<SPEED>\r\n"
               "\t\t<MASTER_SPEED>"
            + QByteArray(ntsc ? "30000/1001" : "25/1") + "</MASTER_SPEED>\r\n\t\t<TIMECODE_RATE>"
            + QByteArray(ntsc ? "30000/1001" : "25/1") + "</TIMECODE_RATE>\r\n\t\t<TIMECODE_FLAG>"
            + QByteArray(speed.toUpper().contains("DF") ? "DF" : "NDF")
            + "</TIMECODE_FLAG>\r\n\t\t<FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE>\r\n"
              "\t\t<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>"
            + high + "</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>\r\n\t\t<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>"
            + low
            + "</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>\r\n\t\t<TIMESTAMP_SAMPLE_RATE>48000</"
              "TIMESTAMP_SAMPLE_RATE>\r\n"
              "\t</SPEED>\r\n\t<BEXT>\r\n\t\t<BWF_DESCRIPTION>sSPEED="
            + speed + "</BWF_DESCRIPTION>\r\n\t\t<BWF_TIME_REFERENCE_LOW>" + low
            + "</BWF_TIME_REFERENCE_LOW>\r\n\t\t<BWF_TIME_REFERENCE_HIGH>" + high
            + "</BWF_TIME_REFERENCE_HIGH>\r\n\t</BEXT>\r\n</BWFXML>" + QByteArray(padding, ' ');
    }

    QByteArray description(const QByteArray &speed)
    {
        return "dA1=MixL\r\ndA2=MixR\r\nsSPEED=" + speed + "\r\nsTAKE=03\r\nsUBITS=$12345678\r\n";
    }

    struct Shape {
        QList<const char *> layout; // chunk order
        bool rf64 = false;
        QByteArray speed = "025.000"; // the "bext" description's sSPEED value
        int ixmlPadding = 0;
        int channels = 2;
        int frames = 48000;
        bool dataPadByte = true; // an odd-sized "data" chunk is followed by its pad byte
        QByteArray trailer {}; // bytes after the last chunk
    };

    class BwfShapes : public RewriteFixture {
    public:
        void SetUp() override
        {
            RewriteFixture::SetUp();
            host->prefs().setText("colorsystem", QStringLiteral("25"));
        }

        // FFmpeg's 24-bit samples in the chunks of `s`.
        QString make(const Shape &s)
        {
            const QString made = dir.filePath(QStringLiteral("ffmpeg.wav"));
            QString error;
            EXPECT_TRUE(ffmpeg(lavfiAudio(48000, s.channels)
                    + QStringList { QStringLiteral("-af"),
                        QStringLiteral("atrim=end_sample=%1").arg(s.frames), QStringLiteral("-c:a"),
                        QStringLiteral("pcm_s24le"), made },
                &error))
                << error.toStdString();
            const QByteArray ff = readFile(made);
            const QByteArray pcm = chunkData(ff, "data");
            EXPECT_EQ(pcm.size(), s.frames * s.channels * 3);

            QByteArray body;
            for (const char *id : s.layout) {
                const QByteArrayView name(id);
                if (name == "fmt ")
                    body += chunk("fmt ", chunkData(ff, "fmt "));
                else if (name == "bext")
                    body += bextChunk(description(s.speed), kOneOClock);
                else if (name == "iXML")
                    body += chunk("iXML", recorderIxml(kOneOClock, s.speed, s.ixmlPadding));
                else if (name == "data")
                    body += chunk("data", pcm, s.dataPadByte,
                        s.rf64 ? std::optional<quint32>(0xFFFFFFFFu) : std::nullopt);
                else if (name == "minf")
                    body += chunk("minf", QByteArray(16, '\0'));
                else if (name == "LIST")
                    body += chunk("LIST", QByteArray("INFOISFT") + le32(8) + "Kestrun\0");
                else
                    ADD_FAILURE() << "no chunk " << id;
            }
            QByteArray file;
            if (s.rf64) {
                // EBU Tech 3306: "ds64" first, its RIFF size, data size, sample count, no table
                const qint64 total = 12 + 8 + 28 + body.size();
                file = QByteArray("RF64") + le32(0xFFFFFFFFu) + "WAVE"
                    + chunk("ds64",
                        le64(static_cast<quint64>(total - 8)) + le64(static_cast<quint64>(pcm.size()))
                            + le64(static_cast<quint64>(s.frames)) + le32(0))
                    + body;
            } else {
                file = riff(body);
            }
            const QString path = dir.filePath(QStringLiteral("take.wav"));
            EXPECT_TRUE(writeFile(path, file + s.trailer));
            return path;
        }
    };

    // -- what the readers say --------------------------------------------------------

    // The MD5 of the samples FFmpeg decodes.
    QByteArray decodedMd5(const QString &path)
    {
        return runFfmpeg({ QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                             QStringLiteral("-map"), QStringLiteral("0:a"), QStringLiteral("-f"),
                             QStringLiteral("md5"), QStringLiteral("-") })
            .out.trimmed();
    }


    // MediaInfo: the audio delay it takes from "bext" (seconds), and the iXML texts its
    // chunk tree shows.
    struct MediaInfoView {
        double delay = -1;
        QStringList ixml;
    };

    MediaInfoView mediainfo(const QString &path)
    {
        MediaInfoView v;
        const ToolRun json = runTool(QStringLiteral("mediainfo"), { QStringLiteral("--Output=JSON"), path });
        for (const QJsonValue &t : QJsonDocument::fromJson(json.out)
                                       .object()
                                       .value(QStringLiteral("media"))
                                       .toObject()
                                       .value(QStringLiteral("track"))
                                       .toArray())
            if (t.toObject().value(QStringLiteral("@type")).toString() == QLatin1String("Audio"))
                v.delay = t.toObject().value(QStringLiteral("Delay")).toString().toDouble();
        const ToolRun tree = runTool(QStringLiteral("mediainfo"), { QStringLiteral("--Details=1"), path });
        static const QRegularExpression xmlData(QStringLiteral("XML data:\\s+(.*)$"));
        for (const QString &line : QString::fromUtf8(tree.out).split(QLatin1Char('\n')))
            if (const auto m = xmlData.match(line); m.hasMatch())
                v.ixml.append(m.captured(1));
        return v;
    }

    // The texts of every element `name` of an iXML text.
    QStringList elementTexts(const QByteArray &xml, const char *name)
    {
        pugi::xml_document doc;
        if (!doc.load_buffer(xml.constData(), static_cast<size_t>(xml.size())))
            return { QStringLiteral("not XML") };
        QStringList out;
        for (const pugi::xpath_node &n : doc.select_nodes((QByteArray("//") + name).constData()))
            out.append(QString::fromUtf8(n.node().child_value()));
        return out;
    }

    QByteArray trimmed(QByteArray b)
    {
        while (!b.isEmpty() && (b.back() == ' ' || b.back() == '\0'))
            b.chop(1);
        return b;
    }

    // -- files that take the new start --------------------------------------------------

    struct ShapeCase {
        std::string name;
        Shape shape;
        QString rate; // what our reader makes of the speed line
        QString label; // the LTC label written and read back
        bool moves; // the iXML chunk outgrows its place
    };

    void PrintTo(const ShapeCase &c, std::ostream *os)
    {
        *os << c.name;
    }

    class BwfShapeAlter : public BwfShapes, public ::testing::WithParamInterface<ShapeCase> { };

    TEST_P(BwfShapeAlter, BextAndIxmlNameTheNewStartAndTheSamplesStay)
    {
        const ShapeCase &c = GetParam();
        const QString path = make(c.shape);
        ASSERT_EQ(decodeComplaint(path), QString());
        const QByteArray md5 = decodedMd5(path);
        ASSERT_TRUE(md5.startsWith("MD5=")) << md5.toStdString();
        const QByteArray before = readFile(path);
        const WavLayout wavBefore = readWav(path);
        const RiffChunkHeader ixmlBefore = *wavBefore.riff.find("iXML");

        ClipInfo clip(*host, path);
        ASSERT_EQ(clip.fps, c.rate);
        const Timecode target(c.rate, c.label);
        // a quarter frame into it, so that no rounding decides the frame
        const double start = target.secs() + 0.25 / target.intFramerate();
        const auto samples = static_cast<quint64>(roundHalfEven(start * 48000));
        ASSERT_GT(QByteArray::number(samples).size(), QByteArray::number(kOneOClock).size());
        clip.ltcrange = { start, start + 1 };
        const TcWriteResult r = clip.setTC(start);
        ASSERT_TRUE(r.altered) << r.why.toStdString();
        EXPECT_EQ(r.timecode, c.label);

        // the samples where they were, byte for byte
        const QByteArray after = readFile(path);
        const WavLayout wav = readWav(path);
        EXPECT_EQ(wav.dataOffset, wavBefore.dataOffset);
        ASSERT_EQ(wav.dataSize, wavBefore.dataSize);
        EXPECT_TRUE(after.mid(wav.dataOffset, wav.dataSize) == before.mid(wav.dataOffset, wav.dataSize));
        EXPECT_EQ(wav.riff.end, RiffEnd::EndOfFile) << wav.riff.endReason().toStdString();

        // the iXML chunk: moved to the end with its old place JUNK, or rewritten where it is
        const RiffChunkHeader *ixml = wav.riff.find("iXML");
        ASSERT_NE(ixml, nullptr);
        EXPECT_EQ(after.size() > before.size(), c.moves);
        if (c.moves) {
            EXPECT_EQ(after.mid(ixmlBefore.headerPos, 8), "JUNK" + le32(ixmlBefore.sizeField));
            EXPECT_EQ(ixml, &wav.riff.chunks.back());
            EXPECT_EQ(ixml->headerPos % 2, 0) << "a chunk starts on an even offset, after the pad byte";
        } else {
            EXPECT_EQ(ixml->headerPos, ixmlBefore.headerPos);
        }
        const QByteArray text = after.mid(ixml->payloadPos(), static_cast<qsizetype>(ixml->size));
        EXPECT_EQ(trimmed(text), trimmed(recorderIxml(samples, c.shape.speed, 0)))
            << "only the time stamps change";
        const QString low = QString::number(samples & 0xFFFFFFFFu);
        EXPECT_EQ(elementTexts(text, "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO"), QStringList { low });
        EXPECT_EQ(elementTexts(text, "BWF_TIME_REFERENCE_LOW"), QStringList { low });
        EXPECT_EQ(
            elementTexts(text, "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI"), QStringList { QStringLiteral("0") });

        // the form size counts every chunk
        if (c.shape.rf64) {
            const RiffChunkHeader *ds64 = wav.riff.find("ds64");
            ASSERT_NE(ds64, nullptr);
            EXPECT_EQ(qFromLittleEndian<quint64>(after.constData() + ds64->payloadPos()),
                static_cast<quint64>(after.size() - 8));
            EXPECT_EQ(qFromLittleEndian<quint32>(after.constData() + 4), 0xFFFFFFFFu);
        } else {
            EXPECT_EQ(
                qFromLittleEndian<quint32>(after.constData() + 4), static_cast<quint32>(after.size() - 8));
        }

        // our reader, taking the file in again
        ClipInfo again(*host, path);
        EXPECT_EQ(again.sam, static_cast<qint64>(samples));
        EXPECT_EQ(again.fps, c.rate);
        EXPECT_EQ(again.tc, c.label);

        // ffprobe: the time reference, the description untouched
        const QJsonObject tags = ffprobeFormatTags(path);
        EXPECT_EQ(tags.value(QStringLiteral("time_reference")).toString(), QString::number(samples));
        EXPECT_EQ(tags.value(QStringLiteral("comment")).toString(),
            QString::fromLatin1(description(c.shape.speed)));

        // MediaInfo: the delay "bext" gives, and the one iXML text it finds
        const MediaInfoView mi = mediainfo(path);
        EXPECT_NEAR(mi.delay, static_cast<double>(samples) / 48000, 0.0005); // shown to the millisecond
        ASSERT_EQ(mi.ixml.size(), 1);
        for (const char *name : { "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO", "BWF_TIME_REFERENCE_LOW" })
            EXPECT_TRUE(mi.ixml.front().contains(QStringLiteral("<%1>%2</").arg(QLatin1String(name), low)))
                << name << ": " << mi.ixml.front().toStdString();
        EXPECT_FALSE(mi.ixml.front().contains(QString::number(kOneOClock)));

        // FFmpeg decodes the same samples to the end
        EXPECT_EQ(decodeComplaint(path), QString());
        EXPECT_EQ(decodedMd5(path), md5);
    }

    const QList<const char *> kBeforeData { "fmt ", "bext", "iXML", "data" };

    INSTANTIATE_TEST_SUITE_P(Files, BwfShapeAlter,
        ::testing::Values(ShapeCase { "IxmlNumberGrowsPastItsDigits", { kBeforeData }, QStringLiteral("25"),
                              QStringLiteral("11:11:11:11"), true },
            // "bext" and iXML first, then "fmt " and more chunks before the samples
            ShapeCase { "IxmlFollowedByOtherChunksNonDrop",
                { { "bext", "iXML", "fmt ", "minf", "LIST", "data" }, false, "029.970-ND" },
                QStringLiteral("29.97"), QStringLiteral("11:11:11:11"), true },
            ShapeCase { "IxmlLastLowerCaseNonDrop",
                { { "fmt ", "bext", "data", "iXML" }, false, "029.970-nd" }, QStringLiteral("29.97"),
                QStringLiteral("11:11:11:11"), true },
            ShapeCase { "IxmlGrowsWithinItsPaddingDropFrame", { kBeforeData, false, "029.970-DF", 32 },
                QStringLiteral("29.97d"), QStringLiteral("11:11:11;11"), false },
            ShapeCase { "Rf64DropFrame", { { "fmt ", "bext", "iXML", "data" }, true, "029.970-DF" },
                QStringLiteral("29.97d"), QStringLiteral("11:11:11;11"), true },
            // mono 24-bit, an odd number of sample bytes and no pad byte at the end of the file
            ShapeCase { "OddDataLastWithoutPadByte", { kBeforeData, false, "025.000", 0, 1, 47999, false },
                QStringLiteral("25"), QStringLiteral("11:11:11:11"), true }),
        ByName());

    // -- files that cannot take it -------------------------------------------------------

    struct RefusedCase {
        std::string name;
        Shape shape;
        const char *why; // the reason contains this
        std::function<void(const QString &path)> change = nullptr; // after the file is made
    };

    void PrintTo(const RefusedCase &c, std::ostream *os)
    {
        *os << c.name;
    }

    class BwfShapeRefused : public BwfShapes, public ::testing::WithParamInterface<RefusedCase> { };

    // Refused before the first byte changes, naming why; bext and iXML keep agreeing.
    TEST_P(BwfShapeRefused, FileIsLeftAsItWas)
    {
        const RefusedCase &c = GetParam();
        const QString path = make(c.shape);
        if (c.change)
            c.change(path);
        auto snapshot = [&] {
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            const QByteArray head = f.read(1 << 16);
            f.seek(std::max<qint64>(0, f.size() - (1 << 16)));
            return QByteArray::number(f.size()) + head + f.read(1 << 16);
        };
        const QByteArray before = snapshot();
        ClipInfo clip(*host, path);
        clip.ltcrange = { 40271.5, 40272.5 };
        const TcWriteResult r = clip.setTC(clip.ltcrange[0]);
        EXPECT_FALSE(r.altered);
        EXPECT_TRUE(r.why.contains(QLatin1String(c.why))) << r.why.toStdString();
        EXPECT_TRUE(snapshot() == before) << "the file was written";
    }

    INSTANTIATE_TEST_SUITE_P(Files, BwfShapeRefused,
        ::testing::Values(
            RefusedCase { "BytesAfterTheLastChunk",
                { kBeforeData, false, "025.000", 0, 2, 480, true, "\x01\x02\x03" },
                "cannot move to the end of the file: the chunk list does not reach the end of the file" },
            RefusedCase { "StampWithAnAttribute", { kBeforeData, false, "025.000", 0, 2, 480 },
                "BWF_TIME_REFERENCE_LOW says 172800000",
                [](const QString &path) {
                    QByteArray bytes = readFile(path);
                    const qint64 at = bytes.indexOf("iXML");
                    const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
                    QByteArray text = bytes.mid(at + 8, size);
                    text.replace("<BWF_TIME_REFERENCE_LOW>", "<BWF_TIME_REFERENCE_LOW unit=\"samples\">");
                    bytes.replace(at, 8 + size + (size & 1), chunk("iXML", text));
                    bytes.replace(4, 4, le32(static_cast<quint32>(bytes.size() - 8)));
                    ASSERT_TRUE(writeFile(path, bytes));
                } },
            // the samples end just short of 4 GiB (a sparse file): no room for a moved iXML
            RefusedCase { "FileWouldPassFourGigabytes",
                { { "fmt ", "bext", "iXML", "data" }, false, "025.000", 0, 2, 480 },
                "the file would pass the 4 GiB RIFF limit",
                [](const QString &path) {
                    QByteArray bytes = readFile(path);
                    const qint64 data = bytes.lastIndexOf("data");
                    const qint64 length = 0xFFFFFFF0ll;
                    bytes.truncate(data);
                    bytes += "data" + le32(static_cast<quint32>(length - data - 8));
                    bytes.replace(4, 4, le32(static_cast<quint32>(length - 8)));
                    ASSERT_TRUE(writeFile(path, bytes));
                    QFile f(path);
                    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                    ASSERT_TRUE(f.resize(length));
                } }),
        ByName());

} // namespace
} // namespace kestrune::test
