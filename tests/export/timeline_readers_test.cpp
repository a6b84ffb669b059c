// SPDX-License-Identifier: GPL-3.0-or-later
// Both timelines of a generated day read back as other editors read them: clips of
// mixed rates (25, 23.976, 29.97 DF and 50 fps cameras, a 25 fps camera with 29.97 DF
// LTC, recorders that logged scene, take and track names, one recording that runs under
// several cameras, clips that overlap in time) in 25, 23.976 and 29.97 DF projects, matched
// on the LTC and on the cameras' own clocks. Either way every clip stands at its time of
// day on the LTC clock.
//
// xmeml, read with pugixml: every item's sequence position and length against frames
// computed here from the clips' times, the clip's own rate, time order and no overlap
// within every track, every file defined before its first reference, paths naming the
// real files, every track enabled and unlocked.
// FCPXML: valid against the 1.8 DTD, every time on the 1/48000 s grid, and the
// project's timeline holding every clip at its time of day without two at once on a lane.

#include "export/fcpxml.h"
#include "export/timelines.h"
#include "export/xmeml.h"
#include "matching/matching.h"
#include "qt_printers.h"
#include "scanclips.h"
#include "testfiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <pugixml.hpp>
#include <array>
#include <set>
#include <tuple>

namespace kestrune {
namespace {

    struct Rate {
        int whole;
        bool ntsc;
    };

    Rate rateOf(const QString &text)
    {
        const QString r = text.endsWith(QLatin1Char('d')) ? text.chopped(1) : text;
        const double v = r.toDouble();
        return { static_cast<int>(std::lround(v)), r.contains(QLatin1Char('.')) };
    }

    // Frames of s seconds at a rate text, rounded half to even.
    qint64 framesAt(double s, const QString &rate)
    {
        const Rate r = rateOf(rate);
        return static_cast<qint64>(std::nearbyint((r.ntsc ? s / 1.001 : s) * r.whole));
    }

    struct DayClip {
        const char *name;
        const char *ext;
        const char *fps; // its own picture rate ("" for a sound file)
        const char *ltcfps; // nullptr: a clip to sync
        double start; // LTC start of an LTC clip, own clock of a clip to sync
        double length;
        int numchan;
        const char *scene = nullptr; // what the recorder logged
        const char *take = nullptr;
    };

    // A day: cameras that overlap each other, long and short clips, recorders.
    const DayClip kDay[] = {
        { "A001", ".mov", "25", "25", 36000.0, 10.01, 2 },
        { "B001", ".mov", "23.976", "23.976", 36005.0, 12.5, 2 },
        { "C001", ".mov", "25", "29.97d", 36030.0, 400.0, 4 },
        { "D001", ".mov", "29.97d", "29.97d", 36060.0, 20.0, 1 },
        { "E001", ".mov", "23.976", "23.976", 36008.0, 3.0, 2 },
        { "F001", ".mov", "50", "25", 36070.0, 8.0, 2 },
        { "R001", ".wav", "", nullptr, 36002.02, 60.0, 2, "12", "3" }, // under A, B, C, D and E
        { "R002", ".wav", "", nullptr, 36050.5, 30.0, 1, "12A", "1" },
        { "S001", ".mov", "23.976", nullptr, 36007.0, 5.0, 2 },
        { "far", ".wav", "", nullptr, 40000.0, 5.0, 1 }, // no LTC clip near it
    };

    // A project rate, and whether the clips to sync are matched on the LTC.
    using DayParam = std::tuple<const char *, bool>;

    class TimelineReaders : public ::testing::TestWithParam<DayParam> {
    protected:
        QString project() const { return QString::fromLatin1(std::get<0>(GetParam())); }
        bool onLtc() const { return std::get<1>(GetParam()); }

