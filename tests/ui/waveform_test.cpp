// SPDX-License-Identifier: GPL-3.0-or-later
// The waveform window: the picture of a clip's temporary WAV file (background,
// centre lines, traces), clips without one, unreadable files and resizing.

#include "media/clipinfo.h"
#include "mediabytes.h"
#include "testfiles.h"
#include "ui/mywindow.h"
#include "ui/waveform_display.h"
#include "uitest.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <memory>

using namespace kestrune;
using namespace kestrune::test;

namespace {

const QColor kBackground(10, 75, 75);
const QColor kCentreLine(120, 0, 0);
const QColor kTrace(100, 100, 100);

// The clips' host: the window's preferences, nothing else.
class PrefsHost : public ClipHost {
public:
    explicit PrefsHost(Prefs &prefs)
        : m_prefs(prefs)
    {
    }
    Prefs &prefs() override { return m_prefs; }

private:
    Prefs &m_prefs;
};

struct Sample {
    int frame, channel;
    qint16 value;
};

// A 2-channel 48 kHz 16-bit WAV file of `frames` silent frames but for `samples`.
QByteArray stereoWav(int frames, const QList<Sample> &samples)
{
    QByteArray data(frames * 4, '\0');
    for (const Sample &s : samples)
        qToLittleEndian(s.value, data.data() + 4 * s.frame + 2 * s.channel);
    return wavBytes({ .channels = 2, .data = data });
}

QColor pixel(const QImage &image, int x, int y)
{
    return image.pixelColor(x, y);
}

} // namespace

class WaveformTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void drawsStripsCentreLinesAndTraces();
    void clipWithoutReadableTempFileShowsNoOtherClipsAudio();
    void resizingBeforeAnyScanLeavesItEmpty();
    void unreadableFileShowsNoOtherClipsAudio();
    void readsOnlyWhatTheWidthShows();

