// SPDX-License-Identifier: GPL-3.0-or-later
// The xmeml writer on hand-built clip lists: a golden file for a small project,
// the form of every file written, and each clip item's place on the sequence
// read back with pugixml and checked against frames computed here from the
// clips' times.

#include "export/xmeml.h"
#include "qt_printers.h"
#include "scanclips.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <pugixml.hpp>

namespace kestrune {
namespace {

    using scantest::bextWav;

    // Frames of s seconds at a whole rate, for the 1000/1001 rates after dividing by 1.001;
    // nearbyint rounds half to even.
    struct Rate {
        // The nominal timebase, so 30 for 29.97; `ntsc` is what marks the slower real rate. The
        // slave tick test uses this pair to hold a project rate for framesAt().
        int whole;
        bool ntsc;
    };

    // Turns a time into a frame number the way the expected values need it. 36000.5 s at 25 is
    // 900012.5 and gives 900012, the even neighbour; 100 s at 30 with ntsc is 2997.003 and gives
    // 2997. Starts and ends have to go through the same rounding as the expected F0, or the
    // differences between them can be one frame off.
    qint64 framesAt(double s, int whole, bool ntsc)
    {
        return static_cast<qint64>(std::nearbyint((ntsc ? s / 1.001 : s) * whole));
    }

    // One row of a test table, from which add() fills a ClipInfo. The tests initialise it by
    // position, so the order of the fields is part of its use: a new field belongs at the end, or
    // the existing rows would put their values in the wrong places.
    struct ClipSpec {
        QString name; // base name
        QString ext = QStringLiteral(".mov");
        double start = 0; // LTC start of an LTC clip, own-clock start of a slave
        double length = 10;
        int numchan = 2;
        // A rate as text; nullopt is a clip without LTC. The default applies to slaves too, but
        // add() clears it for them.
        std::optional<QString> ltcfps = QStringLiteral("25");
        // Start of the clip in seconds once matched; -1 stands for a clip that was not matched, as
        // in the "unmatched" case of the tick test.
        double newsamasseconds = -1;
    };

    // "-1" as text is no rate either
    bool hasLtc(const ClipSpec &s)
    {
        // The optional is tested before it is read, so nullopt gives false and is not
        // dereferenced.
        return s.ltcfps && *s.ltcfps != QLatin1String("-1");
    }

    // gtest builds a new fixture for each test, so both lists start empty. A test that loops over
    // cases shares one fixture between them and has to clear the lists it fills itself.
    class Xmeml : public ::testing::Test {
    protected:
        // Writes one real WAV file that all clips of the fixture are constructed from. A failed
        // ASSERT here keeps the test body from running, so no clip is built on a file that was not
        // written.
        void SetUp() override
        {
            ASSERT_TRUE(dir.isValid());
            path = dir.filePath(QStringLiteral("clip.wav"));
            ASSERT_TRUE(kestrune::test::writeFile(path, bextWav()));
        }

        // Builds a clip from the fixture's WAV file and then overwrites the fields under test, so
        // the paths and lengths in the document come from the spec and the named media need not
        // exist. The reference returned stays good while the clip is in the list: the list holds
        // unique_ptrs, and a later add() moves the pointers and not the clips.
        ClipInfo &add(ClipList &list, const ClipSpec &s, bool ltcClip = true)
        {
            list.push_back(std::make_unique<ClipInfo>(host, path));
            ClipInfo &c = *list.back();
            c.basename = s.name;
            c.ext = s.ext;
            c.fn = s.name + s.ext;
            c.folder = QStringLiteral("/media/shoot day/");
            c.fullpath = c.folder + c.fn;
            // The clip's own rate is 25 whatever `ltcfps` says, so in the tables a clip with LTC
            // at 24 or 29.97 still has its duration counted at 25. A test that needs another rate
            // sets it through the returned reference.
            c.fps = QStringLiteral("25");
            c.length = s.length;
            c.numchan = s.numchan;
            // Start and end, not start and length: 36001 s with a length of 3 s gives { 36001,
            // 36004 }.
            c.range = { s.start, s.start + s.length };
            // A slave loses its LTC rate even where the spec left the default of 25 in place.
            c.ltcfps = ltcClip ? s.ltcfps : std::nullopt;
            // Set only when there is a usable LTC rate. A clip whose `ltcfps` is nullopt or "-1"
            // gets -1 here and keeps its start in `range` alone.
            c.ltcSecs = ltcClip && hasLtc(s) ? s.start : -1;
            c.newsamasseconds = s.newsamasseconds;
            return c;
        }

        // Declaration order matters: `host` is initialised from `dir.path()`, so `dir` must come
        // before it. The lists come last and are therefore destroyed first, while the host their
        // clips were constructed with still exists.
        QTemporaryDir dir;
        QString path;
        scantest::PrefsHost host { dir.path() };
        ClipList ltcClips, slaves;
    };

    // The form every file has: byte-order mark, the declaration, one element per
    // line indented by tabs, no self-closing tags, line feeds only, none at the end.
    void expectForm(const QByteArray &bytes)
    {
        // An ASSERT leaves only this helper, not the calling test, which goes on after a wrong
        // header.
        ASSERT_TRUE(bytes.startsWith(
            "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<xmeml version=\"4\">\n"));
        EXPECT_TRUE(bytes.endsWith("</xmeml>"));
        EXPECT_FALSE(bytes.contains('\r'));
        EXPECT_FALSE(bytes.contains("/>"));
        const QList<QByteArray> lines = bytes.mid(3).split('\n');
        for (int i = 1; i < lines.size(); ++i) {
            QByteArray l = lines[i];
            int depth = 0;
            while (depth < l.size() && l[depth] == '\t')
                ++depth;
            // Text has to share its line with both its tags. A line feed left inside a clip name
            // would split the line and fail here, since one half would not end in '>' and the
            // other would not start with '<'.
            EXPECT_TRUE(l.mid(depth).startsWith('<') && l.endsWith('>')) << l.toStdString();
            EXPECT_FALSE(l.mid(depth).startsWith(' ')) << l.toStdString();
        }
    }

