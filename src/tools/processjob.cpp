// SPDX-License-Identifier: GPL-3.0-or-later
#include "processjob.h"

#include <QRegularExpression>

#include "ffrun.h"

#include <QProcess>
#include <algorithm>
#include <utility>

namespace kestrune {

namespace {

    // run(): the longest single wait, so that a stop asked for from onLine is acted on soon
    constexpr int kLongestWaitMs = 100;

    QString secondsText(int ms)
    {
        return QString::number(ms / 1000.0);
    }

} // namespace

ProcessJob::ProcessJob(const QString &programPath, const QStringList &args, QObject *parent)
    : QObject(parent)
    , program(programPath)
    , arguments(args)
    , m_timeoutTimer(this)
    , m_stopTimer(this)
{
    qRegisterMetaType<kestrune::JobOutcome>();
    m_timeoutTimer.setSingleShot(true);
    m_stopTimer.setSingleShot(true);
    connect(&m_timeoutTimer, &QTimer::timeout, this, &ProcessJob::onTimeout);
    connect(&m_stopTimer, &QTimer::timeout, this, &ProcessJob::advanceStop);
}

ProcessJob::~ProcessJob()
{
    if (!m_process)
        return;
    m_process->disconnect(this);
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(-1);
    }
    delete m_process;
}

void ProcessJob::start()
{
    if (m_running)
        return;
    launch(false);
}

JobOutcome ProcessJob::run()
{
    if (m_running) {
        JobOutcome busy;
        busy.why = QStringLiteral("is already running");
        return busy;
    }
    launch(true);
    const QDeadlineTimer limit
        = m_runTimeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(m_runTimeoutMs);
    if (!m_process->waitForStarted(-1)) {
        failStart(m_process->errorString());
        return m_outcome;
    }
    while (m_process->state() != QProcess::NotRunning) {
        if (stopFlag && *stopFlag && m_stopStep == StopStep::None) {
            m_stopRequested = true;
            advanceStop();
        } else if (m_stopStep == StopStep::None && limit.hasExpired())
            onTimeout();
        else if (m_stopStep != StopStep::None && m_stopStep != StopStep::Kill && m_nextStep.hasExpired())
            advanceStop();
        const QDeadlineTimer &wake = m_stopStep == StopStep::None ? limit : m_nextStep;
        const qint64 left = m_stopStep == StopStep::Kill ? -1 : wake.remainingTime();
        m_process->waitForFinished(
            left < 0 ? kLongestWaitMs : static_cast<int>(std::min<qint64>(left, kLongestWaitMs)));
    }
    complete();
    return m_outcome;
}

void ProcessJob::stop()
{
    if (!m_running || !m_process || m_process->state() == QProcess::NotRunning)
        return;
    if (m_stopStep != StopStep::None)
        return; // already on its way out (asked before, or past its time limit)
    m_stopRequested = true;
    advanceStop();
}

void ProcessJob::launch(bool blocking)
{
    m_blocking = blocking;
    m_running = true;
    ++m_run;
    m_outcome = JobOutcome();
    m_stopStep = StopStep::None;
    m_stopRequested = false;
    m_timedOut = false;
    m_runProgram = program;
    m_runTimeoutMs = timeoutMs;
    m_runGraceMs = std::max(0, stopGraceMs);
    m_runInputClosed = closeStdin;
    m_lineStart = 0;
    m_scanned = 0;
    m_afterCr = false;

    m_process = new QProcess(this);
    m_process->setProgram(program);
    m_process->setArguments(arguments);
    if (!captureStdout)
        m_process->setStandardOutputFile(QProcess::nullDevice());
    if (hideWindow)
        hideWindowOf(*m_process);
    connect(m_process, &QProcess::readyReadStandardError, this, &ProcessJob::readLog);
    if (!blocking) {
        connect(m_process, &QProcess::finished, this, &ProcessJob::complete);
        // A program that cannot be started never finishes. Its outcome is delivered from the
        // event loop, so that no caller sees finished() inside its own call to start().
        const quint64 thisRun = m_run;
        connect(m_process, &QProcess::errorOccurred, this, [this, thisRun](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return;
            const QString why = m_process->errorString();
            QMetaObject::invokeMethod(
                this,
                [this, thisRun, why] {
                    if (thisRun == m_run && m_running)
                        failStart(why);
                },
                Qt::QueuedConnection);
        });
        if (m_runTimeoutMs >= 0)
            m_timeoutTimer.start(m_runTimeoutMs);
    }
    // Standard input stays open unless asked otherwise: it carries the stop request.
    m_process->start(QIODevice::ReadWrite);
    if (m_runInputClosed)
        m_process->closeWriteChannel();
}

