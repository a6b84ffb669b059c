// SPDX-License-Identifier: GPL-3.0-or-later
#include "timecode/numtext.h"

#include <gtest/gtest.h>

using namespace kestrune;

// Checks how numbers become text and how they are rounded: numText must give the shortest decimal
// that reads back as the same double, and roundHalfEven and roundTo must settle exact ties on the
// even neighbour.
TEST(NumText, ShortestTextThatReadsBack)
{
    const struct
    {
        double value;
        const char *text;
    } cases[] = {
        {0.0, "0.0"},           {54.0, "54.0"},     {30.5, "30.5"},          {61.44, "61.44"},
        {0.1, "0.1"},           {1.001, "1.001"},   {-2.5, "-2.5"},          {35989.0, "35989.0"},
        {1.0 / 3, "0.3333333333333333"}, {0.0001, "0.0001"}, {0.00001, "1e-05"}, {1e16, "1e+16"},
        {123456789012345.0, "123456789012345.0"}, {0.1 + 0.2, "0.30000000000000004"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(numText(c.value), QString::fromLatin1(c.text)) << c.text;
    EXPECT_EQ(numText(qint64(300)), QStringLiteral("300"));
    EXPECT_EQ(numText(-7), QStringLiteral("-7"));
}

TEST(NumText, RoundingIsHalfToEven)
{
    EXPECT_EQ(roundHalfEven(0.5), 0);
    EXPECT_EQ(roundHalfEven(1.5), 2);
    EXPECT_EQ(roundHalfEven(2.5), 2);
    EXPECT_EQ(roundHalfEven(-2.5), -2);
    EXPECT_EQ(roundHalfEven(2.6), 3);
    // 0.125 and 0.375 are exact in binary, so both are true ties at two decimals: 0.125 goes down
    // to the even 2, 0.375 up to the even 8.
    EXPECT_EQ(roundTo(0.125, 2), 0.12);
    EXPECT_EQ(roundTo(0.375, 2), 0.38);
    EXPECT_EQ(roundTo(2.675, 2), 2.67); // really 2.67499999...
    EXPECT_EQ(roundTo(1.23456789, 6), 1.234568);
    EXPECT_EQ(roundTo(30000.0 / 1001, 2), 29.97);
    EXPECT_EQ(roundTo(12.00004, 4), 12.0);
}
