// SPDX-License-Identifier: GPL-3.0-or-later
// The FCPXML writer: rational times, frame durations, file URIs, attribute escaping,
// golden documents for the synchronised-clip forms on hand-built clip lists, and the
// file it writes. Every file written is checked with xmllint against the FCPXML 1.8 DTD.

#include "export/fcpxml.h"
#include "qt_printers.h"
#include "scanclips.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kestrune {
namespace {

    using Lines = std::vector<std::pair<int, const char *>>;

    // Lines with their indentation in tabs, joined by line feeds (none after the last).
    QString joined(const Lines &lines)
    {
        QStringList out;
        for (const auto &[indent, text] : lines)
            out << QString(indent, QLatin1Char('\t')) + QString::fromUtf8(text);
        return out.join(QLatin1Char('\n'));
    }

    // The lines between the event's start and end tags.
    QString eventBody(const QString &doc)
    {
        const QStringList lines = doc.split(QLatin1Char('\n'));
        QStringList body;
        bool in = false;
        for (const QString &l : lines) {
            if (l.startsWith(QLatin1String("\t\t</event>")) || l.startsWith(QLatin1String("\t\t\t<project ")))
                break;
            if (in)
                body << l;
            if (l.startsWith(QLatin1String("\t\t<event ")))
                in = true;
        }
        return body.join(QLatin1Char('\n'));
    }

    // xmllint's verdict against the FCPXML 1.8 DTD: empty when the file validates
    using scantest::fcpxmlDtdComplaint;

    class FcpxmlDoc : public ::testing::Test {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(dir.isValid());
            wav = dir.filePath(QStringLiteral("clip.wav"));
            ASSERT_TRUE(kestrune::test::writeFile(wav, scantest::bextWav()));
        }

        ClipInfo &make(ClipList &list, const QString &name, const QString &path, Range range, double length)
        {
            list.push_back(std::make_unique<ClipInfo>(host, wav));
            ClipInfo &c = *list.back();
            c.basename = name;
            c.fullpath = path;
            c.range = range;
            c.length = length;
            return c;
        }
        // An LTC clip: its own-clock span is 36000 s behind its LTC span.
        ClipInfo &ltc(const QString &name, Range ltcrange, double length)
        {
            ClipInfo &c
                = make(ltcClips, name, QStringLiteral("/media/Day 1/") + name + QStringLiteral(".mov"),
                    { ltcrange[0] - 36000, ltcrange[1] - 36000 }, length);
            c.ext = QStringLiteral(".mov");
            c.fps = QStringLiteral("25");
            c.numchan = 2;
            c.ltcrange = ltcrange;
            c.ltcSecs = ltcrange[0];
            c.ltcfps = QStringLiteral("25");
            return c;
        }
        ClipInfo &slave(const QString &name, Range range, int numchan = 1)
        {
            ClipInfo &c = make(slaves, name, QStringLiteral("/media/Sound/") + name + QStringLiteral(".wav"),
                range, range[1] - range[0]);
            c.numchan = numchan;
            return c;
        }

        QString document(const QString &rate = QStringLiteral("25"), bool onLtc = true)
        {
            const FcpxmlDocument doc
                = Fcpxml(ltcClips, slaves, matchlist, rate, onLtc).document(QStringLiteral("cut"));
            EXPECT_EQ(doc.error, QString());
            return doc.text;
        }

        // Writes the file, checks its bytes against the document and validates it.
        void writeAndValidate(const QString &rate = QStringLiteral("25"), bool onLtc = true)
        {
            const QString path = dir.filePath(QStringLiteral("cut.fcpxml"));
            const Fcpxml x(ltcClips, slaves, matchlist, rate, onLtc);
            ASSERT_EQ(x.makeFCPxml(path), QString());
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(
                f.readAll(), QByteArray("\xEF\xBB\xBF") + x.document(QStringLiteral("cut")).text.toUtf8());
            EXPECT_EQ(fcpxmlDtdComplaint(path), QString());
        }

