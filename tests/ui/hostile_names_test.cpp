// SPDX-License-Identifier: GPL-3.0-or-later
// The main window on clips whose files and folders carry hostile names: spaces, both
// quote characters, "&", "<", ">", "%", "#", non-ASCII letters, a leading dash ("-i.mov"
// in a folder "-y", a recorder "-y.wav") and a path of about 3000 bytes ending in a
// 250-byte file name. Everything else the window touches has such a name too: the folder
// of the whole tree, the preferences folder, the temporary folder (the scan's WAV files,
// the sound files and the concat list of the render), the burn-in font's folder, the XML
// files and the render folder. One window takes the clips in (folder dialog and drop),
// scans them with "Expect breaks", writes both timelines, renders with a joined sound and
// burnt-in timecode, alters both lists and reverts; FFmpeg runs in an empty folder, which
// must stay empty, and no file appears in the tree that should not.
//
// The clips, as in the command-line test of the same names:
//   LTC clips  ltc/-y/<hostile>/-i.mov  own TC 01:00:00:00, 3 s, LTC 10:00:00:00 on channel 2 of 2
//              ltc/<long path>.mov      own TC 02:00:00:00, 2 s, LTC 12:00:00:00: nothing matched
//   slaves     rec/-y.wav               1.5 s from 09:59:59.7 (LTC inside, loud)
//              rec/-y/<hostile>/<hostile>.mov  own TC 10:00:01:00, 1 s
//              rec/<long path>.wav      2 s from 10:00:01.9 (LTC inside, loud)

#include "../media/tcwritetest.h"
#include "hostilenames.h"
#include "render/patch.h"
#include "scanclips.h"
#include "ui/mywindow.h"
#include "ui/waveform_display.h"
#include "uitest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QDropEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QUrl>
#include <QXmlStreamReader>
#include <cmath>
#include <memory>
#include <set>

using namespace kestrune;
using namespace kestrune::test;

namespace {

using namespace kestrune::test::hostile;

// what the window writes into that tree
const QString kLog = QStringLiteral("ltc/Kestrune_log.txt");
const QString kXml
    = QStringLiteral("-x ") + kHostile + QStringLiteral("/-t ") + kHostile + QStringLiteral(".xml");
const QString kFcpxml
    = QStringLiteral("-x ") + kHostile + QStringLiteral("/-t ") + kHostile + QStringLiteral(".fcpxml");
const QString kAle = QStringLiteral("-x ") + kHostile + QStringLiteral("/-t ") + kHostile + QStringLiteral(".ale");
const QString kOtio
    = QStringLiteral("-x ") + kHostile + QStringLiteral("/-t ") + kHostile + QStringLiteral(".otio");
const QString kOut = QStringLiteral("-o ") + kHostile;

QString withoutSuffix(const QString &path)
{
    return path.left(path.lastIndexOf(QLatin1Char('.')));
}

QString baseName(const QString &path)
{
    return withoutSuffix(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
}

// A Broadcast WAVE file with LTC (loud) on its one channel, whose time reference is
// `start` seconds of the day.
void writeBwf(const QString &path, double seconds, double start)
{
    scantest::writeWav(path, scantest::ltcOn(1, 0, scantest::ltcAt(20, 0, 0, 0)), seconds,
        static_cast<quint64>(std::llround(start * 48000)));
}

// xmllint's complaint about a file that is not well-formed; empty when it is.
QString xmllintComplaint(const QString &file)
{
    const ToolRun r = runTool(QStringLiteral("xmllint"), { QStringLiteral("--noout"), file });
    return r.ok && r.err.isEmpty() ? QString() : QString::fromUtf8(r.err) + QStringLiteral(" (xmllint)");
}

QStringList column(const QTableWidget *table, int c)
{
    QStringList texts;
    for (int r = 0; r < table->rowCount(); ++r)
        texts << (table->item(r, c) ? table->item(r, c)->text() : QStringLiteral("<none>"));
    return texts;
}

} // namespace

// A window whose message boxes are recorded, whose questions are answered Yes and whose
// dialogs return prepared answers.
class HostileWindow : public Mywindow {
public:
    explicit HostileWindow(const WindowOptions &options)
        : Mywindow(options)
    {
        prefs.setText("FFmpeg", ffmpegProgram());
        prefs.setText("FFprobe", ffprobeProgram());
        folderDialog = [this](const QString &, const QString &) { return folderAnswer; };
        saveDialog = [this](const QString &, const QString &, const QString &) { return saveAnswer; };
    }
    QStringList warnings;
    QString folderAnswer;
    QString saveAnswer;
    void warnuser(const QString &message, const QString &) override { warnings << message; }
    bool askuser(const QString &, const QString &, const QString &) override { return true; }

