// SPDX-License-Identifier: GPL-3.0-or-later
#include "ltcdecoder.h"

#include "container/riff.h"

#include <algorithm>
#include <bit>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define KESTRUNE_LTC_SSE2 1
#endif

namespace kestrune {

namespace {

    constexpr int kMagnitudes = 32769; // |sample| from 0 to 32768
    constexpr quint32 kSyncWord = 0x3FFD; // 0011 1111 1111 1101, first received bit on top

    // Polarity masks of 64 consecutive samples: bit b of *high is set when sample b
    // lies above +threshold, bit b of *low when it lies below -threshold.
    inline void sliceMasks(const qint16 *s, qint16 threshold, quint64 *high, quint64 *low)
    {
#ifdef KESTRUNE_LTC_SSE2
        const __m128i pos = _mm_set1_epi16(threshold);
        const __m128i neg = _mm_set1_epi16(static_cast<qint16>(-threshold));
        quint64 h = 0, l = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 16 * k));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 16 * k + 8));
            const auto hm = static_cast<quint32>(
                _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpgt_epi16(a, pos), _mm_cmpgt_epi16(b, pos))));
            const auto lm = static_cast<quint32>(
                _mm_movemask_epi8(_mm_packs_epi16(_mm_cmplt_epi16(a, neg), _mm_cmplt_epi16(b, neg))));
            h |= static_cast<quint64>(hm) << (16 * k);
            l |= static_cast<quint64>(lm) << (16 * k);
        }
        *high = h;
        *low = l;
#else
        const int neg = -threshold;
        quint64 h = 0, l = 0;
        for (int b = 0; b < 64; ++b) {
            h |= static_cast<quint64>(s[b] > threshold) << b;
            l |= static_cast<quint64>(s[b] < neg) << b;
        }
        *high = h;
        *low = l;
#endif
    }

} // namespace

// ---------------------------------------------------------------------------
// WAV layout

WavLayout readWavLayout(const QString &path)
{
    try {
        return readWav(path);
    } catch (const RiffError &e) {
        throw LtcReadError(QString::fromUtf8(e.what()));
    }
}

// ---------------------------------------------------------------------------
// Dates in the user bits