        QTemporaryDir dir;
        QString wav;
        scantest::PrefsHost host { dir.path() };
        ClipList ltcClips, slaves;
        MatchList matchlist;
    };

    // ------------------------------------------------------------ rational times

    TEST(FcpxmlTimes, FractionFromTheShortestDecimal)
    {
        const std::pair<double, const char *> cases[] = {
            { 3600, "3600s" },
            { 10.5, "21/2s" },
            { 36000.04, "900001/25s" },
            { 0, "0s" },
            { 0.1, "1/10s" },
            { -0.5, "-1/2s" },
            { -36000.04, "-900001/25s" },
            // a difference of doubles keeps every digit of its shortest text
            { 36009.05 - 35997.52, "360312500000191/31250000000000s" }, // 11.530000000006112
            { 1e-05, "1/100000s" },
            { 1e+16, "10000000000000000s" },
        };
        for (const auto &[seconds, text] : cases)
            EXPECT_EQ(getfraction(seconds), QString::fromLatin1(text)) << seconds;
        EXPECT_THROW(getfraction(std::numeric_limits<double>::infinity()), std::range_error);
        EXPECT_THROW(getfraction(5e-324), std::range_error);
    }

    TEST(FcpxmlTimes, SampleCountsInLowestTerms)
    {
        const std::pair<qint64, const char *> cases[] = {
            { 0, "0s" },
            { 48000, "1s" },
            { 24000, "1/2s" },
            { 1, "1/48000s" },
            { 16000, "1/3s" },
            { -24000, "-1/2s" },
            { 1728001920, "900001/25s" },
            { 86400LL * 48000 - 1, "4147199999/48000s" },
        };
        for (const auto &[samples, text] : cases)
            EXPECT_EQ(sampleFraction(samples), QString::fromLatin1(text)) << samples;
    }

    TEST(FcpxmlRates, FrameDurationOfEveryProjectRate)
    {
        const std::pair<const char *, const char *> cases[] = {
            { "23.976", "1001/24000s" },
            { "24", "100/2400s" },
            { "25", "100/2500s" },
            { "29.97", "1001/30000s" },
            { "29.97d", "1001/30000s" },
            { "30", "100/3000s" },
            { "50", "100/5000s" },
            { "59.94", "1001/60000s" },
            { "59.94d", "1001/60000s" },
            { "60", "100/6000s" },
        };
        for (const auto &[rate, duration] : cases)
            EXPECT_EQ(frameDuration(QString::fromLatin1(rate)), QString::fromLatin1(duration)) << rate;
        EXPECT_EQ(frameDuration(QStringLiteral("47.952")), std::nullopt);
        EXPECT_EQ(frameDuration(QStringLiteral("48")), std::nullopt);
    }

    // ------------------------------------------------------------ URIs and names

    TEST(FcpxmlUri, FileUriOfPaths)
    {
        struct Case {
            const char *path;
            bool windows;
            const char *uri; // nullptr: no URI
        };
        const Case cases[] = {
            { "/Volumes/Day 1/A001.mov", false, "file:///Volumes/Day%201/A001.mov" },
            { "/x/Tom & Jerry/a_b-c.1.wav", false, "file:///x/Tom%20%26%20Jerry/a_b-c.1.wav" },
            { "/x/Caf\xC3\xA9/\xE6\x97\xA5.wav", false, "file:///x/Caf%C3%A9/%E6%97%A5.wav" },
            { "/x/a\x01"
              "b\tc\x7F.wav",
                false, "file:///x/a%01b%09c%7F.wav" },
            { "/x/100%#?;~+=:.wav", false, "file:///x/100%25%23%3F%3B%7E%2B%3D%3A.wav" },
            { "relative/A001.mov", false, nullptr },
            { "C:/Rushes/A001.mov", false, nullptr },
            { "C:/Rushes/A001.mov", true, "file:///C:/Rushes/A001.mov" },
            { "d:\\Rushes\\Day 1\\A001.mov", true, "file:///d:/Rushes/Day%201/A001.mov" },
            { "//server/share/A 1.mov", true, "file://server/share/A%201.mov" },
            { "C:Rushes/A001.mov", true, nullptr },
            { "Rushes\\A001.mov", true, nullptr },
        };
        for (const Case &c : cases) {
            const auto uri = fileUri(QString::fromUtf8(c.path), c.windows);
            if (c.uri)
                EXPECT_EQ(uri, QString::fromLatin1(c.uri)) << c.path;
            else
                EXPECT_EQ(uri, std::nullopt) << c.path;
        }
    }

    TEST(FcpxmlNames, AttributeEscaping)
    {
        const std::pair<const char *, const char *> cases[] = {
            { "Tom & Jerry", "Tom &amp; Jerry" },
            { "<a> \"b\" 'c'", "&lt;a&gt; &quot;b&quot; 'c'" },
            { "Caf\xC3\xA9 \xF0\x9F\x8E\xAC", "Caf\xC3\xA9 \xF0\x9F\x8E\xAC" },
            { "a\tb\nc\rd", "a&#9;b&#10;c&#13;d" },
            { "A\x01"
              "B\x1F"
              "C\x7F",
                "ABC\x7F" },
        };
        for (const auto &[text, escaped] : cases)
            EXPECT_EQ(xmlAttribute(QString::fromUtf8(text)), QString::fromUtf8(escaped)) << text;
        EXPECT_TRUE(hasDisallowedXmlChars(QStringLiteral("A\x01")));
        EXPECT_FALSE(hasDisallowedXmlChars(QStringLiteral("A\tB")));
    }

    TEST(FcpxmlPath, ChosenNameBecomesFcpxml)
    {
        const std::pair<const char *, const char *> cases[] = {
            { "/x/cut.xml", "/x/cut.fcpxml" },
            { "/x/cut", "/x/cut.fcpxml" },
            { "/x.y/cut", "/x.y/cut.fcpxml" },
            { "/x/cut.v2.xml", "/x/cut.v2.fcpxml" },
            { "cut.xml", "cut.fcpxml" },
        };
        for (const auto &[chosen, out] : cases)
            EXPECT_EQ(Fcpxml::fcpxmlPath(QString::fromLatin1(chosen)), QString::fromLatin1(out)) << chosen;
    }

    // ------------------------------------------------------------ documents

    TEST_F(FcpxmlDoc, WholeDocumentAtDropFrameRate)
    {
        ltc(QStringLiteral("A&B 1"), { 36000, 36010 }, 10);
        ltc(QStringLiteral("A002"), { 36100, 36105.5 }, 5.5);
        slave(QStringLiteral("S1"), { 36101, 36104 });
        matchlist = { { 0 }, { 1, 0 } };
        EXPECT_EQ(document(QStringLiteral("29.97d")),
            joined({
                { 0, R"(<?xml version="1.0" encoding="UTF-8"?>)" },
                { 0, "<!DOCTYPE fcpxml>" },
                { 0, R"(<fcpxml version="1.8">)" },
                { 1, "<resources>" },
                { 2, R"(<format id="r1" frameDuration="1001/30000s"/>)" },
                { 2, R"(<format id="r2" name="FFVideoFormatRateUndefined"/>)" },
                // each file declared in full on the day's clock; the 25 fps pictures get
                // their own format
                { 2,
                    R"(<asset id="r3" name="A&amp;B 1" src="file:///media/Day%201/A%26B%201.mov" start="36000s" duration="10s" hasVideo="1" format="r6" hasAudio="1" audioSources="1" audioChannels="2" audioRate="48000">)" },
                { 2, "</asset>" },
                { 2,
                    R"(<asset id="r4" name="A002" src="file:///media/Day%201/A002.mov" start="36100s" duration="11/2s" hasVideo="1" format="r6" hasAudio="1" audioSources="1" audioChannels="2" audioRate="48000">)" },
                { 2, "</asset>" },
                { 2,
                    R"(<asset id="r5" name="S1" src="file:///media/Sound/S1.wav" start="36101s" duration="3s" hasVideo="0" hasAudio="1" audioSources="1" audioChannels="1" audioRate="48000">)" },
                { 2, "</asset>" },
                { 2, R"(<format id="r6" frameDuration="100/2500s"/>)" },
                { 1, "</resources>" },
                { 1, R"(<library location="">)" },
                { 2, R"(<event name="cut">)" },
                { 3,
                    R"(<sync-clip name="A&amp;B 1 SYNCED" duration="10s" start="36000s" format="r1" tcFormat="DF">)" },
                { 0,
                    R"(<asset-clip name="A&amp;B 1" offset="36000s" ref="r3" duration="10s" start="36000s" audioRole="original" tcFormat="DF">)" },
                { 3, "</asset-clip>" },
                { 3, "</sync-clip>" },
                { 3,
                    R"(<sync-clip name="A002 SYNCED" duration="11/2s" start="36100s" format="r1" tcFormat="DF">)" },
                { 3,
                    R"(<asset-clip name="A002" offset="36100s" ref="r4" duration="11/2s" start="36100s" audioRole="original" tcFormat="DF">)" },
                { 4,
                    R"(<clip name="S1" lane="-1" offset="36101s" duration="3s" start="36101s" format="r2">)" },
                { 5,
                    R"(<audio offset="36101s" ref="r5" duration="3s" start="36101s" role="bwf.bwf-1" srcCh="1" outCh="">)" },
                { 5, "</audio>" },
                { 4, "</clip>" },
                { 3, "</asset-clip>" },
                { 3, "</sync-clip>" },
                // the day laid out: every clip once at its time, pictures above the day's
                // gap, the recording below
                { 3, R"(<project name="cut">)" },
                { 4, R"(<sequence format="r1" duration="211/2s" tcStart="36000s" tcFormat="DF">)" },
                { 5, "<spine>" },
                { 6, R"(<gap name="Gap" offset="36000s" duration="211/2s" start="36000s">)" },
                { 7,
                    R"(<asset-clip name="A&amp;B 1" lane="1" offset="36000s" ref="r3" duration="10s" start="36000s" audioRole="original" tcFormat="DF"/>)" },
                { 7,
                    R"(<asset-clip name="A002" lane="1" offset="36100s" ref="r4" duration="11/2s" start="36100s" audioRole="original" tcFormat="DF"/>)" },
                { 7,
                    R"(<asset-clip name="S1" lane="-1" offset="36101s" ref="r5" duration="3s" start="36101s" srcEnable="audio" audioRole="dialogue" tcFormat="DF"/>)" },
                { 6, "</gap>" },
                { 5, "</spine>" },
                { 4, "</sequence>" },
                { 3, "</project>" },
                { 2, "</event>" },
                { 1, "</library>" },
                { 0, "</fcpxml>" },
            }));
        writeAndValidate(QStringLiteral("29.97d"));
    }

    TEST_F(FcpxmlDoc, NoLtcClips)
    {
        slave(QStringLiteral("S1"), { 36101, 36104 });
        EXPECT_EQ(document(QStringLiteral("23.976")),
            joined({
                { 0, R"(<?xml version="1.0" encoding="UTF-8"?>)" },
                { 0, "<!DOCTYPE fcpxml>" },
                { 0, R"(<fcpxml version="1.8">)" },
                { 1, "<resources>" },
                { 2, R"(<format id="r1" frameDuration="1001/24000s"/>)" },
                { 2, R"(<format id="r2" name="FFVideoFormatRateUndefined"/>)" },
                { 1, "</resources>" },
                { 1, R"(<library location="">)" },
                { 2, R"(<event name="cut">)" },
                { 2, "</event>" },
                { 1, "</library>" },
                { 0, "</fcpxml>" },
            }));
        writeAndValidate(QStringLiteral("23.976"));
    }

    // Two slaves after the picture, listed later one first; a stereo one nests its
    // second channel.
    TEST_F(FcpxmlDoc, SoundLateTwoSlavesNotInTimeOrder)
    {
        ltc(QStringLiteral("A001"), { 36000, 36010 }, 10);
        slave(QStringLiteral("Sa"), { 36002, 36006 }, 2);
        slave(QStringLiteral("Sb"), { 36004, 36012 });
        matchlist = { { 0, 1, 0 } };
        EXPECT_EQ(eventBody(document()),
            joined({
                { 3,
                    R"(<sync-clip name="A001 SYNCED" duration="12s" start="36000s" format="r1" tcFormat="NDF">)" },
                { 3,
                    R"(<asset-clip name="A001" offset="36000s" ref="r3" duration="10s" start="36000s" audioRole="original" tcFormat="NDF">)" },
                // Sa and its second channel take lanes -1 and -2 until 36006 s, so Sb,
                // which starts at 36004 s, goes below them
                { 4,
                    R"(<clip name="Sb" lane="-3" offset="36004s" duration="8s" start="36004s" format="r2">)" },
                { 5,
                    R"(<audio offset="36004s" ref="r5" duration="8s" start="36004s" role="bwf.bwf-1" srcCh="1" outCh="">)" },
                { 5, "</audio>" },
                { 4, "</clip>" },
                { 4,
                    R"(<clip name="Sa" lane="-1" offset="36002s" duration="4s" start="36002s" format="r2">)" },
                { 5,
                    R"(<audio offset="36002s" ref="r4" duration="4s" start="36002s" role="bwf.bwf-1" srcCh="1" outCh="">)" },
                { 6,
                    R"(<audio lane="-1" offset="36002s" ref="r4" duration="4s" start="36002s" role="bwf.bwf-2" srcCh="2" outCh=""/>)" },
                { 5, "</audio>" },
                { 4, "</clip>" },
                { 3, "</asset-clip>" },
                { 3, "</sync-clip>" },
            }));
        writeAndValidate();
    }

    // Two slaves before the picture, the later one listed first: the gap starts at the
    // earliest and each slave sits in it at its own distance from that start.
    TEST_F(FcpxmlDoc, SoundEarlyTwoSlavesNotInTimeOrder)
    {
        ltc(QStringLiteral("A001"), { 36000, 36010 }, 10);
        slave(QStringLiteral("S0"), { 35998, 36003 });
        slave(QStringLiteral("S1"), { 35995, 36001 }, 4);
        matchlist = { { 0, 0, 1 } };
        EXPECT_EQ(eventBody(document()),
            joined({
                { 3,
                    R"(<sync-clip name="A001 SYNCED" duration="15s" start="35995s" format="r1" tcFormat="NDF">)" },
                { 3, "<spine>" },
                { 4, R"(<gap name="Gap" offset="35995s" duration="5s" start="3600s">)" },
                // below S1's four channels, which take lanes -1 to -4 until 36001 s
                { 5,
                    R"(<clip name="S0" lane="-5" offset="3603s" duration="5s" start="35998s" format="r2">)" },
                { 6,
                    R"(<audio offset="35998s" ref="r4" duration="5s" start="35998s" role="bwf.bwf-1" srcCh="1" outCh="">)" },
                { 6, "</audio>" },
                { 5, "</clip>" },
                { 5,
                    R"(<clip name="S1" lane="-1" offset="3600s" duration="6s" start="35995s" format="r2">)" },
                { 6,
                    R"(<audio offset="35995s" ref="r5" duration="6s" start="35995s" role="bwf.bwf-1" srcCh="1" outCh="">)" },
                { 7,
                    R"(<audio lane="-1" offset="35995s" ref="r5" duration="6s" start="35995s" role="bwf.bwf-2" srcCh="2" outCh=""/>)" },
                { 7,
                    R"(<audio lane="-2" offset="35995s" ref="r5" duration="6s" start="35995s" role="bwf.bwf-3" srcCh="3" outCh=""/>)" },
                { 7,
                    R"(<audio lane="-3" offset="35995s" ref="r5" duration="6s" start="35995s" role="bwf.bwf-4" srcCh="4" outCh=""/>)" },
                { 6, "</audio>" },
                { 5, "</clip>" },
                { 4, "</gap>" },
                { 4,
                    R"(<asset-clip name="A001" offset="36000s" ref="r3" duration="10s" start="36000s" audioRole="original" tcFormat="NDF">)" },
                { 4, "</asset-clip>" },
                { 3, "</spine>" },
                { 3, "</sync-clip>" },
            }));
        writeAndValidate();
    }

    // Three slaves, one after the picture listed first, two before it: the early ones
    // in the gap, the late one connected to the picture at its own start.
    TEST_F(FcpxmlDoc, SoundMixedThreeSlaves)
    {
        ltc(QStringLiteral("A001"), { 36000, 36010 }, 10);
        slave(QStringLiteral("late"), { 36003, 36005 }, 2);
        slave(QStringLiteral("early"), { 35996, 36002 });
        slave(QStringLiteral("half"), { 35998.5, 36012 });
        matchlist = { { 0, 0, 1, 2 } };
        EXPECT_EQ(eventBody(document()),
            joined({
                { 3,
                    R"(<sync-clip name="A001 SYNCED" duration="16s" start="35996s" format="r1" tcFormat="NDF">)" },
                { 3, "<spine>" },
                { 4, R"(<gap name="Gap" offset="35996s" duration="4s" start="3600s">)" },
                { 5,
                    R"(<clip name="early" lane="-1" offset="3600s" duration="6s" start="35996s" format="r2">)" },
                { 6,
                    R"(<audio offset="35996s" ref="r5" duration="6s" start="35996s" role="bwf.bwf-1" srcCh="1" outCh="">)" },
                { 6, "</audio>" },
                { 5, "</clip>" },
                { 5,
                    R"(<clip name="half" lane="-2" offset="7205/2s" duration="27/2s" start="71997/2s" format="r2">)" },
                { 6,
                    R"(<audio offset="71997/2s" ref="r6" duration="27/2s" start="71997/2s" role="bwf.bwf-1" srcCh="1" outCh="">)" },
                { 6, "</audio>" },
                { 5, "</clip>" },
                { 4, "</gap>" },
                { 4,
                    R"(<asset-clip name="A001" offset="36000s" ref="r3" duration="10s" start="36000s" audioRole="original" tcFormat="NDF">)" },
                // "early" has ended, but "half" holds lane -2, where late's second channel
                // would go
                { 5,
                    R"(<clip name="late" lane="-3" offset="36003s" duration="2s" start="36003s" format="r2">)" },
                { 6,
                    R"(<audio offset="36003s" ref="r4" duration="2s" start="36003s" role="bwf.bwf-1" srcCh="1" outCh="">)" },
                { 7,
                    R"(<audio lane="-1" offset="36003s" ref="r4" duration="2s" start="36003s" role="bwf.bwf-2" srcCh="2" outCh=""/>)" },
                { 6, "</audio>" },
                { 5, "</clip>" },
                { 4, "</asset-clip>" },
                { 3, "</spine>" },
                { 3, "</sync-clip>" },
            }));
        writeAndValidate();
    }

    // A slave starting with the picture chooses the sound-early form; it stays
    // connected to the picture and the gap is empty.
    TEST_F(FcpxmlDoc, SlaveStartingWithThePicture)
    {
        ltc(QStringLiteral("A001"), { 36000, 36010 }, 10);
        slave(QStringLiteral("S0"), { 36000, 36004 });
        matchlist = { { 0, 0 } };
        EXPECT_EQ(eventBody(document()),
            joined({
                { 3,
                    R"(<sync-clip name="A001 SYNCED" duration="10s" start="36000s" format="r1" tcFormat="NDF">)" },
                { 3, "<spine>" },
                { 4, R"(<gap name="Gap" offset="36000s" duration="0s" start="3600s">)" },
                { 4, "</gap>" },
                { 4,
                    R"(<asset-clip name="A001" offset="36000s" ref="r3" duration="10s" start="36000s" audioRole="original" tcFormat="NDF">)" },
                { 5,
                    R"(<clip name="S0" lane="-1" offset="36000s" duration="4s" start="36000s" format="r2">)" },
                { 6,
                    R"(<audio offset="36000s" ref="r4" duration="4s" start="36000s" role="bwf.bwf-1" srcCh="1" outCh="">)" },
                { 6, "</audio>" },
                { 5, "</clip>" },
                { 4, "</asset-clip>" },
                { 3, "</spine>" },
                { 3, "</sync-clip>" },
            }));
        writeAndValidate();
    }

    // Differences of seconds are written on the sample grid, not as the exact
    // fraction of the double they come out as.
    TEST_F(FcpxmlDoc, TimesOnTheSampleGrid)
    {
        ltc(QStringLiteral("A001"), { 36009.05, 36019.05 }, 10);
        slave(QStringLiteral("S0"), { 35997.52, 36009.55 });
        matchlist = { { 0, 0 } };
        const QString body = eventBody(document());
        EXPECT_TRUE(body.contains(
            QLatin1String(R"(<gap name="Gap" offset="899938/25s" duration="1153/100s" start="3600s">)")))
            << body.toStdString();
        EXPECT_TRUE(body.contains(
            QLatin1String(R"(<sync-clip name="A001 SYNCED" duration="2153/100s" start="899938/25s")")))
            << body.toStdString();
        EXPECT_TRUE(
            body.contains(QLatin1String(R"(offset="720181/20s" ref="r3" duration="10s" start="720181/20s")")))
            << body.toStdString();
        EXPECT_TRUE(body.contains(
            QLatin1String(R"(lane="-1" offset="3600s" duration="1203/100s" start="899938/25s")")))
            << body.toStdString();
        writeAndValidate();
    }

    // With "Match / shift on LTC" off the slaves are matched on the cameras' own clocks,
    // but the timeline is still the day on the LTC clock: the picture at its LTC start,
    // the slave at the start the matching carried over into LTC time.
    TEST_F(FcpxmlDoc, LtcClockWhenNotMatchingOnLtc)
    {
        ltc(QStringLiteral("A001"), { 36000, 36010 }, 10); // own clock 0 .. 10
        slave(QStringLiteral("S0"), { 2, 5 }); // own clock, 2 s into the picture
        matchlist = findmatches(ltcClips, slaves, MatchOptions { false, false });
        ASSERT_EQ(matchlist, (MatchList { { 0, 0 } }));
        const QString doc = document(QStringLiteral("25"), false);
        const QString body = eventBody(doc);
        EXPECT_TRUE(body.contains(QLatin1String(R"(<sync-clip name="A001 SYNCED" duration="10s" start="36000s")")))
            << body.toStdString();
        EXPECT_TRUE(body.contains(QLatin1String(R"(<asset-clip name="A001" offset="36000s" ref="r3")")))
            << body.toStdString();
        EXPECT_TRUE(body.contains(QLatin1String(R"(<clip name="S0" lane="-1" offset="36002s" duration="3s" start="36002s")")))
            << body.toStdString();
        EXPECT_TRUE(doc.contains(QLatin1String(R"(<asset-clip name="A001" lane="1" offset="36000s" ref="r3")")))
            << doc.toStdString();
        EXPECT_TRUE(doc.contains(QLatin1String(R"(<asset-clip name="S0" lane="-1" offset="36002s" ref="r4")")))
            << doc.toStdString();
        EXPECT_FALSE(doc.contains(QLatin1String(R"(offset="2s")"))) << doc.toStdString();
        writeAndValidate(QStringLiteral("25"), false);
    }

    // A slave matched to two LTC clips is one asset, sounds in both synchronised clips
    // and plays once on the project's timeline.
    TEST_F(FcpxmlDoc, SlaveInTwoEntries)
    {
        ltc(QStringLiteral("A001"), { 36000, 36010 }, 10);
        ltc(QStringLiteral("A002"), { 36010, 36020 }, 10);
        slave(QStringLiteral("S0"), { 36005, 36015 });
        slave(QStringLiteral("S1"), { 36012, 36013 });
        matchlist = { { 0, 0 }, { 1, 0, 1 } };
        const QString doc = document();
        EXPECT_EQ(doc.count(QLatin1String(R"(<asset id=)")), 4) << doc.toStdString();
        EXPECT_TRUE(doc.contains(QLatin1String(R"(<asset id="r5" name="S0")"))) << doc.toStdString();
        EXPECT_TRUE(doc.contains(QLatin1String(R"(<asset id="r6" name="S1")"))) << doc.toStdString();
        // in A001's synchronised clip after the picture, in A002's in the gap before it
        EXPECT_TRUE(doc.contains(QLatin1String(R"(<audio offset="36005s" ref="r5" duration="10s")"))) << doc.toStdString();
        EXPECT_TRUE(doc.contains(QLatin1String(R"(offset="3600s" duration="10s" start="36005s" format="r2">)"
                                               "\n\t\t\t\t\t\t<audio offset=\"36005s\" ref=\"r5\"")))
            << doc.toStdString();
        const QString project = doc.mid(doc.indexOf(QLatin1String("<project")));
        EXPECT_EQ(project.count(QLatin1String(R"(ref="r5")")), 1) << project.toStdString();
        EXPECT_TRUE(project.contains(QLatin1String(R"(<asset-clip name="S0" lane="-1" offset="36005s" ref="r5")")));
        // S1 starts while S0 plays: a lane of its own
        EXPECT_TRUE(project.contains(QLatin1String(R"(<asset-clip name="S1" lane="-2" offset="36012s" ref="r6")")));
        writeAndValidate();
    }

    // Characters XML does not allow leave the names (and the clips are reported) but
    // stay percent-encoded in the file URI; the file still validates.
    TEST_F(FcpxmlDoc, ControlCharactersInNamesAndPaths)
    {
        ClipInfo &l = ltc(QStringLiteral("A\x01"
                                         "1 \"<x>\""),
            { 36000, 36010 }, 10);
        l.fullpath = QStringLiteral("/media/A\x01"
                                    "1.mov");
        slave(QStringLiteral("S\tB"), { 36001, 36004 });
        matchlist = { { 0, 0 } };
        const FcpxmlDocument doc
            = Fcpxml(ltcClips, slaves, matchlist, QStringLiteral("25"), true).document(QStringLiteral("cut"));
        EXPECT_TRUE(doc.text.contains(QLatin1String(
            R"(<asset id="r3" name="A1 &quot;&lt;x&gt;&quot;" src="file:///media/A%011.mov" start=)")))
            << doc.text.toStdString();
        EXPECT_TRUE(doc.text.contains(QLatin1String(R"(<clip name="S&#9;B" lane="-1")")))
            << doc.text.toStdString();
        EXPECT_EQ(doc.alteredNames, QStringList { l.fullpath });
        writeAndValidate();
    }

    // ------------------------------------------------------------ writing

    TEST_F(FcpxmlDoc, WritesWithByteOrderMarkAndNoFinalLineFeed)
    {
        ltc(QStringLiteral("A001"), { 36000, 36010 }, 10);
        matchlist = { { 0 } };
        const QString path = dir.filePath(QStringLiteral("take.v2.fcpxml"));
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100000, 'x'));
        old.close();
        ASSERT_EQ(
            Fcpxml(ltcClips, slaves, matchlist, QStringLiteral("50"), true).makeFCPxml(path), QString());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        EXPECT_TRUE(
            bytes.startsWith("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n"));
        EXPECT_TRUE(bytes.endsWith("\t</library>\n</fcpxml>"));
        EXPECT_FALSE(bytes.contains('\r'));
        EXPECT_TRUE(bytes.contains("<event name=\"take.v2\">"));
        EXPECT_EQ(fcpxmlDtdComplaint(path), QString());
    }

    // Each failure names the file and says why, and leaves an existing file as it was.
    TEST_F(FcpxmlDoc, FailuresSayWhyAndWriteNothing)
    {
        ltc(QStringLiteral("A001"), { 36000, 36010 }, 10);
        ClipInfo &rel = slave(QStringLiteral("S0"), { 36001, 36004 });
        matchlist = { { 0, 0 } };
        const QString path = dir.filePath(QStringLiteral("cut.fcpxml"));
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();

        struct Case {
            const char *rate;
            const char *slavePath;
            QString target;
            const char *why;
        };
        const QString missingDir = dir.filePath(QStringLiteral("no such folder/cut.fcpxml"));
        const Case cases[] = {
            { "47.952", "/s/S0.wav", path, "the project frame rate 47.952 has no FCPXML format" },
            { "48", "/s/S0.wav", path, "the project frame rate 48 has no FCPXML format" },
            { "25", "sound/S0.wav", path,
                "the clip path \"sound/S0.wav\" is not absolute, so it has no file URI" },
            { "25", "/s/S0.wav", missingDir, "" },
        };
        for (const Case &c : cases) {
            rel.fullpath = QString::fromLatin1(c.slavePath);
            const QString error
                = Fcpxml(ltcClips, slaves, matchlist, QString::fromLatin1(c.rate), true).makeFCPxml(c.target);
            EXPECT_TRUE(error.startsWith(
                QStringLiteral("FCP XML saving failed for ") + c.target + QStringLiteral(": ")))
                << error.toStdString();
            EXPECT_TRUE(error.contains(QString::fromLatin1(c.why))) << error.toStdString();
            EXPECT_GT(error.size(), QStringLiteral("FCP XML saving failed for : ").size() + c.target.size())
                << error.toStdString();
        }
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("old"));
        EXPECT_FALSE(QFileInfo::exists(missingDir));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2); // clip.wav, cut.fcpxml
    }

} // namespace
} // namespace kestrune
