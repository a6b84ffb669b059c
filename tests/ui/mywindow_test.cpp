// SPDX-License-Identifier: GPL-3.0-or-later
// Mywindow: start-up state, button dispatch, the frame-rate menu, the option
// handlers, the message boxes, the debug log, Help and closing.

#include "ui/aligndelegate.h"
#include "ui/mywindow.h"
#include "ui/waveform_display.h"
#include "uitest.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QWindow>
#include <memory>

using namespace kestrune;

namespace {

const QStringList kButtonOperations = { "pick_ltc_source", "clear_source", "resetltc", "scanLtc",
    "pick_other_clips", "clear_other", "alterTCclips", "alterSlaveClips", "revert", "makeXML", "render_new",
    "stopJob" };

json readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return json();
    const QByteArray bytes = file.readAll();
    return json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
}

} // namespace

// A window whose message boxes are recorded and whose questions are answered from a
// queue. Its slots named after the twelve buttons hide the window's own operations
// for the meta-object lookup, so a click shows which operation the dispatch reached.
class RecordingWindow : public Mywindow {
    Q_OBJECT

public:
    using Mywindow::Mywindow;

    QStringList calls;
    QString throwFrom; // the recorded operation that throws
    QList<QPair<QString, QString>> warnings; // message, title
    QList<QStringList> questions; // message, title, default answer
    QList<bool> answers;

    void warnuser(const QString &message, const QString &title) override
    {
        warnings.append({ message, title });
    }
    bool askuser(const QString &message, const QString &title, const QString &defaultAnswer) override
    {
        questions.append({ message, title, defaultAnswer });
        return answers.isEmpty() ? false : answers.takeFirst();
    }

public Q_SLOTS:
    void pick_ltc_source(const QStringList &) override { record(QStringLiteral("pick_ltc_source")); }
    void clear_source() override { record(QStringLiteral("clear_source")); }
    void resetltc() override { record(QStringLiteral("resetltc")); }
    void scanLtc() override { record(QStringLiteral("scanLtc")); }
    void pick_other_clips(const QStringList &) override { record(QStringLiteral("pick_other_clips")); }
    void clear_other() override { record(QStringLiteral("clear_other")); }
    void alterTCclips() override { record(QStringLiteral("alterTCclips")); }
    void alterSlaveClips() override { record(QStringLiteral("alterSlaveClips")); }
    void revert() override { record(QStringLiteral("revert")); }
    void makeXML() override { record(QStringLiteral("makeXML")); }
    void render_new() override { record(QStringLiteral("render_new")); }
    void stopJob() override { record(QStringLiteral("stopJob")); }

private:
    void record(const QString &name)
    {
        calls << name;
        if (name == throwFrom)
            throw std::runtime_error("disk full");
    }
};

class MywindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        data = std::make_unique<QTemporaryDir>();
        QVERIFY(data->isValid());
    }
    void cleanup()
    {
        window.reset();
        data.reset();
    }

    void startUpState();
    void buttonDispatchRunsTheOperationOfTheSameName();
    void everyButtonOperationExists();
    void anOperationThatThrowsIsReported();
    void frameRateMenu_data();
    void frameRateMenu();
    void storedFrameRateIsCheckedAtStart();
    void expectBreaksAsksBeforeSwitchingOn();
    void scanDuration_data();
    void scanDuration();
    void fontSize_data();
    void fontSize();
    void matchOnLtcEnablesUserBits();
    void comboBoxesStoreTheChosenText_data();
    void comboBoxesStoreTheChosenText();
    void patchBoxes();
    void askuserDefaultButton_data();
    void askuserDefaultButton();
    void aboutShowsVersionAndNotice();
    void windowOpensAtStoredPosition();
    void closingStoresGeometryAndSaves();
    void closingWhenPreferencesCannotBeSaved();
    void openFile_data();
    void openFile();
    void helpOpensTheManual_data();
    void helpOpensTheManual();
    void presetFolderIsOpened();
    void debugLog();
    void shortcutsRunTheirOperations();
    void numberFieldsRefuseWhatIsNoNumber();

