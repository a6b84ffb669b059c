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

struct TableRow {
    std::array<QString, 6> text;
    std::array<CellColour, 6> colour;
};

// Columns "Filename", "TC", "LTC", "Duration", "Fps", "#Snd" at the project rate.
TableRow ltcTableRow(const ClipInfo &clip, const QString &colorsystem);
// Columns "Filename", "TC", "New TC", "Duration", "Fps", "#Snd".
TableRow slaveTableRow(const ClipInfo &clip, const QString &colorsystem);

// Text form of `seconds` at `rate`; a rate that cannot be used gives "?".
QString secondsAsTimecode(double seconds, const QString &rate);

} // namespace kestrune
