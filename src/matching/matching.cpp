// SPDX-License-Identifier: GPL-3.0-or-later
#include "matching.h"

#include "media/cliptexts.h"
#include "timecode/numtext.h"

#include <QRegularExpression>
#include <tuple>

namespace kestrune {

namespace {

    // Stands for "no neighbour" in the comparison of guess candidates: farther
    // than any real distance, so a real neighbour always wins over none.
    constexpr double kNoDistance = 10000000000000000.0;

    // A neighbour to take a guess from, compared value by value.
    struct Candidate {
        double distance = kNoDistance; // this clip's start minus the neighbour's (signed)
        double offset = 0; // the neighbour's start in the other time base minus its own start
        QString rate = QStringLiteral("0");
        QString ub = QStringLiteral("0");
        bool found = false;
        QString from; // the neighbour's file name (not compared)

        bool greaterThan(const Candidate &o) const
        {
            return std::tie(distance, offset, rate, ub) > std::tie(o.distance, o.offset, o.rate, o.ub);
        }
    };

    // Previous when it is not greater than next (ties go to the previous one).
    const Candidate &choose(const Candidate &previous, const Candidate &next)
    {
        return previous.greaterThan(next) ? next : previous;
    }

    QString textOr(const std::optional<QString> &v, const char *none)
    {
        return v ? *v : QString::fromLatin1(none);
    }

    bool isReadLtcClip(const ClipInfo &c)
    {
        return c.ltcrange[0] != -1 && !c.ltcguessed;
    }

    Candidate ltcCandidate(const ClipInfo &clip, const ClipInfo &neighbour)
    {
        return { clip.range[0] - neighbour.range[0], neighbour.ltcrange[0] - neighbour.range[0],
            textOr(neighbour.ltcfps, "-1"), textOr(neighbour.ub, "-1"), true, neighbour.fn };
    }

    bool isMatchedSlave(const ClipInfo &c)
    {
        return c.newsamasseconds != -1 && !c.ltcguessed;
    }

    Candidate slaveCandidate(const ClipInfo &clip, const ClipInfo &neighbour)
    {
        return { clip.range[0] - neighbour.range[0], neighbour.newsamasseconds - neighbour.range[0],
            textOr(neighbour.fps, "-1"), QStringLiteral("0"), true, neighbour.fn };
    }

    // The nearest neighbours of list[i] before and after it that `usable` accepts.
    template <typename Usable, typename Make>
    std::pair<Candidate, Candidate> neighbours(const ClipList &list, size_t i, Usable usable, Make make)
    {
        std::pair<Candidate, Candidate> found;
        for (size_t j = i; j-- > 0;)
            if (usable(*list[j])) {
                found.first = make(*list[i], *list[j]);
                break;
            }
        for (size_t j = i + 1; j < list.size(); ++j)
            if (usable(*list[j])) {
                found.second = make(*list[i], *list[j]);
                break;
            }
        return found;
    }

