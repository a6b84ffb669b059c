#include "commands.h"
int kestrune::cli::runTc(const QStringList &) { return 2; }
