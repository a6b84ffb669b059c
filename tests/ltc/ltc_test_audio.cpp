// SPDX-License-Identifier: GPL-3.0-or-later
#include "ltc_test_audio.h"

#include "mediabytes.h"
#include "testfiles.h"

#include <QtEndian>

#include <ltc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>

namespace ltctest {

void writeWav(
    const QString &path, const Samples &interleaved, int channels, std::optional<quint64> timeReference)
{
    const QByteArray bytes = kestrune::test::wavBytes({ .channels = static_cast<quint16>(channels),
        .timeReference = timeReference,
        .data = kestrune::test::pcm16(interleaved) });
    if (!kestrune::test::writeFile(path, bytes))
        throw std::runtime_error("cannot write " + path.toStdString());
}

Samples interleave(const std::vector<Samples> &channels)
{
    Samples out;
    const size_t n = channels.empty() ? 0 : channels.front().size();
    out.reserve(n * channels.size());
    for (size_t i = 0; i < n; ++i)
        for (const Samples &c : channels)
            out.push_back(c[i]);
    return out;
}

Encoded encodeLtc(const LibltcSpec &spec)
{
    const bool film = spec.fps < 24.5;
    const LTC_TV_STANDARD standard = spec.fps == 25 ? LTC_TV_625_50 : film ? LTC_TV_FILM_24 : LTC_TV_525_60;
    const int flags = (spec.date ? LTC_USE_DATE : 0) | (spec.wallClock ? LTC_TC_CLOCK : 0);
    LTCEncoder *e = ltc_encoder_create(48000, spec.fps, standard, flags);
    if (!e)
        throw std::runtime_error("ltc_encoder_create failed");
    SMPTETimecode st {};
    st.hours = static_cast<unsigned char>(spec.start.h);
    st.mins = static_cast<unsigned char>(spec.start.m);
    st.secs = static_cast<unsigned char>(spec.start.s);
    st.frame = static_cast<unsigned char>(spec.start.f);
    if (spec.date) {
        st.years = static_cast<unsigned char>(spec.date->year() % 100);
        st.months = static_cast<unsigned char>(spec.date->month());
        st.days = static_cast<unsigned char>(spec.date->day());
        std::snprintf(st.timezone, sizeof st.timezone, "%s", spec.timezone);
    }
    ltc_encoder_set_timecode(e, &st);
    LTCFrame fr;
    ltc_encoder_get_frame(e, &fr);
    fr.dfbit = spec.dropFrame ? 1 : 0;
    // The binary group flags, where the rate puts them (the library leaves them to us):
    // BGF2 "date and time zone" is bit 43 at 25 fps and bit 59 otherwise, BGF1 "clock" bit 58.
    if (spec.date) {
        if (standard == LTC_TV_625_50)
            fr.binary_group_flag_bit0 = 1;
        else
            fr.binary_group_flag_bit2 = 1;
    }
    if (spec.wallClock)
        fr.binary_group_flag_bit1 = 1;
    ltc_frame_set_parity(&fr, standard);
    ltc_encoder_set_frame(e, &fr);
    if (!spec.date)
        ltc_encoder_set_user_bits(e, spec.userBits);

    const double gain = std::pow(10.0, (spec.levelDb + 3.0) / 20.0) * 256.0 * (spec.invert ? -1 : 1);
    Encoded out;
    std::vector<ltcsnd_sample_t> buf(ltc_encoder_get_buffersize(e));
    for (int i = 0; i < spec.frames; ++i) {
        if (i == spec.jumpAt) {
            SMPTETimecode to {};
            to.hours = static_cast<unsigned char>(spec.jumpTo.h);
            to.mins = static_cast<unsigned char>(spec.jumpTo.m);
            to.secs = static_cast<unsigned char>(spec.jumpTo.s);
            to.frame = static_cast<unsigned char>(spec.jumpTo.f);
            ltc_encoder_set_timecode(e, &to);
        }
        ltc_encoder_get_timecode(e, &st);
        out.labels.push_back({ st.hours, st.mins, st.secs, st.frame });
        out.frameStarts.push_back(static_cast<qint64>(out.samples.size()));
        ltc_encoder_encode_frame(e);
        const int n = ltc_encoder_copy_buffer(e, buf.data());
        for (int k = 0; k < n; ++k) {
            const double v = (static_cast<int>(buf[static_cast<size_t>(k)]) - 128) * gain;
            out.samples.push_back(static_cast<qint16>(std::clamp(std::lround(v), -32768L, 32767L)));
        }
        ltc_encoder_inc_timecode(e);
    }
    ltc_encoder_free(e);
    return out;
}

void addNoise(Samples &s, double rms, unsigned seed)
{
    std::mt19937 gen(seed);
    std::normal_distribution<double> d(0.0, rms);
    for (qint16 &v : s)
        v = static_cast<qint16>(std::clamp(std::lround(v + d(gen)), -32768L, 32767L));
}

void addWhiteNoise(Samples &s, int peak, quint64 seed)
{
    // splitmix64
    quint64 state = seed;
    const quint64 span = 2 * static_cast<quint64>(peak) + 1;
    for (qint16 &v : s) {
        state += 0x9E3779B97F4A7C15ull;
        quint64 z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        const long noise = static_cast<long>(z % span) - peak;
        v = static_cast<qint16>(std::clamp(static_cast<long>(v) + noise, -32768L, 32767L));
    }
}

int peakOf(const Samples &s)
{
    int peak = 0;
    for (qint16 v : s)
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    return peak;
}

Samples silence(size_t n)
{
    return Samples(n, 0);
}

void append(Samples &to, const Samples &more)
{
    to.insert(to.end(), more.begin(), more.end());
}

RawFrame RawFrame::fromLabel(const Label &l, quint32 ub, bool drop)
{
    RawFrame r;
    r.hourTens = l.h / 10;
    r.hourUnits = l.h % 10;
    r.minTens = l.m / 10;
    r.minUnits = l.m % 10;
    r.secTens = l.s / 10;
    r.secUnits = l.s % 10;
    r.frameTens = l.f / 10;
    r.frameUnits = l.f % 10;
    r.userBits = ub;
    r.dropFrame = drop;
    return r;
}

std::vector<int> frameBits(const RawFrame &f)
{
    std::vector<int> bits(80, 0);
    auto put = [&](int first, int width, unsigned value) {
        for (int i = 0; i < width; ++i)
            bits[static_cast<size_t>(first + i)] = static_cast<int>((value >> i) & 1u);
    };
    auto group = [&](int g) { return static_cast<unsigned>((f.userBits >> (4 * (g - 1))) & 0xF); };
    put(0, 4, static_cast<unsigned>(f.frameUnits));
    put(4, 4, group(1));
    put(8, 2, static_cast<unsigned>(f.frameTens));
    put(10, 1, f.dropFrame ? 1 : 0);
    put(12, 4, group(2));
    put(16, 4, static_cast<unsigned>(f.secUnits));
    put(20, 4, group(3));
    put(24, 3, static_cast<unsigned>(f.secTens));
    put(28, 4, group(4));
    put(32, 4, static_cast<unsigned>(f.minUnits));
    put(36, 4, group(5));
    put(40, 3, static_cast<unsigned>(f.minTens));
    put(44, 4, group(6));
    put(48, 4, static_cast<unsigned>(f.hourUnits));
    put(52, 4, group(7));
    put(56, 2, static_cast<unsigned>(f.hourTens));
    put(60, 4, group(8));
    const int sync[16] = { 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1 };
    for (int i = 0; i < 16; ++i)
        bits[static_cast<size_t>(64 + i)] = sync[i];
    return bits;
}

Samples biphase(const std::vector<int> &bits, const Biphase &b)
{
    Samples out;
    qint16 level = static_cast<qint16>(-b.amplitude);
    auto until = [&](double pos) {
        const auto end = static_cast<size_t>(std::llround(pos));
        while (out.size() < end)
            out.push_back(level);
    };
    for (size_t k = 0; k < bits.size(); ++k) {
        level = static_cast<qint16>(-level);
        until((static_cast<double>(k) + 0.5) * b.samplesPerBit);
        if (bits[k])
            level = static_cast<qint16>(-level);
        until((static_cast<double>(k) + 1) * b.samplesPerBit);
    }
    return out;
}

Samples biphaseFrames(const std::vector<RawFrame> &frames, const Biphase &b, int tailBits)
{
    std::vector<int> bits;
    for (const RawFrame &f : frames) {
        const std::vector<int> fb = frameBits(f);
        bits.insert(bits.end(), fb.begin(), fb.end());
    }
    bits.insert(bits.end(), static_cast<size_t>(tailBits), 0);
    return biphase(bits, b);
}

Label addFrames(Label l, int n, int fpsNominal)
{
    long long total = ((static_cast<long long>(l.h) * 60 + l.m) * 60 + l.s) * fpsNominal + l.f + n;
    const long long day = 24LL * 3600 * fpsNominal;
    total = ((total % day) + day) % day;
    Label r;
    r.f = static_cast<int>(total % fpsNominal);
    total /= fpsNominal;
    r.s = static_cast<int>(total % 60);
    total /= 60;
    r.m = static_cast<int>(total % 60);
    r.h = static_cast<int>(total / 60);
    return r;
}

} // namespace ltctest
