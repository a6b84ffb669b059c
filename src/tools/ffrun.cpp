// SPDX-License-Identifier: GPL-3.0-or-later
#include "ffrun.h"

#include "processjob.h"

#include <QProcess>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace kestrune {

// Runs helper programs to their end and builds FFmpeg command lines. A blocking run is a
// ProcessJob set up from the options, whose outcome is copied into a RunResult. The window hiding
// works through a modifier that QProcess applies while starting, so it has to be installed before
// the process is started.
void hideWindowOf(QProcess &process)
{
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        // Windows reads wShowWindow only when this flag is set; or-ing it in keeps the flags
        // QProcess has already chosen.
        args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        args->startupInfo->wShowWindow = SW_HIDE;
    });
#else
    Q_UNUSED(process);
#endif
}

RunResult runBlocking(const QString &program, const QStringList &arguments, const RunOptions &options)
{
    ProcessJob job(program, arguments);
    job.timeoutMs = options.timeoutMs;
    job.captureStdout = options.captureStdout;
    job.hideWindow = options.hideWindow;
    // A program that reads its input meets end of file instead of waiting for it.
    job.closeStdin = true;
    job.stopGraceMs = 0; // past its time limit, the program is killed at once
    const JobOutcome outcome = job.run();

    RunResult result;
    result.started = outcome.started;
    result.timedOut = outcome.timedOut;
    result.exitCode = outcome.exitCode;
    result.standardOutput = outcome.standardOutput;
    result.standardError = outcome.log;
    return result;
}

QStringList ffmpegArguments(const QStringList &body, const QString &output, bool hideBanner)
{
    QStringList args;
    // Room for the body plus the banner flag, the output path and "-y".
    args.reserve(body.size() + 3);
    if (hideBanner)
        args << QStringLiteral("-hide_banner");
    args << body << output << QStringLiteral("-y");
    return args;
}

} // namespace kestrune
