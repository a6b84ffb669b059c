// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui_mainwindow.h"

#include "prefs/prefkeys.h"

#include <QtCore/QMetaObject>
#include <QtCore/QString>
#include <QtGui/QAction>
#include <QtGui/QKeySequence>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTableWidget>

namespace kestrune {

namespace {

    template <typename W> W *make(QWidget *parent, const char *name, int x, int y, int w, int h)
    {
        auto *widget = new W(parent);
        widget->setObjectName(QString::fromLatin1(name));
        widget->setGeometry(QRect(x, y, w, h));
        return widget;
    }

    QPushButton *button(QWidget *parent, const char *name, int x, int y, int w, int h)
    {
        auto *b = make<QPushButton>(parent, name, x, y, w, h);
        // taken by a click, never by Tab
        b->setFocusPolicy(Qt::ClickFocus);
        return b;
    }

    QComboBox *combo(QWidget *parent, const char *name, int x, int y, int w, int h, int items)
    {
        auto *c = make<QComboBox>(parent, name, x, y, w, h);
        for (int i = 0; i < items; ++i)
            c->addItem(QString());
        return c;
    }

    // A box whose controls sit at fixed places inside it: it keeps its size in the layout.
    QGroupBox *box(QWidget *parent, const char *name, int w, int h)
    {
        auto *b = make<QGroupBox>(parent, name, 0, 0, w, h);
        b->setFixedSize(w, h);
        return b;
    }

    QAction *action(QMainWindow *window, const char *name, bool checkable)
    {
        auto *a = new QAction(window);
        a->setObjectName(QString::fromLatin1(name));
        a->setCheckable(checkable);
        return a;
    }