    // A parsed document with shortcuts to the parts the tests look at. The nodes handed out are
    // handles into `doc`, so they are good only as long as the Parsed object lives. A child that
    // does not exist gives a null node, which the next child() call accepts, so long chains need
    // no checks between the steps.
    struct Parsed {
        pugi::xml_document doc;
        bool ok = false;
        explicit Parsed(const QByteArray &bytes)
        {
            // load_buffer() works on its own copy of the data, which is why tests may pass the
            // `bytes` of a temporary XmemlDocument. The parse result converts to true only on
            // success.
            ok = doc.load_buffer(bytes.constData(), static_cast<size_t>(bytes.size()));
        }
        pugi::xml_node root() const { return doc.child("xmeml"); }
        pugi::xml_node sequence() const { return root().child("children").child("sequence"); }
        // Tracks in document order, so an index into the result is the track's place in the
        // sequence, counted from 0.
        std::vector<pugi::xml_node> audioTracks() const
        {
            std::vector<pugi::xml_node> t;
            for (pugi::xml_node n : sequence().child("media").child("audio").children("track"))
                t.push_back(n);
            return t;
        }
        // The first video track only. Clips that overlap it in time may lie on further tracks, for
        // which videoTracks() is needed.
        pugi::xml_node videoTrack() const { return sequence().child("media").child("video").child("track"); }
        std::vector<pugi::xml_node> videoTracks() const
        {
            std::vector<pugi::xml_node> t;
            for (pugi::xml_node n : sequence().child("media").child("video").children("track"))
                t.push_back(n);
            return t;
        }
        // The clips of one bin in document order: 0 is the LTC bin, 1 the slave bin that follows
        // it. The result is empty for an empty bin and also for a bin that does not exist, so
        // callers that expect a clip use at(0), which throws instead of reading past the end.
        std::vector<pugi::xml_node> bin(int i) const
        {
            std::vector<pugi::xml_node> clips;
            pugi::xml_node b = root().child("children").child("bin");
            if (i == 1)
                b = b.next_sibling("bin");
            for (pugi::xml_node c : b.child("children").children("clip"))
                clips.push_back(c);
            return clips;
        }
    };

    // Master clip ids in the order in which the clip items are written on the track. A null track
    // gives an empty list.
    QStringList ids(const pugi::xml_node &track)
    {
        QStringList l;
        for (pugi::xml_node n : track.children("clipitem"))
            l << QString::fromUtf8(n.child_value("masterclipid"));
        return l;
    }

    // The master clip ids on every track of `tracks`, sorted.
    QStringList allIds(const std::vector<pugi::xml_node> &tracks)
    {
        // Sorting makes the result independent of which track a clip was put on. A clip on several
        // tracks appears once for each. The order is that of text, so "masterclip-10" would come
        // before "masterclip-2"; expected lists have to follow it.
        QStringList l;
        for (const pugi::xml_node &t : tracks)
            l += ids(t);
        l.sort();
        return l;
    }

    // The definition of file `id`: the first "file" element of that id in the document.
    pugi::xml_node fileDefinition(const Parsed &p, const char *id)
    {
        for (pugi::xpath_node x : p.doc.select_nodes("//file"))
            if (std::string(x.node().attribute("id").value()) == id)
                return x.node();
        return {};
    }

    // Reads a child as a number. stoll() throws on empty text, so an element that is not there
    // fails the test and is not taken for 0, a value many of the checks expect.
    qint64 num(const pugi::xml_node &n, const char *child)
    {
        return std::stoll(n.child_value(child));
    }

    // ------------------------------------------------------------------ golden file

