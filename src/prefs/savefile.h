// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one way Kestrune writes a whole file: through a temporary file beside it that
// replaces the file only when it is complete, so that a failure (a full disk, a
// read-only card, a crash) leaves the old file as it was and no half-written one.

#include <QByteArray>
#include <QString>

namespace kestrune {

// Returns an empty text on success, else the reason (the system's error text).
QString saveWholeFile(const QString &path, const QByteArray &bytes);

} // namespace kestrune
