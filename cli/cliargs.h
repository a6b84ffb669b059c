// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The argument handling every kestrune-cli command shares, on QCommandLineParser.
//
// A command declares its options and positional arguments, then hands its work
// to run(), which parses, answers --help, and turns every usage error into
// "kestrune-cli: <command>: <message>" on standard error with exit status 2:
//
//     int runSync(const QStringList &args)
//     {
//         CommandArgs cl(u"sync"_s, u"Match slave clips to LTC clips."_s);
//         cl.addRepeatedOption(u"ltc"_s, u"PATH"_s, u"LTC clip or folder."_s);
//         cl.addOption(u"rate"_s, u"RATE"_s, u"Project frame rate."_s);
//         cl.addOption(u"offset"_s, u"S"_s, u"Seconds added to the slaves."_s);
//         cl.addOption(u"start-from"_s, u"WHERE"_s, u"start, middle or end."_s);
//         cl.addFlag(u"expect-breaks"_s, u"Look for breaks in the LTC."_s);
//         return cl.run(args, [&] {
//             const QStringList ltc = cl.values(u"ltc"_s); // every --ltc, in order
//             const QString rate = cl.projectRate(u"rate"_s).value_or(kDefaultProjectRate);
//             const double offset = cl.number(u"offset"_s).value_or(0.0);
//             const std::optional<QString> from = cl.oneOf(u"start-from"_s, { "start", "middle", "end" });
//             if (ltc.isEmpty())
//                 cl.fail(u"give at least one --ltc PATH"_s); // status 2
//             ...
//             return 0;
//         });
//     }
//
// (u"..."_s stands for QStringLiteral("...") here.) The texts stored in the
// preferences come from prefs/prefkeys.h: kProjectRates, kLtcRates and
// kStartFromOptions ("start" -> "Search from start").
//
// Parsing rules (those of QCommandLineParser): "--name VALUE" and "--name=VALUE";
// "-name" is read as "--name"; options may come before or after positional
// arguments; everything after "--" is positional (for paths that start with a
// dash). A value is taken as it is, so "--frames -1" works. "-h" and "--help"
// print the command's help on standard output and give status 0, even beside
// other arguments.
//
// Usage errors found by run() itself: an unknown option, a missing value, a
// value given to a flag, an option declared once given twice, and positional
// arguments for a command that declares none. The checked getters (number(),
// wholeNumber(), oneOf(), onOff(), projectRate()) and fail() report through
// the same path; they may only be called inside the body given to run().

#include <QCommandLineParser>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>

namespace kestrune::cli {

// "kestrune-cli: <message>" on standard error.
void printError(const QString &message);
// One line on standard output (the commands' JSON).
void printLine(const QByteArray &line);

// A bad command line; run() prints it with the command's name and returns 2.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};

class CommandArgs {
public:
    // `command` as typed after "kestrune-cli"; `description` is the help's first paragraph.
    CommandArgs(const QString &command, const QString &description);

    // ---- declaring (option names without dashes: "rate" for --rate)
    void addFlag(const QString &name, const QString &help);
    // An option with one value; given twice it is a usage error.
    void addOption(const QString &name, const QString &valueName, const QString &help);
    // An option that may be given any number of times; values() lists them all.
    void addRepeatedOption(const QString &name, const QString &valueName, const QString &help);
    // A positional argument for the help text; `syntax` is its form in the
    // usage line ("FILE.wav", "PATH..."). The command checks the count itself.
    void addPositional(const QString &name, const QString &help, const QString &syntax);

    // Parses `args` (the arguments after the command's name) and runs `body`,
    // whose result is the exit status. --help: prints helpText() on standard
    // output and returns 0 without running `body`. A usage error, from the
    // parse or thrown out of `body` (UsageError, fail(), the checked getters),
    // prints "kestrune-cli: <command>: <message>" and returns 2; so does any
    // other std::exception leaving `body`.
    int run(const QStringList &args, const std::function<int()> &body);

    // ---- raw values
    bool isSet(const QString &name) const;
    // The option's value; std::nullopt when it was not given.
    std::optional<QString> value(const QString &name) const;
    // Every value of the option in command-line order (empty when not given).
    QStringList values(const QString &name) const;
    QStringList positionals() const;

    // ---- checked values: std::nullopt when the option was not given, a
    // UsageError naming the option and the text when its value is bad.

    // A decimal number (blanks around it allowed); not infinite, not NaN.
    std::optional<double> number(const QString &name) const;
    // A whole number within [min, max]; "48000.0" counts as whole. `what` ends
    // the error message ("a channel number (0, 1, ...)"); by default it names the range.
    std::optional<qint64> wholeNumber(
        const QString &name, qint64 min, qint64 max, const QString &what = QString()) const;
    // One of `allowed`, compared exactly.
    std::optional<QString> oneOf(const QString &name, const QStringList &allowed) const;
    // "on" or "off".
    std::optional<bool> onOff(const QString &name) const;
    // One of the twelve project frame rates (kProjectRates: "23.976" ... "60").
    std::optional<QString> projectRate(const QString &name) const;

    // ---- reporting
    // Throws UsageError(message): run() prints it and returns 2.
    [[noreturn]] void fail(const QString &message) const;
    // Prints "kestrune-cli: <command>: <message>" on standard error and returns 2,
    // for failures found after the arguments were accepted (an unreadable file).
    int error(const QString &message) const;
    // The same line, for problems that do not end the command (a file skipped).
    void warn(const QString &message) const;

    QString command() const { return m_command; }
    // "Usage: kestrune-cli <command> [options] <positional syntax>", the
    // description and the list of options and arguments.
    QString helpText() const;

private:
    void declare(const QString &name, const QString &help, const QString &valueName, bool repeated);
    QString checkParsed(const QStringList &args); // parses; empty when the arguments are usable

    QString m_command;
    QCommandLineParser m_parser;
    QStringList m_singleValued; // options that may be given once
    QStringList m_syntax; // positional syntax for the usage line
};

} // namespace kestrune::cli
