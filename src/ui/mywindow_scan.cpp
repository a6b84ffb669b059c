// The LTC scan, guessing and matching as the window shows them: the work is the session's
// (src/matching); these operations gather the input, call it and redraw.

#include "media/cliptexts.h"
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
    setScanRunning(false);
    if (outputsReady)
        buttonsOnOff(true);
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
            ui.checkBox_userbitsMustMatch,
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
        return;
    }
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
    const int row = table->currentRow();
    const ClipList &list = source ? todolist : otherlist;
    if (row < 0 || row >= static_cast<int>(list.size()))
        return;
    if (source)
        waveform_display->drawWaveform(*list[row]);

    for (QTableWidget *t : { ui.tableWidget, ui.tableWidget_2 }) {
        t->clearSelection();
        t->setSelectionMode(QAbstractItemView::MultiSelection);
    }
    const Selection sel = matchSelection(matchlist, source, row);
    selectRows(ui.tableWidget, sel.ltcRows);
    selectRows(ui.tableWidget_2, sel.slaveRows);
    if (!sel.hasEntry)
        return;
    if (doubleClick)
        warnuser(clipInfoText(*list[row], source), QStringLiteral("Clip info for: "));
}

} // namespace kestrune