    TEST_F(Xmeml, GoldenFileOfOneLtcClipAndOneWavSlave)
    {
        // 36000 s at 25 is frame 900000, the sequence's start timecode. The 4 s clip lasts 100
        // frames and stands at 0.
        add(ltcClips, { QStringLiteral("A001"), QStringLiteral(".mov"), 36000, 4, 2 });
        // Starts one second after the LTC clip and lasts 3 s, hence frames 25 to 100. Its new
        // start of 1.0 s falls on a frame boundary at 25, so `pproTicksIn` is 0.
        add(slaves, { QStringLiteral("sound 1"), QStringLiteral(".wav"), 36001, 3, 1, std::nullopt, 1.0 },
            false);
        // The braces hold, in order, the LTC clips, the slaves, the project rate and whether to
        // place clips by their LTC.
        const XmemlDocument doc = makeXmeml({ ltcClips, slaves, QStringLiteral("25"), true });
        ASSERT_TRUE(doc.error.isEmpty());
        // Compared byte for byte, so the tabs in this literal are part of the expected text and an
        // editor must not turn them into spaces. It also fixes where each file is defined: file-2
        // in the video item, which is written first, and file-3 in the audio item, because a WAV
        // file has no video item. The clip numbers start at 2.
        const char *golden = R"(<?xml version="1.0" encoding="utf-8"?>
<xmeml version="4">
	<children>
		<sequence>
			<rate>
				<timebase>25</timebase>
				<ntsc>FALSE</ntsc>
			</rate>
			<name>Synced_clips</name>
			<timecode>
				<rate>
					<timebase>25</timebase>
					<ntsc>FALSE</ntsc>
				</rate>
				<frame>900000</frame>
				<displayformat>NDF</displayformat>
			</timecode>
			<media>
				<video>
					<format>
						<samplecharacteristics>
							<rate>
								<timebase>25</timebase>
								<ntsc>FALSE</ntsc>
							</rate>
							<width>1920</width>
							<height>1080</height>
							<anamorphic>FALSE</anamorphic>
							<pixelaspectratio>square</pixelaspectratio>
							<fielddominance>none</fielddominance>
							<colordepth>24</colordepth>
						</samplecharacteristics>
					</format>
					<track>
						<clipitem>
							<masterclipid>masterclip-2</masterclipid>
							<name>A001.mov</name>
							<enabled>TRUE</enabled>
							<duration>100</duration>
							<rate>
								<timebase>25</timebase>
								<ntsc>FALSE</ntsc>
							</rate>
							<start>0</start>
							<end>100</end>
							<in>0</in>
							<out>100</out>
							<alphatype>none</alphatype>
							<file id="file-2">
								<name>A001.mov</name>
								<pathurl>/media/shoot day/A001.mov</pathurl>
								<rate>
									<timebase>25</timebase>
									<ntsc>FALSE</ntsc>
								</rate>
								<duration>100</duration>
								<media>
									<video></video>
									<audio>
										<channelcount>2</channelcount>
									</audio>
								</media>
							</file>
						</clipitem>
						<enabled>TRUE</enabled>
						<locked>FALSE</locked>
					</track>
				</video>
				<audio>
					<track>
						<clipitem>
							<masterclipid>masterclip-2</masterclipid>
							<name>A001.mov</name>
							<enabled>TRUE</enabled>
							<duration>100</duration>
							<rate>
								<timebase>25</timebase>
								<ntsc>FALSE</ntsc>
							</rate>
							<start>0</start>
							<end>100</end>
							<in>0</in>
							<out>100</out>
							<pproTicksIn>0</pproTicksIn>
							<file id="file-2"></file>
							<sourcetrack>
								<mediatype>audio</mediatype>
								<trackindex>1</trackindex>
							</sourcetrack>
						</clipitem>
						<enabled>TRUE</enabled>
						<locked>FALSE</locked>
					</track>
					<track>
						<clipitem>
							<masterclipid>masterclip-2</masterclipid>
							<name>A001.mov</name>
							<enabled>TRUE</enabled>
							<duration>100</duration>
							<rate>
								<timebase>25</timebase>
								<ntsc>FALSE</ntsc>
							</rate>
							<start>0</start>
							<end>100</end>
							<in>0</in>
							<out>100</out>
							<pproTicksIn>0</pproTicksIn>
							<file id="file-2"></file>
							<sourcetrack>
								<mediatype>audio</mediatype>
								<trackindex>2</trackindex>
							</sourcetrack>
						</clipitem>
						<enabled>TRUE</enabled>
						<locked>FALSE</locked>
					</track>
					<track>
						<clipitem>
							<masterclipid>masterclip-3</masterclipid>
							<name>sound 1.wav</name>
							<enabled>TRUE</enabled>
							<duration>75</duration>
							<rate>
								<timebase>25</timebase>
								<ntsc>FALSE</ntsc>
							</rate>
							<start>25</start>
							<end>100</end>
							<in>0</in>
							<out>75</out>
							<pproTicksIn>0</pproTicksIn>
							<file id="file-3">
								<name>sound 1.wav</name>
								<pathurl>/media/shoot day/sound 1.wav</pathurl>
								<rate>
									<timebase>25</timebase>
									<ntsc>FALSE</ntsc>
								</rate>
								<duration>75</duration>
								<media>
									<audio>
										<channelcount>1</channelcount>
									</audio>
								</media>
							</file>
							<sourcetrack>
								<mediatype>audio</mediatype>
								<trackindex>1</trackindex>
							</sourcetrack>
						</clipitem>
						<enabled>TRUE</enabled>
						<locked>FALSE</locked>
					</track>
				</audio>
			</media>
		</sequence>
		<bin>
			<name>LTCclips</name>
			<children>
				<clip>
					<masterclipid>masterclip-2</masterclipid>
					<ismasterclip>TRUE</ismasterclip>
					<duration>100</duration>
					<rate>
						<timebase>25</timebase>
						<ntsc>FALSE</ntsc>
					</rate>
					<in>0</in>
					<out>100</out>
					<name>A001</name>
					<media>
						<video>
							<track>
								<clipitem>
									<masterclipid>masterclip-2</masterclipid>
									<rate>
										<timebase>25</timebase>
										<ntsc>FALSE</ntsc>
									</rate>
									<file id="file-2"></file>
								</clipitem>
								<enabled>TRUE</enabled>
								<locked>FALSE</locked>
							</track>
						</video>
					</media>
				</clip>
			</children>
		</bin>
		<bin>
			<name>Slaveclips</name>
			<children>
				<clip>
					<masterclipid>masterclip-3</masterclipid>
					<ismasterclip>TRUE</ismasterclip>
					<duration>75</duration>
					<rate>
						<timebase>25</timebase>
						<ntsc>FALSE</ntsc>
					</rate>
					<in>0</in>
					<out>75</out>
					<name>sound 1</name>
					<media>
						<audio>
							<track>
								<clipitem>
									<masterclipid>masterclip-3</masterclipid>
									<file id="file-3"></file>
								</clipitem>
								<enabled>TRUE</enabled>
								<locked>FALSE</locked>
							</track>
						</audio>
					</media>
				</clip>
			</children>
		</bin>
	</children>
</xmeml>)";
        // The byte-order mark is added here because the literal starts at the declaration.
        EXPECT_EQ(doc.bytes, QByteArray("\xEF\xBB\xBF") + QByteArray(golden));
        expectForm(doc.bytes);
        // Neither name nor path held a character that had to be dropped, and no clip was left out,
        // so both reports stay empty.
        EXPECT_TRUE(doc.cleaned.isEmpty());
        EXPECT_TRUE(doc.log.isEmpty());
    }

    // ------------------------------------------------------------------ places on the sequence

    struct PlaceCase {
        // Shown by SCOPED_TRACE when a check fails, since all cases run through the same lines.
        const char *name;
        QString colorsystem;
        bool matchOnLTC;
        std::vector<ClipSpec> ltc;
        std::vector<ClipSpec> slave;
    };

