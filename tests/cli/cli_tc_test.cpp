// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the built kestrune-cli as a user would.
#include "clirun.h"
#include "qt_printers.h"

#include <QString>
#include <gtest/gtest.h>

namespace {

using kestrune::test::CliRun;
using kestrune::test::runCli;

struct TcCase
{
    QStringList args;
    const char *json;
};

TEST(CliTc, PrintsOneJsonLine)
{
    const TcCase cases[] = {
        {{"--rate", "25", "--tc", "01:00:00:00"}, R"({"tc":"01:00:00:00","frames":90000,"secs":3600.0,"sam":172800001})"},
        {{"--rate", "29.97d", "--frames", "1800"}, R"({"tc":"00:01:00;02","frames":1800,"secs":60.059999999999995,"sam":2882881})"},
        {{"--rate", "29.97", "--seconds", "1.0"}, R"({"tc":"00:00:01:00","frames":30,"secs":1.001,"sam":48049})"},
        {{"--rate", "25", "--samples", "48000"}, R"({"tc":"00:00:01:00","frames":25,"secs":1.0,"sam":48001})"},
        {{"--rate", "25", "--samples", "96000", "--samrate", "96000"}, R"({"tc":"00:00:01:00","frames":25,"secs":1.0,"sam":96001})"},
        {{"--rate", "25", "--tc", "00:00:01.5"}, R"({"tc":"00:00:01.480","frames":37,"secs":1.48,"sam":71041})"},
        {{"--rate", "25", "--frames", "-1"}, R"({"tc":"23:59:59:24","frames":-1,"secs":-0.04,"sam":-1919})"},
    };
    for (const auto &c : cases) {
        const CliRun r = runCli(QStringList { QStringLiteral("tc") } + c.args);
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(r.text(), QString::fromLatin1(c.json) + QLatin1Char('\n'))
            << c.args.join(' ').toStdString();
    }
}

TEST(CliTc, BadInputExitsWithStatusTwo)
{
    const QStringList cases[] = {
        {"--rate", "abc", "--tc", "01:00:00:00"},
        {"--rate", "25", "--tc", "01:00:00"},
        {"--rate", "25", "--tc", "xx:00:00:00"},
        {"--rate", "25"},
        {"--tc", "01:00:00:00"},
        {"--rate", "25", "--frames", "ten"},
        {"--rate", "25", "--frames", "1", "--seconds", "1"},
        {"--rate", "25", "--bogus"},
    };
    for (const auto &args : cases) {
        const CliRun r = runCli(QStringList { QStringLiteral("tc") } + args);
        EXPECT_EQ(r.status, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.stdoutBytes.isEmpty());
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("kestrune-cli: "))) << r.err.toStdString();
    }
}

TEST(CliTc, HelpAndVersion)
{
    CliRun r = runCli({ QStringLiteral("--version") });
    EXPECT_EQ(r.status, 0);
    // the project version of CMakeLists.txt
    EXPECT_EQ(r.text(), QStringLiteral("kestrune-cli " KESTRUNE_VERSION "\n"));
    r = runCli({ QStringLiteral("--help") });
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.text().contains(QStringLiteral("tc --rate RATE")));
    r = runCli({ QStringLiteral("frobnicate") });
    EXPECT_EQ(r.status, 2);
}

} // namespace
