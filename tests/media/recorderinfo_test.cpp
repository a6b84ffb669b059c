// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder's scene, take, tape, note, circled mark and track names: from "bext"
// descriptions and iXML texts as recorders write them (and as damaged files hold them),
// through the intake of a Broadcast WAVE file that stays byte for byte as it was, to the
// texts the tables and the clip details show.

#include "media/cliptexts.h"
#include "media/recorderinfo.h"
#include "mediatest.h"

#include <QCryptographicHash>
#include <ostream>

namespace kestrune {
// failure messages name every field
inline void PrintTo(const RecorderInfo &r, std::ostream *os)
{
    *os << "{scene \"" << r.scene.toStdString() << "\", take \"" << r.take.toStdString() << "\", tape \""
        << r.tape.toStdString() << "\", note \"" << r.note.toStdString() << "\", circled " << r.circled
        << ", tracks [" << r.trackNames.join(QStringLiteral("|")).toStdString() << "] ("
        << r.trackNames.size() << ")}";
}
} // namespace kestrune

namespace kestrune::test {
namespace {

    QByteArray bwfxml(const QByteArray &inside)
    {
        return "<?xml version=\"1.0\" "
               "encoding=\"UTF-8\"?>\r\n<BWFXML>\r\n\t<IXML_VERSION>1.61</IXML_VERSION>\r\n"
            + inside + "</BWFXML>\r\n";
    }

    struct Track {
        int channelIndex; // the recorder's track number
        int interleaveIndex; // the channel of the file; 0: no INTERLEAVE_INDEX element
        const char *name;
    };

    QByteArray trackList(std::initializer_list<Track> tracks)
    {
        QByteArray t = "\t<TRACK_LIST>\r\n\t\t<TRACK_COUNT>" + QByteArray::number(tracks.size())
            + "</TRACK_COUNT>\r\n";
        for (const Track &k : tracks) {
            t += "\t\t<TRACK><CHANNEL_INDEX>" + QByteArray::number(k.channelIndex) + "</CHANNEL_INDEX>";
            if (k.interleaveIndex)
                t += "<INTERLEAVE_INDEX>" + QByteArray::number(k.interleaveIndex) + "</INTERLEAVE_INDEX>";
            t += "<NAME>" + QByteArray(k.name) + "</NAME></TRACK>\r\n";
        }
        return t + "\t</TRACK_LIST>\r\n";
    }

    // A Sound Devices poly file's description: speed, take, user bits, scene, roll, tracks.
    const QByteArray kSoundDevicesDescription = "sSPEED=025.000-ND\r\nsTAKE=03\r\nsUBITS=$12345678\r\n"
                                                "sSWVER=7.50\r\nsPROJECT=KESTRUNE\r\nsSCENE=12A\r\n"
                                                "sTAPE=DAY01\r\nsTRK1=MixL\r\nsTRK2=MixR\r\nsTRK3=Boom\r\n"
                                                "sTRK4=Lav 1\r\n";

    // 1 MiB of noise where the iXML text should be.
    QByteArray noise()
    {
        QByteArray b(1 << 20, '\0');
        quint32 x = 12345;
        for (char &c : b) {
            x = x * 1664525u + 1013904223u;
            c = static_cast<char>(x >> 24);
        }
        return b;
    }

    QByteArray utf16le(const QString &text)
    {
        QByteArray b("\xFF\xFE", 2);
        for (const QChar c : text) {
            b += static_cast<char>(c.unicode() & 0xFF);
            b += static_cast<char>(c.unicode() >> 8);
        }
        return b + QByteArray(4, '\0');
    }

    RecorderInfo info(const char *scene, const char *take, const char *tape, const char *note, bool circled,
        QStringList tracks = {})
    {
        return { QString::fromUtf8(scene), QString::fromUtf8(take), QString::fromUtf8(tape),
            QString::fromUtf8(note), circled, tracks };
    }

    struct RecorderCase {
        std::string name;
        QByteArray description;
        QByteArray ixml;
        int channels;
        RecorderInfo expected;
    };

    void PrintTo(const RecorderCase &c, std::ostream *os)
    {
        *os << c.name;
    }