    // Every clip item stands at the frames of its start at the project rate minus those of the
    // earliest start and lasts its length in sequence frames; its duration and out point count
    // its own frames at its real rate (25 for these clips, the project's for sound files: a
    // 20 s sound file in a 29.97 sequence has 599 frames, not 600).
    TEST_F(Xmeml, ClipItemsStandAtTheirTimeOfDay)
    {
        const QString wav = QStringLiteral(".wav");
        const QString mov = QStringLiteral(".mov");
        // In the first case the slave s1 is earliest, at 35999.2 s or frame 899980. A, at 36000.5
        // s, is frame 900012 and so stands at 32; its end, 36010.5 s, is frame 900262 and so lies
        // at 282. In the second case A has 2500 frames of its own at 25, but covers 2997 frames of
        // the 29.97 sequence.
        const PlaceCase cases[] = {
            { "25 fps, slave before the LTC clips", QStringLiteral("25"), true,
                { { QStringLiteral("A"), mov, 36000.5, 10, 2 },
                    { QStringLiteral("B"), mov, 36020.04, 7.3, 4 } },
                { { QStringLiteral("s1"), wav, 35999.2, 30, 2, std::nullopt, 0.5 },
                    { QStringLiteral("s2"), mov, 36021, 3, 1 } } },
            { "29.97d project, LTC at 29.97", QStringLiteral("29.97d"), true,
                { { QStringLiteral("A"), mov, 36000, 100, 2, QStringLiteral("29.97") },
                    { QStringLiteral("B"), mov, 36300.1, 10, 1, QStringLiteral("29.97") } },
                { { QStringLiteral("s"), wav, 36310.123, 20, 3, std::nullopt, 10.123 } } },
            { "23.976 project, clip rate 24 differs", QStringLiteral("23.976"), true,
                { { QStringLiteral("A"), mov, 45000.25, 61, 2, QStringLiteral("24") } }, {} },
            { "first LTC clip at 29.97, project at 25: F0 at 25", QStringLiteral("25"), true,
                { { QStringLiteral("A"), mov, 36000.3, 10, 1, QStringLiteral("29.97") },
                    { QStringLiteral("B"), mov, 35000.1, 10, 1 } },
                {} },
            { "an LTC clip without LTC stands at its own start", QStringLiteral("50"), true,
                { { QStringLiteral("A"), mov, 40000, 10, 2 },
                    { QStringLiteral("B"), mov, 39990, 20, 2, std::nullopt },
                    { QStringLiteral("C"), mov, 39980, 5, 1, QStringLiteral("-1") } },
                { { QStringLiteral("s"), mov, 40005, 10, 2 } } },
        };
        for (const PlaceCase &pc : cases) {
            SCOPED_TRACE(pc.name);
            // The cases share the fixture's lists; clips left from the case before would shift the
            // numbering and could move F0.
            ltcClips.clear();
            slaves.clear();
            for (const ClipSpec &s : pc.ltc)
                add(ltcClips, s, true);
            for (const ClipSpec &s : pc.slave)
                add(slaves, s, false);
            const XmemlDocument doc = makeXmeml({ ltcClips, slaves, pc.colorsystem, pc.matchOnLTC });
            ASSERT_TRUE(doc.error.isEmpty());
            expectForm(doc.bytes);
            Parsed p(doc.bytes);
            ASSERT_TRUE(p.ok);

            // Taken from the document, then used for every expected position, so a wrong timebase
            // in the output also shows up in the comparison of the clips' frames.
            const int projectWhole = p.sequence().child("rate").child("timebase").text().as_int();
            // Among the rates in this table a dot marks the 1000/1001 ones: "29.97d" and "23.976"
            // have it, "25" and "50" do not.
            const bool projectNtsc = pc.colorsystem.contains(QLatin1Char('.'));
            // Larger than any start in the table. Slaves and clips without LTC count as well: in
            // the last case C, which has none, is earliest at 39980 s. F0 is then 1999000 at 50,
            // and A at 40000 s stands at 1000.
            double lowest = 1e9;
            for (const ClipSpec &s : pc.ltc)
                lowest = std::min(lowest, s.start);
            for (const ClipSpec &s : pc.slave)
                lowest = std::min(lowest, s.start);
            const qint64 f0 = framesAt(lowest, projectWhole, projectNtsc);
            EXPECT_EQ(num(p.sequence().child("timecode"), "frame"), f0);

            // expected values by master clip id
            struct Expected {
                // `start` and `length` are in sequence frames, `start` counted from F0; `duration`
                // is in the clip's own frames. The two lengths differ as soon as the clip's rate
                // is not the project's.
                qint64 start, duration, length;
                bool wav;
            };
            std::map<std::string, Expected> expected;
            // Raised before its first use, so the first clip is masterclip-2, and it runs on from
            // the LTC list into the slave list.
            int number = 1;
            for (const std::vector<ClipSpec> *list : { &pc.ltc, &pc.slave }) {
                for (const ClipSpec &s : *list) {
                    ++number;
                    const bool w = s.ext == wav;
                    // A sound file is counted at the project rate; the other clips have the 25
                    // that add() gave them.
                    const QString rate = w ? pc.colorsystem : QStringLiteral("25");
                    const int whole = xmemlRate(rate) ? xmemlRate(rate)->timebase : 0;
                    // The real rate, not the timebase: 30 becomes 29.97 frames a second. Counting
                    // at the whole number would make long clips 0.1 % too long.
                    const double perSecond = rate.contains(QLatin1Char('.')) ? whole * 1000.0 / 1001.0 : whole;
                    const qint64 d = static_cast<qint64>(std::nearbyint(s.length * perSecond));
                    const qint64 from = framesAt(s.start, projectWhole, projectNtsc);
                    // Both ends are rounded to frames before they are subtracted, and the order
                    // shows in the result. In the 29.97 clip case A starts at 36000.3 s, frame
                    // 900008, and B, the earliest, at 35000.1 s, frame 875002. A therefore stands
                    // at 25006, while rounding the 1000.2 s between them would give 25005.
                    expected["masterclip-" + std::to_string(number)]
                        = { from - f0, d, framesAt(s.start + s.length, projectWhole, projectNtsc) - from, w };
                }
            }
            int items = 0;
            // Checks the items of one track and counts them, so that the total can be compared
            // afterwards; without the count, a clip item left out of the document would go
            // unnoticed.
            const auto check = [&](const pugi::xml_node &track, bool video) {
                for (pugi::xml_node item : track.children("clipitem")) {
                    ++items;
                    // at() throws for an id that is not expected, which fails the test, where
                    // operator[] would add an entry of zeros.
                    const Expected &e = expected.at(item.child_value("masterclipid"));
                    EXPECT_FALSE(video && e.wav);
                    EXPECT_EQ(num(item, "start"), e.start) << item.child_value("masterclipid");
                    EXPECT_EQ(num(item, "duration"), e.duration);
                    // The out point equals the duration, in the clip's own frames, even where
                    // `end` minus `start` is another number because the sequence runs at a
                    // different rate.
                    EXPECT_EQ(num(item, "out"), e.duration);
                    EXPECT_EQ(num(item, "end"), e.start + e.length);
                    EXPECT_GE(num(item, "start"), 0);
                }
            };
            for (const pugi::xml_node &t : p.videoTracks())
                check(t, true);
            for (const pugi::xml_node &t : p.audioTracks())
                check(t, false);
            // One audio item per channel, plus one video item for a clip that is not a WAV file.
            // The first case needs 3 for A, 5 for B, 2 for s1 and 2 for s2, 12 in all.
            int wanted = 0;
            for (const std::vector<ClipSpec> *list : { &pc.ltc, &pc.slave })
                for (const ClipSpec &s : *list)
                    wanted += s.numchan + (s.ext == wav ? 0 : 1);
            EXPECT_EQ(items, wanted);
        }
    }

