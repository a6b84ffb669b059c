// kestrune-cli: the console front of Kestrune. It uses the same core
// libraries as the desktop program and never links QtWidgets.

#include "commands.h"

#include <QCoreApplication>
#include <cstdio>

using namespace kestrune::cli;

namespace {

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
    "\n"
    "Rates: 23.976 24 25 29.97 29.97d 30 47.952 48 50 59.94 59.94d 60\n";

} // namespace

namespace kestrune::cli {

void printError(const QString &message)
{
    std::fprintf(stderr, "kestrune-cli: %s\n", message.toLocal8Bit().constData());
}

void printLine(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace kestrune::cli

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kestrune"));
    QCoreApplication::setOrganizationName(QStringLiteral("BKW"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRUNE_VERSION));

    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")) {
        std::fputs(kUsage, args.isEmpty() ? stderr : stdout);
        return args.isEmpty() ? 2 : 0;
    }
    if (args.first() == QLatin1String("--version")) {
        printLine(QByteArray("kestrune-cli ") + KESTRUNE_VERSION);
        return 0;
    }
    const QString command = args.takeFirst();
    if (command == QLatin1String("tc"))
        return runTc(args);
    if (command == QLatin1String("decode"))
        return runDecode(args);
    if (command == QLatin1String("probe"))
        return runProbe(args);
    printError(QStringLiteral("unknown command \"%1\" (see --help)").arg(command));
    return 2;
}