private:
    RecordingWindow &open()
    {
        WindowOptions options;
        options.dataDir = data->path();
        options.checkTools = false;
        window = std::make_unique<RecordingWindow>(options);
        return *window;
    }
    void reopen()
    {
        window.reset();
        open();
    }

    std::unique_ptr<QTemporaryDir> data;
    std::unique_ptr<RecordingWindow> window;
};

void MywindowTest::startUpState()
{
    RecordingWindow &w = open();
    QCOMPARE(w.windowTitle(), QStringLiteral("Kestrune"));
    QVERIFY(w.acceptDrops());
    QCOMPARE(w.ui.info->text(), QStringLiteral("Settings loaded"));

    // output buttons and revert start disabled; the others are usable
    for (QPushButton *b :
        { w.ui.alterSlaveClips, w.ui.alterTCclips, w.ui.render_new, w.ui.makeXML, w.ui.revert })
        QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
    QVERIFY(w.ui.scanLtc->isEnabled());
    w.buttonsOnOff(true);
    for (QPushButton *b : { w.ui.alterSlaveClips, w.ui.alterTCclips, w.ui.render_new, w.ui.makeXML })
        QVERIFY(b->isEnabled());
    QVERIFY(!w.ui.revert->isEnabled()); // no clip with a timecode backup

    // controls from the default preferences
    QCOMPARE(w.ui.lineEdit_scanduration->text(), QStringLiteral("3"));
    QCOMPARE(w.ui.lineEdit_offset->text(), QStringLiteral("0.0"));
    QCOMPARE(w.ui.lineEdit_masteroffset->text(), QStringLiteral("0.0"));
    QCOMPARE(w.ui.lineEdit_fontsize->text(), QStringLiteral("5"));
    QVERIFY(w.ui.checkBox_sourceSub_source->isChecked());
    QVERIFY(w.ui.checkBox_sourceSub_other->isChecked());
    QVERIFY(!w.ui.checkBox_expectBreaks->isChecked());
    QVERIFY(!w.ui.checkBox_splitonbreaks->isChecked());
    QVERIFY(w.ui.checkBox_ltcForTC->isChecked());
    QVERIFY(!w.ui.checkBox_BurnIn->isChecked());
    QVERIFY(w.ui.checkBox_retainSub->isChecked());
    QVERIFY(w.ui.checkBox_matchOnLTC->isChecked());
    QVERIFY(w.ui.checkBox_userbitsMustMatch->isEnabled());
    QVERIFY(!w.ui.checkBox_userbitsMustMatch->isChecked());
    QVERIFY(!w.ui.actionDebug_mode->isChecked());
    QCOMPARE(w.ui.comboBox_ltcfps->currentText(), QStringLiteral("25"));
    QCOMPARE(w.ui.comboBox_startfrom->currentText(), QStringLiteral("Search from start"));
    QCOMPARE(w.ui.comboBox_burninpos->currentText(), QStringLiteral("Bottom Right"));

    QStringList rotations;
    for (int i = 0; i < w.ui.comboBox_rotate->count(); ++i)
        rotations << w.ui.comboBox_rotate->itemText(i);
    QCOMPARE(rotations,
        (QStringList { "0", "flip", "90", "90 + flip", "-90", "-90 + flip", "180", "180 + flip" }));
    QCOMPARE(w.ui.comboBox_rotate->currentText(), QStringLiteral("0"));

    QStringList presets;
    for (int i = 0; i < w.ui.comboBox_preset->count(); ++i)
        presets << w.ui.comboBox_preset->itemText(i);
    QCOMPARE(presets,
        (QStringList { "H264 default AAC", "H264 easy search AAC", "Prores HQ", "Prores LT", "Prores Proxy",
            "Prores STD", "Same as source 24 bits", "Same as source 32 bits" }));
    QCOMPARE(w.ui.comboBox_preset->currentText(), QStringLiteral("H264 default AAC"));
    QVERIFY(w.prefs.data["codecdict"].contains("VideoCodec"));

    // tables: headers, widths (outside Windows), centring delegate on columns 1 to 5
    const auto headers = [](QTableWidget *t) {
        QStringList list;
        for (int c = 0; c < t->columnCount(); ++c)
            list << t->horizontalHeaderItem(c)->text();
        return list;
    };
    QCOMPARE(headers(w.ui.tableWidget),
        (QStringList {
            "Filename", "TC", "LTC", "Duration", "Fps", "#Snd", "Status", "Folder", "Scene", "Take" }));
    QCOMPARE(headers(w.ui.tableWidget_2),
        (QStringList {
            "Filename", "TC", "New TC", "Duration", "Fps", "#Snd", "Status", "Folder", "Scene", "Take" }));
    const int widths[6] = { 140, 90, 90, 90, 40, 40 };
    for (QTableWidget *t : { w.ui.tableWidget, w.ui.tableWidget_2 }) {
        QVERIFY(!dynamic_cast<AlignDelegate *>(t->itemDelegateForColumn(0)));
        for (int c = 0; c < 6; ++c)
            QCOMPARE(t->columnWidth(c), widths[c]);
        QVERIFY(t->isColumnHidden(kFolderColumn));
        QVERIFY(t->isColumnHidden(kSceneColumn));
        QVERIFY(t->isColumnHidden(kTakeColumn));
        for (int c = 1; c <= 5; ++c)
            QVERIFY(dynamic_cast<AlignDelegate *>(t->itemDelegateForColumn(c)));
    }

    // the waveform window: a shown child window placed from waveformPos
    QVERIFY(w.waveform_display);
    QCOMPARE(w.waveform_display->parentWidget(), &w);
    QVERIFY(w.waveform_display->isVisible());
    QCOMPARE(w.waveform_display->windowTitle(), QStringLiteral("Waveform"));
    QCOMPARE(w.waveform_display->pos(), QPoint(14, 34));
    QCOMPARE(w.waveform_display->size(), QSize(500, 200));

    QVERIFY(w.matchlist.isEmpty());
    QVERIFY(w.warnings.isEmpty());
    QVERIFY(w.questions.isEmpty());
}

