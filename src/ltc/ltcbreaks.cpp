// SPDX-License-Identifier: GPL-3.0-or-later
#include "ltcbreaks.h"

#include "prefs/savefile.h"

#include "timecode/numtext.h"
#include "timecode/timecode.h"


#include <QStringList>

#include <cmath>

namespace kestrune {

namespace {

    constexpr double kJoinTolerance = 0.06; // seconds
    constexpr double kGapMinimum = 0.08; // seconds

    QString reportRateBefore(const LtcBreakList &list)
    {
        for (const LtcBreakEntry &e : list)
            if (!e.isGap())
                return e.fps;
        return QStringLiteral("25");
    }

    void escapeXml(QByteArray &out, const std::string &text)
    {
        for (char c : text) {
            switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
            }
        }
    }

    // Whole frames of `seconds` at the rate of `at`; a position too far out (or not a
    // number) to be counted in frames cannot go into a report.
    qint64 framesAt(const Timecode &at, double seconds)
    {
        const double frames = at.float_to_frames(seconds);
        if (!std::isfinite(frames) || std::fabs(frames) > 9e15)
            throw TimecodeError(QStringLiteral("the position %1 s cannot be counted in frames at %2")
                                    .arg(numText(seconds), at.exactFramerate()));
        return static_cast<qint64>(frames);
    }

    QString saveFile(const QString &path, const QByteArray &bytes)
    {
        const QString why = saveWholeFile(path, bytes);
        return why.isEmpty() ? QString() : QStringLiteral("cannot write %1: %2").arg(path, why);
    }

} // namespace

json LtcBreakPos::toJson() const
{
    if (integer)
        return json(static_cast<qint64>(value));
    return json(value);
}

LtcBreakPos ltcBreakPosDifference(const LtcBreakPos &other, const LtcBreakPos &base)
{
    if (other.integer && base.integer)
        return LtcBreakPos::fromInteger(static_cast<qint64>(other.value) - static_cast<qint64>(base.value));
    return LtcBreakPos(other.value - base.value);
}

void finishLtcBreakList(LtcBreakList &list, double clipLength)
{
    if (list.empty())
        return;

    // 1. join runs that continue one another across segment files
    for (size_t i = 0; i + 1 < list.size();) {
        LtcBreakEntry &e = list[i];
        const LtcBreakEntry &f = list[i + 1];
        bool join = false;
        if (e.fps == f.fps && !e.isGap()) {
            const double reached = Timecode(e.fps, e.tc).secs() + (e.endPos.value - e.startPos.value);
            join = std::fabs(reached - Timecode(e.fps, f.tc).secs()) < kJoinTolerance;
        }
        if (join) {
            e.endPos = f.endPos;
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        } else {
            ++i;
        }
    }

    // 2. gaps between runs and before the first one
    LtcBreakPos lastEnd = LtcBreakPos::fromInteger(0);
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].startPos.value - lastEnd.value > kGapMinimum) {
            list.insert(
                list.begin() + static_cast<std::ptrdiff_t>(i), LtcBreakEntry::gap(lastEnd, list[i].startPos));
            ++i;
        }
        lastEnd = list[i].endPos;
    }

    // 3. cover the clip to its end
    LtcBreakEntry &last = list.back();
    if (last.endPos.value < clipLength - kGapMinimum)
        list.push_back(LtcBreakEntry::gap(last.endPos, LtcBreakPos(clipLength)));
    else
        last.endPos = LtcBreakPos(clipLength);
}

json exportbreaks(const LtcBreakList &list)
{
    json records = json::array();
    QString rate = reportRateBefore(list);
    for (const LtcBreakEntry &e : list) {
        if (!e.isGap())
            rate = e.fps;
        const Timecode at(rate);
        const qint64 startFrame = framesAt(at, e.startPos.value);
        const qint64 endFrame = framesAt(at, e.endPos.value);
        const qint64 durationFrame = endFrame - startFrame;
        LtcBreakPos duration = ltcBreakPosDifference(e.endPos, e.startPos);
        if (!duration.integer)
            duration.value = roundTo(duration.value, 4);

        json r;
        r["startFrame"] = startFrame;
        r["endFrame"] = endFrame;
        r["durationFrame"] = durationFrame;
        r["startSeconds"] = e.startPos.toJson();
        r["endSeconds"] = e.endPos.toJson();
        r["durationSeconds"] = duration.toJson();
        if (e.isGap()) {
            r["startTc"] = kNoLtc;
            r["endTc"] = kNoLtc;
            r["durationTc"] = kNoLtc;
            r["fps"] = -1;
        } else {
            r["startTc"] = e.tc.toStdString();
            r["endTc"] = (Timecode(rate, e.tc) + durationFrame).toString().toStdString();
            r["durationTc"]
                = Timecode::fromFrames(rate, static_cast<double>(durationFrame)).toString().toStdString();
            r["fps"] = e.fps.toStdString();
        }
        records.push_back(std::move(r));
    }
    return records;
}

QByteArray breakReportJson(const json &records)
{
    return QByteArray::fromStdString(records.dump(4));
}

QByteArray breakReportXml(const json &records)
{
    QByteArray out = "<?xml version=\"1.0\" ?>\n<root>\n";
    for (const json &record : records) {
        out += "\t<item>\n";
        for (const auto &[key, value] : record.items()) {
            out += "\t\t<";
            out += key;
            out += '>';
            escapeXml(out, value.is_string() ? value.get<std::string>() : value.dump());
            out += "</";
            out += key;
            out += ">\n";
        }
        out += "\t</item>\n";
    }
    out += "</root>\n";
    return out;
}

QString writeBreakReports(const QString &basePath, const json &records)
{
    QStringList errors;
    const QString jsonError = saveFile(basePath + QStringLiteral(".json"), breakReportJson(records));
    if (!jsonError.isEmpty())
        errors << jsonError;
    const QString xmlError = saveFile(basePath + QStringLiteral(".xml"), breakReportXml(records));
    if (!xmlError.isEmpty())
        errors << xmlError;
    return errors.join(QStringLiteral("; "));
}

} // namespace kestrune
