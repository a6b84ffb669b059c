#include "commands.h"

namespace kestrune::cli {

int runDecode(const QStringList &)
{
    printError(QStringLiteral("decode: not available in this build"));
    return 2;
}

} // namespace kestrune::cli
