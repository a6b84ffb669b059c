// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Test audio for the LTC reader: WAV files, LTC from libltc's encoder (an
// independent implementation), and a small biphase-mark generator of our own
// for signals libltc will not make (bad BCD digits, exact frame counts, exact
// frame lengths).

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace ltctest {

using Samples = std::vector<qint16>;

// A 16-bit PCM WAV file at 48 kHz (kestrune::test::wavBytes); `interleaved` holds the
// channels side by side. With a time reference (samples since midnight) it carries a
// "bext" chunk. Throws std::runtime_error when the file cannot be written.
void writeWav(const QString &path, const Samples &interleaved, int channels,
    std::optional<quint64> timeReference = std::nullopt);
// channels side by side (all the same length)
Samples interleave(const std::vector<Samples> &channels);

struct Label {
    int h = 0, m = 0, s = 0, f = 0;
};

// LTC from libltc's encoder.
struct LibltcSpec {
    double fps = 25; // 23.976, 24, 25, 29.97, 30
    bool dropFrame = false; // counting and flag bit (29.97 only)
    Label start;
    quint32 userBits = 0;
    int frames = 100;
    double levelDb = -3; // peak level in dBFS
    bool invert = false;
    int jumpAt = -1; // from this frame on the code continues at jumpTo
    Label jumpTo;
    // a date in the user bits (libltc's LTC_USE_DATE: the flags say so, userBits is unused)
    std::optional<QDate> date;
    const char *timezone = "+0000";
    bool wallClock = false; // LTC_TC_CLOCK: the clock flag (BGF1) set
};

struct Encoded {
    Samples samples;
    std::vector<qint64> frameStarts; // first sample of each frame
    std::vector<Label> labels; // label of each frame
};

Encoded encodeLtc(const LibltcSpec &spec);

// Gaussian noise of the given RMS (in 16-bit units), reproducible per seed.
void addNoise(Samples &s, double rms, unsigned seed);
// White noise spread evenly over -peak .. +peak, from a generator of our own so
// that a seed gives the same samples with every compiler and library.
void addWhiteNoise(Samples &s, int peak, quint64 seed);
// the largest magnitude
int peakOf(const Samples &s);
Samples silence(size_t n);
void append(Samples &to, const Samples &more);

// Our own biphase-mark encoder. Digits are written as given (a units digit of
// 12 is a bad BCD digit).
struct RawFrame {
    int hourTens = 0, hourUnits = 0, minTens = 0, minUnits = 0, secTens = 0, secUnits = 0, frameTens = 0,
        frameUnits = 0;
    quint32 userBits = 0; // group 8 in the top nibble
    bool dropFrame = false;
    static RawFrame fromLabel(const Label &l, quint32 ub = 0, bool drop = false);
};
std::vector<int> frameBits(const RawFrame &f); // 80 bits in the order sent

// Cells of `samplesPerBit` samples (fractional lengths are spread), level
// +-amplitude, starting from the low level so that the first cell starts with a
// change to high.
struct Biphase {
    double samplesPerBit = 24;
    int amplitude = 16000;
};
Samples biphase(const std::vector<int> &bits, const Biphase &b);
// frames one after another, then `tailBits` zero bits so that the last sync
// word is followed by a bit
Samples biphaseFrames(const std::vector<RawFrame> &frames, const Biphase &b, int tailBits = 4);

// Label arithmetic for generating runs of frames (non-drop counting).
Label addFrames(Label l, int n, int fpsNominal);

} // namespace ltctest
