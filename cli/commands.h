#pragma once
// Sub-commands of kestrune-cli. Each gets the arguments after its name and
// returns the process exit status: 0 success, 1 "nothing found" / partial
// failure as the command describes, 2 bad usage or unreadable input.

#include <QStringList>

namespace kestrune::cli {

int runTc(const QStringList &args);
int runDecode(const QStringList &args);
int runProbe(const QStringList &args);

// Helpers shared by the commands.
void printError(const QString &message); // "kestrune-cli: <message>" on standard error
void printLine(const QByteArray &line);  // one line on standard output

} // namespace kestrune::cli
