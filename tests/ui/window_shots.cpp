// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures of the main window at work for the manual: a small shoot made at run time
// (camera clips whose first audio track carries LTC from libltc, a sound recorder's WAV
// files without LTC picked by mistake among them, and B-camera clips to sync), taken in,
// scanned and arranged through the window's own controls.
//
//   window_shots OUTPUT_FOLDER [--compare REFERENCE_FOLDER]
//
// writes, one per step of a day's work:
//   picked.png           both lists taken in, not scanned yet
//   scan-running.png     the scan with its progress and Stop
//   status-column.png    the scanned lists: why each clip stands as it does
//   sorted-filtered.png  both tables sorted by their timecode and filtered by name
//   render-running.png   "Render new" at work, counting its files
// scripts/screenshots.sh runs it into docs/images. With --compare, each picture is also
// held against the one of that name in REFERENCE_FOLDER (the manual's) as a reader sees
// it: every widget in the same place saying the same, and the pictures alike at the
// manual's scale (the time left and the like may differ). A failure names the widgets
// that moved or changed.

#include "render/patch.h"
#include "scanclips.h"
#include "testfiles.h"
#include "ui/mywindow.h"
#include "ui/waveform_display.h"
#include "window_picture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

using namespace kestrune;

namespace {

class ShotWindow : public Mywindow {
public:
    using Mywindow::Mywindow;
    void warnuser(const QString &, const QString &) override { }
    // renders anyway; keeps the sound files where they were picked
    bool askuser(const QString &question, const QString &, const QString &) override
    {
        return question.contains(QStringLiteral("Render anyway?"));
    }
};

QString g_reference; // --compare: the folder of the pictures to hold the new ones against

// Saves a picture of the window with the description of its widgets inside the PNG and,
// with --compare, holds it against the manual's picture of that name. `varying` names
// the widgets whose content depends on the moment the picture was taken (the time left,
// the rows a scan has reached).
bool save(QWidget &w, const QString &folder, const QString &name, const QSet<QString> &varying = {})
{
    QCoreApplication::processEvents();
    const QString path = QDir(folder).filePath(name);
    QImage picture = w.grab().toImage();
    picture.setText(QString::fromLatin1(shots::kLayoutKey), shots::layoutText(shots::describeWindow(w, varying)));
    if (!picture.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    if (g_reference.isEmpty())
        return true;
    const QString referencePath = QDir(g_reference).filePath(name);
    const QImage reference(referencePath);
    if (reference.isNull()) {
        std::fprintf(stderr, "%s: no such picture to compare with\n", qPrintable(referencePath));
        return false;
    }
    // read back as written, so that the comparison sees what the file holds
    const QStringList differences = shots::comparePictures(reference, QImage(path));
    if (differences.isEmpty())
        return true;
    std::fprintf(stderr, "%s no longer shows the window as it is (remake it with scripts/screenshots.sh):\n",
        qPrintable(referencePath));
    for (int i = 0; i < differences.size() && i < 20; ++i)
        std::fprintf(stderr, "  %s\n", qPrintable(differences[i]));
    if (differences.size() > 20)
        std::fprintf(stderr, "  and %lld more\n", static_cast<long long>(differences.size() - 20));
    return false;
}

// The pictures are drawn in one font with one rendering, whatever else the machine has:
// fontconfig is pointed at the DejaVu fonts alone (fonts.conf beside this file; Debian's
// fonts-dejavu-core, which the set-up script installs), with Debian's default rendering.
constexpr char kFontFolder[] = "/usr/share/fonts/truetype/dejavu";
constexpr char kFontFamily[] = "DejaVu Sans";

void pinFonts()
{
    qputenv("FONTCONFIG_FILE", KESTRUNE_PICTURE_FONTS);
    // nothing of the desktop the program happens to run on changes the look
    for (const char *name : { "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
             "QT_FONT_DPI", "QT_ENABLE_HIGHDPI_SCALING", "QT_AUTO_SCREEN_SCALE_FACTOR", "FONTCONFIG_PATH" })
        qunsetenv(name);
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
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toLocal8Bit());
    pinFonts();
    QApplication::setApplicationName(QStringLiteral("Kestrune"));
    QApplication app(argc, argv);
    const QFont font(QString::fromLatin1(kFontFamily), 9);
    if (!QFontDatabase::families().contains(font.family()) || QFontInfo(font).family() != font.family()) {
        std::fprintf(stderr,
            "the pictures are drawn in %s from %s, which is not installed here "
            "(Debian package fonts-dejavu-core; bash scripts/setup.sh installs it)\n",
            kFontFamily, kFontFolder);
        return 1;
    }
    QApplication::setFont(font);
    if (argc != 2 && !(argc == 4 && qstrcmp(argv[2], "--compare") == 0)) {
        std::fprintf(stderr, "usage: window_shots OUTPUT_FOLDER [--compare REFERENCE_FOLDER]\n");
        return 2;
    }
    if (argc == 4)
        g_reference = QString::fromLocal8Bit(argv[3]);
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
    bool ok = save(w, out, QStringLiteral("picked.png"));

    // the scan, one clip at a time so that the picture catches it half way
    w.session.scanParallel = 1;
    // caught half way: the time left, and how far the tables have been drawn, vary
    const QSet<QString> kRunningScan { QStringLiteral("progressText"), QStringLiteral("progressBar"),
        QStringLiteral("tableWidget"), QStringLiteral("tableWidget_2") };
    bool shotTaken = false;
    QObject::connect(&w.session, &Session::scanProgress, &w, [&](int done, int total) {
        if (!shotTaken && done >= total / 2) {
            shotTaken = true;
            ok = save(w, out, QStringLiteral("scan-running.png"), kRunningScan) && ok;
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
    w.ui.lineEdit_filter->clear();
    w.sortTable(w.ui.tableWidget_2, -1);
    w.sortTable(w.ui.tableWidget, -1);

    // a render of the day: ProRes Proxy, the camera's two channels and the recorder's
    QTemporaryDir rendered;
    w.folderDialog = [&](const QString &, const QString &) { return rendered.path(); };
    w.set_preset(QStringLiteral("Prores Proxy"));
    w.ui.comboBox_preset->setCurrentText(QStringLiteral("Prores Proxy"));
    w.ui.comboBox_patch[1]->setCurrentIndex(patchItem(QStringLiteral("video 2")));
    w.ui.comboBox_patch[2]->setCurrentIndex(patchItem(QStringLiteral("BWF 1")));
    w.ui.comboBox_patch[3]->setCurrentIndex(kOmitItem);
    w.setPatch();
    shotTaken = false;
    const QSet<QString> kRunningRender { QStringLiteral("progressText"), QStringLiteral("progressBar") };
    QObject::connect(&w.renderChain, &RenderChain::jobProgress, &w, [&](int done, int total) {
        if (!shotTaken && done >= total / 3) {
            shotTaken = true;
            ok = save(w, out, QStringLiteral("render-running.png"), kRunningRender) && ok;
        }
    });
    w.ui.render_new->click();
    if (!w.renderChain.isRunning() || !QTest::qWaitFor([&] { return !w.renderChain.isRunning(); }, 300000)) {
        std::fprintf(stderr, "the render did not run\n");
        return 1;
    }
    return ok && shotTaken ? 0 : 1;
}
