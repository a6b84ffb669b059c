// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The texts and colours of the two clip tables, computed from a record. The
// window shows them; the command-line front prints them.

#include "clipinfo.h"

#include <QString>
#include <array>

namespace kestrune {

struct CellColour {
    int r = -1, g = -1, b = -1; // r < 0: the default background
    bool isSet() const { return r >= 0; }
};

inline constexpr CellColour kGuessedColour { 55, 0, 0 }; // dark red: guessed or unknown
inline constexpr CellColour kMismatchColour { 200, 0, 0 }; // bright red: LTC rate differs
inline constexpr CellColour kSoundColour { 0, 70, 110 }; // dark blue: placed by its sound

struct TableRow {
    std::array<QString, 6> text;
    std::array<CellColour, 6> colour;
    // Why the clip stands as it does, in a few words: why it has no LTC or start, or
    // where its start came from (see ltcTableRow and slaveTableRow).
    QString status;
    // The recorder's scene and take (a Broadcast WAVE file's "bext" and iXML); empty for
    // other files and where the recorder logged none.
    QString scene;
    QString take;
};

// Columns "Filename", "TC", "LTC", "Duration", "Fps", "#Snd" at the project rate.
// The status, first that applies: "unreadable: <probe error>"; "placed by sound against
// <clip> (confidence <c>)"; "LTC from its sound file <file>" (a file of an OP-Atom set
// that took its set's LTC); the scan note (why the
// scan could not read its audio); "guessed from <neighbour>"; "LTC at <rate> fps, the
// project runs at <colorsystem>"; "LTC found" (", <n> segments" with several); "no LTC
// in the scanned audio"; "no audio channels" (probed); "not scanned".
TableRow ltcTableRow(const ClipInfo &clip, const QString &colorsystem);
// Columns "Filename", "TC", "New TC", "Duration", "Fps", "#Snd".
// The status, first that applies: "unreadable: <probe error>"; "no LTC clip overlaps
// it" (no new start); "guessed from <neighbour slave>"; "matched to <LTC clip>".
TableRow slaveTableRow(const ClipInfo &clip, const QString &colorsystem);

// The recorder's facts as lines for a clip's details, each ended by a line break:
// "Scene: <scene>", "Take: <take>" (" (circled)" after a circled take, also alone), "Tape: <tape>",
// "Note: <note>", "Tracks: 1 <name>, 2 <name>" (the named channels only); a line only
// where the recorder gives the value, nothing at all for a clip without them.
QString recorderLines(const RecorderInfo &recorder);

// How the clip got its start: "ltc" (its own LTC), "sound" (placed by its sound),
// "timecode" (a slave matched by its own timecode) or "guess".
QString placedBy(const ClipInfo &clip, bool ltcList);

// Text form of `seconds` at `rate`; a rate that cannot be used gives "?".
QString secondsAsTimecode(double seconds, const QString &rate);

} // namespace kestrune
