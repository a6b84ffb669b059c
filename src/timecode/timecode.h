// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Timecode: a frame count at a frame rate.
//
// Glossary
//  - rate text: "23.976", "24", "25", "29.97", "30", "47.952", "48", "50",
//    "59.94", "60", "1000"/"ms"; a "d" marks drop-frame ("29.97d"). A rate text
//    with a decimal point runs at N x 1000/1001 frames per second.
//  - N (nominal rate): frames per timecode second (30 for "29.97").
//  - D: labels dropped per minute (2 at 29.97d, 4 at 59.94d), SMPTE ST 12-1
//    drop-frame counting skips frame labels 0..D-1 at the start of every
//    minute except every tenth.
//  - frames: real frames since 00:00:00:00 (dropped labels are not counted).
//  - samples: sample numbers at `samrate`; frame 0 is sample 1.
//
// Text forms: hh:mm:ss:ff, hh:mm:ss;ff (drop frame), hh:mm:ss.fff (milliseconds
// at rate "1000", or seconds with three decimals in fractional mode).

#include <QString>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace kestrune {

class TimecodeError : public std::runtime_error
{
public:
    explicit TimecodeError(const std::string &what) : std::runtime_error(what) {}
    explicit TimecodeError(const QString &what) : std::runtime_error(what.toStdString()) {}
};

struct TimecodeFields
{
    double hours = 0;
    double minutes = 0;
    double seconds = 0;
    double frames = 0; // a fraction of a second in fractional mode
};

class Timecode
{
public:
    // Parameters in the order callers pass them; the frame count comes from the
    // first one given of: timecode text, frames, seconds, samples.
    // Throws TimecodeError for a rate or timecode text that cannot be read.
    explicit Timecode(const QString &framerate,
                      const QString &start_timecode = QString(),
                      std::optional<double> start_seconds = std::nullopt,
                      std::optional<double> frames = std::nullopt,
                      std::optional<double> samples = std::nullopt,
                      int samrate = 48000);

    static Timecode fromText(const QString &rate, const QString &tc) { return Timecode(rate, tc); }
    static Timecode fromSeconds(const QString &rate, double secs) { return Timecode(rate, {}, secs); }
    static Timecode fromFrames(const QString &rate, double n) { return Timecode(rate, {}, std::nullopt, n); }
    static Timecode fromSamples(const QString &rate, double samples, int samrate = 48000)
    {
        return Timecode(rate, {}, std::nullopt, std::nullopt, samples, samrate);
    }

    // rate text with the drop marker removed; writing applies the rate rules
    QString framerate() const { return m_framerate; }
    void setFramerate(const QString &rate);
    // numerator/denominator form of a rate (30000/1001 -> "29.97")
    void setFramerate(qint64 numerator, qint64 denominator);

    QString exactFramerate() const { return m_exactFramerate; }
    int intFramerate() const { return m_intFramerate; }
    bool dropFrame() const { return m_dropFrame; }
    bool msFrame() const { return m_msFrame; }
    bool fractionFrame() const { return m_fractionFrame; }
    int samrate() const { return m_samrate; }

    void set_fractional(bool on) { m_fractionFrame = on; }
    void set_timecode(const QString &tc) { m_frames = tc_to_frames(tc); }
    double float_to_frames(double seconds) const;
    double tc_to_frames(const QString &tc); // may switch on fractional mode
    TimecodeFields frames_to_tc(double frames) const;
    QString tc_to_string(const TimecodeFields &f) const;
    double samples_to_seconds(double samples) const { return samples / m_samrate; }
    static void parse_timecode(const QString &tc, qint64 *h, qint64 *m, qint64 *s, qint64 *f);
    QString frame_delimiter() const;

    Timecode &next() { m_frames += 1; return *this; }
    Timecode &back() { m_frames -= 1; return *this; }
    Timecode &add_frames(qint64 n) { m_frames += static_cast<double>(n); return *this; }
    Timecode &sub_frames(qint64 n) { m_frames -= static_cast<double>(n); return *this; }
    Timecode &mult_frames(double n) { m_frames *= n; return *this; }
    Timecode &div_frames(double n) { m_frames /= n; return *this; }

    double hrs() const { return frames_to_tc(m_frames).hours; }
    double mins() const { return frames_to_tc(m_frames).minutes; }
    double frs() const { return frames_to_tc(m_frames).frames; }
    qint64 frame_number() const { return static_cast<qint64>(m_frames); }
    double frames() const { return m_frames; } // exact, fractional after div_frames
    double secs() const;
    qint64 sam() const;
    QString toString() const { return tc_to_string(frames_to_tc(m_frames)); }

    // Operators: the left operand's rate wins.
    Timecode operator+(const Timecode &o) const;
    Timecode operator+(qint64 n) const;
    Timecode operator-(const Timecode &o) const;
    Timecode operator-(qint64 n) const;
    Timecode operator*(const Timecode &o) const;
    Timecode operator*(qint64 n) const;
    bool operator==(const Timecode &o) const;
    bool operator==(const QString &tc) const;
    bool operator==(qint64 n) const { return m_frames == static_cast<double>(n); }
    bool operator>=(const Timecode &o) const;
    bool operator>=(const QString &tc) const;
    bool operator>=(qint64 n) const { return m_frames >= static_cast<double>(n); }
    bool operator<=(const Timecode &o) const;
    bool operator<=(const QString &tc) const;
    bool operator<=(qint64 n) const { return m_frames <= static_cast<double>(n); }

    // Arithmetic with an operand of any other kind raises TimecodeError
    // "Type %s not supported for arithmetic."; comparisons with such an operand
    // are unequal and neither greater-or-equal nor less-or-equal.
    template<class T> requires(!std::is_integral_v<T> && !std::is_same_v<T, Timecode>)
    Timecode operator+(const T &) const { unsupportedOperand(operandTypeName<T>()); }
    template<class T> requires(!std::is_integral_v<T> && !std::is_same_v<T, Timecode>)
    Timecode operator-(const T &) const { unsupportedOperand(operandTypeName<T>()); }
    template<class T> requires(!std::is_integral_v<T> && !std::is_same_v<T, Timecode>)
    Timecode operator*(const T &) const { unsupportedOperand(operandTypeName<T>()); }
    template<class T> requires(std::is_floating_point_v<T>)
    bool operator==(T) const { return false; }
    template<class T> requires(std::is_floating_point_v<T>)
    bool operator>=(T) const { return false; }
    template<class T> requires(std::is_floating_point_v<T>)
    bool operator<=(T) const { return false; }

    [[noreturn]] static void unsupportedOperand(const char *typeName);
    template<class T> static constexpr const char *operandTypeName()
    {
        if constexpr (std::is_floating_point_v<T>)
            return "float";
        else if constexpr (std::is_same_v<T, QString> || std::is_convertible_v<T, const char *>)
            return "str";
        else
            return "object";
    }

private:
    double decimalRate() const; // R: 29.97 for "29.97d"
    int droppedPerMinute() const; // D

    double m_frames = 0;
    QString m_framerate;
    QString m_exactFramerate;
    int m_intFramerate = 0;
    bool m_dropFrame = false;
    bool m_msFrame = false;
    bool m_fractionFrame = false;
    int m_samrate = 48000;
};

} // namespace kestrune
