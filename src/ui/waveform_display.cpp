// SPDX-License-Identifier: GPL-3.0-or-later
#include "waveform_display.h"

#include "ltc/waveformdata.h"
#include "media/clipinfo.h"
#include "mywindow.h"
#include "windowgeometry.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>
#include <QResizeEvent>

#include <exception>

namespace kestrune {

namespace {

    const QColor kBackground(10, 75, 75);
    const QColor kCentreLine(120, 0, 0);
    const QColor kTrace(100, 100, 100);

} // namespace

Waveform_display::Waveform_display(Mywindow *main)
    : QDialog(main)
    , _main(main)
{
    ui.setupUi(this);
    label = ui.label_waveform;
    setWindowTitle(QStringLiteral("Waveform"));
    const QRect r = storedRect(_main->prefs, "waveformPos", QRect(14, 34, 500, 200));
    move(r.x(), r.y());
    resize(r.width(), r.height());
}

void Waveform_display::drawWaveform(const ClipInfo &clip)
{
    label->setGeometry(0, 0, width(), height());
    setWindowTitle(QStringLiteral("Waveform for ") + clip.basename);
    // a clip whose audio cannot be shown leaves the window empty: never another clip's
    // audio under this clip's name
    if (clip.tempfile.isEmpty() || !QFileInfo(clip.tempfile.first()).isFile()
        || !readSamples(clip.tempfile.first(), label->width())) {
        numchan = 0;
        ba.clear();
        m_path.clear(); // a resize reads nothing again
        label->clear();
        return;
    }
    draw();
}

bool Waveform_display::readSamples(const QString &path, int width)
{
    try {
        WaveformSamples s = readWaveformSamples(path, width);
        numchan = s.numchan;
        ba = std::move(s.ba);
        m_path = path;
        m_framesAsked = width;
        return true;
    } catch (const std::exception &) {
        // the scan reports unreadable files
        m_path.clear();
        return false;
    }
}

void Waveform_display::draw()
{
    if (numchan <= 0)
        return;
    const int w = label->width();
    const int h = label->height();
    if (w <= 0 || h <= 0)
        return;

    QPixmap picture(w, h);
    picture.fill(kBackground);
    QPainter painter(&picture);
    for (int i = 0; i < numchan; ++i) {
        const int yi = waveformCentreLine(h, numchan, i);
        painter.setPen(QPen(kCentreLine, 1));
        painter.drawLine(0, yi, w, yi);
        painter.setPen(QPen(kTrace, 1));
        painter.drawPolyline(QPolygon(waveformTrace(ba, numchan, i, w, h)));
    }
    painter.end();
    label->setPixmap(picture);
}

double Waveform_display::getDb(int value)
{
    return waveformDb(value);
}

void Waveform_display::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    label->setGeometry(0, 0, width(), height());
    // A wider window shows more samples: read them when the file had more than
    // the frames asked for last time.
    const qint64 frameBytes = 2 * static_cast<qint64>(numchan);
    if (!m_path.isEmpty() && label->width() > m_framesAsked && ba.size() == m_framesAsked * frameBytes)
        readSamples(m_path, label->width());
    draw();
}

void Waveform_display::closeEvent(QCloseEvent *event)
{
    storeRect(_main->prefs, "waveformPos", *this);
    QDialog::closeEvent(event);
}

} // namespace kestrune
