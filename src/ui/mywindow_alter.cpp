// SPDX-License-Identifier: GPL-3.0-or-later
// "Alter LTC clips", "Alter Slave clips" and "Revert Video TC": the window asks, the
// session writes into the files (src/media) one after the other away from the window's
// thread and takes them in again; the status area counts the files, Stop (or Esc) ends
// the job after the file being written, and one message gives the outcome of every file.

#include "session/alter.h"
#include "mywindow.h"
#include "prefs/prefkeys.h"

#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

namespace kestrune {

namespace {

    // A report of work that went through entirely is not a warning.
    QString reportTitle(const AlterReport &report)
    {
        const bool clean = report.altered() > 0 && report.notAltered().isEmpty() && report.notTakenIn.isEmpty();
        return clean ? QStringLiteral("Done") : QStringLiteral("Warning");
    }

} // namespace

void Mywindow::alterTCclips()
{
    if (session.isAltering())
        return;
    if (!askuser(withClockWarning(
            session.alterClockWarning(AlterKind::LtcClips), QString::fromLatin1(kAlterLtcQuestion))))
        return;
    startWriteJob(WriteJob::AlterLtc);
}

void Mywindow::alterSlaveClips()
{
    if (session.isAltering())
        return;
    if (!askuser(withClockWarning(session.alterClockWarning(AlterKind::SlaveClips),
            alterSlavesQuestion(prefs.flag(prefkey::matchOnLTC)))))
        return;
    startWriteJob(WriteJob::AlterSlaves);
}

void Mywindow::revert()
{
    if (session.isAltering())
        return;
    if (!askuser(QString::fromLatin1(kRevertQuestion)))
        return;
    startWriteJob(WriteJob::Revert);
}

void Mywindow::startWriteJob(WriteJob job)
{
    if (!m_writeJobConnected) {
        m_writeJobConnected = true;
        connect(&session, &Session::alterProgress, this, [this](int done, int total, const QString &clip) {
            if (m_writeJob)
                showProgress(*m_writeJob == WriteJob::Revert ? QStringLiteral("Reverting")
                                                             : QStringLiteral("Writing timecode"),
                    done, total, clip);
        });
        connect(&session, &Session::alterFinished, this, [this](const AlterReport &report, bool stopped) {
            guarded([&] { writeJobEnded(report, stopped); });
        });
    }
    // never beside a scan, a placement or a render: they read the files and the records
    if (session.isScanning() || session.isPlacingBySound() || renderChain.isRunning()) {
        info(QStringLiteral("Another job is running: nothing was written"));
        return;
    }
    // the controls that change the lists, the options or the files wait, as during a
    // scan; so do drops
    setScanRunning(true);
    setAcceptDrops(false);
    m_writeJob = job;
    const bool started = job == WriteJob::Revert ? session.startRevert()
                                                 : session.startAlter(job == WriteJob::AlterLtc
                                                           ? AlterKind::LtcClips
                                                           : AlterKind::SlaveClips);
    if (!started) {
        m_writeJob.reset();
        setScanRunning(false);
        setAcceptDrops(true);
        info(QStringLiteral("Another job is running: nothing was written"));
    }
}

void Mywindow::writeJobEnded(const AlterReport &report, bool stopped)
{
    if (!m_writeJob)
        return;
    const WriteJob job = *m_writeJob;
    m_writeJob.reset();
    setScanRunning(false);
    setAcceptDrops(true);
    if (m_closeWhenWritten) {
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    const int written = report.altered();
    QString text;
    switch (job) {
    case WriteJob::AlterLtc:
        if (written > 0) {
            // the clips came back without their scan results: the outputs wait for a new scan
            buttonsOnOff(false);
            displayClips(true);
        }
        text = QString::fromLatin1(written > 0 ? kAlterLtcDone : kAlterLtcNone);
        break;
    case WriteJob::AlterSlaves:
        if (written > 0)
            displayOther(true);
        text = QString::fromLatin1(written > 0 ? kAlterSlavesDone : kAlterSlavesNone);
        break;
    case WriteJob::Revert:
        ui.tableWidget->setRowCount(0);
        ui.tableWidget_2->setRowCount(0);
        buttonsOnOff(false);
        text = QString::fromLatin1(kRevertDone);
        break;
    }
    if (stopped)
        info(QStringLiteral("Stopped: %1 file(s) written, the others are left as they were").arg(written));
    warnuser(alterMessage(text, report), reportTitle(report));
}

} // namespace kestrune
