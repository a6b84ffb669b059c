// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// ProcessJob: one run of an external program (FFmpeg, ffprobe, an archiver).
//
// The program is started with a path and an argument list, never through a shell.
// Its standard error is kept whole as the log and handed out line by line as it
// arrives; its standard output is kept whole unless discarded. Standard input is a
// pipe that stays open and carries nothing but the stop request (unless closeStdin).
//
// Every run ends in one of three outcomes: it succeeded (normal exit with code 0),
// it was stopped on request, or it failed with a reason a user can act on
// (could not be started, ran past its time limit, ended with a non-zero exit code,
// crashed).
//
// Stopping is graceful first: "q" and a newline on standard input (FFmpeg finishes
// its output and quits on it), then, after stopGraceMs, terminate(), and after
// another stopGraceMs, kill().
//
// A job runs either asynchronously (start(), then finished() from the event loop)
// or blocking (run(), which waits with QProcess's waitFor* calls and needs no event
// loop). The settings are read when the run begins.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <functional>

QT_BEGIN_NAMESPACE
class QProcess;
QT_END_NAMESPACE

namespace kestrune {

struct JobOutcome {
    enum Kind { Succeeded, Stopped, Failed };
    Kind kind = Failed;
    int exitCode = -1; // exit code when the program ran to its end, else -1
    // Failed: why, for the user: "could not be started: <program>: <error>",
    // "did not end within N s and was stopped", "ended with exit code N", "crashed".
    // Empty on success and when stopped.
    QString why;
    QByteArray standardOutput; // all of it (when captured)
    QByteArray log; // the full standard error
    bool started = false; // false: the program could not be started at all
    bool timedOut = false; // Failed because the time limit ran out

    bool ok() const { return kind == Succeeded; }
    QString logText() const { return QString::fromUtf8(log); }
};

// The last `lines` lines of a program's log that say something, trimmed, oldest first,
// joined by line feeds: empty lines and FFmpeg's progress lines ("frame=...",
// "size=...") left out. For a failure message.
QString logTail(const QString &log, int lines = 1);

class ProcessJob : public QObject {
    Q_OBJECT

public:
    ProcessJob(const QString &program, const QStringList &arguments, QObject *parent = nullptr);
    // A program still running is killed and waited for; finished() is not emitted then.
    ~ProcessJob() override;

    QString program;
    QStringList arguments;
    int timeoutMs = -1; // < 0: no limit; otherwise the run is stopped and fails after this long
    bool captureStdout = true; // false: standard output is discarded
    bool hideWindow = false; // Windows: start the program with its window hidden
    int stopGraceMs = 3000; // pause between the steps of a stop ("q", terminate, kill)
    // true: standard input is closed at once, so a program that reads it sees its end
    // (a stop then begins with terminate)
    bool closeStdin = false;
    // Each complete line of standard error (ended by \n, \r or \r\n; FFmpeg ends its
    // progress lines with \r), decoded as UTF-8, without its ending, in order as the
    // output arrives, on the job's thread; an unterminated last piece comes at the end.
    // It may call stop(); it must not throw or delete the job.
    std::function<void(const QString &line)> onLine;
    // A blocking run() on another thread than its owner's is stopped (as by stop()) once
    // this is set; it is looked at every 100 ms.
    const std::atomic_bool *stopFlag = nullptr;

    // Starts the program and returns at once. finished() follows exactly once, from the
    // event loop, also when the program cannot be started. Does nothing while running.
    void start();
    // Asks a running program to stop (see above); the outcome is Stopped unless the time
    // limit had already run out. Does nothing when no program is running.
    void stop();
    // Runs the program to its end and returns the outcome, without the event loop and
    // without finished(). Returns a Failed outcome at once while the job is running.
    JobOutcome run();

    bool isRunning() const { return m_running; }
    const JobOutcome &outcome() const { return m_outcome; }

Q_SIGNALS:
    void finished(const kestrune::JobOutcome &outcome);

private:
    enum class StopStep { None, Quit, Terminate, Kill };

    void launch(bool blocking);
    void readLog();
    void splitLines(bool atEnd);
    void onTimeout();
    void advanceStop();
    void failStart(const QString &error);
    void complete(); // after the program has ended
    void release(bool now); // lets go of the ended process

    QProcess *m_process = nullptr;
    bool m_running = false;
    bool m_blocking = false;
    quint64 m_run = 0; // counts the runs, so that a late notice of an earlier one is ignored
    StopStep m_stopStep = StopStep::None;
    bool m_stopRequested = false;
    bool m_timedOut = false;
    QString m_runProgram; // the settings of the run in progress
    int m_runTimeoutMs = -1;
    bool m_runInputClosed = false;
    int m_runGraceMs = 0;
    QDeadlineTimer m_nextStep; // run(): when the next stop step is due
    QTimer m_timeoutTimer;
    QTimer m_stopTimer;
    qsizetype m_lineStart = 0; // where in the log the line not yet ended begins
    qsizetype m_scanned = 0; // how much of the log has been split into lines
    bool m_afterCr = false; // the last byte seen was \r (a \n right after it belongs to it)
    JobOutcome m_outcome;
};

} // namespace kestrune

Q_DECLARE_METATYPE(kestrune::JobOutcome)
