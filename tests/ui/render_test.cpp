// SPDX-License-Identifier: GPL-3.0-or-later
// "Render new" as the window runs it: the checks and questions before the folder
// dialog, and a real render chain (FFmpeg) of two match-list entries with the status
// line, the controls while it runs, the final message and the files written, read
// back with ffprobe. Clips are made at run time; dialogs are answered by the test.
//
// The clips (match on LTC, "LTC for file TC" and "Retain subfolders" on):
//   LTC clips  cam1.mov  own timecode 01:00:00:00, 4 s, LTC 10:00:00:00 -> [36000, 36004]
//              cam2.mov  own timecode 01:00:10:00, 4 s, LTC 10:00:10:00 -> [36010, 36014]
//   slave      rec.wav   recorder clock 10:00:01, 2 s, mono: overlaps cam1 only, so its
//                        sound is 1 s of silence, the recording and 1 s of silence
// Patch: "video 1", "BWF 1", the rest "Omit" (two channels; AAC takes at most eight).

#include "mediabytes.h"
#include "../media/tcwritetest.h"
#include "render/patch.h"
#include "scanclips.h"
#include "ui/mywindow.h"
#include "uitest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <random>
#include <memory>

using namespace kestrune;
using namespace kestrune::test;

namespace {

constexpr int kRate = 48000;
const QString kMissingFfmpeg = QStringLiteral("/nonexistent/bin/ffmpeg");

// A 48 kHz 16-bit mono broadcast WAV file of `seconds` whose clock starts at `start`.
QByteArray recorderWav(double start, double seconds)
{
    return wavBytes({ .timeReference = static_cast<quint64>(start * kRate),
        .data = QByteArray(static_cast<qsizetype>(seconds * kRate) * 2, '\0') });
}

bool anyMatches(const QStringList &texts, const QRegularExpression &re)
{
    return std::any_of(
        texts.cbegin(), texts.cend(), [&](const QString &t) { return re.match(t).hasMatch(); });
}

// "Working on cam1.mov time=... speed=... (99%)" -> "Working on cam1.mov"
QString progressStep(const QString &text)
{
    if (!text.startsWith(QLatin1String("Working on ")))
        return text;
    return text.section(QLatin1Char(' '), 0, 2);
}

} // namespace

// A window whose message boxes, questions and folder dialog are the test's.
class RenderWindow : public Mywindow {
public:
    explicit RenderWindow(const WindowOptions &options)
        : Mywindow(options)
    {
        prefs.setText("FFmpeg", ffmpegProgram());
        prefs.setText("FFprobe", ffprobeProgram());
        folderDialog = [this](const QString &caption, const QString &folder) {
            dialogs << caption + QStringLiteral(" @ ") + folder;
            return folderAnswer;
        };
    }

    QStringList warnings;
    QStringList questions;
    QStringList questionLooks; // title and default answer of each question
    bool answer = true;
    QStringList dialogs; // caption @ starting folder
    QString folderAnswer; // empty: cancelled

    void warnuser(const QString &message, const QString &title) override
    {
        warnings << message;
        warningTitles << title;
    }
    QStringList warningTitles;
    bool askuser(const QString &message, const QString &title, const QString &defaultAnswer) override
    {
        questions << message;
        questionLooks << title + QLatin1Char('/') + defaultAnswer;
        return answer;
    }

    // The controls that change the clip lists or start an output: those enabled.
    QStringList enabledControls() const
    {
        const QList<QWidget *> widgets { ui.pick_ltc_source, ui.clear_source, ui.resetltc, ui.scanLtc,
            ui.pick_other_clips, ui.clear_other, ui.checkBox_matchOnLTC, ui.alterTCclips, ui.alterSlaveClips,
            ui.makeXML, ui.render_new };
        QStringList names;
        for (const QWidget *w : widgets)
            if (w->isEnabled())
                names << w->objectName();
        return names;
    }
};

class RenderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void checksBeforeTheFolderDialog_data();
    void checksBeforeTheFolderDialog();
    void renderChainOfTwoEntries();
    void failingJobIsReported_data();
    void failingJobIsReported();
    void closingWhileWorking();
    void stopKeepsTheFinishedFiles();
    void stopsAtRandomMomentsLeaveTheWindowUsable();

private:
    QString clip(const QString &name) const { return media.filePath(name); }
    std::unique_ptr<RenderWindow> open(const QString &dataFolder)
    {
        WindowOptions options;
        options.dataDir = data.filePath(dataFolder);
        options.checkTools = false;
        auto w = std::make_unique<RenderWindow>(options);
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get()))
            qWarning("window not exposed");
        return w;
    }
    // the clips taken in, probed and (when `scan`) scanned; patch "video 1", "BWF 1"
    bool load(RenderWindow &w, const QStringList &ltcClips, const QStringList &slaves, bool scan);

    QTemporaryDir media;
    QTemporaryDir data;
    std::unique_ptr<RenderWindow> scanned; // all three clips, scanned
    const QStringList allControls { "pick_ltc_source", "clear_source", "resetltc", "scanLtc",
        "pick_other_clips", "clear_other", "checkBox_matchOnLTC", "alterTCclips", "alterSlaveClips",
        "makeXML", "render_new" };
};

bool RenderTest::load(RenderWindow &w, const QStringList &ltcClips, const QStringList &slaves, bool scan)
{
    w.ui.comboBox_patch[1]->setCurrentIndex(patchItem(QStringLiteral("BWF 1")));
    w.ui.comboBox_patch[2]->setCurrentIndex(kOmitItem);
    w.setPatch();
    if (w.prefs.textList("patchlist").mid(0, 3) != QStringList { "video 1", "BWF 1", "Omit" })
        return false;
    w.pick_ltc_source(ltcClips);
    if (!slaves.isEmpty())
        w.pick_other_clips(slaves);
    if (!QTest::qWaitFor([&] { return !w.session.probesRunning(); }, 60000))
        return false;
    if (scan) {
        QTest::mouseClick(w.ui.scanLtc, Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return !w.session.isScanning(); }, 120000))
            return false;
    }
    QCoreApplication::processEvents();
    return true;
}