void MywindowTest::buttonDispatchRunsTheOperationOfTheSameName()
{
    RecordingWindow &w = open();
    w.buttonsOnOff(true);
    w.ui.revert->setEnabled(true);
    w.ui.stopJob->setEnabled(true); // on while a job runs
    for (const QString &name : kButtonOperations) {
        auto *button = w.findChild<QPushButton *>(name);
        QVERIFY2(button, qPrintable(name));
        w.calls.clear();
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(w.calls, QStringList { name });
    }
    QVERIFY(w.warnings.isEmpty());
}

void MywindowTest::everyButtonOperationExists()
{
    // the window itself has an operation callable without arguments for every button
    for (const QString &name : kButtonOperations) {
        const QByteArray signature = name.toLatin1() + "()";
        QVERIFY2(Mywindow::staticMetaObject.indexOfMethod(signature.constData()) >= 0, signature.constData());
    }
    RecordingWindow &w = open();
    for (QPushButton *b : w.findChildren<QPushButton *>())
        QVERIFY(kButtonOperations.contains(b->objectName()));
}

void MywindowTest::anOperationThatThrowsIsReported()
{
    RecordingWindow &w = open();
    w.throwFrom = QStringLiteral("scanLtc");
    QTest::mouseClick(w.ui.scanLtc, Qt::LeftButton);
    QCOMPARE(w.calls, QStringList { "scanLtc" });
    QCOMPARE(w.warnings.size(), 1);
    QCOMPARE(w.warnings[0].first, QStringLiteral("disk full"));
    QCOMPARE(w.warnings[0].second, QStringLiteral("Warning"));
}

void MywindowTest::frameRateMenu_data()
{
    QTest::addColumn<QString>("stored");
    QTest::newRow("action23_976") << "23.976";
    QTest::newRow("action24") << "24";
    QTest::newRow("action25") << "25";
    QTest::newRow("action29_97_drop") << "29.97d";
    QTest::newRow("action29_97_non_drop") << "29.97";
    QTest::newRow("action30") << "30";
    QTest::newRow("action47_952") << "47.952";
    QTest::newRow("action48") << "48";
    QTest::newRow("action50") << "50";
    QTest::newRow("action59_94drop") << "59.94d";
    QTest::newRow("action59_94_non_drop") << "59.94";
    QTest::newRow("action60") << "60";
}

