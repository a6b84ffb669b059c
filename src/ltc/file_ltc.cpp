#include "file_ltc.h"

#include "prefs/prefs.h"
#include "timecode/numtext.h"
#include "timecode/timecode.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace kestrune {

namespace {

    constexpr double kMismatch = 0.31; // frames per second

    // The LTC rate belonging to a sync spacing of x samples per frame at 48 kHz,
    // with its value in frames per second; false when no row of the table holds.
    struct SpacingRate {
        QString text;
        double value;
    };

    bool rateFromSpacing(double x, SpacingRate *out)
    {
        static const SpacingRate r23976 { QStringLiteral("23.976"), 23.976 };
        static const SpacingRate r24 { QStringLiteral("24"), 24 };
        static const SpacingRate r25 { QStringLiteral("25"), 25 };
        static const SpacingRate r2997 { QStringLiteral("29.97"), 29.97 };
        static const SpacingRate r30 { QStringLiteral("30"), 30 };
        if (x > 2000 && x < 2005)
            *out = r23976;
        else if (x > 1998 && x <= 2000.1)
            *out = r24;
        else if (x > 1910 && x <= 1930)
            *out = r25;
        else if (x >= 1600.1 && x < 1603)
            *out = r2997;
        else if (x > 1598 && x < 1600.1)
            *out = r30;
        else
            return false;
        return true;
    }

    // The rate of a run is read from the frame length measured over the whole
    // run: the rows of the table above, with each pair of rates that differ by
    // 1000/1001 (0.1 % of a frame, 2 or 1.6 samples) in one row. Within a pair
    // the nearer nominal frame length decides when the measurement is good
    // enough to tell them apart.
    // samples by which a spacing of a run's first five frames may differ from their mean
    constexpr double kSpacingSlack = 8;
    constexpr double kPositionFloor = 0.5; // samples: positions are whole samples
    constexpr double kPairMargin = 4; // standard errors between the measurement and the midpoint

    struct RunLength {
        double length = 0; // samples per frame
        double error = 0; // its standard error
    };

    // Least-squares line through the sync positions of frames a..e against
    // their count.
    RunLength fitRun(const std::vector<LtcFrame> &frames, size_t a, size_t e)
    {
        const size_t n = e - a + 1;
        const double count = static_cast<double>(n);
        const double mid = (count - 1) / 2;
        const qint64 origin = frames[a].syncPos;
        double mean = 0;
        for (size_t j = a; j <= e; ++j)
            mean += static_cast<double>(frames[j].syncPos - origin);
        mean /= count;
        double sxy = 0;
        for (size_t j = a; j <= e; ++j)
            sxy += (static_cast<double>(j - a) - mid)
                * (static_cast<double>(frames[j].syncPos - origin) - mean);
        const double sxx = count * (count * count - 1) / 12;
        RunLength r;
        r.length = sxy / sxx;
        double rss = 0;
        for (size_t j = a; j <= e; ++j) {
            const double d = static_cast<double>(frames[j].syncPos - origin) - mean
                - r.length * (static_cast<double>(j - a) - mid);
            rss += d * d;
        }
        const double sigma = n > 2 ? std::sqrt(rss / (count - 2)) : 0;
        r.error = std::max(sigma, kPositionFloor) / std::sqrt(sxx);
        return r;
    }

