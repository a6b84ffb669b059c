// SPDX-License-Identifier: GPL-3.0-or-later
#include "timecode.h"

#include "numtext.h"

#include <QStringList>
#include <cmath>
#include <cstdio>

namespace kestrune {

namespace {

// Python-style floor division and modulo on doubles (remainder takes the sign of the divisor)
double pyMod(double a, double b)
{
    // fmod takes the sign of a, so a remainder on the wrong side of zero is shifted by one
    // divisor: pyMod(-1, 24) goes from -1 to 23. Exact multiples stay 0.
    double r = std::fmod(a, b);
    if (r != 0 && ((r < 0) != (b < 0)))
        r += b;
    return r;
}

double floorDiv(double a, double b)
{
    // Taking the remainder off first leaves a multiple of b, and round clears any error left by
    // the division. floorDiv(-1, 24) is (-1 - 23) / 24 = -1.
    return std::round((a - pyMod(a, b)) / b);
}

QString twoDigits(double v)
{
    return QStringLiteral("%1").arg(static_cast<qint64>(v), 2, 10, QLatin1Char('0'));
}

} // namespace

Timecode::Timecode(const QString &framerate, const QString &start_timecode,
                   std::optional<double> start_seconds, std::optional<double> frames,
                   std::optional<double> samples, int samrate)
{
    // The rate comes first because the conversions below read the nominal rate, the rate text and
    // the mode flags. The sample rate must likewise be set before samples_to_seconds divides by
    // it.
    setFramerate(framerate);
    // Keeps the text as passed, including a "d", while m_framerate holds the normalised form
    // without it. Addition and subtraction build their results from this one, so drop-frame
    // counting carries over.
    m_exactFramerate = framerate;
    m_samrate = samrate;
    if (!start_timecode.isEmpty())
        m_frames = tc_to_frames(start_timecode);
    else if (frames)
        m_frames = *frames;
    else if (start_seconds)
        m_frames = float_to_frames(*start_seconds);
    else if (samples)
        m_frames = float_to_frames(samples_to_seconds(*samples));
    else
        m_frames = tc_to_frames(QStringLiteral("00:00:00:00"));
}

void Timecode::setFramerate(const QString &rate)
{
    QString text = rate;
    // The flag is set before a fraction is split, because the numerator/denominator overload reads
    // it to put the marker back.
    if (text.contains(QLatin1Char('d'), Qt::CaseInsensitive)) {
        m_dropFrame = true;
        text.remove(QLatin1Char('d'), Qt::CaseInsensitive);
    }
    if (text.contains(QLatin1Char('/'))) {
        const QStringList parts = text.split(QLatin1Char('/'));
        bool ok1 = false, ok2 = false;
        const qint64 num = parts.value(0).trimmed().toLongLong(&ok1);
        const qint64 den = parts.value(1).trimmed().toLongLong(&ok2);
        // value() returns an empty string for an absent part, which fails to convert; the size
        // check also refuses a second slash.
        if (parts.size() != 2 || !ok1 || !ok2)
            throw TimecodeError(QStringLiteral("invalid frame rate \"%1\"").arg(rate));
        setFramerate(num, den);
        return;
    }
    // The fractional rates need their nominal rate rounded up: "29.97" counts 30 frames per
    // timecode second, where the truncation in the last branch would give 29. Rates such as "24"
    // and "25" are handled by that branch.
    if (text == QLatin1String("23.976"))
        m_intFramerate = 24;
    else if (text == QLatin1String("29.97"))
        m_intFramerate = 30;
    else if (text == QLatin1String("47.952"))
        m_intFramerate = 48;
    else if (text == QLatin1String("59.94"))
        m_intFramerate = 60;
    else if (text == QLatin1String("48"))
        m_intFramerate = 48;
    else if (text == QLatin1String("50"))
        m_intFramerate = 50;
    else if (text == QLatin1String("60"))
        m_intFramerate = 60;
    else if (text == QLatin1String("ms") || text == QLatin1String("1000")) {
        m_intFramerate = 1000;
        m_msFrame = true;
        // "ms" is stored as a number so that decimalRate can parse it.
        text = QStringLiteral("1000");
    } else {
        double v = 0;
        // a whole part beyond the int range is no frame rate (and cannot be held as one)
        if (!parseNumber(text, &v) || !std::isfinite(v) || std::fabs(v) >= 2147483648.0)
            throw TimecodeError(QStringLiteral("invalid frame rate \"%1\"").arg(rate));
        // A rate below 1 truncates to 0 here. The constructor accepts that; frames_to_tc, secs and
        // sam throw before they would divide by it.
        m_intFramerate = static_cast<int>(std::trunc(v));
    }
    m_framerate = text;
}

void Timecode::setFramerate(qint64 numerator, qint64 denominator)
{
    if (denominator == 0)
        throw TimecodeError(QStringLiteral("invalid frame rate %1/0").arg(numerator));
    const double q = roundTo(static_cast<double>(numerator) / static_cast<double>(denominator), 2);
    if (std::fabs(q) >= 2147483648.0)
        throw TimecodeError(QStringLiteral("invalid frame rate %1/%2").arg(numerator).arg(denominator));
    // Whole rates are written without ".0", since float_to_frames takes a decimal point in the
    // rate text as the sign of a 1000/1001 rate. 25/1 must therefore become "25", not "25.0".
    QString text = q == std::trunc(q) ? QString::number(static_cast<qint64>(q)) : numText(q);
    if (m_dropFrame)
        text += QLatin1Char('d'); // keeps the marker; the rules strip it again
    setFramerate(text);
}

double Timecode::decimalRate() const
{
    // setFramerate stores only text that parses as a number, so the 0 is just a starting value.
    double v = 0;
    parseNumber(m_framerate, &v);
    return v;
}

int Timecode::droppedPerMinute() const
{
    if (!m_dropFrame)
        return 0;
    // The factor is about 2/30: 29.97 gives 1.998, rounded to 2, and 59.94 gives 3.996, rounded to
    // 4.
    return static_cast<int>(roundHalfEven(decimalRate() * 0.066666));
}

QString Timecode::frame_delimiter() const
{
    // Drop frame is tested first, so its semicolon wins over the point of the other two modes.
    if (m_dropFrame)
        return QStringLiteral(";");
    if (m_msFrame || m_fractionFrame)
        return QStringLiteral(".");
    return QStringLiteral(":");
}

void Timecode::parse_timecode(const QString &tc, qint64 *h, qint64 *m, qint64 *s, qint64 *f)
{
    QString t = tc;
    // With all separators made equal, one split serves every text form. Fields after the fourth
    // are ignored.
    t.replace(QLatin1Char(';'), QLatin1Char(':')).replace(QLatin1Char('.'), QLatin1Char(':'));
    const QStringList parts = t.split(QLatin1Char(':'));
    if (parts.size() < 4)
        throw TimecodeError(QStringLiteral("invalid timecode \"%1\"").arg(tc));
    qint64 *out[4] = { h, m, s, f };
    // The outputs are written one by one, so a bad later field throws after earlier ones have been
    // stored.
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const qint64 v = parts[i].trimmed().toLongLong(&ok);
        if (!ok)
            throw TimecodeError(QStringLiteral("invalid timecode \"%1\"").arg(tc));
        *out[i] = v;
    }
}

