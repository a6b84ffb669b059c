// SPDX-License-Identifier: GPL-3.0-or-later
// The LTC scan and the matching as the main window shows them: a real scan (FFmpeg
// extracts, our decoder reads LTC written by libltc) of broadcast WAV files made at run
// time; the controls while it runs, the clip tables after it, the rows selected and the
// clip info shown on clicks, and the waveform of the scanned audio.
//
// The clips, on their own clocks (bext time references) and in LTC time:
//   LTC clips  a_silent.wav  08:59:57, 2 s, one silent channel: no LTC, guessed from b
//                            -> LTC [35997, 35999]
//              b_ltc.wav     09:00:00, 3 s, LTC 10:00:00:00 on channel 0, a single
//                            full-scale sample on channel 1 -> LTC [36000, 36003]
//   slaves     s0.wav [35996, 35997.5] overlaps a;  s1.wav [36001, 36002] overlaps b;
//              s2.wav [35998, 36001] overlaps both;  s3.wav [36010, 36011] overlaps none

#include "fftools.h"
#include "mediabytes.h"
#include "scanclips.h"
#include "soundscene.h"
#include "testfiles.h"
#include "ui/mywindow.h"
#include "ui/waveform_display.h"
#include "uitest.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QProgressBar>
#include <QTimer>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QXmlStreamReader>
#include <algorithm>
#include <memory>

using namespace kestrune;
using namespace kestrune::test;

namespace {

const QColor kBackground(10, 75, 75);
const QColor kCentreLine(120, 0, 0);
const QColor kTrace(100, 100, 100);
const QColor kGuessed(55, 0, 0);

constexpr int kRate = 48000;
// b_ltc.wav holds a full-scale sample on channel 1 this many frames after its first
// second: the waveform draws it in this column
constexpr int kSpikeColumn = 37;

// A 48 kHz 16-bit broadcast WAV file whose own clock starts `start` seconds after
// midnight; channel k holds channels[k] (all the same length). False when it cannot
// be written.
bool writeBwf(const QString &path, const std::vector<ltctest::Samples> &channels, double start)
{
    return writeFile(path,
        wavBytes({ .channels = static_cast<quint16>(channels.size()),
            .timeReference = static_cast<quint64>(start * kRate),
            .data = pcm16(ltctest::interleave(channels)) }));
}

ltctest::Samples silence(double seconds)
{
    return ltctest::silence(static_cast<size_t>(seconds * kRate));
}

QStringList rowTexts(const QTableWidget *table, int row, int columns = 6)
{
    QStringList texts;
    for (int c = 0; c < columns; ++c)
        texts << (table->item(row, c) ? table->item(row, c)->text() : QStringLiteral("<none>"));
    return texts;
}

QColor background(const QTableWidget *table, int row, int column)
{
    const QBrush brush = table->item(row, column)->background();
    return brush.style() == Qt::NoBrush ? QColor() : brush.color();
}

QList<int> selectedRows(const QTableWidget *table)
{
    QList<int> rows;
    for (const QModelIndex &index : table->selectionModel()->selectedRows())
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

QPoint cellCentre(QTableWidget *table, int row)
{
    table->scrollToItem(table->item(row, 0));
    return table->visualItemRect(table->item(row, 0)).center();
}

QImage picture(const Waveform_display &d)
{
    return d.label->pixmap().toImage();
}

} // namespace

// A window whose message boxes are recorded instead of shown.
class ScanWindow : public Mywindow {
public:
    explicit ScanWindow(const WindowOptions &options)
        : Mywindow(options)
    {
        prefs.setText("FFmpeg", ffmpegProgram());
        prefs.setText("FFprobe", ffprobeProgram());
    }

    QList<QPair<QString, QString>> warnings; // message, title
    QList<bool> jobRunningWhenWarned;

    void warnuser(const QString &message, const QString &title) override
    {
        warnings.append({ message, title });
        jobRunningWhenWarned << (session.isScanning() || !ui.scanLtc->isEnabled());
    }
    QStringList questions;
    bool answer = true;
    bool askuser(const QString &message, const QString &, const QString &) override
    {
        questions << message;
        return answer;
    }

