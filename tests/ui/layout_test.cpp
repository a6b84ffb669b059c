// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's widget tree: object names, classes, parents, rectangles, texts,
// combo-box items, menus, shortcuts, focus policy and Tab order, the layout at 1280x720
// and maximised, and the translation context.

#include "ui/ui_mainwindow.h"
#include "uitest.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTranslator>

using kestrune::Ui_MainWindow;

namespace {

QString textOf(QWidget *w)
{
    if (auto *g = qobject_cast<QGroupBox *>(w))
        return g->title();
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        return b->text();
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->text();
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->text();
    return QString();
}

// Marks every text of the "MainWindow" context, to show which texts go through it.
class MarkingTranslator : public QTranslator {
public:
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        if (qstrcmp(context, "MainWindow") == 0)
            return QStringLiteral("T:") + QString::fromUtf8(source);
        return QString();
    }
    bool isEmpty() const override { return false; }
};

} // namespace

class LayoutTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        window = new QMainWindow;
        ui = Ui_MainWindow();
        ui.setupUi(window);
    }
    void cleanup() { delete window; }

    void windowAndFixedWidgets();
    void widgets_data();
    void widgets();
    void fixedComboItems_data();
    void fixedComboItems();
    void dataCombosStartEmpty();
    void tables();
    void menus();
    void pushButtonsNeverTakeTabFocus();
    void tabFollowsReadingOrder();
    void shortcuts();
    void layoutFitsAndGrows_data();
    void layoutFitsAndGrows();
    void textsGoThroughMainWindowContext();

private:
    QMainWindow *window = nullptr;
    Ui_MainWindow ui;
};

void LayoutTest::windowAndFixedWidgets()
{
    QCOMPARE(window->objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window->size(), QSize(1280, 720));
    QCOMPARE(window->windowTitle(), QStringLiteral("MainWindow"));
    QCOMPARE(window->centralWidget(), ui.centralwidget);
    QCOMPARE(ui.centralwidget->objectName(), QStringLiteral("centralwidget"));
    QVERIFY(ui.centralwidget->layout() != nullptr);
    QCOMPARE(window->statusBar(), ui.statusbar);
    QCOMPARE(ui.statusbar->objectName(), QStringLiteral("statusbar"));
    QCOMPARE(ui.statusbar->currentMessage(), QString());
    QCOMPARE(ui.menubar->objectName(), QStringLiteral("menubar"));
}