    // Numbers 2 and 3 go to the LTC clips and 4 to the slave. The slave, from 36005 to 36015 s,
    // overlaps both LTC clips and so cannot share their video track, which is why the ids are
    // collected over all tracks.
    TEST_F(Xmeml, ClipNumbersRunOverBothListsAndSkipFailedClips)
    {
        add(ltcClips, { QStringLiteral("A"), QStringLiteral(".mov"), 36000, 10, 1 });
        add(ltcClips, { QStringLiteral("B"), QStringLiteral(".mov"), 36010, 10, 1 });
        add(slaves, { QStringLiteral("s"), QStringLiteral(".mov"), 36005, 10, 1 }, false);
        Parsed p(makeXmeml({ ltcClips, slaves, QStringLiteral("25"), true }).bytes);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(allIds(p.videoTracks()),
            QStringList({ QStringLiteral("masterclip-2"), QStringLiteral("masterclip-3"),
                QStringLiteral("masterclip-4") }));
        // The file id carries the same number as the master clip, also when it is reached through
        // the bin.
        EXPECT_STREQ(p.bin(1)
                         .at(0)
                         .child("media")
                         .child("video")
                         .child("track")
                         .child("clipitem")
                         .child("file")
                         .attribute("id")
                         .value(),
            "file-4");

        // A clip whose rate is no frame rate is left out; its number is used nowhere.
        ltcClips[0]->fps = QStringLiteral("1000");
        // Both rates are changed, so neither can serve in place of the other. B and the slave keep
        // 3 and 4 afterwards: the number belongs to the clip's place in the lists and is not
        // closed up when a clip fails.
        ltcClips[0]->ltcfps = QStringLiteral("1000");
        const XmemlDocument doc = makeXmeml({ ltcClips, slaves, QStringLiteral("25"), true });
        Parsed q(doc.bytes);
        ASSERT_TRUE(q.ok);
        EXPECT_EQ(allIds(q.videoTracks()),
            QStringList({ QStringLiteral("masterclip-3"), QStringLiteral("masterclip-4") }));
        // The failed clip is gone from its bin too, not just from the sequence, and the log names
        // it by its full path.
        EXPECT_EQ(q.bin(0).size(), 1u);
        EXPECT_EQ(
            doc.log, QStringList({ QStringLiteral("getXML failed for LTCclip /media/shoot day/A.mov") }));
    }

    // 100 s at 29.97 are 2997 frames (counted at the whole 30 they would be 3000, 0.1 % long)
    TEST_F(Xmeml, DropFrameProjectAndRealFrameDurations)
    {
        // The clip's own rate must be set as well as the LTC rate, because the duration is counted
        // at `fps`; with the 25 from add() it would be 2500.
        add(ltcClips, { QStringLiteral("A"), QStringLiteral(".mov"), 36000, 100, 1, QStringLiteral("29.97") })
            .fps
            = QStringLiteral("29.97");
        Parsed p(makeXmeml({ ltcClips, slaves, QStringLiteral("29.97d"), true }).bytes);
        ASSERT_TRUE(p.ok);
        const pugi::xml_node tc = p.sequence().child("timecode");
        // The timebase stays the whole 30; `ntsc` TRUE carries the 1000/1001 factor, and the "d"
        // of the project rate shows only in the display format.
        EXPECT_STREQ(p.sequence().child("rate").child_value("timebase"), "30");
        EXPECT_STREQ(p.sequence().child("rate").child_value("ntsc"), "TRUE");
        EXPECT_STREQ(tc.child("rate").child_value("timebase"), "30");
        EXPECT_STREQ(tc.child_value("displayformat"), "DF");
        EXPECT_STREQ(p.videoTrack().child("clipitem").child_value("duration"), "2997");
        EXPECT_STREQ(p.videoTrack().child("clipitem").child_value("out"), "2997");
        EXPECT_STREQ(p.bin(0).at(0).child_value("duration"), "2997");
    }

    // The ticks are the time from the slave's new start up to a frame boundary, as a sound file
    // can start between two frames. A start on a boundary, or unmatched, gives 0.
    TEST_F(Xmeml, WavSlaveSubFrameTicks)
    {
        struct Case {
            const char *name;
            QString colorsystem;
            double newStart;
            qint64 ticks;
        };
        // Ticks in one second; the gaps below are worked out in seconds and multiplied by this.
        const double tps = 254016000000.0;
        // At 25 a frame is 0.04 s. From 2.01 the next boundary is 2.04, 0.03 s or 7620480000 ticks
        // away; from 1.99 it is 2.0, 0.01 s or 2540160000 ticks away. At 29.97, frame 300 lies at
        // 10.01 s, so a start at 10.0 also gives 0.01 s. The casts drop the fraction and the
        // comparison is exact, so the form of these expressions matters.
        const Case cases[] = {
            { "on a frame boundary", QStringLiteral("25"), 2.0, 0 },
            { "unmatched", QStringLiteral("25"), -1, 0 },
            { "after a frame boundary", QStringLiteral("25"), 2.01,
                static_cast<qint64>((0.04 - (2.01 - 2.0)) * tps) },
            { "before a frame boundary", QStringLiteral("25"), 1.99,
                static_cast<qint64>(std::abs(1.99 - 2.0) * tps) },
            { "within 0.0001 s of a boundary", QStringLiteral("25"), 2.00005, 0 },
            { "at 29.97", QStringLiteral("29.97"), 10.0,
                static_cast<qint64>(std::abs(10.0 - 300 / 30.0 * 1.001) * tps) },
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            ltcClips.clear();
            slaves.clear();
            add(ltcClips, { QStringLiteral("A"), QStringLiteral(".mov"), 36000, 10, 1, c.colorsystem });
            add(slaves,
                { QStringLiteral("s"), QStringLiteral(".wav"), 36002, 4, 2, std::nullopt, c.newStart },
                false);
            Parsed p(makeXmeml({ ltcClips, slaves, c.colorsystem, true }).bytes);
            ASSERT_TRUE(p.ok);
            // no video entry; the master clip has audio media and no rate in its item or file
            EXPECT_EQ(ids(p.videoTrack()), QStringList({ QStringLiteral("masterclip-2") }));
            const pugi::xml_node master = p.bin(1).at(0);
            const pugi::xml_node item = master.child("media").child("audio").child("track").child("clipitem");
            // A null node would also pass the two EXPECT_FALSE checks below, so the item has to be
            // shown to exist first.
            ASSERT_TRUE(item);
            EXPECT_FALSE(master.child("media").child("video"));
            EXPECT_FALSE(item.child("rate"));
            const pugi::xml_node file = fileDefinition(p, "file-3");
            // the definition is whole: the file's frames counted at the project rate
            EXPECT_EQ(file.child("rate").child("timebase").text().as_int(), xmemlRate(c.colorsystem)->timebase);
            EXPECT_FALSE(file.child("media").child("video"));
            EXPECT_STREQ(file.child("media").child("audio").child_value("channelcount"), "2");

            const std::vector<pugi::xml_node> tracks = p.audioTracks();
            // The loop indexes the tracks, so a wrong number has to stop the test here.
            ASSERT_EQ(tracks.size(), 3u); // one LTC channel, two slave channels
            // Track 0 belongs to the LTC clip, so the slave's channels are tracks 1 and 2.
            for (size_t k = 1; k < 3; ++k) {
                const pugi::xml_node a = tracks[k].child("clipitem");
                EXPECT_EQ(num(a, "pproTicksIn"), c.ticks);
                // it ends where its sound ends: 4 s at the project rate
                const Rate r { xmemlRate(c.colorsystem)->timebase, c.colorsystem.contains(QLatin1Char('.')) };
                // The sub-frame ticks do not change the item's length: 4 s are 100 frames at 25
                // and 120 at 29.97, whatever the new start is.
                EXPECT_EQ(num(a, "end") - num(a, "start"),
                    framesAt(36006, r.whole, r.ntsc) - framesAt(36002, r.whole, r.ntsc));
                // The index counts channels within the file from 1, not tracks of the sequence:
                // the slave's first channel has index 1 although it lies on the second track.
                EXPECT_EQ(num(a.child("sourcetrack"), "trackindex"), static_cast<qint64>(k));
            }
        }
    }

