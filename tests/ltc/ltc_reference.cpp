// SPDX-License-Identifier: GPL-3.0-or-later
#include "ltc_reference.h"

#include "timecode/numtext.h"
#include "timecode/timecode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>

using kestrune::File_LTC;
using kestrune::LtcBreakEntry;
using kestrune::LtcBreakPos;
using kestrune::roundTo;
using kestrune::Timecode;

namespace ltctest {

namespace {

    QString bitText(const std::vector<int> &bits, int from, int count)
    {
        QString s;
        for (int i = 0; i < count; ++i)
            s += bits[static_cast<size_t>(from + i)] ? QLatin1Char('1') : QLatin1Char('0');
        return s;
    }

    QString hexDigit(qint64 v)
    {
        return QString::number(v, 16).toUpper();
    }

} // namespace

int referenceDecode(const Samples &channel, const kestrune::LtcSettings &settings, double secondsToAdd,
    double ss, RefResult &r)
{
    const size_t n = channel.size();
    // threshold
    std::vector<int> mags;
    for (qint16 v : channel)
        mags.push_back(std::abs(static_cast<int>(v)));
    std::sort(mags.begin(), mags.end());
    size_t keep = n / 10;
    if (keep == 0)
        keep = n;
    long long sum = 0;
    for (size_t i = n - keep; i < n; ++i)
        sum += mags[i];
    const double mean = static_cast<double>(sum) / static_cast<double>(keep);
    const int threshold = static_cast<int>(mean / 5);

    // polarity, 1 = high
    std::vector<int> pol(n);
    int prev = 0;
    for (size_t i = 0; i < n; ++i) {
        if (std::abs(static_cast<int>(channel[i])) > threshold)
            prev = channel[i] > 0 ? 1 : 0;
        pol[i] = prev;
    }
    auto firstFrom = [&](size_t from, auto pred) -> long long {
        for (size_t j = from; j < n; ++j)
            if (pred(pol[j]))
                return static_cast<long long>(j);
        return -1;
    };
    const long long a = firstFrom(0, [&](int p) { return p != pol[0]; });
    if (a < 0)
        return -1;
    const long long b
        = firstFrom(static_cast<size_t>(a), [&](int p) { return p != pol[static_cast<size_t>(a)]; });
    if (b < 0)
        return -1;

    // Label of the frame whose bits end before bit e, and whether it is valid.
    std::vector<long long> starts { 0 };
    std::vector<int> bits;
    auto frameLabel = [&](size_t e, bool *valid) {
        const int f0 = static_cast<int>(e) - 80;
        auto num = [&](int first, int width) { return File_LTC::binToDec(bitText(bits, f0 + first, width)); };
        const QString label = QString::number(num(56, 2)) + QString::number(num(48, 4)) + QLatin1Char(':')
            + QString::number(num(40, 3)) + QString::number(num(32, 4)) + QLatin1Char(':')
            + QString::number(num(24, 3)) + QString::number(num(16, 4)) + QLatin1Char(':')
            + QString::number(num(8, 2)) + QString::number(num(0, 4));
        long long longest = 0;
        for (int m = f0; m < static_cast<int>(e); ++m)
            longest
                = std::max(longest, starts[static_cast<size_t>(m + 2)] - starts[static_cast<size_t>(m + 1)]);
        *valid = label.size() == 11 && longest <= 40;
        if (*valid)
            *valid
                = label.left(2).toInt() < 24 && label.mid(3, 2).toInt() < 60 && label.mid(6, 2).toInt() < 60;
        return label;
    };

    // Bits, with the sync search run after each bit: a change less than
    // `shortCell` samples into a bit marks a half cell. That is 15 samples until
    // a valid frame 1590 to 2010 samples long has been read, then 3/4 of the
    // mean bit of the last such frame (at least 15).
    const std::deque<int> sync { 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1 };
    std::deque<int> window;
    std::vector<long long> syncPos;
    std::vector<size_t> ends;
    size_t sb = 0; // next bit for the sync search
    long long shortCell = 15;
    size_t i = 0;
    for (;;) {
        const int pi = pol[i];
        const long long t1 = firstFrom(i, [&](int p) { return p != pi; });
        if (t1 < 0)
            break;
        int bit = 0;
        long long next = t1;
        if (t1 - static_cast<long long>(i) < shortCell) {
            const long long t2 = firstFrom(static_cast<size_t>(t1), [&](int p) { return p == pi; });
            if (t2 >= 0) {
                bit = 1;
                next = t2;
            }
        }
        starts.push_back(static_cast<long long>(i));
        bits.push_back(bit);
        i = static_cast<size_t>(next);

        while (sb < bits.size()) {
            if (window != sync) {
                window.push_back(bits[sb]);
                ++sb;
                if (window.size() == 17)
                    window.pop_front();
            } else {
                window.clear();
                if (sb >= 80) {
                    syncPos.push_back(starts[sb + 1]);
                    ends.push_back(sb);
                    bool valid = false;
                    frameLabel(sb, &valid);
                    const long long length = starts[sb + 1] - starts[sb + 1 - 80];
                    if (valid && length >= 1590 && length <= 2010)
                        shortCell = std::max(15LL, length * 3 / 320);
                }
                sb += 64;
            }
        }
    }

    // frames
    QStringList labels, ubs;
    std::vector<int> drops;
    for (size_t e : ends) {
        const int f0 = static_cast<int>(e) - 80;
        auto num = [&](int first, int width) { return File_LTC::binToDec(bitText(bits, f0 + first, width)); };
        bool valid = false;
        const QString label = frameLabel(e, &valid);
        labels << (valid ? label : Timecode(settings.colorsystem).toString());
        ubs << hexDigit(num(60, 4)) + hexDigit(num(52, 4)) + hexDigit(num(44, 4)) + hexDigit(num(36, 4))
                + hexDigit(num(28, 4)) + hexDigit(num(20, 4)) + hexDigit(num(12, 4)) + hexDigit(num(4, 4));
        drops.push_back(static_cast<int>(num(10, 1)));
    }
    if (labels.size() < 6 || labels.count(labels.first()) == labels.size())
        return 0;

    const long long ones = std::count(drops.begin(), drops.end(), 1);
    const int dropVote = ones > static_cast<long long>(drops.size()) - ones ? 1 : 0;
    QString ubVote;
    qsizetype best = 0;
    for (const QString &u : ubs)
        if (ubs.count(u) > best) {
            best = ubs.count(u);
            ubVote = u;
        }

    const QString pref = settings.ltcfps;
    const size_t frames = labels.size();
    auto follows = [&](size_t k, const QString &rate) {
        return Timecode(rate, labels[static_cast<qsizetype>(k + 1)]).frame_number()
            == Timecode(rate, labels[static_cast<qsizetype>(k)]).frame_number() + 1;
    };
    auto dropRule = [&](const QString &rate) {
        return (rate == "29.97" || rate == "30") && dropVote == 1 ? QStringLiteral("29.97d") : rate;
    };
    // The run's rate from a frame length (samples per frame) and its standard
    // error: the rows of the frame-length table, the 1000/1001 pairs told apart
    // by the nearer nominal frame length when the length lies at least four
    // standard errors from their midpoint. Empty: no row; two rates: undecided.
    auto ratesFor = [](double len, double err) -> QStringList {
        if (1910 < len && len <= 1930)
            return { "25" };
        auto pair = [&](const char *whole, const char *slow, double fps) -> QStringList {
            const double nominal = 48000 / fps;
            const double slowNominal = 48000 / (fps * 1000 / 1001);
            const double mid = (nominal + slowNominal) / 2;
            if (std::fabs(len - mid) < 4 * err)
                return { whole, slow };
            return { len < mid ? whole : slow };
        };
        if (1998 < len && len < 2005)
            return pair("24", "23.976", 24);
        if (1598 < len && len < 1603)
            return pair("30", "29.97", 30);
        return {};
    };

    int g = 0;
    bool open = false;
    LtcBreakEntry run;
    for (size_t k = 0; k + 3 < frames; ++k) {
        const double x = static_cast<double>(syncPos[k + 3] - syncPos[k]) / 3;
        QString rate;
        if (2000 < x && x < 2005)
            rate = "23.976";
        else if (1998 < x && x <= 2000.1)
            rate = "24";
        else if (1910 < x && x <= 1930)
            rate = "25";
        else if (1600.1 <= x && x < 1603)
            rate = "29.97";
        else if (1598 < x && x < 1600.1)
            rate = "30";
        else
            rate = pref;
        if (rate != pref) {
            if (std::fabs(rate.toDouble() - pref.toDouble()) > 0.31)
                r.mismatch = true;
            else
                rate = pref;
        }
        if ((rate == "29.97" || rate == "30") && dropVote == 1) {
            rate = "29.97d";
            r.fps = rate;
        }
        if (follows(k, rate)) {
            g += 1;
            if (g == 4) {
                // the five frames k - 3 .. k + 1, evenly spaced
                const size_t first = k - 3;
                const double len = static_cast<double>(syncPos[k + 1] - syncPos[first]) / 4;
                bool even = true;
                for (size_t j = first; j <= k; ++j)
                    if (std::fabs(static_cast<double>(syncPos[j + 1] - syncPos[j]) - len) > 8)
                        even = false;
                if (!even) {
                    g = 3;
                    continue;
                }
                // the whole run, followed at the rate of the five frames
                QString walkRate = pref;
                const QStringList local = ratesFor(len, 0);
                if (!local.isEmpty() && std::fabs(local[0].toDouble() - pref.toDouble()) > 0.31)
                    walkRate = local[0];
                walkRate = dropRule(walkRate);
                size_t e = k + 1;
                while (e + 1 < frames && follows(e, walkRate))
                    ++e;
                // least squares: sync position against frame count
                long double si = 0, sy = 0, sii = 0, siy = 0;
                const long double m = static_cast<long double>(e - first + 1);
                for (size_t j = first; j <= e; ++j) {
                    const long double c = static_cast<long double>(j - first);
                    const long double y = static_cast<long double>(syncPos[j] - syncPos[first]);
                    si += c;
                    sy += y;
                    sii += c * c;
                    siy += c * y;
                }
                const long double slope = (m * siy - si * sy) / (m * sii - si * si);
                const long double icept = (sy - slope * si) / m;
                long double rss = 0;
                for (size_t j = first; j <= e; ++j) {
                    const long double c = static_cast<long double>(j - first);
                    const long double d
                        = static_cast<long double>(syncPos[j] - syncPos[first]) - icept - slope * c;
                    rss += d * d;
                }
                const double sigma = std::max(0.5, static_cast<double>(std::sqrt(rss / (m - 2))));
                const double se = sigma / static_cast<double>(std::sqrt(sii - si * si / m));
                const QStringList found = ratesFor(static_cast<double>(slope), se);
                QString runRate = pref;
                if (found.size() == 1 && found[0] != pref) {
                    if (std::fabs(found[0].toDouble() - pref.toDouble()) > 0.31) {
                        r.mismatch = true;
                        runRate = found[0];
                    }
                } else if (found.size() == 2) {
                    const bool near0 = std::fabs(found[0].toDouble() - pref.toDouble()) <= 0.31;
                    const bool near1 = std::fabs(found[1].toDouble() - pref.toDouble()) <= 0.31;
                    if (!near0 && !near1)
                        r.mismatch = true;
                    if (!near0 || !near1) {
                        // no rate: the run starts nothing, the search goes on after it
                        g = 0;
                        k = e - 1;
                        continue;
                    }
                }
                rate = dropRule(runRate);
                const double offset = static_cast<double>(syncPos[first]) - len - 4;
                const double t
                    = roundTo(
                          Timecode(rate, labels[static_cast<qsizetype>(first)]).secs() - offset / 48000, 6)
                    - secondsToAdd - ss;
                if (!settings.expectBreaks) {
                    r.tcAsSeconds = t;
                    r.fps = rate;
                    r.ub = ubVote;
                    return 0;
                }
                if (r.tcAsSeconds == -1) {
                    r.tcAsSeconds = t;
                    r.fps = rate;
                    r.ub = ubVote;
                }
                const double start = roundTo(offset / 48000 + secondsToAdd, 4);
                run.startPos = std::signbit(start) ? LtcBreakPos::fromInteger(0) : LtcBreakPos(start);
                run.tc = labels[static_cast<qsizetype>(first)];
                run.fps = rate;
                open = true;
            }
        } else {
            if (open) {
                run.endPos = roundTo(static_cast<double>(syncPos[k] - 4) / 48000 + secondsToAdd, 4);
                r.breaklist.push_back(run);
                open = false;
            }
            g = 0;
        }
    }
    if (open) {
        run.endPos = static_cast<double>(syncPos.back()) / 48000 + secondsToAdd;
        r.breaklist.push_back(run);
    }
    return 0;
}

} // namespace ltctest