    const std::vector<RecorderCase> kRecorderCases = {
        { "SoundDevicesBothAgree", kSoundDevicesDescription,
            bwfxml("\t<PROJECT>KESTRUNE</PROJECT>\r\n\t<SCENE>12A</SCENE>\r\n\t<TAKE>03</TAKE>\r\n"
                   "\t<TAPE>DAY01</TAPE>\r\n\t<CIRCLED>FALSE</CIRCLED>\r\n\t<NOTE>plane overhead</NOTE>\r\n"
                   "\t<BEXT><BWF_DESCRIPTION>sSCENE=99</BWF_DESCRIPTION></BEXT>\r\n"
                   "\t<HISTORY><ORIGINAL_FILENAME>12A_03.WAV</ORIGINAL_FILENAME></HISTORY>\r\n"
                + trackList({ { 1, 1, "MixL" }, { 2, 2, "MixR" }, { 3, 3, "Boom" }, { 4, 4, "Lav 1" } })),
            4, info("12A", "03", "DAY01", "plane overhead", false, { "MixL", "MixR", "Boom", "Lav 1" }) },
        // a byte-order mark in front, NULs filling the chunk behind
        { "ZoomCrLfBomAndNulPadding", "sSCENE=S001\r\nsTAKE=T004\r\nsTRK1=Tr1\r\nsTRK2=Tr2\r\n",
            "\xEF\xBB\xBF"
                + bwfxml("\t<SCENE>S001</SCENE>\r\n\t<TAKE>T004</TAKE>\r\n\t<CIRCLED>TRUE</CIRCLED>\r\n"
                    + trackList({ { 1, 1, "Boom" }, { 2, 2, "Lav" } }))
                + QByteArray(200, '\0'),
            2, info("S001", "T004", "", "", true, { "Boom", "Lav" }) },
        // no description; a TRACK without INTERLEAVE_INDEX lies on the channel of its place
        { "IxmlOnly", {},
            bwfxml("<SCENE> 7 </SCENE><TAKE>2</TAKE><TAPE>240517</TAPE><NOTE>false start</NOTE>"
                + trackList({ { 3, 0, "Boom" } })),
            1, info("7", "2", "240517", "false start", false, { "Boom" }) },
        // LF line ends, a note in Latin-1, a channel named alone, a track the file does not hold
        { "BextOnlyLfLatin1",
            "sSPEED=025.000-ND\nsSCENE=44B\nsTAKE=1\nsTAPE=R12\nsNOTE=Sc\xE8"
            "ne coup\xE9"
            "e\n"
            "sCIRCLED=true\nsTRK2=Lav\nsTRK5=Plant\n",
            {}, 2,
            info("44B", "1", "R12",
                "Sc\xC3\xA8"
                "ne coup\xC3\xA9"
                "e",
                true, { "", "Lav" }) },
        // iXML wins where it gives a value; an empty element gives none; names per channel
        { "BothDisagree",
            "sSCENE=1\r\nsTAKE=1\r\nsTAPE=A\r\nsNOTE=from bext\r\nsCIRCLED=TRUE\r\nsTRK1=b1\r\nsTRK2=b2\r\n",
            bwfxml("<SCENE>2</SCENE><TAKE>5</TAKE><TAPE></TAPE><CIRCLED>FALSE</CIRCLED>"
                + trackList({ { 1, 1, "i1" } })),
            2, info("2", "5", "A", "from bext", false, { "i1", "b2" }) },
        // INTERLEAVE_INDEX places the names, CHANNEL_INDEX is only the recorder's number
        { "InterleaveOrderDiffersFromChannelIndex", "sTRK1=MixL\r\n",
            bwfxml("<SCENE>3</SCENE>"
                + trackList({ { 1, 3, "Boom" }, { 2, 1, "Mix" }, { 5, 2, "Lav" }, { 6, 9, "Plant" } })),
            3, info("3", "", "", "", false, { "Mix", "Lav", "Boom" }) },
        { "BrokenXmlLeavesTheDescription", "sSCENE=8\r\nsTAKE=2\r\n",
            "<BWFXML><SCENE>9</SCENE><TAKE>4</TAKE><NOTE>cut off", 2, info("8", "2", "", "", false) },
        // a NUL and a control character inside the text: read past on the second try
        { "StrayBytesInsideTheText", {},
            bwfxml("<SCENE>5\x01</SCENE><TAKE>6</TAKE>" + QByteArray(1, '\0') + "<TAPE>T1</TAPE>"), 1,
            info("5", "6", "T1", "", false) },
        { "MegabyteOfNoise", "sSCENE=5\r\nsTAKE=9\r\n", noise(), 2, info("5", "9", "", "", false) },
        { "DeeplyNested", {},
            bwfxml(QByteArray("<a>").repeated(200000) + QByteArray("</a>").repeated(200000)
                + "<SCENE>6</SCENE>"),
            2, info("6", "", "", "", false) },
        { "Utf16WithByteOrderMark", {},
            utf16le(QString::fromUtf8("<?xml version=\"1.0\" encoding=\"UTF-16\"?><BWFXML><SCENE>\xC3\x9C"
                                      "ber 1</SCENE><TAKE>2</TAKE></BWFXML>")),
            2,
            info("\xC3\x9C"
                 "ber 1",
                "2", "", "", false) },
    };