void LayoutTest::widgets_data()
{
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QString>("text");

    struct Row {
        const char *name, *parent, *cls;
        int x, y, w, h;
        const char *text;
    };
    static const Row rows[] = {
        { "groupBox_2", "centralwidget", "QGroupBox", 20, 10, 161, 291, "LTC clip Options:" },
        { "groupBox_4", "centralwidget", "QGroupBox", 190, 10, 161, 221, "Slave clip Options:" },
        { "groupBox_5", "centralwidget", "QGroupBox", 360, 10, 173, 221, "Output Options 1:" },
        { "groupBox_7", "centralwidget", "QGroupBox", 510, 10, 551, 221,
            "Audio Patching: (for creating new files / Output Options 2)" },
        { "groupBox", "centralwidget", "QGroupBox", 1070, 10, 191, 291, "Output Options 2:" },
        { "groupBox_3", "centralwidget", "QGroupBox", 190, 250, 871, 51, "Status" },
        { "label", "centralwidget", "QLabel", 20, 310, 111, 16, "Clips with LTC" },
        { "label_3", "centralwidget", "QLabel", 650, 310, 111, 16, "Clips to slave" },
        { "tableWidget", "centralwidget", "QTableWidget", 20, 330, 611, 411, "" },
        { "tableWidget_2", "centralwidget", "QTableWidget", 650, 330, 611, 411, "" },
        // LTC clip options
        { "pick_ltc_source", "groupBox_2", "QPushButton", 10, 30, 141, 23, "Pick clips with LTC" },
        { "checkBox_sourceSub_source", "groupBox_2", "QCheckBox", 10, 60, 151, 17, "Include subfolders" },
        { "clear_source", "groupBox_2", "QPushButton", 10, 80, 61, 23, "clear" },
        { "resetltc", "groupBox_2", "QPushButton", 90, 80, 61, 23, "reset" },
        { "checkBox_expectBreaks", "groupBox_2", "QCheckBox", 10, 110, 141, 17, "Expect breaks" },
        { "label_2", "groupBox_2", "QLabel", 10, 130, 91, 21, "Scan duration:" },
        { "lineEdit_scanduration", "groupBox_2", "QLineEdit", 110, 130, 41, 20, "" },
        { "label_26", "groupBox_2", "QLabel", 10, 160, 91, 21, "+/- (seconds):" },
        { "lineEdit_masteroffset", "groupBox_2", "QLineEdit", 100, 160, 51, 20, "" },
        { "label_23", "groupBox_2", "QLabel", 10, 190, 61, 21, "LTC FPS:" },
        { "comboBox_ltcfps", "groupBox_2", "QComboBox", 80, 190, 71, 22, "" },
        { "comboBox_startfrom", "groupBox_2", "QComboBox", 10, 220, 141, 22, "" },
        { "scanLtc", "groupBox_2", "QPushButton", 10, 250, 141, 23, "Scan for LTC" },
        // slave clip options
        { "pick_other_clips", "groupBox_4", "QPushButton", 10, 30, 141, 23, "Pick clips to sync" },
        { "checkBox_sourceSub_other", "groupBox_4", "QCheckBox", 10, 60, 151, 17, "Include subfolders" },
        { "clear_other", "groupBox_4", "QPushButton", 10, 80, 71, 23, "clear" },
        { "checkBox_matchOnLTC", "groupBox_4", "QCheckBox", 10, 110, 151, 17, "Match / shift on LTC" },
        { "checkBox_userbitsMustMatch", "groupBox_4", "QCheckBox", 10, 130, 141, 17, "UB must match" },
        { "label_4", "groupBox_4", "QLabel", 10, 160, 81, 21, "Offset: (secs)" },
        { "lineEdit_offset", "groupBox_4", "QLineEdit", 100, 160, 51, 20, "" },
        { "checkBox_bySound", "groupBox_4", "QCheckBox", 10, 190, 151, 17, "Sync by sound" },
        // output options 1
        { "alterTCclips", "groupBox_5", "QPushButton", 10, 30, 121, 23, "Alter LTC clips" },
        { "alterSlaveClips", "groupBox_5", "QPushButton", 10, 60, 121, 23, "Alter Slave clips" },
        { "revert", "groupBox_5", "QPushButton", 10, 140, 121, 23, "Revert Video TC" },
        { "makeXML", "groupBox_5", "QPushButton", 10, 170, 121, 23, "Make XML" },
        { "checkBox_aleOtio", "groupBox_5", "QCheckBox", 5, 197, 166, 17, "Also write ALE and OTIO" },
        // audio patching: four columns of four
        { "label_5", "groupBox_7", "QLabel", 10, 30, 41, 21, "Out 1:" },
        { "label_6", "groupBox_7", "QLabel", 10, 60, 41, 21, "Out 2:" },
        { "label_7", "groupBox_7", "QLabel", 10, 90, 41, 21, "Out 3:" },
        { "label_8", "groupBox_7", "QLabel", 10, 120, 41, 21, "Out 4:" },
        { "label_9", "groupBox_7", "QLabel", 140, 30, 41, 21, "Out 5:" },
        { "label_10", "groupBox_7", "QLabel", 140, 60, 41, 21, "Out 6" },
        { "label_11", "groupBox_7", "QLabel", 140, 90, 41, 21, "Out 7:" },
        { "label_12", "groupBox_7", "QLabel", 140, 120, 41, 21, "Out 8:" },
        { "label_13", "groupBox_7", "QLabel", 270, 30, 41, 21, "Out 9:" },
        { "label_14", "groupBox_7", "QLabel", 270, 60, 41, 21, "Out 10:" },
        { "label_15", "groupBox_7", "QLabel", 270, 90, 41, 21, "Out 11:" },
        { "label_16", "groupBox_7", "QLabel", 270, 120, 41, 21, "Out 12:" },
        { "label_17", "groupBox_7", "QLabel", 410, 30, 41, 21, "Out 13:" },
        { "label_18", "groupBox_7", "QLabel", 410, 60, 41, 21, "Out 14:" },
        { "label_19", "groupBox_7", "QLabel", 410, 90, 41, 21, "Out 15:" },
        { "label_20", "groupBox_7", "QLabel", 410, 120, 41, 21, "Out 16:" },
        { "comboBox_patch_0", "groupBox_7", "QComboBox", 50, 30, 81, 22, "" },
        { "comboBox_patch_1", "groupBox_7", "QComboBox", 50, 60, 81, 22, "" },
        { "comboBox_patch_2", "groupBox_7", "QComboBox", 50, 90, 81, 22, "" },
        { "comboBox_patch_3", "groupBox_7", "QComboBox", 50, 120, 81, 22, "" },
        { "comboBox_patch_4", "groupBox_7", "QComboBox", 180, 30, 81, 22, "" },
        { "comboBox_patch_5", "groupBox_7", "QComboBox", 180, 60, 81, 22, "" },
        { "comboBox_patch_6", "groupBox_7", "QComboBox", 180, 90, 81, 22, "" },
        { "comboBox_patch_7", "groupBox_7", "QComboBox", 180, 120, 81, 22, "" },
        { "comboBox_patch_8", "groupBox_7", "QComboBox", 320, 30, 81, 22, "" },
        { "comboBox_patch_9", "groupBox_7", "QComboBox", 320, 60, 81, 22, "" },
        { "comboBox_patch_10", "groupBox_7", "QComboBox", 320, 90, 81, 22, "" },
        { "comboBox_patch_11", "groupBox_7", "QComboBox", 320, 120, 81, 22, "" },
        { "comboBox_patch_12", "groupBox_7", "QComboBox", 460, 30, 81, 22, "" },
        { "comboBox_patch_13", "groupBox_7", "QComboBox", 460, 60, 81, 22, "" },
        { "comboBox_patch_14", "groupBox_7", "QComboBox", 460, 90, 81, 22, "" },
        { "comboBox_patch_15", "groupBox_7", "QComboBox", 460, 120, 81, 22, "" },
        // output options 2
        { "label_21", "groupBox", "QLabel", 10, 20, 60, 16, "Codec:" },
        { "comboBox_preset", "groupBox", "QComboBox", 10, 40, 151, 22, "" },
        { "label_22", "groupBox", "QLabel", 10, 70, 60, 16, "Rotate" },
        { "comboBox_rotate", "groupBox", "QComboBox", 10, 90, 91, 22, "" },
        { "checkBox_ltcForTC", "groupBox", "QCheckBox", 10, 120, 121, 20, " LTC for file TC" },
        { "checkBox_BurnIn", "groupBox", "QCheckBox", 10, 145, 121, 20, "BurnIn TC, size:" },
        { "lineEdit_fontsize", "groupBox", "QLineEdit", 140, 146, 31, 20, "15" },
        { "comboBox_burninpos", "groupBox", "QComboBox", 10, 172, 161, 22, "" },
        { "checkBox_retainSub", "groupBox", "QCheckBox", 10, 200, 141, 17, "Retain subfolders" },
        { "checkBox_splitonbreaks", "groupBox", "QCheckBox", 10, 225, 151, 17, "Split on LTC breaks" },
        { "render_new", "groupBox", "QPushButton", 10, 250, 120, 23, "Render new" },
        // status line
        { "info", "groupBox_3", "QLabel", 10, 20, 841, 20, "Info:" },
        { "progressText", "groupBox_3", "QLabel", 0, 0, 0, 0, "" },
        { "progressBar", "groupBox_3", "QProgressBar", 0, 0, 0, 0, "" },
        { "stopJob", "groupBox_3", "QPushButton", 0, 0, 0, 0, "Stop" },
        { "label_filter", "centralwidget", "QLabel", 0, 0, 0, 0, "Filter:" },
        { "lineEdit_filter", "centralwidget", "QLineEdit", 0, 0, 0, 0, "" },
        { "checkBox_showFolder", "centralwidget", "QCheckBox", 0, 0, 0, 0, "Folder column" },
    };
    for (const Row &r : rows)
        QTest::newRow(r.name) << QString::fromLatin1(r.parent) << QString::fromLatin1(r.cls)
                              << QRect(r.x, r.y, r.w, r.h) << QString::fromUtf8(r.text);
}

