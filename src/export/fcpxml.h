// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// FCPXML 1.8 export: one event holding, per match-list entry, a synchronised clip
// of the LTC clip's picture and the sound of its matched slave clips, and a project
// whose timeline lays every clip once at its time of day on the LTC clock, connected
// to one gap spanning the day whose local time is the time of day: pictures on the
// lanes above it, sound files below, each on the first lane free at its start. Each
// file is one asset declared in full (its start and duration on the day's clock, its
// picture format, its audio), so that every clip's range lies inside its asset's;
// what a recorder says of a take goes into the asset's metadata and the project
// clip's keywords.
//
// Times are rational seconds ("900001/25s"). Every time written is first put on
// the 48 kHz audio sample grid, so that differences of seconds such as
// 36009.05 - 35997.52 (11.529999999998836 as a double) come out as a small exact
// fraction (1153/100s) and no denominator exceeds 48000.
//
// File references are file URIs as RFC 8089 gives them (empty host, the UTF-8
// bytes of the path percent-encoded), names are escaped for attribute values.

#include "matching/matching.h"
#include "media/intake.h"
#include "timelines.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace kestrune {

// The rational time text of `seconds`, exact from its shortest decimal text:
// 3600 -> "3600s", 10.5 -> "21/2s", 36000.04 -> "900001/25s", -0.5 -> "-1/2s".
// Throws std::range_error when the value is not finite or its exact fraction
// does not fit in 128 bits.
QString getfraction(double seconds);

// The rational time text of `samples` 48 kHz samples, in lowest terms.
QString sampleFraction(qint64 samples);

// The FCPXML frame duration of a project rate text, nothing for a rate FCPXML
// has no format for (47.952, 48).
std::optional<QString> frameDuration(const QString &colorsystem);

// The file URI of an absolute path (RFC 8089, empty host): "file://" and the path
// with every UTF-8 byte other than ASCII letters, digits, "_", ".", "-" and "/"
// written as "%XX". With `windows` the path may use backslashes, a drive path
// keeps its letter and colon (file:///C:/Rushes/A001.mov) and a UNC path names
// its server as host (file://server/share/A.mov). Nothing for a relative path.
#ifdef Q_OS_WIN
inline constexpr bool kWindowsPaths = true;
#else
inline constexpr bool kWindowsPaths = false;
#endif
std::optional<QString> fileUri(const QString &path, bool windows = kWindowsPaths);

// `text` ready for a double-quoted attribute value: "&", "<", ">" and '"' as
// entities, tab, line feed and carriage return as character references (so that
// they survive attribute normalisation), characters XML 1.0 does not allow
// (other control characters, U+FFFE, U+FFFF) dropped; a lone surrogate becomes
// U+FFFD as in any UTF-8 text Qt writes.
QString xmlAttribute(const QString &text);

// True when xmlAttribute drops characters of `text`.
bool hasDisallowedXmlChars(const QString &text);

struct FcpxmlDocument {
    QString text; // without byte-order mark; empty when `error` is set
    QString error; // why no document could be made; empty on success
    QStringList alteredNames; // paths of clips whose names lost characters XML does not allow
};

class Fcpxml {
public:
    // Writes what `snapshot` holds: every clip where its placement puts it, on the day's
    // clock in both matching modes.
    explicit Fcpxml(TimelineSnapshot snapshot);
    // The same from the lists as they stand (their snapshot is taken here).
    Fcpxml(const ClipList &ltcClips, const ClipList &slaves, const MatchList &matchlist,
        const QString &colorsystem, bool matchOnLTC);

    // The chosen name without its extension, plus ".fcpxml" (cut.xml -> cut.fcpxml,
    // cut -> cut.fcpxml).
    static QString fcpxmlPath(const QString &chosenPath);

    // The whole document for an event named `eventName`.
    FcpxmlDocument document(const QString &eventName) const;

    // Builds the document and writes it to `path` (UTF-8 with a byte-order mark,
    // line feeds as built) through a temporary file renamed into place, so that an
    // existing file is either replaced whole or left as it was. The event is named
    // after the file (without folder and extension). Returns an empty text on
    // success, else a message naming the file and the reason. `alteredNames`, when
    // given, receives the paths of clips whose names lost characters.
    QString makeFCPxml(const QString &path, QStringList *alteredNames = nullptr) const;

    // The connected clip of slave `slaveIndex` (its sound, each channel a component on
    // a lane of its own below the first), each line starting with `indent` (tabs), on
    // lane `lane` of its parent. With `gapStart` the clip sits inside a gap whose local
    // time 3600 s stands for `gapStart` seconds of the day; otherwise inside the
    // picture's asset-clip, whose local time is the time of day. Lines end with a line
    // feed. Throws std::range_error for times beyond the rational range.
    QString makeaudiocliplines(int slaveIndex, const QString &indent, std::optional<double> gapStart = std::nullopt,
        const QString &lane = QStringLiteral("-1")) const;

private:
    // The synchronised clip of match-list entry `entry` (in the event).
    QString syncClip(int entry) const;
    // The project: one timeline with every placed clip once, at its time of day.
    QString project(const QString &name) const;
    // The asset of a clip and its full declaration.
    QString assetId(const TimelineClip &c) const;
    QString assetLines(const TimelineClip &c) const;
    // The clip in the project, on lane `lane` of the day's gap: `length` seconds of it from
    // `into` seconds in, at `at` seconds of the day.
    QString projectClip(const TimelineClip &c, int lane, double at, double length, double into) const;
    const TimelineClip &slave(int index) const { return m_snap.slaves.at(static_cast<size_t>(index)); }
    const TimelineClip &ltcClip(int index) const { return m_snap.ltcClips.at(static_cast<size_t>(index)); }

    TimelineSnapshot m_snap;
    QString m_tcFormat; // "DF" or "NDF", from the project rate
    QList<std::pair<QString, QString>> m_formats; // (rate text, format id) of the clips' picture rates
};

} // namespace kestrune
