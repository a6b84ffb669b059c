// SPDX-License-Identifier: GPL-3.0-or-later
#include "cliargs.h"

#include "prefs/prefkeys.h"
#include "timecode/numtext.h"

#include <QRegularExpression>

#include <cmath>
#include <cstdio>
#include <limits>

namespace kestrune::cli {

namespace {

    const QString kHelp = QStringLiteral("help");

    QString dashed(const QString &name)
    {
        return QStringLiteral("--") + name;
    }

    // The option as the user typed it ("-bogus", "--bogus=1" -> "--bogus"),
    // for QCommandLineParser reports unknown names without their dashes.
    QString asTyped(const QStringList &args, const QString &name)
    {
        for (const QString &arg : args) {
            // Words after "--" are positional, so one that looks like the option must not be
            // quoted as the culprit.
            if (arg == QLatin1String("--"))
                break;
            if (!arg.startsWith(QLatin1Char('-')))
                continue;
            // For "-bogus=1" one dash is skipped and the text is cut at "=", so "-bogus" is
            // compared as "bogus" and returned with its single dash.
            const qsizetype dashes = arg.startsWith(QLatin1String("--")) ? 2 : 1;
            const qsizetype equals = arg.indexOf(QLatin1Char('='));
            const QString typed = equals < 0 ? arg : arg.left(equals);
            if (typed.mid(dashes) == name)
                return typed;
        }
        // Reached when no argument has this exact name; the message then shows the long form.
        return dashed(name);
    }

