// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shared start-up of the widget tests: the offscreen platform and a home, data,
// configuration and runtime folder of their own, made before the application exists,
// so that nothing a test does reaches the real user's settings.

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

// Expands to the test program's main, so it is used once per executable. The environment is set
// first because Qt picks its platform plugin while QApplication is constructed, and child
// processes started by a test inherit the same folders. A QT_QPA_PLATFORM that is already set is
// kept, so the tests can also be run on a real display. The runtime folder is limited to its
// owner, as XDG_RUNTIME_DIR requires. Since home is declared first, it is destroyed last, and the
// folders exist until the test object and the application are gone. The exit code comes from
// qExec, which returns 0 when no test failed.
#define KESTRUNE_UI_TEST_MAIN(TestClass)                                                                     \
    int main(int argc, char *argv[])                                                                         \
    {                                                                                                        \
        QTemporaryDir home;                                                                                  \
        if (!home.isValid()) {                                                                               \
            std::fprintf(stderr, "cannot make a temporary home\n");                                          \
            return 1;                                                                                        \
        }                                                                                                    \
        QDir(home.path()).mkpath(QStringLiteral("runtime"));                                                 \
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")),                                      \
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);                       \
        qputenv("HOME", home.path().toLocal8Bit());                                                          \
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());                       \
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());                   \
        qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toLocal8Bit());                     \
        qputenv("XDG_RUNTIME_DIR", home.filePath(QStringLiteral("runtime")).toLocal8Bit());                  \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                                                  \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                                         \
        QApplication::setApplicationName(QStringLiteral("Kestrune"));                                        \
        QApplication::setOrganizationName(QStringLiteral("BKW"));                                            \
        QApplication app(argc, argv);                                                                        \
        TestClass test;                                                                                      \
        return QTest::qExec(&test, argc, argv);                                                              \
    }