void LayoutTest::widgets()
{
    QFETCH(QString, parent);
    QFETCH(QString, className);
    QFETCH(QRect, rect);
    QFETCH(QString, text);

    const QString name = QString::fromLatin1(QTest::currentDataTag());
    const QList<QWidget *> found = window->findChildren<QWidget *>(name);
    QCOMPARE(found.size(), 1);
    QWidget *w = found.first();
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), className);
    QCOMPARE(w->parentWidget()->objectName(), parent);
    // the option boxes keep their controls at fixed places and their own size; where the
    // boxes, the status line and the tables sit is the layout's business
    if (parent == QLatin1String("centralwidget") || parent == QLatin1String("groupBox_3")) {
        if (className == QLatin1String("QGroupBox") && name != QLatin1String("groupBox_3"))
            QCOMPARE(w->size(), rect.size());
    } else {
        QCOMPARE(w->geometry(), rect);
    }
    QCOMPARE(textOf(w), text);
    QVERIFY(w->isEnabled());
}

void LayoutTest::fixedComboItems_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::newRow("comboBox_ltcfps") << QStringList { "23.976", "24", "25", "29.97", "30" };
    QTest::newRow("comboBox_startfrom")
        << QStringList { "Search from start", "Search from middle", "Search from end" };
    QTest::newRow("comboBox_burninpos") << QStringList { "Top Left", "Top Centre", "Top Right", "Bottom Left",
        "Bottom Centre", "Bottom Right" };
}