    // The rate of a run from its frame length: `*out` and true when one rate
    // is found; false with `*pair` holding both rates of a 1000/1001 pair that
    // the measurement cannot tell apart; false with an empty pair when no row
    // holds.
    bool rateFromRunLength(const RunLength &m, SpacingRate *out, std::array<SpacingRate, 2> *pair)
    {
        static const SpacingRate r23976 { QStringLiteral("23.976"), 23.976 };
        static const SpacingRate r24 { QStringLiteral("24"), 24 };
        static const SpacingRate r25 { QStringLiteral("25"), 25 };
        static const SpacingRate r2997 { QStringLiteral("29.97"), 29.97 };
        static const SpacingRate r30 { QStringLiteral("30"), 30 };
        *pair = {};
        const double x = m.length;
        auto choose = [&](const SpacingRate &whole, const SpacingRate &slow, double fps) {
            const double midpoint = (48000.0 / fps + 48000.0 * 1001 / (fps * 1000)) / 2;
            if (std::fabs(x - midpoint) < kPairMargin * m.error) {
                *pair = { whole, slow };
                return false;
            }
            *out = x < midpoint ? whole : slow;
            return true;
        };
        if (x > 1998 && x < 2005)
            return choose(r24, r23976, 24);
        if (x > 1910 && x <= 1930) {
            *out = r25;
            return true;
        }
        if (x > 1598 && x < 1603)
            return choose(r30, r2997, 30);
        return false;
    }

    // Whether a valid label follows another one within the same minute, at a
    // rate of `nominal` frames per timecode second. Within a minute the frame
    // numbers of the labels differ by (seconds difference) x nominal + (frame
    // fields difference) at every rate: drop-frame counting skips labels at the
    // start of a minute only. Otherwise (nullopt) the labels are converted.
    std::optional<bool> followsWithinMinute(const LtcFrame &a, const LtcFrame &b, int nominal)
    {
        if (!a.valid || !b.valid || std::memcmp(a.label.data(), b.label.data(), 6) != 0)
            return std::nullopt;
        auto field
            = [](const LtcFrame &f, int at) { return (f.label[at] - '0') * 10 + (f.label[at + 1] - '0'); };
        return (field(b, 6) - field(a, 6)) * nominal + field(b, 9) - field(a, 9) == 1;
    }

    // Feeds the samples of one channel of the payload to `sink`, block by block, so
    // that only one block of the file is in memory at a time.
    template <typename Sink>
    void forEachBlock(
        QFile &f, const QString &path, const WavLayout &w, int channel, qint64 count, Sink &&sink)
    {
        const qint64 frameBytes = 2 * static_cast<qint64>(w.channels);
        const qint64 perBlock
            = std::clamp<qint64>((qint64(1) << 20) / frameBytes, 1, std::max<qint64>(count, 1));
        std::vector<char> raw(static_cast<size_t>(perBlock * frameBytes));
        std::vector<qint16> samples(static_cast<size_t>(perBlock));
        if (!f.seek(w.dataOffset))
            throw LtcReadError(QStringLiteral("%1: cannot seek to the audio data").arg(path));
        for (qint64 k0 = 0; k0 < count; k0 += perBlock) {
            const qint64 k1 = std::min(count, k0 + perBlock);
            const qint64 want = std::min((k1 - k0) * frameBytes, w.dataSize - k0 * frameBytes);
            if (f.read(raw.data(), want) != want)
                throw LtcReadError(QStringLiteral("%1: the audio data ends early (read error)").arg(path));
            const char *p = raw.data() + 2 * channel;
            const auto n = static_cast<size_t>(k1 - k0);
            for (size_t i = 0; i < n; ++i, p += frameBytes)
                samples[i] = qFromLittleEndian<qint16>(p);
            sink(samples.data(), n);
        }
    }

    template <typename Sink> void forEachStrided(const qint16 *s, size_t count, size_t stride, Sink &&sink)
    {
        if (stride == 1) {
            sink(s, count);
            return;
        }
        constexpr size_t kBlock = 65536;
        std::vector<qint16> block(std::min(count, kBlock));
        for (size_t k0 = 0; k0 < count; k0 += kBlock) {
            const size_t n = std::min(kBlock, count - k0);
            for (size_t i = 0; i < n; ++i)
                block[i] = s[(k0 + i) * stride];
            sink(block.data(), n);
        }
    }

} // namespace

LtcSettings LtcSettings::fromPrefs(const Prefs &prefs)
{
    LtcSettings s;
    const QString ltcfps = prefs.text("ltcfps");
    const QString colorsystem = prefs.text("colorsystem");
    if (!ltcfps.isEmpty())
        s.ltcfps = ltcfps;
    if (!colorsystem.isEmpty())
        s.colorsystem = colorsystem;
    s.expectBreaks = prefs.flag("expectBreaks");
    return s;
}