double Timecode::tc_to_frames(const QString &tc)
{
    qint64 h = 0, m = 0, s = 0, f = 0;
    parse_timecode(tc, &h, &m, &s, &f);
    double frameField = static_cast<double>(f);
    // A single point outside the millisecond rate means the last field is a decimal fraction of a
    // second, not a frame number. The mode stays on afterwards and changes how this object is
    // printed.
    if (tc.count(QLatin1Char('.')) == 1 && !m_msFrame) {
        m_fractionFrame = true;
        // The digits are taken from the text because the parsed integer has lost its leading
        // zeros: ".040" at 25 is 0.04 * 25 = 1 frame, not 40.
        const QString digits = tc.mid(tc.lastIndexOf(QLatin1Char('.')) + 1);
        double fraction = 0;
        if (!parseNumber(QStringLiteral("0.") + digits, &fraction))
            throw TimecodeError(QStringLiteral("invalid timecode \"%1\"").arg(tc));
        frameField = roundHalfEven(fraction * decimalRate());
    }
    const double n = m_intFramerate;
    const double d = droppedPerMinute();
    // Labels are dropped in every minute except each tenth, hence total minutes less the tens. At
    // 29.97d, 00:01:00;02 is 1800 + 2 - 2 * (1 - 0) = 1800 real frames, and 01:00:00;00 is 108000
    // - 2 * (60 - 6) = 107892.
    const double tm = 60.0 * static_cast<double>(h) + static_cast<double>(m);
    return n * 3600 * static_cast<double>(h) + n * 60 * static_cast<double>(m) + n * static_cast<double>(s)
        + frameField - d * (tm - std::floor(tm / 10));
}

TimecodeFields Timecode::frames_to_tc(double frames) const
{
    const double r = decimalRate();
    const double n = m_intFramerate;
    if (n == 0)
        throw TimecodeError(QStringLiteral("frame rate \"%1\" has no frames per second").arg(m_framerate));
    const double d = droppedPerMinute();
    // At 29.97d these are 107892 frames an hour, 17982 in ten minutes and 1798 in a minute that
    // drops labels.
    const double perHour = roundHalfEven(r * 3600);
    const double per24 = 24 * perHour;
    const double per10 = roundHalfEven(r * 600);
    const double perMinute = roundHalfEven(r) * 60 - d;

    double x = frames;
    // A negative count runs back from midnight: -1 at 29.97d becomes 2589407, which reads
    // 23:59:59;29.
    if (x < 0)
        x += per24;
    x = pyMod(x, per24);
    // Puts the skipped labels back so that plain division by the nominal rate yields the fields.
    // Both divisors must be positive.
    if (m_dropFrame && per10 > 0 && perMinute > 0) {
        const double tens = floorDiv(x, per10);
        const double rest = pyMod(x, per10);
        // The first minute of each ten keeps all its labels and is d frames longer, so d comes off
        // before counting minutes. At 29.97d frame 1799 gets no addition (00:00:59;29), while 1800
        // gives 1798 / 1798 = 1 and becomes 1802, or 00:01:00;02. Without the test, a rest below d
        // would floor to -1 and lose d labels.
        if (rest > d)
            x += 9 * d * tens + d * floorDiv(rest - d, perMinute);
        else
            x += 9 * d * tens;
    }
    TimecodeFields out;
    out.frames = pyMod(x, n);
    out.seconds = pyMod(floorDiv(x, n), 60);
    out.minutes = pyMod(floorDiv(floorDiv(x, n), 60), 60);
    out.hours = floorDiv(floorDiv(x, n), 3600);
    // From here the field is a part of a second, as tc_to_string expects: 12 frames at 25 become
    // 0.48.
    if (m_fractionFrame)
        out.frames = roundTo(out.frames / n, 3);
    return out;
}