void LayoutTest::fixedComboItems()
{
    QFETCH(QStringList, items);
    auto *box = window->findChild<QComboBox *>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(box);
    QStringList actual;
    for (int i = 0; i < box->count(); ++i)
        actual << box->itemText(i);
    QCOMPARE(actual, items);
}

void LayoutTest::dataCombosStartEmpty()
{
    QCOMPARE(ui.comboBox_preset->count(), 0);
    QCOMPARE(ui.comboBox_rotate->count(), 0);
    for (int slot = 0; slot < 16; ++slot) {
        QCOMPARE(ui.comboBox_patch[slot]->objectName(), QStringLiteral("comboBox_patch_%1").arg(slot));
        QCOMPARE(ui.comboBox_patch[slot]->count(), 0);
    }
}

void LayoutTest::tables()
{
    for (QTableWidget *table : { ui.tableWidget, ui.tableWidget_2 }) {
        QCOMPARE(table->columnCount(), 8);
        QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(table->selectionMode(), QAbstractItemView::ExtendedSelection);
        QVERIFY(!table->tabKeyNavigation());
        QCOMPARE(table->rowCount(), 0);
    }
}

void LayoutTest::menus()
{
    QStringList titles;
    for (QAction *a : ui.menubar->actions())
        titles << a->menu()->objectName() + QLatin1Char('=') + a->text();
    QCOMPARE(titles, (QStringList { "menuFile=File", "menuSetup=Setup", "menuHelp=Help" }));

    // each entry: object name, text, checkable ("-" for a separator)
    const auto entries = [this](QMenu *menu) {
        QStringList list;
        for (QAction *a : menu->actions()) {
            if (a->isSeparator())
                list << QStringLiteral("-");
            else
                list << QStringLiteral("%1|%2|%3")
                            .arg(a->objectName(), a->text(),
                                a->isCheckable() ? QStringLiteral("c") : QString());
            if (!a->isSeparator() && a->parent() != window)
                list << QStringLiteral("wrong owner: ") + a->objectName();
        }
        return list;
    };
    QCOMPARE(entries(ui.menuFile),
        (QStringList { "actionPick_ltc_source|Pick clips with LTC...|", "actionPick_other_clips|Pick clips to sync...|",
            "actionScanLtc|Scan for LTC|", "actionMakeXML|Make XML...|", "-", "action_quit|Quit|" }));
    QCOMPARE(entries(ui.menuSetup),
        (QStringList { "action23_976|23.976|c", "action24|24|c", "action25|25|c",
            "action29_97_drop|29.97 drop|c", "action29_97_non_drop|29.97 non-drop|c", "action30|30|c",
            "action47_952|47.952|c", "action48|48|c", "action50|50|c", "action59_94drop|59.94 drop|c",
            "action59_94_non_drop|59.94 non-drop|c", "action60|60|c", "-", "actionPick_FFmpeg|Pick FFmpeg|",
            "-", "actionOpen_preset_folder|Open preset folder|", "-", "actionDebug_mode|Debug mode|c",
            "actionSoundWholeDay|Search the whole day by sound|c", "actionSceneTakeNames|Name recordings by scene and take|c" }));
    QCOMPARE(entries(ui.menuHelp),
        (QStringList { "actionOpen_the_manual|Open the manual|", "actionAbout|About|" }));
}

