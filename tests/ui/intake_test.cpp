// SPDX-License-Identifier: GPL-3.0-or-later
// Clip intake and the clip tables of the main window: folder picks and drops, the table
// texts and colours before and after ffprobe, the cap on running probes, skipped files and
// failed probes, clearing; and the window's side of finding FFmpeg (start-up check,
// Pick FFmpeg, the download dialog).

#include "fftools.h"
#include "mediabytes.h"
#include "testfiles.h"
#include "ui/downloadinfo.h"
#include "ui/mywindow.h"
#include "uitest.h"

#include <QAction>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <memory>

using namespace kestrune;
using kestrune::test::ffmpegProgram;
using kestrune::test::ffprobeProgram;
using kestrune::test::writeFile;

namespace {

bool copyTo(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    return QFile::copy(from, to);
}

QStringList names(const ClipList &list)
{
    QStringList result;
    for (const auto &clip : list)
        result << clip->fn;
    return result;
}

QStringList rowTexts(QTableWidget *table, int row)
{
    QStringList texts;
    for (int c = 0; c < 6; ++c) // the list's own columns; status and folder are tested apart
        texts << (table->item(row, c) ? table->item(row, c)->text() : QStringLiteral("<none>"));
    return texts;
}

QColor background(QTableWidget *table, int row, int column)
{
    const QBrush brush = table->item(row, column)->background();
    return brush.style() == Qt::NoBrush ? QColor() : brush.color();
}

bool allRead(const ClipList &list)
{
    return std::all_of(list.begin(), list.end(), [](const auto &c) { return c->processed && !c->isbusy; });
}

} // namespace

// A window whose message boxes are recorded and whose dialogs return prepared answers.
class IntakeWindow : public Mywindow {
public:
    explicit IntakeWindow(const WindowOptions &options)
        : Mywindow(options)
    {
        folderDialog = [this](const QString &caption, const QString &folder) {
            folderDialogs.append({ caption, folder });
            return chosenFolder;
        };
        fileDialog = [this](const QString &title, const QString &folder, const QString &filter) {
            fileDialogs.append({ title, folder, filter });
            return chosenFile;
        };
    }

    QList<QPair<QString, QString>> warnings; // message, title
    QStringList questions;
    QList<QStringList> folderDialogs; // caption, starting folder
    QList<QStringList> fileDialogs; // title, starting folder, filter
    QString chosenFolder;
    QString chosenFile;

    void warnuser(const QString &message, const QString &title) override
    {
        warnings.append({ message, title });
    }
    bool askuser(const QString &message, const QString &, const QString &) override
    {
        questions << message;
        return false;
    }