QString Timecode::tc_to_string(const TimecodeFields &f) const
{
    if (m_fractionFrame) {
        char secs[32];
        // The width of six counts the point and three decimals, so 5 s plus 0.48 prints as
        // "05.480".
        std::snprintf(secs, sizeof secs, "%06.3f", f.seconds + f.frames);
        return twoDigits(f.hours) + QLatin1Char(':') + twoDigits(f.minutes) + QLatin1Char(':')
            + QString::fromLatin1(secs);
    }
    const QString frameText = m_msFrame
        ? QStringLiteral("%1").arg(static_cast<qint64>(f.frames), 3, 10, QLatin1Char('0'))
        : twoDigits(f.frames);
    return twoDigits(f.hours) + QLatin1Char(':') + twoDigits(f.minutes) + QLatin1Char(':')
        + twoDigits(f.seconds) + frame_delimiter() + frameText;
}

double Timecode::float_to_frames(double seconds) const
{
    // Such rates run 1.001 times slower than nominal: 10.01 s at "29.97" is 10 nominal seconds, or
    // 300 frames.
    if (m_framerate.contains(QLatin1Char('.')))
        seconds = seconds / 1.001;
    return roundHalfEven(seconds * m_intFramerate);
}

double Timecode::secs() const
{
    if (m_intFramerate == 0)
        throw TimecodeError(QStringLiteral("frame rate \"%1\" has no frames per second").arg(m_framerate));
    double s = m_frames / m_intFramerate;
    if (m_exactFramerate.contains(QLatin1Char('.')))
        s = s * 1.001;
    return s;
}

qint64 Timecode::sam() const
{
    if (m_intFramerate == 0)
        throw TimecodeError(QStringLiteral("frame rate \"%1\" has no frames per second").arg(m_framerate));
    // The scale is in thousandths. Frame 30 at "29.97" and 48000 Hz is 1 * 1001 * 48000 / 1000 + 1
    // = sample 48049; the added 1 makes frame 0 sample 1.
    const double scale = m_exactFramerate.contains(QLatin1Char('.')) ? 1001 : 1000;
    return static_cast<qint64>(m_frames / m_intFramerate * scale * m_samrate / 1000 + 1);
}

// The operands' frame counts are combined as they stand, with no conversion when the rates differ.
Timecode Timecode::operator+(const Timecode &o) const { return fromFrames(m_exactFramerate, m_frames + o.m_frames); }
Timecode Timecode::operator+(qint64 n) const { return fromFrames(m_exactFramerate, m_frames + static_cast<double>(n)); }
Timecode Timecode::operator-(const Timecode &o) const { return fromFrames(m_exactFramerate, m_frames - o.m_frames); }
Timecode Timecode::operator-(qint64 n) const { return fromFrames(m_exactFramerate, m_frames - static_cast<double>(n)); }
Timecode Timecode::operator*(const Timecode &o) const { return fromFrames(m_framerate, m_frames * o.m_frames); }
Timecode Timecode::operator*(qint64 n) const { return fromFrames(m_framerate, m_frames * static_cast<double>(n)); }

bool Timecode::operator==(const Timecode &o) const
{
    return m_framerate == o.m_framerate && m_frames == o.m_frames;
}

bool Timecode::operator==(const QString &tc) const
{
    return *this == Timecode(m_framerate, tc);
}

bool Timecode::operator>=(const Timecode &o) const
{
    // With different rate texts both this and <= are false, so a false result does not mean "less
    // than".
    return m_framerate == o.m_framerate && m_frames >= o.m_frames;
}

bool Timecode::operator>=(const QString &tc) const
{
    // The text is read at this object's rate; unreadable text throws instead of comparing as
    // false.
    return m_frames >= Timecode(m_framerate, tc).m_frames;
}

bool Timecode::operator<=(const Timecode &o) const
{
    return m_framerate == o.m_framerate && m_frames <= o.m_frames;
}

bool Timecode::operator<=(const QString &tc) const
{
    return m_frames <= Timecode(m_framerate, tc).m_frames;
}

void Timecode::unsupportedOperand(const char *typeName)
{
    throw TimecodeError(QStringLiteral("Type %1 not supported for arithmetic.").arg(QString::fromLatin1(typeName)));
}

} // namespace kestrune
