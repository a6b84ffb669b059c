// SPDX-License-Identifier: GPL-3.0-or-later
// "Alter LTC clips", "Alter Slave clips" and "Revert Video TC": the window asks,
// the session writes into the files (src/media) and takes them in again, the window
// shows one message with the outcome of every file.

#include "session/alter.h"
#include "mywindow.h"
#include "prefs/prefkeys.h"

#include <QTableWidget>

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
    if (!askuser(withClockWarning(
            session.alterClockWarning(AlterKind::LtcClips), QString::fromLatin1(kAlterLtcQuestion))))
        return;
    const AlterReport report = session.alterTCclips();
    if (report.altered() > 0) {
        // the clips came back without their scan results: the outputs wait for a new scan
        buttonsOnOff(false);
        displayClips(true);
    }
    warnuser(alterMessage(QString::fromLatin1(report.altered() > 0 ? kAlterLtcDone : kAlterLtcNone), report),
        reportTitle(report));
}

void Mywindow::alterSlaveClips()
{
    if (!askuser(withClockWarning(session.alterClockWarning(AlterKind::SlaveClips),
            alterSlavesQuestion(prefs.flag(prefkey::matchOnLTC)))))
        return;
    const AlterReport report = session.alterSlaveClips();
    if (report.altered() > 0)
        displayOther(true);
    warnuser(alterMessage(QString::fromLatin1(report.altered() > 0 ? kAlterSlavesDone : kAlterSlavesNone), report),
        reportTitle(report));
}

void Mywindow::revert()
{
    if (!askuser(QString::fromLatin1(kRevertQuestion)))
        return;
    const AlterReport report = session.revertClips();
    ui.tableWidget->setRowCount(0);
    ui.tableWidget_2->setRowCount(0);
    buttonsOnOff(false);
    warnuser(alterMessage(QString::fromLatin1(kRevertDone), report), reportTitle(report));
}

} // namespace kestrune
