// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Break lists: the continuous runs of LTC found in a clip scanned with "Expect
// breaks", the gaps between them, and the two break reports written next to the
// clip ("<basename>.json" and "<basename>.xml").

#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <vector>

namespace kestrune {

using json = nlohmann::ordered_json;

// A clip position in seconds. Positions are fractions, except a position set
// to 0 (a run start clamped to 0, the start of a leading gap), which is the
// integer 0 and is written as "0" rather than "0.0" in the reports.
struct LtcBreakPos {
    double value = -1;
    bool integer = false;

    LtcBreakPos() = default;
    LtcBreakPos(double v)
        : value(v)
    {
    } // NOLINT: implicit on purpose, a position is a number
    static LtcBreakPos fromInteger(qint64 v)
    {
        LtcBreakPos p(static_cast<double>(v));
        p.integer = true;
        return p;
    }
    operator double() const { return value; } // NOLINT
    json toJson() const;
};

// `other` - `base`, an integer only when both are
LtcBreakPos ltcBreakPosDifference(const LtcBreakPos &other, const LtcBreakPos &base);

inline constexpr const char *kNoLtc = "-- NO LTC !";
inline constexpr const char *kNoRate = "-1"; // `fps` of a gap entry (and "no rate" in File_LTC)

// One break-list entry: a continuous run of LTC, or a gap without any.
struct LtcBreakEntry {
    LtcBreakPos startPos; // clip position in seconds where the entry starts
    LtcBreakPos endPos; // ... and where it ends
    QString tc; // label of the run's first frame, HH:MM:SS:FF; kNoLtc for a gap
    QString fps = QString::fromLatin1(kNoRate); // rate text of the run; "-1" for a gap

    bool isGap() const { return fps == QLatin1String(kNoRate); }
    static LtcBreakEntry gap(const LtcBreakPos &start, const LtcBreakPos &end)
    {
        return LtcBreakEntry { start, end, QString::fromLatin1(kNoLtc), QString::fromLatin1(kNoRate) };
    }
    bool operator==(const LtcBreakEntry &o) const
    {
        return startPos.value == o.startPos.value && startPos.integer == o.startPos.integer
            && endPos.value == o.endPos.value && endPos.integer == o.endPos.integer && tc == o.tc
            && fps == o.fps;
    }
};

using LtcBreakList = std::vector<LtcBreakEntry>;

// The final break list of a clip from the raw runs of all its segment files:
//  1. runs at the same rate that continue one another (the first's label plus
//     its duration within 0.06 s of the second's label) are joined;
//  2. a stretch of more than 0.08 s without a run becomes a gap entry;
//  3. the list is made to end at `clipLength`: a trailing gap when the last
//     entry ends more than 0.08 s before, else the last entry is stretched.
// Does nothing to an empty list. Throws TimecodeError for a label or rate that
// cannot be read.
void finishLtcBreakList(LtcBreakList &list, double clipLength);

// The report records of a break list, in list order; keys: startFrame,
// endFrame, durationFrame, startSeconds, endSeconds, durationSeconds, startTc,
// endTc, durationTc, fps. Frame values are at the entry's own rate, or for a
// gap the rate of the nearest run before it (of the first run when none is
// before it; "25" when the list has no run). Throws TimecodeError for a label or
// rate that cannot be read and for a position that cannot be counted in frames.
json exportbreaks(const LtcBreakList &list);

// The report texts: JSON indented by 4 spaces; XML with a version 1.0
// declaration, root "root", one "item" per record, tab indentation.
QByteArray breakReportJson(const json &records);
QByteArray breakReportXml(const json &records);

// Writes "<basePath>.json" and "<basePath>.xml" atomically, replacing existing
// files. Returns an empty text on success, else a message naming what failed;
// the break list itself is not touched.
QString writeBreakReports(const QString &basePath, const json &records);

} // namespace kestrune
