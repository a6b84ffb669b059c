// SPDX-License-Identifier: GPL-3.0-or-later
#include "numtext.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kestrune {

// Lays out doubles as decimal text, and rounds and parses them. The double form takes the shortest
// round-trip digits from std::to_chars, then places the point itself from the decimal exponent.
// Rounding to decimals goes through printed text and back, so the result is the double nearest to
// the rounded decimal.
QString numText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // Both zeros compare equal to 0.0, so only the sign bit tells -0.0 apart.
    if (value == 0.0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

    // Shortest round-trip digits in scientific form: d.ddddde±XX
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    bool negative = sci[0] == '-';
    if (negative)
        sci.erase(0, 1);
    // 61.44 arrives as "6.144e+01", which gives the digits "6144" and the exponent 1.
    const auto epos = sci.find('e');
    std::string mant = sci.substr(0, epos);
    const int exp10 = std::stoi(sci.substr(epos + 1));
    std::string digits;
    for (char c : mant)
        if (c != '.')
            digits.push_back(c);

    std::string out;
    // Exponents from -4 to 15 are written out in full; 1.5e-7 becomes "1.5e-07".
    if (exp10 >= 16 || exp10 < -4) {
        out = digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        char e[16];
        std::snprintf(e, sizeof e, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
        out += e;
    } else if (exp10 < 0) {
        // 0.05 has exponent -2, so one zero goes between the point and the digit 5.
        out = "0." + std::string(static_cast<size_t>(-exp10 - 1), '0') + digits;
    } else {
        const size_t intLen = static_cast<size_t>(exp10) + 1;
        // 100 has the single digit "1" but three integer places, so two zeros are appended before
        // ".0".
        if (digits.size() <= intLen) {
            out = digits + std::string(intLen - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, intLen) + "." + digits.substr(intLen);
        }
    }
    if (negative)
        out.insert(out.begin(), '-');
    return QString::fromStdString(out);
}

QString numText(qint64 value)
{
    return QString::number(value);
}

double roundHalfEven(double value)
{
    // nearbyint honours the current rounding mode, which is round-to-nearest-even
    return std::nearbyint(value);
}

double roundTo(double value, int decimals)
{
    if (!std::isfinite(value))
        return value;
    // printf rounds the exact binary value correctly, ties to even, which is
    // exactly what rounding a double to n decimals must do.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return std::strtod(buf, nullptr);
}

bool parseNumber(const QString &text, double *out)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    // On failure *out keeps its old value, and a null out only tests the text.
    if (ok && out)
        *out = v;
    return ok;
}

} // namespace kestrune