    // The controls a scan must not be disturbed by (lists, scan options, the rates the
    // decoder reads, scan and outputs, and "Match / shift on LTC", which turns the outputs
    // on when switched off): the names of those that are enabled.
    QStringList enabledControls() const
    {
        const QList<QWidget *> widgets { ui.pick_ltc_source, ui.clear_source, ui.resetltc, ui.scanLtc,
            ui.pick_other_clips, ui.clear_other, ui.comboBox_startfrom, ui.lineEdit_scanduration,
            ui.comboBox_ltcfps, ui.checkBox_expectBreaks, ui.lineEdit_masteroffset, ui.checkBox_matchOnLTC,
            ui.alterTCclips, ui.alterSlaveClips, ui.makeXML, ui.render_new };
        QStringList names;
        for (const QWidget *w : widgets)
            if (w->isEnabled())
                names << w->objectName();
        for (const QAction *a : { ui.action25, ui.action29_97_drop })
            if (a->isEnabled())
                names << a->objectName();
        return names;
    }
};

class ScanTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void scanWithoutLtcClipsWarns();
    void warningsOfAScanComeOnceAfterIt();
    void controlsAreDisabledWhileTheScanRuns();
    void tablesAfterTheScan();
    void clickSelectsTheClipsThatBelongTogether_data();
    void clickSelectsTheClipsThatBelongTogether();
    void doubleClickShowsTheClipInfo_data();
    void doubleClickShowsTheClipInfo();
    void waveformOfTheScannedAudio();
    void makeXmlWritesBothTimelines();
    void progressCountsTheScan();
    void statusColumnSaysWhy();
    void sortingAndFilteringKeepTheMatchesRight();
    void stopLeavesTheRestUnscanned();
    void misplacedSoundFilesAreOffered();
    void syncBySoundPlacesTheClipWithoutLtc();

private:
    std::unique_ptr<ScanWindow> open(const QString &dataFolder)
    {
        WindowOptions options;
        options.dataDir = data.filePath(dataFolder);
        options.checkTools = false;
        auto w = std::make_unique<ScanWindow>(options);
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get()))
            qWarning("window not exposed");
        return w;
    }
    QString clip(const QString &name) const { return media.filePath(name); }
    QStringList slaves() const
    {
        return { clip(QStringLiteral("slaves/s0.wav")), clip(QStringLiteral("slaves/s1.wav")),
            clip(QStringLiteral("slaves/s2.wav")), clip(QStringLiteral("slaves/s3.wav")) };
    }
    // The window with all clips, scanned once and shared by the slots below; what can
    // only be seen during or right after the scan is recorded here.
    void scanOnce();
    void click(QTableWidget *table, int row);
    void checkSpikePicture(const QImage &image);

    QTemporaryDir media;
    QTemporaryDir data;
    std::unique_ptr<ScanWindow> scanned;
    bool scanTried = false;
    bool scanOk = false;
    bool runningAtStart = false;
    QStringList enabledAtStart; // right after "Scan for LTC" was clicked
    QStringList enabledWhileScanning; // when the first clip's results came in
    QStringList enabledAfter;
    QString titleAfter;
    QImage pictureAfter;
    // the status area each time the scan reported progress: "value/maximum|text|stop enabled"
    QStringList progressSeen;
    QString progressAfter;
};

void ScanTest::initTestCase()
{
    QVERIFY(media.isValid());
    QVERIFY(data.isValid());
    QVERIFY(QDir(media.path()).mkpath(QStringLiteral("slaves")));

    QVERIFY(writeBwf(clip(QStringLiteral("a_silent.wav")), { silence(2) }, 8 * 3600 + 59 * 60 + 57));

    // LTC well below full scale (it is extracted 3 dB louder), so that no LTC sample
    // reaches the edge of its strip in the waveform
    ltctest::LibltcSpec spec = scantest::ltcAt(10, 0, 0, 0, 25, 0x12345678);
    spec.levelDb = -12;
    spec.frames = 3 * 25 + 2;
    ltctest::Samples ltc = ltctest::encodeLtc(spec).samples;
    ltc.resize(3 * kRate);
    ltctest::Samples marked = silence(3);
    marked[kRate + kSpikeColumn] = 32767;
    QVERIFY(writeBwf(clip(QStringLiteral("b_ltc.wav")), { ltc, marked }, 9 * 3600));

    const struct {
        const char *name;
        double start, seconds;
    } slaveClips[] = {
        { "s0", 35996, 1.5 },
        { "s1", 36001, 1 },
        { "s2", 35998, 3 },
        { "s3", 36010, 1 },
    };
    for (const auto &s : slaveClips)
        QVERIFY(writeBwf(clip(QStringLiteral("slaves/%1.wav").arg(QLatin1String(s.name))),
            { silence(s.seconds) }, s.start));
}

void ScanTest::cleanupTestCase()
{
    scanned.reset();
}

