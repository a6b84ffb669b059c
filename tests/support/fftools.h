// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The FFmpeg and ffprobe the tests run and hand to the program, and one way to run them
// (or any other outside tool) with an argument list. No test framework here: the widget
// tests and the benchmarks use it too.

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace kestrune::test {

namespace detail {
    inline QString toolProgram(const char *variable, const QString &name)
    {
        const QString given = qEnvironmentVariable(variable);
        if (!given.isEmpty())
            return given;
        const QString found = QStandardPaths::findExecutable(name);
        return found.isEmpty() ? QStringLiteral("/usr/bin/") + name : found;
    }
} // namespace detail

// KESTRUNE_TEST_FFMPEG when set, else the ffmpeg on PATH, else /usr/bin/ffmpeg.
inline QString ffmpegProgram()
{
    return detail::toolProgram("KESTRUNE_TEST_FFMPEG", QStringLiteral("ffmpeg"));
}

// KESTRUNE_TEST_FFPROBE when set, else the ffprobe on PATH, else /usr/bin/ffprobe.
inline QString ffprobeProgram()
{
    return detail::toolProgram("KESTRUNE_TEST_FFPROBE", QStringLiteral("ffprobe"));
}

struct ToolRun {
    bool ok = false; // ended by itself with status 0
    int status = -1; // its exit status; -1 when it did not start, crashed or ran out of time
    QByteArray out;
    QByteArray err; // its error output, then why it failed to run when it did
};

// Runs `program` with `args` (no shell) and waits for it; one that runs longer than
// `timeoutMs` is killed.
inline ToolRun runTool(const QString &program, const QStringList &args, int timeoutMs = 120000)
{
    QProcess p;
    p.start(program, args);
    ToolRun r;
    const bool finished = p.waitForFinished(timeoutMs);
    if (!finished && p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    QByteArray failure;
    if (!finished && p.error() == QProcess::FailedToStart)
        failure = program.toUtf8() + " could not be started: " + p.errorString().toUtf8();
    else if (!finished)
        failure = program.toUtf8() + " did not end within " + QByteArray::number(timeoutMs / 1000.0)
            + " s and was killed";
    else if (p.exitStatus() != QProcess::NormalExit)
        failure = program.toUtf8() + " crashed";
    else
        r.status = p.exitCode();
    if (!failure.isEmpty())
        r.err += (r.err.isEmpty() || r.err.endsWith('\n') ? QByteArray() : QByteArray("\n")) + failure;
    r.ok = r.status == 0;
    return r;
}

inline ToolRun runFfmpeg(const QStringList &args, int timeoutMs = 120000)
{
    return runTool(ffmpegProgram(), args, timeoutMs);
}

inline ToolRun runFfprobe(const QStringList &args, int timeoutMs = 120000)
{
    return runTool(ffprobeProgram(), args, timeoutMs);
}

// FFmpeg quiet (errors only) and overwriting its output: "-hide_banner -loglevel error"
// + `args` + "-y". True when it succeeded; its error output goes to `error`.
inline bool ffmpeg(const QStringList &args, QString *error = nullptr, int timeoutMs = 120000)
{
    const ToolRun r = runFfmpeg(
        QStringList { QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error") }
            + args + QStringList { QStringLiteral("-y") },
        timeoutMs);
    if (error)
        *error = QString::fromUtf8(r.err);
    return r.ok;
}

} // namespace kestrune::test