    QString tr(const char *text)
    {
        return QCoreApplication::translate("MainWindow", text);
    }

} // namespace

void Ui_MainWindow::setupUi(QMainWindow *MainWindow)
{
    if (MainWindow->objectName().isEmpty())
        MainWindow->setObjectName(QStringLiteral("MainWindow"));
    MainWindow->resize(1280, 720);

    action_quit = action(MainWindow, "action_quit", false);
    action23_976 = action(MainWindow, "action23_976", true);
    action24 = action(MainWindow, "action24", true);
    action25 = action(MainWindow, "action25", true);
    action29_97_drop = action(MainWindow, "action29_97_drop", true);
    action29_97_non_drop = action(MainWindow, "action29_97_non_drop", true);
    action30 = action(MainWindow, "action30", true);
    action47_952 = action(MainWindow, "action47_952", true);
    action48 = action(MainWindow, "action48", true);
    action50 = action(MainWindow, "action50", true);
    action59_94drop = action(MainWindow, "action59_94drop", true);
    action59_94_non_drop = action(MainWindow, "action59_94_non_drop", true);
    action60 = action(MainWindow, "action60", true);
    actionPick_FFmpeg = action(MainWindow, "actionPick_FFmpeg", false);
    actionOpen_preset_folder = action(MainWindow, "actionOpen_preset_folder", false);
    actionDebug_mode = action(MainWindow, "actionDebug_mode", true);
    actionSoundWholeDay = action(MainWindow, "actionSoundWholeDay", true);
    actionSceneTakeNames = action(MainWindow, "actionSceneTakeNames", true);
    actionOpen_the_manual = action(MainWindow, "actionOpen_the_manual", false);
    actionAbout = action(MainWindow, "actionAbout", false);
    actionPick_ltc_source = action(MainWindow, "actionPick_ltc_source", false);
    actionPick_ltc_source->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    actionPick_other_clips = action(MainWindow, "actionPick_other_clips", false);
    actionPick_other_clips->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    actionScanLtc = action(MainWindow, "actionScanLtc", false);
    actionScanLtc->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    actionMakeXML = action(MainWindow, "actionMakeXML", false);
    actionMakeXML->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    action_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    actionOpen_the_manual->setShortcut(QKeySequence(Qt::Key_F1));

    centralwidget = new QWidget(MainWindow);
    centralwidget->setObjectName(QStringLiteral("centralwidget"));

    // LTC clip options
    groupBox_2 = box(centralwidget, "groupBox_2", 161, 291);
    pick_ltc_source = button(groupBox_2, "pick_ltc_source", 10, 30, 141, 23);
    checkBox_sourceSub_source = make<QCheckBox>(groupBox_2, "checkBox_sourceSub_source", 10, 60, 151, 17);
    clear_source = button(groupBox_2, "clear_source", 10, 80, 61, 23);
    resetltc = button(groupBox_2, "resetltc", 90, 80, 61, 23);
    checkBox_expectBreaks = make<QCheckBox>(groupBox_2, "checkBox_expectBreaks", 10, 110, 141, 17);
    checkBox_expectBreaks->setEnabled(true);
    label_2 = make<QLabel>(groupBox_2, "label_2", 10, 130, 91, 21);
    lineEdit_scanduration = make<QLineEdit>(groupBox_2, "lineEdit_scanduration", 110, 130, 41, 20);
    label_26 = make<QLabel>(groupBox_2, "label_26", 10, 160, 91, 21);
    lineEdit_masteroffset = make<QLineEdit>(groupBox_2, "lineEdit_masteroffset", 100, 160, 51, 20);
    label_23 = make<QLabel>(groupBox_2, "label_23", 10, 190, 61, 21);
    comboBox_ltcfps = combo(groupBox_2, "comboBox_ltcfps", 80, 190, 71, 22, 5);
    comboBox_startfrom = combo(groupBox_2, "comboBox_startfrom", 10, 220, 141, 22, 3);
    scanLtc = button(groupBox_2, "scanLtc", 10, 250, 141, 23);

    // slave clip options
    groupBox_4 = box(centralwidget, "groupBox_4", 161, 221);
    pick_other_clips = button(groupBox_4, "pick_other_clips", 10, 30, 141, 23);
    checkBox_sourceSub_other = make<QCheckBox>(groupBox_4, "checkBox_sourceSub_other", 10, 60, 151, 17);
    clear_other = button(groupBox_4, "clear_other", 10, 80, 71, 23);
    checkBox_matchOnLTC = make<QCheckBox>(groupBox_4, "checkBox_matchOnLTC", 10, 110, 151, 17);
    checkBox_userbitsMustMatch = make<QCheckBox>(groupBox_4, "checkBox_userbitsMustMatch", 10, 130, 141, 17);
    checkBox_userbitsMustMatch->setEnabled(true);
    label_4 = make<QLabel>(groupBox_4, "label_4", 10, 160, 81, 21);
    lineEdit_offset = make<QLineEdit>(groupBox_4, "lineEdit_offset", 100, 160, 51, 20);
    checkBox_bySound = make<QCheckBox>(groupBox_4, "checkBox_bySound", 10, 190, 151, 17);

    // output options 1
    groupBox_5 = box(centralwidget, "groupBox_5", 173, 221);
    alterTCclips = button(groupBox_5, "alterTCclips", 10, 30, 121, 23);
    alterSlaveClips = button(groupBox_5, "alterSlaveClips", 10, 60, 121, 23);
    revert = button(groupBox_5, "revert", 10, 140, 121, 23);
    makeXML = button(groupBox_5, "makeXML", 10, 170, 121, 23);
    checkBox_aleOtio = make<QCheckBox>(groupBox_5, "checkBox_aleOtio", 5, 197, 166, 17);

    // audio patching: four columns of four slots
    groupBox_7 = box(centralwidget, "groupBox_7", 551, 221);
    static constexpr int labelX[4] = { 10, 140, 270, 410 };
    static constexpr int comboX[4] = { 50, 180, 320, 460 };
    for (int slot = 0; slot < 16; ++slot) {
        const int column = slot / 4;
        const int y = 30 + 30 * (slot % 4);
        const QByteArray labelName = "label_" + QByteArray::number(slot + 5);
        const QByteArray comboName = "comboBox_patch_" + QByteArray::number(slot);
        patchLabel[slot] = make<QLabel>(groupBox_7, labelName.constData(), labelX[column], y, 41, 21);
        comboBox_patch[slot] = make<QComboBox>(groupBox_7, comboName.constData(), comboX[column], y, 81, 22);
    }

    // output options 2
    groupBox = box(centralwidget, "groupBox", 191, 291);
    label_21 = make<QLabel>(groupBox, "label_21", 10, 20, 60, 16);
    comboBox_preset = make<QComboBox>(groupBox, "comboBox_preset", 10, 40, 151, 22);
    label_22 = make<QLabel>(groupBox, "label_22", 10, 70, 60, 16);
    comboBox_rotate = make<QComboBox>(groupBox, "comboBox_rotate", 10, 90, 91, 22);
    checkBox_ltcForTC = make<QCheckBox>(groupBox, "checkBox_ltcForTC", 10, 120, 121, 20);
    checkBox_BurnIn = make<QCheckBox>(groupBox, "checkBox_BurnIn", 10, 145, 121, 20);
    lineEdit_fontsize = make<QLineEdit>(groupBox, "lineEdit_fontsize", 140, 146, 31, 20);
    comboBox_burninpos = combo(groupBox, "comboBox_burninpos", 10, 172, 161, 22, static_cast<int>(kBurninPositions.size()));
    checkBox_retainSub = make<QCheckBox>(groupBox, "checkBox_retainSub", 10, 200, 141, 17);
    checkBox_splitonbreaks = make<QCheckBox>(groupBox, "checkBox_splitonbreaks", 10, 225, 151, 17);
    render_new = button(groupBox, "render_new", 10, 250, 120, 23);

    // status area: the status line, and while a job runs its progress and Stop
    groupBox_3 = make<QGroupBox>(centralwidget, "groupBox_3", 0, 0, 871, 61);
    groupBox_3->setMinimumHeight(61);
    info = make<QLabel>(groupBox_3, "info", 10, 20, 841, 20);
    info->setMinimumWidth(200);
    progressText = make<QLabel>(groupBox_3, "progressText", 0, 0, 240, 20);
    progressText->setMinimumWidth(100);
    progressBar = make<QProgressBar>(groupBox_3, "progressBar", 0, 0, 170, 20);
    progressBar->setFixedWidth(170);
    stopJob = button(groupBox_3, "stopJob", 0, 0, 61, 23);
    auto *statusRow = new QHBoxLayout(groupBox_3);
    statusRow->setContentsMargins(10, 18, 10, 6);
    statusRow->addWidget(info, 3);
    statusRow->addWidget(progressText, 2);
    statusRow->addWidget(progressBar);
    statusRow->addWidget(stopJob);

    // the filter over both tables
    label_filter = make<QLabel>(centralwidget, "label_filter", 0, 0, 40, 20);
    lineEdit_filter = make<QLineEdit>(centralwidget, "lineEdit_filter", 0, 0, 240, 20);
    lineEdit_filter->setClearButtonEnabled(true);
    checkBox_showFolder = make<QCheckBox>(centralwidget, "checkBox_showFolder", 0, 0, 120, 20);

    // the two clip tables
    label = make<QLabel>(centralwidget, "label", 20, 310, 111, 16);
    label_3 = make<QLabel>(centralwidget, "label_3", 650, 310, 111, 16);
    tableWidget = make<QTableWidget>(centralwidget, "tableWidget", 20, 330, 611, 411);
    tableWidget_2 = make<QTableWidget>(centralwidget, "tableWidget_2", 650, 330, 611, 411);
    for (QTableWidget *table : { tableWidget, tableWidget_2 }) {
        table->setColumnCount(kClipTableColumns);
        table->setRowCount(0);
        table->setMinimumSize(300, 120);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setSelectionMode(QAbstractItemView::ExtendedSelection);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->setTabKeyNavigation(false); // Tab leaves the table; the arrows move in it
    }

    // The boxes in reading order: the LTC clip options, then the slave and output options
    // with the patching over the status area, then the render options; below them the
    // filter and the two tables side by side, which take every pixel the window grows by.
    auto *middle = new QVBoxLayout;
    auto *middleTop = new QHBoxLayout;
    for (QWidget *w : { static_cast<QWidget *>(groupBox_4), static_cast<QWidget *>(groupBox_5),
             static_cast<QWidget *>(groupBox_7) })
        middleTop->addWidget(w);
    middleTop->addStretch(1);
    middle->addLayout(middleTop);
    middle->addWidget(groupBox_3, 1);
    auto *top = new QHBoxLayout;
    top->addWidget(groupBox_2, 0, Qt::AlignTop);
    top->addLayout(middle, 1);
    top->addWidget(groupBox, 0, Qt::AlignTop);

    auto *filterRow = new QHBoxLayout;
    filterRow->addWidget(label_filter);
    filterRow->addWidget(lineEdit_filter);
    filterRow->addWidget(checkBox_showFolder);
    filterRow->addStretch(1);

    auto *tables = new QHBoxLayout;
    for (auto [title, table] : { std::pair<QLabel *, QTableWidget *> { label, tableWidget }, { label_3, tableWidget_2 } }) {
        auto *column = new QVBoxLayout;
        column->addWidget(title);
        column->addWidget(table, 1);
        tables->addLayout(column, 1);
    }

    auto *page = new QVBoxLayout(centralwidget);
    page->setContentsMargins(9, 6, 9, 6);
    page->setSpacing(6);
    page->addLayout(top);
    page->addLayout(filterRow);
    page->addLayout(tables, 1);

    MainWindow->setCentralWidget(centralwidget);

    menubar = new QMenuBar(MainWindow);
    menubar->setObjectName(QStringLiteral("menubar"));
    menuFile = new QMenu(menubar);
    menuFile->setObjectName(QStringLiteral("menuFile"));
    menuSetup = new QMenu(menubar);
    menuSetup->setObjectName(QStringLiteral("menuSetup"));
    menuHelp = new QMenu(menubar);
    menuHelp->setObjectName(QStringLiteral("menuHelp"));
    MainWindow->setMenuBar(menubar);

    statusbar = new QStatusBar(MainWindow);
    statusbar->setObjectName(QStringLiteral("statusbar"));
    MainWindow->setStatusBar(statusbar);

    menubar->addAction(menuFile->menuAction());
    menubar->addAction(menuSetup->menuAction());
    menubar->addAction(menuHelp->menuAction());
    for (QAction *a : { actionPick_ltc_source, actionPick_other_clips, actionScanLtc, actionMakeXML })
        menuFile->addAction(a);
    menuFile->addSeparator();
    menuFile->addAction(action_quit);
    for (QAction *rate : { action23_976, action24, action25, action29_97_drop, action29_97_non_drop, action30,
             action47_952, action48, action50, action59_94drop, action59_94_non_drop, action60 })
        menuSetup->addAction(rate);
    menuSetup->addSeparator();
    menuSetup->addAction(actionPick_FFmpeg);
    menuSetup->addSeparator();
    menuSetup->addAction(actionOpen_preset_folder);
    menuSetup->addSeparator();
    menuSetup->addAction(actionDebug_mode);
    menuSetup->addAction(actionSoundWholeDay);
    menuSetup->addAction(actionSceneTakeNames);
    menuHelp->addAction(actionOpen_the_manual);
    menuHelp->addAction(actionAbout);

    // Tab runs through the controls in reading order (the push buttons are clicked or
    // reached by their shortcuts)
    QList<QWidget *> chain { checkBox_sourceSub_source, checkBox_expectBreaks, lineEdit_scanduration,
        lineEdit_masteroffset, comboBox_ltcfps, comboBox_startfrom, checkBox_sourceSub_other,
        checkBox_matchOnLTC, checkBox_userbitsMustMatch, lineEdit_offset, checkBox_bySound, checkBox_aleOtio };
    for (QComboBox *patch : comboBox_patch)
        chain << patch;
    chain << QList<QWidget *> { comboBox_preset, comboBox_rotate, checkBox_ltcForTC, checkBox_BurnIn,
        lineEdit_fontsize, comboBox_burninpos, checkBox_retainSub, checkBox_splitonbreaks, lineEdit_filter,
        checkBox_showFolder, tableWidget, tableWidget_2 };
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);

