#include "commands.h"

namespace kestrune::cli {

int runProbe(const QStringList &)
{
    printError(QStringLiteral("probe: not available in this build"));
    return 2;
}

} // namespace kestrune::cli
