// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// SIGINT (Ctrl+C) and SIGTERM as a request to stop, seen by the event loop: the
// command stops its scan or its render the way the window's stop does (FFmpeg is
// asked to quit, the file it was writing is deleted, finished files stay) and ends
// with status 130, instead of dying with FFmpeg's partial output left behind.
//
// The signal handler only writes one byte into a pipe (the self-pipe pattern); a
// socket notifier on the pipe's other end turns it into stopRequested() on the
// thread that made the object. A second signal while the first is being acted on
// ends the program at once, as if no handler were installed (for a stop that hangs).
//
// One object at a time; it puts the previous handlers back when it goes.

#include <QObject>

QT_BEGIN_NAMESPACE
class QSocketNotifier;
QT_END_NAMESPACE

namespace kestrune::cli {

// The exit status of a command stopped by a signal (128 + SIGINT, as shells report it).
inline constexpr int kStoppedStatus = 130;

class StopSignals : public QObject {
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    // A signal has come, whether or not the event loop has seen it yet.
    bool requested() const;

Q_SIGNALS:
    // Emitted from the event loop once for each signal that came.
    void stopRequested();

private:
    void drain();

    QSocketNotifier *m_notifier = nullptr;
    bool m_installed = false;
};

} // namespace kestrune::cli
