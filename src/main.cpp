// SPDX-License-Identifier: GPL-3.0-or-later
// kestrune: the desktop program. Answers --help and --version, sets up the application
// (dark theme, style sheet) and runs the main window.

#include "prefs/prefs.h"
#include "prefs/resources.h"
#include "ui/mywindow.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QMessageBox>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

using namespace kestrune;

namespace {

const char *kUsage
    = "Usage: kestrune [--help] [--version] [QT-OPTION]...\n"
      "\n"
      "Kestrune lines up the clips of a shoot by the SMPTE linear timecode (LTC) recorded\n"
      "in their audio, and delivers the result as FCP7 XML and FCPXML timelines, as new\n"
      "renders made by FFmpeg, or by rewriting the timecode inside the clips. Clips are\n"
      "picked or dropped in the window; kestrune-cli does the same work from a terminal.\n"
      "\n"
      "Options:\n"
      "  -h, --help     print this help and exit\n"
      "  --version      print the version and exit\n"
      "\n"
      "Qt's own options are passed on to Qt, for example -platform NAME, -style NAME,\n"
      "-qwindowgeometry WxH+X+Y, -reverse.\n"
      "\n"
      "Settings are kept in $XDG_DATA_HOME/BKW/Kestrune (~/.local/share/BKW/Kestrune),\n"
      "codec presets in its presets folder. The manual opens with F1 (Help > Open the manual);\n"
      "see also kestrune(1) and kestrune-cli(1).\n";

// The command-line options that Qt's application classes read themselves (QGuiApplication,
// QApplication and the X11 platform), with and without a value. Qt accepts them with one
// dash or two.
const char *const kQtOptionsWithValue[] = { "platform", "platformpluginpath", "platformtheme", "plugin",
    "qwindowgeometry", "geometry", "qwindowtitle", "title", "qwindowicon", "icon", "session", "style",
    "stylesheet", "display", "name", "visual" };
const char *const kQtFlags[] = { "reverse", "testability", "widgetcount", "nograb", "dograb", "sync" };
const char *const kQtOptionsJoined[] = { "style=", "stylesheet=", "qmljsdebugger=" };

enum class Launch { Window, Help, Version, BadArgument };

// Reads the arguments before any application object exists, so that --help, --version
// and a mistake work on a machine without a display. Everything Qt reads is left to it.
Launch readArguments(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h"))
            return Launch::Help;
        if (!std::strcmp(arg, "--version"))
            return Launch::Version;
    }
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] != '-' || arg[1] == '\0') {
            std::fprintf(stderr,
                "kestrune: unexpected argument \"%s\": the window takes no files on the command line "
                "(pick or drop the clips in the window, or use kestrune-cli; see kestrune --help)\n",
                arg);
            return Launch::BadArgument;
        }
        const char *name = arg + (arg[1] == '-' ? 2 : 1);
        bool known = false;
        for (const char *option : kQtOptionsWithValue) {
            if (!std::strcmp(name, option)) {
                if (i + 1 >= argc) {
                    std::fprintf(stderr, "kestrune: %s needs a value (see kestrune --help)\n", arg);
                    return Launch::BadArgument;
                }
                ++i;
                known = true;
            }
        }
        for (const char *flag : kQtFlags)
            known = known || !std::strcmp(name, flag);
        for (const char *joined : kQtOptionsJoined)
            known = known || !std::strncmp(name, joined, std::strlen(joined));
        if (!known) {
            std::fprintf(stderr, "kestrune: unknown option \"%s\" (see kestrune --help)\n", arg);
            return Launch::BadArgument;
        }
    }
    return Launch::Window;
}

} // namespace

int main(int argc, char *argv[])
{
    switch (readArguments(argc, argv)) {
    case Launch::Help:
        std::fputs(kUsage, stdout);
        return 0;
    case Launch::Version:
        std::printf("kestrune %s\n", kProgramVersion);
        return 0;
    case Launch::BadArgument:
        return 2;
    case Launch::Window:
        break;
    }

    // Per-screen scale factors from the platform. Qt 6 always scales for high DPI and
    // reads neither this Qt 5 variable nor the obsolete attribute AA_EnableHighDpiScaling;
    // the variable stays set for the process (and the processes it starts) all the same.
    qputenv("QT_AUTO_SCREEN_SCALE_FACTOR", "1");

    QApplication::setApplicationName(QStringLiteral("Kestrune"));
    QApplication::setOrganizationName(QStringLiteral("BKW"));
    QApplication::setApplicationVersion(QString::fromLatin1(kProgramVersion));
    // the installed desktop entry and icon (data/): what docks and task bars show for the window
    QGuiApplication::setDesktopFileName(QStringLiteral(KESTRUNE_APP_ID));
    QApplication app(argc, argv);
    app.setWindowIcon(QIcon::fromTheme(QStringLiteral(KESTRUNE_APP_ID)));

    // The dark look is optional.
    const QString themes = findResource(QStringLiteral("themes"));
    QString themeError;
    if (themes.isEmpty()
        || !applyTheme(app, QDir(themes).filePath(QStringLiteral("dark.json")), &themeError)) {
        std::puts("failed to import resources.themes.dark");
        std::fflush(stdout);
        if (!themeError.isEmpty())
            std::fprintf(stderr, "kestrune: %s\n", qPrintable(themeError));
    }

    // The style sheet is not.
    const QString css = findResource(QStringLiteral("style.css"));
    QFile cssFile(css);
    if (css.isEmpty() || !cssFile.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "kestrune: cannot read the style sheet style.css%s\n",
            css.isEmpty() ? " (not found among the program's resources)"
                          : qPrintable(QStringLiteral(" (%1: %2)").arg(css, cssFile.errorString())));
        return 1;
    }
    app.setStyleSheet(QString::fromUtf8(cssFile.readAll()));

    std::unique_ptr<Mywindow> window;
    try {
        window = std::make_unique<Mywindow>();
    } catch (const std::exception &e) {
        const QString message
            = QStringLiteral("Kestrune cannot start: %1").arg(QString::fromLocal8Bit(e.what()));
        std::fprintf(stderr, "kestrune: %s\n", qPrintable(message));
        QMessageBox::critical(nullptr, QStringLiteral("Kestrune"), message);
        return 1;
    }
    window->show();
    return app.exec();
}
