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
#include <memory>
#include <optional>

namespace kestrune {

struct ClipRecord;

struct TcWriteResult {
    bool altered = false;
    // the start timecode the file shows now, read back from it after the write (at the
    // rate its timecode counts); empty when not altered
    QString timecode;
    QString why; // for the user, when not altered (or altered but not readable afterwards)
};

// One file's rewrite (or revert) as work that may run away from the thread that owns
// the clip record: ClipInfo::planTC / planRevert gather, on the owning thread, all that
// the write needs from the record, the preferences and the host; runTcWrite does the
// file's work and reads nothing else (no record, no preferences, no host); then
// ClipInfo::applyTcWrite takes what the write changed back into the record.
struct TcWritePlan {
    enum class Step { Refused, QuickTime, Mxf, Wave, Revert };
    Step step = Step::Refused;
    QString why; // Refused: why the file is left alone
    double start = -1; // the new start as the command chose it, seconds of the day
    double masterOffset = 0; // the "masteroffset" preference (QuickTime and MXF files)
    QString projectRate; // the "colorsystem" preference
    QString ffmpeg; // QuickTime: the FFmpeg program that makes the template
    QString tempFolder; // QuickTime: the folder of the template; empty: a folder of its own
    std::shared_ptr<const ClipRecord> record; // the record's facts when the write was planned
};

struct TcWriteDone {
    TcWriteResult result;
    // The record's facts as the write left them (the atom map read again, a WAV file's
    // chunk table and new start); null when the write changed none of them.
    std::shared_ptr<ClipRecord> after;
};

// The file step of a planned write. Safe to run on any thread, one write per file at a
// time; it always runs to its end (a file is never left half written).
TcWriteDone runTcWrite(const TcWritePlan &plan);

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
