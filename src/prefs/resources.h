// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Finding the application's own files ("style.css", "themes", "manual.pdf",
// "courbd.ttf", ...) whether the program runs from the build tree, from an
// unpacked folder or from an installed copy.

#include <QString>
#include <QStringList>

namespace kestrune {

// The folders searched, in order: $KESTRUNE_RESOURCES (when set),
// <exeDir>/../resources, <exeDir>/resources, <exeDir>/../share/kestrune/resources.
QStringList resourceDirs(const QString &exeDir);

// Path of the first file or folder called `name` among `dirs`; empty when none has it.
QString findResourceIn(const QString &name, const QStringList &dirs);

// Folder of the running executable (works with or without a QCoreApplication).
QString executableDir();

// findResourceIn(name, resourceDirs(executableDir())).
QString findResource(const QString &name);

} // namespace kestrune
