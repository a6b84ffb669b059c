// SPDX-License-Identifier: GPL-3.0-or-later
#include "resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace kestrune {

// Turns a resource name into an absolute path: the executable's folder yields a list of candidate
// folders, and the first one that holds the name wins. The environment's folder goes first, so it
// can override the files lying near the executable.
QStringList resourceDirs(const QString &exeDir)
{
    QStringList dirs;
    const QString fromEnv = qEnvironmentVariable("KESTRUNE_RESOURCES");
    if (!fromEnv.isEmpty())
        dirs << QDir::cleanPath(fromEnv);
    // An empty exeDir would make QDir stand for the working directory, so it adds no folders.
    if (!exeDir.isEmpty()) {
        const QDir exe(exeDir);
        dirs << QDir::cleanPath(exe.filePath(QStringLiteral("../resources")))
             << QDir::cleanPath(exe.filePath(QStringLiteral("resources")))
             << QDir::cleanPath(exe.filePath(QStringLiteral("../share/kestrune/resources")));
    }
    return dirs;
}

QString findResourceIn(const QString &name, const QStringList &dirs)
{
    // An empty name would resolve to the first existing folder itself.
    if (name.isEmpty())
        return {};
    for (const QString &dir : dirs) {
        const QFileInfo candidate(QDir(dir).filePath(name));
        if (candidate.exists())
            return candidate.absoluteFilePath();
    }
    return {};
}

QString executableDir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
#if defined(Q_OS_LINUX)
    // No application object (tests, early start-up): ask the kernel.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (!exe.isEmpty())
        return QFileInfo(exe).absolutePath();
#endif
    return {};
}

QString findResource(const QString &name)
{
    return findResourceIn(name, resourceDirs(executableDir()));
}

} // namespace kestrune
