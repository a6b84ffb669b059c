// SPDX-License-Identifier: GPL-3.0-or-later
// "Alter Slave clips", "Alter LTC clips" and "Revert Video TC" as the window runs
// them, on files FFmpeg makes at run time, with the questions answered by the test.
// What lands in the files is read back with ffprobe. The commands run as jobs: the
// status area counts the files, Stop ends the job after the file being written, and
// closing the window waits for that file.
//
// The clips (match on LTC: the slaves' own clocks run on LTC time):
//   LTC clip  cam.mov   own timecode 01:00:00:00, 4 s, LTC 10:00:00:00 (libltc) -> LTC [36000, 36004]
//   slaves    s1.mov    own timecode 10:00:01:00, 2 s: overlaps cam -> new start 01:00:01:00
//             s2.wav    own clock 10:01:40, 1 s: overlaps nothing -> guessed from s1, 01:01:40
//             s3.avi    cannot be altered

#include "mediabytes.h"
#include "../media/tcwritetest.h"
#include "session/alter.h"
#include "scanclips.h"
#include "ui/mywindow.h"
#include "timecode/timecode.h"
#include "uitest.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <memory>

using namespace kestrune;
using namespace kestrune::test;

namespace {

constexpr int kRate = 48000;

QByteArray wavWithStart(double start)
{
    return wavBytes(
        { .timeReference = static_cast<quint64>(start * kRate), .data = QByteArray(kRate * 2, '\0') });
}

QByteArray digest(const QString &file)
{
    return QCryptographicHash::hash(readFile(file), QCryptographicHash::Sha256);
}

} // namespace

class AlterWindow : public Mywindow {
public:
    explicit AlterWindow(const WindowOptions &options)
        : Mywindow(options)
    {
        prefs.setText("FFmpeg", ffmpegProgram());
        prefs.setText("FFprobe", ffprobeProgram());
    }
    QStringList warnings;
    QStringList questions;
    bool answer = true;
    void warnuser(const QString &message, const QString &title) override
    {
        warnings << message;
        titles << title;
    }
    QStringList titles;
    bool askuser(const QString &message, const QString &, const QString &) override
    {
        questions << message;
        return answer;
    }
};

class AlterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void noAnswersNothingChanges();
    void alterSlaveClips();
    void alterLtcClips();
    void revertBringsBackTheLtcClipsTimecode(); // asks first, reverts both lists
    void nothingAlterable();
    void mixedRatesCountAtEachFilesRate_data();
    void mixedRatesCountAtEachFilesRate();
    void progressAndStop(); // "n of N", the controls held, Stop after the file being written
    void closingWaitsForTheFileBeingWritten();

private:
    QString clip(const QString &name) const { return media.filePath(name); }
    std::unique_ptr<AlterWindow> open(const QString &dataFolder)
    {
        WindowOptions options;
        options.dataDir = data.filePath(dataFolder);
        options.checkTools = false;
        auto win = std::make_unique<AlterWindow>(options);
        win->show();
        return win;
    }

    // Runs `act` (which may start an alter or revert job) and waits for the job's end.
    static bool finished(AlterWindow &win, const std::function<void()> &act)
    {
        QSignalSpy done(&win.session, &Session::alterFinished);
        act();
        return !win.session.isAltering() || done.wait(180000);
    }
    // Runs `act` from the event loop once the file `name` is being written.
    static void whileWriting(AlterWindow &win, const QString &name, const std::function<void()> &act)
    {
        connect(&win.session, &Session::status, &win, [&win, name, act](const QString &text) {
            if (text == QStringLiteral("Writing timecode into ") + name)
                QMetaObject::invokeMethod(&win, act, Qt::QueuedConnection);
        });
    }
    // a window with three small QuickTime clips of its own as LTC clips, probed, each with
    // an LTC start (10:00:00:00, +1 h, +2 h)
    std::unique_ptr<AlterWindow> threeClips(const QString &name, QTemporaryDir &folder, QStringList &files);

    QTemporaryDir media;
    QTemporaryDir data;
    std::unique_ptr<AlterWindow> w;
};

