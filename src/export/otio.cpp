// SPDX-License-Identifier: GPL-3.0-or-later
#include "otio.h"

namespace kestrune {

OtioDocument makeOtio(const TimelineSnapshot &, const QString &)
{
    return { QStringLiteral("the OTIO writer is not built yet"), {} };
}

} // namespace kestrune
