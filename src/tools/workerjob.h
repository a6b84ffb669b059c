// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// WorkerJob: a piece of work that runs on the shared thread pool instead of the event
// loop's thread (reading a file's streams, decoding its audio). `finished` arrives on
// the job's own thread once the work has returned.
//
// The work gets a stop flag to look at. Deleting the job (or stop()) sets it; a job
// deleted while its work still runs lets the work end by itself and drops its result:
// whatever the work writes must be owned by the work (shared, not the job's).

#include <QFutureWatcher>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

namespace kestrune {

class WorkerJob : public QObject {
    Q_OBJECT

public:
    using Work = std::function<void(const std::atomic_bool &stop)>;

    explicit WorkerJob(Work work, QObject *parent = nullptr);
    ~WorkerJob() override;

    // Hands the work to the pool (once).
    void start();
    // Asks the work to end early; `finished` still follows.
    void stop();
    bool isRunning() const { return m_started && !m_done; }

Q_SIGNALS:
    void finished();

private:
    struct Shared {
        Work work;
        std::atomic_bool stop { false };
    };
    std::shared_ptr<Shared> m_shared;
    QFutureWatcher<void> m_watcher; // tells this thread when the work has returned
    bool m_started = false;
    bool m_done = false;
};

} // namespace kestrune