void LayoutTest::pushButtonsNeverTakeTabFocus()
{
    const QList<QPushButton *> buttons = window->findChildren<QPushButton *>();
    QCOMPARE(buttons.size(), 12);
    for (QPushButton *b : buttons)
        QCOMPARE(b->focusPolicy(), Qt::ClickFocus);

    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    ui.lineEdit_scanduration->setFocus();
    QSet<QWidget *> reached;
    for (int i = 0; i < 80; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        QVERIFY2(!qobject_cast<QPushButton *>(focus), qPrintable(focus->objectName()));
        reached.insert(focus);
    }
    // Tab does travel: through the line edits and the boxes
    QVERIFY(reached.contains(ui.lineEdit_offset));
    QVERIFY(reached.contains(ui.checkBox_matchOnLTC));
    QVERIFY(reached.contains(ui.comboBox_preset));
}

void LayoutTest::tabFollowsReadingOrder()
{
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    ui.checkBox_sourceSub_source->setFocus();
    QStringList visited { QApplication::focusWidget()->objectName() };
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    QStringList expected { "checkBox_sourceSub_source", "checkBox_expectBreaks", "lineEdit_scanduration",
        "lineEdit_masteroffset", "comboBox_ltcfps", "comboBox_startfrom", "checkBox_sourceSub_other",
        "checkBox_matchOnLTC", "checkBox_userbitsMustMatch", "lineEdit_offset", "checkBox_bySound",
        "checkBox_aleOtio" };
    for (int slot = 0; slot < 16; ++slot)
        expected << QStringLiteral("comboBox_patch_%1").arg(slot);
    expected << QStringList { "comboBox_preset", "comboBox_rotate", "checkBox_ltcForTC", "checkBox_BurnIn",
        "lineEdit_fontsize", "comboBox_burninpos", "checkBox_retainSub", "checkBox_splitonbreaks", "lineEdit_filter",
        "checkBox_showFolder", "tableWidget", "tableWidget_2" };
    QCOMPARE(visited.mid(0, expected.size()), expected);
    // and round again
    QCOMPARE(visited.at(expected.size()), expected.first());
}

