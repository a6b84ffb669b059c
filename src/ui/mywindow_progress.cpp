// SPDX-License-Identifier: GPL-3.0-or-later
// The running job in the status area: how far it is ("n of N"), the clip it works on and
// the time left, and Stop (the button and Esc) for the scan, the render and the writing of
// timecode into the originals.

#include "mywindow.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <cmath>

namespace kestrune {

namespace {

    // "about 40 s left", "about 3 min left"; nothing until a first piece of work is done
    QString timeLeft(qint64 elapsedMs, int done, int total)
    {
        if (done <= 0 || done >= total || elapsedMs < 500)
            return QString();
        const double seconds = static_cast<double>(elapsedMs) / 1000.0 / done * (total - done);
        if (seconds < 90)
            return QStringLiteral("about %1 s left").arg(std::max(1, static_cast<int>(std::ceil(seconds))));
        return QStringLiteral("about %1 min left").arg(static_cast<int>(std::ceil(seconds / 60)));
    }

} // namespace

void Mywindow::showProgress(const QString &what, int done, int total, const QString &clip)
{
    if (total <= 0)
        return;
    if (done == 0 || !m_jobClock.isValid())
        m_jobClock.start();
    QProgressBar *bar = ui.progressBar;
    bar->setRange(0, total);
    bar->setValue(std::clamp(done, 0, total));
    bar->setFormat(QStringLiteral("%v of %m"));
    bar->setTextVisible(true);
    QString text = what;
    if (!clip.isEmpty())
        text += QStringLiteral(": ") + clip;
    if (const QString left = timeLeft(m_jobClock.elapsed(), done, total); !left.isEmpty())
        text += QStringLiteral(" (") + left + QLatin1Char(')');
    ui.progressText->setText(text);
    ui.progressText->setToolTip(text);
    ui.progressText->show();
    bar->show();
}

void Mywindow::endProgress()
{
    m_jobClock.invalidate();
    ui.progressBar->setRange(0, 1);
    ui.progressBar->reset();
    ui.progressBar->setTextVisible(false);
    ui.progressText->clear();
    ui.progressText->setToolTip(QString());
    // the status line has the whole width while nothing runs
    ui.progressText->hide();
    ui.progressBar->hide();
}

void Mywindow::stopJob()
{
    if (session.isPlacingBySound()) {
        m_stoppedByUser = true;
        session.stopPlacingBySound(); // the clips keep their guesses
        info(QStringLiteral("Placing by sound stopped: the clips not placed keep their guessed times"));
        return;
    }
    if (session.isScanning()) {
        m_stoppedByUser = true;
        // the clips decoded so far keep their results; the others stay "not scanned"
        const int total = ui.progressBar->maximum();
        const int done = ui.progressBar->value();
        session.stopScan();
        info(QStringLiteral("Scan stopped: %1 of %2 clips scanned, the others stay \"not scanned\"")
                 .arg(done)
                 .arg(total));
        if (!todolist.empty() && todolist.front()->ltcrange[0] != -1)
            buttonsOnOff(true);
        return;
    }
    if (session.isAltering()) {
        m_stoppedByUser = true;
        // the file being written is finished; the files after it are left as they are
        ui.stopJob->setEnabled(false);
        session.stopAltering();
        info(QStringLiteral("Stopping once the file being written is done; the files after it stay as they are"));
        return;
    }
    if (renderChain.isRunning()) {
        m_stoppedByUser = true;
        info(QStringLiteral("Stopping the render; its unfinished file is deleted"));
        ui.stopJob->setEnabled(false);
        renderChain.stop();
    }
}

} // namespace kestrune