    retranslateUi(MainWindow);

    QMetaObject::connectSlotsByName(MainWindow);
}

void Ui_MainWindow::retranslateUi(QMainWindow *MainWindow)
{
    MainWindow->setWindowTitle(tr("MainWindow"));

    action_quit->setText(tr("Quit"));
    action23_976->setText(tr("23.976"));
    action24->setText(tr("24"));
    action25->setText(tr("25"));
    action29_97_drop->setText(tr("29.97 drop"));
    action29_97_non_drop->setText(tr("29.97 non-drop"));
    action30->setText(tr("30"));
    action47_952->setText(tr("47.952"));
    action48->setText(tr("48"));
    action50->setText(tr("50"));
    action59_94drop->setText(tr("59.94 drop"));
    action59_94_non_drop->setText(tr("59.94 non-drop"));
    action60->setText(tr("60"));
    actionPick_FFmpeg->setText(tr("Pick FFmpeg"));
    actionOpen_preset_folder->setText(tr("Open preset folder"));
    actionDebug_mode->setText(tr("Debug mode"));
    actionSoundWholeDay->setText(tr("Search the whole day by sound"));
    actionSceneTakeNames->setText(tr("Name recordings by scene and take"));
    actionSceneTakeNames->setToolTip(tr("Timelines name a recording \"Scene 12 \u2013 Take 3\" where its recorder logged them"));
    actionOpen_the_manual->setText(tr("Open the manual"));
    actionAbout->setText(tr("About"));
    actionPick_ltc_source->setText(tr("Pick clips with LTC..."));
    actionPick_other_clips->setText(tr("Pick clips to sync..."));
    actionScanLtc->setText(tr("Scan for LTC"));
    actionMakeXML->setText(tr("Make XML..."));

    groupBox_2->setTitle(tr("LTC clip Options:"));
    pick_ltc_source->setText(tr("Pick clips with LTC"));
    checkBox_sourceSub_source->setText(tr("Include subfolders"));
    clear_source->setText(tr("clear"));
    resetltc->setText(tr("reset"));
    checkBox_expectBreaks->setText(tr("Expect breaks"));
    label_2->setText(tr("Scan duration:"));
    label_26->setText(tr("+/- (seconds):"));
    label_23->setText(tr("LTC FPS:"));
    for (std::size_t i = 0; i < kLtcRates.size(); ++i)
        comboBox_ltcfps->setItemText(static_cast<int>(i), QString::fromLatin1(kLtcRates[i]));
    for (std::size_t i = 0; i < kStartFromOptions.size(); ++i)
        comboBox_startfrom->setItemText(static_cast<int>(i), QString::fromLatin1(kStartFromOptions[i]));
    scanLtc->setText(tr("Scan for LTC"));

    groupBox_4->setTitle(tr("Slave clip Options:"));
    pick_other_clips->setText(tr("Pick clips to sync"));
    checkBox_sourceSub_other->setText(tr("Include subfolders"));
    clear_other->setText(tr("clear"));
    checkBox_matchOnLTC->setText(tr("Match / shift on LTC"));
    checkBox_userbitsMustMatch->setText(tr("UB must match"));
    label_4->setText(tr("Offset: (secs)"));
    checkBox_bySound->setText(tr("Sync by sound"));
    checkBox_bySound->setToolTip(tr("After the scan, place the clips without LTC (and the clips to sync that "
                                    "match none) by their sound against the clips whose time is known"));

    groupBox_5->setTitle(tr("Output Options 1:"));
    alterTCclips->setText(tr("Alter LTC clips"));
    alterSlaveClips->setText(tr("Alter Slave clips"));
    revert->setText(tr("Revert Video TC"));
    makeXML->setText(tr("Make XML"));
    checkBox_aleOtio->setText(tr("Also write ALE and OTIO"));
    checkBox_aleOtio->setToolTip(tr("Make XML also writes an ALE log for Avid Media Composer and an OpenTimelineIO "
                                    "timeline (Resolve, Kdenlive, Nuke Studio) beside the XML files"));

    groupBox_7->setTitle(tr("Audio Patching: (for creating new files / Output Options 2)"));
    static const char *const outLabels[16]
        = { QT_TRANSLATE_NOOP("MainWindow", "Out 1:"), QT_TRANSLATE_NOOP("MainWindow", "Out 2:"),
              QT_TRANSLATE_NOOP("MainWindow", "Out 3:"), QT_TRANSLATE_NOOP("MainWindow", "Out 4:"),
              QT_TRANSLATE_NOOP("MainWindow", "Out 5:"), QT_TRANSLATE_NOOP("MainWindow", "Out 6"),
              QT_TRANSLATE_NOOP("MainWindow", "Out 7:"), QT_TRANSLATE_NOOP("MainWindow", "Out 8:"),
              QT_TRANSLATE_NOOP("MainWindow", "Out 9:"), QT_TRANSLATE_NOOP("MainWindow", "Out 10:"),
              QT_TRANSLATE_NOOP("MainWindow", "Out 11:"), QT_TRANSLATE_NOOP("MainWindow", "Out 12:"),
              QT_TRANSLATE_NOOP("MainWindow", "Out 13:"), QT_TRANSLATE_NOOP("MainWindow", "Out 14:"),
              QT_TRANSLATE_NOOP("MainWindow", "Out 15:"), QT_TRANSLATE_NOOP("MainWindow", "Out 16:") };
    for (int slot = 0; slot < 16; ++slot)
        patchLabel[slot]->setText(tr(outLabels[slot]));

    groupBox->setTitle(tr("Output Options 2:"));
    label_21->setText(tr("Codec:"));
    label_22->setText(tr("Rotate"));
    checkBox_ltcForTC->setText(tr(" LTC for file TC"));
    checkBox_BurnIn->setText(tr("BurnIn TC, size:"));
    lineEdit_fontsize->setText(tr("15"));
    for (int i = 0; i < static_cast<int>(kBurninPositions.size()); ++i)
        comboBox_burninpos->setItemText(i, tr(kBurninPositions[static_cast<size_t>(i)].position));
    checkBox_retainSub->setText(tr("Retain subfolders"));
    checkBox_splitonbreaks->setText(tr("Split on LTC breaks"));
    render_new->setText(tr("Render new"));

    groupBox_3->setTitle(tr("Status"));
    info->setText(tr("Info:"));
    stopJob->setText(tr("Stop"));
    stopJob->setToolTip(tr("Stops the running scan or render (Esc)"));
    label_filter->setText(tr("Filter:"));
    lineEdit_filter->setPlaceholderText(tr("name contains..."));
    lineEdit_filter->setToolTip(tr("Shows only the clips of both lists whose file name contains this text"));
    checkBox_showFolder->setText(tr("Folder column"));

    label->setText(tr("Clips with LTC"));
    label_3->setText(tr("Clips to slave"));

    menuFile->setTitle(tr("File"));
    menuSetup->setTitle(tr("Setup"));
    menuHelp->setTitle(tr("Help"));
}

} // namespace kestrune