        void SetUp() override
        {
            ASSERT_TRUE(dir.isValid());
            source = dir.filePath(QStringLiteral("clip.wav"));
            ASSERT_TRUE(kestrune::test::writeFile(source, scantest::bextWav()));
            for (const DayClip &d : kDay) {
                const bool ltc = d.ltcfps != nullptr;
                ClipList &list = ltc ? ltcClips : slaves;
                list.push_back(std::make_unique<ClipInfo>(host, source));
                ClipInfo &c = *list.back();
                c.basename = QString::fromLatin1(d.name);
                c.ext = QString::fromLatin1(d.ext);
                c.fn = c.basename + c.ext;
                c.folder = dir.filePath(QStringLiteral("shoot day/card 1"));
                c.fullpath = c.folder + QLatin1Char('/') + c.fn;
                c.fps = *d.fps ? std::optional<QString>(QString::fromLatin1(d.fps)) : std::nullopt;
                c.length = d.length;
                c.numchan = d.numchan;
                c.lengthKnown = true;
                if (d.scene) {
                    c.recorder.scene = QString::fromLatin1(d.scene);
                    c.recorder.take = QString::fromLatin1(d.take);
                    c.recorder.trackNames = QStringList { QStringLiteral("Boom"), QStringLiteral("Lav 1") }.mid(0, d.numchan);
                }
                // A camera's own clock is an hour behind the LTC. Matched on the LTC, a
                // clip to sync runs on LTC time; matched on the cameras' own clocks, on theirs.
                const double own = ltc || !onLtc() ? d.start - 3600 : d.start;
                c.range = Range { own, own + d.length };
                c.BUrange = c.range;
                c.ltcrange = ltc ? Range { d.start, d.start + d.length } : Range { -1, -1 };
                c.ltcfps = ltc ? std::optional<QString>(QString::fromLatin1(d.ltcfps)) : std::nullopt;
                c.ltcSecs = ltc ? d.start : -1;
                c.newsamasseconds = -1;
            }
            // the matching: a clip to sync belongs to every LTC clip it overlaps; the one
            // that overlaps none is guessed from its neighbours
            matchlist = findmatches(ltcClips, slaves, MatchOptions { onLtc(), false });
            guessOthers(slaves);
            snapshot = timelineSnapshot(ltcClips, slaves, matchlist, TimelineOptions { project(), onLtc(), true, false });
        }

        const DayClip &dayClip(const QString &basename) const
        {
            for (const DayClip &d : kDay)
                if (basename == QLatin1String(d.name))
                    return d;
            ADD_FAILURE() << "no clip " << basename.toStdString();
            return kDay[0];
        }

        QTemporaryDir dir;
        QString source;
        scantest::PrefsHost host { dir.path() };
        ClipList ltcClips, slaves;
        MatchList matchlist;
        TimelineSnapshot snapshot;
    };