    // Drops local paths (or, with `urls`, any addresses) at a point in window coordinates.
    bool drop(const QStringList &paths, QPoint at, const QList<QUrl> &urls = {})
    {
        QMimeData mime;
        QList<QUrl> list = urls;
        for (const QString &p : paths)
            list << QUrl::fromLocalFile(p);
        mime.setUrls(list);
        // as a real drag: the window accepts the drag on entry, which makes it the drop's target
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(this, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent event(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(this, &event);
        return event.isAccepted();
    }
    QPoint onTable(QTableWidget *table, QPoint inside = QPoint(-1, -1)) const
    {
        return table->mapTo(this, inside.x() < 0 ? table->rect().center() : inside);
    }
    QPoint onSlaves() const { return onTable(ui.tableWidget_2); }
    QPoint onLtc() const { return onTable(ui.tableWidget); }
};

class IntakeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void pickFolder();
    void pickSameFolderTwiceAddsNothing();
    void pickOrderAndHiddenFiles();
    void subfoldersFollowTheOptionButDropsAlwaysRecurse();
    void outputButtonsAfterIntake_data();
    void outputButtonsAfterIntake();
    void dropTarget_data();
    void dropTarget();
    void dropsThatAddNothing();
    void dropsAndClosingWaitForARunningIntake();
    void tablesBeforeAndAfterProbe();
    void tableColoursRevertAndForcedRefresh();
    void recorderColumns();
    void noMoreThan24ProbesRun();
    void damagedFilesAreSkippedWithOneMessage();
    void failedProbesAreReportedOnce();
    void clearing();
    void deleteRemovesTheSelectedClips();
    void startupCheckWithoutFFmpeg();
    void startupCheckWithFFmpeg();
    void pickFFmpeg_data();
    void pickFFmpeg();
    void downloadDialog();

private:
    IntakeWindow &open(bool checkTools = false)
    {
        WindowOptions options;
        options.dataDir = data->filePath(QStringLiteral("prefs"));
        options.checkTools = checkTools;
        window = std::make_unique<IntakeWindow>(options);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("window not exposed");
        return *window;
    }
    QString work(const QString &name) const { return data->filePath(QStringLiteral("work/") + name); }
    QString wav(const QString &name) const
    {
        const QString path = work(name);
        return copyTo(media.filePath(QStringLiteral("tone.wav")), path) ? path : QString();
    }
    QString mov(const QString &name) const
    {
        const QString path = work(name);
        return copyTo(media.filePath(QStringLiteral("clip.mov")), path) ? path : QString();
    }
    QString slowProbe() const { return media.filePath(QStringLiteral("slowprobe.sh")); }

    QTemporaryDir media; // made once: a WAV file, a small movie, a slow ffprobe
    std::unique_ptr<QTemporaryDir> data; // per test: preferences and clips
    std::unique_ptr<IntakeWindow> window;
};

void IntakeTest::initTestCase()
{
    QVERIFY(media.isValid());
    QVERIFY(test::ffmpeg({ "-f", "lavfi", "-i", "sine=r=48000", "-t", "0.1", "-ac", "1",
        media.filePath(QStringLiteral("tone.wav")) }));
    QVERIFY(test::ffmpeg({ "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-f", "lavfi", "-i",
        "sine=r=48000", "-t", "0.2", "-c:v", "mpeg4", "-c:a", "pcm_s16le", "-ac", "1", "-timecode",
        "01:00:00:00", media.filePath(QStringLiteral("clip.mov")) }));
    // ffprobe that takes a moment, so that probes overlap and a table can be seen before them
    QVERIFY(
        writeFile(slowProbe(), "#!/bin/sh\nsleep 0.3\nexec '" + ffprobeProgram().toUtf8() + "' \"$@\"\n"));
    QVERIFY(QFile::setPermissions(slowProbe(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void IntakeTest::init()
{
    data = std::make_unique<QTemporaryDir>();
    QVERIFY(data->isValid());
}

void IntakeTest::cleanup()
{
    window.reset();
    data.reset();
}

void IntakeTest::pickFolder()
{
    IntakeWindow &w = open();
    const QString folder = QFileInfo(wav("ltc/a.wav")).absolutePath();
    QVERIFY(!wav("slaves/b.wav").isEmpty());
    w.prefs.set("debugmode", true);

    // cancelled: nothing happens
    w.chosenFolder.clear();
    w.pick_ltc_source();
    QCOMPARE(w.folderDialogs.size(), 1);
    QCOMPARE(w.folderDialogs[0], (QStringList { "Select a folder with LTC clips.", "" }));
    QVERIFY(w.todolist.empty());
    QVERIFY(w.prefs.text("lastinputltcloc").isEmpty());

    // a folder without clips says so, for either list, and takes nothing in
    const QString empty = work(QStringLiteral("empty"));
    QVERIFY(QDir().mkpath(empty));
    QVERIFY(writeFile(QDir(empty).filePath(QStringLiteral("notes.txt")), "not a clip"));
    w.chosenFolder = empty;
    w.pick_ltc_source();
    QCOMPARE(w.ui.info->text(), QStringLiteral("no media files found in ") + QDir::toNativeSeparators(empty));
    w.ui.info->clear();
    w.pick_other_clips();
    QCOMPARE(w.ui.info->text(), QStringLiteral("no media files found in ") + QDir::toNativeSeparators(empty));
    QVERIFY(w.todolist.empty() && w.otherlist.empty());
    w.folderDialogs.clear();
    w.prefs.setText("lastinputotherloc", QString()); // as before the detour

    w.chosenFolder = folder;
    w.pick_ltc_source();
    QCOMPARE(names(w.todolist), QStringList { "a.wav" });
    QCOMPARE(w.ui.tableWidget->rowCount(), 1);
    // the name cell tells the whole path
    QCOMPARE(w.ui.tableWidget->item(0, 0)->toolTip(), QDir::toNativeSeparators(QDir(folder).filePath("a.wav")));
    QCOMPARE(w.prefs.text("lastinputltcloc"), folder);
    QCOMPARE(w.ui.info->text(), QStringLiteral("Files are loaded"));
    // debug mode: the intake starts the log in the folder of the clips
    QFile log(QDir(folder).filePath(QStringLiteral("Kestrune_log.txt")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().startsWith("Start log \nVersion: "));

    w.chosenFolder = QFileInfo(work("slaves/b.wav")).absolutePath();
    w.pick_ltc_source(); // the dialog opens where the last one ended
    QCOMPARE(w.folderDialogs.last()[1], folder);
    w.pick_other_clips();
    QCOMPARE(w.folderDialogs.last(), (QStringList { "Select a folder with clips to sync.", "" }));
    QCOMPARE(names(w.otherlist), QStringList { "b.wav" });
    QCOMPARE(w.prefs.text("lastinputotherloc"), w.chosenFolder);
    QCOMPARE(w.ui.tableWidget_2->rowCount(), 1);
    QVERIFY(w.warnings.isEmpty());
}

void IntakeTest::pickSameFolderTwiceAddsNothing()
{
    IntakeWindow &w = open();
    QVERIFY(!wav("x/1.wav").isEmpty());
    QVERIFY(!wav("x/2.wav").isEmpty());
    w.chosenFolder = work("x");
    for (int round = 0; round < 2; ++round) {
        w.pick_ltc_source();
        w.pick_other_clips();
        QCOMPARE(names(w.todolist), (QStringList { "1.wav", "2.wav" }));
        QCOMPARE(names(w.otherlist), (QStringList { "1.wav", "2.wav" }));
        QCOMPARE(w.ui.tableWidget->rowCount(), 2);
        QCOMPARE(w.ui.tableWidget_2->rowCount(), 2);
    }
    // the same file dropped again adds nothing either
    w.drop({ work("x/2.wav") }, w.onLtc());
    QCOMPARE(w.todolist.size(), std::size_t(2));
    QVERIFY(w.warnings.isEmpty());
}

void IntakeTest::pickOrderAndHiddenFiles()
{
    IntakeWindow &w = open();
    for (const char *name : { "c/a.wav", "c/B.wav", "c/A.WAV", "c/._a.wav", "c/b.txt" })
        QVERIFY(!wav(QString::fromLatin1(name)).isEmpty());
    w.chosenFolder = work("c");
    w.pick_ltc_source();
    // plain character-code order: upper case first; "._" files never
    QCOMPARE(names(w.todolist), (QStringList { "A.WAV", "B.wav", "a.wav" }));
    QCOMPARE(w.ui.tableWidget->item(0, 0)->text(), QStringLiteral("A.WAV"));

    // a "._" file dropped on its own is not taken either
    w.drop({ work("c/._a.wav") }, w.onSlaves());
    QVERIFY(w.otherlist.empty());
    QVERIFY(w.warnings.isEmpty());
}

void IntakeTest::subfoldersFollowTheOptionButDropsAlwaysRecurse()
{
    IntakeWindow &w = open();
    QVERIFY(!wav("top/1.wav").isEmpty());
    QVERIFY(!wav("top/sub/deeper/2.wav").isEmpty());
    w.prefs.set("sourceSubSource", false);
    w.prefs.set("sourceSubOther", false);
    w.chosenFolder = work("top");
    w.pick_ltc_source();
    w.pick_other_clips();
    QCOMPARE(names(w.todolist), QStringList { "1.wav" });
    QCOMPARE(names(w.otherlist), QStringList { "1.wav" });

    w.drop({ work("top") }, w.onLtc());
    w.drop({ work("top") }, w.onSlaves());
    QCOMPARE(names(w.todolist), (QStringList { "1.wav", "2.wav" }));
    QCOMPARE(names(w.otherlist), (QStringList { "1.wav", "2.wav" }));

    w.prefs.set("sourceSubSource", true);
    QVERIFY(!wav("top/sub/3.wav").isEmpty());
    w.pick_ltc_source();
    QCOMPARE(names(w.todolist), (QStringList { "1.wav", "2.wav", "3.wav" }));
}

void IntakeTest::outputButtonsAfterIntake_data()
{
    QTest::addColumn<bool>("matchOnLTC");
    QTest::newRow("matching on LTC: the new clips have none yet") << true;
    QTest::newRow("matching on own clocks") << false;
}

void IntakeTest::outputButtonsAfterIntake()
{
    QFETCH(bool, matchOnLTC);
    IntakeWindow &w = open();
    w.prefs.set("matchOnLTC", matchOnLTC);
    w.buttonsOnOff(matchOnLTC); // the opposite of what the intake should leave
    QVERIFY(!wav("b/1.wav").isEmpty());
    w.drop({ work("b") }, w.onLtc());
    for (QPushButton *b : { w.ui.alterSlaveClips, w.ui.alterTCclips, w.ui.render_new, w.ui.makeXML })
        QCOMPARE(b->isEnabled(), !matchOnLTC);
    // slave intake leaves the buttons alone
    w.drop({ work("b") }, w.onSlaves());
    QCOMPARE(w.ui.makeXML->isEnabled(), !matchOnLTC);

    // toggling "Match / shift on LTC" with a clip that has no LTC range yet
    w.matchOnLTC();
    QCOMPARE(w.ui.makeXML->isEnabled(), matchOnLTC);
}

void IntakeTest::dropTarget_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("slaves");
    QTest::newRow("middle of the slave table") << "slave middle" << true;
    QTest::newRow("top edge of the slave table") << "slave top" << true;
    QTest::newRow("just above the slave table") << "slave above" << false;
    QTest::newRow("LTC table") << "ltc" << false;
    QTest::newRow("option boxes") << "options" << false;
}

void IntakeTest::dropTarget()
{
    QFETCH(QString, target);
    QFETCH(bool, slaves);
    IntakeWindow &w = open();
    QVERIFY(!wav("d/1.wav").isEmpty());
    QVERIFY(!wav("d/sub/2.wav").isEmpty());
    QVERIFY(!wav("e/3.wav").isEmpty());
    const QMap<QString, QPoint> points {
        { "slave middle", w.onSlaves() },
        { "slave top", w.onTable(w.ui.tableWidget_2, QPoint(10, 2)) },
        { "slave above", w.onTable(w.ui.tableWidget_2, QPoint(10, -3)) },
        { "ltc", w.onLtc() },
        { "options", w.ui.groupBox_2->mapTo(&w, w.ui.groupBox_2->rect().center()) },
    };
    // folders and files mixed: the first item gives the reference folder
    QVERIFY(w.drop({ work("d"), work("e/3.wav") }, points[target]));
    const ClipList &filled = slaves ? w.otherlist : w.todolist;
    const ClipList &untouched = slaves ? w.todolist : w.otherlist;
    QCOMPARE(names(filled), (QStringList { "1.wav", "2.wav", "3.wav" }));
    QVERIFY(untouched.empty());
    QCOMPARE((slaves ? w.ui.tableWidget_2 : w.ui.tableWidget)->rowCount(), 3);
    if (slaves) {
        QCOMPARE(w.prefs.text("lastinputotherloc"), QFileInfo(work("d")).absoluteFilePath());
        QVERIFY(w.prefs.text("lastinputltcloc").isEmpty());
    } else {
        // the LTC intake then takes the folder of the first clip in the sorted list
        QCOMPARE(w.prefs.text("lastinputltcloc"), QFileInfo(work("d")).absoluteFilePath());
    }
    QVERIFY(w.folderDialogs.isEmpty());
}

void IntakeTest::dropsThatAddNothing()
{
    IntakeWindow &w = open();
    QDir().mkpath(work("empty/sub"));
    QVERIFY(writeFile(work("empty/readme.txt"), "no clips here"));
    for (const QPoint at : { w.onLtc(), w.onSlaves() }) {
        // a folder without clips: nothing is added and no folder dialog opens
        QVERIFY(w.drop({ work("empty") }, at));
        // not a local file, and a path that does not exist
        QVERIFY(w.drop({}, at, { QUrl(QStringLiteral("https://example.org/clip.mov")) }));
        QVERIFY(w.drop({ work("missing.wav") }, at));
    }
    QVERIFY(w.todolist.empty() && w.otherlist.empty());
    QVERIFY(w.folderDialogs.isEmpty());
    QVERIFY(w.warnings.isEmpty());
    QVERIFY(w.prefs.text("lastinputltcloc").isEmpty());
    QVERIFY(w.prefs.text("lastinputotherloc").isEmpty());

    // a drag without file locations is refused
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    QDragEnterEvent enter(w.onLtc(), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &enter);
    QVERIFY(!enter.isAccepted());
    QMimeData urls;
    urls.setUrls({ QUrl::fromLocalFile(work("empty")) });
    QDragEnterEvent enterUrls(w.onLtc(), Qt::CopyAction, &urls, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &enterUrls);
    QVERIFY(enterUrls.isAccepted());
}

// While an intake runs (its progress lets the window repaint and run its timers), a
// drop is refused and a close waits until the files are in: nothing changes the lists
// under the intake, and nothing of the window goes while it runs.
void IntakeTest::dropsAndClosingWaitForARunningIntake()
{
    IntakeWindow &w = open();
    QVERIFY(!mov("ltc/1.mov").isEmpty() && !mov("ltc/2.mov").isEmpty() && !mov("other/3.mov").isEmpty());
    bool during = false;
    bool droppedDuring = true;
    bool closedDuring = true;
    // the first count of the intake runs the window's timers: this one comes then
    QTimer::singleShot(0, &w, [&] {
        during = !w.todolist.empty() || w.ui.progressText->isVisible();
        droppedDuring = w.drop({ work("other") }, w.onSlaves());
        closedDuring = w.close();
    });
    QVERIFY(w.drop({ work("ltc") }, w.onLtc()));
    QVERIFY(during);
    QVERIFY(!droppedDuring);
    QVERIFY(!closedDuring);
    QCOMPARE(w.todolist.size(), std::size_t(2));
    QVERIFY(w.otherlist.empty());
    QTRY_VERIFY(!w.isVisible()); // the close asked for meanwhile, once the files were in
}

void IntakeTest::tablesBeforeAndAfterProbe()
{
    IntakeWindow &w = open();
    w.prefs.setText("FFprobe", slowProbe());
    w.prefs.setText("extractWith", "ffmpeg"); // the program path
    QVERIFY(!mov("m/clip.mov").isEmpty());
    w.drop({ work("m") }, w.onLtc());
    w.drop({ work("m") }, w.onSlaves());

    // not read yet: zero timecode, no duration, the rate unknown; the slave's start -1 wraps
    QCOMPARE(rowTexts(w.ui.tableWidget, 0),
        (QStringList { "clip.mov", "00:00:00:00", "not scanned", "NA", "unknown", "0" }));
    QCOMPARE(rowTexts(w.ui.tableWidget_2, 0),
        (QStringList { "clip.mov", "23:59:59:00", "unknown", "NA", "unknown", "0" }));
    QCOMPARE(background(w.ui.tableWidget_2, 0, 2), QColor(55, 0, 0));
    QCOMPARE(background(w.ui.tableWidget_2, 0, 1), QColor());
    QCOMPARE(w.amountbusy, 2);

    QTRY_VERIFY_WITH_TIMEOUT(allRead(w.todolist) && allRead(w.otherlist), 20000);
    const QStringList ltc = rowTexts(w.ui.tableWidget, 0);
    QCOMPARE(ltc.mid(0, 3), (QStringList { "clip.mov", "01:00:00:00", "not scanned" }));
    QVERIFY2(
        QRegularExpression(QStringLiteral("^00:00:00:0[5-9]$")).match(ltc[3]).hasMatch(), qPrintable(ltc[3]));
    QCOMPARE(ltc.mid(4), (QStringList { "25", "1" }));
    const QStringList slave = rowTexts(w.ui.tableWidget_2, 0);
    QCOMPARE(slave.mid(0, 3), (QStringList { "clip.mov", "01:00:00:00", "unknown" }));
    QCOMPARE(slave.mid(3), ltc.mid(3));
    QCOMPARE(w.ui.tableWidget->item(0, kStatusColumn)->text(), QStringLiteral("not scanned"));
    QCOMPARE(w.ui.tableWidget->item(0, kFolderColumn)->text(), QDir::toNativeSeparators(work("m")));
    QCOMPARE(w.amountbusy, 0);
    QVERIFY(w.warnings.isEmpty());
}

void IntakeTest::tableColoursRevertAndForcedRefresh()
{
    IntakeWindow &w = open();
    QVERIFY(!wav("k/1.wav").isEmpty());
    QVERIFY(!wav("k/2.wav").isEmpty());
    w.drop({ work("k") }, w.onLtc());
    w.drop({ work("k") }, w.onSlaves());
    QVERIFY(!w.ui.revert->isEnabled());

    ClipInfo &guessed = *w.todolist[0];
    guessed.ltcSecs = 3600;
    guessed.ltcfps = QStringLiteral("25");
    guessed.ltcguessed = true;
    w.todolist[1]->ltcfpsmismatch = true;
    w.todolist[1]->parsed.hasbackup = QStringLiteral("free");
    ClipInfo &matched = *w.otherlist[0];
    matched.newsamasseconds = 7200;
    matched.ltcguessed = false; // the intake's matching marked every slave unmatched
    w.otherlist[1]->newsamasseconds = 60;
    w.otherlist[1]->ltcguessed = true;
    w.displayClips(true);
    w.displayOther(true);

    QCOMPARE(w.ui.tableWidget->item(0, 2)->text(), QStringLiteral("01:00:00:00"));
    QCOMPARE(background(w.ui.tableWidget, 0, 2), QColor(55, 0, 0));
    QCOMPARE(background(w.ui.tableWidget, 0, 4), QColor());
    QCOMPARE(w.ui.tableWidget->item(1, 2)->text(), QStringLiteral("not scanned"));
    QCOMPARE(background(w.ui.tableWidget, 1, 2), QColor());
    QCOMPARE(background(w.ui.tableWidget, 1, 4), QColor(200, 0, 0));
    QVERIFY(w.ui.revert->isEnabled()); // an LTC clip holds a timecode backup

    QCOMPARE(w.ui.tableWidget_2->item(0, 2)->text(), QStringLiteral("02:00:00:00"));
    QCOMPARE(background(w.ui.tableWidget_2, 0, 2), QColor());
    QCOMPARE(w.ui.tableWidget_2->item(1, 2)->text(), QStringLiteral("00:01:00:00"));
    QCOMPARE(background(w.ui.tableWidget_2, 1, 2), QColor(55, 0, 0));

    // a refresh that runs in the event pump of a forced one (a probe completing there) leaves
    // one row per clip
    QTimer::singleShot(0, &w, [&w] { w.displayOther(); });
    w.displayOther(true);
    QCOMPARE(w.ui.tableWidget_2->rowCount(), 2);
    QCOMPARE(w.ui.tableWidget_2->item(1, 0)->text(), QStringLiteral("2.wav"));
}

// The scene and take a recorder logged: hidden columns of both tables, shown and hidden again
// from the header's menu; empty for a file without them.
void IntakeTest::recorderColumns()
{
    IntakeWindow &w = open();
    QVERIFY(!wav("r/tone.wav").isEmpty());
    test::WavFile bwf;
    bwf.channels = 2;
    bwf.timeReference = 172800000;
    bwf.description = "sSPEED=025.000-ND\r\nsSCENE=12A\r\nsTAKE=04\r\nsTRK1=Boom\r\n";
    bwf.data = QByteArray(4 * 480, '\0');
    QVERIFY(writeFile(work("r/12A_04.wav"), test::wavBytes(bwf)));
    w.drop({ work("r") }, w.onLtc());
    w.drop({ work("r") }, w.onSlaves());

    for (QTableWidget *table : { w.ui.tableWidget, w.ui.tableWidget_2 }) {
        QHeaderView *header = table->horizontalHeader();
        QCOMPARE(header->contextMenuPolicy(), Qt::ActionsContextMenu);
        const QList<QAction *> actions = header->actions();
        QCOMPARE(actions.size(), 2);
        QCOMPARE(actions[0]->text(), QStringLiteral("Scene column"));
        QCOMPARE(actions[1]->text(), QStringLiteral("Take column"));
        QVERIFY(table->isColumnHidden(kSceneColumn));
        QVERIFY(table->isColumnHidden(kTakeColumn));

        for (QAction *show : actions)
            show->trigger();
        QVERIFY(!table->isColumnHidden(kSceneColumn));
        QVERIFY(!table->isColumnHidden(kTakeColumn));
        QCOMPARE(table->columnWidth(kSceneColumn), 60);
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("12A_04.wav"));
        QCOMPARE(table->item(0, kSceneColumn)->text(), QStringLiteral("12A"));
        QCOMPARE(table->item(0, kTakeColumn)->text(), QStringLiteral("04"));
        QCOMPARE(table->item(1, 0)->text(), QStringLiteral("tone.wav"));
        QCOMPARE(table->item(1, kSceneColumn)->text(), QString());

        actions[0]->trigger();
        QVERIFY(table->isColumnHidden(kSceneColumn));
        QVERIFY(!table->isColumnHidden(kTakeColumn));
    }
    // the widths of both tables are kept for all ten columns
    const json widths = w.prefs.data["columnWidths"];
    QCOMPARE(widths["ltc"].size(), std::size_t(10));
    QCOMPARE(widths["slave"][kSceneColumn].get<int>(), 60);
    QVERIFY(w.warnings.isEmpty());
}

void IntakeTest::noMoreThan24ProbesRun()
{
    IntakeWindow &w = open();
    w.prefs.setText("FFprobe", slowProbe());
    w.prefs.setText("extractWith", "ffmpeg"); // the program path
    for (int i = 0; i < 30; ++i)
        QVERIFY(!mov(
            QStringLiteral("%1/clip%2.mov").arg(i < 20 ? "ltc" : "slaves").arg(i, 2, 10, QLatin1Char('0')))
                     .isEmpty());

    int maxRunning = 0;
    int maxBusy = 0;
    const auto sample = [&] {
        int running = 0;
        for (const QProcess *p : w.session.findChildren<QProcess *>())
            if (p->state() != QProcess::NotRunning)
                ++running;
        maxRunning = std::max(maxRunning, running);
        maxBusy = std::max(maxBusy, w.amountbusy);
    };
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, sample);
    sampler.start(2);

    w.drop({ work("ltc") }, w.onLtc());
    sample();
    QCOMPARE(w.amountbusy, 20);
    w.drop({ work("slaves") }, w.onSlaves());
    sample();
    // LTC clips first, then slaves up to the cap
    QCOMPARE(w.amountbusy, 24);
    QCOMPARE(
        std::count_if(w.otherlist.begin(), w.otherlist.end(), [](const auto &c) { return c->isbusy; }), 4);

    QTRY_VERIFY_WITH_TIMEOUT(allRead(w.todolist) && allRead(w.otherlist), 30000);
    sampler.stop();
    QCOMPARE(maxBusy, 24);
    QVERIFY2(maxRunning <= 24, qPrintable(QString::number(maxRunning)));
    QVERIFY(maxRunning > 1);
    for (const ClipList *list : { &w.todolist, &w.otherlist })
        for (const auto &c : *list)
            QCOMPARE(c->tc, std::optional<QString>(QStringLiteral("01:00:00:00")));
    QVERIFY(w.warnings.isEmpty());
}

void IntakeTest::damagedFilesAreSkippedWithOneMessage()
{
    IntakeWindow &w = open();
    QVERIFY(!wav("f/1.wav").isEmpty());
    QVERIFY(writeFile(work("f/2.wav"), QByteArray("RIFF\x04\0\0\0WAVE", 12)));
    QVERIFY(writeFile(work("f/3.mov"), "not a movie"));
    QVERIFY(!wav("f/4.wav").isEmpty());
    w.chosenFolder = work("f");

    w.pick_ltc_source();
    QCOMPARE(names(w.todolist), (QStringList { "1.wav", "4.wav" }));
    QCOMPARE(w.ui.tableWidget->rowCount(), 2);
    QCOMPARE(w.ui.info->text(), QStringLiteral("Files are loaded"));
    QCOMPARE(w.warnings.size(), 1);
    QCOMPARE(w.warnings[0].second, QStringLiteral("Warning"));
    QVERIFY(
        w.warnings[0].first.startsWith(QStringLiteral("These files could not be read and were skipped:")));
    for (const char *name : { "f/2.wav", "f/3.mov" })
        QVERIFY2(w.warnings[0].first.contains(QDir::toNativeSeparators(work(QString::fromLatin1(name)))),
            qPrintable(w.warnings[0].first));

    w.warnings.clear();
    w.drop({ work("f/3.mov") }, w.onSlaves());
    QVERIFY(w.otherlist.empty());
    QCOMPARE(w.warnings.size(), 1);
    QVERIFY(w.warnings[0].first.startsWith(QStringLiteral("This file could not be read and was skipped:")));
}

void IntakeTest::failedProbesAreReportedOnce()
{
    IntakeWindow &w = open();
    w.prefs.setText("FFprobe", data->filePath(QStringLiteral("missing/ffprobe")));
    w.prefs.setText("extractWith", "ffmpeg"); // the program path
    const QStringList clips { mov("p/1.mov"), mov("p/2.mov"), mov("q/3.mov") };
    w.drop({ work("p") }, w.onLtc());
    w.drop({ work("q") }, w.onSlaves());

    QTRY_VERIFY_WITH_TIMEOUT(allRead(w.todolist) && allRead(w.otherlist), 10000);
    QTRY_COMPARE(w.warnings.size(), 1);
    // every probe has ended and what they posted has been delivered: no second report
    QTRY_VERIFY(w.session.jobs().running(JobKind::Probe) == 0);
    w.session.jobs().waitForPools();
    QCoreApplication::processEvents();
    QCOMPARE(w.warnings.size(), 1);
    const QString message = w.warnings[0].first;
    QVERIFY(message.startsWith(QStringLiteral("ffprobe could not read these files:")));
    for (const QString &clip : clips)
        QVERIFY2(message.contains(QDir::toNativeSeparators(clip)), qPrintable(message));
    QVERIFY(message.contains(QStringLiteral("could not be started")));
    // the clips stay in the lists, shown with what is known
    QCOMPARE(w.ui.tableWidget->rowCount(), 2);
    QCOMPARE(w.ui.tableWidget_2->rowCount(), 1);

    // a later intake reports only its own failures
    w.warnings.clear();
    QVERIFY(!mov("r/4.mov").isEmpty());
    w.drop({ work("r") }, w.onLtc());
    QTRY_COMPARE(w.warnings.size(), 1);
    QVERIFY(w.warnings[0].first.startsWith(QStringLiteral("ffprobe could not read this file:")));
    QVERIFY(!w.warnings[0].first.contains(QStringLiteral("1.mov")));
}

void IntakeTest::clearing()
{
    IntakeWindow &w = open();
    QVERIFY(!wav("g/1.wav").isEmpty());
    w.drop({ work("g") }, w.onLtc());
    w.drop({ work("g") }, w.onSlaves());
    const QString temp = work("scan-1.wav");
    QVERIFY(writeFile(temp, "temporary"));
    w.todolist[0]->tempfile = QStringList { temp, work("gone.wav") };

    // clearing the slaves empties their table and redraws the LTC table
    w.ui.tableWidget->item(0, 0)->setText(QStringLiteral("stale"));
    w.clear_other();
    QVERIFY(w.otherlist.empty());
    QCOMPARE(w.ui.tableWidget_2->rowCount(), 0);
    QCOMPARE(w.ui.tableWidget->item(0, 0)->text(), QStringLiteral("1.wav"));
    QVERIFY(QFile::exists(temp));

    // clearing the LTC clips deletes their temporary files
    w.drop({ work("g") }, w.onSlaves());
    w.ui.tableWidget_2->item(0, 0)->setText(QStringLiteral("stale"));
    w.clear_source();
    QVERIFY(w.todolist.empty());
    QCOMPARE(w.ui.tableWidget->rowCount(), 0);
    QVERIFY(!QFile::exists(temp));
    QCOMPARE(w.ui.tableWidget_2->item(0, 0)->text(), QStringLiteral("1.wav"));
    QVERIFY(w.warnings.isEmpty());

    // cleared clips can be taken in again
    w.drop({ work("g") }, w.onLtc());
    QCOMPARE(w.todolist.size(), std::size_t(1));
}

void IntakeTest::deleteRemovesTheSelectedClips()
{
    IntakeWindow &w = open();
    for (const char *name : { "d/1.wav", "d/2.wav", "d/3.wav", "d/4.wav" })
        QVERIFY(!wav(QString::fromLatin1(name)).isEmpty());
    w.drop({ work("d") }, w.onLtc());
    w.drop({ work("d") }, w.onSlaves());
    QTRY_VERIFY_WITH_TIMEOUT(allRead(w.todolist) && allRead(w.otherlist), 10000);
    const QString temp = work("scan-2.wav");
    QVERIFY(writeFile(temp, "temporary"));
    w.todolist[1]->tempfile = QStringList { temp };
    const auto names = [](const QTableWidget *table) {
        QStringList list;
        for (int row = 0; row < table->rowCount(); ++row)
            list << table->item(row, 0)->text();
        return list;
    };

    // sorted the other way round, rows 0 and 2 are 4.wav and 2.wav: Ctrl+click picks both
    QTableWidget *ltc = w.ui.tableWidget;
    w.sortTable(ltc, 0, Qt::DescendingOrder);
    QCOMPARE(names(ltc), (QStringList { "4.wav", "3.wav", "2.wav", "1.wav" }));
    for (int row : { 0, 2 }) {
        const QPoint at = ltc->visualItemRect(ltc->item(row, 0)).center();
        QTest::mouseClick(ltc->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
    }
    QCOMPARE(ltc->selectionModel()->selectedRows().size(), 2);
    QTest::keyClick(ltc, Qt::Key_Delete);
    QCOMPARE(names(ltc), (QStringList { "3.wav", "1.wav" }));
    QCOMPARE(w.todolist.size(), std::size_t(2));
    QCOMPARE(w.todolist[0]->fn, QStringLiteral("1.wav"));
    QCOMPARE(w.todolist[1]->fn, QStringLiteral("3.wav"));
    QVERIFY(!QFile::exists(temp)); // the removed clip's temporary file goes with it
    QCOMPARE(w.otherlist.size(), std::size_t(4)); // the other list is not touched

    // Ctrl+A and Delete empty the slave table
    QTableWidget *slaves = w.ui.tableWidget_2;
    slaves->setFocus();
    QTest::keyClick(slaves, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(slaves, Qt::Key_Delete);
    QVERIFY(w.otherlist.empty());
    QCOMPARE(slaves->rowCount(), 0);
    QVERIFY(w.warnings.isEmpty());
    // nothing selected: Delete removes nothing
    ltc->clearSelection();
    QTest::keyClick(ltc, Qt::Key_Delete);
    QCOMPARE(w.todolist.size(), std::size_t(2));
}

void IntakeTest::startupCheckWithoutFFmpeg()
{
    IntakeWindow &w = open(true);
    w.prefs.setText("FFmpeg", data->filePath(QStringLiteral("missing/ffmpeg")));
    QVERIFY(!w.findff);
    QTRY_VERIFY_WITH_TIMEOUT(w.findff != nullptr, 5000);
    QTRY_COMPARE(w.warnings.size(), 1);
#if defined(Q_OS_MACOS) || defined(Q_OS_WIN)
    QSKIP("this system offers a download instead");
#endif
    // nothing can be downloaded here: say how to install, ask nothing
    QCOMPARE(w.warnings[0].first, ffmpegtexts::kNotFoundInstall);
    QCOMPARE(w.warnings[0].second, QStringLiteral("Warning"));
    QVERIFY(w.questions.isEmpty());
}

void IntakeTest::startupCheckWithFFmpeg()
{
    IntakeWindow &w = open();
    w.prefs.setText("FFmpeg", ffmpegProgram());
    w.prefs.setText("FFprobe", ffprobeProgram());
    w.init_ff_test();
    QVERIFY(w.findff);
    QVERIFY(w.warnings.isEmpty());
    QVERIFY(w.questions.isEmpty());
}

void IntakeTest::pickFFmpeg_data()
{
    QTest::addColumn<QString>("chosen"); // "system", "alone" (no ffprobe beside it), "" (cancel)
    QTest::addColumn<bool>("ffmpegStored");
    QTest::addColumn<bool>("ffprobeStored");
    QTest::addColumn<QString>("message");
    QTest::newRow("both work") << "system" << true << true << "Ok, seems to work!";
    QTest::newRow("no ffprobe beside it")
        << "alone" << true << false << "FFmpeg / FFprobe could not be found!";
    QTest::newRow("cancelled") << "" << false << false << "";
}

void IntakeTest::pickFFmpeg()
{
    QFETCH(QString, chosen);
    QFETCH(bool, ffmpegStored);
    QFETCH(bool, ffprobeStored);
    QFETCH(QString, message);
    IntakeWindow &w = open();
    const QString oldFFmpeg = data->filePath(QStringLiteral("old/ffmpeg"));
    const QString oldFFprobe = data->filePath(QStringLiteral("old/ffprobe"));
    w.prefs.setText("FFmpeg", oldFFmpeg);
    w.prefs.setText("FFprobe", oldFFprobe);
    QString file;
    if (chosen == QLatin1String("system")) {
        file = ffmpegProgram();
    } else if (chosen == QLatin1String("alone")) {
        file = work("alone/ffmpeg");
        QDir().mkpath(work("alone"));
        QVERIFY(QFile::link(ffmpegProgram(), file));
    }
    w.chosenFile = file;

    w.pickFFmpeg(); // works before the start-up check has made the finder
    QCOMPARE(w.fileDialogs.size(), 1);
    QCOMPARE(w.fileDialogs[0],
        (QStringList { "Pick FFmpeg:", QFileInfo(oldFFmpeg).absolutePath(), "FFmpeg (ffmpeg)" }));
    QCOMPARE(w.prefs.text("FFmpeg"), ffmpegStored ? file : oldFFmpeg);
    QCOMPARE(w.prefs.text("FFprobe"), ffprobeStored ? ffprobeProgram() : oldFFprobe);
    if (message.isEmpty()) {
        QVERIFY(w.warnings.isEmpty());
    } else {
        QCOMPARE(w.warnings.size(), 1);
        QVERIFY2(w.warnings[0].first.startsWith(message), qPrintable(w.warnings[0].first));
    }
    QVERIFY(w.questions.isEmpty());
}

void IntakeTest::downloadDialog()
{
    // the layout as built
    QDialog plain;
    downloadinfo::Ui_Dialog layout;
    layout.setupUi(&plain);
    QCOMPARE(plain.objectName(), QStringLiteral("Dialog"));
    QCOMPARE(plain.size(), QSize(324, 89));
    QCOMPARE(layout.label_info->objectName(), QStringLiteral("label_info"));
    QCOMPARE(layout.label_info->geometry(), QRect(20, 30, 281, 21));
    QCOMPARE(layout.label_info->text(), QStringLiteral("downloading"));

    // as the download shows it
    IntakeWindow &w = open();
    const FindFFmpegUi ui = w.findFFmpegUi();
    ui.dialog.show();
    QVERIFY(w.downloadinfo);
    QVERIFY(w.downloadinfo->isVisible());
    QCOMPARE(w.downloadinfo->windowTitle(), QStringLiteral("Download info"));
    auto *label = w.downloadinfo->findChild<QLabel *>(QStringLiteral("label_info"));
    QVERIFY(label);
    QCOMPARE(label->text(), QString());
    ui.dialog.showpercentage(QStringLiteral("downloading FFmpeg: 42%"));
    QCOMPARE(label->text(), QStringLiteral("downloading FFmpeg: 42%"));
    ui.dialog.close();
    QVERIFY(!w.downloadinfo);
    ui.dialog.showpercentage(QStringLiteral("late")); // after closing: nothing to update
    ui.dialog.close();
}

KESTRUNE_UI_TEST_MAIN(IntakeTest)
#include "intake_test.moc"