void RenderTest::initTestCase()
{
    QVERIFY(media.isValid() && data.isValid());
    QString error = scantest::makeCameraClip(clip(QStringLiteral("cam1.mov")),
        { scantest::ltcOn(1, 0, scantest::ltcAt(10, 0, 0, 0)) }, 4, QStringLiteral("01:00:00:00"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    error = scantest::makeCameraClip(clip(QStringLiteral("cam2.mov")),
        { scantest::ltcOn(1, 0, scantest::ltcAt(10, 0, 10, 0)) }, 4, QStringLiteral("01:00:10:00"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(writeFile(clip(QStringLiteral("rec.wav")), recorderWav(36001, 2)));
    // raw camera files: QuickTime movies by their container, only their names matter here
    QVERIFY(QDir(media.path()).mkpath(QStringLiteral("raw")));
    QVERIFY(QFile::copy(clip(QStringLiteral("cam1.mov")), clip(QStringLiteral("raw/a.braw"))));
    QVERIFY(QFile::copy(clip(QStringLiteral("cam1.mov")), clip(QStringLiteral("raw/a.crm"))));

    scanned = open(QStringLiteral("scanned"));
    QVERIFY(load(*scanned, { clip(QStringLiteral("cam1.mov")), clip(QStringLiteral("cam2.mov")) },
        { clip(QStringLiteral("rec.wav")) }, true));
    RenderWindow &w = *scanned;
    QCOMPARE(w.warnings, QStringList());
    QVERIFY(qAbs(w.todolist[0]->ltcrange[0] - 36000) < 0.001);
    QVERIFY(qAbs(w.todolist[1]->ltcrange[0] - 36010) < 0.001);
    QCOMPARE(w.matchlist, MatchList({ { 0, 0 }, { 1 } }));
    QCOMPARE(w.enabledControls(), allControls);
}

void RenderTest::cleanupTestCase()
{
    scanned.reset();
}

void RenderTest::checksBeforeTheFolderDialog_data()
{
    QTest::addColumn<QString>("clips"); // "", "unscanned", "raw/a.braw", "raw/a.crm" or "scanned"
    QTest::addColumn<QString>("preset"); // "": the first preset
    QTest::addColumn<QString>("rotate");
    QTest::addColumn<bool>("burnin");
    QTest::addColumn<bool>("ltcForTC");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<int>("dialogs");

    const QString copy = QStringLiteral("Same as source 24 bits");
    const QStringList none;
    const QStringList fx { QString::fromLatin1(kVideoFxWarning) };
    const QStringList nothing { QString::fromLatin1(kRenderNothingToDo) };
    const QStringList noLtc { QString::fromLatin1(kRenderNoLtcForTc) };
    const QStringList braw { QString::fromLatin1(kRenderBrawQuestion) };
    const QStringList crm { QString::fromLatin1(kRenderCrmQuestion) };

    // the video effects are checked first, even before an empty match list
    QTest::newRow("same as source, rotation 90")
        << "" << copy << "90" << false << true << true << none << fx << 0;
    QTest::newRow("same as source, burn-in") << "" << copy << "0" << true << true << true << none << fx << 0;
    QTest::newRow("same as source without effects, empty match list")
        << "" << copy << "0" << false << true << true << none << nothing << 0;
    QTest::newRow("empty match list") << ""
                                      << ""
                                      << "0" << false << true << true << none << nothing << 0;
    QTest::newRow("LTC for file TC, clip not scanned") << "unscanned"
                                                       << ""
                                                       << "0" << false << true << true << none << noLtc << 0;
    // "BWF 1" without a clip to sync
    const QStringList silent { QStringLiteral("Output 2 of the audio patch has no source in any clip of this "
                                              "render and will be a silent channel.\nSet it to \"Omit\" to "
                                              "leave it out.\n\nRender anyway?") };
    QTest::newRow("own timecode, clip not scanned: the dialog, cancelled")
        << "unscanned"
        << ""
        << "0" << false << false << true << silent << none << 1;
    QTest::newRow("own timecode, silent outputs, answered No")
        << "unscanned"
        << ""
        << "0" << false << false << false << silent << none << 0;
    QTest::newRow("BRAW, answered No") << "raw/a.braw"
                                       << ""
                                       << "0" << false << true << false << braw << none << 0;
    QTest::newRow("BRAW, answered Yes: the next check") << "raw/a.braw"
                                                        << ""
                                                        << "0" << false << true << true << braw << noLtc << 0;
    QTest::newRow("CRM, answered No") << "raw/a.crm"
                                      << ""
                                      << "0" << false << true << false << crm << none << 0;
    QTest::newRow("scanned, dialog cancelled") << "scanned"
                                               << ""
                                               << "0" << false << true << true << none << none << 1;
}

void RenderTest::checksBeforeTheFolderDialog()
{
    QFETCH(QString, clips);
    QFETCH(QString, preset);
    QFETCH(QString, rotate);
    QFETCH(bool, burnin);
    QFETCH(bool, ltcForTC);
    QFETCH(bool, answer);
    QFETCH(QStringList, questions);
    QFETCH(QStringList, warnings);
    QFETCH(int, dialogs);

    std::unique_ptr<RenderWindow> own;
    RenderWindow *w = scanned.get();
    if (clips != QLatin1String("scanned")) {
        own = open(
            QStringLiteral("checks-%1").arg(QTest::currentDataTag()).replace(QRegularExpression("\\W"), "_"));
        w = own.get();
        if (clips == QLatin1String("unscanned"))
            QVERIFY(load(*w, { clip(QStringLiteral("cam1.mov")) }, {}, false));
        else if (!clips.isEmpty())
            QVERIFY(load(*w, { clip(clips) }, {}, false));
        if (!preset.isEmpty()) {
            w->set_preset(preset);
            QCOMPARE(w->prefs.text("preset"), preset);
        }
        w->set_rotate(rotate);
        if (burnin != w->ui.checkBox_BurnIn->isChecked())
            w->ui.checkBox_BurnIn->click();
        if (ltcForTC != w->ui.checkBox_ltcForTC->isChecked())
            w->ui.checkBox_ltcForTC->click();
        QCOMPARE(w->prefs.flag("burnin"), burnin);
        QCOMPARE(w->prefs.flag("ltcForTC"), ltcForTC);
    } else {
        QVERIFY(preset.isEmpty() && rotate == QLatin1String("0") && !burnin && ltcForTC);
    }
    QCOMPARE(w->warnings, QStringList());
    w->questions.clear();
    w->questionLooks.clear();
    w->dialogs.clear();
    w->answer = answer;
    w->folderAnswer.clear();
    const QString outputBefore = w->prefs.text("lastoutputloc");
    const MatchList matchesBefore = w->matchlist;

    w->render_new(); // (its button waits for a scan)

    QCOMPARE(w->questions, questions);
    for (const QString &look : std::as_const(w->questionLooks))
        QCOMPARE(look, QStringLiteral("Warning/No"));
    QCOMPARE(w->warnings, warnings);
    QCOMPARE(w->dialogs.size(), dialogs);
    if (dialogs > 0)
        QCOMPARE(w->dialogs.first(), QString::fromLatin1(kRenderFolderCaption) + " @ " + outputBefore);
    QVERIFY(!w->renderChain.isRunning());
    QCOMPARE(w->prefs.text("lastoutputloc"), outputBefore);
    QCOMPARE(w->matchlist, matchesBefore);
    w->answer = true;
}

void RenderTest::renderChainOfTwoEntries()
{
    RenderWindow &w = *scanned;
    QTemporaryDir out;
    QVERIFY(out.isValid());
    w.warnings.clear();
    w.questions.clear();
    w.dialogs.clear();
    w.folderAnswer = out.path();
    const QString outputBefore = w.prefs.text("lastoutputloc");

    // What the window shows, sampled after each step of the chain (the window's own
    // slots run first) and whenever events are processed.
    QStringList shown; // the status line, each change once
    QStringList progressTexts; // of the chain's progress lines
    QList<RenderResult> jobs;
    QStringList enabledWhileRunning; // the names of controls found enabled while it ran
    int steps = 0;
    int finishedCount = 0;
    QStringList enabledAfter;
    QObject recorder; // ends the connections below before the lists above go
    auto sample = [&] {
        const QString text = w.ui.info->text();
        if (shown.isEmpty() || shown.last() != text)
            shown << text;
    };
    auto whileRunning = [&] {
        sample();
        ++steps;
        enabledWhileRunning << w.enabledControls();
    };
    connect(&w.renderChain, &RenderChain::statusText, &recorder, whileRunning);
    connect(&w.renderChain, &RenderChain::progress, &recorder, [&](const QString &text, double) {
        progressTexts << text;
        whileRunning();
    });
    connect(&w.renderChain, &RenderChain::jobFinished, &recorder, [&](const RenderResult &r) {
        jobs << r;
        whileRunning();
        // a probe coming back rebuilds the session's match list while the chain runs:
        // the chain renders what it started with
        w.session.findmatches();
    });
    connect(&w.renderChain, &RenderChain::finished, &recorder, [&] {
        sample();
        ++finishedCount;
        enabledAfter = w.enabledControls();
    });
    QTimer poll;
    connect(&poll, &QTimer::timeout, &recorder, sample);
    poll.start(0);

    QVERIFY(w.ui.render_new->isEnabled());
    QTest::mouseClick(w.ui.render_new, Qt::LeftButton);
    QVERIFY(w.renderChain.isRunning());
    QCOMPARE(w.enabledControls(), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(finishedCount, 1, 120000);
    poll.stop();

    QCOMPARE(w.dialogs, QStringList { QString::fromLatin1(kRenderFolderCaption) + " @ " + outputBefore });
    QCOMPARE(w.questions, QStringList());
    QCOMPARE(w.prefs.text("lastoutputloc"), out.path());
    QCOMPARE(w.warnings, QStringList { QStringLiteral("all done!\n\n2 files written to ") + out.path() });

    // one job per entry, in match-list order, each written
    QCOMPARE(jobs.size(), 2);
    for (int k = 0; k < 2; ++k) {
        const QString name = QStringLiteral("cam%1.mov").arg(k + 1);
        QCOMPARE(jobs[k].clip, name);
        QVERIFY2(jobs[k].ok, qPrintable(jobs[k].why));
        QCOMPARE(jobs[k].output, out.filePath(name));
    }

    // progress: "Working on <clip>" with FFmpeg's time and speed words
    for (const QString &name : { QStringLiteral("cam1.mov"), QStringLiteral("cam2.mov") }) {
        const QRegularExpression progress(
            QStringLiteral("^Working on %1 time=\\S+ speed=").arg(QRegularExpression::escape(name)));
        QVERIFY2(anyMatches(progressTexts, progress), qPrintable(progressTexts.join(QLatin1Char('\n'))));
        QVERIFY2(anyMatches(shown, progress), qPrintable(shown.join(QLatin1Char('\n'))));
    }
    for (const QString &text : std::as_const(progressTexts))
        QVERIFY2(text.contains(QLatin1String(" time=")), qPrintable(text));
    // the status line went through the jobs in order
    QStringList sequence;
    for (const QString &text : std::as_const(shown)) {
        const QString step = progressStep(text);
        if ((step.startsWith(QLatin1String("Working on ")) || step == QLatin1String("Clip done")
                || step.startsWith(QLatin1String("Preparing the sound")))
            && (sequence.isEmpty() || sequence.last() != step))
            sequence << step;
    }
    QCOMPARE(sequence,
        (QStringList { "Preparing the sound of cam1.mov", "Working on cam1.mov", "Clip done",
            "Working on cam2.mov", "Clip done" }));
    QCOMPARE(w.ui.info->text(), QStringLiteral("Clip done"));

    // nothing that changes the lists or starts an output while it ran; all back after
    QVERIFY(steps >= 5);
    QCOMPARE(enabledWhileRunning, QStringList());
    QCOMPARE(enabledAfter, allControls);
    QCOMPARE(w.enabledControls(), allControls);
    QVERIFY(!w.renderChain.isRunning());
    QCOMPARE(w.matchlist, MatchList({ { 0, 0 }, { 1 } })); // whole again

    // the files: the LTC as their timecode, the LTC clip's name as reel, the two patched channels
    QCOMPARE(QDir(out.path()).entryList(QDir::Files), (QStringList { "cam1.mov", "cam2.mov" }));
    const ProbedTimecode cam1 = ffprobeTimecode(out.filePath(QStringLiteral("cam1.mov")));
    QCOMPARE(cam1.timecodes, QStringList { "10:00:00:00" });
    QCOMPARE(cam1.reelName, QStringLiteral("cam1"));
    const ProbedTimecode cam2 = ffprobeTimecode(out.filePath(QStringLiteral("cam2.mov")));
    QCOMPARE(cam2.timecodes, QStringList { "10:00:10:00" });
    QCOMPARE(cam2.reelName, QStringLiteral("cam2"));
    QCOMPARE(ffprobeAudioChannels(out.filePath(QStringLiteral("cam1.mov"))), 2);
    QCOMPARE(ffprobeAudioChannels(out.filePath(QStringLiteral("cam2.mov"))), 2);
}

void RenderTest::failingJobIsReported_data()
{
    QTest::addColumn<QStringList>("ltcClips");
    QTest::addColumn<QStringList>("slaves");
    QTest::addColumn<QString>("failure"); // how the message names the clip and the failure
    QTest::newRow("FFmpeg cannot be started")
        << QStringList { "cam2.mov" } << QStringList()
        << QStringLiteral("cam2.mov: could not be started: ") + kMissingFfmpeg;
    QTest::newRow("the sound cannot be prepared") << QStringList { "cam1.mov" } << QStringList { "rec.wav" }
                                                  << QStringLiteral("cam1.mov: the silence of ");
}

void RenderTest::failingJobIsReported()
{
    QFETCH(QStringList, ltcClips);
    QFETCH(QStringList, slaves);
    QFETCH(QString, failure);
    std::unique_ptr<RenderWindow> w = open(QStringLiteral("failing-%1").arg(ltcClips.first()));
    for (QString &name : ltcClips)
        name = clip(name);
    for (QString &name : slaves)
        name = clip(name);
    QVERIFY(load(*w, ltcClips, slaves, true));
    QCOMPARE(w->warnings, QStringList());
    const MatchList matches = w->matchlist;
    QCOMPARE(matches.size(), 1);
    QCOMPARE(matches.front().size(), 1 + slaves.size());

    QTemporaryDir out;
    w->folderAnswer = out.path();
    w->prefs.setText("FFmpeg", kMissingFfmpeg);
    QTest::mouseClick(w->ui.render_new, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w->renderChain.isRunning(), 60000);

    QCOMPARE(w->warnings.size(), 1);
    const QString prefix
        = QStringLiteral("all done!\n\n0 files written to ") + out.path() + QStringLiteral(", 1 failed:\n") + failure;
    QVERIFY2(w->warnings.first().startsWith(prefix), qPrintable(w->warnings.first()));
    QVERIFY2(w->warnings.first().contains(QStringLiteral("could not be started: ") + kMissingFfmpeg),
        qPrintable(w->warnings.first()));
    QCOMPARE(w->ui.info->text(), QStringLiteral("Clip done"));
    QCOMPARE(w->enabledControls(), allControls);
    QCOMPARE(w->matchlist, matches);
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
}

// Closing the window while a render or a scan runs asks first. No: the work goes on.
// Yes: FFmpeg is stopped and the render it was writing deleted, the window closes.
void RenderTest::closingWhileWorking()
{
    // an FFmpeg that reads its input at its real speed: a 4 s clip takes 4 s
    QTemporaryDir tools;
    const QString slow = tools.filePath(QStringLiteral("ffmpeg"));
    QVERIFY(writeFile(slow, "#!/bin/sh\nexec '" + ffmpegProgram().toUtf8() + "' -re \"$@\"\n"));
    QFile::setPermissions(slow, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    std::unique_ptr<RenderWindow> w = open(QStringLiteral("closing"));
    QVERIFY(load(*w, { clip(QStringLiteral("cam1.mov")) }, { clip(QStringLiteral("rec.wav")) }, true));
    QTemporaryDir out;
    w->folderAnswer = out.path();
    w->prefs.setText("FFmpeg", slow);
    QTest::mouseClick(w->ui.render_new, Qt::LeftButton);
    QVERIFY(w->renderChain.isRunning());
    const QString output = QDir(out.path()).filePath(QStringLiteral("cam1.mov"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(output).size() > 0, 30000);
    w->questions.clear();

    w->answer = false;
    QVERIFY(!w->close());
    QCOMPARE(w->questions, QStringList { QString::fromLatin1(kCloseWhileWorkingQuestion) });
    QVERIFY(w->isVisible() && w->renderChain.isRunning());

    w->answer = true;
    QVERIFY(w->close());
    QVERIFY(!w->renderChain.isRunning());
    QVERIFY(!QFileInfo::exists(output));
    QCOMPARE(w->warnings, QStringList()); // no end message on the way out

    // a scan: stopped, nothing left running
    std::unique_ptr<RenderWindow> scanning = open(QStringLiteral("closing-scan"));
    scanning->prefs.setText("FFmpeg", slow);
    scanning->prefs.setText("extractWith", "ffmpeg"); // the slow program reads the audio
    QVERIFY(load(*scanning, { clip(QStringLiteral("cam1.mov")), clip(QStringLiteral("cam2.mov")) }, {}, false));
    QTest::mouseClick(scanning->ui.scanLtc, Qt::LeftButton);
    QVERIFY(scanning->session.isScanning());
    QVERIFY(scanning->session.jobs().running(JobKind::Extraction) > 0); // FFmpeg is still reading
    QVERIFY(scanning->close());
    QCOMPARE(scanning->questions, QStringList { QString::fromLatin1(kCloseWhileWorkingQuestion) });
    QVERIFY(!scanning->session.isScanning());
}

void RenderTest::stopKeepsTheFinishedFiles()
{
    // an FFmpeg that reads its input at its real speed: each 4 s clip takes 4 s
    QTemporaryDir tools;
    const QString slow = tools.filePath(QStringLiteral("ffmpeg"));
    QVERIFY(writeFile(slow, "#!/bin/sh\nexec '" + ffmpegProgram().toUtf8() + "' -re \"$@\"\n"));
    QFile::setPermissions(slow, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    std::unique_ptr<RenderWindow> w = open(QStringLiteral("stop"));
    QVERIFY(load(*w, { clip(QStringLiteral("cam1.mov")), clip(QStringLiteral("cam2.mov")) },
        { clip(QStringLiteral("rec.wav")) }, true));
    QTemporaryDir out;
    w->folderAnswer = out.path();
    w->prefs.setText("FFmpeg", slow);
    QStringList progress; // "value/maximum|text" at each job's start
    connect(&w->renderChain, &RenderChain::jobProgress, w.get(), [&] {
        progress << QStringLiteral("%1/%2|%3")
                        .arg(w->ui.progressBar->value())
                        .arg(w->ui.progressBar->maximum())
                        .arg(w->ui.progressText->text());
    });
    QTest::mouseClick(w->ui.render_new, Qt::LeftButton);
    QVERIFY(w->renderChain.isRunning());
    QVERIFY(w->ui.stopJob->isEnabled());
    const QString first = QDir(out.path()).filePath(QStringLiteral("cam1.mov"));
    const QString second = QDir(out.path()).filePath(QStringLiteral("cam2.mov"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(second).size() > 0, 30000);
    QCOMPARE(progress.value(0), QStringLiteral("0/2|Rendering: cam1.mov"));
    QVERIFY2(progress.value(1).startsWith(QStringLiteral("1/2|Rendering: cam2.mov")), qPrintable(progress.join(' ')));

    QTest::mouseClick(w->ui.stopJob, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w->renderChain.isRunning(), 30000);
    QVERIFY(QFileInfo(first).size() > 0); // finished: kept
    QVERIFY(!QFileInfo::exists(second)); // cut short: deleted
    QTRY_COMPARE(w->warningTitles, QStringList { "Stopped" });
    QVERIFY(!w->ui.stopJob->isEnabled());
    QCOMPARE(w->ui.progressText->text(), QString());
    QVERIFY(w->ui.render_new->isEnabled());
}


// Scans, renders (whose sound is joined by FFmpeg) and Alter, each stopped with Esc at a
// random moment (the seed is printed): afterwards nothing runs, the controls that change
// the lists are usable again, the tables show the lists, no unfinished render lies in the
// output folder, and a following scan finds every clip's LTC.
void RenderTest::stopsAtRandomMomentsLeaveTheWindowUsable()
{
    QTemporaryDir own;
    for (const char *name : { "cam1.mov", "cam2.mov", "rec.wav" })
        QVERIFY(QFile::copy(clip(QString::fromLatin1(name)), own.filePath(QString::fromLatin1(name))));
    std::unique_ptr<RenderWindow> w = open(QStringLiteral("random"));
    QVERIFY(load(*w, { own.filePath(QStringLiteral("cam1.mov")), own.filePath(QStringLiteral("cam2.mov")) },
        { own.filePath(QStringLiteral("rec.wav")) }, true));
    QTemporaryDir out;
    w->folderAnswer = out.path();
    w->answer = true;

    const unsigned seed = std::random_device {}();
    std::mt19937 random(seed);
    qInfo("window stops: seed %u", seed);
    const auto scanAll = [&] {
        QTest::mouseClick(w->ui.scanLtc, Qt::LeftButton);
        return QTest::qWaitFor([&] { return !w->session.isScanning(); }, 120000);
    };
    for (int round = 0; round < 24; ++round) {
        const int work = std::uniform_int_distribution<int>(0, 2)(random);
        const int delay = std::uniform_int_distribution<int>(0, 1200)(random);
        const QByteArray trace = QStringLiteral("round %1 (seed %2): work %3, Esc after %4 ms")
                                     .arg(round)
                                     .arg(seed)
                                     .arg(work)
                                     .arg(delay)
                                     .toUtf8();
        if (w->todolist.front()->ltcrange[0] < 0)
            QVERIFY2(scanAll(), trace.constData());
        QStringList finished;
        const QMetaObject::Connection written
            = connect(&w->renderChain, &RenderChain::jobFinished, w.get(), [&](const RenderResult &r) {
                  if (r.ok)
                      finished << QFileInfo(r.output).fileName();
              });
        switch (work) {
        case 0:
            QTest::mouseClick(w->ui.resetltc, Qt::LeftButton);
            QTest::mouseClick(w->ui.scanLtc, Qt::LeftButton);
            break;
        case 1:
            QTest::mouseClick(w->ui.render_new, Qt::LeftButton);
            break;
        default:
            QTest::mouseClick(w->ui.alterTCclips, Qt::LeftButton);
            break;
        }
        bool pressed = false; // the Esc comes at its moment, whatever the work has done by then
        QTimer::singleShot(delay, w.get(), [&] {
            QTest::keyClick(w.get(), Qt::Key_Escape);
            pressed = true;
        });
        QVERIFY2(QTest::qWaitFor([&] { return pressed; }, 60000), trace.constData());
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return !w->session.isScanning() && !w->renderChain.isRunning() && !w->session.isAltering()
                             && !w->session.probesRunning();
                     },
                     120000),
            trace.constData());
        disconnect(written);
        QCoreApplication::processEvents();

        QVERIFY2(!w->ui.stopJob->isEnabled(), trace.constData());
        QVERIFY2(!w->ui.progressBar->isVisible(), trace.constData());
        const QStringList usable = w->enabledControls();
        for (const char *name : { "pick_ltc_source", "clear_source", "scanLtc", "pick_other_clips", "clear_other" })
            QVERIFY2(usable.contains(QString::fromLatin1(name)), (trace + ": " + name).constData());
        QCOMPARE(w->ui.tableWidget->rowCount(), static_cast<int>(w->todolist.size()));
        QCOMPARE(w->todolist.size(), std::size_t(2));
        for (const QString &file : QDir(out.path()).entryList(QDir::Files))
            QVERIFY2(finished.contains(file), (trace + ": unfinished " + file.toUtf8()).constData());
        for (const QString &file : QDir(out.path()).entryList(QDir::Files))
            QFile::remove(QDir(out.path()).filePath(file));
    }
    // a following scan gives the whole result
    QTest::mouseClick(w->ui.resetltc, Qt::LeftButton);
    QVERIFY(scanAll());
    QVERIFY(qAbs(w->todolist[0]->ltcrange[0] - 36000) < 0.001);
    QVERIFY(qAbs(w->todolist[1]->ltcrange[0] - 36010) < 0.001);
}

KESTRUNE_UI_TEST_MAIN(RenderTest)
#include "render_test.moc"
