// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One way for the end-to-end tests to run kestrune-cli (KESTRUNE_CLI, given by the
// build) with an argument list: its exit status, its standard output as written and as
// JSON, and its standard error. A run that crashes, cannot start or runs out of time
// has status -1 and says why at the end of `err`. Or the same run interrupted with SIGINT
// once it has said something. No test framework here.

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace kestrune::test {

struct CliOptions {
    QString workingFolder {}; // empty: the test's own
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QStringList through {}; // a program and its arguments that start kestrune-cli (setpriv ...)
    int timeoutMs = 300000;
};

struct CliRun {
    int status = -1; // the exit status; -1: did not start, crashed or ran out of time
    QByteArray stdoutBytes; // standard output as written
    nlohmann::json out; // standard output as JSON: null when empty, discarded when not JSON
    QString err; // standard error, then why the run failed when status is -1
    QString text() const { return QString::fromUtf8(stdoutBytes); }
};

inline CliRun runCli(const QStringList &args, const CliOptions &options = {})
{
    const QString cli = QStringLiteral(KESTRUNE_CLI);
    QProcess p;
    p.setProcessEnvironment(options.environment);
    if (!options.workingFolder.isEmpty())
        p.setWorkingDirectory(options.workingFolder);
    if (options.through.isEmpty())
        p.start(cli, args);
    else
        p.start(options.through.first(), options.through.mid(1) + QStringList { cli } + args);
    const bool finished = p.waitForFinished(options.timeoutMs);
    if (!finished && p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
    }
    CliRun r;
    r.stdoutBytes = p.readAllStandardOutput();
    r.err = QString::fromUtf8(p.readAllStandardError());
    QString failure;
    if (!finished && p.error() == QProcess::FailedToStart)
        failure = QStringLiteral("kestrune-cli could not be started: ") + p.errorString();
    else if (!finished)
        failure = QStringLiteral("kestrune-cli did not end within %1 s and was killed")
                      .arg(options.timeoutMs / 1000.0);
    else if (p.exitStatus() != QProcess::NormalExit)
        failure = QStringLiteral("kestrune-cli crashed: ") + p.errorString();
    else
        r.status = p.exitCode();
    if (!failure.isEmpty())
        r.err += (r.err.isEmpty() || r.err.endsWith(QLatin1Char('\n')) ? QString() : QStringLiteral("\n"))
            + failure;
    if (!r.stdoutBytes.isEmpty())
        r.out = nlohmann::json::parse(r.stdoutBytes.toStdString(), nullptr, false);
    return r;
}

// The lines of standard error that contain one of `parts`, in order.
inline QStringList linesWith(const QString &err, const QStringList &parts)
{
    QStringList out;
    for (const QString &line : err.split(QLatin1Char('\n')))
        for (const QString &part : parts)
            if (line.contains(part)) {
                out << line;
                break;
            }
    return out;
}

// Starts kestrune-cli with `args`, sends it SIGINT once its standard error so far matches
// `when` (to its whole process group, FFmpeg included, as Ctrl+C in a terminal does, when
// `group` is set), and waits for its end.
struct Interrupted {
    bool sent = false;
    bool exitedNormally = false;
    int status = -1;
    QString err;
    QByteArray stdoutBytes; // standard output as written
    nlohmann::json out; // standard output as JSON (discarded when not JSON)
};

inline Interrupted interruptCli(const QStringList &args, const QRegularExpression &when, bool group)
{
    QProcess p;
    if (group)
        p.setChildProcessModifier([] { ::setpgid(0, 0); });
    p.setReadChannel(QProcess::StandardError);
    p.start(QStringLiteral(KESTRUNE_CLI), args);
    Interrupted r;
    if (!p.waitForStarted())
        return r;
    QElapsedTimer t;
    t.start();
    while (p.state() != QProcess::NotRunning && t.elapsed() < 180000) {
        p.waitForReadyRead(100);
        r.err += QString::fromUtf8(p.readAllStandardError());
        if (!r.sent && when.match(r.err).hasMatch()) {
            const auto pid = static_cast<pid_t>(p.processId());
            r.sent = ::kill(group ? -pid : pid, SIGINT) == 0;
        }
    }
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
    }
    r.err += QString::fromUtf8(p.readAllStandardError());
    r.stdoutBytes = p.readAllStandardOutput();
    r.out = nlohmann::json::parse(r.stdoutBytes.toStdString(), nullptr, false);
    r.exitedNormally = p.exitStatus() == QProcess::NormalExit;
    r.status = p.exitCode();
    return r;
}

} // namespace kestrune::test
