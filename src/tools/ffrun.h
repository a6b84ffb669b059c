// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How FFmpeg, ffprobe and the other helper programs are run.
//
// Every external program is started with a program path and an argument list,
// never through a shell. Blocking runs wait for the process and keep its
// standard error in memory; callers judge the outcome by the files they expect,
// not by the exit code.

#include <QByteArray>
#include <QString>
#include <QStringList>

QT_BEGIN_NAMESPACE
class QProcess;
QT_END_NAMESPACE

namespace kestrune {

struct RunOptions {
    bool hideWindow = false; // Windows: start the program with its window hidden
    int timeoutMs = -1; // -1: wait until the program ends; otherwise kill it after this long
    bool captureStdout = true; // false: standard output is discarded
};

struct RunResult {
    bool started = false; // false: the program could not be started at all
    bool timedOut = false; // the time limit ran out and the program was killed
    int exitCode = -1; // -1 when it crashed, was killed or never ran
    QByteArray standardOutput;
    QByteArray standardError;

    QString errorText() const { return QString::fromUtf8(standardError); }
    QString outputText() const { return QString::fromUtf8(standardOutput); }
};

// Runs `program` with `arguments` to completion: a blocking ProcessJob run whose standard
// input is closed at once and which, past its time limit, kills the program at once.
RunResult runBlocking(const QString &program, const QStringList &arguments, const RunOptions &options = {});

// Windows: makes `process` start with its window hidden (STARTF_USESHOWWINDOW, SW_HIDE).
// Does nothing on other systems.
void hideWindowOf(QProcess &process);

// An FFmpeg command: "-hide_banner" (unless hideBanner is false), the body, then the output
// path and "-y" so that an existing output is overwritten.
QStringList ffmpegArguments(const QStringList &body, const QString &output, bool hideBanner = true);

} // namespace kestrune
