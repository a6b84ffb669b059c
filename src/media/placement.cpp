// SPDX-License-Identifier: GPL-3.0-or-later
#include "placement.h"

#include "prefs/prefkeys.h"
#include "timecode/timecode.h"

#include <algorithm>

namespace kestrune {

namespace {

    bool isMenuRate(const std::optional<QString> &rate)
    {
        return rate && std::find_if(kProjectRates.begin(), kProjectRates.end(), [&](const char *r) {
            return *rate == QLatin1String(r);
        }) != kProjectRates.end();
    }

} // namespace

std::vector<Piece> ltcPieces(const ClipRecord &c)
{
    std::vector<Piece> out;
    if (c.breaklist.size() < 2 || c.ltcrange[0] == -1)
        return out;
    double start = c.ltcrange[0];
    for (size_t k = 0; k < c.breaklist.size(); ++k) {
        const LtcBreakEntry &e = c.breaklist[k];
        if (k > 0) {
            double next = start + (e.startPos.value - out.back().clipStart);
            if (!e.isGap()) {
                try {
                    next = Timecode(e.fps, e.tc).secs();
                } catch (const std::exception &) {
                    // a label that cannot be read: carried on like a stretch without LTC
                }
            }
            start = next;
        }
        // the first stretch runs from the clip's first sample, whose LTC the scan gives
        const double from = k == 0 ? 0 : e.startPos.value;
        out.push_back({ from, std::max(0.0, e.endPos.value - from), start });
    }
    return out;
}

Placement clipPlacement(const ClipRecord &c, bool ltcClip, bool matchOnLTC, const QString &colorsystem)
{
    Placement p;
    p.ownStart = c.range[0];
    p.length = c.lengthKnown || c.length > 0 ? c.length : std::max(0.0, c.range[1] - c.range[0]);
    p.from = c.placedFrom;
    const bool soundFile = c.ext == QLatin1String(".wav");
    // an LTC rate that is no frame rate is kept, so that a writer that cannot count at it
    // leaves the clip out rather than count it at another rate
    const bool hasLtc = c.ltcfps && !c.ltcfps->isEmpty() && *c.ltcfps != QLatin1String("-1");
    if (ltcClip && hasLtc)
        p.ltcRate = *c.ltcfps;
    if (soundFile)
        p.rate = colorsystem;
    else if (isMenuRate(c.fps))
        p.rate = *c.fps;
    else
        p.rate = p.ltcRate.isEmpty() ? colorsystem : p.ltcRate;

    if (ltcClip) {
        if (c.ltcrange[0] != -1)
            p.fileStart = c.ltcrange[0];
        if (hasLtc && c.ltcSecs > -1) {
            p.dayStart = c.ltcSecs;
            p.newStart = c.ltcSecs;
            p.pieces = ltcPieces(c);
            p.how = c.ltcguessed ? PlacedBy::GuessedLtc : PlacedBy::Ltc;
            if (!c.ltcFromSound.isEmpty())
                p.from = c.ltcFromSound;
        } else if (c.range[0] >= 0) {
            p.dayStart = c.range[0];
            p.how = PlacedBy::OwnClock;
        }
        return p;
    }
    const bool placed = c.newsamasseconds != -1;
    if (placed) {
        p.newStart = c.newsamasseconds;
        p.fileStart = c.newsamasseconds;
    }
    // Off the LTC a slave's own clock is not LTC time: its matched or guessed start is.
    // On it, its own clock (shifted by the offset) is LTC time already.
    if (!matchOnLTC && placed)
        p.dayStart = c.newsamasseconds;
    else if (c.range[0] >= 0)
        p.dayStart = c.range[0];
    else
        return p;
    if (!placed)
        p.how = PlacedBy::OwnClock;
    else if (c.bySound && !c.ltcguessed)
        p.how = PlacedBy::Sound;
    else
        p.how = c.ltcguessed ? PlacedBy::GuessedMatch : PlacedBy::Matched;
    return p;
}

QString placedByText(PlacedBy how)
{
    switch (how) {
    case PlacedBy::Ltc:
        return QStringLiteral("LTC");
    case PlacedBy::GuessedLtc:
        return QStringLiteral("guessed LTC");
    case PlacedBy::Matched:
        return QStringLiteral("matched");
    case PlacedBy::GuessedMatch:
        return QStringLiteral("guessed");
    case PlacedBy::Sound:
        return QStringLiteral("sound");
    case PlacedBy::OwnClock:
        return QStringLiteral("own clock");
    case PlacedBy::None:
        break;
    }
    return QStringLiteral("none");
}

} // namespace kestrune