void ScanTest::scanOnce()
{
    if (scanTried) {
        QVERIFY2(scanOk, "the shared scan failed");
        return;
    }
    scanTried = true;
    scanned = open(QStringLiteral("scanned"));
    ScanWindow &w = *scanned;
    w.pick_ltc_source({ clip(QStringLiteral("a_silent.wav")), clip(QStringLiteral("b_ltc.wav")) });
    w.pick_other_clips(slaves());
    QCOMPARE(w.todolist.size(), std::size_t(2));
    QCOMPARE(w.otherlist.size(), std::size_t(4));
    QVERIFY(w.warnings.isEmpty());

    connect(&w.session, &Session::scanProgress, &w, [this] {
        const Ui_MainWindow &ui = scanned->ui;
        progressSeen << QStringLiteral("%1/%2|%3|%4")
                            .arg(ui.progressBar->value())
                            .arg(ui.progressBar->maximum())
                            .arg(ui.progressText->text())
                            .arg(ui.stopJob->isEnabled());
    });
    connect(&w.session, &Session::clipScanned, &w, [this] {
        if (enabledWhileScanning.isEmpty())
            enabledWhileScanning = scanned->enabledControls() << QStringLiteral("<recorded>");
    });
    QTest::mouseClick(w.ui.scanLtc, Qt::LeftButton);
    runningAtStart = w.session.isScanning();
    enabledAtStart = w.enabledControls();
    QTRY_VERIFY_WITH_TIMEOUT(!w.session.isScanning(), 120000);
    enabledAfter = w.enabledControls();
    progressAfter = QStringLiteral("%1|%2|%3")
                        .arg(w.ui.progressBar->text(), w.ui.progressText->text())
                        .arg(w.ui.stopJob->isEnabled());
    titleAfter = w.waveform_display->windowTitle();
    pictureAfter = picture(*w.waveform_display);
    scanOk = true;
}

void ScanTest::click(QTableWidget *table, int row)
{
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cellCentre(table, row));
}

void ScanTest::scanWithoutLtcClipsWarns()
{
    std::unique_ptr<ScanWindow> w = open(QStringLiteral("nothing"));
    w->pick_other_clips({ slaves().first() }); // slave clips alone are nothing to scan
    QTest::mouseClick(w->ui.scanLtc, Qt::LeftButton);
    QCOMPARE(w->warnings, (QList<QPair<QString, QString>> { { "no LTC clips loaded", "Warning" } }));
    QVERIFY(!w->session.isScanning());
    QVERIFY(w->ui.scanLtc->isEnabled());
    QVERIFY(w->ui.pick_ltc_source->isEnabled());
    QVERIFY(w->ui.info->text() != QStringLiteral("scanning done"));
}

void ScanTest::warningsOfAScanComeOnceAfterIt()
{
    // LTC at 25 in a 30 fps project: the rate warning, found as the scan ends
    std::unique_ptr<ScanWindow> w = open(QStringLiteral("rate"));
    w->prefs.setText("colorsystem", QStringLiteral("30"));
    w->pick_ltc_source({ clip(QStringLiteral("b_ltc.wav")) });
    QTest::mouseClick(w->ui.scanLtc, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w->session.isScanning(), 120000);
    QTRY_COMPARE(w->warnings.size(), 1);
    QCOMPARE(w->warnings.first().first, QString::fromLatin1(kLtcRateWarning));
    QCOMPARE(w->jobRunningWhenWarned, QList<bool> { false }); // not a box that holds the scan up
    QCOMPARE(w->ui.info->text(), QStringLiteral("scanning done"));
}

void ScanTest::controlsAreDisabledWhileTheScanRuns()
{
    scanOnce();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(runningAtStart);
    QCOMPARE(enabledAtStart, QStringList());
    QCOMPARE(enabledWhileScanning, QStringList { "<recorded>" });
    // all back, and the outputs on: the first LTC clip has an LTC span (guessed)
    QCOMPARE(enabledAfter,
        (QStringList { "pick_ltc_source", "clear_source", "resetltc", "scanLtc", "pick_other_clips",
            "clear_other", "comboBox_startfrom", "lineEdit_scanduration", "comboBox_ltcfps",
            "checkBox_expectBreaks", "lineEdit_masteroffset", "checkBox_matchOnLTC", "alterTCclips",
            "alterSlaveClips", "makeXML", "render_new", "action25", "action29_97_drop" }));
    QVERIFY(!scanned->ui.revert->isEnabled()); // no clip has a timecode backup
    QCOMPARE(scanned->ui.info->text(), QStringLiteral("scanning done"));
    QVERIFY(scanned->warnings.isEmpty()); // LTC at the project rate: no rate warning
}