    class RecorderFacts : public ::testing::TestWithParam<RecorderCase> { };

    TEST_P(RecorderFacts, FromDescriptionAndIxml)
    {
        const RecorderCase &c = GetParam();
        EXPECT_EQ(recorderInfo(c.description, c.ixml, c.channels), c.expected);
    }

    INSTANTIATE_TEST_SUITE_P(Recorders, RecorderFacts, ::testing::ValuesIn(kRecorderCases), ByName());

    // -- intake ---------------------------------------------------------------------------

    QByteArray sha256(const QString &path)
    {
        return QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex();
    }

    // FFmpeg's samples with a Sound Devices description before them and the iXML chunk after
    // them, odd-sized (its pad byte closes the file).
    TEST(RecorderIntake, BroadcastWaveGivesTheRecorderFactsAndIsNotWritten)
    {
        app();
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString made = dir.filePath(QStringLiteral("ffmpeg.wav"));
        QString error;
        ASSERT_TRUE(ffmpeg(lavfiAudio(48000, 2)
                + QStringList { QStringLiteral("-t"), QStringLiteral("0.2"), QStringLiteral("-c:a"),
                    QStringLiteral("pcm_s24le"), made },
            &error))
            << error.toStdString();
        const QByteArray ff = readFile(made);
        const QByteArray ixml
            = bwfxml("\t<SCENE>12A</SCENE>\r\n\t<TAKE>04</TAKE>\r\n\t<CIRCLED>TRUE</CIRCLED>\r\n"
                + trackList({ { 1, 2, "Lav" }, { 2, 1, "Boom" } }) + " ");
        ASSERT_EQ(ixml.size() % 2, 1);
        const QString path = dir.filePath(QStringLiteral("12A_04.WAV"));
        ASSERT_TRUE(writeFile(path,
            riff(chunk("fmt ", chunkData(ff, "fmt ")) + bextChunk(kSoundDevicesDescription, 172800000)
                + chunk("data", chunkData(ff, "data")) + chunk("iXML", ixml))));
        const QByteArray before = sha256(path);
        const qint64 size = QFileInfo(path).size();

        TestHost host(dir.filePath(QStringLiteral("prefs")));
        ClipInfo clip(host, path);
        EXPECT_EQ(clip.recorder, info("12A", "04", "DAY01", "", true, { "Boom", "Lav" }));
        EXPECT_EQ(clip.tc, QStringLiteral("01:00:00:00"));
        EXPECT_EQ(clip.numchan, 2);
        EXPECT_EQ(sha256(path), before);
        EXPECT_EQ(QFileInfo(path).size(), size);

        // a copy of the record (a render's snapshot) carries them too
        EXPECT_EQ(ClipInfo(host, static_cast<const ClipRecord &>(clip)).recorder, clip.recorder);
    }

    // -- texts --------------------------------------------------------------------------

    TEST(RecorderTexts, TableCellsAndDetailLines)
    {
        app();
        QTemporaryDir dir;
        TestHost host(dir.filePath(QStringLiteral("prefs")));
        ClipRecord record;
        record.fn = QStringLiteral("12A_04.WAV");
        record.recorder = info("12A", "04", "DAY01", "plane", true, { "", "Boom", "" });
        const ClipInfo clip(host, record);
        for (const TableRow &row :
            { ltcTableRow(clip, QStringLiteral("25")), slaveTableRow(clip, QStringLiteral("25")) }) {
            EXPECT_EQ(row.scene, QStringLiteral("12A"));
            EXPECT_EQ(row.take, QStringLiteral("04"));
        }
        EXPECT_EQ(recorderLines(clip.recorder),
            QStringLiteral("Scene: 12A\nTake: 04 (circled)\nTape: DAY01\nNote: plane\nTracks: 2 Boom\n"));
        EXPECT_EQ(recorderLines(info("", "", "", "", true)), QStringLiteral("Take: (circled)\n"));
        EXPECT_EQ(recorderLines(RecorderInfo {}), QString());
        EXPECT_TRUE(ltcTableRow(ClipInfo(host, ClipRecord {}), QStringLiteral("25")).scene.isEmpty());
    }

} // namespace
} // namespace kestrune::test
