// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A small shoot day as clip records, for the ALE and OTIO tests: cameras at 25, 23.976 and
// 29.97 DF with LTC (one with a stretch of no LTC and a jump), a recording matched to two
// cameras (scene, take, sound roll, note, circled, track names; a path with a space, "#" and
// "é"), a second recording, a camera to sync, and a recording no LTC clip reaches.
//
// Every clip has its time of day (`day`) here; the records are set up so that matching
// "on LTC" and "off LTC" both put it there: cameras run an hour behind on their own clock,
// recorders 2 h - 1.5 s behind when their clock is not LTC time.

#include "export/timelines.h"
#include "scanclips.h"
#include "testfiles.h"

#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

namespace kestrune::mixedday {

struct DayClip {
    const char *name;
    const char *ext;
    const char *fps; // its own picture rate; nullptr for a sound file
    const char *ltcfps; // nullptr: a clip to sync
    double day; // its first sample as time of day
    double length;
    int numchan;
    bool reached = true; // a clip to sync that an LTC clip overlaps
};

inline const DayClip kDay[] = {
    { "A001", ".mov", "25", "25", 36000.0, 10.01, 2 },
    { "B001", ".mov", "23.976", "23.976", 36005.0, 12.5, 2 },
    { "C001", ".mov", "29.97d", "29.97d", 36030.0, 20.0, 4 },
    { "R001", ".wav", nullptr, nullptr, 36002.02, 20.0, 2 },
    { "R002", ".wav", nullptr, nullptr, 36028.5, 30.0, 1 },
    { "S001", ".mov", "25", nullptr, 36007.0, 5.0, 2 },
    { "far", ".wav", nullptr, nullptr, 40000.0, 5.0, 1, false },
};

inline constexpr double kCameraClock = -3600; // a camera's own clock minus its LTC time
inline constexpr double kRecorderClock = -7198.5; // a recorder's, when its clock is not LTC time

// Where the R001 recording lives: a folder name with a space, "#" and "é".
inline QString recordingFolder(const QString &root)
{
    return root + QStringLiteral("/shoot day #2/Sound \u00e9");
}

inline const DayClip &dayClip(const QString &name)
{
    for (const DayClip &d : kDay)
        if (name == QLatin1String(d.name))
            return d;
    ADD_FAILURE() << "no clip " << name.toStdString();
    return kDay[0];
}

inline bool isLtcClip(const DayClip &d)
{
    return d.ltcfps != nullptr;
}

// The clip's first sample on its own clock, as the records below carry it.
inline double ownStart(const DayClip &d, bool matchOnLTC)
{
    if (isLtcClip(d))
        return d.day + kCameraClock;
    // on LTC a clip to sync runs on LTC time; off it, a reached one runs on its own clock
    return matchOnLTC || !d.reached ? d.day : d.day + kRecorderClock;
}

class Day {
public:
    explicit Day(bool matchOnLTC)
    {
        EXPECT_TRUE(dir.isValid());
        source = dir.filePath(QStringLiteral("clip.wav"));
        EXPECT_TRUE(kestrune::test::writeFile(source, scantest::bextWav()));
        for (const DayClip &d : kDay) {
            const bool ltc = isLtcClip(d);
            ClipList &list = ltc ? ltcClips : slaves;
            list.push_back(std::make_unique<ClipInfo>(host, source));
            ClipInfo &c = *list.back();
            c.basename = QString::fromLatin1(d.name);
            c.ext = QString::fromLatin1(d.ext);
            c.fn = c.basename + c.ext;
            c.folder = c.basename == QLatin1String("R001") ? recordingFolder(dir.path())
                                                           : dir.filePath(QStringLiteral("card A"));
            c.fullpath = c.folder + QLatin1Char('/') + c.fn;
            c.fps = d.fps ? std::optional<QString>(QString::fromLatin1(d.fps)) : std::nullopt;
            c.res = d.fps ? QStringLiteral("1920x1080") : QString();
            c.length = d.length;
            c.lengthKnown = true;
            c.numchan = d.numchan;
            const double own = ownStart(d, matchOnLTC);
            c.range = { own, own + d.length };
            c.ltcrange = ltc ? Range { d.day, d.day + d.length } : Range { -1, -1 };
            c.ltcfps = ltc ? std::optional<QString>(QString::fromLatin1(d.ltcfps)) : std::nullopt;
            c.ltcSecs = ltc ? d.day : -1;
            // a reached clip to sync: its new start on the LTC clip's own clock (on LTC) or in
            // LTC time (off it)
            c.newsamasseconds = ltc || !d.reached ? -1 : (matchOnLTC ? d.day + kCameraClock : d.day);
            c.placedFrom = ltc || !d.reached ? QString() : QStringLiteral("A001.mov");
        }
        ClipInfo &b = *ltcClips[1];
        b.breaklist = { { 0.0, 4.0, QStringLiteral("10:00:05:00"), QStringLiteral("23.976") },
            LtcBreakEntry::gap(4.0, 5.5),
            { 5.5, 12.5, QStringLiteral("10:00:20:00"), QStringLiteral("23.976") } };
        RecorderInfo &r = slaves[0]->recorder;
        r.scene = QStringLiteral("12A");
        r.take = QStringLiteral("3");
        r.tape = QStringLiteral("SR01");
        r.note = QStringLiteral("wind\tnoise\r\nlater");
        r.circled = true;
        r.trackNames = { QStringLiteral("Boom"), QStringLiteral("Lav \u00e9") };
        slaves[1]->recorder.scene = QStringLiteral("14");
        slaves[1]->recorder.take = QStringLiteral("1");

        // the matching: a clip to sync belongs to every LTC clip it overlaps in time of day
        for (size_t l = 0; l < ltcClips.size(); ++l) {
            QList<int> entry { static_cast<int>(l) };
            const DayClip &lc = kDay[l];
            for (size_t s = 0; s < slaves.size(); ++s) {
                const DayClip &sc = dayClip(slaves[s]->basename);
                if (sc.reached && sc.day < lc.day + lc.length && sc.day + sc.length > lc.day)
                    entry << static_cast<int>(s);
            }
            matchlist << entry;
        }
    }

    TimelineSnapshot snapshot(const QString &project, bool matchOnLTC, bool ltcForTC) const
    {
        TimelineOptions o;
        o.colorsystem = project;
        o.matchOnLTC = matchOnLTC;
        o.ltcForTC = ltcForTC;
        return timelineSnapshot(ltcClips, slaves, matchlist, o);
    }

    QTemporaryDir dir;
    QString source;
    scantest::PrefsHost host { dir.path() };
    ClipList ltcClips, slaves;
    MatchList matchlist;
};

// A rate text as frames per second and as whole frames per timecode second.
struct Rate {
    int nominal; // 24, 25, 30 ...
    bool ntsc; // runs at nominal * 1000/1001
    bool drop;
    double fps() const { return ntsc ? nominal * 1000.0 / 1001.0 : nominal; }
};

inline Rate rateOf(const QString &text)
{
    const bool drop = text.endsWith(QLatin1Char('d'));
    const QString r = drop ? text.chopped(1) : text;
    return { static_cast<int>(std::lround(r.toDouble())), r.contains(QLatin1Char('.')), drop };
}

inline std::string testName(const QString &project)
{
    QString s = QStringLiteral("p") + project;
    s.remove(QLatin1Char('.'));
    return s.replace(QLatin1Char('d'), QStringLiteral("df")).toStdString();
}

} // namespace kestrune::mixedday
