// SPDX-License-Identifier: GPL-3.0-or-later
#include "matching.h"

#include "media/cliptexts.h"
#include "media/mediakind.h"
#include "prefs/prefkeys.h"
#include "timecode/numtext.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <tuple>

namespace kestrune {

namespace {

    // Stands for "no neighbour" in the comparison of guess candidates: farther
    // than any real distance, so a real neighbour always wins over none.
    constexpr double kNoDistance = 10000000000000000.0;
    constexpr double kDay = 86400;

    // A time of day: seconds wrapped into [0, 86400). A guess that an offset carries past
    // midnight lands on the next day's clock, never at 25 hours.
    double timeOfDay(double seconds)
    {
        double t = std::fmod(seconds, kDay);
        if (t < 0)
            t += kDay;
        return t >= kDay ? 0 : t;
    }

    // The clip has a span on its own clock (a probed file without video has none).
    bool hasOwnSpan(const ClipInfo &c)
    {
        return c.range[0] != -1;
    }

    // A clip's length on its own clock; the container's duration when it has no own span.
    double ownLength(const ClipInfo &c)
    {
        if (hasOwnSpan(c))
            return c.range[1] - c.range[0];
        return c.lengthKnown ? c.length : 0;
    }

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

    // A neighbour to guess from: its LTC is known (read, or its set's) and so is its own
    // clock, which the offset is measured against.
    bool isReadLtcClip(const ClipInfo &c)
    {
        return c.ltcrange[0] != -1 && !c.ltcguessed && hasOwnSpan(c);
    }

    Candidate ltcCandidate(const ClipInfo &clip, const ClipInfo &neighbour)
    {
        return { clip.range[0] - neighbour.range[0], neighbour.ltcrange[0] - neighbour.range[0],
            textOr(neighbour.ltcfps, "-1"), textOr(neighbour.ub, "-1"), true, neighbour.fn };
    }

