// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How numbers become text everywhere Kestrune writes them (FFmpeg arguments,
// filter graphs, XML, JSON, reports), and how they are rounded.
//
//  - numText(double): the shortest decimal text that reads back as the same
//    double; a whole value keeps ".0" (54.0), as a fraction it is (0.1, 61.44).
//    Very large or very small magnitudes use an exponent (1e-05, 1e+16).
//  - numText(qint64): plain digits.
//  - roundHalfEven(x): to the nearest integer, ties to even (2.5 -> 2, 3.5 -> 4).
//  - roundTo(x, n): to n decimals, correctly rounded from the exact binary
//    value of x, ties to even (roundTo(0.125, 2) == 0.12, roundTo(2.675, 2) == 2.67
//    because 2.675 is really 2.67499999...).

#include <QString>
#include <cstdint>

namespace kestrune {

QString numText(double value);
QString numText(qint64 value);
inline QString numText(int value) { return numText(static_cast<qint64>(value)); }

double roundHalfEven(double value);
double roundTo(double value, int decimals);

// true when text parses completely as a decimal number (leading/trailing blanks allowed)
bool parseNumber(const QString &text, double *out);

} // namespace kestrune
