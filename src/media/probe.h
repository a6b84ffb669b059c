// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// ffprobe analysis: from ffprobe's JSON ("-show_format -show_streams") to the
// clip's container metadata. Pure functions; ClipInfo runs them on its probe
// output.

#include <QDateTime>
#include <QList>
#include <QString>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

namespace kestrune {

using Range = std::array<double, 2>; // [start, end] in seconds of the day; {-1, -1} unset

// One stream of a clip: stream specifier ("0:" + index) and its audio channels
// (0 for a video stream).
struct TrackEntry {
    QString spec;
    int channels = 0;
    bool operator==(const TrackEntry &o) const = default;
};
using TrackList = QList<TrackEntry>;

// A probe that cannot complete: output not JSON, members missing, rate
// denominator 0, a timecode that cannot be read.
class ProbeError : public std::runtime_error {
public:
    explicit ProbeError(const QString &what)
        : std::runtime_error(what.toStdString())
    {
    }
};

// The clip an MXF file belongs to. Avid's OP-Atom writes a clip as a set of files in one
// folder, one per track (a picture file, a sound file per track), all of one material
// package: the same material package UMID and name.
struct MxfPackage {
    // the material package UMID ("0x" and 64 hex digits, upper case); empty when the
    // file has none, or one whose material number is all zero (no identity: FFmpeg's
    // bit-exact writing gives every file that one)
    QString umid;
    QString name; // the material package name: the clip name
    bool opAtom = false; // the operational pattern is OP-Atom
    bool operator==(const MxfPackage &o) const = default;
};

// The package from the format's tags ("material_package_umid", "material_package_name",
// "operational_pattern_ul", as libavformat's MXF reader names them).
MxfPackage mxfPackageFromTags(const nlohmann::ordered_json &formatTags);

// The fields a probe writes. Default values are the reset values.
struct ProbeFields {
    QString tc = QStringLiteral("00:00:00:00");
    bool tcFound = false; // the file gives a start timecode (else `tc` is the zero above)
    std::optional<QString> fps; // nullopt: the number -1 (no video stream)
    double length = 0;
    bool lengthKnown = false; // false: `length` is the integer 0 (not read)
    int numchan = 0;
    TrackList tracklist;
    QString res = QStringLiteral("unknown");
    Range range { -1, -1 };
    Range BUrange { -1, -1 };
    MxfPackage package;
    // when the recording started, as the container's metadata says; invalid when it says
    // nothing usable (see containerRecordedAt)
    QDateTime recordedAt;
};

// A moment a file or the file system gives as a recording date is taken only when it is a
// real date from 1980 on and no more than a day after `now`: cameras whose clock was never
// set write 1904-01-01 (the QuickTime epoch) or 1970-01-01.
bool plausibleRecordingDate(const QDateTime &t, const QDateTime &now = QDateTime::currentDateTimeUtc());

// An ISO 8601 date and time as containers write it ("2026-12-01T10:59:58+0100",
// "2026-12-01T09:59:58.000000Z", "2026-12-01 09:59:58"): with an offset it keeps that
// offset, with "Z" it is UTC, without either it is local time. Invalid when it is none.
QDateTime parseContainerDate(const QString &text);

// The recording date of a container from the format's tags, best first: QuickTime's
// "com.apple.quicktime.creationdate" (the camera's local time with its offset, kept as
// such), "creation_time" (UTC, turned into local time; the MXF reader gives it too),
// MXF's "modification_date" (UTC). The first plausible one wins; invalid when none is.
QDateTime containerRecordedAt(
    const nlohmann::ordered_json &formatTags, const QDateTime &now = QDateTime::currentDateTimeUtc());

// The rate string of a video stream from its "r_frame_rate" numerator and
// denominator: the quotient to 3 decimals in shortest form ("25.0", "29.97"),
// then the first matching containment test ("23" -> "23.976", "24" -> "24",
// "25", "29" -> "29.97", "30", "47" -> "47.952", "48", "50", "59" -> "59.94",
// "60"); no match keeps the text ("120.0"). No drop-frame mark.
// Throws ProbeError when the denominator is 0.
QString rateFromFraction(qint64 numerator, qint64 denominator);

// Analyses ffprobe's JSON. Throws ProbeError when the probe cannot complete.
ProbeFields analyseprobe(const nlohmann::ordered_json &probe);

// Parses ffprobe's standard output (UTF-8 JSON). Throws ProbeError.
nlohmann::ordered_json parseProbeOutput(const QByteArray &output);
// parseProbeOutput, then analyseprobe.
inline ProbeFields analyseprobeOutput(const QByteArray &output)
{
    return analyseprobe(parseProbeOutput(output));
}

} // namespace kestrune
