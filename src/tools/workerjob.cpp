// SPDX-License-Identifier: GPL-3.0-or-later
#include "workerjob.h"

#include <QPromise>
#include <QThreadPool>

#include <chrono>
#include <exception>

namespace kestrune {

WorkerJob::WorkerJob(Work work, QObject *parent)
    : WorkerJob(WorkWithProgress([work = std::move(work)](const std::atomic_bool &stop, const Progress &) {
        work(stop);
    }),
        parent)
{
}

WorkerJob::WorkerJob(WorkWithProgress work, QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
{
    m_shared->work = std::move(work);
    m_shared->owner = this;
    connect(&m_watcher, &QFutureWatcher<void>::finished, this, [this] {
        m_done = true;
        Q_EMIT finished();
    });
}

WorkerJob::~WorkerJob()
{
    m_shared->stop = true;
    const std::lock_guard<std::mutex> lock(m_shared->ownerLock);
    m_shared->owner = nullptr;
}

void WorkerJob::run(const std::shared_ptr<Shared> &shared)
{
    const Progress progress = [shared](int done, int total) {
        const std::lock_guard<std::mutex> lock(shared->ownerLock);
        if (WorkerJob *job = shared->owner)
            QMetaObject::invokeMethod(
                job, [job, done, total] { Q_EMIT job->progress(done, total); }, Qt::QueuedConnection);
    };
    try {
        shared->work(shared->stop, progress);
        shared->outcome = shared->stop ? Outcome::Stopped : Outcome::Finished;
    } catch (const std::exception &e) {
        shared->outcome = Outcome::Failed;
        shared->failure = QString::fromUtf8(e.what());
    } catch (...) {
        shared->outcome = Outcome::Failed;
        shared->failure = QStringLiteral("an unknown error");
    }
}

void WorkerJob::start()
{
    if (m_started)
        return;
    m_started = true;
    auto promise = std::make_shared<QPromise<void>>();
    m_watcher.setFuture(promise->future());
    promise->start();
    QThreadPool *pool = m_pool ? m_pool : QThreadPool::globalInstance();
    pool->start([promise, shared = m_shared] {
        run(shared);
        shared->work = {}; // what the work holds goes now, not with the job
        {
            const std::lock_guard<std::mutex> lock(shared->ownerLock);
            shared->over = true;
        }
        shared->returned.notify_all();
        promise->finish(); // the outcome above is seen by the job's thread from here on
    });
}

bool WorkerJob::wait(int timeoutMs) const
{
    if (!m_started)
        return true;
    std::unique_lock<std::mutex> lock(m_shared->ownerLock);
    const auto over = [this] { return m_shared->over; };
    if (timeoutMs < 0) {
        m_shared->returned.wait(lock, over);
        return true;
    }
    return m_shared->returned.wait_for(lock, std::chrono::milliseconds(timeoutMs), over);
}

void WorkerJob::stop()
{
    m_shared->stop = true;
}

} // namespace kestrune
