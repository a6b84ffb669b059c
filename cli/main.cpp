// SPDX-License-Identifier: GPL-3.0-or-later
// kestrune-cli: the console front of Kestrune. It uses the same core
// libraries as the desktop program and never links QtWidgets.

#include "commands.h"

#include "prefs/prefkeys.h"

#include <QCoreApplication>
#include <cstdio>

using namespace kestrune::cli;

namespace {

// Picks a sub-command by the first argument and returns its result as the exit status of the
// process. Requests for help or the version are answered first, without running a command. The
// usage text is this constant followed by a line of rates built at run time.
const char *kUsage =
    "Usage: kestrune-cli [--help] [--version] COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  tc --rate RATE (--tc TEXT | --frames N | --seconds S | --samples N [--samrate HZ])\n"
    "      Convert a time at a frame rate; prints {\"tc\", \"frames\", \"secs\", \"sam\"} as JSON.\n"
    "  decode [--channel N] [--ltc-fps RATE] [--rate RATE] [--expect-breaks] FILE.wav\n"
    "      Decode LTC from a 48 kHz 16-bit WAV file; prints the result as JSON.\n"
    "      Exit status 1 when the file holds no LTC.\n"
    "  probe [--rate RATE] PATH...\n"
    "      Read the timecode, duration, rate and audio layout of media files and\n"
    "      folders (searched with all subfolders); prints a JSON array.\n"
    "  sync [--ltc PATH]... [--slaves PATH]... [--render DIR] [--alter-ltc] [--alter-slaves] [options]\n"
    "      Scan the LTC clips, guess the clips without LTC and match the clips to sync,\n"
    "      as the window does; prints one JSON object. Exit status 1 without LTC clips.\n"
    "      --render DIR renders the clips with their matched sound into new files;\n"
    "      --alter-ltc and --alter-slaves then write the starts found into the files.\n"
    "  revert PATH...\n"
    "      Bring back the movie QuickTime-family files had before their timecode was\n"
    "      rewritten; prints a JSON array. Exit status 1 when a file was not reverted.\n"
    "\n"
    "\"kestrune-cli COMMAND --help\" describes the options of a command.\n"
    "\n";

void printUsage(FILE *to)
{
    // fputs writes the text as it stands, so a percent sign added to kUsage would not be taken as
    // a format.
    std::fputs(kUsage, to);
    // The rates come from the table that the tc help also uses, so the two lists agree. The
    // temporary byte array lives until the end of the full expression, which keeps the constData
    // pointer valid during fprintf.
    std::fprintf(to, "Rates: %s\n",
        kestrune::tableTexts(kestrune::kProjectRates).join(QLatin1Char(' ')).toLatin1().constData());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kestrune"));
    QCoreApplication::setOrganizationName(QStringLiteral("BKW"));
    // QStringLiteral needs a string literal, so KESTRUNE_VERSION must be defined as a quoted
    // string.
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRUNE_VERSION));

    QStringList args = app.arguments().mid(1);
    // isEmpty has to come first, because first() must not be called on an empty list. Only the
    // first argument is examined, so "tc --help" passes through to runTc.
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")) {
        // A bare call is bad usage: the text goes to stderr with status 2. Help that was asked for
        // goes to stdout with status 0.
        printUsage(args.isEmpty() ? stderr : stdout);
        return args.isEmpty() ? 2 : 0;
    }
    if (args.first() == QLatin1String("--version")) {
        printLine(QByteArray("kestrune-cli ") + KESTRUNE_VERSION);
        return 0;
    }
    // The list can't be empty here. takeFirst also removes the name, so "probe a.mov" leaves
    // runProbe with just "a.mov".
    const QString command = args.takeFirst();
    if (command == QLatin1String("tc"))
        return runTc(args);
    if (command == QLatin1String("decode"))
        return runDecode(args);
    if (command == QLatin1String("probe"))
        return runProbe(args);
    if (command == QLatin1String("sync"))
        return runSync(args);
    if (command == QLatin1String("revert"))
        return runRevert(args);
    // Names are compared exactly, including case, so "TC" ends here too.
    printError(QStringLiteral("unknown command \"%1\" (see --help)").arg(command));
    return 2;
}