void ScanTest::tablesAfterTheScan()
{
    scanOnce();
    if (QTest::currentTestFailed())
        return;
    const ScanWindow &w = *scanned;
    QCOMPARE(w.matchlist, MatchList({ { 0, 0, 2 }, { 1, 1, 2 } }));

    const QTableWidget *ltc = w.ui.tableWidget;
    QCOMPARE(ltc->rowCount(), 2);
    QCOMPARE(rowTexts(ltc, 0),
        (QStringList { "a_silent.wav", "08:59:57:00", "09:59:57:00", "00:00:02:00", "25", "1" }));
    QCOMPARE(rowTexts(ltc, 1),
        (QStringList { "b_ltc.wav", "09:00:00:00", "10:00:00:00", "00:00:03:00", "25", "2" }));
    QCOMPARE(background(ltc, 0, 2), kGuessed);
    QCOMPARE(background(ltc, 1, 2), QColor());

    // New TC: the slave's start on the own clock of the LTC clip it overlaps
    const QTableWidget *other = w.ui.tableWidget_2;
    QCOMPARE(other->rowCount(), 4);
    const struct {
        const char *tc, *newTc;
        bool guessed;
    } rows[] = {
        { "09:59:56:00", "08:59:56:00", false }, { "10:00:01:00", "09:00:01:00", false },
        { "09:59:58:00", "08:59:58:00", false },
        { "10:00:10:00", "09:00:10:00", true }, // overlaps nothing: from its neighbour s2
    };
    for (int r = 0; r < 4; ++r) {
        QCOMPARE(rowTexts(other, r, 3),
            (QStringList {
                QStringLiteral("s%1.wav").arg(r), QLatin1String(rows[r].tc), QLatin1String(rows[r].newTc) }));
        QCOMPARE(background(other, r, 2), rows[r].guessed ? kGuessed : QColor());
    }
}

void ScanTest::clickSelectsTheClipsThatBelongTogether_data()
{
    QTest::addColumn<bool>("ltcTable");
    QTest::addColumn<int>("row");
    QTest::addColumn<QList<int>>("ltcRows");
    QTest::addColumn<QList<int>>("slaveRows");
    QTest::newRow("LTC clip read") << true << 1 << QList<int> { 1 } << QList<int> { 1, 2 };
    QTest::newRow("LTC clip guessed") << true << 0 << QList<int> { 0 } << QList<int> { 0, 2 };
    QTest::newRow("slave over two LTC clips: both and all their slaves")
        << false << 2 << QList<int> { 0, 1 } << QList<int> { 0, 1, 2 };
    QTest::newRow("slave over one LTC clip") << false << 1 << QList<int> { 1 } << QList<int> { 1, 2 };
    QTest::newRow("slave over none") << false << 3 << QList<int>() << QList<int> { 3 };
}

void ScanTest::clickSelectsTheClipsThatBelongTogether()
{
    QFETCH(bool, ltcTable);
    QFETCH(int, row);
    QFETCH(QList<int>, ltcRows);
    QFETCH(QList<int>, slaveRows);
    scanOnce();
    if (QTest::currentTestFailed())
        return;
    ScanWindow &w = *scanned;
    const qsizetype messages = w.warnings.size();
    // something else selected first: a click replaces the selection
    click(ltcTable ? w.ui.tableWidget_2 : w.ui.tableWidget, 0);

    click(ltcTable ? w.ui.tableWidget : w.ui.tableWidget_2, row);
    QCOMPARE(selectedRows(w.ui.tableWidget), ltcRows);
    QCOMPARE(selectedRows(w.ui.tableWidget_2), slaveRows);
    QCOMPARE(w.warnings.size(), messages); // a single click shows no info box
}

void ScanTest::doubleClickShowsTheClipInfo_data()
{
    QTest::addColumn<bool>("ltcTable");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("text");
    QTest::newRow("LTC read") << true << 1
                              << "Clip info for: b_ltc.wav\n"
                                 "TC: 09:00:00:00 @25 fps\n"
                                 "LTC: 10:00:00:00 @25 fps, found on track: 1\n"
                                 "UserBits: 12345678\n";
    QTest::newRow("LTC guessed") << true << 0
                                 << "Clip info for: a_silent.wav\n"
                                    "TC: 08:59:57:00 @25 fps\n"
                                    "LTC: 09:59:57:00 @25 fps, guessed!\n"
                                    "UserBits: 12345678\n";
    QTest::newRow("slave") << false << 1
                           << "Clip info for: s1.wav\n"
                              "TC: 10:00:01:00 @25 fps\n"
                              "UserBits: not found\n";
}

void ScanTest::doubleClickShowsTheClipInfo()
{
    QFETCH(bool, ltcTable);
    QFETCH(int, row);
    QFETCH(QString, text);
    scanOnce();
    if (QTest::currentTestFailed())
        return;
    ScanWindow &w = *scanned;
    QTableWidget *table = ltcTable ? w.ui.tableWidget : w.ui.tableWidget_2;
    w.warnings.clear();
    // as the platform delivers a double click: press, release, double click, release
    const QPoint at = cellCentre(table, row);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(w.warnings, (QList<QPair<QString, QString>> { { text, "Clip info for: " } }));
}

