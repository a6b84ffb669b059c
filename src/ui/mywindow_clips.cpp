// SPDX-License-Identifier: GPL-3.0-or-later
// Clip intake and the two clip tables: picking and dropping clips, clearing the lists, the
// table refreshes with the ffprobe scheduling, and the window as host of its clip records.

#include "media/cliptexts.h"
#include "mywindow.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <utility>

namespace kestrune {

namespace {

    // The progress of a long intake: every 50 ms the status line counts the files and the
    // window repaints and runs its timers (clicks wait until the intake is done and drops
    // are refused meanwhile: nothing may change the lists under it).
    std::function<void(int, const QString &)> intakeProgress(
        Mywindow &w, const QString &what, qsizetype total, const std::function<void(const QString &)> &each = {})
    {
        auto since = std::make_shared<QElapsedTimer>();
        since->start();
        return [&w, what, total, each, since](int index, const QString &path) {
            if (each)
                each(path);
            if (index > 0 && since->elapsed() < 50)
                return; // the first file is counted at once, then every 50 ms
            w.info(QStringLiteral("%1: %2 of %3").arg(what).arg(index + 1).arg(total));
            w.showProgress(what, index + 1, static_cast<int>(total), QFileInfo(path).fileName());
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            since->restart();
        };
    }

    // A folder picked that holds no clip the program reads.
    QString noMediaMessage(const QString &folder)
    {
        return QStringLiteral("no media files found in ") + QDir::toNativeSeparators(folder);
    }

