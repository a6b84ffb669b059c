#include "ffrun.h"

#include <QProcess>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace kestrune {

void hideWindowOf(QProcess &process)
{
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        args->startupInfo->wShowWindow = SW_HIDE;
    });
#else
    Q_UNUSED(process);
#endif
}

RunResult runBlocking(const QString &program, const QStringList &arguments, const RunOptions &options)
{
    RunResult result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!options.captureStdout)
        process.setStandardOutputFile(QProcess::nullDevice());
    if (options.hideWindow)
        hideWindowOf(process);

    process.start();
    if (!process.waitForStarted(-1))
        return result;
    result.started = true;
    process.closeWriteChannel();

    if (!process.waitForFinished(options.timeoutMs) && process.state() != QProcess::NotRunning) {
        result.timedOut = true;
        process.kill();
        process.waitForFinished(-1);
    }
    if (!result.timedOut && process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    result.standardError = process.readAllStandardError();
    if (options.captureStdout)
        result.standardOutput = process.readAllStandardOutput();
    return result;
}

QStringList ffprobeArguments(const QString &path)
{
    return { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
        QStringLiteral("json"), QStringLiteral("-show_format"), QStringLiteral("-show_streams"), path };
}

QStringList ffmpegArguments(const QStringList &body, const QString &output, bool hideBanner)
{
    QStringList args;
    args.reserve(body.size() + 3);
    if (hideBanner)
        args << QStringLiteral("-hide_banner");
    args << body << output << QStringLiteral("-y");
    return args;
}

} // namespace kestrune