void MywindowTest::frameRateMenu()
{
    QFETCH(QString, stored);
    RecordingWindow &w = open();
    const QString chosen = QString::fromLatin1(QTest::currentDataTag());
    auto *action = w.findChild<QAction *>(chosen);
    QVERIFY(action);
    const auto checked = [&] {
        QStringList list;
        for (QAction *a : w.ui.menuSetup->actions())
            if (a->isChecked() && a != w.ui.actionDebug_mode)
                list << a->objectName();
        return list;
    };
    QCOMPARE(checked(), QStringList { "action25" }); // the default

    // choosing it, then choosing it again (a click on the checked entry)
    for (int round = 0; round < 2; ++round) {
        w.ui.tableWidget->setRowCount(3);
        action->trigger();
        QCOMPARE(w.prefs.text("colorsystem"), stored);
        QCOMPARE(checked(), QStringList { chosen });
        QCOMPARE(w.ui.tableWidget->rowCount(), 0); // redrawn at the new rate
    }
}

void MywindowTest::storedFrameRateIsCheckedAtStart()
{
    open().ui.action59_94drop->trigger();
    window->close();
    reopen();
    QVERIFY(window->ui.action59_94drop->isChecked());
    int checked = 0;
    for (QAction *a : window->ui.menuSetup->actions())
        checked += a->isChecked() ? 1 : 0;
    QCOMPARE(checked, 1);

    // a stored text that is none of the twelve checks nothing
    window->prefs.setText("colorsystem", QStringLiteral("26"));
    window->setcolorsys();
    for (QAction *a : window->ui.menuSetup->actions())
        QVERIFY(!a->isChecked());
}

void MywindowTest::expectBreaksAsksBeforeSwitchingOn()
{
    RecordingWindow &w = open();
    QCheckBox *box = w.ui.checkBox_expectBreaks;

    w.answers = { false };
    box->click();
    QCOMPARE(w.questions.size(), 1);
    QCOMPARE(w.questions[0],
        (QStringList { "Do you really expect TC breaks?\nThis will really slow down the process!\n\n"
                       "(It's for special cases only.)",
            "are you sure?", "No" }));
    QVERIFY(!box->isChecked());
    QVERIFY(!w.prefs.flag("expectBreaks"));

    w.answers = { true };
    box->click();
    QCOMPARE(w.questions.size(), 2);
    QVERIFY(box->isChecked());
    QVERIFY(w.prefs.flag("expectBreaks"));

    box->click(); // switching off never asks
    QCOMPARE(w.questions.size(), 2);
    QVERIFY(!box->isChecked());
    QVERIFY(!w.prefs.flag("expectBreaks"));
}

void MywindowTest::scanDuration_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("stored");
    QTest::newRow("one becomes two") << "1"
                                     << "1"
                                     << "2";
    QTest::newRow("zero becomes two") << "00"
                                      << "00"
                                      << "2";
    QTest::newRow("leading zero kept") << "03"
                                       << "03"
                                       << "03";
    QTest::newRow("letters dropped") << "a5"
                                     << "5"
                                     << "5";
    QTest::newRow("digits only kept") << "1x2"
                                      << "12"
                                      << "12";
    QTest::newRow("no upper limit") << "123456789012345678901234"
                                    << "123456789012345678901234"
                                    << "123456789012345678901234";
    QTest::newRow("empty keeps previous") << ""
                                          << ""
                                          << "3";
    QTest::newRow("no digits keeps previous") << "abc"
                                              << ""
                                              << "3";
}

void MywindowTest::scanDuration()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, stored);
    RecordingWindow &w = open();
    w.ui.lineEdit_scanduration->setText(typed);
    QCOMPARE(w.ui.lineEdit_scanduration->text(), shown);
    QCOMPARE(w.prefs.text("scanduration"), stored);
}

void MywindowTest::fontSize_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<qint64>("stored");
    QTest::newRow("number") << "12"
                            << "12" << qint64(12);
    QTest::newRow("leading zeros dropped") << "007"
                                           << "007" << qint64(7);
    QTest::newRow("letters dropped") << "x9%"
                                     << "9" << qint64(9);
    QTest::newRow("zero") << "0"
                          << "0" << qint64(0);
    QTest::newRow("empty means 10") << ""
                                    << "" << qint64(10);
}

