// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// JobQueue: the one place where the work that runs beside the event loop is started:
// ffprobe runs, the scan's audio extractions, the sound preparations of renders and
// the renders themselves. Each kind has a cap on how many run at once; what is
// submitted beyond it waits, first in first out, and starts when one of its kind ends.
//
// Work done inside the process (WorkerJob) runs on a thread pool of its kind's own,
// with as many threads as the kind's cap: a cap is a number of threads, and one kind
// never waits for the threads of another. Work that splits itself further (the sound
// placement's comparisons) takes spare threads of its kind's pool (pool()).
//
// A job is a QObject (a ProcessJob, a WorkerJob) that the submitter owns. The
// queue starts it (ProcessJob::start, WorkerJob::start, or a function given) and counts
// it as running until it ends (ProcessJob::finished, WorkerJob::finished) or is
// destroyed; a job destroyed while it waits is dropped. Everything runs on the
// thread that owns the queue.

#include <QList>
#include <QObject>
#include <QPointer>

#include <array>
#include <functional>
#include <memory>

QT_BEGIN_NAMESPACE
class QThreadPool;
QT_END_NAMESPACE

namespace kestrune {

class ProcessJob;
class WorkerJob;

// Alter: the rewrites of the originals' timecode (and their reverts), one file at a time.
// Decode: the LTC decoding of the scan's extracted audio, one clip after the other.
enum class JobKind { Probe, Extraction, Sound, Render, Alter, Decode };
inline constexpr size_t kJobKinds = 6;

class JobQueue : public QObject {
    Q_OBJECT

public:
    explicit JobQueue(QObject *parent = nullptr);
    // Waits for the work still running on the pools (their jobs have asked it to stop).
    ~JobQueue() override;

    // How many jobs of a kind run at once (at least 1). Raising it starts waiting jobs.
    void setCap(JobKind kind, int cap);
    int cap(JobKind kind) const { return m_kinds[index(kind)].cap; }
    int running(JobKind kind) const;
    int waiting(JobKind kind) const;

    // Queues a program run; it is started when a place of its kind is free.
    void submit(JobKind kind, ProcessJob *job);
    // Queues work for the thread pool; it is started when a place of its kind is free.
    void submit(JobKind kind, WorkerJob *job);
    // Queues any job: `start` is called when a place is free; the job counts as
    // running until done(job) or its destruction.
    void submit(JobKind kind, QObject *job, std::function<void()> start);
    void done(QObject *job);

    // Drops a job that waits (nothing happens to one that runs).
    void withdraw(QObject *job);

    // The threads of a kind: as many as its cap.
    QThreadPool *pool(JobKind kind);
    // Blocks until no work runs on the pools (whose jobs should have asked it to stop).
    void waitForPools();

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
    std::array<std::unique_ptr<QThreadPool>, kJobKinds> m_pools;
};

} // namespace kestrune