// In the default 500 x 200 window a file with two channels draws strips 100 px high,
// centre lines at rows 50 and 150. A full-scale sample lies half a strip (50 px) from
// its channel's line; silence lies on it.
void ScanTest::checkSpikePicture(const QImage &image)
{
    QCOMPARE(image.size(), QSize(500, 200));
    // the full-scale sample of channel 1, in its column: half a strip above row 150
    QCOMPARE(image.pixelColor(kSpikeColumn, 100), kTrace);
    QCOMPARE(image.pixelColor(kSpikeColumn, 99), kBackground);
    QCOMPARE(image.pixelColor(kSpikeColumn + 5, 100), kBackground);
    QCOMPARE(image.pixelColor(kSpikeColumn - 5, 100), kBackground);
    // the rest of channel 1 is silence, on its centre line
    for (const int x : { 0, kSpikeColumn + 5, 250, 499 }) {
        QCOMPARE(image.pixelColor(x, 150), kTrace);
        QCOMPARE(image.pixelColor(x, 149), kBackground);
        QCOMPARE(image.pixelColor(x, 151), kBackground);
        QCOMPARE(image.pixelColor(x, 125), kBackground);
    }
    // channel 0's centre line shows between the transitions of its LTC, whose trace
    // swings above and below it; nothing else is drawn in the centre lines' colour
    int onLine = 0;
    int aboveLine = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            QVERIFY2(c == kBackground || c == kCentreLine || c == kTrace,
                qPrintable(QStringLiteral("colour %1 at (%2, %3)").arg(c.name()).arg(x).arg(y)));
            if (c == kCentreLine) {
                QCOMPARE(y, 50);
                ++onLine;
            }
            if (c == kTrace && y < 50)
                ++aboveLine;
        }
    QVERIFY2(onLine > 250, qPrintable(QString::number(onLine)));
    QVERIFY(aboveLine > 0);
}

void ScanTest::waveformOfTheScannedAudio()
{
    scanOnce();
    if (QTest::currentTestFailed())
        return;
    ScanWindow &w = *scanned;
    Waveform_display &d = *w.waveform_display;

    // after the scan: the clip extracted last
    QCOMPARE(titleAfter, QStringLiteral("Waveform for b_ltc"));
    checkSpikePicture(pictureAfter);
    if (QTest::currentTestFailed())
        return;

    // a click on the other LTC clip: its one silent channel, one strip, the trace on its line
    click(w.ui.tableWidget, 0);
    QCOMPARE(d.windowTitle(), QStringLiteral("Waveform for a_silent"));
    QCOMPARE(d.numchan, 1);
    const QImage silent = picture(d);
    QCOMPARE(silent.size(), QSize(500, 200));
    int drawn = 0;
    for (int y = 0; y < silent.height(); ++y)
        for (int x = 0; x < silent.width(); ++x)
            if (silent.pixelColor(x, y) != kBackground) {
                QCOMPARE(y, 100);
                QCOMPARE(silent.pixelColor(x, y), kTrace);
                ++drawn;
            }
    QCOMPARE(drawn, 500);

    // and back: the same picture as after the scan
    click(w.ui.tableWidget, 1);
    QCOMPARE(d.windowTitle(), QStringLiteral("Waveform for b_ltc"));
    QCOMPARE(d.numchan, 2);
    QCOMPARE(picture(d), pictureAfter);
}

void ScanTest::makeXmlWritesBothTimelines()
{
    scanOnce();
    ScanWindow &w = *scanned;
    QTemporaryDir out;
    const QString chosen = out.filePath(QStringLiteral("day1.xml"));
    QString caption, filter;
    w.saveDialog = [&](const QString &c, const QString &, const QString &f) {
        caption = c;
        filter = f;
        return chosen;
    };
    w.warnings.clear();
    QVERIFY(w.ui.makeXML->isEnabled());
    QTest::mouseClick(w.ui.makeXML, Qt::LeftButton);
    QCOMPARE(caption, QStringLiteral("Save XML as:"));
    QCOMPARE(filter, QStringLiteral("XML files (*.xml)"));
    QVERIFY2(w.warnings.isEmpty(), qPrintable(w.warnings.isEmpty() ? QString() : w.warnings.first().first));
    QCOMPARE(w.ui.info->text(), QStringLiteral("XML saved!"));
    QCOMPARE(w.prefs.text("lastxmlloc"), out.path());
    QVERIFY(QFileInfo::exists(chosen));
    const QString fcpxml = out.filePath(QStringLiteral("day1.fcpxml"));
    QVERIFY(QFileInfo::exists(fcpxml));
    const QString complaint = scantest::fcpxmlDtdComplaint(fcpxml);
    QVERIFY2(complaint.isEmpty(), qPrintable(complaint));
    // the xmeml file is well-formed and holds the sequence
    QFile xml(chosen);
    QVERIFY(xml.open(QIODevice::ReadOnly));
    QXmlStreamReader reader(&xml);
    QStringList names;
    while (!reader.atEnd())
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("name"))
            names << reader.readElementText();
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    QVERIFY(names.contains(QStringLiteral("Synced_clips")));
    QVERIFY(names.contains(QStringLiteral("b_ltc.wav")));

    // cancelling the dialog writes nothing
    QFile::remove(chosen);
    w.saveDialog = [](const QString &, const QString &, const QString &) { return QString(); };
    w.makeXML();
    QVERIFY(!QFileInfo::exists(chosen));
}