    TEST_P(TimelineReaders, XmemlItemsTracksAndFiles)
    {
        const QString project = this->project();
        const XmemlDocument doc = makeXmeml(snapshot);
        ASSERT_TRUE(doc.error.isEmpty()) << doc.error.toStdString();
        pugi::xml_document xml;
        ASSERT_TRUE(xml.load_buffer(doc.bytes.constData(), static_cast<size_t>(doc.bytes.size())));

        // files: the first "file" of each id, in document order, is the whole definition
        std::set<std::string> defined;
        int definitions = 0;
        for (pugi::xpath_node x : xml.select_nodes("//file")) {
            const pugi::xml_node f = x.node();
            const std::string id = f.attribute("id").value();
            if (defined.insert(id).second) {
                ++definitions;
                const QString path = QString::fromUtf8(f.child_value("pathurl"));
                const QString name = QString::fromUtf8(f.child_value("name"));
                EXPECT_EQ(path, dir.filePath(QStringLiteral("shoot day/card 1/")) + name) << id;
                EXPECT_TRUE(f.child("media").child("audio").child("channelcount")) << id;
                EXPECT_TRUE(f.child("duration")) << id;
                EXPECT_TRUE(f.child("rate").child("timebase")) << id;
            } else {
                EXPECT_FALSE(f.first_child()) << id << " is defined twice";
            }
        }
        EXPECT_EQ(definitions, static_cast<int>(std::size(kDay)));
        // every track, in the sequence and in the bins' master clips, is enabled and unlocked
        for (pugi::xpath_node x : xml.select_nodes("//track")) {
            EXPECT_STREQ(x.node().child_value("enabled"), "TRUE");
            EXPECT_STREQ(x.node().child_value("locked"), "FALSE");
        }
        // the sequence comes before the bins
        EXPECT_STREQ(xml.child("xmeml").child("children").first_child().name(), "sequence");

        const pugi::xml_node seq = xml.child("xmeml").child("children").child("sequence");
        double lowest = 1e9;
        for (const DayClip &d : kDay)
            lowest = std::min(lowest, d.start);
        const qint64 f0 = framesAt(lowest, project);
        EXPECT_EQ(std::stoll(seq.child("timecode").child_value("frame")), f0);

        std::map<std::string, int> itemsPerClip;
        for (const char *kind : { "video", "audio" }) {
            for (pugi::xml_node track : seq.child("media").child(kind).children("track")) {
                qint64 lastEnd = std::numeric_limits<qint64>::min();
                for (pugi::xml_node item : track.children("clipitem")) {
                    const QString name = QString::fromUtf8(item.child_value("name"));
                    const DayClip &d = dayClip(name.section(QLatin1Char('.'), 0, 0));
                    ++itemsPerClip[d.name];
                    const qint64 start = std::stoll(item.child_value("start"));
                    const qint64 end = std::stoll(item.child_value("end"));
                    SCOPED_TRACE(name.toStdString() + " on a " + kind + " track");
                    // at its time of day, as long as it lasts, in sequence frames
                    EXPECT_EQ(start, framesAt(d.start, project) - f0);
                    EXPECT_EQ(end - start, framesAt(d.start + d.length, project) - framesAt(d.start, project));
                    // declared at its own rate (a sound file at the project's)
                    const Rate own = rateOf(*d.fps ? QString::fromLatin1(d.fps) : project);
                    EXPECT_EQ(std::stoi(item.child("rate").child_value("timebase")), own.whole);
                    EXPECT_STREQ(item.child("rate").child_value("ntsc"), own.ntsc ? "TRUE" : "FALSE");
                    EXPECT_EQ(std::stoll(item.child_value("out")) - std::stoll(item.child_value("in")),
                        std::stoll(item.child_value("duration")));
                    // time order, no overlap
                    EXPECT_GE(start, lastEnd);
                    lastEnd = end;
                }
            }
        }
        for (const DayClip &d : kDay)
            EXPECT_EQ(itemsPerClip[d.name], d.numchan + (QLatin1String(d.ext) == QLatin1String(".wav") ? 0 : 1))
                << d.name;

        // what the recorder logged: scene and take in the master clip, its track names on
        // the recording's items
        for (const DayClip &d : kDay) {
            if (!d.scene)
                continue;
            const std::string master = "//clip[name='" + std::string(d.name) + "']/logginginfo";
            const pugi::xml_node log = xml.select_node(master.c_str()).node();
            EXPECT_STREQ(log.child_value("scene"), d.scene) << d.name;
            EXPECT_STREQ(log.child_value("shottake"), d.take) << d.name;
            const std::string boom = "//sequence//clipitem[name='" + std::string(d.name) + ".wav Boom']";
            EXPECT_TRUE(xml.select_node(boom.c_str())) << d.name;
        }
    }

    // Named by scene and take: the master clip and its items carry "Scene 12 – Take 3".
    TEST_P(TimelineReaders, XmemlNamesRecordingsBySceneAndTake)
    {
        snapshot.options.sceneTakeNames = true;
        const XmemlDocument doc = makeXmeml(snapshot);
        ASSERT_TRUE(doc.error.isEmpty());
        pugi::xml_document xml;
        ASSERT_TRUE(xml.load_buffer(doc.bytes.constData(), static_cast<size_t>(doc.bytes.size())));
        EXPECT_TRUE(xml.select_node("//bin/children/clip[name='Scene 12 \u2013 Take 3']"));
        EXPECT_TRUE(xml.select_node("//sequence//clipitem[name='Scene 12A \u2013 Take 1 Boom']"));
        EXPECT_FALSE(xml.select_node("//clip[name='R001']"));
    }

    // A rational time "n/ds" or "ns" in seconds, and whether it lies on the 1/48000 s grid.
    double seconds(const char *text, bool *onGrid)
    {
        const QString t = QString::fromLatin1(text).chopped(1);
        const qsizetype slash = t.indexOf(QLatin1Char('/'));
        const double n = slash < 0 ? t.toDouble() : t.left(slash).toDouble();
        const qint64 d = slash < 0 ? 1 : t.mid(slash + 1).toLongLong();
        *onGrid = 48000 % d == 0;
        return n / static_cast<double>(d);
    }