    TEST_F(Xmeml, UnevenChannelCountsGiveTracksHoldingOnlyTheWiderClips)
    {
        // A, B and C follow one another without overlap, each starting where the one before ends,
        // so they can share tracks. Track 1 holds all three, track 2 those with at least two
        // channels, and tracks 3 and 4 only B.
        add(ltcClips, { QStringLiteral("A"), QStringLiteral(".mov"), 36000, 10, 2 });
        add(ltcClips, { QStringLiteral("B"), QStringLiteral(".mov"), 36010, 10, 4 });
        add(ltcClips, { QStringLiteral("C"), QStringLiteral(".mov"), 36020, 10, 1 });
        // As a WAV file it takes three audio tracks and no place on a video track.
        add(slaves, { QStringLiteral("s"), QStringLiteral(".wav"), 36001, 10, 3 }, false);
        add(slaves, { QStringLiteral("t"), QStringLiteral(".mov"), 36002, 10, 1 }, false);
        Parsed p(makeXmeml({ ltcClips, slaves, QStringLiteral("25"), true }).bytes);
        ASSERT_TRUE(p.ok);
        const QString a = QStringLiteral("masterclip-2"), b = QStringLiteral("masterclip-3"),
                      c = QStringLiteral("masterclip-4"), s = QStringLiteral("masterclip-5"),
                      t = QStringLiteral("masterclip-6");
        // t overlaps s: its channel goes to a track of its own, and its picture to a
        // second video track beside A
        const std::vector<QStringList> want = { { a, b, c }, { a, b }, { b }, { b }, { s }, { s }, { s }, { t } };
        const std::vector<pugi::xml_node> tracks = p.audioTracks();
        ASSERT_EQ(tracks.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_EQ(ids(tracks[i]), want[i]) << "audio track " << i + 1;
        // Stops before the two tracks are indexed.
        ASSERT_EQ(p.videoTracks().size(), 2u);
        EXPECT_EQ(ids(p.videoTracks()[0]), QStringList({ a, b, c }));
        EXPECT_EQ(ids(p.videoTracks()[1]), QStringList({ t }));
    }

    TEST_F(Xmeml, NoSlavesGiveAnEmptyBinAndNoSlaveTracks)
    {
        add(ltcClips, { QStringLiteral("A"), QStringLiteral(".mov"), 36000, 10, 2 });
        const XmemlDocument doc = makeXmeml({ ltcClips, slaves, QStringLiteral("25"), true });
        // Checked in the raw text, because after parsing an empty `children` element and one that
        // is not there both give an empty list.
        EXPECT_TRUE(doc.bytes.contains("\t\t\t<name>Slaveclips</name>\n\t\t\t<children></children>\n"));
        Parsed p(doc.bytes);
        ASSERT_TRUE(p.ok);
        EXPECT_TRUE(p.bin(1).empty());
        EXPECT_EQ(p.audioTracks().size(), 2u);
    }

    // A slave alone does not make a document. The reason is in `error` and `bytes` stays empty, so
    // a caller can tell this from a written file by either.
    TEST_F(Xmeml, NoLtcClipsGiveNoFile)
    {
        add(slaves, { QStringLiteral("s"), QStringLiteral(".mov"), 36002, 10, 1 }, false);
        const XmemlDocument doc = makeXmeml({ ltcClips, slaves, QStringLiteral("25"), true });
        EXPECT_EQ(doc.error, QStringLiteral("no LTC clips loaded!"));
        EXPECT_TRUE(doc.bytes.isEmpty());
    }

    TEST_F(Xmeml, NamesAndPathsKeepAmpersandsAndSpacesAndLoseControlCharacters)
    {
        // The spaces at both ends separate three rules: the name in the bin is trimmed; the item's
        // name is trimmed after the extension is added, so the space before ".mov" stays; and the
        // path keeps both, since it has to lead to the file.
        add(ltcClips, { QStringLiteral(" Take & <1> "), QStringLiteral(".mov"), 36000, 10, 1 });
        // Holds U+0001, U+001F, U+0085 and a tab, one from each range that is to be dropped, with
        // ordinary letters between them that must remain.
        ClipInfo &bad = add(slaves,
            { QString::fromUtf8("bad\x01na\x1Fme\xC2\x85\tx"), QStringLiteral(".mov"), 36000, 10, 1 }, false);
        // The literal is split because a hex escape takes in as many hex digits as follow: "\x7Fb"
        // would be read as one escape.
        bad.folder = QString::fromUtf8("/media/a\x7F"
                                       "b/");
        // add() has already built the full path from the old folder, so it has to be put together
        // again.
        bad.fullpath = bad.folder + bad.basename + bad.ext;
        const XmemlDocument doc = makeXmeml({ ltcClips, slaves, QStringLiteral("25"), true });
        expectForm(doc.bytes);
        EXPECT_TRUE(doc.bytes.contains("<name>Take &amp; &lt;1&gt;</name>"));
        EXPECT_TRUE(doc.bytes.contains("<pathurl>/media/shoot day/ Take &amp; &lt;1&gt; .mov</pathurl>"));
        Parsed p(doc.bytes);
        ASSERT_TRUE(p.ok);
        // After parsing the entities are characters again, so this shows that the escaping was
        // done once and not twice.
        EXPECT_STREQ(p.bin(0).at(0).child_value("name"), "Take & <1>");
        EXPECT_STREQ(p.videoTrack().child("clipitem").child_value("name"), "Take & <1> .mov");

        const pugi::xml_node badClip = p.bin(1).at(0);
        EXPECT_STREQ(badClip.child_value("name"), "badnamex");
        // The path loses its control characters like the name, so it no longer equals the clip's
        // own path. That is what the entry in `cleaned` reports.
        EXPECT_STREQ(fileDefinition(p, "file-3").child_value("pathurl"), "/media/ab/badnamex.mov");
        // Only the slave is listed: trimming and escaping, as for the LTC clip, do not count as
        // cleaning. `row` is the index within the clip's own list, and `ltcClip` says which list
        // that is.
        ASSERT_EQ(doc.cleaned.size(), 1);
        EXPECT_FALSE(doc.cleaned[0].ltcClip);
        EXPECT_EQ(doc.cleaned[0].row, 0);
        EXPECT_EQ(doc.cleaned[0].fullpath, QStringLiteral("/media/ab/badnamex.mov"));
        EXPECT_TRUE(cleanedClipsMessage(doc.cleaned).contains(QStringLiteral("/media/ab/badnamex.mov")));
        // No cleaned clips give an empty message, so the caller can use it to decide whether there
        // is anything to show.
        EXPECT_TRUE(cleanedClipsMessage({}).isEmpty());
    }

    // A path that a URL reader would cut ("#") or decode ("%", "?") is written as the
    // percent-encoded file://localhost/ URL; any other stays the plain path.
    TEST_F(Xmeml, PathsThatAUrlReaderWouldCutAreWrittenAsFileUrls)
    {
        // With one such character the whole path is encoded: spaces become %20 as well, and the
        // two UTF-8 bytes of the accented letter become %C3%A9. The last case shows that a space
        // alone is no reason for the URL form.
        const struct {
            const char *base;
            const char *pathurl;
        } cases[] = {
            { "A #1", "file://localhost/media/shoot%20day/A%20%231.mov" },
            { "100% take", "file://localhost/media/shoot%20day/100%25%20take.mov" },
            { "why?", "file://localhost/media/shoot%20day/why%3F.mov" },
            { "caf\xC3\xA9 #2", "file://localhost/media/shoot%20day/caf%C3%A9%20%232.mov" },
            { "plain name", "/media/shoot day/plain name.mov" },
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.base);
            // Only the LTC list is filled in this test, and clearing it keeps the clip at file-2
            // in each round.
            ltcClips.clear();
            add(ltcClips, { QString::fromUtf8(c.base), QStringLiteral(".mov"), 36000, 10, 1 });
            const XmemlDocument doc = makeXmeml({ ltcClips, slaves, QStringLiteral("25"), true });
            Parsed p(doc.bytes);
            ASSERT_TRUE(p.ok);
            const QString url = QString::fromUtf8(fileDefinition(p, "file-2").child_value("pathurl"));
            EXPECT_EQ(url, QString::fromUtf8(c.pathurl));
            // read back as a URL reader does, the path is the file's
            if (url.startsWith(QLatin1String("file:"))) {
                // The round trip is the point of the encoding: "%231" has to come back as "#1" and
                // the path must not end at the '#'. The host part is not in path(), so the result
                // can be compared with the full path directly.
                EXPECT_EQ(QUrl(url).path(QUrl::FullyDecoded), ltcClips.front()->fullpath);
            }
        }
    }