private:
    Waveform_display &open(QSize size)
    {
        WindowOptions options;
        options.dataDir = data->filePath(QStringLiteral("prefs"));
        options.checkTools = false;
        window = std::make_unique<Mywindow>(options);
        host = std::make_unique<PrefsHost>(window->prefs);
        Waveform_display &d = *window->waveform_display;
        d.resize(size);
        return d;
    }
    // A clip record named `name` whose first temporary file is `tempfile` (none when empty).
    ClipInfo &clip(const QString &name, const QString &tempfile)
    {
        const QString path = data->filePath(QStringLiteral("clips/") + name + QStringLiteral(".wav"));
        if (!writeFile(path, stereoWav(10, {})))
            qFatal("cannot write %s", qPrintable(path));
        clips.push_back(std::make_unique<ClipInfo>(*host, path));
        if (!tempfile.isEmpty())
            clips.back()->tempfile = QStringList { tempfile };
        return *clips.back();
    }
    QString temp(const QString &name, const QByteArray &bytes)
    {
        const QString path = data->filePath(name);
        if (!writeFile(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    static QImage picture(const Waveform_display &d) { return d.label->pixmap().toImage(); }

    std::unique_ptr<QTemporaryDir> data;
    std::unique_ptr<Mywindow> window;
    std::unique_ptr<PrefsHost> host;
    std::vector<std::unique_ptr<ClipInfo>> clips;
};

void WaveformTest::init()
{
    data = std::make_unique<QTemporaryDir>();
    QVERIFY(data->isValid());
}

void WaveformTest::cleanup()
{
    clips.clear();
    host.reset();
    window.reset();
    data.reset();
}

// One second of silence, then 100 frames: a full-scale sample at frame 30 on channel
// 0, -16384 at frame 60 on channel 1. In a 400 x 200 picture the strips are 100 px
// high with centre lines at rows 50 and 150; the trace covers columns 0-99.
const QList<Sample> kMarks = { { 48030, 0, 32767 }, { 48060, 1, -16384 } };

void WaveformTest::drawsStripsCentreLinesAndTraces()
{
    Waveform_display &d = open(QSize(400, 200));
    d.drawWaveform(clip(QStringLiteral("take1"), temp(QStringLiteral("t1.wav"), stereoWav(48100, kMarks))));

    QCOMPARE(d.windowTitle(), QStringLiteral("Waveform for take1"));
    QCOMPARE(d.label->geometry(), QRect(0, 0, 400, 200));
    QCOMPARE(d.numchan, 2);
    const QImage image = picture(d);
    QCOMPARE(image.size(), QSize(400, 200));

    QCOMPARE(pixel(image, 200, 10), kBackground);
    QCOMPARE(pixel(image, 200, 100), kBackground);
    QCOMPARE(pixel(image, 35, 10), kBackground);
    // the centre lines show where the samples end
    QCOMPARE(pixel(image, 300, 50), kCentreLine);
    QCOMPARE(pixel(image, 300, 150), kCentreLine);
    QCOMPARE(pixel(image, 399, 150), kCentreLine);
    QCOMPARE(pixel(image, 300, 49), kBackground);
    QCOMPARE(pixel(image, 300, 51), kBackground);
    // silence lies on them, drawn over by the trace
    QCOMPARE(pixel(image, 0, 50), kTrace);
    QCOMPARE(pixel(image, 99, 150), kTrace);
    QCOMPARE(pixel(image, 101, 50), kCentreLine);
    // full scale at the top of the first strip, -16384 0.45 strip below the second line
    QCOMPARE(pixel(image, 30, 0), kTrace);
    QCOMPARE(pixel(image, 60, 194), kTrace);
    QCOMPARE(pixel(image, 60, 195), kBackground);
}

void WaveformTest::clipWithoutReadableTempFileShowsNoOtherClipsAudio()
{
    Waveform_display &d = open(QSize(400, 200));
    const struct {
        const char *name;
        QString tempfile;
    } cases[] = {
        { "none", QString() },
        { "missing", data->filePath(QStringLiteral("missing.wav")) },
        { "folder", data->path() },
    };
    for (const auto &c : cases) {
        d.drawWaveform(clip(QStringLiteral("take1"), temp(QStringLiteral("t1.wav"), stereoWav(48100, kMarks))));
        QVERIFY(!d.label->pixmap().isNull());
        const QString name = QString::fromLatin1(c.name);
        d.drawWaveform(clip(name, c.tempfile));
        QCOMPARE(d.windowTitle(), QStringLiteral("Waveform for ") + name);
        QVERIFY2(d.label->pixmap().isNull(), c.name); // take1's audio is gone with its title
        QVERIFY(d.ba.isEmpty());
        d.resize(420, 200); // nor does a redraw bring it back
        QVERIFY2(d.label->pixmap().isNull(), c.name);
        d.resize(400, 200);
    }
}

void WaveformTest::resizingBeforeAnyScanLeavesItEmpty()
{
    Waveform_display &d = open(QSize(400, 200));
    d.resize(300, 150);
    QCOMPARE(d.label->geometry(), QRect(0, 0, 300, 150));
    QVERIFY(d.label->pixmap().isNull());

    // a clip whose file cannot be read draws nothing either
    d.drawWaveform(clip(QStringLiteral("bad"), temp(QStringLiteral("bad.wav"), "not a WAV file")));
    QCOMPARE(d.windowTitle(), QStringLiteral("Waveform for bad"));
    QVERIFY(d.label->pixmap().isNull());
    QCOMPARE(d.numchan, 0);
}

void WaveformTest::unreadableFileShowsNoOtherClipsAudio()
{
    Waveform_display &d = open(QSize(400, 200));
    d.drawWaveform(clip(QStringLiteral("take1"), temp(QStringLiteral("t1.wav"), stereoWav(48100, kMarks))));
    QVERIFY(!d.label->pixmap().isNull());

    // a file cut off within its "fmt " chunk (a "data" chunk that claims more than the
    // file holds is read as far as it goes)
    const QByteArray truncated = stereoWav(48100, { { 48030, 0, -32767 } }).left(30);
    d.drawWaveform(clip(QStringLiteral("take2"), temp(QStringLiteral("t2.wav"), truncated)));
    QCOMPARE(d.windowTitle(), QStringLiteral("Waveform for take2"));
    QVERIFY(d.label->pixmap().isNull());
    QCOMPARE(d.numchan, 0);
}

void WaveformTest::readsOnlyWhatTheWidthShows()
{
    // 1.5 s: half a second could be drawn, the window shows 400 frames of it
    Waveform_display &d = open(QSize(400, 200));
    d.drawWaveform(clip(QStringLiteral("long"),
        temp(QStringLiteral("long.wav"), stereoWav(72000, { { 48000 + 550, 0, 32767 } }))));
    QCOMPARE(d.ba.size(), 400 * 4);
    QCOMPARE(pixel(picture(d), 399, 50), kTrace);

    // a wider window reads the frames it can now show
    d.resize(600, 200);
    QCOMPARE(d.ba.size(), 600 * 4);
    const QImage wide = picture(d);
    QCOMPARE(wide.size(), QSize(600, 200));
    QCOMPARE(pixel(wide, 550, 0), kTrace);
    QCOMPARE(pixel(wide, 599, 50), kTrace);

    // narrowing keeps them
    d.resize(300, 200);
    QCOMPARE(d.ba.size(), 600 * 4);
    QCOMPARE(picture(d).size(), QSize(300, 200));
}

KESTRUNE_UI_TEST_MAIN(WaveformTest)

#include "waveform_test.moc"