std::optional<QDate> ltcUserBitsDate(quint32 userBits, quint8 flagBits, bool rate25)
{
    const bool bgf0 = (flagBits & (rate25 ? kLtcBit27 : kLtcBit43)) != 0;
    const bool bgf2 = (flagBits & (rate25 ? kLtcBit43 : kLtcBit59)) != 0;
    if (!bgf2 || bgf0)
        return std::nullopt;
    int digits[6];
    for (int g = 0; g < 6; ++g) {
        digits[g] = static_cast<int>((userBits >> (4 * g)) & 0xF);
        if (digits[g] > 9)
            return std::nullopt;
    }
    QDate date;
    if (userBits & (1u << 30)) {
        // Modified Julian Date, units in group 1
        qint64 mjd = 0;
        for (int g = 5; g >= 0; --g)
            mjd = mjd * 10 + digits[g];
        date = QDate::fromJulianDay(mjd + 2400001);
    } else {
        const int day = digits[1] * 10 + digits[0];
        const int month = digits[3] * 10 + digits[2];
        const int yy = digits[5] * 10 + digits[4];
        date = QDate(yy < 80 ? 2000 + yy : 1900 + yy, month, day);
    }
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// ---------------------------------------------------------------------------
// Level

LtcLevel::LtcLevel()
    : m_hist(static_cast<size_t>(kLanes) * kMagnitudes, 0)
{
}

void LtcLevel::add(const qint16 *samples, size_t count)
{
    // The lanes hold 32-bit counts: fold them into the first lane's 64-bit
    // shadow before any can overflow.
    constexpr size_t kChunk = size_t(1) << 30;
    while (count > 0) {
        const size_t n = std::min(count, kChunk);
        if (m_sinceFold + n > (size_t(1) << 31))
            fold();
        quint32 *h0 = m_hist.data();
        quint32 *h1 = h0 + kMagnitudes;
        quint32 *h2 = h1 + kMagnitudes;
        quint32 *h3 = h2 + kMagnitudes;
        const qint16 *s = samples;
        size_t i = 0;
        auto mag = [](qint16 v) { return v < 0 ? -static_cast<int>(v) : static_cast<int>(v); };
        for (; i + 4 <= n; i += 4) {
            ++h0[mag(s[i])];
            ++h1[mag(s[i + 1])];
            ++h2[mag(s[i + 2])];
            ++h3[mag(s[i + 3])];
        }
        for (; i < n; ++i)
            ++h0[mag(s[i])];
        m_sinceFold += n;
        m_count += static_cast<qint64>(n);
        samples += n;
        count -= n;
    }
}

void LtcLevel::fold()
{
    if (m_total.empty())
        m_total.assign(kMagnitudes, 0);
    for (int lane = 0; lane < kLanes; ++lane) {
        quint32 *h = m_hist.data() + static_cast<size_t>(lane) * kMagnitudes;
        for (int m = 0; m < kMagnitudes; ++m) {
            m_total[static_cast<size_t>(m)] += h[m];
            h[m] = 0;
        }
    }
    m_sinceFold = 0;
}

int LtcLevel::threshold() const
{
    if (m_count <= 0)
        throw LtcReadError(QStringLiteral("no samples to measure the level of"));
    qint64 keep = m_count / 10;
    if (keep == 0)
        keep = m_count;
    qint64 remaining = keep;
    qint64 sum = 0;
    for (int m = kMagnitudes - 1; m >= 0 && remaining > 0; --m) {
        qint64 c = m_total.empty() ? 0 : static_cast<qint64>(m_total[static_cast<size_t>(m)]);
        for (int lane = 0; lane < kLanes; ++lane)
            c += m_hist[static_cast<size_t>(lane) * kMagnitudes + static_cast<size_t>(m)];
        const qint64 take = std::min(c, remaining);
        sum += take * m;
        remaining -= take;
    }
    const double mean = static_cast<double>(sum) / static_cast<double>(keep);
    return static_cast<int>(mean / 5.0);
}

// ---------------------------------------------------------------------------
// Slicing, bits, sync words, frames

LtcFrameReader::LtcFrameReader(int threshold)
    : m_threshold(static_cast<qint16>(std::clamp(threshold, 0, 32767)))
{
}

void LtcFrameReader::feed(const qint16 *samples, size_t count)
{
    size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        quint64 high, low;
        sliceMasks(samples + i, m_threshold, &high, &low);
        // Polarity after each sample: high from a high sample on until the next
        // low one. The carry of (high + ~low) runs from each high sample through
        // the samples that are not low, which is exactly that stretch.
        const quint64 open = ~low;
        const quint64 carryIn = m_high ? 1 : 0;
        const quint64 polarity = (((high + open + carryIn) ^ open) | high) & open;
        quint64 changes = polarity ^ ((polarity << 1) | carryIn);
        m_high = (polarity >> 63) != 0;
        while (changes) {
            const qint64 at = m_pos + static_cast<qint64>(i) + std::countr_zero(changes);
            changes &= changes - 1;
            if (at > 0)
                onTransition(at);
        }
    }
    const int neg = -static_cast<int>(m_threshold);
    for (; i < count; ++i) {
        const qint16 v = samples[i];
        const bool flip = m_high ? v < neg : v > m_threshold;
        if (flip) {
            const qint64 at = m_pos + static_cast<qint64>(i);
            m_high = !m_high;
            if (at > 0)
                onTransition(at);
        }
    }
    m_pos += static_cast<qint64>(count);
}

void LtcFrameReader::finish()
{
    if (m_firstChange >= 0) {
        onBit(0, m_bitStart);
        m_bitStart = m_firstChange;
        m_firstChange = -1;
    }
}

void LtcFrameReader::onTransition(qint64 t)
{
    ++m_transitions;
    if (m_firstChange < 0) {
        if (t - m_bitStart < m_shortCell) {
            m_firstChange = t;
        } else {
            onBit(0, m_bitStart);
            m_bitStart = t;
        }
    } else {
        onBit(1, m_bitStart);
        m_bitStart = t;
        m_firstChange = -1;
    }
}

