// SPDX-License-Identifier: GPL-3.0-or-later
#include "mywindow.h"

#include "aligndelegate.h"
#include "downloadinfo.h"
#include "prefs/prefkeys.h"
#include "prefs/resources.h"
#include "render/patch.h"
#include "timecode/numtext.h"
#include "waveform_display.h"
#include "windowgeometry.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <cstdio>

namespace kestrune {

namespace {

    // The actions of the Setup menu's project frame rates, in menu order; entry i stores
    // kProjectRates[i] in "colorsystem".
    constexpr QAction *Ui_MainWindow::*kRateActions[12] = {
        &Ui_MainWindow::action23_976,
        &Ui_MainWindow::action24,
        &Ui_MainWindow::action25,
        &Ui_MainWindow::action29_97_drop,
        &Ui_MainWindow::action29_97_non_drop,
        &Ui_MainWindow::action30,
        &Ui_MainWindow::action47_952,
        &Ui_MainWindow::action48,
        &Ui_MainWindow::action50,
        &Ui_MainWindow::action59_94drop,
        &Ui_MainWindow::action59_94_non_drop,
        &Ui_MainWindow::action60,
    };
    static_assert(std::size(kRateActions) == kProjectRates.size());

    const char *const kMakersNotice
        = "Kestrune is made by BKW. It comes with no warranty: keep copies of your media.";

    QString digitsOnly(const QString &text)
    {
        QString digits;
        for (const QChar c : text)
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                digits.append(c);
        return digits;
    }

    // The text form of a stored number: a float keeps its fraction or ".0", an integer has none.
    QString numberText(const json &value)
    {
        if (value.is_number_float())
            return numText(value.get<double>());
        if (value.is_number_integer())
            return numText(static_cast<qint64>(value.get<qint64>()));
        if (value.is_string())
            return QString::fromStdString(value.get<std::string>());
        return QString();
    }

    json valueOf(const Prefs &prefs, const char *key)
    {
        const auto it = prefs.data.find(key);
        return it == prefs.data.end() ? json() : *it;
    }