    // "hh:mm:ss:ff" at `rate`, or "?" when the rate cannot be used.
    QString tcText(double seconds, const QString &rate)
    {
        return secondsAsTimecode(seconds, rate);
    }

} // namespace

Range intersect(const Range &s, const Range &t)
{
    const bool overlap
        = (s[1] >= t[0] && s[1] < t[1]) || (s[0] >= t[0] && s[0] < t[1]) || (t[0] >= s[0] && t[1] <= s[1]);
    if (!overlap)
        return { -1, -1 };
    return { std::max(s[0], t[0]), std::min(s[1], t[1]) };
}

MatchList findmatches(ClipList &ltcClips, ClipList &slaves, const MatchOptions &options)
{
    MatchList matchlist;
    if (ltcClips.empty())
        return matchlist;
    for (auto &slave : slaves) {
        slave->newsamasseconds = -1;
        slave->ltcguessed = true;
        slave->placedFrom.clear();
    }
    const bool ubMustMatch = options.userbitsMustMatch && options.matchOnLTC;
    for (size_t i = 0; i < ltcClips.size(); ++i) {
        const ClipInfo &ltc = *ltcClips[i];
        const Range &a = options.matchOnLTC ? ltc.ltcrange : ltc.range;
        const Range &b = options.matchOnLTC ? ltc.range : ltc.ltcrange;
        QList<int> entry { static_cast<int>(i) };
        for (size_t j = 0; j < slaves.size(); ++j) {
            ClipInfo &slave = *slaves[j];
            if (ubMustMatch && ltc.ub != slave.ub)
                continue;
            if (intersect(a, slave.range)[0] >= 0) {
                // an LTC clip whose LTC is not known yet (matching on its own clock)
                // lists the slave but gives it no new start
                if (b[0] != -1) {
                    slave.newsamasseconds = slave.range[0] - a[0] + b[0];
                    slave.ltcrange[0] = slave.newsamasseconds;
                    slave.ltcguessed = false;
                    slave.placedFrom = ltc.fn;
                }
                entry.append(static_cast<int>(j));
            }
        }
        matchlist.append(entry);
    }
    return matchlist;
}

void guessLTC(ClipList &ltcClips)
{
    for (size_t i = 0; i < ltcClips.size(); ++i) {
        ClipInfo &clip = *ltcClips[i];
        if (clip.ltcrange[0] != -1)
            continue;
        const auto [previous, next] = neighbours(ltcClips, i, isReadLtcClip, ltcCandidate);
        if (!previous.found && !next.found)
            return;
        const Candidate &c = choose(previous, next);
        const double start = clip.range[0] + c.offset;
        clip.ltcrange = { start, start + (clip.range[1] - clip.range[0]) };
        clip.ltcSecs = start;
        clip.ltcguessed = true;
        clip.ltcfps = c.rate;
        clip.ub = c.ub == QLatin1String("-1") ? std::nullopt : std::optional<QString>(c.ub);
        clip.placedFrom = c.from;
    }
}

void guessOthers(ClipList &slaves)
{
    for (size_t i = 0; i < slaves.size(); ++i) {
        ClipInfo &clip = *slaves[i];
        if (clip.newsamasseconds != -1)
            continue;
        const auto [previous, next] = neighbours(slaves, i, isMatchedSlave, slaveCandidate);
        if (!previous.found && !next.found)
            return;
        const Candidate &c = choose(previous, next);
        clip.newsamasseconds = clip.range[0] + c.offset;
        clip.ltcguessed = true;
        clip.fps = c.rate == QLatin1String("-1") ? std::nullopt : std::optional<QString>(c.rate);
        clip.placedFrom = c.from;
    }
}

QString filterOffsetText(const QString &text)
{
    QString out;
    for (const QChar ch : text) {
        if (ch.isDigit() && ch.unicode() < 128)
            out.append(ch);
        else if (ch == QLatin1Char('-') || ch == QLatin1Char('.'))
            out.append(ch);
        else if (ch == QLatin1Char(','))
            out.append(QLatin1Char('.'));
    }
    return out;
}

double offsetValue(const QString &filtered)
{
    static const QRegularExpression number(QStringLiteral("^-?(\\d+\\.?\\d*|\\.\\d+)$"));
    if (!number.match(filtered).hasMatch())
        return 0.0;
    double v = 0;
    return parseNumber(filtered, &v) ? v : 0.0;
}

void applySlaveOffset(ClipList &slaves, double offset)
{
    for (auto &s : slaves)
        s->range = { s->BUrange[0] + offset + s->soundShift, s->BUrange[1] + offset + s->soundShift };
}

void applyMasterOffset(ClipList &ltcClips, double masteroffset)
{
    for (auto &c : ltcClips)
        if (c->ltcSecs > 0)
            c->ltcSecs = c->ltcrange[0] + masteroffset;
}

void applyScanResult(ClipInfo &clip, const LtcScanResult &r, double masteroffset)
{
    if (roundTo(r.tcAsSeconds, 12) >= 0)
        clip.ltcguessed = false;
    clip.ltcSecs = r.tcAsSeconds + masteroffset;
    clip.ltcfps = r.fps == QLatin1String(kNoRate) ? std::nullopt : std::optional<QString>(r.fps);
    clip.ub = r.ub == QLatin1String(kNoRate) ? std::nullopt : std::optional<QString>(r.ub);
    clip.ltcTrack = r.ltctrack;
    clip.breaklist = r.breaklist;
    clip.ltcfpsmismatch = r.ltcfpsmismatch;
    clip.breaksegmentamount = r.breaksegmentamount;
    clip.ltcrange = { r.tcAsSeconds, r.tcAsSeconds + (clip.range[1] - clip.range[0]) };
    clip.scanned = true;
}

void forgetLtc(ClipInfo &clip)
{
    clip.ltcguessed = false;
    clip.ltcSecs = -1;
    clip.ltcrange = { -1, -1 };
    clip.scanned = false;
    clip.scanNote.clear();
    clip.placedFrom.clear();
    clip.bySound = false;
    clip.soundConfidence = 0;
    clip.soundAgainst.clear();
    clip.soundNote.clear();
}

void resetltc(ClipList &ltcClips)
{
    for (auto &c : ltcClips)
        forgetLtc(*c);
}

bool anyLtcRateDiffers(const ClipList &ltcClips, const QString &colorsystem)
{
    for (const auto &c : ltcClips)
        if (c->ltcfps && *c->ltcfps != QLatin1String(kNoRate) && *c->ltcfps != colorsystem)
            return true;
    return false;
}

Selection matchSelection(const MatchList &matchlist, bool ltcTable, int row)
{
    Selection sel;
    if (ltcTable) {
        sel.ltcRows.append(row);
        if (row < 0 || row >= matchlist.size()) {
            sel.hasEntry = false;
            return sel;
        }
        sel.slaveRows = matchlist[row].mid(1);
        return sel;
    }
    sel.slaveRows.append(row);
    for (const QList<int> &entry : matchlist) {
        if (!entry.mid(1).contains(row))
            continue;
        sel.ltcRows.append(entry.first());
        for (int s : entry.mid(1))
            if (!sel.slaveRows.contains(s))
                sel.slaveRows.append(s);
    }
    return sel;
}

QString clipInfoText(const ClipInfo &clip, bool ltcClip)
{
    QString t = QStringLiteral("Clip info for: ") + clip.fn + QLatin1Char('\n');
    if (!clip.tc)
        t += QStringLiteral("TC: not found\n");
    else if (clip.fps && *clip.fps != QLatin1String("unknown"))
        t += QStringLiteral("TC: ") + *clip.tc + QStringLiteral(" @") + *clip.fps + QStringLiteral(" fps\n");
    else
        t += QStringLiteral("TC: ") + *clip.tc + QLatin1Char('\n'); // a timecode without a known rate

    const bool hasLtc = clip.ltcrange[0] != -1;
    if (ltcClip) {
        if (hasLtc) {
            const QString rate = textOr(clip.ltcfps, "-1");
            t += QStringLiteral("LTC: ") + tcText(clip.ltcrange[0], rate) + QStringLiteral(" @") + rate
                + QStringLiteral(" fps, ")
                + (clip.ltcguessed ? QStringLiteral("guessed!")
                                   : QStringLiteral("found on track: ") + QString::number(clip.ltcTrack + 1))
                + QLatin1Char('\n');
        } else {
            t += QStringLiteral("LTC: not found\n");
        }
    }
    const bool ubKnown = clip.ub && *clip.ub != QLatin1String(kNoRate) && (!ltcClip || hasLtc);
    t += QStringLiteral("UserBits: ") + (ubKnown ? *clip.ub : QStringLiteral("not found"))
        + QLatin1Char('\n');

    if (ltcClip && !clip.breaklist.empty()) {
        t += QStringLiteral("\nBreaks found:\n");
        t += QStringLiteral("Position\t     TC\t         Duration\n");
        for (const LtcBreakEntry &e : clip.breaklist) {
            if (e.isGap()) {
                t += QStringLiteral("     Gap, no LTC found\n");
                continue;
            }
            t += tcText(e.startPos, e.fps) + QStringLiteral("    ") + e.tc + QStringLiteral("    ")
                + tcText(e.endPos - e.startPos, e.fps).mid(3) + QLatin1Char('\n');
        }
    }
    return t;
}

} // namespace kestrune
