// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Mywindow: Kestrune's main window. It owns the preferences and the session (which holds
// the clip lists, the match list, the probes and the scan) and the render chain; it asks,
// shows and delegates. Every push button runs the window operation that bears the
// button's object name (buttonOperations, mybutton).

#include "session/session.h"
#include "media/intake.h"
#include "prefs/prefs.h"
#include "render/renderchain.h"
#include "fetch/findffmpeg.h"
#include "ui_mainwindow.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrune {

class Waveform_display;
namespace downloadinfo {
    class Ui_Dialog;
}

// After the folder column of both clip tables: the recorder's scene and take (Broadcast
// WAVE files), hidden until the user ticks them in the menu of the table's header.
inline constexpr int kSceneColumn = kClipTableColumns;
inline constexpr int kTakeColumn = kClipTableColumns + 1;
inline constexpr int kAllClipTableColumns = kClipTableColumns + 2;

// Asked when the window is closed while a scan or a render runs.
inline constexpr const char *kCloseWhileWorkingQuestion
    = "A scan or a render is still running.\nStop it and close the window?\n(A render that is not "
      "finished is deleted.)\n";

// Asked when the window is closed while timecode is written into the originals.
inline constexpr const char *kCloseWhileAlteringQuestion
    = "Timecode is still being written into the originals.\nStop after the file being written and "
      "close the window?\n(That file is finished first; the files after it are left as they are.)\n";

struct WindowOptions {
    // where the preferences and presets live; empty: the per-user data directory
    QString dataDir;
    // run the FFmpeg/ffprobe check 600 ms after start-up
    bool checkTools = true;
};

class Mywindow : public QMainWindow {
    Q_OBJECT

public:
    // Loads the preferences first; throws std::exception when they cannot be set up
    // (preferences file not writable, no codec preset).
    explicit Mywindow(const WindowOptions &options = WindowOptions(), QWidget *parent = nullptr);
    ~Mywindow() override;

    Prefs prefs;
    Ui_MainWindow ui;
    Waveform_display *waveform_display = nullptr;
    // The work in progress: the clip lists, the match list, probes and the LTC scan. The
    // window drives it and shows what it reports; the records' host is the session.
    Session session { prefs };
    ClipList &todolist = session.todolist; // the LTC clips, in the order they were added
    ClipList &otherlist = session.otherlist; // the slave clips (clips to sync)
    // per LTC clip: its index in the LTC list, then the indices of the slave clips it overlaps
    MatchList &matchlist = session.matchlist;
    QString logfile; // the debug log, empty until an LTC intake started it
    int amountbusy = 0; // clips whose ffprobe run is in flight
    QString status; // output of the running render
    QString filter_complex_file; // FFmpeg filter script of the running render
    // "Render new": the chain of FFmpeg runs over the match list
    RenderChain renderChain;

    // finds, tests and fetches FFmpeg and ffprobe; made by init_ff_test
    std::unique_ptr<FindFFmpeg> findff;
    // the download dialog, only while a download runs
    QPointer<QDialog> downloadinfo;

    // Opens a file or folder with the system's associated application; false when that
    // could not be done. open_file goes through it (tests put a recorder here).
    std::function<bool(const QString &path)> fileOpener;
    static bool openWithSystem(const QString &path);
    // The folder dialog of the clip intake (caption, starting folder; empty: cancelled) and
    // the file dialog of "Pick FFmpeg" (title, starting folder, filter). Tests replace them.
    std::function<QString(const QString &caption, const QString &folder)> folderDialog;
    std::function<QString(const QString &title, const QString &folder, const QString &filter)> fileDialog;
    // The save dialog of "Make XML" (caption, starting folder, filter; empty: cancelled).
    std::function<QString(const QString &caption, const QString &folder, const QString &filter)> saveDialog;