    void selectText(QComboBox *box, const QString &text)
    {
        box->setCurrentIndex(box->findText(text));
    }

} // namespace

Mywindow::Mywindow(const WindowOptions &options, QWidget *parent)
    : QMainWindow(parent)
    , prefs(QString::fromLatin1(kProgramVersion), options.dataDir)
{
    // 1. base set-up; clips and folders may be dropped on the window
    setAcceptDrops(true);
    fileOpener = &Mywindow::openWithSystem;
    folderDialog = [this](const QString &caption, const QString &folder) {
        return QFileDialog::getExistingDirectory(this, caption, folder);
    };
    fileDialog = [this](const QString &title, const QString &folder, const QString &filter) {
        return QFileDialog::getOpenFileName(this, title, folder, filter);
    };
    saveDialog = [this](const QString &caption, const QString &folder, const QString &filter) {
        return QFileDialog::getSaveFileName(this, caption, folder, filter);
    };

    // 2. preferences first: everything below reads them
    prefs.loadprefs();

    // 3. stored position
    const QRect mainPos = storedRect(prefs, "mainPos", QRect(140, 140, 854, 665));
    move(mainPos.x(), mainPos.y());
    resize(mainPos.width(), mainPos.height());

    // 4. widget tree (1280 x 720) and the waveform window; a size the user gave the
    // window before is kept (the layout does not let it shrink below what it needs)
    ui.setupUi(this);
    if (mainPos.size() != QSize(854, 665))
        resize(mainPos.size().expandedTo(minimumSizeHint()));
    waveform_display = new Waveform_display(this);
    waveform_display->show();

    // 5.
    setWindowTitle(QStringLiteral("Kestrune"));

    // 6.-10.
    connectButtons();
    connectMenus();
    connectLineEdits();
    connectCheckBoxes();
    connectComboBoxes();
    connectSession();
    connectRenderChain();

    // 11.
    setUpTables();

    // 12.
    setcolorsys();

    // 13.
    setUpPatchBoxes();

    // 14. the FFmpeg/ffprobe check runs once the window is on screen
    if (options.checkTools)
        QTimer::singleShot(600, this, [this] { guarded([&] { init_ff_test(); }); });

    // 15.
    set_preset(prefs.text("preset"));

    // 16. nothing picked yet
    matchlist.clear();

    // 17.
    buttonsOnOff(false);
    ui.stopJob->setEnabled(false); // until a scan or a render runs
    endProgress();

    // Settings changed are written within a second, so that a crash or a killed session
    // loses none of them; the window geometry is stored when the window closes.
    m_savedPrefs = prefs.data;
    m_prefsSaver.setInterval(1000);
    connect(&m_prefsSaver, &QTimer::timeout, this, [this] { savePrefsIfChanged(); });
    m_prefsSaver.start();
}

void Mywindow::savePrefsIfChanged()
{
    if (prefs.isReadOnly() || prefs.data == m_savedPrefs)
        return;
    try {
        prefs.saveprefs();
        m_savedPrefs = prefs.data;
    } catch (const std::exception &e) {
        // said once per failure in the log; closing the window reports it to the user
        logText(QStringLiteral("preferences not saved: ") + QString::fromUtf8(e.what()));
        m_savedPrefs = prefs.data;
    }
}

Mywindow::~Mywindow()
{
    // the window no longer listens: a scan stopped here reports to nobody
    session.disconnect(this);
    session.stopScan();
    // the records go before the window that their tables show
    todolist.clear();
    otherlist.clear();
    closeDownloadInfo();
}

// Each push button and the operation it runs (the operation bears the button's object
// name). Written out, so that a renamed operation fails the build, not a click.
QList<Mywindow::ButtonOperation> Mywindow::buttonOperations()
{
    return {
        { ui.pick_ltc_source, [](Mywindow &w) { w.pick_ltc_source(); } },
        { ui.clear_source, [](Mywindow &w) { w.clear_source(); } },
        { ui.resetltc, [](Mywindow &w) { w.resetltc(); } },
        { ui.scanLtc, [](Mywindow &w) { w.scanLtc(); } },
        { ui.pick_other_clips, [](Mywindow &w) { w.pick_other_clips(); } },
        { ui.clear_other, [](Mywindow &w) { w.clear_other(); } },
        { ui.alterTCclips, [](Mywindow &w) { w.alterTCclips(); } },
        { ui.alterSlaveClips, [](Mywindow &w) { w.alterSlaveClips(); } },
        { ui.revert, [](Mywindow &w) { w.revert(); } },
        { ui.makeXML, [](Mywindow &w) { w.makeXML(); } },
        { ui.render_new, [](Mywindow &w) { w.render_new(); } },
        { ui.stopJob, [](Mywindow &w) { w.stopJob(); } },
    };
}

void Mywindow::connectButtons()
{
    for (const ButtonOperation &b : buttonOperations()) {
        const auto run = b.run;
        connect(b.button, &QPushButton::clicked, this, [this, run] { guarded([&] { run(*this); }); });
    }
}

void Mywindow::connectMenus()
{
    connect(ui.action_quit, &QAction::triggered, this, &QWidget::close);
    for (int i = 0; i < 12; ++i)
        connect(
            ui.*kRateActions[i], &QAction::triggered, this, [this, i] { guarded([&] { chooseRate(i); }); });
    ui.actionDebug_mode->setChecked(prefs.flag("debugmode"));
    connect(ui.actionDebug_mode, &QAction::triggered, this, [this] { guarded([&] { set_debugmode(); }); });
    ui.actionSoundWholeDay->setChecked(prefs.number(prefkey::soundWindow) <= 0);
    ui.actionSceneTakeNames->setChecked(prefs.flag(prefkey::sceneTakeNames));
    connect(ui.actionSceneTakeNames, &QAction::triggered, this,
        [this] { guarded([&] { toggleOption(prefkey::sceneTakeNames); }); });
    connect(ui.actionSoundWholeDay, &QAction::triggered, this,
        [this](bool wholeDay) { prefs.set(prefkey::soundWindow, wholeDay ? 0 : 600); });
    connect(ui.actionPick_FFmpeg, &QAction::triggered, this, [this] { guarded([&] { pickFFmpeg(); }); });
    connect(ui.actionOpen_preset_folder, &QAction::triggered, this,
        [this] { guarded([&] { openPresetfolder(); }); });
    connect(
        ui.actionOpen_the_manual, &QAction::triggered, this, [this] { guarded([&] { open_the_manual(); }); });
    connect(ui.actionAbout, &QAction::triggered, this, [this] { guarded([&] { show_about(); }); });

    // the File menu's entries click their buttons, which a running job has disabled
    for (auto [action, button] : { std::pair { ui.actionPick_ltc_source, ui.pick_ltc_source },
             std::pair { ui.actionPick_other_clips, ui.pick_other_clips }, std::pair { ui.actionScanLtc, ui.scanLtc },
             std::pair { ui.actionMakeXML, ui.makeXML } })
        connect(action, &QAction::triggered, this, [button] {
            if (button->isEnabled())
                button->click();
        });
    auto *stop = new QAction(this);
    stop->setObjectName(QStringLiteral("actionStopJob"));
    stop->setShortcut(QKeySequence(Qt::Key_Escape));
    addAction(stop);
    connect(stop, &QAction::triggered, this, [this] {
        if (ui.stopJob->isEnabled())
            guarded([&] { stopJob(); });
    });
}

void Mywindow::connectLineEdits()
{
    // connected first and then filled, so that filling runs each handler once
    connect(ui.lineEdit_scanduration, &QLineEdit::textChanged, this,
        [this](const QString &text) { guarded([&] { setscanduration(text); }); });
    ui.lineEdit_scanduration->setText(prefs.text("scanduration"));

    connect(ui.lineEdit_offset, &QLineEdit::textChanged, this,
        [this](const QString &text) { guarded([&] { setOffset(text); }); });
    ui.lineEdit_offset->setText(numberText(valueOf(prefs, "offset")));

    connect(ui.lineEdit_masteroffset, &QLineEdit::textChanged, this,
        [this](const QString &text) { guarded([&] { setMasterOffset(text); }); });
    ui.lineEdit_masteroffset->setText(numberText(valueOf(prefs, "masteroffset")));

    connect(ui.lineEdit_fontsize, &QLineEdit::textChanged, this, [this] { guarded([&] { setFontsize(); }); });
    ui.lineEdit_fontsize->setText(numberText(valueOf(prefs, "fontsize")));

    // Keys that cannot be part of the number are refused as they are typed (a space, a
    // letter): the field keeps its value and the cursor its place. Text set from the
    // stored settings still goes through the handlers' filters.
    const QRegularExpression whole(QStringLiteral("[0-9]*"));
    const QRegularExpression signedDecimal(QStringLiteral("-?[0-9]*[.,]?[0-9]*"));
    for (QLineEdit *field : { ui.lineEdit_scanduration, ui.lineEdit_fontsize })
        field->setValidator(new QRegularExpressionValidator(whole, field));
    for (QLineEdit *field : { ui.lineEdit_offset, ui.lineEdit_masteroffset })
        field->setValidator(new QRegularExpressionValidator(signedDecimal, field));
}

void Mywindow::connectCheckBoxes()
{
    // `clicked` comes from the user only: setting a box from code runs no handler
    const struct {
        QCheckBox *box;
        void (Mywindow::*handler)();
        const char *key;
    } boxes[] = {
        { ui.checkBox_sourceSub_source, &Mywindow::sourceSubSource, "sourceSubSource" },
        { ui.checkBox_sourceSub_other, &Mywindow::sourceSubOther, "sourceSubOther" },
        { ui.checkBox_expectBreaks, &Mywindow::expectBreaks, "expectBreaks" },
        { ui.checkBox_splitonbreaks, &Mywindow::splitonbreaks, "splitonbreaks" },
        { ui.checkBox_ltcForTC, &Mywindow::ltcForTC, "ltcForTC" },
        { ui.checkBox_BurnIn, &Mywindow::burnin, "burnin" },
        { ui.checkBox_retainSub, &Mywindow::retainSub, "retainSub" },
        { ui.checkBox_matchOnLTC, &Mywindow::matchOnLTC, "matchOnLTC" },
        { ui.checkBox_bySound, &Mywindow::bySound, "bySound" },
        { ui.checkBox_aleOtio, &Mywindow::aleOtio, "alsoAleOtio" },
    };
    for (const auto &b : boxes) {
        const auto handler = b.handler;
        connect(b.box, &QCheckBox::clicked, this, [this, handler] { guarded([&] { (this->*handler)(); }); });
        b.box->setChecked(prefs.flag(b.key));
    }

    connect(ui.checkBox_userbitsMustMatch, &QCheckBox::clicked, this,
        [this] { guarded([&] { userbitsMustMatch(); }); });
    if (!prefs.flag("matchOnLTC")) {
        ui.checkBox_userbitsMustMatch->setEnabled(false);
        ui.checkBox_userbitsMustMatch->setChecked(false);
    } else {
        ui.checkBox_userbitsMustMatch->setChecked(prefs.flag("userbitsMustMatch"));
    }
}

void Mywindow::connectComboBoxes()
{
    ui.comboBox_preset->addItems(prefs.textList("presetlist"));
    const int preset = ui.comboBox_preset->findText(prefs.text("preset"));
    if (preset >= 0)
        ui.comboBox_preset->setCurrentIndex(preset);
    connect(ui.comboBox_preset, &QComboBox::textActivated, this,
        [this](const QString &text) { guarded([&] { set_preset(text); }); });

    for (const RotationChoice &rotation : kRotations)
        ui.comboBox_rotate->addItem(QString::fromLatin1(rotation.rotate));
    const int rotate = ui.comboBox_rotate->findText(prefs.text("rotate"));
    if (rotate >= 0)
        ui.comboBox_rotate->setCurrentIndex(rotate);

    // fixed items: a stored text that is not among them leaves the box without selection
    selectText(ui.comboBox_ltcfps, prefs.text("ltcfps"));
    selectText(ui.comboBox_burninpos, prefs.text("burninpos"));
    selectText(ui.comboBox_startfrom, prefs.text("startfrom"));

    connect(ui.comboBox_rotate, &QComboBox::textActivated, this,
        [this](const QString &text) { guarded([&] { set_rotate(text); }); });
    connect(ui.comboBox_ltcfps, &QComboBox::textActivated, this,
        [this](const QString &text) { guarded([&] { set_ltcfps(text); }); });
    connect(ui.comboBox_burninpos, &QComboBox::textActivated, this,
        [this](const QString &text) { guarded([&] { set_burninpos(text); }); });
    connect(ui.comboBox_startfrom, &QComboBox::textActivated, this,
        [this](const QString &text) { guarded([&] { set_startfrom(text); }); });
}

void Mywindow::setUpPatchBoxes()
{
    const QStringList items = patchChoices();

    const QStringList patchlist = prefs.textList("patchlist");
    for (QComboBox *box : findChildren<QComboBox *>()) {
        const QStringList parts = box->objectName().split(QLatin1Char('_'));
        if (!box->objectName().contains(QLatin1String("_patch_")) || parts.size() < 3)
            continue;
        const int slot = parts[2].toInt();
        box->addItems(items);
        box->setCurrentIndex(patchItem(slot < patchlist.size() ? patchlist[slot] : QString()));
        connect(box, &QComboBox::textActivated, this, [this] { guarded([&] { setPatch(); }); });
    }
    setPatch();
}

// ---------------------------------------------------------------- services

void Mywindow::mybutton(const QString &name)
{
    for (const ButtonOperation &b : buttonOperations()) {
        if (b.button->objectName() == name) {
            guarded([&] { b.run(*this); });
            return;
        }
    }
    std::fprintf(stderr, "kestrune: no window operation named %s\n", qPrintable(name));
}

void Mywindow::info(const QString &text)
{
    // Shown when control is back in the event loop. Nothing here runs the loop: this is
    // called from the session's signals, whose senders go on once it returns.
    ui.info->setText(text);
    ui.info->setToolTip(text); // a long line is cut by the window's width
}

void Mywindow::warnuser(const QString &message, const QString &title)
{
    QMessageBox::about(this, title, message);
}

bool Mywindow::askuser(const QString &message, const QString &title, const QString &defaultAnswer)
{
    QMessageBox box(QMessageBox::Question, title, message, QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(defaultAnswer == QLatin1String("Yes") ? QMessageBox::Yes : QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void Mywindow::buttonsOnOff(bool on)
{
    for (QPushButton *button : { ui.alterSlaveClips, ui.alterTCclips, ui.render_new, ui.makeXML })
        button->setEnabled(on);
    ui.revert->setEnabled(false);
    // never while a scan reads the clips or files are written
    ui.revert->setEnabled(!session.isScanning() && !session.isAltering() && anyClipHasBackup());
}

void Mywindow::startLog()
{
    if (!prefs.flag("debugmode"))
        return;
    const QString folder = prefs.text("lastinputltcloc");
    if (folder.isEmpty())
        return;
    logfile = QDir(folder).filePath(QStringLiteral("Kestrune_log.txt"));
    QFile file(logfile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return;
    file.write(QStringLiteral("Start log \nVersion: %1\n").arg(prefs.text("version")).toLocal8Bit());
}

void Mywindow::logText(const QString &text)
{
    if (logfile.isEmpty() || !prefs.flag("debugmode"))
        return;
    QFile file(logfile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    file.write((text + QLatin1Char('\n')).toLocal8Bit());
}

void Mywindow::cleanupTempfiles()
{
    if (!filter_complex_file.isEmpty()) {
        QFile::remove(filter_complex_file);
        filter_complex_file.clear();
    }
    for (const QString &path : ltcTempfiles())
        if (QFile::exists(path))
            QFile::remove(path);
}

void Mywindow::closeEvent(QCloseEvent *event)
{
    if (m_takingIn) {
        // the intake runs below this call: the window closes when it has returned
        m_closeAfterIntake = true;
        event->ignore();
        return;
    }
    if (session.isAltering()) {
        // a file being written is never cut short: the window closes once it is done
        if (!m_closeWhenWritten && !askuser(QString::fromLatin1(kCloseWhileAlteringQuestion))) {
            event->ignore();
            return;
        }
        m_closing = true;
        m_closeWhenWritten = true;
        session.stopAltering();
        info(QStringLiteral("Closing once the file being written is done"));
        event->ignore(); // writeJobEnded closes the window
        return;
    }
    if (session.isScanning() || session.isPlacingBySound() || renderChain.isRunning()) {
        if (!askuser(QString::fromLatin1(kCloseWhileWorkingQuestion))) {
            event->ignore();
            return;
        }
        // the render's unfinished file is deleted as a failed job's is; the scan's
        // extractions are stopped and their temporary files go with the session
        m_closing = true;
        session.stopScan();
        session.stopPlacingBySound();
        renderChain.stopAndWait();
    }
    storeRect(prefs, "mainPos", *this);
    storeRect(prefs, "waveformPos", *waveform_display);
    cleanupTempfiles();
    guarded([&] { prefs.saveprefs(); });
    event->accept();
}

// ---------------------------------------------------------------- Help menu

bool Mywindow::openWithSystem(const QString &path)
{
#ifdef Q_OS_MACOS
    return QProcess::execute(QStringLiteral("open"), { path }) == 0;
#else
    // the shell's default action on Windows, the desktop's default application elsewhere
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
#endif
}

void Mywindow::open_file(const QString &path)
{
    const QString normalised = QDir::toNativeSeparators(QDir::cleanPath(path));
    if (!fileOpener || !fileOpener(normalised))
        warnuser(QStringLiteral("could not open ") + path);
}

void Mywindow::open_the_manual()
{
    const QString manual = findResource(QStringLiteral("manual.pdf"));
    if (manual.isEmpty()) {
        warnuser(QStringLiteral("could not open manual.pdf: it is not among the program's resources"));
        return;
    }
    open_file(manual);
}

void Mywindow::show_about()
{
    warnuser(QStringLiteral("this is version ") + prefs.text("version") + QStringLiteral("\r\n")
            + QString::fromUtf8(kMakersNotice),
        QStringLiteral("About"));
}

void Mywindow::openPresetfolder()
{
    open_file(prefs.text("presetpath"));
}

void Mywindow::set_preset(const QString &name)
{
    if (prefs.set_preset(name))
        info(QStringLiteral("Settings loaded"));
}

// ---------------------------------------------------------------- project frame rate

void Mywindow::chooseRate(int index)
{
    prefs.setText(prefkey::colorsystem, QString::fromLatin1(kProjectRates[index]));
    cleanFPSmenu();
    (ui.*kRateActions[index])->setChecked(true);
}

void Mywindow::cleanFPSmenu()
{
    for (QAction *Ui_MainWindow::*action : kRateActions)
        (ui.*action)->setChecked(false);
    ui.tableWidget->setRowCount(0);
    displayClips();
}

void Mywindow::setcolorsys()
{
    cleanFPSmenu();
    const QString stored = prefs.text("colorsystem");
    for (std::size_t i = 0; i < kProjectRates.size(); ++i)
        if (stored == QLatin1String(kProjectRates[i]))
            (ui.*kRateActions[i])->setChecked(true);
}

void Mywindow::set_debugmode()
{
    toggleOption("debugmode");
}

// ---------------------------------------------------------------- options

void Mywindow::sourceSubSource()
{
    toggleOption("sourceSubSource");
}
void Mywindow::splitonbreaks()
{
    toggleOption("splitonbreaks");
}
void Mywindow::sourceSubOther()
{
    toggleOption("sourceSubOther");
}
void Mywindow::ltcForTC()
{
    toggleOption("ltcForTC");
}
void Mywindow::burnin()
{
    toggleOption("burnin");
}
void Mywindow::retainSub()
{
    toggleOption("retainSub");
}

void Mywindow::expectBreaks()
{
    if (!prefs.flag("expectBreaks")
        && !askuser(
            QStringLiteral("Do you really expect TC breaks?\nThis will really slow down the process!\n\n"
                           "(It's for special cases only.)"),
            QStringLiteral("are you sure?"), QStringLiteral("No"))) {
        ui.checkBox_expectBreaks->setChecked(false);
        return;
    }
    toggleOption("expectBreaks");
    // clips whose LTC breaks are matched stretch by stretch only while breaks are expected
    session.rematch();
}

void Mywindow::aleOtio()
{
    toggleOption(prefkey::alsoAleOtio);
}

void Mywindow::bySound()
{
    toggleOption("bySound");
}

void Mywindow::matchOnLTC()
{
    toggleOption("matchOnLTC");
    ui.checkBox_userbitsMustMatch->setEnabled(prefs.flag("matchOnLTC"));
    applyMatchModeToButtons();
    setOffset();
    session.rematch();
}

void Mywindow::userbitsMustMatch()
{
    toggleOption("userbitsMustMatch");
    setOffset();
    guessLTC();
    findmatches();
    guessOthers();
}

void Mywindow::setscanduration(const QString &text)
{
    const QString digits = digitsOnly(text);
    if (digits != ui.lineEdit_scanduration->text())
        ui.lineEdit_scanduration->setText(digits); // runs this handler again on the digits
    if (digits.isEmpty())
        return;
    // 0 and 1 (leading zeros or not) become 2; anything else is stored as typed
    qsizetype first = 0;
    while (first < digits.size() - 1 && digits[first] == QLatin1Char('0'))
        ++first;
    const bool atLeastTwo = digits.size() - first > 1 || digits[first] >= QLatin1Char('2');
    prefs.setText("scanduration", atLeastTwo ? digits : QStringLiteral("2"));
}

void Mywindow::setFontsize()
{
    const QString digits = digitsOnly(ui.lineEdit_fontsize->text());
    if (digits != ui.lineEdit_fontsize->text()) {
        ui.lineEdit_fontsize->setText(digits); // runs this handler again on the digits
        return;
    }
    if (digits.isEmpty()) {
        prefs.set("fontsize", 10);
        return;
    }
    bool ok = false;
    const qint64 size = digits.toLongLong(&ok);
    if (ok)
        prefs.set("fontsize", size);
}

void Mywindow::set_rotate(const QString &text)
{
    prefs.setText("rotate", text);
}
void Mywindow::set_ltcfps(const QString &text)
{
    prefs.setText("ltcfps", text);
}
void Mywindow::set_burninpos(const QString &text)
{
    prefs.setText("burninpos", text);
}
void Mywindow::set_startfrom(const QString &text)
{
    prefs.setText("startfrom", text);
}

} // namespace kestrune