void ProcessJob::readLog()
{
    if (!m_process)
        return;
    const QByteArray chunk = m_process->readAllStandardError();
    if (chunk.isEmpty())
        return;
    m_outcome.log += chunk;
    splitLines(false);
}

void ProcessJob::splitLines(bool atEnd)
{
    const QByteArray &log = m_outcome.log;
    // m_scanned moves before each call out, so a line is handed out once even if onLine
    // leads back in here.
    while (m_scanned < log.size()) {
        const qsizetype i = m_scanned++;
        const char c = log.at(i);
        if (c == '\n' && m_afterCr) {
            m_afterCr = false;
            m_lineStart = i + 1;
            continue;
        }
        m_afterCr = c == '\r';
        if (c != '\n' && c != '\r')
            continue;
        const qsizetype begin = std::exchange(m_lineStart, i + 1);
        if (onLine)
            onLine(QString::fromUtf8(log.constData() + begin, i - begin));
    }
    if (atEnd && m_lineStart < log.size()) {
        const qsizetype begin = std::exchange(m_lineStart, log.size());
        if (onLine)
            onLine(QString::fromUtf8(log.constData() + begin, log.size() - begin));
    }
}

void ProcessJob::onTimeout()
{
    if (!m_running || m_stopStep != StopStep::None)
        return;
    m_timedOut = true;
    advanceStop();
}

void ProcessJob::advanceStop()
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    switch (m_stopStep) {
    case StopStep::None:
        if (m_runInputClosed) {
            m_stopStep = StopStep::Terminate;
            m_process->terminate();
            break;
        }
        m_stopStep = StopStep::Quit;
        m_process->write("q\n");
        break;
    case StopStep::Quit:
        m_stopStep = StopStep::Terminate;
        m_process->terminate();
        break;
    case StopStep::Terminate:
        m_stopStep = StopStep::Kill;
        m_process->kill();
        return;
    case StopStep::Kill:
        return;
    }
    m_nextStep = QDeadlineTimer(m_runGraceMs);
    if (!m_blocking)
        m_stopTimer.start(m_runGraceMs);
}

void ProcessJob::failStart(const QString &error)
{
    m_timeoutTimer.stop();
    m_stopTimer.stop();
    m_outcome = JobOutcome();
    m_outcome.why = QStringLiteral("could not be started: %1: %2").arg(m_runProgram, error);
    release(true);
    m_running = false;
    if (!m_blocking) {
        const JobOutcome outcome = m_outcome; // a slot may start the job again
        Q_EMIT finished(outcome);
    }
}

void ProcessJob::complete()
{
    if (!m_running || !m_process)
        return;
    m_timeoutTimer.stop();
    m_stopTimer.stop();
    readLog();
    splitLines(true);

    JobOutcome &o = m_outcome;
    o.started = true;
    o.standardOutput = m_process->readAllStandardOutput();
    if (m_timedOut) {
        o.kind = JobOutcome::Failed;
        o.timedOut = true;
        o.why = QStringLiteral("did not end within %1 s and was stopped").arg(secondsText(m_runTimeoutMs));
    } else if (m_stopRequested) {
        o.kind = JobOutcome::Stopped;
    } else if (m_process->exitStatus() != QProcess::NormalExit) {
        o.kind = JobOutcome::Failed;
        o.why = QStringLiteral("crashed");
    } else {
        o.exitCode = m_process->exitCode();
        o.kind = o.exitCode == 0 ? JobOutcome::Succeeded : JobOutcome::Failed;
        if (o.exitCode != 0)
            o.why = QStringLiteral("ended with exit code %1").arg(o.exitCode);
    }
    // Asynchronous: this runs inside the process's own signal, so it is deleted later, and
    // is no child of the job any more in case a slot of finished() deletes the job.
    release(m_blocking);
    m_running = false;
    if (!m_blocking) {
        const JobOutcome outcome = m_outcome; // a slot may start the job again
        Q_EMIT finished(outcome);
    }
}

void ProcessJob::release(bool now)
{
    QProcess *p = std::exchange(m_process, nullptr);
    if (!p)
        return;
    p->disconnect(this);
    if (now) {
        delete p;
    } else {
        p->setParent(nullptr);
        p->deleteLater();
    }
}

QString logTail(const QString &log, int lines)
{
    const QStringList all = log.split(QRegularExpression(QStringLiteral("[\\r\\n]")), Qt::SkipEmptyParts);
    QStringList tail;
    for (auto it = all.crbegin(); it != all.crend() && tail.size() < lines; ++it) {
        const QString t = it->trimmed();
        if (!t.isEmpty() && !t.startsWith(QLatin1String("frame=")) && !t.startsWith(QLatin1String("size=")))
            tail.prepend(t);
    }
    return tail.join(QLatin1Char('\n'));
}

} // namespace kestrune