std::vector<int> ltcChannelOrder(int preferred, int numchan)
{
    std::vector<int> order;
    if (numchan <= 0)
        return order;
    int s = preferred;
    if (s > numchan)
        s = numchan - 1;
    for (int c = std::max(s, 0); c < numchan; ++c)
        order.push_back(c);
    for (int c = 0; static_cast<int>(order.size()) < numchan; ++c)
        order.push_back(c);
    return order;
}

qint64 File_LTC::binToDec(const QString &bits)
{
    qint64 value = 0;
    for (qsizetype i = 0; i < bits.size() && i < 63; ++i)
        if (bits[i] == QLatin1Char('1'))
            value |= qint64(1) << i;
    return value;
}

int File_LTC::getFiletc(const QString &path)
{
    if (tracklist.empty())
        throw LtcReadError(QStringLiteral("%1: no channel left to decode").arg(path));
    const int channel = tracklist.front();
    const WavLayout w = readWavLayout(path);
    if (channel < 0 || channel >= w.channels)
        throw LtcReadError(QStringLiteral("%1: channel %2 does not exist (the file has %3)")
                               .arg(path)
                               .arg(channel)
                               .arg(w.channels));
    const qint64 count = w.samplesOnChannel(channel);
    if (count <= 0)
        throw LtcReadError(QStringLiteral("%1: channel %2 holds no samples").arg(path).arg(channel));

    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw LtcReadError(QStringLiteral("%1: cannot open the file (%2)").arg(path, f.errorString()));
    // Two passes over the file: the level first, then slicing at that level.
    LtcLevel level;
    forEachBlock(f, path, w, channel, count, [&](const qint16 *s, size_t n) { level.add(s, n); });
    LtcFrameReader reader(level.threshold());
    forEachBlock(f, path, w, channel, count, [&](const qint16 *s, size_t n) { reader.feed(s, n); });
    reader.finish();
    return searchRuns(reader);
}

int File_LTC::decodeSamples(const qint16 *samples, size_t count, size_t stride)
{
    if (count == 0)
        throw LtcReadError(QStringLiteral("no samples to decode"));
    LtcLevel level;
    forEachStrided(
        samples, count, std::max<size_t>(stride, 1), [&](const qint16 *s, size_t n) { level.add(s, n); });
    LtcFrameReader reader(level.threshold());
    forEachStrided(
        samples, count, std::max<size_t>(stride, 1), [&](const qint16 *s, size_t n) { reader.feed(s, n); });
    reader.finish();
    return searchRuns(reader);
}

