#pragma once
// The waveform window: a small modeless child window of the main window that shows
// the audio the LTC reader scanned last. It places itself from the preference
// "waveformPos" and stores its geometry there when it is closed.

#include "waveform.h"

#include <QDialog>

namespace kestrune {

class Mywindow;

class Waveform_display : public QDialog {
    Q_OBJECT

public:
    explicit Waveform_display(Mywindow *main);

    Ui_Dialog ui;
    Mywindow *_main;
    QLabel *label;

protected:
    void closeEvent(QCloseEvent *event) override;
};

} // namespace kestrune