    // drops local paths on the slave table, as a file manager does (file URIs)
    bool dropOnSlaves(const QStringList &paths)
    {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString &p : paths)
            urls << QUrl::fromLocalFile(p);
        mime.setUrls(urls);
        const QPoint at = ui.tableWidget_2->mapTo(this, ui.tableWidget_2->rect().center());
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(this, &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(this, &drop);
        return enter.isAccepted() && drop.isAccepted();
    }
    // the warnings so far, and none after
    QString takeWarnings() { return std::exchange(warnings, {}).join(QStringLiteral("\n---\n")); }
};

class HostileNamesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    // in this order, on one window
    void intakeShowsTheNames();
    void scanReadsTheLtc();
    void bothTimelines();
    void renderJoinsTheRecordings();
    void alterThenRevert();
    void nothingElseWasWritten();

private:
    QString path(const QString &relative) const { return QDir(root).filePath(relative); }
    std::set<std::string> clipPaths() const
    {
        std::set<std::string> out;
        for (const QString &c : { kCam, kLongCam, kRec, kLongRec, kSlave })
            out.insert(path(c).toStdString());
        return out;
    }

    QTemporaryDir base;
    QString root; // the clips and what the window writes beside them
    QString cwd; // the working folder of every program run: stays empty
    QString fontFolder;
    QString tmp; // the temporary folder of the whole test
    QString dataDir;
    std::set<QString> originals;
    std::set<QString> made; // what the window wrote into the tree so far
    std::unique_ptr<HostileWindow> w;
};

