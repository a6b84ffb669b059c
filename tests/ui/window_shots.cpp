// Pictures of the main window at work for the manual: a small shoot made at run time
// (camera clips whose first audio track carries LTC from libltc, a sound recorder's WAV
// files without LTC picked by mistake among them, and B-camera clips to sync), taken in,
// scanned and arranged through the window's own controls.
//
//   window_shots OUTPUT_FOLDER
//
// writes scan-running.png (the scan with its progress and Stop), sorted-filtered.png (the
// clips to sync sorted by their new timecode and filtered by name) and status-column.png
// (why each clip stands as it does). scripts/screenshots.sh runs it into docs/images.

#include "scanclips.h"
#include "testfiles.h"
#include "ui/mywindow.h"
#include "ui/waveform_display.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>

using namespace kestrune;

namespace {

class ShotWindow : public Mywindow {
public:
    using Mywindow::Mywindow;
    void warnuser(const QString &, const QString &) override { }
    bool askuser(const QString &, const QString &, const QString &) override { return false; }
};

bool save(QWidget &w, const QString &folder, const QString &name)
{
    QCoreApplication::processEvents();
    const QString path = QDir(folder).filePath(name);
    if (!w.grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// A day of 12 A-camera clips a minute apart, each 3 s with LTC; B-camera clips that
// overlap every other one, and two recorder files without LTC among the A clips.
bool makeShoot(const QString &root, QStringList &ltcClips, QStringList &slaves)
{
    QDir(root).mkpath(QStringLiteral("A_CAM"));
    QDir(root).mkpath(QStringLiteral("B_CAM"));
    for (int i = 0; i < 12; ++i) {
        const int minute = 10 + i;
        const QString a = QDir(root).filePath(QStringLiteral("A_CAM/A001C%1.mov").arg(i + 1, 3, 10, QLatin1Char('0')));
        const QString made = scantest::makeCameraClip(a,
            { scantest::ltcOn(2, 0, scantest::ltcAt(14, minute, 0, 0)) }, 3,
            QStringLiteral("01:%1:00:00").arg(minute, 2, 10, QLatin1Char('0')));
        if (!made.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(made));
            return false;
        }
        ltcClips << a;
        if (i % 2 == 0) {
            // the B camera's clock was jammed to time of day: it starts a second into the A clip
            const QString b = QDir(root).filePath(QStringLiteral("B_CAM/B002C%1.mov").arg(i / 2 + 1, 3, 10, QLatin1Char('0')));
            if (!scantest::makeCameraClip(b, { { scantest::ChannelContent {} } }, 2,
                     QStringLiteral("14:%1:01:00").arg(minute, 2, 10, QLatin1Char('0')))
                     .isEmpty())
                return false;
            slaves << b;
        }
    }
    for (int i = 0; i < 2; ++i) {
        const QString wav = QDir(root).filePath(QStringLiteral("A_CAM/ZOOM%1.wav").arg(i + 1, 4, 10, QLatin1Char('0')));
        scantest::writeWav(wav, { scantest::ChannelContent {} }, 2, quint64(48000) * (3600 + 60 * (11 + 2 * i)));
        ltcClips << wav;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication::setApplicationName(QStringLiteral("Kestrune"));
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_shots OUTPUT_FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    QTemporaryDir shoot;
    QStringList ltcClips;
    QStringList slaves;
    if (!makeShoot(shoot.path(), ltcClips, slaves))
        return 1;

    WindowOptions options;
    options.dataDir = home.filePath(QStringLiteral("prefs"));
    options.checkTools = false;
    ShotWindow w(options);
    w.prefs.setText("FFmpeg", QStringLiteral("ffmpeg"));
    w.prefs.setText("FFprobe", QStringLiteral("ffprobe"));
    w.resize(1366, 768); // a common laptop screen
    w.move(0, 0);
    w.show();
    w.waveform_display->hide();
    if (!QTest::qWaitForWindowExposed(&w))
        return 1;
    w.pick_ltc_source(ltcClips);
    w.pick_other_clips(slaves);
    if (!QTest::qWaitFor([&] { return !w.session.probesRunning(); }, 60000))
        return 1;

    // the scan, one clip at a time so that the picture catches it half way
    w.session.scanParallel = 1;
    bool shotTaken = false;
    bool ok = true;
    QObject::connect(&w.session, &Session::scanProgress, &w, [&](int done, int total) {
        if (!shotTaken && done >= total / 2) {
            shotTaken = true;
            ok = save(w, out, QStringLiteral("scan-running.png")) && ok;
        }
    });
    w.ui.scanLtc->click();
    if (!QTest::qWaitFor([&] { return !w.session.isScanning(); }, 300000))
        return 1;
    QTest::qWait(100);

    // the status column: why each clip stands as it does, down where the sound files are
    w.ui.tableWidget->setCurrentCell(12, 0);
    w.showmatches(QStringLiteral("Source"));
    w.ui.tableWidget->scrollToBottom();
    ok = save(w, out, QStringLiteral("status-column.png")) && ok;

    // sorted by the new timecode, latest first, and narrowed to the B camera
    w.sortTable(w.ui.tableWidget_2, 2, Qt::DescendingOrder);
    w.sortTable(w.ui.tableWidget, 2, Qt::DescendingOrder);
    w.ui.lineEdit_filter->setText(QStringLiteral("C00"));
    ok = save(w, out, QStringLiteral("sorted-filtered.png")) && ok;
    return ok ? 0 : 1;
}