void ScanTest::progressCountsTheScan()
{
    scanOnce();
    if (QTest::currentTestFailed())
        return;
    // "n of N" with the clip being decoded next, Stop enabled while it runs
    QCOMPARE(progressSeen.value(0), QStringLiteral("0/2|Scanning: a_silent.wav|1"));
    QVERIFY2(progressSeen.size() >= 3, qPrintable(progressSeen.join(QLatin1Char(' '))));
    QVERIFY(progressSeen.value(1).startsWith(QStringLiteral("1/2|Scanning: b_ltc.wav")));
    QVERIFY(progressSeen.last().startsWith(QStringLiteral("2/2|")));
    for (const QString &seen : std::as_const(progressSeen))
        QVERIFY2(seen.endsWith(QStringLiteral("|1")), qPrintable(seen));
    // and all gone once the scan is over
    QCOMPARE(progressAfter, QStringLiteral("||0"));
    QVERIFY(!scanned->ui.progressBar->isVisible());
}

void ScanTest::statusColumnSaysWhy()
{
    scanOnce();
    if (QTest::currentTestFailed())
        return;
    const ScanWindow &w = *scanned;
    const auto status = [](const QTableWidget *table, int row) { return table->item(row, kStatusColumn)->text(); };
    QCOMPARE(status(w.ui.tableWidget, 0), QStringLiteral("guessed from b_ltc.wav"));
    QCOMPARE(status(w.ui.tableWidget, 1), QStringLiteral("LTC found"));
    QCOMPARE(status(w.ui.tableWidget_2, 0), QStringLiteral("matched to a_silent.wav"));
    QCOMPARE(status(w.ui.tableWidget_2, 3), QStringLiteral("guessed from s2.wav"));
    QCOMPARE(w.ui.tableWidget->horizontalHeaderItem(kStatusColumn)->text(), QStringLiteral("Status"));
    // the folder column, hidden until asked for
    QVERIFY(w.ui.tableWidget_2->isColumnHidden(kFolderColumn));
    scanned->ui.checkBox_showFolder->click();
    QVERIFY(!w.ui.tableWidget_2->isColumnHidden(kFolderColumn));
    QCOMPARE(w.ui.tableWidget_2->item(0, kFolderColumn)->text(), QDir::toNativeSeparators(clip("slaves")));
    scanned->ui.checkBox_showFolder->click();
    QVERIFY(w.ui.tableWidget_2->isColumnHidden(kFolderColumn));
}

void ScanTest::sortingAndFilteringKeepTheMatchesRight()
{
    scanOnce();
    if (QTest::currentTestFailed())
        return;
    ScanWindow &w = *scanned;
    QTableWidget *ltc = w.ui.tableWidget;
    QTableWidget *slaves = w.ui.tableWidget_2;
    const auto names = [](const QTableWidget *table, const QList<int> &rows) {
        QStringList list;
        for (int row : rows)
            list << table->item(row, 0)->text();
        return list;
    };
    const auto allNames = [&](const QTableWidget *table) {
        QList<int> rows;
        for (int row = 0; row < table->rowCount(); ++row)
            rows << row;
        return names(table, rows);
    };
    const auto clickHeader = [](QTableWidget *table, int column) {
        QHeaderView *header = table->horizontalHeader();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    };

    // a click on a header sorts by it, a second one the other way round
    clickHeader(slaves, 0);
    QCOMPARE(allNames(slaves), (QStringList { "s0.wav", "s1.wav", "s2.wav", "s3.wav" }));
    clickHeader(slaves, 0);
    QCOMPARE(allNames(slaves), (QStringList { "s3.wav", "s2.wav", "s1.wav", "s0.wav" }));
    clickHeader(ltc, 2); // by LTC, latest first
    clickHeader(ltc, 2);
    QCOMPARE(allNames(ltc), (QStringList { "b_ltc.wav", "a_silent.wav" }));

    // the matches of a clip are the same clips whatever the rows' order
    click(ltc, 1);
    QCOMPARE(names(ltc, selectedRows(ltc)), QStringList { "a_silent.wav" });
    QCOMPARE(names(slaves, selectedRows(slaves)), (QStringList { "s2.wav", "s0.wav" }));
    click(slaves, 1); // s2, over both LTC clips
    QCOMPARE(names(ltc, selectedRows(ltc)), (QStringList { "b_ltc.wav", "a_silent.wav" }));
    QCOMPARE(names(slaves, selectedRows(slaves)), (QStringList { "s2.wav", "s1.wav", "s0.wav" }));

    // the filter narrows both tables by name; the selection stays on its clips
    click(slaves, 2); // s1
    QTest::keyClicks(w.ui.lineEdit_filter, QStringLiteral("S1"));
    QCOMPARE(allNames(ltc), QStringList());
    QCOMPARE(allNames(slaves), QStringList { "s1.wav" });
    QCOMPARE(names(slaves, selectedRows(slaves)), QStringList { "s1.wav" });
    w.ui.lineEdit_filter->clear();
    QCOMPARE(allNames(slaves), (QStringList { "s3.wav", "s2.wav", "s1.wav", "s0.wav" }));
    QCOMPARE(names(slaves, selectedRows(slaves)), QStringList { "s1.wav" });

    // keyboard: the arrows move through the table and show the matches of the clip reached
    slaves->setFocus();
    QTest::keyClick(slaves, Qt::Key_Down); // s0
    QTRY_COMPARE(names(ltc, selectedRows(ltc)), QStringList { "a_silent.wav" });
    QCOMPARE(names(slaves, selectedRows(slaves)), (QStringList { "s2.wav", "s0.wav" }));

    // back to the lists' own order for the other tests
    w.sortTable(ltc, -1);
    w.sortTable(slaves, -1);
    QCOMPARE(allNames(ltc), (QStringList { "a_silent.wav", "b_ltc.wav" }));
    QCOMPARE(allNames(slaves), (QStringList { "s0.wav", "s1.wav", "s2.wav", "s3.wav" }));
}

