// SPDX-License-Identifier: GPL-3.0-or-later
// The look (dark theme, style sheet) and the program entry's start-up failures.

#include "testfiles.h"
#include "ui/theme.h"
#include "uitest.h"

#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>

using namespace kestrune;
using kestrune::test::readFile;
using kestrune::test::writeFile;

namespace {

// Checks that a theme is applied whole or not at all, that a style sheet parses, and that the
// program exits with an error when its style sheet can't be found. The first three tests act on
// the one application object that main creates, so palette, style and sheet carry over from test
// to test and row to row unless a test resets them. The last test instead runs a copied program as
// a child process and judges it by its exit code, output and the files it leaves.
QStringList g_warnings;

// qInstallMessageHandler takes a plain function pointer with no user data, so the messages have to
// be gathered in a global.
void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg)
        g_warnings << message;
}

} // namespace

// Qt Test runs the private slots in the order declared and calls a test once for each row of the
// slot with the same name plus _data.
class ThemeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void darkThemeIsApplied();
    void brokenThemeChangesNothing_data();
    void brokenThemeChangesNothing();
    void styleSheetParses_data();
    void styleSheetParses();
    void entryStopsWithoutStyleSheet_data();
    void entryStopsWithoutStyleSheet();
};

void ThemeTest::darkThemeIsApplied()
{
    QString error;
    QVERIFY2(applyTheme(*qApp, QStringLiteral(KESTRUNE_TEST_RESOURCES "/themes/dark.json"), &error),
        qPrintable(error));
    QCOMPARE(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
    const QPalette palette = QApplication::palette();
    // Lightness runs from 0 to 255, so the bounds demand dark backgrounds and light text with a
    // gap of more than 100 between them.
    QVERIFY(palette.color(QPalette::Window).lightness() < 80);
    QVERIFY(palette.color(QPalette::Base).lightness() < 80);
    QVERIFY(palette.color(QPalette::WindowText).lightness() > 180);
    QVERIFY(palette.color(QPalette::Text).lightness() > 180);
    // disabled texts are dimmer than enabled ones, but readable
    const int disabled = palette.color(QPalette::Disabled, QPalette::Text).lightness();
    QVERIFY(disabled < palette.color(QPalette::Active, QPalette::Text).lightness());
    QVERIFY(disabled > palette.color(QPalette::Window).lightness());
}

void ThemeTest::brokenThemeChangesNothing_data()
{
    QTest::addColumn<QByteArray>("content");
    // Empty content stands for no file at all: the test then skips writing it.
    QTest::newRow("missing file") << QByteArray();
    QTest::newRow("not JSON") << QByteArray("{ \"palette\": ");
    QTest::newRow("not an object") << QByteArray("[1, 2]");
    QTest::newRow("unknown style") << QByteArray("{ \"style\": \"NoSuchStyle\", \"palette\": {} }");
    // The valid Window entry beside the misspelled one would show up as a changed palette if
    // entries were applied before all of them were checked.
    QTest::newRow("unknown role") << QByteArray(
        "{ \"palette\": { \"Window\": \"#000000\", \"Wndow\": \"#111111\" } }");
    // Five hex digits: QColor accepts 3, 6, 8, 9 or 12 after the #.
    QTest::newRow("not a colour") << QByteArray("{ \"palette\": { \"Window\": \"#00000\" } }");
    QTest::newRow("bad disabled colour") << QByteArray("{ \"palette\": { \"Window\": \"#000000\" }, "
                                                       "\"disabled\": { \"Text\": 12 } }");
}

void ThemeTest::brokenThemeChangesNothing()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("theme.json"));
    if (!content.isEmpty())
        QVERIFY(writeFile(path, content));
    // Starts from a light palette, since darkThemeIsApplied may have left the dark one in place
    // and a partly applied dark theme would then go unnoticed.
    QApplication::setPalette(QPalette(QColor(200, 200, 200)));
    const QPalette before = QApplication::palette();
    const QString styleBefore = QApplication::style()->name();

    QString error;
    QVERIFY(!applyTheme(*qApp, path, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(QApplication::palette(), before);
    QCOMPARE(QApplication::style()->name(), styleBefore);
}

void ThemeTest::styleSheetParses_data()
{
    QTest::addColumn<QByteArray>("sheet");
    QTest::addColumn<bool>("valid");
    QTest::newRow("style.css") << readFile(QStringLiteral(KESTRUNE_TEST_RESOURCES "/style.css")) << true;
    // shows that a broken sheet is noticed
    QTest::newRow("broken") << QByteArray("QPushButton { color: red; ") << false;
}

void ThemeTest::styleSheetParses()
{
    QFETCH(QByteArray, sheet);
    QFETCH(bool, valid);
    // An empty sheet gives no parse warning, so without this check the style.css row could pass
    // with nothing tested.
    QVERIFY(!sheet.isEmpty());

    // Qt parses an application sheet when it styles widgets, and reports errors only then, so some
    // widgets must exist. The window owns the others.
    QMainWindow window;
    auto *button = new QPushButton(QStringLiteral("Scan for LTC"), &window);
    new QLineEdit(&window);
    new QTableWidget(2, 2, &window);
    window.show();

    g_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    qApp->setStyleSheet(QString::fromUtf8(sheet));
    // Polishing and drawing the button make Qt work out its style rules now, while the collecting
    // handler is still installed.
    button->ensurePolished();
    button->grab();
    // The handler and the sheet are put back before the check, because a failing QVERIFY2 returns
    // at once and would leave both in place for later tests.
    qInstallMessageHandler(previous);
    qApp->setStyleSheet(QString());

    // Other warnings don't count. For the broken row parsed is false and valid is false, so the
    // row passes.
    const bool parsed = !g_warnings.join(QLatin1Char('\n')).contains(QStringLiteral("Could not parse"));
    QVERIFY2(parsed == valid, qPrintable(g_warnings.join(QLatin1Char('\n'))));
}

void ThemeTest::entryStopsWithoutStyleSheet_data()
{
    QTest::addColumn<bool>("withTheme");
    QTest::newRow("no resources at all") << false;
    QTest::newRow("theme but no style sheet") << true;
}

void ThemeTest::entryStopsWithoutStyleSheet()
{
    QFETCH(bool, withTheme);
    // a copy of the program in a folder of its own, away from the build's resources
    QTemporaryDir root;
    const QString program = root.filePath(QStringLiteral("bin/kestrune"));
    QDir().mkpath(root.filePath(QStringLiteral("bin")));
    QVERIFY(QFile::copy(QStringLiteral(KESTRUNE_GUI), program));
    if (withTheme) {
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("resources/themes"))));
        QVERIFY(QFile::copy(QStringLiteral(KESTRUNE_TEST_RESOURCES "/themes/dark.json"),
            root.filePath(QStringLiteral("resources/themes/dark.json"))));
    }

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A value inherited from the caller's environment could lead the copy to resources outside its
    // folder.
    env.remove(QStringLiteral("KESTRUNE_RESOURCES"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(program, {});
    // False if the program can't start or still runs after 30 seconds, as it would with a window
    // open.
    QVERIFY(process.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());

    // Comes first because the exit code means nothing after a crash.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY(process.exitCode() != 0);
    // The import message must appear exactly when the theme was left out, while style.css must be
    // named on standard error in both rows.
    QCOMPARE(out.contains(QStringLiteral("failed to import resources.themes.dark")), !withTheme);
    QVERIFY2(err.contains(QStringLiteral("style.css")), qPrintable(err));
    // nothing was set up for a window: no preferences were written
    QVERIFY(!QFileInfo::exists(QDir::home().filePath(QStringLiteral(".local/share/BKW"))));
    QVERIFY(!QFileInfo::exists(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/BKW")));
}

KESTRUNE_UI_TEST_MAIN(ThemeTest)
#include "theme_test.moc"