void LayoutTest::shortcuts()
{
    const struct {
        QAction *action;
        QKeySequence keys;
    } expected[] = {
        { ui.actionPick_ltc_source, QKeySequence(QStringLiteral("Ctrl+O")) },
        { ui.actionPick_other_clips, QKeySequence(QStringLiteral("Ctrl+Shift+O")) },
        { ui.actionScanLtc, QKeySequence(QStringLiteral("Ctrl+R")) },
        { ui.actionMakeXML, QKeySequence(QStringLiteral("Ctrl+E")) },
        { ui.actionOpen_the_manual, QKeySequence(QStringLiteral("F1")) },
        { ui.action_quit, QKeySequence(QStringLiteral("Ctrl+Q")) },
    };
    for (const auto &e : expected)
        QCOMPARE(e.action->shortcut(), e.keys);
}

void LayoutTest::layoutFitsAndGrows_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("1280x720") << QSize(1280, 720);
    QTest::newRow("maximised 1920x1080") << QSize(1920, 1080);
}

void LayoutTest::layoutFitsAndGrows()
{
    QFETCH(QSize, size);
    QVERIFY(window->minimumSizeHint().width() <= 1280);
    QVERIFY(window->minimumSizeHint().height() <= 720);
    window->resize(size);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->size(), size);

    // every box and both tables lie whole inside the window, none over another
    const QList<QWidget *> blocks { ui.groupBox_2, ui.groupBox_4, ui.groupBox_5, ui.groupBox_7, ui.groupBox,
        ui.groupBox_3, ui.lineEdit_filter, ui.checkBox_showFolder, ui.tableWidget, ui.tableWidget_2 };
    const QRect area = ui.centralwidget->rect();
    for (QWidget *w : blocks) {
        QVERIFY2(area.contains(w->geometry()), qPrintable(w->objectName()));
        for (QWidget *other : blocks)
            if (other != w)
                QVERIFY2(!w->geometry().intersects(other->geometry()),
                    qPrintable(w->objectName() + QLatin1Char('/') + other->objectName()));
    }
    // the option boxes keep their size; the tables take what is left, side by side, and
    // share it evenly
    QCOMPARE(ui.groupBox_7->size(), QSize(551, 221));
    QCOMPARE(ui.tableWidget->size(), ui.tableWidget_2->size());
    QVERIFY(ui.tableWidget->height() >= size.height() - 420);
    QVERIFY(ui.tableWidget->width() + ui.tableWidget_2->width() >= size.width() - 60);
    // the status line takes the room of the status box that Stop and the bar leave
    QVERIFY(ui.info->width() > 250);
    QVERIFY(ui.groupBox_3->geometry().contains(ui.stopJob->geometry().translated(ui.groupBox_3->pos())));
}

void LayoutTest::textsGoThroughMainWindowContext()
{
    MarkingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    ui.retranslateUi(window);
    QCoreApplication::removeTranslator(&translator);

    QCOMPARE(window->windowTitle(), QStringLiteral("T:MainWindow"));
    QCOMPARE(ui.makeXML->text(), QStringLiteral("T:Make XML"));
    QCOMPARE(ui.patchLabel[9]->text(), QStringLiteral("T:Out 10:"));
    QCOMPARE(ui.comboBox_burninpos->itemText(5), QStringLiteral("T:Bottom Right"));
    QCOMPARE(ui.action29_97_drop->text(), QStringLiteral("T:29.97 drop"));
    QCOMPARE(ui.menuSetup->title(), QStringLiteral("T:Setup"));
    QCOMPARE(ui.info->text(), QStringLiteral("T:Info:"));
}

KESTRUNE_UI_TEST_MAIN(LayoutTest)
#include "layout_test.moc"