    bool isMatchedSlave(const ClipInfo &c)
    {
        return c.newsamasseconds != -1 && !c.ltcguessed && hasOwnSpan(c);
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

    // --- OP-Atom sets: the files of one clip take their time together

    // A file of a set whose start came from its own LTC.
    bool givesSetLtc(const ClipInfo &c)
    {
        return c.ltcrange[0] != -1 && !c.ltcguessed && !c.bySound && c.ltcFromSound.isEmpty();
    }

    // What the set gave its files last time is worked out afresh: the file it came from
    // may be gone from the list or have lost its LTC since.
    void dropSetLtc(ClipList &ltcClips)
    {
        for (auto &c : ltcClips) {
            if (c->ltcFromSound.isEmpty())
                continue;
            c->ltcrange = { -1, -1 };
            c->ltcSecs = -1;
            c->ltcFromSound.clear();
            c->placedFrom.clear();
        }
    }

    // A file of an OP-Atom set takes the LTC start of another file of its set (all of them
    // start at the same material position), lasting its own length.
    void takeLtcOf(ClipInfo &m, const ClipInfo &from, bool guessed)
    {
        const double start = from.ltcrange[0];
        m.ltcrange = { start, start + ownLength(m) };
        m.ltcSecs = from.ltcSecs; // with the master offset, as a read start
        m.ltcguessed = guessed;
        m.ltcfps = from.ltcfps;
        m.ub = from.ub;
    }

    // The files of a set without LTC of their own take the LTC of the set's file that has
    // it (the sound file that carries it). All files of the set start at the same material
    // position, so the picture's first frame has the time of the sound's first sample.
    void takeSetLtc(ClipList &ltcClips, const QList<QList<int>> &sets)
    {
        for (const QList<int> &set : sets) {
            const ClipInfo *source = nullptr;
            for (int k : set)
                if (givesSetLtc(*ltcClips[static_cast<size_t>(k)])) {
                    source = ltcClips[static_cast<size_t>(k)].get();
                    break;
                }
            if (!source)
                continue;
            for (int k : set) {
                ClipInfo &m = *ltcClips[static_cast<size_t>(k)];
                if (&m == source || m.bySound || (m.ltcrange[0] != -1 && !m.ltcguessed))
                    continue;
                takeLtcOf(m, *source, false);
                m.ltcFromSound = source->fn;
                m.placedFrom = source->fn;
            }
        }
    }

    // A set without LTC is guessed as one: the files without a span of their own (the
    // sound files) take the start guessed for the one that has one (the picture file).
    void takeSetGuess(ClipList &ltcClips, const QList<QList<int>> &sets)
    {
        for (const QList<int> &set : sets) {
            const ClipInfo *guessed = nullptr;
            for (int k : set) {
                const ClipInfo &m = *ltcClips[static_cast<size_t>(k)];
                if (m.ltcguessed && m.ltcrange[0] != -1 && hasOwnSpan(m)) {
                    guessed = &m;
                    break;
                }
            }
            if (!guessed)
                continue;
            for (int k : set) {
                ClipInfo &m = *ltcClips[static_cast<size_t>(k)];
                if (m.ltcrange[0] != -1)
                    continue;
                takeLtcOf(m, *guessed, true);
                m.placedFrom = guessed->placedFrom;
            }
        }
    }

    // Slaves: the files of a set without a start of their own (no own span to match or
    // guess by) take the start of one that has one.
    void takeSetStart(ClipList &slaves, const QList<QList<int>> &sets)
    {
        for (const QList<int> &set : sets) {
            const ClipInfo *placed = nullptr;
            for (int k : set) {
                const ClipInfo &m = *slaves[static_cast<size_t>(k)];
                if (m.newsamasseconds != -1 && hasOwnSpan(m) && (!placed || (placed->ltcguessed && !m.ltcguessed)))
                    placed = &m;
            }
            if (!placed)
                continue;
            for (int k : set) {
                ClipInfo &m = *slaves[static_cast<size_t>(k)];
                if (m.newsamasseconds != -1 || hasOwnSpan(m))
                    continue;
                m.newsamasseconds = placed->newsamasseconds;
                m.ltcguessed = true; // not in the match list: it follows its set
                m.fps = placed->fps;
                m.placedFrom = placed->fn;
            }
        }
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
        // the spans compared (A) and carried into (B): the whole clip, or with byStretches
        // each stretch of an LTC clip whose LTC breaks
        std::vector<std::pair<Range, Range>> spans {
            { options.matchOnLTC ? ltc.ltcrange : ltc.range, options.matchOnLTC ? ltc.range : ltc.ltcrange }
        };
        if (options.byStretches && ltc.range[0] != -1) {
            const std::vector<Piece> pieces = ltcPieces(ltc);
            if (!pieces.empty())
                spans.clear();
            for (const Piece &p : pieces) {
                const Range onLtc { p.ltcStart, p.ltcStart + p.length };
                const Range own { ltc.range[0] + p.clipStart, ltc.range[0] + p.clipStart + p.length };
                spans.push_back(options.matchOnLTC ? std::pair { onLtc, own } : std::pair { own, onLtc });
            }
        }
        QList<int> entry { static_cast<int>(i) };
        for (size_t j = 0; j < slaves.size(); ++j) {
            ClipInfo &slave = *slaves[j];
            if (ubMustMatch && ltc.ub != slave.ub)
                continue;
            const std::pair<Range, Range> *hit = nullptr;
            for (const auto &span : spans)
                if (intersect(span.first, slave.range)[0] >= 0)
                    hit = &span;
            if (hit) {
                const Range &a = hit->first;
                const Range &b = hit->second;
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

QList<QList<int>> opAtomSets(const ClipList &clips)
{
    // an OP-Atom file of a kind that can be one part of a set
    auto part = [](const ClipInfo &c) {
        const MediaKind *kind = mediaKindOf(c.ext);
        return c.package.opAtom && kind && kind->opAtomPart;
    };
    QHash<QString, int> umidCount;
    for (const auto &c : clips)
        if (part(*c) && !c->package.umid.isEmpty())
            ++umidCount[c->package.umid];
    QStringList keys;
    QHash<QString, QList<int>> members;
    for (size_t i = 0; i < clips.size(); ++i) {
        const ClipInfo &c = *clips[i];
        if (!part(c))
            continue;
        QString key;
        if (umidCount.value(c.package.umid) > 1)
            key = QStringLiteral("umid ") + c.package.umid;
        else if (!c.package.name.isEmpty())
            key = QStringLiteral("name ") + QDir::cleanPath(c.folder) + QLatin1Char('\n') + c.package.name;
        else
            continue;
        if (!members.contains(key))
            keys << key;
        members[key].append(static_cast<int>(i));
    }
    QList<QList<int>> sets;
    for (const QString &key : keys)
        if (members[key].size() > 1)
            sets.append(members[key]);
    return sets;
}

void guessLTC(ClipList &ltcClips)
{
    const QList<QList<int>> sets = opAtomSets(ltcClips);
    dropSetLtc(ltcClips);
    takeSetLtc(ltcClips, sets);
    for (size_t i = 0; i < ltcClips.size(); ++i) {
        ClipInfo &clip = *ltcClips[i];
        // a clip without a span of its own has nothing an offset could be added to
        if (clip.ltcrange[0] != -1 || !hasOwnSpan(clip))
            continue;
        const auto [previous, next] = neighbours(ltcClips, i, isReadLtcClip, ltcCandidate);
        if (!previous.found && !next.found)
            break;
        const Candidate &c = choose(previous, next);
        const double start = timeOfDay(clip.range[0] + c.offset);
        clip.ltcrange = { start, start + (clip.range[1] - clip.range[0]) };
        clip.ltcSecs = start;
        clip.ltcguessed = true;
        clip.ltcfps = c.rate;
        clip.ub = c.ub == QLatin1String("-1") ? std::nullopt : std::optional<QString>(c.ub);
        clip.placedFrom = c.from;
    }
    takeSetGuess(ltcClips, sets);
}

void guessOthers(ClipList &slaves)
{
    for (size_t i = 0; i < slaves.size(); ++i) {
        ClipInfo &clip = *slaves[i];
        if (clip.newsamasseconds != -1 || !hasOwnSpan(clip))
            continue;
        const auto [previous, next] = neighbours(slaves, i, isMatchedSlave, slaveCandidate);
        if (!previous.found && !next.found)
            break;
        const Candidate &c = choose(previous, next);
        clip.newsamasseconds = timeOfDay(clip.range[0] + c.offset);
        clip.ltcguessed = true;
        clip.fps = c.rate == QLatin1String("-1") ? std::nullopt : std::optional<QString>(c.rate);
        clip.placedFrom = c.from;
    }
    takeSetStart(slaves, opAtomSets(slaves));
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
    clip.ltcDate = r.ubDate;
    // a file without a span of its own (sound only) lasts its container's duration
    clip.ltcrange = { r.tcAsSeconds, r.tcAsSeconds + ownLength(clip) };
    clip.scanned = true;
}

void forgetLtc(ClipInfo &clip)
{
    clip.ltcguessed = false;
    clip.ltcSecs = -1;
    clip.ltcrange = { -1, -1 };
    clip.ltcDate.reset();
    clip.scanned = false;
    clip.scanNote.clear();
    clip.placedFrom.clear();
    clip.ltcFromSound.clear();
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
            QString where;
            if (clip.ltcguessed)
                where = QStringLiteral("guessed!");
            else if (!clip.ltcFromSound.isEmpty())
                where = QStringLiteral("found in its sound file ") + clip.ltcFromSound;
            else
                where = QStringLiteral("found on track: ") + QString::number(clip.ltcTrack + 1);
            t += QStringLiteral("LTC: ") + tcText(clip.ltcrange[0], rate) + QStringLiteral(" @") + rate
                + QStringLiteral(" fps, ") + where + QLatin1Char('\n');
        } else {
            t += QStringLiteral("LTC: not found\n");
        }
    }
    const bool ubKnown = clip.ub && *clip.ub != QLatin1String(kNoRate) && (!ltcClip || hasLtc);
    t += QStringLiteral("UserBits: ") + (ubKnown ? *clip.ub : QStringLiteral("not found"))
        + QLatin1Char('\n');
    t += recorderLines(clip.recorder);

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
