// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The xmeml timeline (FCP7 XML interchange format, version 4, with Premiere
// Pro's `pproTicksIn` extension): one sequence "Synced_clips" on which each clip
// stands at its time of day, counted in frames from the earliest clip at the
// project rate, then every LTC clip and every slave clip as a master clip in one of
// two bins.
//
// What other readers need, and get:
//  - an item's `start`/`end` count sequence frames: `end` - `start` is the clip's
//    length at the sequence rate; `in`/`out`/`duration` count the clip's own frames;
//  - a clip and its file are declared at the clip's own picture rate (the LTC rate
//    without a picture, the project rate for sound files);
//  - within a track the items stand in time order and never overlap: an item that
//    would overlap goes to the next track of its kind (video tracks first, then the
//    LTC clips' audio tracks, then the slaves'), as many as needed;
//  - each file is defined in full (name, path, rate, duration, media) where it first
//    appears in document order, in the sequence, and referenced by id after that;
//  - every track says it is enabled and not locked.
//
// Everything here is pure except writeXmemlFile; the questions, the save dialog
// and the messages belong to the front that calls it.
//
// Rates in the file: a rate text r gives the timebase (the whole rate: 30 for
// "29.97"), the ntsc flag (r has a decimal point) and the display format ("DF"
// when r ends in "d"). Frames of s seconds follow Timecode: s / 1.001 for the
// 1000/1001 rates, times the whole rate, rounded half to even.

#include "media/intake.h"
#include "timelines.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace kestrune {

// Texts the front shows around the export.
inline constexpr const char *kXmemlRateQuestion = "Mismatch between clip FPS and setup FPS,\n"
                                                  "do you want to continue?";
inline constexpr const char *kXmemlAborted = "Saving XML aborted";
inline constexpr const char *kXmemlSaveCaption = "Save XML as:";
inline constexpr const char *kXmemlSaveFilter = "XML files (*.xml)";
inline constexpr const char *kXmemlNoLtcClips = "no LTC clips loaded!";
inline constexpr const char *kXmemlSaved = "XML saved!";
inline constexpr const char *kFcpxmlFailed = "FCP XML saving failed, sorry about that...";

// Ticks per second of `pproTicksIn`.
inline constexpr qint64 kPproTicksPerSecond = 254016000000;

// The values a frame-rate text gives in the file. Only the frame rates of the
// project rate menu are accepted ("23.976" ... "60", "29.97d", "59.94d").
struct XmemlRate {
    int timebase = 0;
    bool ntsc = false;
    bool dropFrame = false;
};
std::optional<XmemlRate> xmemlRate(const QString &rate);

// "&" -> "&amp;", then "<" -> "&lt;", then ">" -> "&gt;".
QString xmlEscape(const QString &text);

// `text` without the characters an XML file cannot carry as they are: control
// characters (C0 including tab and line breaks, DEL, C1), U+FFFE, U+FFFF and
// unpaired surrogates.
QString dropControlCharacters(const QString &text);

// The rate question: true when any LTC clip's own rate text (`fps`) differs
// from the project rate (a clip without a rate, or one not read yet, differs).
bool clipRateDiffers(const ClipList &ltcClips, const QString &colorsystem);

// The FCPXML file written next to the xmeml file: `chosen` without the
// extension of its file name, plus ".fcpxml".
QString fcpxmlPathFor(const QString &chosen);

// A clip whose name, extension or path lost characters in the file.
struct CleanedClip {
    bool ltcClip = true;
    int row = 0; // index in its clip list
    QString fullpath; // as written, without the dropped characters
};

struct XmemlDocument {
    QString error; // why nothing was made (no LTC clips, a project rate that is no frame rate)
    QByteArray bytes; // the whole file; empty when `error` is set
    QList<CleanedClip> cleaned;
    QStringList log; // lines for the debug log (clips left out, sequence start)
};

struct XmemlInput {
    const ClipList &ltcClips;
    const ClipList &slaveClips;
    QString colorsystem; // the project rate text
    bool matchOnLTC = true; // "Match / shift on LTC"
};

// The document; without LTC clips only `error` (kXmemlNoLtcClips). Clips start where the
// scan and matching put them: an LTC clip at `ltcSecs` (at its `range` start
// when it has no LTC rate), a slave at its `range` start; with matchOnLTC off a
// matched or guessed slave at `newsamasseconds` instead, which is in LTC time
// in that mode. The sequence starts at the earliest of these starts. A clip
// whose rate is not a frame rate is left out (with a log line).
XmemlDocument makeXmeml(const XmemlInput &input);
// The same from a snapshot: every clip where its placement puts it (`dayStart`),
// declared at its placement's rate.
XmemlDocument makeXmeml(const TimelineSnapshot &snapshot);

// Writes `bytes` to `path` through a temporary file beside it that replaces the
// file only when complete. Returns an empty text on success, else a message
// naming the file and the reason.
QString writeXmemlFile(const QString &path, const QByteArray &bytes);

// One message naming the clips that lost characters; empty when none did.
QString cleanedClipsMessage(const QList<CleanedClip> &cleaned);

} // namespace kestrune