    TEST_P(TimelineReaders, FcpxmlProjectLaysTheDayOut)
    {
        const Fcpxml writer(snapshot);
        const QString path = dir.filePath(QStringLiteral("day.fcpxml"));
        ASSERT_EQ(writer.makeFCPxml(path), QString());
        EXPECT_EQ(scantest::fcpxmlDtdComplaint(path), QString());

        pugi::xml_document xml;
        ASSERT_TRUE(xml.load_file(path.toStdString().c_str()));
        bool grid = false;
        for (pugi::xpath_node x : xml.select_nodes("//@offset | //@start | //@duration | //@tcStart")) {
            seconds(x.attribute().value(), &grid);
            EXPECT_TRUE(grid) << x.attribute().name() << "=" << x.attribute().value();
        }
        // every file one asset, declared in full on the day's clock, naming its real file
        struct Asset {
            QString name;
            double start = 0, duration = 0;
        };
        std::map<std::string, Asset> assets;
        for (pugi::xml_node a : xml.child("fcpxml").child("resources").children("asset")) {
            const QString file = QUrl(QString::fromUtf8(a.attribute("src").value())).toLocalFile();
            EXPECT_EQ(QFileInfo(file).path(), dir.filePath(QStringLiteral("shoot day/card 1")));
            const QString name = QFileInfo(file).completeBaseName();
            const DayClip &d = dayClip(name);
            SCOPED_TRACE(d.name);
            const bool picture = QLatin1String(d.ext) != QLatin1String(".wav");
            EXPECT_STREQ(a.attribute("hasVideo").value(), picture ? "1" : "0");
            EXPECT_STREQ(a.attribute("hasAudio").value(), "1");
            EXPECT_EQ(a.attribute("audioChannels").as_int(), d.numchan);
            EXPECT_STREQ(a.attribute("audioRate").value(), "48000");
            if (picture) {
                // its format at its own rate
                const pugi::xml_node f = xml.child("fcpxml").child("resources").find_child_by_attribute(
                    "format", "id", a.attribute("format").value());
                ASSERT_TRUE(f);
                EXPECT_EQ(f.attribute("frameDuration").value(), *frameDuration(QString::fromLatin1(d.fps)));
            }
            const Asset asset { name, seconds(a.attribute("start").value(), &grid),
                seconds(a.attribute("duration").value(), &grid) };
            EXPECT_NEAR(asset.start, d.start, 1.0 / 48000);
            EXPECT_NEAR(asset.duration, d.length, 1.0 / 48000);
            if (d.scene) {
                EXPECT_STREQ(a.child("metadata").find_child_by_attribute("md", "key", "com.apple.proapps.studio.scene")
                                 .attribute("value").value(), d.scene);
                EXPECT_STREQ(a.child("metadata").find_child_by_attribute("md", "key", "com.apple.proapps.studio.shot")
                                 .attribute("value").value(), d.take);
            }
            EXPECT_TRUE(assets.emplace(a.attribute("id").value(), asset).second);
        }
        EXPECT_EQ(assets.size(), std::size(kDay));
        // every clip's media range lies inside its asset's
        for (pugi::xpath_node x : xml.select_nodes("//asset-clip | //audio[@ref]")) {
            const pugi::xml_node n = x.node();
            const Asset &asset = assets.at(n.attribute("ref").value());
            const double start = seconds(n.attribute("start").value(), &grid);
            EXPECT_GE(start, asset.start - 1.0 / 48000) << asset.name.toStdString();
            EXPECT_LE(start + seconds(n.attribute("duration").value(), &grid), asset.start + asset.duration + 1.0 / 48000)
                << asset.name.toStdString();
        }

        const pugi::xml_node event = xml.child("fcpxml").child("library").child("event");
        EXPECT_EQ(std::distance(event.children("sync-clip").begin(), event.children("sync-clip").end()),
            static_cast<long>(ltcClips.size()));
        const pugi::xml_node seq = event.child("project").child("sequence");
        ASSERT_TRUE(seq) << "no project";
        const pugi::xml_node gap = seq.child("spine").child("gap");
        EXPECT_EQ(seconds(gap.attribute("start").value(), &grid), seconds(gap.attribute("offset").value(), &grid));
        EXPECT_EQ(seconds(seq.attribute("tcStart").value(), &grid), 36000.0);

        // every clip once at its time of day, pictures above the gap and sound below it, and
        // no two at once on a lane; what the recorder logged as the clip's keyword
        std::map<int, std::vector<std::pair<double, double>>> lanes;
        std::multiset<QString> placed;
        for (pugi::xml_node item : gap.children()) {
            EXPECT_STREQ(item.name(), "asset-clip");
            const double offset = seconds(item.attribute("offset").value(), &grid);
            const double duration = seconds(item.attribute("duration").value(), &grid);
            EXPECT_EQ(offset, seconds(item.attribute("start").value(), &grid));
            const QString name = assets.at(item.attribute("ref").value()).name;
            const DayClip &d = dayClip(name);
            SCOPED_TRACE(d.name);
            EXPECT_NEAR(offset, d.start, 1.0 / 48000);
            EXPECT_NEAR(duration, d.length, 1.0 / 48000);
            const int lane = item.attribute("lane").as_int();
            EXPECT_EQ(lane > 0, QLatin1String(d.ext) != QLatin1String(".wav"));
            lanes[lane].push_back({ offset, offset + duration });
            if (d.scene) {
                EXPECT_EQ(QString::fromUtf8(item.child("keyword").attribute("value").value()),
                    QStringLiteral("Scene %1, Take %2").arg(QLatin1String(d.scene), QLatin1String(d.take)));
            }
            placed.insert(name);
        }
        for (auto &[lane, spans] : lanes) {
            EXPECT_NE(lane, 0);
            std::sort(spans.begin(), spans.end());
            for (size_t i = 1; i < spans.size(); ++i)
                EXPECT_LE(spans[i - 1].second, spans[i].first + 1.0 / 48000) << "lane " << lane;
        }
        std::multiset<QString> all;
        for (const DayClip &d : kDay)
            all.insert(QString::fromLatin1(d.name));
        EXPECT_EQ(placed, all);

        // in the synchronised clips too every sound stands at its time of day: a clip in the
        // gap before the picture at (its offset - 3600 s) after the gap's start, a clip
        // connected to the picture at its offset
        for (pugi::xml_node sync : event.children("sync-clip")) {
            for (pugi::xpath_node x : sync.select_nodes(".//clip")) {
                const pugi::xml_node clip = x.node();
                const pugi::xml_node parent = clip.parent();
                double at = seconds(clip.attribute("offset").value(), &grid);
                if (std::string(parent.name()) == "gap")
                    at = seconds(parent.attribute("offset").value(), &grid) + at - 3600;
                EXPECT_NEAR(at, dayClip(QString::fromUtf8(clip.attribute("name").value())).start, 1.0 / 48000)
                    << clip.attribute("name").value();
            }
        }
    }