    // QCommandLineParser's other messages in the wording of this program.
    QString reworded(const QString &qtMessage)
    {
        // These patterns match Qt's English texts. A message in any other wording falls through
        // both and is returned unchanged, so nothing is lost, only less uniform.
        static const QRegularExpression missing(QStringLiteral("^Missing value after '(.+)'\\.$"));
        static const QRegularExpression unexpected(QStringLiteral("^Unexpected value after '(.+)'\\.$"));
        if (const auto m = missing.match(qtMessage); m.hasMatch())
            return QStringLiteral("%1 needs a value").arg(m.captured(1));
        if (const auto m = unexpected.match(qtMessage); m.hasMatch())
            return QStringLiteral("%1 takes no value").arg(m.captured(1));
        return qtMessage;
    }

} // namespace

void printError(const QString &message)
{
    std::fprintf(stderr, "kestrune-cli: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
}

void printLine(const QByteArray &line)
{
    // Written by size, not as a C string, so a zero byte inside the line does not cut it short.
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    // Standard output is usually block-buffered when piped; the flush lets a reading program have
    // the line at once.
    std::fflush(stdout);
}

// The text is stored as UTF-8, and message() decodes it as UTF-8, so paths with non-ASCII letters
// come back intact.
UsageError::UsageError(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

CommandArgs::CommandArgs(const QString &command, const QString &description)
    : m_command(command)
{
    m_parser.setApplicationDescription(description);
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    m_parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    m_parser.addOption(QCommandLineOption({ QStringLiteral("h"), kHelp }, QStringLiteral("Show this help.")));
}

void CommandArgs::declare(const QString &name, const QString &help, const QString &valueName, bool repeated)
{
    // An empty `valueName` is what makes the option a flag; Qt then rejects "--name=x" as an
    // unexpected value.
    const QCommandLineOption option = valueName.isEmpty()
        ? QCommandLineOption(name, help)
        : QCommandLineOption(
            name, repeated ? help + QStringLiteral(" (may be given more than once)") : help, valueName);
    // addOption() refuses a name already taken, such as "h" or "help" from the constructor. That
    // is a mistake in the command, not in what the user typed, hence logic_error and not
    // UsageError.
    if (!m_parser.addOption(option))
        throw std::logic_error("kestrune-cli " + m_command.toStdString() + ": option " + name.toStdString()
            + " cannot be declared");
    // Flags are not listed, so repeating one is accepted; only options with a value are held to
    // one use.
    if (!valueName.isEmpty() && !repeated)
        m_singleValued << name;
}

void CommandArgs::addFlag(const QString &name, const QString &help)
{
    declare(name, help, QString(), false);
}

void CommandArgs::addOption(const QString &name, const QString &valueName, const QString &help)
{
    declare(name, help, valueName, false);
}

void CommandArgs::addRepeatedOption(const QString &name, const QString &valueName, const QString &help)
{
    declare(name, help, valueName, true);
}

void CommandArgs::addPositional(const QString &name, const QString &help, const QString &syntax)
{
    m_parser.addPositionalArgument(name, help, syntax);
    // Kept apart from Qt's copy for two uses: helpText() builds the usage line from it, and
    // checkParsed() takes an empty list to mean that the command accepts no positional arguments.
    m_syntax << syntax;
}

QString CommandArgs::checkParsed(const QStringList &args)
{
    // QCommandLineParser skips the first element, the program's name.
    QCommandLineParser &parser = m_parser;
    // parse() only reports a failure, where process() would print its own message and end the
    // program. The joined name stands in for the program's name that Qt skips.
    if (!parser.parse(QStringList { QStringLiteral("kestrune-cli ") + m_command } + args)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            return QStringLiteral("unknown option \"%1\" (see --help)").arg(asTyped(args, unknown.first()));
        return reworded(parser.errorText());
    }
    // Qt accepts repeats and value() would quietly give the last one, so "--rate 24 --rate 25" has
    // to be caught here.
    for (const QString &name : m_singleValued) {
        if (parser.values(name).size() > 1)
            return QStringLiteral("%1 given more than once").arg(dashed(name));
    }
    // Only commands without positionals are checked here; how many a command accepts is left to
    // its body.
    if (m_syntax.isEmpty() && !parser.positionalArguments().isEmpty())
        return QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first());
    return {};
}

int CommandArgs::run(const QStringList &args, const std::function<int()> &body)
{
    const QString problem = checkParsed(args);
    // Asked before the problem is reported: Qt goes on collecting options after an unknown one, so
    // "--bogus --help" still prints the help and gives 0.
    if (m_parser.isSet(kHelp)) {
        printLine(helpText().toLocal8Bit());
        return 0;
    }
    if (!problem.isEmpty())
        return error(problem);
    // The checked getters leave the body by throwing, and this is where they land. An exception
    // not derived from std::exception passes through to the caller.
    try {
        return body();
    } catch (const UsageError &e) {
        return error(e.message());
    } catch (const std::exception &e) {
        return error(QString::fromUtf8(e.what()));
    }
}

// ---------------------------------------------------------------- values

bool CommandArgs::isSet(const QString &name) const
{
    return m_parser.isSet(name);
}

std::optional<QString> CommandArgs::value(const QString &name) const
{
    // isSet() tells "--name=" (given, empty text) from an option that is absent; value() alone
    // gives an empty string for both.
    if (!m_parser.isSet(name))
        return std::nullopt;
    return m_parser.value(name);
}

QStringList CommandArgs::values(const QString &name) const
{
    return m_parser.values(name);
}

QStringList CommandArgs::positionals() const
{
    return m_parser.positionalArguments();
}

std::optional<double> CommandArgs::number(const QString &name) const
{
    const std::optional<QString> text = value(name);
    if (!text)
        return std::nullopt;
    double v = 0;
    // fail() does not return, so the value handed back below has parsed and is finite.
    if (!parseNumber(*text, &v) || !std::isfinite(v))
        fail(QStringLiteral("%1 \"%2\" is not a number").arg(dashed(name), *text));
    return v;
}

std::optional<qint64> CommandArgs::wholeNumber(
    const QString &name, qint64 min, qint64 max, const QString &what) const
{
    const std::optional<QString> text = value(name);
    if (!text)
        return std::nullopt;
    double v = 0;
    // Parsed as a double so that "48000.0" passes, while 2.5 fails because its truncation is 2.
    // The finite test comes before the comparisons, and both bounds are inclusive.
    const bool ok = parseNumber(*text, &v) && std::isfinite(v) && v == std::trunc(v)
        && v >= static_cast<double>(min) && v <= static_cast<double>(max);
    if (!ok) {
        QString expected = what;
        // The default wording leaves out an upper bound that is just the type's limit. With min 1
        // and max 8, the text "9" ends in "is not a whole number from 1 to 8".
        if (expected.isEmpty())
            expected = max == std::numeric_limits<qint64>::max()
                ? QStringLiteral("a whole number of at least %1").arg(min)
                : QStringLiteral("a whole number from %1 to %2").arg(min).arg(max);
        fail(QStringLiteral("%1 \"%2\" is not %3").arg(dashed(name), *text, expected));
    }
    return static_cast<qint64>(v);
}

std::optional<QString> CommandArgs::oneOf(const QString &name, const QStringList &allowed) const
{
    const std::optional<QString> text = value(name);
    if (text && !allowed.contains(*text))
        fail(QStringLiteral("%1 \"%2\" is not one of %3")
                 .arg(dashed(name), *text, allowed.join(QLatin1Char(' '))));
    return text;
}

std::optional<bool> CommandArgs::onOff(const QString &name) const
{
    // oneOf() compares exactly, so "ON" or "1" is a usage error and whatever is not "on" below
    // must be "off".
    const std::optional<QString> text = oneOf(name, { QStringLiteral("on"), QStringLiteral("off") });
    if (!text)
        return std::nullopt;
    return *text == QLatin1String("on");
}

std::optional<QString> CommandArgs::projectRate(const QString &name) const
{
    return oneOf(name, tableTexts(kProjectRates));
}

// ---------------------------------------------------------------- reporting

void CommandArgs::fail(const QString &message) const
{
    throw UsageError(message);
}

int CommandArgs::error(const QString &message) const
{
    warn(message);
    return 2;
}

void CommandArgs::warn(const QString &message) const
{
    printError(m_command + QStringLiteral(": ") + message);
}

QString CommandArgs::helpText() const
{
    // Qt's usage line names the executable only; the rest (description,
    // options, arguments) is kept as it lays it out.
    QString usage = QStringLiteral("Usage: kestrune-cli %1 [options]").arg(m_command);
    for (const QString &syntax : m_syntax)
        usage += QLatin1Char(' ') + syntax;
    const QString qt = m_parser.helpText();
    // Qt's text is cut at its first newline, which is kept, so the new usage line joins the rest
    // without a gap. For decode it reads "Usage: kestrune-cli decode [options] FILE.wav".
    const qsizetype firstLineEnd = qt.indexOf(QLatin1Char('\n'));
    QString text = firstLineEnd < 0 ? usage : usage + qt.mid(firstLineEnd);
    // printLine() adds the final newline itself.
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

} // namespace kestrune::cli
