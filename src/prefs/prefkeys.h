// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The names of every setting in "preferences.json" and the fixed texts some
// settings take, defined once for the window, the command line and the core.
//
// A key is the name of the member in the file and of the attribute of Prefs:
//     prefs.text(prefkey::colorsystem), prefs.setText(prefkey::ltcfps, text)
//
// The value tables hold the only texts the program stores in `colorsystem`,
// `ltcfps` and `startfrom`, in the order the menus and boxes show them.

#include <QStringList>

#include <array>
#include <cstddef>

namespace kestrune {

namespace prefkey {

    // In the order of a fresh preferences file.
    inline constexpr char version[] = "version";
    inline constexpr char presetpath[] = "presetpath";
    inline constexpr char FFmpeg[] = "FFmpeg";
    inline constexpr char FFprobe[] = "FFprobe";
    inline constexpr char patchlist[] = "patchlist";
    inline constexpr char mainPos[] = "mainPos";
    inline constexpr char waveformPos[] = "waveformPos";
    inline constexpr char expectBreaks[] = "expectBreaks";
    inline constexpr char splitonbreaks[] = "splitonbreaks";
    inline constexpr char debugmode[] = "debugmode";
    inline constexpr char colorsystem[] = "colorsystem";
    inline constexpr char forcedchannel[] = "forcedchannel";
    inline constexpr char scanduration[] = "scanduration";
    inline constexpr char startfrom[] = "startfrom";
    inline constexpr char ltcfps[] = "ltcfps";
    inline constexpr char lastoutputloc[] = "lastoutputloc";
    inline constexpr char lastxmlloc[] = "lastxmlloc";
    inline constexpr char lastinputltcloc[] = "lastinputltcloc";
    inline constexpr char lastinputotherloc[] = "lastinputotherloc";
    inline constexpr char sourceSubSource[] = "sourceSubSource";
    inline constexpr char sourceSubOther[] = "sourceSubOther";
    inline constexpr char burnin[] = "burnin";
    inline constexpr char burninpos[] = "burninpos";
    inline constexpr char fontfile[] = "fontfile";
    inline constexpr char fontsize[] = "fontsize";
    inline constexpr char rotate[] = "rotate";
    inline constexpr char retainSub[] = "retainSub";
    inline constexpr char ltcForTC[] = "ltcForTC";
    inline constexpr char masteroffset[] = "masteroffset";
    inline constexpr char offset[] = "offset";
    inline constexpr char TCoffset[] = "TCoffset";
    inline constexpr char TCoffsetDirection[] = "TCoffsetDirection";
    inline constexpr char ltctrack[] = "ltctrack";
    inline constexpr char matchOnLTC[] = "matchOnLTC";
    inline constexpr char userbitsMustMatch[] = "userbitsMustMatch";
    inline constexpr char presetlist[] = "presetlist";
    inline constexpr char preset[] = "preset";
    inline constexpr char codecdict[] = "codecdict";
    // how clips are probed and their audio read for the scan: kExtractWithLibraries
    // (inside the process) or kExtractWithFFmpeg (the ffprobe and FFmpeg programs)
    inline constexpr char extractWith[] = "extractWith";
    // the widths the user gave the columns of the clip tables: {"ltc": [..], "slave": [..]}
    inline constexpr char columnWidths[] = "columnWidths";
    // place the clips without LTC by their sound after a scan (the window's "Sync by sound")
    inline constexpr char bySound[] = "bySound";
    // seconds either side of a clip's guessed time that its sound is looked for; 0: all day
    inline constexpr char soundWindow[] = "soundWindow";
    // "Make XML" writes an ALE and an OTIO file beside the two timelines
    inline constexpr char alsoAleOtio[] = "alsoAleOtio";
    // timelines name recordings "Scene 12 – Take 3" where their recorder says so
    inline constexpr char sceneTakeNames[] = "sceneTakeNames";
    inline constexpr char prefpath[] = "prefpath";

} // namespace prefkey

// The project frame rates (`colorsystem`) in the order of the Setup menu. A
// trailing "d" marks drop-frame counting (SMPTE ST 12-1); the texts are rate
// texts of Timecode.
inline constexpr std::array<const char *, 12> kProjectRates
    = { "23.976", "24", "25", "29.97d", "29.97", "30", "47.952", "48", "50", "59.94d", "59.94", "60" };
inline constexpr char kDefaultProjectRate[] = "25";

// The items of the "LTC FPS:" box (`ltcfps`), the LTC rate the user expects.
inline constexpr std::array<const char *, 5> kLtcRates = { "23.976", "24", "25", "29.97", "30" };
inline constexpr char kDefaultLtcRate[] = "25";

// The items of the scan-start box (`startfrom`). The scan looks for the words
// "start" and "middle" in the stored text; anything else scans the end.
inline constexpr std::array<const char *, 3> kStartFromOptions
    = { "Search from start", "Search from middle", "Search from end" };
inline constexpr char kDefaultStartFrom[] = "Search from start";

// The values of `extractWith`.
inline constexpr char kExtractWithLibraries[] = "libraries";
inline constexpr char kExtractWithFFmpeg[] = "ffmpeg";

// The items of the "Rotate" box (`rotate`) and the FFmpeg filter each one stands for
// (none for "0").
struct RotationChoice {
    const char *rotate;
    const char *filter;
};
inline constexpr std::array<RotationChoice, 8> kRotations = { {
    { "0", "" },
    { "flip", "transpose=3,transpose=2" },
    { "90", "transpose=1" },
    { "90 + flip", "transpose=3" },
    { "-90", "transpose=2" },
    { "-90 + flip", "transpose=0" },
    { "180", "transpose=2,transpose=2" },
    { "180 + flip", "transpose=3,transpose=1" },
} };

// The items of the burn-in position box (`burninpos`) and where FFmpeg's drawtext puts
// the timecode for each.
struct BurninPositionChoice {
    const char *position;
    const char *placement;
};
inline constexpr std::array<BurninPositionChoice, 6> kBurninPositions = { {
    { "Top Left", "x=(w * 0.02): y=lh:" },
    { "Top Centre", "x=(w-text_w)/2:y=h-th: y=lh:" },
    { "Top Right", "x=(w-tw) - (w * 0.02): y=lh:" },
    { "Bottom Left", "x=(w * 0.02): y=h-(2*lh):" },
    { "Bottom Centre", "x=(w-text_w)/2:y=h-th: y=h-(2*lh):" },
    { "Bottom Right", "x=(w-tw) - (w * 0.02): y=h-(2*lh):" },
} };

// A table as a list of texts, e.g. for a combo box or a message.
template <std::size_t N> QStringList tableTexts(const std::array<const char *, N> &table)
{
    QStringList list;
    list.reserve(static_cast<qsizetype>(N));
    for (const char *text : table)
        list << QString::fromLatin1(text);
    return list;
}

} // namespace kestrune
