// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// JobQueue: the one place where the work that runs beside the event loop is started:
// ffprobe runs, the scan's audio extractions, the sound preparations of renders and
// the renders themselves. Each kind has a cap on how many run at once; what is
// submitted beyond it waits, first in first out, and starts when one of its kind ends.
//
// A job is a QObject (a ProcessJob, a worker thread) that the submitter owns. The
// queue starts it (ProcessJob::start, QThread::start, or a function given) and counts
// it as running until it ends (ProcessJob::finished, QThread::finished) or is
// destroyed; a job destroyed while it waits is dropped. Everything runs on the
// thread that owns the queue.

#include <QList>
#include <QObject>
#include <QPointer>

#include <array>
#include <functional>

QT_BEGIN_NAMESPACE
class QThread;
QT_END_NAMESPACE

namespace kestrune {

class ProcessJob;
class WorkerJob;

// Alter: the rewrites of the originals' timecode (and their reverts), one file at a time.
enum class JobKind { Probe, Extraction, Sound, Render, Alter };
inline constexpr size_t kJobKinds = 5;

class JobQueue : public QObject {
    Q_OBJECT

public:
    explicit JobQueue(QObject *parent = nullptr);

    // How many jobs of a kind run at once (at least 1). Raising it starts waiting jobs.
    void setCap(JobKind kind, int cap);
    int cap(JobKind kind) const { return m_kinds[index(kind)].cap; }
    int running(JobKind kind) const;
    int waiting(JobKind kind) const;

    // Queues a program run; it is started when a place of its kind is free.
    void submit(JobKind kind, ProcessJob *job);
    // Queues a worker thread; it is started when a place of its kind is free.
    void submit(JobKind kind, QThread *thread);
    // Queues work for the thread pool; it is started when a place of its kind is free.
    void submit(JobKind kind, WorkerJob *job);
    // Queues any job: `start` is called when a place is free; the job counts as
    // running until done(job) or its destruction.
    void submit(JobKind kind, QObject *job, std::function<void()> start);
    void done(QObject *job);

    // Drops a job that waits (nothing happens to one that runs).
    void withdraw(QObject *job);

private:
    struct Waiting {
        QPointer<QObject> job;
        std::function<void()> start;
    };
    struct Kind {
        int cap = 1;
        QList<QPointer<QObject>> running;
        QList<Waiting> waiting;
    };
    static size_t index(JobKind kind) { return static_cast<size_t>(kind); }
    void startDue(JobKind kind);
    void prune(Kind &kind);

    std::array<Kind, kJobKinds> m_kinds;
};

} // namespace kestrune