int File_LTC::searchRuns(const LtcFrameReader &reader)
{
    if (reader.transitions() < 2)
        return -1;
    const std::vector<LtcFrame> &frames = reader.frames();
    const size_t n = frames.size();
    if (n < 6)
        return 0;

    // Labels: an invalid frame reads as zero at the project rate.
    std::string zeroLabel;
    bool haveZero = false;
    auto label = [&](size_t k) -> std::string_view {
        const LtcFrame &fr = frames[k];
        if (fr.valid)
            return std::string_view(fr.label.data(), 11);
        if (!haveZero) {
            zeroLabel = Timecode(settings.colorsystem).toString().toStdString();
            haveZero = true;
        }
        return zeroLabel;
    };
    auto labelText = [&](size_t k) {
        const std::string_view v = label(k);
        return QString::fromLatin1(v.data(), static_cast<qsizetype>(v.size()));
    };
    {
        const std::string first(label(0));
        bool allSame = true;
        for (size_t k = 1; k < n && allSame; ++k)
            allSame = label(k) == first;
        if (allSame)
            return 0;
    }

    // Votes over all frames of the file: drop frame (a tie is 0) and user bits
    // (among equally frequent texts the one met first).
    size_t dropOnes = 0;
    std::unordered_map<quint32, size_t> ubCount;
    quint32 ubBest = 0;
    size_t ubBestCount = 0;
    for (const LtcFrame &fr : frames) {
        dropOnes += fr.dropFrame ? 1 : 0;
        ubCount[fr.userBits] += 1;
    }
    for (const LtcFrame &fr : frames) {
        const size_t c = ubCount[fr.userBits];
        if (c > ubBestCount) {
            ubBestCount = c;
            ubBest = fr.userBits;
        }
    }
    const bool dropVote = dropOnes > n - dropOnes;
    const QString ubText = QString::number(ubBest, 16).toUpper().rightJustified(8, QLatin1Char('0'));

    const QString pref = settings.ltcfps;
    double prefValue = 0;
    if (!parseNumber(pref, &prefValue))
        throw TimecodeError(QStringLiteral("the LTC rate \"%1\" is not a number").arg(pref));

    // frame numbers of the labels; L[k + 1] of one step is L[k] of the next
    size_t cachedIndex = n;
    QString cachedRate;
    qint64 cachedNumber = 0;
    auto frameNumber = [&](size_t k, const QString &rate) {
        if (k != cachedIndex || rate != cachedRate) {
            cachedNumber = Timecode(rate, labelText(k)).frame_number();
            cachedIndex = k;
            cachedRate = rate;
        }
        return cachedNumber;
    };

    static const QString df = QStringLiteral("29.97d");
    // frames per timecode second of the rate last asked for
    QString nominalOf;
    int nominal = 0;
    auto follows = [&](size_t k, const QString &rate) {
        if (rate != nominalOf) {
            nominal = Timecode(rate).intFramerate();
            nominalOf = rate;
        }
        if (const std::optional<bool> quick = followsWithinMinute(frames[k], frames[k + 1], nominal))
            return *quick;
        const qint64 a = frameNumber(k, rate);
        return frameNumber(k + 1, rate) == a + 1; // leaves k + 1 cached for the next step
    };
    auto withDropVote = [&](const QString &rate) {
        return dropVote && (rate == QLatin1String("29.97") || rate == QLatin1String("30")) ? df : rate;
    };

    // The rate of the run that starts at frame a, measured from its frames up
    // to the first label that does not follow (or the end of the file), with
    // the preference rule and the drop vote; nullopt when the measurement
    // cannot tell two rates apart and the preference does not decide either.
    // `*runEnd` is the last frame of the run. Labels are followed at the rate
    // that `x` gives; the end found is kept for later starts within the run.
    size_t walkedFrom = n, walkedTo = n;
    QString walkedRate;
    auto rateOfRun = [&](size_t a, double x, size_t *runEnd) -> std::optional<QString> {
        SpacingRate detected;
        std::array<SpacingRate, 2> pair;
        QString walkRate = pref;
        if (rateFromRunLength({ x, 0 }, &detected, &pair)
            && std::fabs(detected.value - prefValue) > kMismatch)
            walkRate = detected.text;
        walkRate = withDropVote(walkRate);
        size_t e = a + 4;
        if (walkRate == walkedRate && walkedFrom <= a && e <= walkedTo) {
            e = walkedTo;
        } else {
            while (e + 1 < n && follows(e, walkRate))
                ++e;
            walkedFrom = a;
            walkedTo = e;
            walkedRate = walkRate;
        }
        *runEnd = e;

        QString rate = pref;
        if (rateFromRunLength(fitRun(frames, a, e), &detected, &pair)) {
            if (detected.text != pref && std::fabs(detected.value - prefValue) > kMismatch) {
                ltcfpsmismatch = true;
                rate = detected.text;
            }
        } else if (!pair[0].text.isEmpty()) {
            const bool near0 = std::fabs(pair[0].value - prefValue) <= kMismatch;
            const bool near1 = std::fabs(pair[1].value - prefValue) <= kMismatch;
            if (!near0 && !near1)
                ltcfpsmismatch = true; // either rate lies far from the preference
            if (!near0 || !near1)
                return std::nullopt;
        }
        return withDropVote(rate);
    };

    int good = 0;
    bool open = false;
    LtcBreakEntry run;
    SpacingRate detected;
    for (size_t k = 0; k + 3 < n; ++k) {
        const double x = static_cast<double>(frames[k + 3].syncPos - frames[k].syncPos) / 3.0;
        QString rate = pref;
        if (rateFromSpacing(x, &detected) && detected.text != pref) {
            if (std::fabs(detected.value - prefValue) > kMismatch) {
                ltcfpsmismatch = true;
                rate = detected.text;
            }
        }
        if (dropVote && (rate == QLatin1String("29.97") || rate == QLatin1String("30"))) {
            rate = df;
            fps = rate;
        }

        if (follows(k, rate)) {
            if (++good != 4)
                continue;
            // frames a = k - 3 .. k + 1 follow one another. Their frame length is
            // measured on them alone: a sync word lost after them makes the sync
            // search record a later frame, which must not lengthen it. Frames that
            // are not evenly spaced are no run.
            const size_t a = k - 3;
            const double length = static_cast<double>(frames[k + 1].syncPos - frames[a].syncPos) / 4.0;
            bool even = true;
            for (size_t i = a; i <= k && even; ++i)
                even = std::fabs(static_cast<double>(frames[i + 1].syncPos - frames[i].syncPos) - length)
                    <= kSpacingSlack;
            if (!even) {
                good = 3;
                continue;
            }
            size_t runEnd = k + 1;
            const std::optional<QString> runRate = rateOfRun(a, length, &runEnd);
            if (!runRate) {
                // no rate for this run: none of its frames can start a run
                good = 0;
                k = runEnd - 1;
                continue;
            }
            rate = *runRate;
            const double offset = static_cast<double>(frames[a].syncPos) - length - kCorrection;
            const QString first = labelText(a);
            const double t
                = roundTo(Timecode(rate, first).secs() - offset / kSampleRate, 6) - secondsToAdd - ss;
            if (!settings.expectBreaks || !tcFound) {
                _tcAsSeconds = t;
                tcFound = true;
                fps = rate;
                ub = ubText;
                if (!settings.expectBreaks)
                    return 0;
            }
            const double start = roundTo(offset / kSampleRate + secondsToAdd, 4);
            // a start before the file (-0.0 included) is the integer 0
            run.startPos = std::signbit(start) ? LtcBreakPos::fromInteger(0) : LtcBreakPos(start);
            run.tc = first;
            run.fps = rate;
            open = true;
        } else {
            if (open) {
                run.endPos
                    = roundTo(static_cast<double>(frames[k].syncPos - 4) / kSampleRate + secondsToAdd, 4);
                breaklist.push_back(run);
                open = false;
            }
            good = 0;
        }
    }
    if (open) {
        run.endPos = static_cast<double>(frames[n - 1].syncPos) / kSampleRate + secondsToAdd;
        breaklist.push_back(run);
    }
    return 0;
}

LtcScanResult File_LTC::getInfo() const
{
    LtcScanResult r;
    r.tcAsSeconds = tcFound ? _tcAsSeconds : kNoTime;
    r.fps = fps;
    r.ub = ub;
    r.ltctrack = ltctrack;
    r.breaklist = breaklist;
    r.ltcfpsmismatch = ltcfpsmismatch;
    if (breaksegmentamount >= 0)
        r.breaksegmentamount = breaksegmentamount;
    return r;
}

void File_LTC::finishBreaks(double clipLength)
{
    if (breaklist.empty())
        return;
    finishLtcBreakList(breaklist, clipLength);
    breaksegmentamount = static_cast<int>(breaklist.size());
}

QString File_LTC::writeBreakReports(const QString &folder, const QString &basename) const
{
    return kestrune::writeBreakReports(QDir(folder).filePath(basename), exportbreaks());
}

} // namespace kestrune