    bool contains(const ClipList &list, const ClipInfo *clip)
    {
        for (const auto &c : list)
            if (c.get() == clip)
                return true;
        return false;
    }

} // namespace

// ---------------------------------------------------------------- finding and taking in clips

QList<SkippedFile> Mywindow::takeIn(const std::function<QList<SkippedFile>()> &intake)
{
    m_takingIn = true;
    const QString before = ui.info->text();
    const QList<SkippedFile> skipped = intake();
    m_takingIn = false;
    endProgress();
    info(before); // the counts of the intake were for its time only
    if (m_closeAfterIntake) {
        m_closeAfterIntake = false;
        QTimer::singleShot(0, this, &QWidget::close);
    }
    return skipped;
}

std::optional<FoundFiles> Mywindow::getfiles(
    const QStringList &paths, bool recursive, const QStringList &extensions) const
{
    return kestrune::getfiles(paths, recursive, extensions);
}

QStringList Mywindow::filesInFolder(const QString &folder, bool recursive) const
{
    const std::optional<FoundFiles> found = getfiles({ folder }, recursive);
    return found ? found->files : QStringList();
}

void Mywindow::pick_ltc_source(const QStringList &paths)
{
    QStringList files = paths;
    if (!paths.isEmpty()) {
        prefs.setText("lastinputltcloc", QFileInfo(paths.first()).absolutePath());
    } else {
        const QString folder
            = folderDialog(QStringLiteral("Select a folder with LTC clips."), prefs.text("lastinputltcloc"));
        if (folder.isEmpty())
            return;
        prefs.setText("lastinputltcloc", folder);
        files = filesInFolder(folder, prefs.flag("sourceSubSource"));
        if (files.isEmpty()) {
            info(noMediaMessage(folder));
            return;
        }
    }

    startLog(); // only in debug mode
    info(QStringLiteral("Please wait while files are scanned"));
    const bool matchOnLtc = prefs.flag("matchOnLTC");
    if (matchOnLtc)
        buttonsOnOff(false); // the new clips have no LTC yet
    setOffset();
    // takes the files in, then shifts the slaves, guesses LTC clips and rematches
    const QList<SkippedFile> skipped = takeIn([&] {
        return session.takeInLtcClips(files,
            intakeProgress(*this, QStringLiteral("Adding LTC clips"), files.size(),
                [this](const QString &path) { logText(QStringLiteral("Adding LTC clip ") + path); }));
    });
    for (const SkippedFile &s : skipped)
        logText(QStringLiteral("Skipped ") + s.path + QStringLiteral(": ") + s.why);
    if (!matchOnLtc)
        buttonsOnOff(true);
    // the new rows and their probes, whatever the steps above refreshed
    displayClips();
    displayOther();
    info(QStringLiteral("Files are loaded"));
    if (!skipped.isEmpty())
        warnuser(skippedMessage(skipped));
}

void Mywindow::pick_other_clips(const QStringList &paths)
{
    QStringList files = paths;
    if (paths.isEmpty()) {
        const QString folder = folderDialog(
            QStringLiteral("Select a folder with clips to sync."), prefs.text("lastinputotherloc"));
        if (folder.isEmpty())
            return;
        prefs.setText("lastinputotherloc", folder);
        files = filesInFolder(folder, prefs.flag("sourceSubOther"));
        if (files.isEmpty()) {
            info(noMediaMessage(folder));
            return;
        }
    }

    setOffset();
    // takes the files in, then shifts the slaves and rematches
    const QList<SkippedFile> skipped = takeIn([&] {
        return session.takeInSlaveClips(
            files, intakeProgress(*this, QStringLiteral("Adding clips to sync"), files.size()));
    });
    displayClips();
    displayOther();
    if (!skipped.isEmpty())
        warnuser(skippedMessage(skipped));
}

void Mywindow::clear_source()
{
    session.clearLtcClips(); // stops a running scan and deletes the temporary files
    ui.tableWidget->setRowCount(0);
    displayOther();
}

void Mywindow::clear_other()
{
    session.clearSlaveClips();
    ui.tableWidget_2->setRowCount(0);
    displayClips();
}

// ---------------------------------------------------------------- drag and drop

void Mywindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void Mywindow::dropEvent(QDropEvent *event)
{
    if (!event->mimeData()->hasUrls() || m_takingIn || session.isScanning() || session.isAltering()
        || renderChain.isRunning()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls())
        paths << url.toLocalFile(); // empty for anything that is not a local file
    // The drop position is in the window's coordinates; the table's geometry is in those
    // of its parent, below the menu bar, so the point is mapped before the test.
    const QPoint onSlaveTable = ui.tableWidget_2->mapFrom(this, event->position().toPoint());
    const bool slaves = ui.tableWidget_2->rect().contains(onSlaveTable);

    guarded([&] {
        // dropped folders are always searched with all their subfolders
        const std::optional<FoundFiles> found = getfiles(paths, true);
        // A drop that holds no clip files adds nothing; it never opens the folder dialog.
        if (!found || found->files.isEmpty())
            return;
        if (slaves) {
            prefs.setText("lastinputotherloc", found->referenceFolder);
            pick_other_clips(found->files);
        } else {
            prefs.setText("lastinputltcloc", found->referenceFolder);
            pick_ltc_source(found->files);
        }
    });
}

// ---------------------------------------------------------------- the tables

void Mywindow::displayClips(bool force)
{
    amountbusy = session.scheduleProbes();

    ui.revert->setEnabled(false);
    ui.revert->setEnabled(!session.isScanning() && !session.isAltering()
        && anyClipHasBackup()); // never while a scan reads the clips or a job writes them

    fillTable(ui.tableWidget);

    if (amountbusy == 0 && !m_probeFailures.isEmpty() && !m_probeReportQueued) {
        // shown from the event loop, not from inside the probe completion that got here
        m_probeReportQueued = true;
        QTimer::singleShot(0, this, [this] { reportProbeFailures(); });
    }
    // `force` asks for the rows now: they are filled above and painted when control is
    // back in the event loop (a refresh runs inside the session's signals)
    Q_UNUSED(force);
}

void Mywindow::displayOther(bool force)
{
    if (otherlist.empty())
        return; // the clear operation empties the table itself
    ui.revert->setEnabled(!session.isScanning() && !session.isAltering() && anyClipHasBackup());
    fillTable(ui.tableWidget_2);
    Q_UNUSED(force); // painted from the event loop, as the LTC table
}

// ---------------------------------------------------------------- probe failures

void Mywindow::probeFailed(ClipInfo &clip, const QString &why)
{
    // a record of a list that has just been cleared is no longer the user's concern
    if (!contains(todolist, &clip) && !contains(otherlist, &clip))
        return;
    m_probeFailures.append({ clip.fullpath, why });
}

void Mywindow::reportProbeFailures()
{
    m_probeReportQueued = false;
    for (const ClipList *list : { &todolist, &otherlist })
        for (const auto &clip : *list)
            if (clip->isbusy)
                return; // the last refresh after those probes asks again
    if (m_probeFailures.isEmpty())
        return;
    const QList<SkippedFile> failures = std::exchange(m_probeFailures, {});
    // the reader named is the one that ran: the ffprobe program, or the media libraries inside
    const bool one = failures.size() == 1;
    QString text = prefs.readsWithFFmpegPrograms()
        ? (one ? QStringLiteral("ffprobe could not read this file:") : QStringLiteral("ffprobe could not read these files:"))
        : (one ? QStringLiteral("This file could not be read:") : QStringLiteral("These files could not be read:"));
    for (const SkippedFile &f : failures)
        text += QStringLiteral("\n%1: %2").arg(QDir::toNativeSeparators(f.path), f.why);
    warnuser(text);
}

// ---------------------------------------------------------------- hooks of the window services

// True when a clip of either list holds a timecode backup (its container reader's
// `hasbackup` is not empty): "Revert Video TC" is enabled then.
bool Mywindow::anyClipHasBackup() const
{
    for (const ClipList *list : { &todolist, &otherlist })
        for (const auto &clip : *list)
            if (!clip->parsed.hasbackup.isEmpty())
                return true;
    return false;
}

// The temporary WAV files that the LTC reader left for the LTC clips (each clip's `tempfile`).
QStringList Mywindow::ltcTempfiles() const
{
    QStringList files;
    for (const auto &clip : todolist)
        files += clip->tempfile;
    return files;
}

// After "Match / shift on LTC" changed: when there are LTC clips, switching it on while
// the first LTC clip has no LTC range yet disables the output buttons; switching it off
// enables them.
void Mywindow::applyMatchModeToButtons()
{
    if (todolist.empty())
        return;
    if (prefs.flag("matchOnLTC")) {
        if (todolist.front()->ltcrange[0] == -1)
            buttonsOnOff(false);
    } else {
        buttonsOnOff(true);
    }
}

} // namespace kestrune
