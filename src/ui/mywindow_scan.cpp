// SPDX-License-Identifier: GPL-3.0-or-later
// The LTC scan, guessing and matching as the window shows them: the work is the session's
// (src/matching); these operations gather the input, call it and redraw.

#include "media/cliptexts.h"
#include "prefs/prefkeys.h"
#include "mywindow.h"
#include "waveform_display.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>
#include <cstdio>
#include <utility>

namespace kestrune {

namespace {

    void selectRows(QTableWidget *table, const QList<int> &rows)
    {
        QItemSelectionModel *model = table->selectionModel();
        for (int row : rows)
            if (row >= 0 && row < table->rowCount())
                model->select(
                    table->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // the rows that show these clips (a sorted or filtered table has them elsewhere)
    QList<int> rowsOf(const Mywindow &w, const QTableWidget *table, const QList<int> &clips)
    {
        QList<int> rows;
        for (int clip : clips)
            if (const int row = w.rowOfClip(table, clip); row >= 0)
                rows << row;
        return rows;
    }

} // namespace

void Mywindow::connectSession()
{
    connect(&session, &Session::status, this, [this](const QString &text) { info(text); });
    connect(&session, &Session::logLine, this, [this](const QString &text) { logText(text); });
    // A warning that comes up while a scan or a render runs waits for its end (a message
    // box would hold the job up until someone clicks it), and is shown once.
    connect(&session, &Session::warning, this, [this](const QString &text) {
        if (m_beforeScan.isEmpty())
            warnuser(text);
        else if (!m_heldWarnings.contains(text))
            m_heldWarnings << text;
    });
    m_tableRefresh.setSingleShot(true);
    m_tableRefresh.setInterval(40);
    connect(&m_tableRefresh, &QTimer::timeout, this, [this] { refreshDueTables(); });
    // A stream of changes (probes, scanned clips) is drawn at most every 40 ms; the last
    // one, when nothing runs any more, at once.
    auto request = [this](bool &due) {
        due = true;
        if (!session.probesRunning() && !session.isScanning()) {
            m_tableRefresh.stop();
            refreshDueTables();
        } else if (!m_tableRefresh.isActive()) {
            m_tableRefresh.start();
        }
    };
    connect(&session, &Session::ltcTableChanged, this, [this, request](bool) { request(m_ltcTableDue); });
    connect(&session, &Session::slaveTableChanged, this, [this, request](bool) { request(m_slaveTableDue); });
    connect(&session, &Session::probeFailedFor, this,
        [this](ClipInfo *clip, const QString &why) { probeFailed(*clip, why); });
    connect(&session, &Session::commandLine, this, [](const QString &text) {
        std::fprintf(stdout, "%s\n", text.toLocal8Bit().constData());
        std::fflush(stdout);
    });
    connect(&session, &Session::waveformDue, this,
        [this](ClipInfo *clip) { guarded([&] { waveform_display->drawWaveform(*clip); }); });
    connect(
        &session, &Session::scanFinished, this, [this](bool ready) { guarded([&] { scanEnded(ready); }); });
    connect(&session, &Session::soundProgress, this, [this](int done, int total) {
        if (session.isPlacingBySound())
            showProgress(QStringLiteral("Placing by sound"), done, total);
    });
    connect(&session, &Session::soundPlacementFinished, this, [this] {
        if (std::exchange(m_soundAfterScan, false))
            guarded([&] { scanJobEnded(); });
    });
    connect(&session, &Session::scanProgress, this, [this](int done, int total, const QString &clip) {
        if (session.isScanning())
            showProgress(QStringLiteral("Scanning"), done, total, clip);
    });
}

// ---------------------------------------------------------------- scan

void Mywindow::scanLtc()
{
    if (session.isScanning())
        return;
    if (todolist.empty()) {
        session.scanLtc(); // says "no LTC clips loaded"
        return;
    }
    setScanRunning(true);
    if (!session.scanLtc())
        setScanRunning(false);
    // the rest happens as the extractions end: rows update one by one, then scanEnded
}

void Mywindow::refreshDueTables()
{
    guarded([&] {
        if (std::exchange(m_ltcTableDue, false))
            displayClips();
        if (std::exchange(m_slaveTableDue, false))
            displayOther();
    });
}

void Mywindow::scanEnded(bool outputsReady)
{
    // the tables show the finished scan now, not at the next refresh tick
    m_tableRefresh.stop();
    m_ltcTableDue = m_slaveTableDue = false;
    displayClips();
    displayOther();
    // "Sync by sound": the clips the scan left without LTC are placed by their sound
    // next, as part of the same job (Stop ends either)
    if (prefs.flag(prefkey::bySound) && !m_stoppedByUser && !m_closing) {
        m_soundAfterScan = true;
        if (session.placeBySound())
            return; // scanJobEnded follows
        m_soundAfterScan = false;
    }
    Q_UNUSED(outputsReady); // the first LTC clip's range says it, after a placement too
    scanJobEnded();
}

void Mywindow::scanJobEnded()
{
    m_tableRefresh.stop();
    m_ltcTableDue = m_slaveTableDue = false;
    displayClips();
    displayOther();
    setScanRunning(false);
    if (!todolist.empty() && todolist.front()->ltcrange[0] != -1)
        buttonsOnOff(true);
    if (!m_stoppedByUser && !m_closing)
        offerToMoveSoundFiles();
}

void Mywindow::setScanRunning(bool running)
{
    if (running) {
        if (!m_beforeScan.isEmpty())
            return;
        const QList<QWidget *> widgets { ui.pick_ltc_source, ui.clear_source, ui.resetltc, ui.scanLtc,
            ui.pick_other_clips, ui.clear_other, ui.alterTCclips, ui.alterSlaveClips, ui.revert, ui.makeXML,
            ui.render_new, ui.comboBox_startfrom, ui.lineEdit_scanduration, ui.comboBox_ltcfps,
            ui.checkBox_expectBreaks, ui.lineEdit_masteroffset, ui.lineEdit_offset,
            ui.checkBox_userbitsMustMatch, ui.checkBox_bySound,
            // switching "Match / shift on LTC" off turns the outputs on
            ui.checkBox_matchOnLTC };
        for (QWidget *w : widgets) {
            m_beforeScan.append({ w, w->isEnabled() });
            w->setEnabled(false);
        }
        // the project rate is read by the decoder
        const QList<QAction *> actions { ui.action23_976, ui.action24, ui.action25, ui.action29_97_drop,
            ui.action29_97_non_drop, ui.action30, ui.action47_952, ui.action48, ui.action50,
            ui.action59_94drop, ui.action59_94_non_drop, ui.action60 };
        for (QAction *a : actions) {
            m_actionsBeforeScan.append({ a, a->isEnabled() });
            a->setEnabled(false);
        }
        m_stoppedByUser = false;
        ui.stopJob->setEnabled(true);
        return;
    }
    ui.stopJob->setEnabled(false);
    endProgress();
    for (const auto &[w, enabled] : std::as_const(m_beforeScan))
        w->setEnabled(enabled);
    for (const auto &[a, enabled] : std::as_const(m_actionsBeforeScan))
        a->setEnabled(enabled);
    m_beforeScan.clear();
    m_actionsBeforeScan.clear();
    if (!m_heldWarnings.isEmpty()) {
        const QString text = m_heldWarnings.join(QStringLiteral("\n\n"));
        m_heldWarnings.clear();
        // from the event loop, once the job's last steps are done
        QTimer::singleShot(0, this, [this, text] { warnuser(text); });
    }
}

QList<int> Mywindow::misplacedSoundFiles() const
{
    const auto isWav = [](const ClipInfo &c) { return c.ext == QLatin1String(".wav"); };
    const auto ownLtc = [](const ClipInfo &c) { return !c.ltcguessed && c.ltcSecs > -1; };
    bool cameraWithLtc = false;
    for (const auto &clip : todolist)
        cameraWithLtc = cameraWithLtc || (!isWav(*clip) && ownLtc(*clip));
    QList<int> sound;
    if (!cameraWithLtc)
        return sound;
    for (size_t i = 0; i < todolist.size(); ++i)
        if (isWav(*todolist[i]) && !ownLtc(*todolist[i]))
            sound << static_cast<int>(i);
    return sound;
}

// After a scan: sound files without LTC among camera clips that have it were most likely
// picked with the cameras' parent folder. The status line says so, and the user may move
// them to the clips to sync (asked from the event loop, after the scan's own messages).
void Mywindow::offerToMoveSoundFiles()
{
    const QList<int> sound = misplacedSoundFiles();
    if (sound.isEmpty())
        return;
    const QString said = QStringLiteral("%1 WAV file(s) among the clips with LTC carry no LTC of their own: "
                                        "their start is guessed from the clips next to them")
                             .arg(sound.size());
    info(said);
    QTimer::singleShot(0, this, [this, said] {
        guarded([&] {
            const QList<int> still = misplacedSoundFiles();
            if (still.isEmpty() || session.isScanning() || renderChain.isRunning())
                return;
            QStringList names;
            for (int i : still)
                names << todolist[static_cast<size_t>(i)]->fn;
            const QString question = said + QStringLiteral(":\n") + names.mid(0, 10).join(QStringLiteral("\n"))
                + (names.size() > 10 ? QStringLiteral("\n...") : QString())
                + QStringLiteral("\n\nThey look like sound files for the clips to sync. Move them there?");
            if (!askuser(question, QStringLiteral("Sound files among the clips with LTC"), QStringLiteral("Yes")))
                return;
            QList<SkippedFile> skipped;
            session.moveToSlaves(still, &skipped);
            displayClips();
            displayOther();
            info(QStringLiteral("%1 WAV file(s) moved to the clips to sync").arg(still.size() - skipped.size()));
            if (!skipped.isEmpty())
                warnuser(skippedMessage(skipped));
        });
    });
}

void Mywindow::resetltc()
{
    session.resetltc();
}

void Mywindow::guessLTC()
{
    session.guessLTC();
}

// ---------------------------------------------------------------- matching

void Mywindow::findmatches()
{
    session.findmatches();
}

void Mywindow::guessOthers()
{
    session.guessOthers();
}

double Mywindow::takeOffsetText(QLineEdit *field, const char *key, const QString &text)
{
    const QString filtered = filterOffsetText(text);
    if (filtered != field->text()) {
        const QSignalBlocker quiet(field); // the handler is running already
        field->setText(filtered);
    }
    const double value = offsetValue(filtered);
    prefs.set(key, value);
    return value;
}

void Mywindow::setOffset(const QString &trigger)
{
    takeOffsetText(ui.lineEdit_offset, "offset", trigger.isNull() ? ui.lineEdit_offset->text() : trigger);
    try {
        session.applyOffset();
        if (!trigger.isEmpty())
            session.rematch();
    } catch (const std::exception &) {
        // the offset keeps its new value; the clips stay as they were shifted
    }
}

void Mywindow::setMasterOffset(const QString &trigger)
{
    takeOffsetText(ui.lineEdit_masteroffset, "masteroffset",
        trigger.isNull() ? ui.lineEdit_masteroffset->text() : trigger);
    try {
        session.applyMasterOffset();
        if (!trigger.isEmpty())
            session.rematch();
    } catch (const std::exception &) {
    }
    displayClips();
}

void Mywindow::showmatches(const QString &which, bool doubleClick)
{
    const bool source = which == QLatin1String("Source");
    QTableWidget *table = source ? ui.tableWidget : ui.tableWidget_2;
    const ClipList &list = source ? todolist : otherlist;
    const int clip = clipOfRow(table, table->currentRow());
    if (clip < 0 || clip >= static_cast<int>(list.size()))
        return;
    if (source)
        waveform_display->drawWaveform(*list[static_cast<size_t>(clip)]);
    // rows picked with Ctrl or Shift are a selection to act on (Delete), not a match to show
    if (!doubleClick && table->selectionModel()->selectedRows().size() > 1)
        return;

    for (QTableWidget *t : { ui.tableWidget, ui.tableWidget_2 })
        t->clearSelection();
    const Selection sel = matchSelection(matchlist, source, clip);
    selectRows(ui.tableWidget, rowsOf(*this, ui.tableWidget, sel.ltcRows));
    selectRows(ui.tableWidget_2, rowsOf(*this, ui.tableWidget_2, sel.slaveRows));
    if (!sel.hasEntry)
        return;
    if (doubleClick)
        warnuser(clipInfoText(*list[static_cast<size_t>(clip)], source), QStringLiteral("Clip info for: "));
}

} // namespace kestrune