    // --- services used by every part of the program ---
    // status line; processes pending events so the text shows at once
    void info(const QString &text);
    // modal information box owned by the window
    virtual void warnuser(const QString &message, const QString &title = QStringLiteral("Warning"));
    // modal Yes/No question without owner; the default button is Yes only when
    // defaultAnswer is "Yes"; true when Yes was pressed
    virtual bool askuser(const QString &message, const QString &title = QStringLiteral("Warning"),
        const QString &defaultAnswer = QStringLiteral("Yes"));
    // enables (true) or disables the four output buttons; "Revert Video TC" follows
    // whether any LTC clip has a timecode backup
    void buttonsOnOff(bool on = false);
    // debug log: startLog (re)creates "Kestrune_log.txt" in lastinputltcloc when debug
    // mode is on; logText appends one line while debug mode is on. Failures are ignored.
    void startLog();
    void logText(const QString &text);
    // deletes the render filter script and the LTC reader's temporary WAV files
    void cleanupTempfiles();

    // --- clip intake ---
    // the clip files among `paths` (folders searched with all subfolders when `recursive`),
    // sorted, with the reference folder; nothing when the first path is neither file nor folder
    std::optional<FoundFiles> getfiles(
        const QStringList &paths, bool recursive, const QStringList &extensions = acceptedExtensions()) const;
    // a probe could not complete: collected, and shown in one message once no probe runs
    void probeFailed(ClipInfo &clip, const QString &why);

    // the dialogs and event pumping that FindFFmpeg uses
    FindFFmpegUi findFFmpegUi();

