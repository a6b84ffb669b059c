// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writing the found start into the media files themselves, and what each file's
// rewrite came to.
//
// The clip record's setTC() picks the writer by the container of the file's kind
// (mediakind.h): the QuickTime-family rewrite (qtrewrite.h), the MXF start timecode
// (below) or the BWF time reference (ClipInfo::setsam). The new start is the record's ltcrange[0]; QuickTime and MXF
// files get the "masteroffset" preference added to it.

#include "mxfreader.h"

#include <QList>
#include <QString>
#include <optional>

namespace kestrune {

struct TcWriteResult {
    bool altered = false;
    // the start timecode the file shows now, read back from it after the write (at the
    // rate its timecode counts); empty when not altered
    QString timecode;
    QString why; // for the user, when not altered (or altered but not readable afterwards)
};

// Why a record was not rewritten, as the commands report it.
inline constexpr const char *kWhyStartUnknown = "start unknown";
inline constexpr const char *kWhyNotAlterable = "this kind of file cannot be altered";
inline constexpr const char *kWhyStillProbing = "still being read (its probe has not finished)";

// The rate a file's new timecode counts at: the file's own rate `ownRate` (as probed,
// its "d" kept), except that a 1000/1001 rate takes the drop-frame counting of the
// clip's LTC when the LTC runs at that same speed, so that the file shows the LTC
// label itself. Counting at any other rate would write another time of day: a frame
// count is a time only at the rate it is counted at.
QString timecodeRateForFile(const QString &ownRate, const std::optional<QString> &ltcRate);

// The rate of an MXF timecode component: its rounded base (24, 25, 30, ...), run at
// 1000/1001 when the clip's own rate `ownRate` is the slowed rate of that base, with
// the drop flag of `ownRate`. nullopt when the base is no rate this program counts in.
std::optional<QString> mxfTimecodeRate(int roundedBase, const QString &ownRate);

// The seconds since midnight that a file receives for a new start: `start` plus
// `offset`, brought into one day. -1 when `start` is below 0 (no start known).
double startForFile(double start, double offset);

// Writes every start timecode of `writes` (64-bit big-endian) and its drop-frame
// byte, then reads the file back with the MXF reader: each written component must
// hold what was meant. When it does not, or a write fails part way, the old bytes
// are put back. false with `why` when the file does not hold the new values (then it
// holds its old ones).
bool writeMxfTimecode(const QString &path, const QList<MxfStartWrite> &writes, QString *why = nullptr);

} // namespace kestrune