    // A long camera clip whose LTC jumps from 14:02 to 14:30 at 120 s, with a recording on
    // each side of the jump. With "Expect breaks" the clip counts as its two stretches: both
    // recordings match, and both timelines lay the clip as two items, each at its own LTC
    // time. Without it nothing changes: one item at 14:00, the late recording unmatched.
    class LtcJump : public ::testing::TestWithParam<bool> {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(dir.isValid());
            source = dir.filePath(QStringLiteral("clip.wav"));
            ASSERT_TRUE(kestrune::test::writeFile(source, scantest::bextWav()));
            ClipInfo &j = add(ltcClips, QStringLiteral("J001"), QStringLiteral(".mov"), 200, { 3600, 3800 });
            j.fps = QStringLiteral("25");
            j.ltcfps = QStringLiteral("25");
            j.ltcSecs = 50400;
            j.ltcrange = { 50400, 50600 };
            j.breaklist = { LtcBreakEntry { 0.0, 120.0, QStringLiteral("14:00:00:00"), QStringLiteral("25") },
                LtcBreakEntry { 120.0, 200.0, QStringLiteral("14:30:00:00"), QStringLiteral("25") } };
            j.breaksegmentamount = 2;
            add(slaves, QStringLiteral("R_before"), QStringLiteral(".wav"), 30, { 50460, 50490 });
            add(slaves, QStringLiteral("R_after"), QStringLiteral(".wav"), 30, { 52230, 52260 });
            matchlist = findmatches(ltcClips, slaves, MatchOptions { true, false, GetParam() });
            snapshot = timelineSnapshot(
                ltcClips, slaves, matchlist, TimelineOptions { QStringLiteral("25"), true, true, false, GetParam() });
        }

