// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Sub-commands of kestrune-cli. Each gets the arguments after its name and
// returns the process exit status: 0 success, 1 "nothing found" / partial
// failure as the command describes, 2 bad usage or unreadable input.

#include "cliargs.h"

#include <QStringList>

namespace kestrune::cli {

int runTc(const QStringList &args);
int runDecode(const QStringList &args);
int runProbe(const QStringList &args);
int runSync(const QStringList &args);
int runRevert(const QStringList &args);

} // namespace kestrune::cli