void HostileNamesTest::initTestCase()
{
    QVERIFY(base.isValid());
    root = base.filePath(QStringLiteral("-r ") + kHostile);
    cwd = base.filePath(QStringLiteral("cwd"));
    dataDir = base.filePath(QStringLiteral("-d ") + kHostile);
    fontFolder = base.filePath(QStringLiteral("fonts -y/") + kHostile);
    tmp = base.filePath(QStringLiteral("-t ") + kHostile);
    for (const QString &folder : { cwd, fontFolder, tmp })
        QVERIFY(QDir().mkpath(folder));
    for (const QString &p : { kCam, kLongCam, kRec, kLongRec, kSlave })
        QVERIFY(QDir().mkpath(QFileInfo(path(p)).path()));
    QVERIFY(path(kLongCam).toUtf8().size() > 3000);
    // the scan's WAV files, the render's sound files and concat list, the timecode template
    qputenv("TMPDIR", tmp.toUtf8());
    QCOMPARE(QDir::tempPath(), tmp);
    QVERIFY(QDir::setCurrent(cwd));
    // the burn-in font
    QVERIFY(QFile::copy(QDir(QStringLiteral(KESTRUNE_TEST_RESOURCES)).filePath(QStringLiteral("courbd.ttf")),
        QDir(fontFolder).filePath(QStringLiteral("courbd.ttf"))));
    qputenv("KESTRUNE_RESOURCES", fontFolder.toUtf8());

    QString error = scantest::makeCameraClip(path(kCam),
        { scantest::ltcOn(2, 1, scantest::ltcAt(10, 0, 0, 0)) }, 3, QStringLiteral("01:00:00:00"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    error = scantest::makeCameraClip(path(kLongCam), { scantest::ltcOn(1, 0, scantest::ltcAt(12, 0, 0, 0)) },
        2, QStringLiteral("02:00:00:00"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    writeBwf(path(kRec), 1.5, 36000 - 0.3);
    writeBwf(path(kLongRec), 2, 36000 + 1.9);
    error = scantest::makeCameraClip(
        path(kSlave), { std::vector<scantest::ChannelContent>(1) }, 1, QStringLiteral("10:00:01:00"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    originals = filesBelow(root);
    QCOMPARE(originals.size(), std::size_t(5));

    WindowOptions options;
    options.dataDir = dataDir;
    options.checkTools = false;
    w = std::make_unique<HostileWindow>(options);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QVERIFY(w->prefs.flag("matchOnLTC") && w->prefs.flag("sourceSubSource") && w->prefs.flag("retainSub"));
    w->prefs.set("debugmode", true);
    // "video 1", "BWF 1", the rest "Omit"
    w->ui.comboBox_patch[1]->setCurrentIndex(patchItem(QStringLiteral("BWF 1")));
    w->ui.comboBox_patch[2]->setCurrentIndex(kOmitItem);
    w->setPatch();
    QCOMPARE(w->prefs.textList("patchlist").mid(0, 3), (QStringList { "video 1", "BWF 1", "Omit" }));
}

void HostileNamesTest::cleanupTestCase()
{
    w.reset();
}

void HostileNamesTest::intakeShowsTheNames()
{
    // the LTC clips by the folder dialog (with subfolders), the slaves by a drop of two
    // files and a folder on the slave table (file URIs; the first item's folder is
    // remembered)
    w->folderAnswer = path(QStringLiteral("ltc"));
    QTest::mouseClick(w->ui.pick_ltc_source, Qt::LeftButton);
    QVERIFY(w->dropOnSlaves({ path(kRec), path(kLongRec), path(QStringLiteral("rec/-y")) }));
    QTRY_VERIFY_WITH_TIMEOUT(!w->session.probesRunning(), 60000);
    QCOMPARE(w->takeWarnings(), QString());

    // sorted by their full paths: "-" before "1", "." before "/"
    const QStringList ltcPaths { path(kCam), path(kLongCam) };
    const QStringList slavePaths { path(kRec), path(kSlave), path(kLongRec) };
    QStringList taken;
    for (const auto &c : w->todolist)
        taken << c->fullpath;
    QCOMPARE(taken, ltcPaths);
    taken.clear();
    for (const auto &c : w->otherlist)
        taken << c->fullpath;
    QCOMPARE(taken, slavePaths);
    QCOMPARE(w->prefs.text("lastinputltcloc"), path(QStringLiteral("ltc")));
    QCOMPARE(w->prefs.text("lastinputotherloc"), path(QStringLiteral("rec")));

    // both tables show the whole names and what was read from the files
    QCOMPARE(column(w->ui.tableWidget, 0), (QStringList { "-i.mov", QFileInfo(path(kLongCam)).fileName() }));
    QCOMPARE(column(w->ui.tableWidget, 1), (QStringList { "01:00:00:00", "02:00:00:00" }));
    QCOMPARE(column(w->ui.tableWidget, 5), (QStringList { "2", "1" }));
    QCOMPARE(column(w->ui.tableWidget_2, 0),
        (QStringList { "-y.wav", kHostile + QStringLiteral(".mov"), QFileInfo(path(kLongRec)).fileName() }));
    QCOMPARE(w->ui.tableWidget_2->item(1, 1)->text(), QStringLiteral("10:00:01:00"));

    // the debug log in the LTC folder names the clips as they are
    const QString log = QString::fromUtf8(readFile(path(kLog)));
    QVERIFY2(
        log.contains(QStringLiteral("Adding LTC clip ") + path(kCam) + QLatin1Char('\n')), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("Adding LTC clip ") + path(kLongCam) + QLatin1Char('\n')),
        qPrintable(log));
    made.insert(kLog);
}

void HostileNamesTest::scanReadsTheLtc()
{
    if (!w->ui.checkBox_expectBreaks->isChecked())
        w->ui.checkBox_expectBreaks->click();
    QVERIFY(w->prefs.flag("expectBreaks"));
    QVERIFY(w->ui.scanLtc->isEnabled());
    QTest::mouseClick(w->ui.scanLtc, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w->session.isScanning(), 120000);
    QCOMPARE(w->takeWarnings(), QString());
    QCOMPARE(w->ui.info->text(), QStringLiteral("scanning done"));

    QCOMPARE(column(w->ui.tableWidget, 2), (QStringList { "10:00:00:00", "12:00:00:00" }));
    // the long-path camera overlaps nothing; the other has all three slaves
    QCOMPARE(w->matchlist, MatchList({ { 0, 0, 1, 2 }, { 1 } }));
    QCOMPARE(column(w->ui.tableWidget_2, 2).at(1), QStringLiteral("01:00:01:00"));
    QVERIFY(w->ui.makeXML->isEnabled() && w->ui.render_new->isEnabled());

    // the waveform window reads the scan's WAV files of both clips
    for (int row : { 0, 1 }) {
        const QString clip = row == 0 ? kCam : kLongCam;
        QTest::mouseClick(w->ui.tableWidget->viewport(), Qt::LeftButton, {},
            w->ui.tableWidget->visualItemRect(w->ui.tableWidget->item(row, 0)).center());
        QCOMPARE(w->waveform_display->windowTitle(), QStringLiteral("Waveform for ") + baseName(clip));
        QCOMPARE(w->waveform_display->numchan, row == 0 ? 2 : 1);
        QVERIFY(!w->waveform_display->label->pixmap().isNull());
    }

    // the break reports lie beside the LTC clips, and read
    for (const QString &clip : { kCam, kLongCam }) {
        const QString json = withoutSuffix(clip) + QStringLiteral(".json");
        const QString xml = withoutSuffix(clip) + QStringLiteral(".xml");
        const QJsonArray report = QJsonDocument::fromJson(readFile(path(json))).array();
        QCOMPARE(report.size(), 1);
        QCOMPARE(report[0].toObject().value(QStringLiteral("startTc")).toString(),
            clip == kCam ? QStringLiteral("10:00:00:00") : QStringLiteral("12:00:00:00"));
        const QString complaint = xmllintComplaint(path(xml));
        QVERIFY2(complaint.isEmpty(), qPrintable(complaint));
        made.insert(json);
        made.insert(xml);
    }
}

void HostileNamesTest::bothTimelines()
{
    QVERIFY(QDir().mkpath(QFileInfo(path(kXml)).path()));
    w->saveAnswer = path(kXml);
    QTest::mouseClick(w->ui.makeXML, Qt::LeftButton);
    QCOMPARE(w->takeWarnings(), QString());
    QCOMPARE(w->ui.info->text(), QStringLiteral("XML saved!"));
    QCOMPARE(w->prefs.text("lastxmlloc"), QFileInfo(path(kXml)).path());
    made.insert(kXml);
    made.insert(kFcpxml);
    made.insert(kAle);
    made.insert(kOtio);

    // the xmeml file: well-formed; each "pathurl" is the path of a clip: plain, or where the
    // name holds "#" or "%" the percent-encoded file://localhost/ URL a URL reader decodes whole
    QString complaint = xmllintComplaint(path(kXml));
    QVERIFY2(complaint.isEmpty(), qPrintable(complaint));
    std::set<std::string> pathurls;
    {
        QFile file(path(kXml));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QXmlStreamReader reader(&file);
        while (!reader.atEnd())
            if (reader.readNext() == QXmlStreamReader::StartElement
                && reader.name() == QLatin1String("pathurl")) {
                const QString url = reader.readElementText();
                const bool asUrl = url.startsWith(QLatin1String("file://localhost/"));
                const QString plain = asUrl ? QUrl(url).path(QUrl::FullyDecoded) : url;
                QVERIFY2(asUrl == (plain.contains(QLatin1Char('#')) || plain.contains(QLatin1Char('%'))),
                    qPrintable(url));
                pathurls.insert(plain.toStdString());
            }
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    }
    QCOMPARE(pathurls, clipPaths());

    // the FCPXML file: valid; each asset's "src" is a file URI with every other byte
    // than letters, digits, "_", ".", "-" and "/" percent-encoded, and decodes back
    // to the path of a clip
    complaint = scantest::fcpxmlDtdComplaint(path(kFcpxml));
    QVERIFY2(complaint.isEmpty(), qPrintable(complaint));
    std::set<std::string> sources;
    {
        QFile file(path(kFcpxml));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QXmlStreamReader reader(&file);
        while (!reader.atEnd()) {
            if (reader.readNext() != QXmlStreamReader::StartElement
                || reader.name() != QLatin1String("asset"))
                continue;
            const QString src = reader.attributes().value(QLatin1String("src")).toString();
            QVERIFY2(src.startsWith(QLatin1String("file:///")), qPrintable(src));
            for (const QChar c : src.mid(7))
                QVERIFY2(c.isDigit() || (c.toLatin1() >= 'A' && c.toLatin1() <= 'Z')
                        || (c.toLatin1() >= 'a' && c.toLatin1() <= 'z')
                        || QStringLiteral("_.-/%").contains(c),
                    qPrintable(src));
            const QUrl url = QUrl::fromEncoded(src.toLatin1(), QUrl::StrictMode);
            QVERIFY2(url.isValid() && url.isLocalFile(), qPrintable(src));
            sources.insert(url.toLocalFile().toStdString());
        }
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    }
    QCOMPARE(sources, clipPaths());

    // the OTIO file: JSON whose clips' target URLs decode back to the clips' paths
    {
        QFile file(path(kOtio));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonParseError error;
        const QJsonDocument otio = QJsonDocument::fromJson(file.readAll(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        std::set<std::string> urls;
        for (const QJsonValue track : otio.object().value(QLatin1String("tracks")).toObject().value(QLatin1String("children")).toArray())
            for (const QJsonValue item : track.toObject().value(QLatin1String("children")).toArray()) {
                const QJsonObject refs = item.toObject().value(QLatin1String("media_references")).toObject();
                const QJsonObject ref = refs.isEmpty() ? item.toObject().value(QLatin1String("media_reference")).toObject()
                                                       : refs.begin()->toObject();
                if (ref.contains(QLatin1String("target_url")))
                    urls.insert(QUrl(ref.value(QLatin1String("target_url")).toString()).toLocalFile().toStdString());
            }
        QCOMPARE(urls, clipPaths());
    }
    // the ALE file: a tab-separated "Column" line and one data row naming each clip's file
    // by its path
    {
        QFile file(path(kAle));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QRegularExpression(QStringLiteral("\\r?\\n")));
        const qsizetype column = lines.indexOf(QStringLiteral("Column"));
        const qsizetype data = lines.indexOf(QStringLiteral("Data"));
        QVERIFY(column > 0 && data > column);
        const QStringList names = lines.at(column + 1).split(QLatin1Char('\t'));
        const qsizetype source = names.indexOf(QStringLiteral("Source File"));
        QVERIFY(source >= 0);
        std::set<std::string> files;
        for (qsizetype i = data + 1; i < lines.size(); ++i)
            if (!lines.at(i).isEmpty())
                files.insert(lines.at(i).split(QLatin1Char('\t')).value(source).toStdString());
        QCOMPARE(files, clipPaths());
    }
}

void HostileNamesTest::renderJoinsTheRecordings()
{
    if (!w->ui.checkBox_BurnIn->isChecked())
        w->ui.checkBox_BurnIn->click();
    QVERIFY(w->prefs.flag("burnin"));
    QVERIFY(QDir().mkpath(path(kOut)));
    w->folderAnswer = path(kOut);
    QTest::mouseClick(w->ui.render_new, Qt::LeftButton);
    QVERIFY(w->renderChain.isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!w->renderChain.isRunning(), 120000);
    QCOMPARE(w->takeWarnings(), QStringLiteral("all done!\n\n2 files written to ") + path(kOut));
    if (w->ui.checkBox_BurnIn->isChecked())
        w->ui.checkBox_BurnIn->click();

    // the subfolders below the LTC clips' common folder are kept in the render folder
    const QString cam = kOut + QStringLiteral("/-y/") + kHostile + QStringLiteral("/-i.mov");
    const QString longCam = kOut + QLatin1Char('/') + kLongCam.mid(4);
    QCOMPARE(w->renderChain.results.size(), 2);
    QCOMPARE(w->renderChain.results[0].output, path(cam));
    QCOMPARE(w->renderChain.results[1].output, path(longCam));
    made.insert(cam);
    made.insert(longCam);

    const ProbedTimecode camTc = ffprobeTimecode(path(cam));
    QCOMPARE(camTc.timecodes, QStringList { "10:00:00:00" });
    QCOMPARE(camTc.reelName, QStringLiteral("-i"));
    const ProbedTimecode longTc = ffprobeTimecode(path(longCam));
    QCOMPARE(longTc.timecodes, QStringList { "12:00:00:00" });
    QCOMPARE(longTc.reelName, baseName(kLongCam));
    QCOMPARE(ffprobeAudioChannels(path(cam)), 2);
    QCOMPARE(decodeComplaint(path(cam)), QString());

    // the joined sound carries both recordings, each where it lies under the picture
    QVERIFY2(secondChannelRms(path(cam), 0.1, 0.9) > 0.05, "the first recording (-y.wav)");
    QVERIFY2(secondChannelRms(path(cam), 2.2, 2.9) > 0.05, "the second recording (long path)");
}

void HostileNamesTest::alterThenRevert()
{
    QTest::mouseClick(w->ui.alterSlaveClips, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w->session.isAltering(), 60000); // the files are written as a job
    QVERIFY(w->takeWarnings().startsWith(QStringLiteral("All done, slave clips have new TC\n\nThe files show now:\n")));
    // on the camera's own clock (01:00:00:00 at 10:00:00:00 LTC)
    QCOMPARE(ffprobeTimecode(path(kSlave)).timecodes, QStringList { "01:00:01:00" });
    QVERIFY(qAbs(qint64(ffprobeTimeReference(path(kRec))) - qint64(std::llround((3600 - 0.3) * 48000))) < 48);
    QVERIFY(
        qAbs(qint64(ffprobeTimeReference(path(kLongRec))) - qint64(std::llround((3600 + 1.9) * 48000))) < 48);
    // taken in again under their names: the slave table shows the new own timecode
    QTRY_VERIFY_WITH_TIMEOUT(!w->session.probesRunning(), 60000);
    QCOMPARE(w->otherlist.size(), std::size_t(3));
    QTRY_COMPARE(w->ui.tableWidget_2->item(1, 1)->text(), QStringLiteral("01:00:01:00"));

    QTest::mouseClick(w->ui.alterTCclips, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w->session.isAltering(), 60000); // the files are written as a job
    const QString altered = w->takeWarnings();
    QVERIFY2(altered.startsWith(QStringLiteral("LTC files now have Timecode as found in LTC\n\nThe files show now:\n")),
        qPrintable(altered));
    QVERIFY2(altered.contains(QStringLiteral("/-i.mov").mid(1) + QStringLiteral(": 10:00:00:00")), qPrintable(altered));
    QCOMPARE(ffprobeTimecode(path(kCam)).timecodes, QStringList { "10:00:00:00" });
    QCOMPARE(ffprobeTimecode(path(kLongCam)).timecodes, QStringList { "12:00:00:00" });
    QCOMPARE(decodeComplaint(path(kCam)), QString());
    QTRY_VERIFY_WITH_TIMEOUT(!w->session.probesRunning(), 60000);
    QCOMPARE(column(w->ui.tableWidget, 1), (QStringList { "10:00:00:00", "12:00:00:00" }));
    QVERIFY(w->ui.revert->isEnabled());

    QTest::mouseClick(w->ui.revert, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w->session.isAltering(), 60000); // the files are written as a job
    QVERIFY(w->takeWarnings().startsWith(QStringLiteral("files should have been reverted to original state.")));
    QCOMPARE(ffprobeTimecode(path(kCam)).timecodes, QStringList { "01:00:00:00" });
    QCOMPARE(ffprobeTimecode(path(kLongCam)).timecodes, QStringList { "02:00:00:00" });
    QCOMPARE(decodeComplaint(path(kLongCam)), QString());
}

void HostileNamesTest::nothingElseWasWritten()
{
    std::set<QString> expected = originals;
    expected.insert(made.begin(), made.end());
    const std::set<QString> found = filesBelow(root);
    for (const QString &f : found)
        QVERIFY2(expected.count(f), qPrintable(QStringLiteral("unexpected file ") + f));
    for (const QString &f : expected)
        QVERIFY2(found.count(f), qPrintable(QStringLiteral("missing file ") + f));
    QCOMPARE(QDir(cwd).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

    // the remembered folders come back from the preferences file as they were; the
    // temporary files are gone with the window
    w->close();
    w.reset();
    QCOMPARE(QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    const QJsonObject saved
        = QJsonDocument::fromJson(readFile(QDir(dataDir).filePath(QStringLiteral("preferences.json"))))
              .object();
    QCOMPARE(saved.value(QStringLiteral("lastinputltcloc")).toString(), path(QStringLiteral("ltc")));
    QCOMPARE(saved.value(QStringLiteral("lastinputotherloc")).toString(), path(QStringLiteral("rec")));
    QCOMPARE(saved.value(QStringLiteral("lastxmlloc")).toString(), QFileInfo(path(kXml)).path());
    QCOMPARE(saved.value(QStringLiteral("lastoutputloc")).toString(), path(kOut));
}

KESTRUNE_UI_TEST_MAIN(HostileNamesTest)
#include "hostile_names_test.moc"
