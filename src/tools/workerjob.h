// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// WorkerJob: a piece of work that runs on a thread pool instead of the event loop's
// thread (reading a file's streams, decoding its audio, joining a render's sound).
// `finished` arrives on the job's own thread once the work has returned.
//
// Every job ends in one of three outcomes: the work ran to its end (Finished), it
// ended early on the stop flag (Stopped), or it threw (Failed, with what it said).
// Nothing the work throws leaves the pool's thread.
//
// The work gets a stop flag to look at. Deleting the job (or stop()) sets it; a job
// deleted while its work still runs lets the work end by itself and drops its result:
// whatever the work writes must be owned by the work (shared, not the job's).
//
// The pool is the one of its kind that the job queue hands it (jobqueue.h); a job
// started without a queue runs on Qt's global pool.

#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

QT_BEGIN_NAMESPACE
class QThreadPool;
QT_END_NAMESPACE

namespace kestrune {

class WorkerJob : public QObject {
    Q_OBJECT

public:
    using Work = std::function<void(const std::atomic_bool &stop)>;
    // How far the work is; may be called from the work's thread as often as it likes.
    using Progress = std::function<void(int done, int total)>;
    using WorkWithProgress = std::function<void(const std::atomic_bool &stop, const Progress &progress)>;

    enum class Outcome { Finished, Stopped, Failed };

    explicit WorkerJob(Work work, QObject *parent = nullptr);
    explicit WorkerJob(WorkWithProgress work, QObject *parent = nullptr);
    ~WorkerJob() override;

    // The pool the work runs on (before start(); the queue sets it).
    void setPool(QThreadPool *pool) { m_pool = pool; }
    // Hands the work to the pool (once).
    void start();
    // Asks the work to end early; `finished` still follows.
    void stop();
    bool isRunning() const { return m_started && !m_done; }
    // Blocks until the work has returned (or at most `timeoutMs`, -1: no limit), without
    // running the event loop; true when it has. `finished` still comes from the loop.
    bool wait(int timeoutMs = -1) const;
    bool isStopping() const { return m_shared->stop; }

    // After `finished`: how the work ended, and for Failed what it threw.
    Outcome outcome() const { return m_shared->outcome; }
    QString failure() const { return m_shared->failure; }

Q_SIGNALS:
    // the work's own count, delivered on the job's thread
    void progress(int done, int total);
    void finished();

private:
    struct Shared {
        WorkWithProgress work;
        std::atomic_bool stop { false };
        Outcome outcome = Outcome::Finished;
        QString failure;
        // the job while it lives: progress is posted to it under the lock, so that a
        // job deleted meanwhile is never posted to
        std::mutex ownerLock;
        WorkerJob *owner = nullptr;
        std::condition_variable returned; // with ownerLock: `over` has become true
        bool over = false;
    };
    static void run(const std::shared_ptr<Shared> &shared);

    std::shared_ptr<Shared> m_shared;
    QFutureWatcher<void> m_watcher; // tells this thread when the work has returned
    QThreadPool *m_pool = nullptr;
    bool m_started = false;
    bool m_done = false;
};

} // namespace kestrune