void MywindowTest::fontSize()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(qint64, stored);
    RecordingWindow &w = open();
    w.ui.lineEdit_fontsize->setText(typed);
    QCOMPARE(w.ui.lineEdit_fontsize->text(), shown);
    QVERIFY(w.prefs.data["fontsize"].is_number_integer());
    QCOMPARE(w.prefs.integer("fontsize"), stored);
}

void MywindowTest::matchOnLtcEnablesUserBits()
{
    RecordingWindow &w = open();
    QVERIFY(w.prefs.data["matchOnLTC"].is_number()); // the reset writes 1
    w.ui.checkBox_matchOnLTC->click();
    QVERIFY(!w.prefs.flag("matchOnLTC"));
    QVERIFY(!w.ui.checkBox_userbitsMustMatch->isEnabled());
    w.ui.checkBox_matchOnLTC->click();
    QVERIFY(w.prefs.flag("matchOnLTC"));
    QVERIFY(w.ui.checkBox_userbitsMustMatch->isEnabled());

    w.ui.checkBox_userbitsMustMatch->click();
    QVERIFY(w.prefs.flag("userbitsMustMatch"));

    // with matching on own clocks stored, "UB must match" starts disabled and unchecked
    w.ui.checkBox_matchOnLTC->click();
    w.close();
    reopen();
    QVERIFY(window->prefs.flag("userbitsMustMatch"));
    QVERIFY(!window->ui.checkBox_userbitsMustMatch->isEnabled());
    QVERIFY(!window->ui.checkBox_userbitsMustMatch->isChecked());
}

void MywindowTest::comboBoxesStoreTheChosenText_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::newRow("rotate") << "comboBox_rotate" << 5 << "rotate"
                            << "-90 + flip";
    QTest::newRow("ltcfps") << "comboBox_ltcfps" << 0 << "ltcfps"
                            << "23.976";
    QTest::newRow("burninpos") << "comboBox_burninpos" << 1 << "burninpos"
                               << "Top Centre";
    QTest::newRow("startfrom") << "comboBox_startfrom" << 2 << "startfrom"
                               << "Search from end";
    QTest::newRow("preset") << "comboBox_preset" << 4 << "preset"
                            << "Prores Proxy";
}

void MywindowTest::comboBoxesStoreTheChosenText()
{
    QFETCH(QString, box);
    QFETCH(int, index);
    QFETCH(QString, key);
    QFETCH(QString, stored);
    RecordingWindow &w = open();
    auto *combo = w.findChild<QComboBox *>(box);
    QVERIFY(combo);
    // the user picks the item with the keyboard: Home, then Down index times
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Home);
    for (int i = 0; i < index; ++i)
        QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(combo->currentText(), stored);
    QCOMPARE(w.prefs.text(key.toLatin1().constData()), stored);
}

void MywindowTest::patchBoxes()
{
    RecordingWindow &w = open();
    for (int slot = 0; slot < 16; ++slot) {
        QComboBox *box = w.ui.comboBox_patch[slot];
        QCOMPARE(box->count(), 33);
        QCOMPARE(box->itemText(0), QStringLiteral("video 1"));
        QCOMPARE(box->itemText(15), QStringLiteral("video 16"));
        QCOMPARE(box->itemText(16), QStringLiteral("BWF 1"));
        QCOMPARE(box->itemText(31), QStringLiteral("BWF 16"));
        QCOMPARE(box->itemText(32), QStringLiteral("Omit"));
        // defaults: video 1-8, then BWF 1-8
        QCOMPARE(box->currentIndex(), slot < 8 ? slot : 8 + slot);
    }

    // stored entries select their items; anything unreadable selects "Omit" (and, as
    // setPatch runs at start, so does every box after it)
    json patchlist = json::array();
    const char *entries[16] = { "BWF 16", "video 16", "video 2", "video 2", "BWF 3", "bogus", "video 17",
        "BWF 0", "video", "BWF 1 x", "Omit", "Omit", "Omit", "Omit", "Omit", "Omit" };
    for (const char *e : entries)
        patchlist.push_back(e);
    w.prefs.set("patchlist", patchlist);
    w.close();
    reopen();
    const int expected[16] = { 31, 15, 1, 1, 18, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32 };
    for (int slot = 0; slot < 16; ++slot)
        QCOMPARE(window->ui.comboBox_patch[slot]->currentIndex(), expected[slot]);
}

