// SPDX-License-Identifier: GPL-3.0-or-later
#include "cliphost.h"

#include <QDateTime>
#include <QFileInfo>

namespace kestrune {

double fileCreationDate(const QString &path)
{
    const QFileInfo fi(path);
    QDateTime t = fi.birthTime();
    if (!t.isValid())
        t = fi.lastModified();
    if (!t.isValid())
        return 0;
    return static_cast<double>(t.toMSecsSinceEpoch()) / 1000.0;
}

} // namespace kestrune
