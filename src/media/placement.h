// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where one clip stands, worked out in one place from what the scan, the guesses and the
// matching left on its record: the timeline writers, the tables, the render and Alter all
// read it, so that no two of them place a clip differently.

#include "clipinfo.h"

#include <QString>
#include <vector>

namespace kestrune {

// How a clip came to stand where it stands on the day's clock.
enum class PlacedBy {
    Ltc, // an LTC clip by the LTC read from it (or from its OP-Atom set's sound file)
    GuessedLtc, // an LTC clip by the LTC offset of its neighbour
    Matched, // a clip to sync by the LTC clip it overlaps
    GuessedMatch, // a clip to sync by the offset of its matched neighbour
    Sound, // a clip to sync by its sound against a clip whose time was known
    OwnClock, // no LTC reached it: it stands at its own timecode
    None, // not even its own clock is known
};

// One stretch of continuous LTC of a clip whose LTC breaks (its break list, as "Split on
// LTC breaks" renders it): where it starts in the clip, how long it lasts, and the LTC
// time of its first frame as read (a stretch without LTC carries the one before on by the
// time elapsed).
struct Piece {
    double clipStart = 0; // seconds from the clip's first sample
    double length = 0;
    double ltcStart = -1; // LTC time of its first frame, before the master offset
};

// The stretches of an LTC clip's break list, in clip order; empty when the clip has fewer
// than two (nothing to lay out piece by piece) or no LTC.
std::vector<Piece> ltcPieces(const ClipRecord &clip);

// Where one clip stands: the one answer every timeline writer, and the tables, read.
struct Placement {
    double ownStart = -1; // its first sample on its own clock (its container timecode), -1 unknown
    // its first sample as time of day on the one clock the LTC gives; its own clock when
    // `how` is OwnClock; -1 with None
    double dayStart = -1;
    // the new start the tables show: an LTC clip's LTC start with the master offset; a clip
    // to sync's matched start (on the LTC clips' own clock with "Match / shift on LTC" on, in
    // LTC time with it off); -1 none
    double newStart = -1;
    // the start the file timecode is made from (renders with "LTC for file TC", Alter): an
    // LTC clip's LTC start as read, before the master offset (which Alter adds to QuickTime
    // and MXF files itself); a clip to sync's matched start; -1 none
    double fileStart = -1;
    double length = 0; // seconds
    PlacedBy how = PlacedBy::None;
    // the rate its frames are counted at: its own picture rate, its LTC rate without a
    // picture, the project rate for a sound file (and for a clip with neither)
    QString rate;
    QString ltcRate; // the rate of its LTC (LTC clips), empty without
    QString from; // the file name of the clip it was placed from, empty when none
    // an LTC clip whose LTC breaks: its stretches, each at its own LTC time (a timeline
    // scanned with "Expect breaks" lays them one by one); empty otherwise
    std::vector<Piece> pieces;
    // where piece `p` stands on the day (its LTC time with the master offset)
    double pieceDayStart(const Piece &p) const { return p.ltcStart + (newStart - fileStart); }
    bool onLtcClock() const { return how != PlacedBy::OwnClock && how != PlacedBy::None; }
    double dayEnd() const { return dayStart + length; }
};

// The placement of one clip of the LTC list (`ltcClip`) or of the slave list, as the
// scan, the guesses and the matching left it.
Placement clipPlacement(const ClipRecord &clip, bool ltcClip, bool matchOnLTC, const QString &colorsystem);

// A short word for how a clip was placed ("LTC", "guessed LTC", "matched", "guessed",
// "sound", "own clock", "none"), for files that say it.
QString placedByText(PlacedBy how);

} // namespace kestrune
