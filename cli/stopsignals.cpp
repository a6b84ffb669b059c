// SPDX-License-Identifier: GPL-3.0-or-later
#include "stopsignals.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kestrune::cli {

#ifdef Q_OS_UNIX

namespace {

    int g_pipe[2] = { -1, -1 }; // [0] read by the notifier, [1] written by the handler
    volatile std::sig_atomic_t g_signals = 0;
    struct sigaction g_previousInt;
    struct sigaction g_previousTerm;

    // Only async-signal-safe calls here.
    extern "C" void onStopSignal(int sig)
    {
        const int savedErrno = errno;
        if (g_signals > 0) {
            // asked again while the first stop runs: end now, as without a handler
            ::signal(sig, SIG_DFL);
            ::raise(sig);
        }
        g_signals = g_signals + 1;
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
        errno = savedErrno;
    }

} // namespace

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
{
    if (::pipe(g_pipe) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return; // without the pipe a signal keeps its default action
    }
    for (const int fd : g_pipe) {
        // close-on-exec: FFmpeg and ffprobe must not hold the pipe; neither end ever blocks
        ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    g_signals = 0;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::drain);

    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &g_previousInt);
    ::sigaction(SIGTERM, &action, &g_previousTerm);
    m_installed = true;
}

StopSignals::~StopSignals()
{
    if (!m_installed)
        return;
    ::sigaction(SIGINT, &g_previousInt, nullptr);
    ::sigaction(SIGTERM, &g_previousTerm, nullptr);
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

bool StopSignals::requested() const
{
    return g_signals > 0;
}

void StopSignals::drain()
{
    char bytes[16];
    ssize_t n = 0;
    while ((n = ::read(g_pipe[0], bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < n; ++i)
            Q_EMIT stopRequested();
}

#else // no POSIX signals: Ctrl+C keeps its default action

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
{
}

StopSignals::~StopSignals() = default;

bool StopSignals::requested() const
{
    return false;
}

void StopSignals::drain() { }

#endif

} // namespace kestrune::cli