void MywindowTest::askuserDefaultButton_data()
{
    QTest::addColumn<QString>("defaultAnswer");
    QTest::addColumn<bool>("answer");
    QTest::newRow("No") << "No" << false;
    QTest::newRow("Yes") << "Yes" << true;
    QTest::newRow("anything else") << "yes" << false;
}

void MywindowTest::askuserDefaultButton()
{
    QFETCH(QString, defaultAnswer);
    QFETCH(bool, answer);
    RecordingWindow &w = open();
    QString title;
    QString text;
    bool question = false;
    QWidget *owner = &w;
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        title = box->windowTitle();
        text = box->text();
        question = box->icon() == QMessageBox::Question;
        owner = box->parentWidget();
        QTest::keyClick(box, Qt::Key_Return);
    });
    // the real box, not the recorder
    const bool result
        = w.Mywindow::askuser(QStringLiteral("Go on?"), QStringLiteral("Warning"), defaultAnswer);
    QCOMPARE(result, answer);
    QCOMPARE(title, QStringLiteral("Warning"));
    QCOMPARE(text, QStringLiteral("Go on?"));
    QVERIFY(question);
    QVERIFY(owner == nullptr);
}

void MywindowTest::aboutShowsVersionAndNotice()
{
    RecordingWindow &w = open();
    w.ui.actionAbout->trigger();
    QCOMPARE(w.warnings.size(), 1);
    QCOMPARE(w.warnings[0].second, QStringLiteral("About"));
    const QStringList lines = w.warnings[0].first.split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("this is version 6.4.4"));
    QVERIFY(lines[1].contains(QStringLiteral("BKW")));
}

void MywindowTest::windowOpensAtStoredPosition()
{
    RecordingWindow &w = open();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.pos(), QPoint(140, 140));
    QCOMPARE(w.size(), QSize(1280, 720));

    // the size and the column widths the user gave are there again next time
    w.move(300, 200);
    w.resize(1500, 900);
    w.ui.tableWidget->setColumnWidth(0, 333);
    w.ui.tableWidget_2->setColumnWidth(3, 111);
    w.close();
    reopen();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->pos(), QPoint(300, 200));
    QCOMPARE(window->size(), QSize(1500, 900));
    QCOMPARE(window->ui.tableWidget->columnWidth(0), 333);
    QCOMPARE(window->ui.tableWidget_2->columnWidth(3), 111);
    QCOMPARE(window->ui.tableWidget_2->columnWidth(0), 140);

    // a stored size smaller than the controls need opens as large as they need
    window->resize(300, 200);
    window->close();
    reopen();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(window->width() >= window->minimumSizeHint().width());
    QVERIFY(window->width() <= 1280);
}

void MywindowTest::closingStoresGeometryAndSaves()
{
    RecordingWindow &w = open();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.move(310, 220);
    w.resize(1300, 750);
    w.waveform_display->move(40, 50);
    w.waveform_display->resize(640, 240);
    const QString file = QDir(data->path()).filePath(QStringLiteral("preferences.json"));
    QVERIFY(!readJson(file)["burnin"].get<bool>());
    w.ui.checkBox_BurnIn->click(); // a changed setting is written within a second
    QTRY_VERIFY_WITH_TIMEOUT(readJson(file)["burnin"].get<bool>(), 5000);

    // the waveform window is a transient child: it does not hold the application open
    QVERIFY(w.waveform_display->windowHandle());
    QCOMPARE(w.waveform_display->windowHandle()->transientParent(), w.windowHandle());

    w.ui.action_quit->trigger(); // File > Quit closes the window
    QVERIFY(!w.isVisible());
    const json saved = readJson(file);
    QCOMPARE(QString::fromStdString(saved["mainPos"].dump()), QStringLiteral("[310,220,1300,750]"));
    QCOMPARE(QString::fromStdString(saved["waveformPos"].dump()), QStringLiteral("[40,50,640,240]"));
    QVERIFY(saved["burnin"].get<bool>());
    QVERIFY(w.warnings.isEmpty());

    reopen();
    QCOMPARE(window->waveform_display->pos(), QPoint(40, 50));
    QCOMPARE(window->waveform_display->size(), QSize(640, 240));
    QVERIFY(window->ui.checkBox_BurnIn->isChecked());
}