void ScanTest::stopLeavesTheRestUnscanned()
{
    std::unique_ptr<ScanWindow> w = open(QStringLiteral("stop"));
    QStringList clips;
    for (int i = 0; i < 5; ++i) {
        clips << clip(QStringLiteral("stop/c%1.wav").arg(i));
        QVERIFY(QDir(media.path()).mkpath(QStringLiteral("stop")));
        QVERIFY(QFile::copy(clip(QStringLiteral("b_ltc.wav")), clips.last()));
    }
    w->pick_ltc_source(clips);
    w->session.scanParallel = 1; // one clip after the other, so that some are left when Esc comes
    bool pressed = false;
    connect(&w->session, &Session::clipScanned, w.get(), [&] {
        if (std::exchange(pressed, true))
            return;
        QVERIFY(w->ui.stopJob->isEnabled());
        // from the event loop, as a key press comes
        QTimer::singleShot(0, w.get(), [&] { QTest::keyClick(w.get(), Qt::Key_Escape); });
    });
    QTest::mouseClick(w->ui.scanLtc, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w->session.isScanning(), 120000);
    QVERIFY(pressed);
    QVERIFY2(w->ui.info->text().startsWith(QStringLiteral("Scan stopped: ")), qPrintable(w->ui.info->text()));
    QCOMPARE(w->ui.tableWidget->item(0, 2)->text(), QStringLiteral("10:00:00:00"));
    QCOMPARE(w->ui.tableWidget->item(4, 2)->text(), QStringLiteral("not scanned"));
    QCOMPARE(w->ui.tableWidget->item(4, kStatusColumn)->text(), QStringLiteral("not scanned"));
    QVERIFY(!w->ui.stopJob->isEnabled());
    QVERIFY(w->ui.scanLtc->isEnabled());
    QVERIFY(w->ui.makeXML->isEnabled()); // the first clip has its LTC: the outputs may be used
    // nothing of the stopped scan says anything more once all of it has ended
    QTRY_VERIFY_WITH_TIMEOUT(w->session.jobs().running(JobKind::Extraction) == 0
            && w->session.jobs().running(JobKind::Decode) == 0,
        60000);
    w->session.jobs().waitForPools();
    QCoreApplication::processEvents();
    QVERIFY(w->warnings.isEmpty());

    // a second scan takes on the clips left over
    QTest::mouseClick(w->ui.scanLtc, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w->session.isScanning(), 120000);
    QCOMPARE(w->ui.tableWidget->item(4, 2)->text(), QStringLiteral("10:00:00:00"));
}

