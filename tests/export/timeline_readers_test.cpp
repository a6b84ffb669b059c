// SPDX-License-Identifier: GPL-3.0-or-later
// Both timelines of a generated day read back as other editors read them: clips of
// mixed rates (25, 23.976 and 29.97 DF cameras, a 25 fps camera with 29.97 DF LTC,
// recorders, clips that overlap in time) in 25, 23.976 and 29.97 DF projects.
//
// xmeml, read with pugixml: every item's sequence position and length against frames
// computed here from the clips' times, the clip's own rate, time order and no overlap
// within every track, every file defined before its first reference, paths naming the
// real files, every track enabled and unlocked.
// FCPXML: valid against the 1.8 DTD, every time on the 1/48000 s grid, and the
// project's timeline holding every clip at its time of day without two at once on a lane.

#include "export/fcpxml.h"
#include "export/xmeml.h"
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
#include <set>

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
    };

    // A day: cameras that overlap each other, long and short clips, recorders.
    const DayClip kDay[] = {
        { "A001", ".mov", "25", "25", 36000.0, 10.01, 2 },
        { "B001", ".mov", "23.976", "23.976", 36005.0, 12.5, 2 },
        { "C001", ".mov", "25", "29.97d", 36030.0, 400.0, 4 },
        { "D001", ".mov", "29.97d", "29.97d", 36060.0, 20.0, 1 },
        { "E001", ".mov", "23.976", "23.976", 36008.0, 3.0, 2 },
        { "R001", ".wav", "", nullptr, 36002.02, 60.0, 2 },
        { "R002", ".wav", "", nullptr, 36050.5, 30.0, 1 },
        { "S001", ".mov", "23.976", nullptr, 36007.0, 5.0, 2 },
        { "far", ".wav", "", nullptr, 40000.0, 5.0, 1 }, // no LTC clip near it
    };

    class TimelineReaders : public ::testing::TestWithParam<const char *> {
    protected:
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
                // a clip to sync runs on LTC time; a camera's own clock is an hour off
                c.range = ltc ? Range { d.start - 3600, d.start - 3600 + d.length } : Range { d.start, d.start + d.length };
                c.ltcrange = ltc ? Range { d.start, d.start + d.length } : Range { -1, -1 };
                c.ltcfps = ltc ? std::optional<QString>(QString::fromLatin1(d.ltcfps)) : std::nullopt;
                c.ltcSecs = ltc ? d.start : -1;
                c.newsamasseconds = -1;
            }
            // the matching: a clip to sync belongs to every LTC clip it overlaps
            for (size_t l = 0; l < ltcClips.size(); ++l) {
                QList<int> entry { static_cast<int>(l) };
                for (size_t s = 0; s < slaves.size(); ++s)
                    if (slaves[s]->range[0] < ltcClips[l]->ltcrange[1] && slaves[s]->range[1] > ltcClips[l]->ltcrange[0])
                        entry << static_cast<int>(s);
                matchlist << entry;
            }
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
    };

    TEST_P(TimelineReaders, XmemlItemsTracksAndFiles)
    {
        const QString project = QString::fromLatin1(GetParam());
        const XmemlDocument doc = makeXmeml({ ltcClips, slaves, project, true });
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
                    const Rate own = rateOf(QString::fromLatin1(*d.fps ? d.fps : GetParam()));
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
        const QString project = QString::fromLatin1(GetParam());
        const Fcpxml writer(ltcClips, slaves, matchlist, project, true);
        const QString path = dir.filePath(QStringLiteral("day.fcpxml"));
        ASSERT_EQ(writer.makeFCPxml(path), QString());
        EXPECT_EQ(scantest::fcpxmlDtdComplaint(path), QString());

        pugi::xml_document xml;
        ASSERT_TRUE(xml.load_file(path.toStdString().c_str()));
        for (pugi::xpath_node x : xml.select_nodes("//@offset | //@start | //@duration | //@tcStart")) {
            bool grid = false;
            seconds(x.attribute().value(), &grid);
            EXPECT_TRUE(grid) << x.attribute().name() << "=" << x.attribute().value();
        }
        // every asset names its real file
        std::map<std::string, QString> assets;
        for (pugi::xml_node a : xml.child("fcpxml").child("resources").children("asset")) {
            const QString file = QUrl(QString::fromUtf8(a.attribute("src").value())).toLocalFile();
            EXPECT_EQ(QFileInfo(file).path(), dir.filePath(QStringLiteral("shoot day/card 1")));
            assets[a.attribute("id").value()] = QFileInfo(file).completeBaseName();
        }

        const pugi::xml_node event = xml.child("fcpxml").child("library").child("event");
        EXPECT_EQ(std::distance(event.children("sync-clip").begin(), event.children("sync-clip").end()),
            static_cast<long>(ltcClips.size()));
        const pugi::xml_node seq = event.child("project").child("sequence");
        ASSERT_TRUE(seq) << "no project";
        const pugi::xml_node gap = seq.child("spine").child("gap");
        bool grid = false;
        EXPECT_EQ(seconds(gap.attribute("start").value(), &grid), seconds(gap.attribute("offset").value(), &grid));
        EXPECT_EQ(seconds(seq.attribute("tcStart").value(), &grid), 36000.0);

        // every synchronised clip at its earliest start, every clip to sync without an LTC
        // clip at its own; no two at once on a lane
        std::map<int, std::vector<std::pair<double, double>>> lanes;
        std::set<QString> placed;
        for (pugi::xml_node item : gap.children()) {
            const double offset = seconds(item.attribute("offset").value(), &grid);
            const double duration = seconds(item.attribute("duration").value(), &grid);
            EXPECT_EQ(offset, seconds(item.attribute("start").value(), &grid));
            lanes[item.attribute("lane").as_int()].push_back({ offset, offset + duration });
            QString name = QString::fromUtf8(item.attribute("name").value());
            if (std::string(item.name()) == "sync-clip") {
                name.chop(QStringLiteral(" SYNCED").size());
                double earliest = dayClip(name).start;
                for (pugi::xpath_node clip : item.select_nodes(".//clip"))
                    earliest = std::min(
                        earliest, dayClip(QString::fromUtf8(clip.node().attribute("name").value())).start);
                EXPECT_NEAR(offset, earliest, 1.0 / 48000) << name.toStdString();
            } else {
                EXPECT_STREQ(item.name(), "clip");
                EXPECT_NEAR(offset, dayClip(name).start, 1.0 / 48000) << name.toStdString();
                const QString asset = assets[item.child("audio").attribute("ref").value()];
                EXPECT_EQ(asset, name);
            }
            placed.insert(name);
        }
        for (auto &[lane, spans] : lanes) {
            EXPECT_GE(lane, 1);
            std::sort(spans.begin(), spans.end());
            for (size_t i = 1; i < spans.size(); ++i)
                EXPECT_LE(spans[i - 1].second, spans[i].first + 1.0 / 48000) << "lane " << lane;
        }
        EXPECT_EQ(placed, (std::set<QString> { "A001", "B001", "C001", "D001", "E001", "far" }));
    }

    INSTANTIATE_TEST_SUITE_P(Projects, TimelineReaders, ::testing::Values("25", "23.976", "29.97d"),
        [](const ::testing::TestParamInfo<const char *> &i) {
            return std::string(i.param) == "23.976" ? std::string("p23976")
                : std::string(i.param) == "29.97d"  ? std::string("p2997df")
                                                    : std::string("p25");
        });

} // namespace
} // namespace kestrune