    TEST(XmemlText, DropControlCharactersKeepsEverythingElse)
    {
        // The length of 16 bytes is needed because the string holds a NUL, at which fromUtf8()
        // would otherwise stop. The literal is split where the next letter is a hex digit. NUL,
        // LF, CR, tab, DEL and U+009F go; the accented letter and the four-byte character stay,
        // although QString stores the latter as two surrogates.
        EXPECT_EQ(dropControlCharacters(QString::fromUtf8("a\x00"
                                                          "b\x0A\x0D\x09"
                                                          "c\x7F\xC2\x9F\xC3\xA9\xF0\x9F\x8E\xAC",
                      16)),
            QString::fromUtf8("abc\xC3\xA9\xF0\x9F\x8E\xAC"));
        // A surrogate without its partner and U+FFFE are not allowed in XML. They are added as
        // QChars because valid UTF-8 cannot hold the first, and U+FFFE after it does not complete
        // the pair.
        QString lone = QStringLiteral("x");
        lone += QChar(0xD800);
        lone += QChar(0xFFFE);
        lone += QStringLiteral("y");
        EXPECT_EQ(dropControlCharacters(lone), QStringLiteral("xy"));
        // Input is taken as plain text, so an "&amp;" already in it is escaped once more and reads
        // back as the same five characters.
        EXPECT_EQ(xmlEscape(QStringLiteral("a&<b>&amp;")), QStringLiteral("a&amp;&lt;b&gt;&amp;amp;"));
    }

    // ------------------------------------------------------------------ placement fixes

