// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The widget tree of Kestrune's main window, written by hand in the form uic would
// generate. The option boxes keep their controls at fixed rectangles; the boxes, the
// status area and the two clip tables sit in layouts, so that the tables take the room
// a larger window gives. The window code reaches each widget by the member of its
// object name.

#include <QtCore/QCoreApplication>
#include <array>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTableWidget;
class QWidget;

namespace kestrune {

// The columns of both clip tables: the six of each list, then why the clip stands as it
// does, then its folder (hidden until "Folder column" is ticked).
inline constexpr int kClipTableColumns = 8;
inline constexpr int kStatusColumn = 6;
inline constexpr int kFolderColumn = 7;

class Ui_MainWindow {
public:
    // menu actions
    QAction *action_quit = nullptr;
    QAction *action23_976 = nullptr;
    QAction *action24 = nullptr;
    QAction *action25 = nullptr;
    QAction *action29_97_drop = nullptr;
    QAction *action29_97_non_drop = nullptr;
    QAction *action30 = nullptr;
    QAction *action47_952 = nullptr;
    QAction *action48 = nullptr;
    QAction *action50 = nullptr;
    QAction *action59_94drop = nullptr;
    QAction *action59_94_non_drop = nullptr;
    QAction *action60 = nullptr;
    QAction *actionPick_FFmpeg = nullptr;
    QAction *actionOpen_preset_folder = nullptr;
    QAction *actionDebug_mode = nullptr;
    QAction *actionSoundWholeDay = nullptr; // look for a clip's sound all day, not +/- 10 min
    QAction *actionSceneTakeNames = nullptr; // recordings named by their scene and take
    QAction *actionOpen_the_manual = nullptr;
    QAction *actionAbout = nullptr;
    // File menu entries that run the buttons of the same name (with their shortcuts)
    QAction *actionPick_ltc_source = nullptr;
    QAction *actionPick_other_clips = nullptr;
    QAction *actionScanLtc = nullptr;
    QAction *actionMakeXML = nullptr;

    QWidget *centralwidget = nullptr;

    // "LTC clip Options:"
    QGroupBox *groupBox_2 = nullptr;
    QPushButton *pick_ltc_source = nullptr;
    QCheckBox *checkBox_sourceSub_source = nullptr;
    QPushButton *clear_source = nullptr;
    QPushButton *resetltc = nullptr;
    QCheckBox *checkBox_expectBreaks = nullptr;
    QLabel *label_2 = nullptr;
    QLineEdit *lineEdit_scanduration = nullptr;
    QLabel *label_26 = nullptr;
    QLineEdit *lineEdit_masteroffset = nullptr;
    QLabel *label_23 = nullptr;
    QComboBox *comboBox_ltcfps = nullptr;
    QComboBox *comboBox_startfrom = nullptr;
    QPushButton *scanLtc = nullptr;

    // "Slave clip Options:"
    QGroupBox *groupBox_4 = nullptr;
    QPushButton *pick_other_clips = nullptr;
    QCheckBox *checkBox_sourceSub_other = nullptr;
    QPushButton *clear_other = nullptr;
    QCheckBox *checkBox_matchOnLTC = nullptr;
    QCheckBox *checkBox_userbitsMustMatch = nullptr;
    QLabel *label_4 = nullptr;
    QLineEdit *lineEdit_offset = nullptr;
    // after a scan, place the clips without LTC by their sound
    QCheckBox *checkBox_bySound = nullptr;

    // "Output Options 1:"
    QGroupBox *groupBox_5 = nullptr;
    QPushButton *alterTCclips = nullptr;
    QPushButton *alterSlaveClips = nullptr;
    QPushButton *revert = nullptr;
    QPushButton *makeXML = nullptr;
    QCheckBox *checkBox_aleOtio = nullptr; // Make XML writes the ALE and OTIO files too

    // "Audio Patching": slot n has comboBox_patch[n] (object name comboBox_patch_<n>)
    // and its label patchLabel[n] (object name label_<n + 5>).
    QGroupBox *groupBox_7 = nullptr;
    std::array<QComboBox *, 16> comboBox_patch {};
    std::array<QLabel *, 16> patchLabel {};

    // "Output Options 2:"
    QGroupBox *groupBox = nullptr;
    QLabel *label_21 = nullptr;
    QComboBox *comboBox_preset = nullptr;
    QLabel *label_22 = nullptr;
    QComboBox *comboBox_rotate = nullptr;
    QCheckBox *checkBox_ltcForTC = nullptr;
    QCheckBox *checkBox_BurnIn = nullptr;
    QLineEdit *lineEdit_fontsize = nullptr;
    QComboBox *comboBox_burninpos = nullptr;
    QCheckBox *checkBox_retainSub = nullptr;
    QCheckBox *checkBox_splitonbreaks = nullptr;
    QPushButton *render_new = nullptr;

    // "Status"
    QGroupBox *groupBox_3 = nullptr;
    QLabel *info = nullptr;
    // the running job: what it works on and the time left, how far it is, and Stop
    QLabel *progressText = nullptr;
    QProgressBar *progressBar = nullptr;
    QPushButton *stopJob = nullptr;

    // narrows both clip tables by name; shows the folder of each clip in a column
    QLabel *label_filter = nullptr;
    QLineEdit *lineEdit_filter = nullptr;
    QCheckBox *checkBox_showFolder = nullptr;

    QLabel *label = nullptr;
    QLabel *label_3 = nullptr;
    QTableWidget *tableWidget = nullptr;
    QTableWidget *tableWidget_2 = nullptr;

    QMenuBar *menubar = nullptr;
    QMenu *menuFile = nullptr;
    QMenu *menuSetup = nullptr;
    QMenu *menuHelp = nullptr;
    QStatusBar *statusbar = nullptr;

    void setupUi(QMainWindow *MainWindow);
    void retranslateUi(QMainWindow *MainWindow);
};

} // namespace kestrune
