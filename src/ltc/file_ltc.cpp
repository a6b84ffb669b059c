// SPDX-License-Identifier: GPL-3.0-or-later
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

    // The frames' labels ("HH:MM:SS:FF"); an invalid frame reads as zero at the project rate.
    class FrameLabels {
    public:
        FrameLabels(const std::vector<LtcFrame> &frames, const QString &projectRate)
            : m_frames(frames)
            , m_projectRate(projectRate)
        {
        }

        std::string_view label(size_t k)
        {
            const LtcFrame &fr = m_frames[k];
            if (fr.valid)
                return std::string_view(fr.label.data(), 11);
            if (!m_haveZero) {
                m_zero = Timecode(m_projectRate).toString().toStdString();
                m_haveZero = true;
            }
            return m_zero;
        }

        QString text(size_t k)
        {
            const std::string_view v = label(k);
            return QString::fromLatin1(v.data(), static_cast<qsizetype>(v.size()));
        }

        bool allSame()
        {
            const std::string first(label(0));
            for (size_t k = 1; k < m_frames.size(); ++k)
                if (label(k) != first)
                    return false;
            return true;
        }

    private:
        const std::vector<LtcFrame> &m_frames;
        QString m_projectRate;
        std::string m_zero;
        bool m_haveZero = false;
    };

    // What all frames of the file vote for: drop-frame counting (a tie is no) and the user
    // bits (among equally frequent ones the one met first, as 8 hex digits), and the flag
    // bits most of the frames carrying those user bits have.
    struct FrameVotes {
        bool drop = false;
        QString userBits;
        quint32 ubValue = 0;
        quint8 flagBits = 0;
        std::optional<QDate> date(const QString &rate) const
        {
            return ltcUserBitsDate(ubValue, flagBits, rate == QLatin1String("25"));
        }
    };

    FrameVotes voteOverFrames(const std::vector<LtcFrame> &frames)
    {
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
        std::array<size_t, 16> flagCount {};
        for (const LtcFrame &fr : frames)
            if (fr.userBits == ubBest)
                ++flagCount[fr.flagBits & 0xF];
        FrameVotes v;
        v.ubValue = ubBest;
        v.flagBits
            = static_cast<quint8>(std::max_element(flagCount.begin(), flagCount.end()) - flagCount.begin());
        v.drop = dropOnes > frames.size() - dropOnes;
        v.userBits = QString::number(ubBest, 16).toUpper().rightJustified(8, QLatin1Char('0'));
        return v;
    }

    // Whether a frame's label follows the one before it at a rate. The frame numbers
    // are cached: L[k + 1] of one step is L[k] of the next.
    class LabelChain {
    public:
        LabelChain(const std::vector<LtcFrame> &frames, FrameLabels &labels)
            : m_frames(frames)
            , m_labels(labels)
        {
        }

        bool follows(size_t k, const QString &rate)
        {
            if (rate != m_nominalOf) {
                m_nominal = Timecode(rate).intFramerate();
                m_nominalOf = rate;
            }
            if (const std::optional<bool> quick = followsWithinMinute(m_frames[k], m_frames[k + 1], m_nominal))
                return *quick;
            const qint64 a = frameNumber(k, rate);
            return frameNumber(k + 1, rate) == a + 1; // leaves k + 1 cached for the next step
        }

    private:
        qint64 frameNumber(size_t k, const QString &rate)
        {
            if (k != m_cachedIndex || rate != m_cachedRate) {
                m_cachedNumber = Timecode(rate, m_labels.text(k)).frame_number();
                m_cachedIndex = k;
                m_cachedRate = rate;
            }
            return m_cachedNumber;
        }

        const std::vector<LtcFrame> &m_frames;
        FrameLabels &m_labels;
        size_t m_cachedIndex = static_cast<size_t>(-1);
        QString m_cachedRate;
        qint64 m_cachedNumber = 0;
        QString m_nominalOf; // frames per timecode second of the rate last asked for
        int m_nominal = 0;
    };

    // The rates of the frames and of the runs they form, with the preference rule (a rate
    // measured more than kMismatch away from the preferred LTC rate wins, and is a
    // mismatch) and the drop vote (29.97 and 30 count drop frames when most frames say so).
    class RunRates {
    public:
        RunRates(const std::vector<LtcFrame> &frames, LabelChain &chain, const QString &pref, bool dropVote,
            bool &mismatch)
            : m_frames(frames)
            , m_chain(chain)
            , m_pref(pref)
            , m_dropVote(dropVote)
            , m_mismatch(mismatch)
        {
            if (!parseNumber(pref, &m_prefValue))
                throw TimecodeError(QStringLiteral("the LTC rate \"%1\" is not a number").arg(pref));
        }

        QString withDropVote(const QString &rate) const
        {
            static const QString df = QStringLiteral("29.97d");
            return m_dropVote && (rate == QLatin1String("29.97") || rate == QLatin1String("30")) ? df : rate;
        }

        // The rate at frame k, from the spacing of frames k .. k + 3.
        QString rateAt(size_t k)
        {
            const double x = static_cast<double>(m_frames[k + 3].syncPos - m_frames[k].syncPos) / 3.0;
            SpacingRate detected;
            QString rate = m_pref;
            if (rateFromSpacing(x, &detected) && detected.text != m_pref
                && std::fabs(detected.value - m_prefValue) > kMismatch) {
                m_mismatch = true;
                rate = detected.text;
            }
            return withDropVote(rate);
        }

        // The rate of the run that starts at frame a, measured from its frames up to the
        // first label that does not follow (or the end of the file); nullopt when the
        // measurement cannot tell two rates apart and the preference does not decide
        // either. `*runEnd` is the last frame of the run. Labels are followed at the rate
        // that the frame length `x` gives; the end found is kept for later starts within
        // the run.
        std::optional<QString> rateOfRun(size_t a, double x, size_t *runEnd)
        {
            const size_t n = m_frames.size();
            SpacingRate detected;
            std::array<SpacingRate, 2> pair;
            QString walkRate = m_pref;
            if (rateFromRunLength({ x, 0 }, &detected, &pair) && std::fabs(detected.value - m_prefValue) > kMismatch)
                walkRate = detected.text;
            walkRate = withDropVote(walkRate);
            size_t e = a + 4;
            if (walkRate == m_walkedRate && m_walkedFrom <= a && e <= m_walkedTo) {
                e = m_walkedTo;
            } else {
                while (e + 1 < n && m_chain.follows(e, walkRate))
                    ++e;
                m_walkedFrom = a;
                m_walkedTo = e;
                m_walkedRate = walkRate;
            }
            *runEnd = e;

            QString rate = m_pref;
            if (rateFromRunLength(fitRun(m_frames, a, e), &detected, &pair)) {
                if (detected.text != m_pref && std::fabs(detected.value - m_prefValue) > kMismatch) {
                    m_mismatch = true;
                    rate = detected.text;
                }
            } else if (!pair[0].text.isEmpty()) {
                const bool near0 = std::fabs(pair[0].value - m_prefValue) <= kMismatch;
                const bool near1 = std::fabs(pair[1].value - m_prefValue) <= kMismatch;
                if (!near0 && !near1)
                    m_mismatch = true; // either rate lies far from the preference
                if (!near0 || !near1)
                    return std::nullopt;
            }
            return withDropVote(rate);
        }

    private:
        const std::vector<LtcFrame> &m_frames;
        LabelChain &m_chain;
        QString m_pref;
        double m_prefValue = 0;
        bool m_dropVote;
        bool &m_mismatch;
        size_t m_walkedFrom = static_cast<size_t>(-1), m_walkedTo = static_cast<size_t>(-1);
        QString m_walkedRate;
    };

    // Frames a .. k + 1 are evenly spaced at `length` samples (within kSpacingSlack).
    bool evenlySpaced(const std::vector<LtcFrame> &frames, size_t a, size_t k, double length)
    {
        for (size_t i = a; i <= k; ++i)
            if (std::fabs(static_cast<double>(frames[i + 1].syncPos - frames[i].syncPos) - length) > kSpacingSlack)
                return false;
        return true;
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
    FrameLabels labels(frames, settings.colorsystem);
    if (labels.allSame())
        return 0;

    const FrameVotes votes = voteOverFrames(frames);
    LabelChain chain(frames, labels);
    RunRates rates(frames, chain, settings.ltcfps, votes.drop, ltcfpsmismatch);

    // Four labels that follow one another at the rate their spacing gives, evenly spaced,
    // start a run: with "Expect breaks" each run is a break-list entry up to the first
    // label that does not follow; otherwise the first run gives the timecode.
    int good = 0;
    bool open = false;
    LtcBreakEntry run;
    for (size_t k = 0; k + 3 < n; ++k) {
        QString rate = rates.rateAt(k);
        if (rate.endsWith(QLatin1Char('d')) && votes.drop)
            fps = rate;
        if (!chain.follows(k, rate)) {
            if (open) {
                run.endPos = roundTo(static_cast<double>(frames[k].syncPos - 4) / kSampleRate + secondsToAdd, 4);
                breaklist.push_back(run);
                open = false;
            }
            good = 0;
            continue;
        }
        if (++good != 4)
            continue;
        // frames a = k - 3 .. k + 1 follow one another. Their frame length is measured on
        // them alone: a sync word lost after them makes the sync search record a later
        // frame, which must not lengthen it. Frames that are not evenly spaced are no run.
        const size_t a = k - 3;
        const double length = static_cast<double>(frames[k + 1].syncPos - frames[a].syncPos) / 4.0;
        if (!evenlySpaced(frames, a, k, length)) {
            good = 3;
            continue;
        }
        size_t runEnd = k + 1;
        const std::optional<QString> runRate = rates.rateOfRun(a, length, &runEnd);
        if (!runRate) {
            // no rate for this run: none of its frames can start a run
            good = 0;
            k = runEnd - 1;
            continue;
        }
        if (!settings.expectBreaks || !tcFound)
            ubDate = votes.date(*runRate); // startRun takes these user bits as the clip's
        if (startRun(frames, a, length, *runRate, labels.text(a), votes.userBits, &run))
            return 0; // the timecode is found, and no breaks are looked for
        open = true;
    }
    if (open) {
        run.endPos = static_cast<double>(frames[n - 1].syncPos) / kSampleRate + secondsToAdd;
        breaklist.push_back(run);
    }
    return 0;
}

bool File_LTC::startRun(const std::vector<LtcFrame> &frames, size_t a, double length, const QString &rate,
    const QString &first, const QString &userBits, LtcBreakEntry *run)
{
    const double offset = static_cast<double>(frames[a].syncPos) - length - kCorrection;
    const double t = roundTo(Timecode(rate, first).secs() - offset / kSampleRate, 6) - secondsToAdd - ss;
    if (!settings.expectBreaks || !tcFound) {
        _tcAsSeconds = t;
        tcFound = true;
        fps = rate;
        ub = userBits;
        if (!settings.expectBreaks)
            return true;
    }
    const double start = roundTo(offset / kSampleRate + secondsToAdd, 4);
    // a start before the file (-0.0 included) is the integer 0
    run->startPos = std::signbit(start) ? LtcBreakPos::fromInteger(0) : LtcBreakPos(start);
    run->tc = first;
    run->fps = rate;
    return false;
}

LtcScanResult File_LTC::getInfo() const
{
    LtcScanResult r;
    r.tcAsSeconds = tcFound ? _tcAsSeconds : kNoTime;
    r.fps = fps;
    r.ub = ub;
    if (tcFound)
        r.ubDate = ubDate;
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