void LtcFrameReader::onBit(int bit, qint64 start)
{
    const auto slot = static_cast<size_t>(m_bitIndex & (kRing - 1));
    m_ringBit[slot] = static_cast<quint8>(bit);
    m_ringStart[slot] = start;
    if (m_skip > 0) {
        --m_skip;
    } else if (m_windowLen == 16 && m_window == kSyncWord) {
        // bit m_bitIndex is the first bit after a sync word
        m_window = 0;
        m_windowLen = 0;
        if (m_bitIndex >= 80)
            readFrame();
        m_skip = 63; // this bit and the next 63: the following frame's data bits
    } else {
        m_window = ((m_window << 1) | static_cast<quint32>(bit)) & 0xFFFF;
        if (m_windowLen < 16)
            ++m_windowLen;
    }
    ++m_bitIndex;
}

void LtcFrameReader::readFrame()
{
    const qint64 end = m_bitIndex; // frame bits end - 80 .. end - 1
    quint64 lo = 0; // frame bits 0..63
    qint64 longest = 0;
    for (int k = 0; k < 64; ++k) {
        const auto slot = static_cast<size_t>((end - 80 + k) & (kRing - 1));
        lo |= static_cast<quint64>(m_ringBit[slot]) << k;
    }
    for (qint64 m = end - 80; m < end; ++m) {
        const qint64 span = m_ringStart[static_cast<size_t>((m + 1) & (kRing - 1))]
            - m_ringStart[static_cast<size_t>(m & (kRing - 1))];
        longest = std::max(longest, span);
    }
    auto field = [lo](int first, int width) { return static_cast<int>((lo >> first) & ((1u << width) - 1)); };

    LtcFrame fr;
    fr.syncPos = m_ringStart[static_cast<size_t>(end & (kRing - 1))];
    const int frameUnits = field(0, 4), frameTens = field(8, 2);
    const int secUnits = field(16, 4), secTens = field(24, 3);
    const int minUnits = field(32, 4), minTens = field(40, 3);
    const int hourUnits = field(48, 4), hourTens = field(56, 2);
    fr.dropFrame = field(10, 1) != 0;
    fr.colourFrame = field(11, 1) != 0;
    fr.flagBits
        = static_cast<quint8>(field(27, 1) | field(43, 1) << 1 | field(58, 1) << 2 | field(59, 1) << 3);
    fr.userBits = static_cast<quint32>(field(60, 4)) << 28 | static_cast<quint32>(field(52, 4)) << 24
        | static_cast<quint32>(field(44, 4)) << 20 | static_cast<quint32>(field(36, 4)) << 16
        | static_cast<quint32>(field(28, 4)) << 12 | static_cast<quint32>(field(20, 4)) << 8
        | static_cast<quint32>(field(12, 4)) << 4 | static_cast<quint32>(field(4, 4));
    fr.valid = frameUnits <= 9 && secUnits <= 9 && minUnits <= 9 && hourUnits <= 9
        && hourTens * 10 + hourUnits < 24 && minTens * 10 + minUnits < 60 && secTens * 10 + secUnits < 60
        && longest <= kMaxBitSpan;
    if (fr.valid) {
        // the cells of a frame read well tell half cells from whole ones from
        // here on
        const qint64 length = fr.syncPos - m_ringStart[static_cast<size_t>((end - 80) & (kRing - 1))];
        if (length >= kShortestFrame && length <= kLongestFrame)
            m_shortCell = std::max<qint64>(kShortCell, length * 3 / (4 * 80));
        const char text[12] = { char('0' + hourTens), char('0' + hourUnits), ':', char('0' + minTens),
            char('0' + minUnits), ':', char('0' + secTens), char('0' + secUnits), ':', char('0' + frameTens),
            char('0' + frameUnits), '\0' };
        std::copy(text, text + 12, fr.label.begin());
    }
    m_frames.push_back(fr);
}

} // namespace kestrune