        ClipInfo &add(ClipList &list, const QString &name, const QString &ext, double length, Range range)
        {
            list.push_back(std::make_unique<ClipInfo>(host, source));
            ClipInfo &c = *list.back();
            c.basename = name;
            c.ext = ext;
            c.fn = name + ext;
            c.fullpath = dir.filePath(c.fn);
            c.length = length;
            c.lengthKnown = true;
            c.numchan = 1;
            c.range = range;
            c.BUrange = range;
            return c;
        }

        QTemporaryDir dir;
        QString source;
        scantest::PrefsHost host { dir.path() };
        ClipList ltcClips, slaves;
        MatchList matchlist;
        TimelineSnapshot snapshot;
    };

    TEST_P(LtcJump, StretchesMatchAndStandAtTheirOwnTimes)
    {
        const bool stretches = GetParam();
        // matched on the LTC: the late recording's start on the camera's own clock lies 30 s
        // into the second stretch, which starts 120 s into the clip
        EXPECT_EQ(matchlist, stretches ? (MatchList { { 0, 0, 1 } }) : (MatchList { { 0, 0 } }));
        EXPECT_EQ(slaves[0]->newsamasseconds, 3660);
        EXPECT_EQ(slaves[1]->newsamasseconds, stretches ? 3750 : -1);

        // FCP7: the camera's video items, at 25 fps from 14:00:00:00 (frame 1260000)
        const XmemlDocument doc = makeXmeml(snapshot);
        pugi::xml_document xml;
        ASSERT_TRUE(xml.load_buffer(doc.bytes.constData(), static_cast<size_t>(doc.bytes.size())));
        std::vector<std::array<long long, 4>> items; // start, end, in, out
        for (pugi::xpath_node x : xml.select_nodes("//sequence/media/video/track/clipitem[name='J001.mov']")) {
            const pugi::xml_node n = x.node();
            items.push_back({ std::stoll(n.child_value("start")), std::stoll(n.child_value("end")),
                std::stoll(n.child_value("in")), std::stoll(n.child_value("out")) });
        }
        std::sort(items.begin(), items.end());
        using Item = std::array<long long, 4>;
        // the sequence starts at the earliest item, 14:00:00:00
        const std::vector<Item> expected = stretches
            ? std::vector<Item> { { 0, 3000, 0, 3000 }, { 45000, 47000, 3000, 5000 } }
            : std::vector<Item> { { 0, 5000, 0, 5000 } };
        EXPECT_EQ(items, expected);

        // FCPXML: the project's camera clips at their times of day, each with its media range
        const Fcpxml writer(snapshot);
        const QString path = dir.filePath(QStringLiteral("jump.fcpxml"));
        ASSERT_EQ(writer.makeFCPxml(path), QString());
        EXPECT_EQ(scantest::fcpxmlDtdComplaint(path), QString());
        pugi::xml_document fcp;
        ASSERT_TRUE(fcp.load_file(path.toStdString().c_str()));
        std::vector<std::array<double, 3>> clips; // offset, start, duration
        bool grid = false;
        for (pugi::xpath_node x : fcp.select_nodes("//project//asset-clip[@name='J001']")) {
            const pugi::xml_node n = x.node();
            clips.push_back({ seconds(n.attribute("offset").value(), &grid), seconds(n.attribute("start").value(), &grid),
                seconds(n.attribute("duration").value(), &grid) });
        }
        std::sort(clips.begin(), clips.end());
        using Clip = std::array<double, 3>;
        const std::vector<Clip> expectedClips = stretches
            ? std::vector<Clip> { { 50400, 50400, 120 }, { 52200, 50520, 80 } }
            : std::vector<Clip> { { 50400, 50400, 200 } };
        EXPECT_EQ(clips, expectedClips);
    }

    INSTANTIATE_TEST_SUITE_P(Breaks, LtcJump, ::testing::Bool(),
        [](const ::testing::TestParamInfo<bool> &i) { return std::string(i.param ? "expected" : "notExpected"); });

    INSTANTIATE_TEST_SUITE_P(Projects, TimelineReaders,
        ::testing::Combine(::testing::Values("25", "23.976", "29.97d"), ::testing::Bool()),
        [](const ::testing::TestParamInfo<DayParam> &i) {
            const std::string rate = std::get<0>(i.param);
            return (rate == "23.976" ? std::string("p23976") : rate == "29.97d" ? std::string("p2997df") : "p" + rate)
                + (std::get<1>(i.param) ? "_onLtc" : "_ownClocks");
        });

} // namespace
} // namespace kestrune
