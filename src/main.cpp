// kestrune: the desktop program. Sets up the application (dark theme, style sheet) and
// runs the main window.

#include "prefs/resources.h"
#include "ui/mywindow.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <cstdio>
#include <exception>
#include <memory>

using namespace kestrune;

int main(int argc, char *argv[])
{
    // Per-screen scale factors from the platform. Qt 6 always scales for high DPI and
    // reads neither this Qt 5 variable nor the obsolete attribute AA_EnableHighDpiScaling;
    // the variable stays set for the process (and the processes it starts) all the same.
    qputenv("QT_AUTO_SCREEN_SCALE_FACTOR", "1");

    QApplication::setApplicationName(QStringLiteral("Kestrune"));
    QApplication::setOrganizationName(QStringLiteral("BKW"));
    QApplication::setApplicationVersion(QStringLiteral(KESTRUNE_VERSION));
    QApplication app(argc, argv);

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