void MywindowTest::closingWhenPreferencesCannotBeSaved()
{
    RecordingWindow &w = open();
    w.show();
    const QString file = QDir(data->path()).filePath(QStringLiteral("preferences.json"));
    QVERIFY(QFile::remove(file));
    QVERIFY(QDir().mkdir(file)); // a folder where the file should go
    w.close();
    QVERIFY(!w.isVisible());
    QCOMPARE(w.warnings.size(), 1);
    QVERIFY2(
        w.warnings[0].first.contains(QStringLiteral("preferences.json")), qPrintable(w.warnings[0].first));
}

void MywindowTest::openFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<QString>("warning");
    QTest::newRow("opened") << "/media/clips/a.mov" << true << "/media/clips/a.mov"
                            << "";
    QTest::newRow("normalised") << "/media//clips/x/../a.mov" << true << "/media/clips/a.mov"
                                << "";
    QTest::newRow("failed: the path as given") << "/media//clips/x/../a.mov" << false << "/media/clips/a.mov"
                                               << "could not open /media//clips/x/../a.mov";
}

void MywindowTest::openFile()
{
    QFETCH(QString, path);
    QFETCH(bool, opens);
    QFETCH(QString, opened);
    QFETCH(QString, warning);
    RecordingWindow &w = open();
    QStringList received;
    w.fileOpener = [&](const QString &p) {
        received << p;
        return opens;
    };
    w.open_file(path);
    QCOMPARE(received, QStringList { opened });
    QCOMPARE(w.warnings.size(), warning.isEmpty() ? 0 : 1);
    if (!warning.isEmpty())
        QCOMPARE(w.warnings[0], qMakePair(warning, QStringLiteral("Warning")));
}

void MywindowTest::helpOpensTheManual_data()
{
    QTest::addColumn<bool>("opens");
    QTest::newRow("opened") << true;
    QTest::newRow("cannot be opened") << false;
}

