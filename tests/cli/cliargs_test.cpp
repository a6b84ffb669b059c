// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line helper every kestrune-cli command uses, driven with the
// options of a clip-matching command: repeated paths, checked values, flags.
#include "cliargs.h"
#include "qt_printers.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>

using namespace kestrune::cli;

namespace {

struct Outcome {
    int status = -1;
    bool ran = false; // the body was called
    std::string out;
    std::string err;
};

// A command declared as the coming "sync" will be; `body` runs after a good parse.
Outcome sync(const QStringList &args, const std::function<int(const CommandArgs &)> &body = {},
    bool withPositionals = false)
{
    CommandArgs cl(QStringLiteral("sync"), QStringLiteral("Match slave clips to LTC clips."));
    cl.addRepeatedOption(
        QStringLiteral("ltc"), QStringLiteral("PATH"), QStringLiteral("LTC clip or folder."));
    cl.addRepeatedOption(
        QStringLiteral("slaves"), QStringLiteral("PATH"), QStringLiteral("Slave clip or folder."));
    cl.addOption(QStringLiteral("rate"), QStringLiteral("RATE"), QStringLiteral("Project frame rate."));
    cl.addOption(
        QStringLiteral("start-from"), QStringLiteral("WHERE"), QStringLiteral("start, middle or end."));
    cl.addOption(QStringLiteral("scan-duration"), QStringLiteral("N"), QStringLiteral("Seconds scanned."));
    cl.addOption(QStringLiteral("match-on-ltc"), QStringLiteral("on|off"), QStringLiteral("Match on LTC."));
    cl.addOption(QStringLiteral("offset"), QStringLiteral("S"), QStringLiteral("Slave offset."));
    cl.addFlag(QStringLiteral("expect-breaks"), QStringLiteral("Look for breaks."));
    cl.addFlag(QStringLiteral("ub-must-match"), QStringLiteral("User bits must match."));
    if (withPositionals)
        cl.addPositional(QStringLiteral("PATH"), QStringLiteral("More paths."), QStringLiteral("PATH..."));

    Outcome o;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    o.status = cl.run(args, [&] {
        o.ran = true;
        return body ? body(cl) : 0;
    });
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

TEST(CliArgs, RepeatedValuesFlagsAndPositionalsInOrder)
{
    struct Case {
        QStringList args;
        QStringList ltc;
        QStringList slaves;
        bool breaks;
        QStringList positionals;
    };
    const Case cases[] = {
        { {}, {}, {}, false, {} },
        { { "--ltc", "a", "--slaves", "s1", "--ltc", "b c", "--slaves=s2", "--ltc=d" }, { "a", "b c", "d" },
            { "s1", "s2" }, false, {} },
        { { "--expect-breaks", "--ltc", "-dash" }, { "-dash" }, {}, true, {} }, // a value is taken as it is
        { { "-ltc", "a", "-expect-breaks" }, { "a" }, {}, true, {} }, // one dash reads as two
        { { "x", "--ltc", "a", "y" }, { "a" }, {}, false, { "x", "y" } }, // options after positionals
        { { "--ltc", "a", "--", "--slaves", "-b" }, { "a" }, {}, false, { "--slaves", "-b" } },
    };
    for (const Case &c : cases) {
        QStringList ltc, slaves, positionals;
        bool breaks = false;
        const Outcome o = sync(
            c.args,
            [&](const CommandArgs &cl) {
                ltc = cl.values(QStringLiteral("ltc"));
                slaves = cl.values(QStringLiteral("slaves"));
                breaks = cl.isSet(QStringLiteral("expect-breaks"));
                positionals = cl.positionals();
                return 0;
            },
            true);
        const std::string label = c.args.join(' ').toStdString();
        EXPECT_EQ(o.status, 0) << label << o.err;
        EXPECT_EQ(ltc, c.ltc) << label;
        EXPECT_EQ(slaves, c.slaves) << label;
        EXPECT_EQ(breaks, c.breaks) << label;
        EXPECT_EQ(positionals, c.positionals) << label;
    }
}

TEST(CliArgs, BadCommandLinesExitWithTwoBeforeTheBody)
{
    struct Case {
        QStringList args;
        const char *message;
    };
    const Case cases[] = {
        { { "--bogus" }, "unknown option \"--bogus\" (see --help)" },
        { { "--ltc", "a", "-bogus=1" }, "unknown option \"-bogus\" (see --help)" },
        { { "--ltc" }, "--ltc needs a value" },
        { { "--expect-breaks=yes" }, "--expect-breaks takes no value" },
        { { "--rate", "25", "--rate=30" }, "--rate given more than once" },
        { { "clip.mov" }, "unexpected argument \"clip.mov\"" },
    };
    for (const Case &c : cases) {
        const Outcome o = sync(c.args);
        EXPECT_EQ(o.status, 2) << c.args.join(' ').toStdString();
        EXPECT_FALSE(o.ran);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, std::string("kestrune-cli: sync: ") + c.message + "\n");
    }
}

TEST(CliArgs, CheckedValues)
{
    // Each getter with a good text, a bad text and the option left out.
    using Getter = std::function<QString(const CommandArgs &)>;
    auto shown = [](const auto &v) { return v ? QStringLiteral("%1").arg(*v) : QStringLiteral("(none)"); };
    const Getter rate = [](const CommandArgs &cl) { return cl.projectRate("rate").value_or("(none)"); };
    const Getter from = [](const CommandArgs &cl) {
        return cl.oneOf("start-from", { "start", "middle", "end" }).value_or("(none)");
    };
    const Getter duration
        = [&](const CommandArgs &cl) { return shown(cl.wholeNumber("scan-duration", 2, 3600)); };
    const Getter atLeast = [&](const CommandArgs &cl) {
        return shown(cl.wholeNumber("scan-duration", 0, std::numeric_limits<qint64>::max()));
    };
    const Getter onOff = [](const CommandArgs &cl) {
        const auto v = cl.onOff("match-on-ltc");
        return v ? QString::fromLatin1(*v ? "true" : "false") : QStringLiteral("(none)");
    };
    const Getter offset = [&](const CommandArgs &cl) { return shown(cl.number("offset")); };

    struct Case {
        QStringList args;
        Getter get;
        const char *result; // or the error message
    };
    const Case cases[] = {
        { { "--rate", "29.97d" }, rate, "29.97d" },
        { { "--rate", "59.94" }, rate, "59.94" },
        { {}, rate, "(none)" },
        { { "--rate", "29.97D" }, rate,
            "--rate \"29.97D\" is not one of 23.976 24 25 29.97d 29.97 30 47.952 48 50 59.94d 59.94 60" },
        { { "--rate", "1000" }, rate,
            "--rate \"1000\" is not one of 23.976 24 25 29.97d 29.97 30 47.952 48 50 59.94d 59.94 60" },
        { { "--start-from", "middle" }, from, "middle" },
        { { "--start-from", "Middle" }, from, "--start-from \"Middle\" is not one of start middle end" },
        { { "--scan-duration", "3" }, duration, "3" },
        { { "--scan-duration", " 10.0 " }, duration, "10" },
        { { "--scan-duration", "1" }, duration,
            "--scan-duration \"1\" is not a whole number from 2 to 3600" },
        { { "--scan-duration", "2.5" }, duration,
            "--scan-duration \"2.5\" is not a whole number from 2 to 3600" },
        { { "--scan-duration", "-1" }, atLeast,
            "--scan-duration \"-1\" is not a whole number of at least 0" },
        { { "--scan-duration", "1e30" }, atLeast,
            "--scan-duration \"1e30\" is not a whole number of at least 0" },
        { {}, duration, "(none)" },
        { { "--match-on-ltc", "on" }, onOff, "true" },
        { { "--match-on-ltc=off" }, onOff, "false" },
        { { "--match-on-ltc", "yes" }, onOff, "--match-on-ltc \"yes\" is not one of on off" },
        { {}, onOff, "(none)" },
        { { "--offset", "-1.25" }, offset, "-1.25" },
        { { "--offset", "ten" }, offset, "--offset \"ten\" is not a number" },
        { { "--offset", "inf" }, offset, "--offset \"inf\" is not a number" },
        { { "--offset=" }, offset, "--offset \"\" is not a number" },
    };
    for (const Case &c : cases) {
        QString result;
        const Outcome o = sync(c.args, [&](const CommandArgs &cl) {
            result = c.get(cl);
            return 0;
        });
        const std::string label = c.args.join(' ').toStdString();
        if (o.status == 0)
            EXPECT_EQ(result.toStdString(), c.result) << label;
        else
            EXPECT_EQ(o.err, std::string("kestrune-cli: sync: ") + c.result + "\n") << label;
        EXPECT_EQ(o.status == 0, o.err.empty()) << label << o.err;
    }
}

TEST(CliArgs, FailuresInsideTheBody)
{
    struct Case {
        const char *label;
        std::function<int(const CommandArgs &)> body;
        int status;
        const char *err;
    };
    const Case cases[] = {
        { "status passed on", [](const CommandArgs &) { return 1; }, 1, "" },
        { "fail()", [](const CommandArgs &cl) -> int { cl.fail("give at least one --ltc PATH"); }, 2,
            "kestrune-cli: sync: give at least one --ltc PATH\n" },
        { "error()", [](const CommandArgs &cl) { return cl.error("clip.wav: cannot read"); }, 2,
            "kestrune-cli: sync: clip.wav: cannot read\n" },
        { "warn()",
            [](const CommandArgs &cl) {
                cl.warn("clip.mov skipped");
                return 1;
            },
            1, "kestrune-cli: sync: clip.mov skipped\n" },
        { "other exception",
            [](const CommandArgs &) -> int { throw std::runtime_error("cannot read prefs.json"); }, 2,
            "kestrune-cli: sync: cannot read prefs.json\n" },
    };
    for (const Case &c : cases) {
        const Outcome o = sync({ "--ltc", "a" }, c.body);
        EXPECT_EQ(o.status, c.status) << c.label;
        EXPECT_EQ(o.err, c.err) << c.label;
        EXPECT_EQ(o.out, "") << c.label;
    }
}

TEST(CliArgs, HelpGoesToStandardOutputAndSkipsTheBody)
{
    int argc = 1;
    char name[] = "kestrune-cli";
    char *argv[] = { name, nullptr };
    QCoreApplication app(argc, argv);

    for (const QStringList &args : { QStringList { "--help" }, QStringList { "-h" },
             QStringList { "--ltc", "a", "--bogus", "--help" } }) {
        const Outcome o = sync(args);
        EXPECT_EQ(o.status, 0) << args.join(' ').toStdString();
        EXPECT_FALSE(o.ran);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.out.rfind("Usage: kestrune-cli sync [options]\nMatch slave clips to LTC clips.\n", 0), 0u)
            << o.out;
        EXPECT_NE(o.out.find("--ltc <PATH>"), std::string::npos) << o.out;
        EXPECT_NE(o.out.find("LTC clip or folder. (may be given more than once)"), std::string::npos)
            << o.out;
        EXPECT_NE(o.out.find("--expect-breaks"), std::string::npos) << o.out;
    }
    // after "--" it is a positional argument like any other
    EXPECT_EQ(sync({ "--", "--help" }).status, 2);
}

} // namespace
