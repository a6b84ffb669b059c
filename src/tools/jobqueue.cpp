// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobqueue.h"

#include "processjob.h"
#include "workerjob.h"

#include <QThreadPool>

#include <algorithm>

namespace kestrune {

JobQueue::JobQueue(QObject *parent)
    : QObject(parent)
{
}

JobQueue::~JobQueue()
{
    waitForPools();
}

void JobQueue::waitForPools()
{
    for (auto &pool : m_pools)
        if (pool)
            pool->waitForDone();
}

QThreadPool *JobQueue::pool(JobKind kind)
{
    std::unique_ptr<QThreadPool> &pool = m_pools[index(kind)];
    if (!pool) {
        pool = std::make_unique<QThreadPool>();
        pool->setMaxThreadCount(cap(kind));
    }
    return pool.get();
}

void JobQueue::setCap(JobKind kind, int cap)
{
    m_kinds[index(kind)].cap = std::max(1, cap);
    if (QThreadPool *threads = m_pools[index(kind)].get())
        threads->setMaxThreadCount(m_kinds[index(kind)].cap);
    startDue(kind);
}

void JobQueue::prune(Kind &kind)
{
    kind.running.removeIf([](const QPointer<QObject> &job) { return job.isNull(); });
    kind.waiting.removeIf([](const Waiting &w) { return w.job.isNull(); });
}

int JobQueue::running(JobKind kind) const
{
    const Kind &k = m_kinds[index(kind)];
    return static_cast<int>(
        std::count_if(k.running.cbegin(), k.running.cend(), [](const QPointer<QObject> &j) { return !j.isNull(); }));
}

int JobQueue::waiting(JobKind kind) const
{
    const Kind &k = m_kinds[index(kind)];
    return static_cast<int>(
        std::count_if(k.waiting.cbegin(), k.waiting.cend(), [](const Waiting &w) { return !w.job.isNull(); }));
}

void JobQueue::submit(JobKind kind, ProcessJob *job)
{
    connect(job, &ProcessJob::finished, this, [this, job] { done(job); });
    submit(kind, job, [job] { job->start(); });
}

void JobQueue::submit(JobKind kind, WorkerJob *job)
{
    connect(job, &WorkerJob::finished, this, [this, job] { done(job); });
    job->setPool(pool(kind));
    submit(kind, job, [job] { job->start(); });
}

void JobQueue::submit(JobKind kind, QObject *job, std::function<void()> start)
{
    // a job that goes away gives its place back (or leaves the line)
    connect(job, &QObject::destroyed, this, [this, kind] {
        prune(m_kinds[index(kind)]);
        startDue(kind);
    });
    m_kinds[index(kind)].waiting.append({ job, std::move(start) });
    startDue(kind);
}

void JobQueue::done(QObject *job)
{
    for (size_t i = 0; i < m_kinds.size(); ++i) {
        Kind &k = m_kinds[i];
        if (k.running.removeAll(job) > 0) {
            startDue(static_cast<JobKind>(i));
            return;
        }
    }
}

void JobQueue::withdraw(QObject *job)
{
    for (Kind &k : m_kinds)
        k.waiting.removeIf([job](const Waiting &w) { return w.job == job; });
}

void JobQueue::startDue(JobKind kind)
{
    Kind &k = m_kinds[index(kind)];
    prune(k);
    while (!k.waiting.isEmpty() && k.running.size() < k.cap) {
        Waiting next = k.waiting.takeFirst();
        if (next.job.isNull())
            continue;
        k.running.append(next.job);
        // starting may end the job at once (a program that cannot be found reports from
        // the event loop, but a function may call done() right away)
        next.start();
        prune(k);
    }
}

} // namespace kestrune
