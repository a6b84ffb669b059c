// SPDX-License-Identifier: GPL-3.0-or-later
#include "ale.h"

namespace kestrune {

AleDocument makeAle(const TimelineSnapshot &)
{
    return { QStringLiteral("the ALE writer is not built yet"), {} };
}

} // namespace kestrune
