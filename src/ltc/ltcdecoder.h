// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Low-level reading of SMPTE ST 12-1 linear timecode (LTC) from 16-bit PCM audio.
//
// The pipeline for one channel:
//  1. level: the threshold is the mean magnitude of the loudest tenth of the
//     samples, divided by 5 (LtcLevel, exact, from a magnitude histogram);
//  2. slicing: a sample louder than the threshold sets the polarity (high when
//     positive, low otherwise), a quieter one keeps it; polarity starts low;
//  3. biphase-mark bits from the spacing of the polarity changes: a change less
//     than 3/4 of a cell after the start of a bit followed by another change is
//     a 1, anything else a 0. The cell is measured on the last valid frame read
//     (its 80 bits); until there is one, the separation is 15 samples, right for
//     30 fps (at 48 kHz a half cell is 10-12.5 samples, a whole one 20-25);
//  4. 16-bit sync words (0011111111111101 as received) mark the frame ends; after
//     each sync word the next 64 bits are not searched;
//  5. every frame end with 80 bits before it gives an LtcFrame.
//
// Only the polarity changes are looked at, never stored: memory does not grow
// with the length of the audio except for the frame list (one small record per
// frame). Positions are sample indices within the channel.

#include "container/wav.h"

#include <QDate>
#include <QString>
#include <QtGlobal>

#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kestrune {

// A WAV file that cannot be read: the message names the file and the reason.
class LtcReadError : public std::runtime_error {
public:
    explicit LtcReadError(const QString &what)
        : std::runtime_error(what.toStdString())
    {
    }
};

// The layout of the WAV file at `path` as readWav (container/wav.h) reads it:
// the last "fmt " and "data" chunks, RF64 sizes, and the samples of a "data"
// chunk whose size is 0, the RF64 marker or past the end of the file running to
// the end of the file. Throws LtcReadError, naming the file, where readWav
// throws RiffError: the file cannot be opened or read, has no "fmt " or "data"
// chunk, a cut-off "fmt " chunk, or a channel count, sample width or rate of 0.
WavLayout readWavLayout(const QString &path);

// Exact level threshold of one channel, one sample at a time.
class LtcLevel {
public:
    LtcLevel();
    void add(const qint16 *samples, size_t count);
    qint64 count() const { return m_count; }
    // mean of the largest floor(count / 10) magnitudes (all of them when fewer
    // than 10 samples), divided by 5, truncated. Requires count() > 0.
    int threshold() const;

private:
    void fold();

    static constexpr int kLanes = 4; // independent histograms break store-forwarding chains
    std::vector<quint32> m_hist; // kLanes x 32769 magnitudes
    std::vector<quint64> m_total; // folded counts, for channels of more than 2^31 samples
    size_t m_sinceFold = 0;
    qint64 m_count = 0;
};

// One frame as read: the sample at which the bit after its sync word starts,
// its label, user bits and flags.
struct LtcFrame {
    qint64 syncPos = 0;
    // "HH:MM:SS:FF" when valid: every units digit below 10, hours < 24,
    // minutes < 60, seconds < 60, and no bit of the frame longer than
    // kMaxBitSpan samples (a bit that spans a dropout).
    std::array<char, 12> label {};
    bool valid = false;
    quint32 userBits = 0; // group 8 in the top nibble ... group 1 in the lowest
    bool dropFrame = false; // bit 10
    bool colourFrame = false; // bit 11
    // bits 27, 43, 58 and 59 of the frame in bits 0 to 3: the binary group flags and the
    // polarity bit, whose places depend on the rate (see ltcUserBitsDate)
    quint8 flagBits = 0;
};

// Bits of LtcFrame::flagBits.
inline constexpr quint8 kLtcBit27 = 1, kLtcBit43 = 2, kLtcBit58 = 4, kLtcBit59 = 8;

// The date the user bits carry when the binary group flags say they hold a date and time
// zone (SMPTE 309M: BGF2 set, BGF0 clear; at 25 fps BGF0 is bit 27 and BGF2 bit 43, at
// 24 and 30 fps BGF0 is bit 43 and BGF2 bit 59). Groups 1-6 hold the BCD digits of day,
// month and year (units first; the two-digit year counts from 1980 to 2079), or, with the
// date-format bit of group 8 set, a Modified Julian Date; groups 7 and 8 the time zone.
// nullopt for other flags, a digit above 9 or a day that does not exist.
std::optional<QDate> ltcUserBitsDate(quint32 userBits, quint8 flagBits, bool rate25);

// Slices one channel and reads its bits and frames as the samples stream in.
class LtcFrameReader {
public:
    // samples separating a half cell from a whole one until a frame has been
    // read, and at the least
    static constexpr int kShortCell = 15;
    // a frame read at 24 to 30 fps (1600 to 2002 samples) and a little more
    static constexpr qint64 kShortestFrame = 1590;
    static constexpr qint64 kLongestFrame = 2010;
    static constexpr int kMaxBitSpan = 40; // a longer bit cannot be LTC at 24-30 fps

    explicit LtcFrameReader(int threshold);
    // the next `count` samples of the channel
    void feed(const qint16 *samples, size_t count);
    // the end of the channel: the last bit pending a second change is a 0
    void finish();

    // polarity changes after the first sample
    qint64 transitions() const { return m_transitions; }
    qint64 bits() const { return m_bitIndex; }
    const std::vector<LtcFrame> &frames() const { return m_frames; }

private:
    void onTransition(qint64 t);
    void onBit(int bit, qint64 start);
    void readFrame();

    qint16 m_threshold;
    bool m_high = false; // current polarity
    qint64 m_pos = 0; // index of the next sample
    qint64 m_transitions = 0;

    // bit decoder
    qint64 m_bitStart = 0; // start of the bit being read
    qint64 m_firstChange = -1; // a change < m_shortCell after m_bitStart, awaiting its pair
    qint64 m_shortCell = kShortCell; // 3/4 of the cell of the last valid frame

    // sync search
    qint64 m_bitIndex = 0; // index of the next bit
    quint32 m_window = 0;
    int m_windowLen = 0;
    int m_skip = 0;
    static constexpr int kRing = 128;
    std::array<quint8, kRing> m_ringBit {};
    std::array<qint64, kRing> m_ringStart {};

    std::vector<LtcFrame> m_frames;
};

} // namespace kestrune
