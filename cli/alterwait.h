// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The session's alter and revert jobs as the commands run them: on the event loop, the
// files counted on standard error, and a stop signal (Ctrl+C, SIGTERM) taken as the
// session's stop: the file being written is finished, the files after it are left alone
// and reported as not altered.

#include "clisession.h"
#include "stopsignals.h"

#include "session/session.h"

#include <QEventLoop>
#include <QObject>

#include <functional>

namespace kestrune::cli {

// Starts the job with `start` (Session::startAlter or startRevert) and runs the event loop
// until its end. `progress` gets each "n of N" line to print. nullopt when the job did not
// start (another job runs).
inline std::optional<AlterReport> alterAndWait(CliSession &cs, const std::function<bool(Session &)> &start,
    const std::function<void(int done, int total, const QString &clip)> &progress)
{
    Session &s = *cs.session;
    std::optional<AlterReport> report;
    QEventLoop loop;
    QObject::connect(&s, &Session::alterFinished, &loop, [&](const AlterReport &r, bool) {
        report = r;
        loop.quit();
    });
    QObject::connect(&s, &Session::alterProgress, &loop, [&](int done, int total, const QString &clip) {
        // a signal that came while a file was written (or before the first): no further file
        if (cs.stopped())
            s.stopAltering();
        else if (progress && done < total)
            progress(done, total, clip);
    });
    if (cs.stopSignals)
        QObject::connect(cs.stopSignals, &StopSignals::stopRequested, &loop, [&s] { s.stopAltering(); });
    if (!start(s))
        return std::nullopt;
    if (!report) // (the end always comes from the event loop)
        loop.exec();
    return report;
}

} // namespace kestrune::cli