    // Runs f; an exception is shown with warnuser instead of reaching the event loop.
    template <typename F> void guarded(F &&f)
    {
        try {
            f();
        } catch (const std::exception &e) {
            warnuser(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            warnuser(QStringLiteral("unexpected error"));
        }
    }

public Q_SLOTS:
    // runs the window operation named `name` without arguments
    void mybutton(const QString &name);

    // --- push buttons (object name = operation; buttonOperations connects them) ---
    virtual void pick_ltc_source(const QStringList &paths = QStringList());
    virtual void clear_source();
    virtual void resetltc();
    virtual void scanLtc();
    virtual void pick_other_clips(const QStringList &paths = QStringList());
    virtual void clear_other();
    virtual void alterTCclips();
    virtual void alterSlaveClips();
    virtual void revert();
    virtual void makeXML();
    virtual void render_new();
    // stops the running scan (clips not yet decoded stay "not scanned") or render (its
    // unfinished file is deleted, finished ones stay); Esc does the same
    virtual void stopJob();
    // the render chain's steps as the window sees them: a progress line
    // of the running one (status line), the end of a job ("Clip done")
    void readStdOutput(const QString &text, double fraction = -1);
    void renderdone(const kestrune::RenderResult &result);
    // the end of the chain: controls back, "all done!" with what was written and what failed
    void renderChainFinished(int written, int failed);

    // --- menus ---
    void open_the_manual();
    void open_file(const QString &path);
    void show_about();
    void openPresetfolder();
    void pickFFmpeg();
    void set_debugmode();
    void setcolorsys();
    void cleanFPSmenu();

    // --- options ---
    void sourceSubSource();
    void expectBreaks();
    void bySound();
    void aleOtio(); // "Also write ALE and OTIO"
    void splitonbreaks();
    void sourceSubOther();
    void matchOnLTC();
    void userbitsMustMatch();
    void ltcForTC();
    void burnin();
    void retainSub();
    void setscanduration(const QString &text);
    void setFontsize();
    void set_rotate(const QString &text);
    void set_ltcfps(const QString &text);
    void set_burninpos(const QString &text);
    void set_startfrom(const QString &text);
    void set_preset(const QString &name);

    // --- clip tables, matching, patching, tools ---
    void displayClips(bool force = false);
    void displayOther(bool force = false);
    void showmatches(const QString &which, bool doubleClick = false);
    void setOffset(const QString &trigger = QString());
    void setMasterOffset(const QString &trigger = QString());
    void guessLTC();
    void findmatches();
    void guessOthers();
    void setPatch();
    void init_ff_test();

    // --- the clip tables as the user arranged them ---
    // The rows can be sorted by a column (a click on its header) and narrowed by the
    // filter field, so a row is not a list index: these translate (-1: none, or hidden).
    int clipOfRow(const QTableWidget *table, int row) const;
    int rowOfClip(const QTableWidget *table, int clip) const;
    // sorts a table by `column` (-1: the list's own order)
    void sortTable(QTableWidget *table, int column, Qt::SortOrder order = Qt::AscendingOrder);
    // takes the clips of the table's selected rows out of their list (Delete)
    void removeSelectedClips(QTableWidget *table);
    // LTC list WAV files without LTC of their own among camera clips with LTC: the user
    // likely picked the parent of the camera and sound folders; offered a move to the slaves
    QList<int> misplacedSoundFiles() const;
    void offerToMoveSoundFiles();
    // the progress of the running job in the status area: `done` of `total`, the clip
    // being worked on and the time left
    void showProgress(const QString &what, int done, int total, const QString &clip = QString());
    void endProgress();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    struct ButtonOperation {
        QPushButton *button;
        void (*run)(Mywindow &);
    };
    QList<ButtonOperation> buttonOperations();
    void connectButtons();
    void connectMenus();
    void connectLineEdits();
    void connectCheckBoxes();
    void connectComboBoxes();
    void connectSession();
    void connectRenderChain();
    // while a scan runs, the controls that change the clip lists or the options the scan
    // reads, start a scan or an output are disabled
    void setScanRunning(bool running);
    void scanEnded(bool outputsReady);
    // the end of the job a scan began (the scan, then its placement by sound)
    void scanJobEnded();
    bool m_soundAfterScan = false; // the placement by sound that follows a scan runs
    // the offset fields: filtered text into the field and the preference, the value
    double takeOffsetText(QLineEdit *field, const char *key, const QString &text);
    void setUpTables();
    void fillTable(QTableWidget *table);
    void restoreColumnWidths();
    void storeColumnWidths();
    struct TableState {
        std::vector<int> rowClip; // the list index of the clip each row shows
        int sortColumn = -1; // -1: the list's own order
        Qt::SortOrder sortOrder = Qt::AscendingOrder;
    };
    TableState m_ltcTable;
    TableState m_slaveTable;
    TableState &stateOf(const QTableWidget *table);
    const TableState &stateOf(const QTableWidget *table) const;
    QElapsedTimer m_jobClock; // since the running job's progress began
    bool m_stoppedByUser = false; // the running job was stopped with Stop or Esc
    void setUpPatchBoxes();
    void chooseRate(int index);
    void toggleOption(const char *key) { prefs.toggle(key); }

    // clip intake and tables
    QStringList filesInFolder(const QString &folder, bool recursive) const;
    void reportProbeFailures();
    void showDownloadInfo();
    void closeDownloadInfo();

    QList<SkippedFile> m_probeFailures; // probes that could not complete, not yet reported
    bool m_probeReportQueued = false;
    bool m_closing = false; // the window closes: a chain stopped for it ends without a message
    // files are being taken in: drops are refused, and a close asked for meanwhile
    // closes the window once the intake is done
    bool m_takingIn = false;
    bool m_closeAfterIntake = false;
    // runs an intake of the session with the above set, then ends its progress
    QList<SkippedFile> takeIn(const std::function<QList<SkippedFile>()> &intake);
    QList<QPair<QWidget *, bool>> m_beforeScan; // controls disabled by the scan, with their earlier state
    QStringList m_heldWarnings; // warnings that came while a scan or render ran, shown at its end
    QTimer m_prefsSaver; // writes changed settings every second
    json m_savedPrefs; // the settings as last written
    void savePrefsIfChanged();
    QList<QPair<QAction *, bool>> m_actionsBeforeScan;
    // The session's requests to refresh the tables, gathered: a day's probes and scans
    // finish hundreds of clips a second, and the tables are drawn at most 25 times a second.
    QTimer m_tableRefresh;
    void refreshDueTables();
    bool m_ltcTableDue = false;
    bool m_slaveTableDue = false;
    std::unique_ptr<downloadinfo::Ui_Dialog> m_downloadUi;

    // "Alter LTC clips", "Alter Slave clips" and "Revert Video TC" as jobs of the session
    // (mywindow_alter.cpp): the window asks, starts one, shows its progress and its report
    enum class WriteJob { AlterLtc, AlterSlaves, Revert };
    std::optional<WriteJob> m_writeJob; // the one running
    bool m_writeJobConnected = false;
    bool m_closeWhenWritten = false; // closing waits for the file being written
    void startWriteJob(WriteJob job);
    void writeJobEnded(const AlterReport &report, bool stopped);

    // hooks into the clip lists
    bool anyClipHasBackup() const;
    QStringList ltcTempfiles() const;
    void applyMatchModeToButtons();
};

} // namespace kestrune
