// SPDX-License-Identifier: GPL-3.0-or-later
#include "workerjob.h"

#include <QPromise>
#include <QThreadPool>

namespace kestrune {

WorkerJob::WorkerJob(Work work, QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
{
    m_shared->work = std::move(work);
    connect(&m_watcher, &QFutureWatcher<void>::finished, this, [this] {
        m_done = true;
        Q_EMIT finished();
    });
}

WorkerJob::~WorkerJob()
{
    m_shared->stop = true;
}

void WorkerJob::start()
{
    if (m_started)
        return;
    m_started = true;
    auto promise = std::make_shared<QPromise<void>>();
    m_watcher.setFuture(promise->future());
    promise->start();
    QThreadPool::globalInstance()->start([promise, shared = m_shared] {
        shared->work(shared->stop);
        shared->work = {}; // what the work holds goes now, not with the job
        promise->finish();
    });
}

void WorkerJob::stop()
{
    m_shared->stop = true;
}

} // namespace kestrune