void AlterTest::initTestCase()
{
    QVERIFY(media.isValid() && data.isValid());
    using scantest::ChannelContent;
    QString error = scantest::makeCameraClip(clip(QStringLiteral("cam.mov")),
        { scantest::ltcOn(1, 0, scantest::ltcAt(10, 0, 0, 0)) }, 4, QStringLiteral("01:00:00:00"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    error = scantest::makeCameraClip(
        clip(QStringLiteral("s1.mov")), { { ChannelContent {} } }, 2, QStringLiteral("10:00:01:00"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(writeFile(clip(QStringLiteral("s2.wav")), wavWithStart(36100)));
    QVERIFY(ffmpeg(lavfiVideo()
        + QStringList { QStringLiteral("-t"), QStringLiteral("1"), QStringLiteral("-c:v"),
            QStringLiteral("mpeg4"), clip(QStringLiteral("s3.avi")) }));

    w = open(QStringLiteral("main"));
    w->ui.checkBox_matchOnLTC->setChecked(true);
    QVERIFY(w->prefs.flag("matchOnLTC"));
    w->pick_ltc_source({ clip(QStringLiteral("cam.mov")) });
    w->pick_other_clips(
        { clip(QStringLiteral("s1.mov")), clip(QStringLiteral("s2.wav")), clip(QStringLiteral("s3.avi")) });
    QTRY_VERIFY_WITH_TIMEOUT(!w->session.probesRunning(), 60000);
    QTest::mouseClick(w->ui.scanLtc, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w->session.isScanning(), 120000);
    auto near = [](double a, double b) { return qAbs(a - b) < 0.001; };
    QVERIFY(near(w->todolist.front()->ltcrange[0], 36000));
    QVERIFY(near(w->otherlist[0]->newsamasseconds, 3601));
    QVERIFY(w->otherlist[1]->ltcguessed);
    QVERIFY(near(w->otherlist[1]->newsamasseconds, 3700));
    QVERIFY(w->ui.alterTCclips->isEnabled());
    QVERIFY(!w->ui.revert->isEnabled());
    QCOMPARE(w->warnings, QStringList());
}

void AlterTest::noAnswersNothingChanges()
{
    const QByteArray cam = readFile(clip(QStringLiteral("cam.mov")));
    const QByteArray s1 = readFile(clip(QStringLiteral("s1.mov")));
    w->answer = false;
    QTest::mouseClick(w->ui.alterTCclips, Qt::LeftButton);
    QTest::mouseClick(w->ui.alterSlaveClips, Qt::LeftButton);
    w->answer = true;
    QCOMPARE(w->questions,
        (QStringList {
            QString::fromLatin1(kAlterLtcQuestion), QString::fromLatin1(kAlterSlavesOnTcQuestion) }));
    QCOMPARE(w->warnings, QStringList());
    QCOMPARE(readFile(clip(QStringLiteral("cam.mov"))), cam);
    QCOMPARE(readFile(clip(QStringLiteral("s1.mov"))), s1);
    w->questions.clear();
}

void AlterTest::alterSlaveClips()
{
    QVERIFY(finished(*w, [&] { QTest::mouseClick(w->ui.alterSlaveClips, Qt::LeftButton); }));
    QCOMPARE(w->questions, QStringList { QString::fromLatin1(kAlterSlavesOnTcQuestion) });
    QCOMPARE(w->warnings,
        QStringList { QStringLiteral("All done, slave clips have new TC\n\nThe files show now:\ns1.mov: "
                                     "01:00:01:00\ns2.wav: 01:01:40:00\n\nNot altered:\n"
                                     "s3.avi: an AVI file carries no timecode that Kestrune rewrites") });
    QCOMPARE(w->titles.last(), QStringLiteral("Warning")); // one file was left as it was
    QCOMPARE(ffprobeTimecode(clip(QStringLiteral("s1.mov"))).timecodes, QStringList { "01:00:01:00" });
    QVERIFY(qAbs(qint64(ffprobeTimeReference(clip(QStringLiteral("s2.wav")))) - qint64(3700) * kRate)
        < 48); // the guessed start
    // taken in again: the slave table shows the files' new own timecode
    QCOMPARE(w->otherlist.size(), std::size_t(3));
    QTRY_VERIFY_WITH_TIMEOUT(!w->session.probesRunning(), 60000);
    QTRY_COMPARE(w->ui.tableWidget_2->item(0, 1)->text(), QStringLiteral("01:00:01:00"));
    w->questions.clear();
    w->warnings.clear();
}

void AlterTest::alterLtcClips()
{
    QVERIFY(finished(*w, [&] { QTest::mouseClick(w->ui.alterTCclips, Qt::LeftButton); }));
    // the slaves were given the camera's clock: the question says they will be apart
    QCOMPARE(w->questions.size(), 1);
    QVERIFY(w->questions[0].endsWith(QString::fromLatin1(kAlterLtcQuestion)));
    QVERIFY2(w->questions[0].startsWith(QStringLiteral("2 clips to sync carry the cameras' own clock")),
        qPrintable(w->questions[0]));
    QCOMPARE(w->warnings,
        QStringList { QStringLiteral(
            "LTC files now have Timecode as found in LTC\n\nThe files show now:\ncam.mov: 10:00:00:00") });
    QCOMPARE(ffprobeTimecode(clip(QStringLiteral("cam.mov"))).timecodes, QStringList { "10:00:00:00" });
    QCOMPARE(decodeComplaint(clip(QStringLiteral("cam.mov"))), QString());
    // taken in again without scan results; the outputs wait for a new scan
    QCOMPARE(w->todolist.size(), std::size_t(1));
    QCOMPARE(w->todolist.front()->ltcrange[0], -1.0);
    QVERIFY(!w->ui.makeXML->isEnabled());
    QVERIFY(w->ui.revert->isEnabled()); // cam.mov now has a backup
    w->questions.clear();
    w->warnings.clear();
}

void AlterTest::revertBringsBackTheLtcClipsTimecode()
{
    const QByteArray cam = readFile(clip(QStringLiteral("cam.mov")));
    w->answer = false;
    QTest::mouseClick(w->ui.revert, Qt::LeftButton);
    QCOMPARE(readFile(clip(QStringLiteral("cam.mov"))), cam);
    w->answer = true;
    QVERIFY(finished(*w, [&] { QTest::mouseClick(w->ui.revert, Qt::LeftButton); }));
    QCOMPARE(w->questions,
        (QStringList { QString::fromLatin1(kRevertQuestion), QString::fromLatin1(kRevertQuestion) }));
    QCOMPARE(w->warnings,
        QStringList { QStringLiteral("files should have been reverted to original state.\n\nThe files show "
                                     "now:\ncam.mov: 01:00:00:00\ns1.mov: 10:00:01:00") });
    QCOMPARE(ffprobeTimecode(clip(QStringLiteral("cam.mov"))).timecodes, QStringList { "01:00:00:00" });
    QCOMPARE(decodeComplaint(clip(QStringLiteral("cam.mov"))), QString());
    // the QuickTime slave too; both lists and tables are empty
    QCOMPARE(ffprobeTimecode(clip(QStringLiteral("s1.mov"))).timecodes, QStringList { "10:00:01:00" });
    QVERIFY(w->todolist.empty() && w->otherlist.empty() && w->matchlist.isEmpty());
    QCOMPARE(w->ui.tableWidget->rowCount(), 0);
    QCOMPARE(w->ui.tableWidget_2->rowCount(), 0);
}

void AlterTest::nothingAlterable()
{
    std::unique_ptr<AlterWindow> other = open(QStringLiteral("other"));
    other->pick_ltc_source({ clip(QStringLiteral("s3.avi")) });
    QTRY_VERIFY_WITH_TIMEOUT(!other->session.probesRunning(), 60000);
    QVERIFY(finished(*other, [&] { other->alterTCclips(); })); // (its button waits for a scan)
    QCOMPARE(other->warnings.last(),
        QStringLiteral("No compatible files in this batch.\n\nNot altered:\n"
                       "s3.avi: an AVI file carries no timecode that Kestrune rewrites"));
    QCOMPARE(other->todolist.size(), std::size_t(1));
}

void AlterTest::mixedRatesCountAtEachFilesRate_data()
{
    QTest::addColumn<QString>("projectRate");
    QTest::newRow("project 25") << QStringLiteral("25");
    QTest::newRow("project 23.976") << QStringLiteral("23.976");
}

// Cameras at 23.976, 29.97 and 25 (that one with 29.97 drop-frame LTC): each file gets
// the time of day of its first frame counted at its own rate, whatever the project
// rate, and the message says what ffprobe and MediaInfo read from the files.
void AlterTest::mixedRatesCountAtEachFilesRate()
{
    QFETCH(QString, projectRate);
    QTemporaryDir day;
    auto camera = [&](const char *name, const char *rate, const char *tc, scantest::LibltcSpec ltc) {
        ltc.frames = 150;
        const QString file = day.filePath(QString::fromLatin1(name));
        const QString error = scantest::makeCameraClip(file, { scantest::ltcOn(1, 0, ltc) }, 4,
            QString::fromLatin1(tc), QString::fromLatin1(rate));
        return error.isEmpty() ? file : QString();
    };
    scantest::LibltcSpec df = scantest::ltcAt(10, 0, 10, 0, 29.97);
    df.dropFrame = true;
    const QString b = camera("b2398.mov", "24000/1001", "02:00:00:00", scantest::ltcAt(13, 20, 0, 0, 23.976));
    const QString c = camera("c2997.mov", "30000/1001", "03:00:00;00", df);
    df.start = { 10, 0, 20, 0 };
    const QString d = camera("d25.mov", "25", "04:00:00:00", df);
    QVERIFY(!b.isEmpty() && !c.isEmpty() && !d.isEmpty());
    // 10:00:20;00 at 29.97 drop frame, as a 25 fps file counts it
    const QString d25 = Timecode::fromSeconds(QStringLiteral("25"),
        Timecode(QStringLiteral("29.97d"), QStringLiteral("10:00:20;00")).secs())
                            .toString();

    std::unique_ptr<AlterWindow> win = open(QStringLiteral("mixed-") + projectRate);
    (projectRate == QLatin1String("25") ? win->ui.action25 : win->ui.action23_976)->trigger();
    QCOMPARE(win->prefs.text("colorsystem"), projectRate);
    win->pick_ltc_source({ b, c, d });
    QTRY_VERIFY_WITH_TIMEOUT(!win->session.probesRunning(), 60000);
    QTest::mouseClick(win->ui.scanLtc, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!win->session.isScanning(), 120000);
    QTRY_COMPARE(win->warnings.size(), 1); // the rate mismatch, shown once the scan has ended
    win->warnings.clear();

    QVERIFY(finished(*win, [&] { win->alterTCclips(); }));
    const struct {
        QString file;
        QString shown;
    } expected[] = { { b, QStringLiteral("13:20:00:00") }, { c, QStringLiteral("10:00:10;00") }, { d, d25 } };
    QCOMPARE(win->warnings.size(), 1);
    QCOMPARE(win->titles.last(), QStringLiteral("Done")); // every file altered: not a warning
    for (const auto &e : expected) {
        QCOMPARE(ffprobeTimecode(e.file).timecodes, QStringList { e.shown });
        QCOMPARE(mediainfoTimecodes(e.file).value(0), e.shown);
        QVERIFY2(win->warnings[0].contains(QFileInfo(e.file).fileName() + QStringLiteral(": ") + e.shown),
            qPrintable(win->warnings[0]));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!win->session.probesRunning(), 60000);
    QVERIFY(finished(*win, [&] { win->revert(); }));
    QCOMPARE(ffprobeTimecode(b).timecodes, QStringList { "02:00:00:00" });
    QCOMPARE(ffprobeTimecode(c).timecodes, QStringList { "03:00:00;00" });
    QCOMPARE(ffprobeTimecode(d).timecodes, QStringList { "04:00:00:00" });
}

std::unique_ptr<AlterWindow> AlterTest::threeClips(const QString &name, QTemporaryDir &folder, QStringList &files)
{
    files.clear();
    for (const char *clipName : { "a.mov", "b.mov", "c.mov" }) {
        files << folder.filePath(QString::fromLatin1(clipName));
        if (!scantest::makeCameraClip(files.last(), { { scantest::ChannelContent {} } }, 1,
                QStringLiteral("01:00:00:00"))
                 .isEmpty())
            return nullptr;
    }
    std::unique_ptr<AlterWindow> win = open(name);
    win->pick_ltc_source(files);
    if (!QTest::qWaitFor([&] { return !win->session.probesRunning(); }, 60000) || win->todolist.size() != 3)
        return nullptr;
    for (size_t i = 0; i < 3; ++i)
        win->todolist[i]->ltcrange = { 36000.0 + 3600.0 * static_cast<double>(i), 36001.0 + 3600.0 * static_cast<double>(i) };
    win->buttonsOnOff(true);
    return win;
}

void AlterTest::progressAndStop()
{
    QTemporaryDir folder;
    QStringList files;
    std::unique_ptr<AlterWindow> win = threeClips(QStringLiteral("stop"), folder, files);
    QVERIFY(win);
    QList<QByteArray> before;
    for (const QString &f : files)
        before << digest(f);

    // what the window shows as each file is done (looked at once the window has taken the
    // count in); Stop while the second file is written
    struct Seen {
        QString bar, text;
        bool alterEnabled, pickEnabled, revertEnabled, stopEnabled, drops;
    };
    QList<Seen> seen;
    connect(&win->session, &Session::alterProgress, win.get(), [&](int, int, const QString &) {
        QMetaObject::invokeMethod(
            win.get(),
            [&] {
                seen.append({ win->ui.progressBar->text(), win->ui.progressText->text(),
                    win->ui.alterTCclips->isEnabled(), win->ui.pick_ltc_source->isEnabled(),
                    win->ui.revert->isEnabled(), win->ui.stopJob->isEnabled(), win->acceptDrops() });
            },
            Qt::QueuedConnection);
    });
    whileWriting(*win, QStringLiteral("b.mov"), [&] { win->ui.stopJob->click(); });
    QVERIFY(finished(*win, [&] { QTest::mouseClick(win->ui.alterTCclips, Qt::LeftButton); }));

    QCOMPARE(seen.size(), 2); // the start and the first file; a stopped job counts no further
    QCOMPARE(seen[0].bar, QStringLiteral("0 of 3"));
    QCOMPARE(seen[0].text, QStringLiteral("Writing timecode: a.mov"));
    QCOMPARE(seen[1].bar, QStringLiteral("1 of 3"));
    QVERIFY2(seen[1].text.startsWith(QStringLiteral("Writing timecode: b.mov")), qPrintable(seen[1].text));
    for (const Seen &s : seen)
        QVERIFY(!s.alterEnabled && !s.pickEnabled && !s.revertEnabled && !s.drops && s.stopEnabled);
    const QString stopped = QString::fromLatin1(kWhyStopped);
    QCOMPARE(win->warnings,
        QStringList { QStringLiteral("LTC files now have Timecode as found in LTC\n\nThe files show now:\na.mov: "
                                     "10:00:00:00\nb.mov: 11:00:00:00\n\nNot altered:\nc.mov: ")
            + stopped });
    QCOMPARE(win->titles.last(), QStringLiteral("Warning"));
    // the file being written when Stop came is whole; the one after it untouched
    QCOMPARE(ffprobeTimecode(files[0]).timecodes, QStringList { "10:00:00:00" });
    QCOMPARE(ffprobeTimecode(files[1]).timecodes, QStringList { "11:00:00:00" });
    QCOMPARE(mediainfoTimecodes(files[1]).value(0), QStringLiteral("11:00:00:00"));
    QCOMPARE(digest(files[2]), before[2]);
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList({ "a.mov", "b.mov", "c.mov" }));
    // the job is over: the status area is free, the lists can change again, Stop waits
    QVERIFY(win->ui.progressBar->isHidden());
    QVERIFY(win->ui.pick_ltc_source->isEnabled() && win->acceptDrops());
    QVERIFY(!win->ui.stopJob->isEnabled());
    QVERIFY(win->ui.revert->isEnabled()); // a.mov has a backup now
    QCOMPARE(win->todolist.size(), std::size_t(3)); // taken in again
}

void AlterTest::closingWaitsForTheFileBeingWritten()
{
    QTemporaryDir folder;
    QStringList files;
    std::unique_ptr<AlterWindow> win = threeClips(QStringLiteral("close"), folder, files);
    QVERIFY(win);
    const QByteArray c = digest(files[2]);
    bool openWhileWriting = false;
    // closed while b.mov is written: it asks, then waits for b.mov
    whileWriting(*win, QStringLiteral("b.mov"), [&] {
        win->close();
        openWhileWriting = win->isVisible() && win->session.isAltering();
    });
    QVERIFY(finished(*win, [&] { win->alterTCclips(); }));
    QVERIFY(openWhileWriting);
    QTRY_VERIFY(!win->isVisible());
    QCOMPARE(win->questions.last(), QString::fromLatin1(kCloseWhileAlteringQuestion));
    QCOMPARE(win->warnings, QStringList()); // closing: no message
    QCOMPARE(ffprobeTimecode(files[0]).timecodes, QStringList { "10:00:00:00" });
    QCOMPARE(ffprobeTimecode(files[1]).timecodes, QStringList { "11:00:00:00" }); // finished, not cut short
    QCOMPARE(digest(files[2]), c);
}

KESTRUNE_UI_TEST_MAIN(AlterTest)
#include "alter_test.moc"
