// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Lining clips up by time of day: guessing LTC clips without readable LTC from
// their neighbours, matching slave clips (clips to sync) against the LTC clips,
// the slave and master offsets, and the clip info text.
//
// Spans are [start, end] in seconds since midnight. An LTC clip has two: `range`
// on its own clock (its container timecode) and `ltcrange` in LTC time. A slave
// has `BUrange` as read from the file and `range` = `BUrange` shifted by the
// slave offset. With "Match / shift on LTC" on, a slave's own clock is taken to
// be LTC time already: it is compared with the LTC clips' `ltcrange` and gets a
// start on their own clock; with it off, it is compared with their `range` and
// gets a start in their LTC time.
//
// Everything here works on the clip lists and returns plain values; the session
// and the window decide when to run it and what to redraw.

#include "ltc/ltcscan.h"
#include "media/intake.h"
#include "media/placement.h"

#include <QList>
#include <QString>

namespace kestrune {

// Per LTC clip, in list order: its index, then the indices of the slaves that
// overlap it, ascending.
using MatchList = QList<QList<int>>;

// The overlap of two spans, (-1, -1) when they do not overlap. They overlap
// when s's end lies in [t start, t end), or s's start does, or t lies within s
// (t may end where s ends). Then left = the later start, right = the earlier end.
Range intersect(const Range &source, const Range &target);

struct MatchOptions {
    bool matchOnLTC = true;
    bool userbitsMustMatch = false; // only with matchOnLTC
    // "Expect breaks": an LTC clip whose LTC breaks is matched stretch by stretch, each at
    // its own LTC time (its break list)
    bool byStretches = false;
};

// Puts every slave back to unmatched, then gives each slave that overlaps an LTC
// clip its new start (`newsamasseconds`, and `ltcrange` start) and lists it in
// that clip's entry. A slave overlapping several LTC clips keeps the values of
// the last. With byStretches an LTC clip whose LTC breaks counts as its stretches: a slave
// takes its start from the (last) stretch it overlaps. A slave that overlaps an LTC clip on
// its own clock while that clip's
// LTC is not known is listed but gets no new start. A slave's `placedFrom` names the
// LTC clip that gave it its start (empty without one). With no LTC clips nothing
// changes and the list is empty.
MatchList findmatches(ClipList &ltcClips, ClipList &slaves, const MatchOptions &options);

// The OP-Atom sets of a list: the files that are one clip (a picture file and a sound
// file per track, each with its own material package facts from the probe), as list
// indices in list order, two files or more each. Files of the same material package
// UMID belong together; a file whose UMID no other file of the list shares joins the
// files of the same clip name (material package name) in the same folder.
QList<QList<int>> opAtomSets(const ClipList &clips);

// Gives every LTC clip whose `ltcrange` start is -1 the offset (LTC start minus
// own-clock start), rate and user bits of its nearest read neighbour; the later
// neighbour wins when clips stand in time order. Guessed clips never serve as
// neighbours, nor clips without a span of their own (a file without video), and such
// a clip is not guessed by an offset either. Stops at the first clip that has no read
// neighbour at all. A guessed clip's `placedFrom` names the neighbour; a guess is a
// time of day, in [0, 86400).
// An OP-Atom set is one clip: its files without LTC of their own (the picture file)
// first take the start read from the LTC of the set's sound file (`ltcFromSound` and
// `placedFrom` name it; not a guess). A set without LTC is guessed as one: its files
// without a span of their own take the start guessed for the one that has one.
void guessLTC(ClipList &ltcClips);

// The same for slaves without a new start, from their nearest matched neighbours
// (`placedFrom` names the neighbour); then the files of an OP-Atom set without a span
// of their own take the start of the set's file that has one (counted as guessed).
void guessOthers(ClipList &slaves);

// What an offset field keeps of a typed text: digits, "-", "." and "," (as ".").
QString filterOffsetText(const QString &text);
// The offset a filtered text stands for: a decimal number, 0.0 when it is none.
double offsetValue(const QString &filtered);

// Slave spans := their file spans shifted by `offset` seconds.
// (plus, for a slave placed by its sound, the shift that placement gave it)
void applySlaveOffset(ClipList &slaves, double offset);
// LTC clips with an LTC start above 0: `ltcSecs` := `ltcrange` start + `masteroffset`.
void applyMasterOffset(ClipList &ltcClips, double masteroffset);

// Stores a scan result on an LTC clip: `ltcSecs` with the master offset,
// `ltcrange` without it (as long as its own span, or its duration when it has none), rate, user bits, track and breaks; the clip counts as scanned.
void applyScanResult(ClipInfo &clip, const LtcScanResult &r, double masteroffset);

// The clip's LTC start and span are not known (any more): a guess is dropped before a scan.
// The clip counts as not scanned, without a scan note or a clip it was placed from.
void forgetLtc(ClipInfo &clip);
// Drops the LTC results of every LTC clip (they are read again by the next scan).
void resetltc(ClipList &ltcClips);

// True when an LTC clip's LTC rate is known and differs, as text, from the project rate.
bool anyLtcRateDiffers(const ClipList &ltcClips, const QString &colorsystem);
inline constexpr const char *kLtcRateWarning = "LTC FPS does not match the setup FPS!\n"
                                               "I'll use the fps as set in the menu, proceed with care!\n"
                                               "(Doubleclick on a clip to see the LTC FPS)";

// Rows to select for a click on row `row` of the LTC table ("Source") or of the
// slave table: the LTC rows and slave rows that belong together. `hasEntry` is
// false for an LTC row without a match-list entry.
struct Selection {
    QList<int> ltcRows;
    QList<int> slaveRows;
    bool hasEntry = true;
};
Selection matchSelection(const MatchList &matchlist, bool ltcTable, int row);

// The details shown on double-click: file name, container timecode, LTC (LTC
// clips only), user bits and the break list. Every line ends with a line break.
QString clipInfoText(const ClipInfo &clip, bool ltcClip);

} // namespace kestrune