void ScanTest::misplacedSoundFilesAreOffered()
{
    // a camera clip with LTC and a sound file without any, both picked as clips with LTC
    const QString camera = clip(QStringLiteral("cards/A001.mov"));
    QVERIFY(QDir(media.path()).mkpath(QStringLiteral("cards")));
    const QString made = scantest::makeCameraClip(
        camera, { scantest::ltcOn(1, 0, scantest::ltcAt(10, 0, 0, 0)) }, 3, QStringLiteral("09:00:00:00"));
    QVERIFY2(made.isEmpty(), qPrintable(made));
    const QString sound = clip(QStringLiteral("cards/T001.wav"));
    QVERIFY(QFile::copy(clip(QStringLiteral("a_silent.wav")), sound));

    for (const bool yes : { false, true }) {
        std::unique_ptr<ScanWindow> w = open(yes ? QStringLiteral("misplaced-yes") : QStringLiteral("misplaced-no"));
        w->answer = yes;
        w->pick_ltc_source({ camera, sound });
        QTest::mouseClick(w->ui.scanLtc, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w->session.isScanning(), 120000);
        QTRY_COMPARE(w->questions.size(), 1);
        QVERIFY2(w->questions[0].contains(QStringLiteral("T001.wav")), qPrintable(w->questions[0]));
        QVERIFY(w->questions[0].contains(QStringLiteral("Move them there?")));
        if (!yes) {
            QCOMPARE(w->todolist.size(), size_t(2));
            QVERIFY(w->ui.info->text().startsWith(QStringLiteral("1 WAV file(s) among the clips with LTC")));
            continue;
        }
        QCOMPARE(w->todolist.size(), size_t(1));
        QCOMPARE(w->otherlist.size(), size_t(1));
        QCOMPARE(w->ui.tableWidget_2->item(0, 0)->text(), QStringLiteral("T001.wav"));
        QCOMPARE(w->ui.info->text(), QStringLiteral("1 WAV file(s) moved to the clips to sync"));
    }
}

void ScanTest::syncBySoundPlacesTheClipWithoutLtc()
{
    // a recorder jammed to 10:00:00; camera A with LTC; camera B without, whose scratch
    // sound heard the recorder's from 10:00:40 on (its own clock 2 s off)
    namespace snd = kestrune::test::sound;
    QVERIFY(QDir(media.path()).mkpath(QStringLiteral("bysound")));
    const std::vector<float> day = snd::scene({ .seconds = 90, .seed = 11 });
    const QString recorder = clip(QStringLiteral("bysound/recorder.wav"));
    QVERIFY(snd::writeWav(recorder, day, snd::kRate, quint64(36000) * snd::kRate));
    const QString a = clip(QStringLiteral("bysound/A.mov"));
    QCOMPARE(scantest::makeCameraClip(a, { scantest::ltcOn(1, 0, scantest::ltcAt(10, 0, 5, 0)) }, 20,
                 QStringLiteral("01:00:05:00")),
        QString());
    const QString scratch = clip(QStringLiteral("bysound/scratch.wav"));
    QVERIFY(snd::writeWav(scratch, snd::scratch(day, { .from = 40, .seconds = 25 }), 32000));
    const QString b = clip(QStringLiteral("bysound/B.mov"));
    QVERIFY(test::ffmpeg({ "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-i", scratch, "-t", "25", "-c:v",
        "mpeg4", "-c:a", "pcm_s16le", "-timecode", "01:00:38:00", b }));

    std::unique_ptr<ScanWindow> w = open(QStringLiteral("bysound"));
    w->pick_ltc_source({ a, b });
    w->pick_other_clips({ recorder });
    QVERIFY(QTest::qWaitFor([&] { return !w->session.probesRunning(); }, 60000));
    QVERIFY(!w->ui.checkBox_bySound->isChecked());
    w->ui.checkBox_bySound->click();
    QVERIFY(w->prefs.flag("bySound"));
    QStringList progress;
    connect(&w->session, &Session::soundProgress, w.get(),
        [&] { progress << w->ui.progressText->text() + QLatin1Char('|') + w->ui.progressBar->text(); });
    QTest::mouseClick(w->ui.scanLtc, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w->session.isScanning() && !w->session.isPlacingBySound(), 120000);
    QTRY_VERIFY(w->ui.scanLtc->isEnabled());

    QVERIFY2(!progress.isEmpty() && progress.first().startsWith(QStringLiteral("Placing by sound|0 of 1")),
        qPrintable(progress.join(QLatin1Char(' '))));
    QCOMPARE(w->ui.tableWidget->item(1, 2)->text(), QStringLiteral("10:00:40:00"));
    QCOMPARE(background(w->ui.tableWidget, 1, 2), QColor(0, 70, 110));
    const QString status = w->ui.tableWidget->item(1, kStatusColumn)->text();
    QVERIFY2(status.startsWith(QStringLiteral("placed by sound against recorder.wav (confidence ")), qPrintable(status));
    QCOMPARE(w->ui.tableWidget->item(0, kStatusColumn)->text(), QStringLiteral("LTC found"));
    QVERIFY(w->ui.makeXML->isEnabled());
    QVERIFY(!w->ui.stopJob->isEnabled());
    QVERIFY2(w->warnings.isEmpty(), qPrintable(w->warnings.isEmpty() ? QString() : w->warnings.first().first));
}

KESTRUNE_UI_TEST_MAIN(ScanTest)

#include "scan_test.moc"