    TEST_F(Xmeml, OffTheLtcMatchedAndGuessedSlavesStandAtTheirNewStart)
    {
        // Shows which start is used. Off the LTC, a slave with a new start stands there and one
        // without, u, at its own clock's start. On the LTC the new starts are ignored and all
        // slaves stand at their own.
        add(ltcClips, { QStringLiteral("A"), QStringLiteral(".mov"), 36000, 100, 1 });
        // own clock 5000 s off the LTC; matched start 36010 (and 35990 guessed, before the LTC clip)
        ClipInfo &matched = add(slaves, { QStringLiteral("m"), QStringLiteral(".mov"), 41010, 10, 1 }, false);
        matched.newsamasseconds = 36010;
        ClipInfo &guessed = add(slaves, { QStringLiteral("g"), QStringLiteral(".mov"), 40990, 10, 1 }, false);
        guessed.newsamasseconds = 35990;
        // A guessed match is placed like a certain one, and it can become the earliest clip and so
        // set F0.
        guessed.ltcguessed = true;
        add(slaves, { QStringLiteral("u"), QStringLiteral(".mov"), 50000, 10, 1 }, false);

        struct Case {
            bool matchOnLTC;
            qint64 f0;
            std::vector<qint64> starts; // A, m, g, u
        };
        // Off the LTC, F0 comes from g at 35990 s: A is 10 s later at frame 250 and m 20 s later
        // at 500. On the LTC, A is earliest and m stands 5010 s, or 125250 frames, after it.
        const Case cases[] = {
            { false, 35990 * 25, { 250, 500, 0, (50000 - 35990) * 25 } },
            { true, 36000 * 25, { 0, (41010 - 36000) * 25, (40990 - 36000) * 25, (50000 - 36000) * 25 } },
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.matchOnLTC ? "on the LTC" : "off the LTC");
            Parsed p(makeXmeml({ ltcClips, slaves, QStringLiteral("25"), c.matchOnLTC }).bytes);
            ASSERT_TRUE(p.ok);
            EXPECT_EQ(num(p.sequence().child("timecode"), "frame"), c.f0);
            // Collected over all tracks, since m overlaps A and is not on the same one. The
            // comparison of whole maps also fails on a clip too many or too few.
            std::map<std::string, qint64> byId;
            for (const pugi::xml_node &t : p.videoTracks())
                for (pugi::xml_node item : t.children("clipitem"))
                    byId[item.child_value("masterclipid")] = num(item, "start");
            EXPECT_EQ(byId,
                (std::map<std::string, qint64> { { "masterclip-2", c.starts[0] }, { "masterclip-3", c.starts[1] },
                    { "masterclip-4", c.starts[2] }, { "masterclip-5", c.starts[3] } }));
        }
    }

    // ------------------------------------------------------------------ the front's helpers

    TEST(XmemlFront, RateQuestionPathsAndRates)
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("c.wav"));
        ASSERT_TRUE(kestrune::test::writeFile(path, bextWav()));
        scantest::PrefsHost host(dir.path());
        ClipList list;
        // An empty list has no clip that could differ, so there is no question to ask.
        EXPECT_FALSE(clipRateDiffers(list, QStringLiteral("25")));
        list.push_back(std::make_unique<ClipInfo>(host, path));
        list.back()->fps = QStringLiteral("25");
        EXPECT_FALSE(clipRateDiffers(list, QStringLiteral("25")));
        EXPECT_TRUE(clipRateDiffers(list, QStringLiteral("29.97")));
        // A clip without a known rate counts as differing from any project rate.
        list.back()->fps = std::nullopt;
        EXPECT_TRUE(clipRateDiffers(list, QStringLiteral("25")));

        // Only what follows the last dot of the file name is replaced, in either case. A dot in a
        // folder name does not count, a name that starts with its only dot is kept whole, and a
        // backslash separates folders like a slash.
        const std::pair<const char *, const char *> paths[] = {
            { "/x/cut.xml", "/x/cut.fcpxml" },
            { "/x/cut", "/x/cut.fcpxml" },
            { "/x.y/cut", "/x.y/cut.fcpxml" },
            { "/x/cut.v2.xml", "/x/cut.v2.fcpxml" },
            { "/x/.cut", "/x/.cut.fcpxml" },
            { "C:\\x.y\\cut.XML", "C:\\x.y\\cut.fcpxml" },
        };
        for (const auto &[in, out] : paths)
            EXPECT_EQ(fcpxmlPathFor(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;

        // Text, timebase, ntsc and drop frame. The timebase is the real rate rounded up to a whole
        // number, and a "d" at the end asks for drop frame.
        const std::tuple<const char *, int, bool, bool> rates[]
            = { { "23.976", 24, true, false }, { "25", 25, false, false }, { "29.97d", 30, true, true },
                  { "47.952", 48, true, false }, { "59.94d", 60, true, true }, { "60", 60, false, false } };
        for (const auto &[text, tb, ntsc, df] : rates) {
            const std::optional<XmemlRate> r = xmemlRate(QString::fromLatin1(text));
            ASSERT_TRUE(r) << text;
            EXPECT_EQ(r->timebase, tb);
            EXPECT_EQ(r->ntsc, ntsc);
            EXPECT_EQ(r->dropFrame, df);
        }
        // "25d" is refused because drop frame goes with the 1000/1001 rates only; the empty text
        // and "-1" are refused like any other text that is no rate.
        for (const char *bad : { "1000", "ms", "25d", "", "unknown", "-1" })
            EXPECT_FALSE(xmemlRate(QString::fromLatin1(bad))) << bad;

        // A project rate that is no frame rate gives no document at all, unlike a clip with such a
        // rate, which is just left out.
        EXPECT_TRUE(makeXmeml({ list, list, QStringLiteral("1000"), true }).bytes.isEmpty());
    }

    TEST(XmemlFile, WritesWholeFilesAndNamesTheFileOnFailure)
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("cut & co.xml"));
        // An empty string means success; anything else is the message for the user. The second
        // call has to replace the content, not add to it.
        EXPECT_EQ(writeXmemlFile(path, "first"), QString());
        EXPECT_EQ(writeXmemlFile(path, "second"), QString());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("second"));
        // The '&' in the name is kept as it is, and no second file is listed beside the target
        // after two writes.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({ QStringLiteral("cut & co.xml") }));

        // The folder does not exist, so the write has to fail; it must return a message and leave
        // no file there.
        const QString missing = dir.filePath(QStringLiteral("no such folder/cut.xml"));
        const QString why = writeXmemlFile(missing, "x");
        EXPECT_TRUE(why.contains(QDir::toNativeSeparators(missing))) << why.toStdString();
        // More than 30 characters beyond the path itself, so the message has to say something
        // about the failure and not just name the file.
        EXPECT_GT(why.size(), QDir::toNativeSeparators(missing).size() + 30);
        EXPECT_FALSE(QFile::exists(missing));
    }

} // namespace
} // namespace kestrune