void MywindowTest::shortcutsRunTheirOperations()
{
    RecordingWindow &w = open();
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QStringList opened;
    w.fileOpener = [&](const QString &p) {
        opened << p;
        return true;
    };
    w.ui.makeXML->setEnabled(true);
    const struct {
        QKeyCombination keys;
        const char *operation;
    } rows[] = {
        { Qt::CTRL | Qt::Key_O, "pick_ltc_source" },
        { Qt::CTRL | Qt::SHIFT | Qt::Key_O, "pick_other_clips" },
        { Qt::CTRL | Qt::Key_R, "scanLtc" },
        { Qt::CTRL | Qt::Key_E, "makeXML" },
    };
    for (const auto &r : rows) {
        w.calls.clear();
        // through the window system, as a real key press comes: the shortcut map sees it
        QTest::keyClick(w.windowHandle(), r.keys.key(), r.keys.keyboardModifiers());
        QCOMPARE(w.calls, QStringList { QString::fromLatin1(r.operation) });
    }
    // a button that is off is off for its shortcut too
    w.calls.clear();
    w.ui.makeXML->setEnabled(false);
    QTest::keyClick(w.windowHandle(), Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(w.calls, QStringList());
    // F1: the manual (whatever becomes of opening it)
    QTest::keyClick(w.windowHandle(), Qt::Key_F1);
    QCOMPARE(opened.size() + w.warnings.size(), 1);
}

void MywindowTest::numberFieldsRefuseWhatIsNoNumber()
{
    RecordingWindow &w = open();
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    const struct {
        QLineEdit *field;
        const char *before, *typed, *after;
    } rows[] = {
        { w.ui.lineEdit_offset, "2.5", " ", "2.5" },
        { w.ui.lineEdit_offset, "2.5", "x1", "2.51" },
        { w.ui.lineEdit_masteroffset, "-1", " 2", "-12" },
        { w.ui.lineEdit_scanduration, "4", " ", "4" },
        { w.ui.lineEdit_scanduration, "4", ".5", "45" },
        { w.ui.lineEdit_fontsize, "12", " a", "12" },
    };
    for (const auto &r : rows) {
        r.field->setText(QString::fromLatin1(r.before));
        r.field->setFocus();
        r.field->end(false);
        QTest::keyClicks(r.field, QString::fromLatin1(r.typed));
        QCOMPARE(r.field->text(), QString::fromLatin1(r.after));
    }
    QCOMPARE(w.prefs.number("offset"), 2.51);
    QCOMPARE(w.prefs.number("masteroffset"), -12.0);
    QCOMPARE(w.prefs.text("scanduration"), QStringLiteral("45"));
}

void MywindowTest::helpOpensTheManual()
{
    QFETCH(bool, opens);
    QTemporaryDir resources;
    QFile manual(resources.filePath(QStringLiteral("manual.pdf")));
    QVERIFY(manual.open(QIODevice::WriteOnly));
    manual.close();
    const QByteArray previous = qgetenv("KESTRUNE_RESOURCES");
    qputenv("KESTRUNE_RESOURCES", resources.path().toLocal8Bit());

    RecordingWindow &w = open();
    QStringList received;
    w.fileOpener = [&](const QString &p) {
        received << p;
        return opens;
    };
    w.ui.actionOpen_the_manual->trigger();
    qputenv("KESTRUNE_RESOURCES", previous);

    const QString path = QFileInfo(manual.fileName()).absoluteFilePath();
    QCOMPARE(received, QStringList { path });
    if (opens)
        QVERIFY(w.warnings.isEmpty());
    else
        QCOMPARE(w.warnings, (QList<QPair<QString, QString>> { { "could not open " + path, "Warning" } }));
}

void MywindowTest::presetFolderIsOpened()
{
    RecordingWindow &w = open();
    QStringList received;
    w.fileOpener = [&](const QString &p) {
        received << p;
        return true;
    };
    w.ui.actionOpen_preset_folder->trigger();
    QCOMPARE(received, QStringList { QDir(data->path()).filePath(QStringLiteral("presets")) });
}

void MywindowTest::debugLog()
{
    RecordingWindow &w = open();
    QTemporaryDir first;
    QTemporaryDir second;
    const auto logOf = [](const QTemporaryDir &dir) {
        QFile f(dir.filePath(QStringLiteral("Kestrune_log.txt")));
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QStringLiteral("<none>");
    };

    // debug mode off: no log is started
    w.prefs.setText("lastinputltcloc", first.path());
    w.startLog();
    w.logText(QStringLiteral("lost"));
    QCOMPARE(logOf(first), QStringLiteral("<none>"));

    // switched on before any intake: nothing is logged until the next one
    w.ui.actionDebug_mode->trigger();
    QVERIFY(w.ui.actionDebug_mode->isChecked());
    QVERIFY(w.prefs.flag("debugmode"));
    w.logText(QStringLiteral("lost too"));
    QCOMPARE(logOf(first), QStringLiteral("<none>"));

    w.startLog();
    w.logText(QStringLiteral("line one"));
    QCOMPARE(logOf(first), QStringLiteral("Start log \nVersion: 6.4.4\nline one\n"));

    // the next intake starts afresh in its own folder
    w.prefs.setText("lastinputltcloc", second.path());
    w.startLog();
    w.logText(QStringLiteral("line two"));
    QCOMPARE(logOf(second), QStringLiteral("Start log \nVersion: 6.4.4\nline two\n"));

    w.ui.actionDebug_mode->trigger(); // off again
    QVERIFY(!w.prefs.flag("debugmode"));
    w.logText(QStringLiteral("not logged"));
    QCOMPARE(logOf(second), QStringLiteral("Start log \nVersion: 6.4.4\nline two\n"));
}

KESTRUNE_UI_TEST_MAIN(MywindowTest)
#include "mywindow_test.moc"
