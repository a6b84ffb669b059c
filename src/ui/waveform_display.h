// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The waveform window: a small modeless child window of the main window that shows
// the audio the LTC reader scanned last. It places itself from the preference
// "waveformPos" and stores its geometry there when it is closed.
//
// The samples and their points come from the core (ltc/waveformdata.h); this window
// only paints them into a picture the size of the dialog.

#include "waveform.h"

#include <QByteArray>
#include <QDialog>
#include <QString>

namespace kestrune {

class ClipInfo;
class Mywindow;

class Waveform_display : public QDialog {
    Q_OBJECT

public:
    explicit Waveform_display(Mywindow *main);

    // Titles the window after the clip and draws its first temporary file. A clip
    // without one changes only the title; a file that cannot be read draws the
    // samples held from the last successful read again.
    void drawWaveform(const ClipInfo &clip);
    // Paints the held samples into the label; nothing when no file was read yet.
    void draw();
    static double getDb(int value);

    Ui_Dialog ui;
    Mywindow *_main;
    QLabel *label;
    int numchan = 0; // channel count of the file read last; 0 before any read
    // Sample bytes of the file read last, from one second into its "data" payload:
    // only as many frames as the label has been wide, never the whole file.
    QByteArray ba;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // Reads the samples of `path` for a label `width` pixels wide; false (the held
    // samples kept) when the file cannot be read.
    bool readSamples(const QString &path, int width);

    // the file `ba` came from, while it may hold more frames than were read
    QString m_path;
    qint64 m_framesAsked = 0;
};

} // namespace kestrune
