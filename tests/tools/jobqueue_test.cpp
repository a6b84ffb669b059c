// SPDX-License-Identifier: GPL-3.0-or-later
// The job queue: at most `cap` jobs of a kind run, the rest wait first in first out and
// start as places free up (a job that ends, a job that is destroyed, a higher cap); the
// kinds do not share places nor threads; real program runs and pool work end and free
// their place. The pool work's outcomes and progress.
#include "tools/jobqueue.h"
#include "tools/processjob.h"
#include "tools/workerjob.h"

#include "eventloop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

using namespace kestrune;
using test::runUntil;

namespace {

struct Jobs {
    JobQueue queue;
    std::vector<std::unique_ptr<QObject>> jobs;
    QList<int> started; // in the order the queue started them

    QObject *add(JobKind kind)
    {
        jobs.push_back(std::make_unique<QObject>());
        QObject *job = jobs.back().get();
        const int number = static_cast<int>(jobs.size()) - 1;
        queue.submit(kind, job, [this, number] { started << number; });
        return job;
    }
};

TEST(JobQueue, RunsAtMostTheCapOfEachKindInTheOrderSubmitted)
{
    Jobs j;
    j.queue.setCap(JobKind::Extraction, 2);
    j.queue.setCap(JobKind::Render, 1);
    for (int i = 0; i < 4; ++i)
        j.add(JobKind::Extraction); // 0..3
    j.add(JobKind::Render); // 4: a place of its own kind
    EXPECT_EQ(j.started, (QList<int> { 0, 1, 4 }));
    EXPECT_EQ(j.queue.running(JobKind::Extraction), 2);
    EXPECT_EQ(j.queue.waiting(JobKind::Extraction), 2);

    j.queue.done(j.jobs[1].get()); // an ended job frees its place
    EXPECT_EQ(j.started, (QList<int> { 0, 1, 4, 2 }));
    j.jobs[0].reset(); // so does a destroyed one
    EXPECT_EQ(j.started, (QList<int> { 0, 1, 4, 2, 3 }));
    EXPECT_EQ(j.queue.waiting(JobKind::Extraction), 0);
}

TEST(JobQueue, AWithdrawnOrDestroyedWaitingJobNeverStarts)
{
    Jobs j;
    j.queue.setCap(JobKind::Probe, 1);
    for (int i = 0; i < 4; ++i)
        j.add(JobKind::Probe);
    j.queue.withdraw(j.jobs[1].get());
    j.jobs[2].reset();
    j.queue.done(j.jobs[0].get());
    EXPECT_EQ(j.started, (QList<int> { 0, 3 }));
}

TEST(JobQueue, ARaisedCapStartsWaitingJobs)
{
    Jobs j;
    j.queue.setCap(JobKind::Sound, 1);
    for (int i = 0; i < 3; ++i)
        j.add(JobKind::Sound);
    EXPECT_EQ(j.started, (QList<int> { 0 }));
    j.queue.setCap(JobKind::Sound, 3);
    EXPECT_EQ(j.started, (QList<int> { 0, 1, 2 }));
    j.queue.setCap(JobKind::Sound, 0); // at least one runs
    EXPECT_EQ(j.queue.cap(JobKind::Sound), 1);
}

TEST(JobQueue, ProgramRunsAndWorkFreeTheirPlaceWhenTheyEnd)
{
    JobQueue queue;
    queue.setCap(JobKind::Probe, 1);
    std::vector<std::unique_ptr<ProcessJob>> runs;
    int ended = 0;
    for (int i = 0; i < 3; ++i) {
        runs.push_back(std::make_unique<ProcessJob>(QStringLiteral("/bin/sh"),
            QStringList { QStringLiteral("-c"), QStringLiteral("exit 0") }));
        QObject::connect(runs.back().get(), &ProcessJob::finished, [&ended] { ++ended; });
        queue.submit(JobKind::Probe, runs.back().get());
    }
    EXPECT_TRUE(runs[0]->isRunning());
    EXPECT_FALSE(runs[1]->isRunning());
    WorkerJob worker([](const std::atomic_bool &) { });
    bool workEnded = false;
    QObject::connect(&worker, &WorkerJob::finished, [&workEnded] { workEnded = true; });
    queue.submit(JobKind::Sound, &worker);

    EXPECT_TRUE(runUntil([&] { return ended == 3 && workEnded; }));
    EXPECT_EQ(queue.running(JobKind::Probe), 0);
    EXPECT_EQ(queue.running(JobKind::Sound), 0);
}

// A kind's cap is its number of threads: with the work of one kind holding all its
// threads, no more of it runs at once, and another kind's work still gets threads of
// its own (the machine's shared pool has only as many as it has cores).
TEST(JobQueue, ACapIsTheThreadsOfItsKindAndKindsDoNotShareThem)
{
    JobQueue queue;
    queue.setCap(JobKind::Sound, 2);
    queue.setCap(JobKind::Extraction, 1);
    std::mutex lock;
    std::condition_variable changed;
    int inside = 0;
    int most = 0;
    bool release = false;
    const auto blocker = [&](const std::atomic_bool &) {
        std::unique_lock hold(lock);
        most = std::max(most, ++inside);
        changed.notify_all();
        changed.wait(hold, [&] { return release; });
        --inside;
    };
    std::vector<std::unique_ptr<WorkerJob>> sound;
    int soundEnded = 0;
    for (int i = 0; i < 4; ++i) {
        sound.push_back(std::make_unique<WorkerJob>(blocker));
        QObject::connect(sound.back().get(), &WorkerJob::finished, [&soundEnded] { ++soundEnded; });
        queue.submit(JobKind::Sound, sound.back().get());
    }
    EXPECT_EQ(queue.pool(JobKind::Sound)->maxThreadCount(), 2);
    {
        std::unique_lock hold(lock);
        changed.wait(hold, [&] { return inside == 2; });
    }
    // the sound threads are all taken: an extraction runs all the same
    WorkerJob extraction([](const std::atomic_bool &) { });
    bool extracted = false;
    QObject::connect(&extraction, &WorkerJob::finished, [&extracted] { extracted = true; });
    queue.submit(JobKind::Extraction, &extraction);
    EXPECT_TRUE(runUntil([&] { return extracted; }));
    {
        const std::lock_guard hold(lock);
        release = true;
        changed.notify_all();
    }
    EXPECT_TRUE(runUntil([&] { return soundEnded == 4; }));
    EXPECT_EQ(most, 2);
}

// Whatever the work does, the job ends in one of its three outcomes and says so; the
// thread it ran on lives on.
TEST(WorkerJob, EndsInOneOfThreeOutcomesWhateverTheWorkThrows)
{
    struct Case {
        const char *name;
        std::function<void(const std::atomic_bool &)> work;
        bool stopFirst;
        WorkerJob::Outcome outcome;
        QString failure;
    };
    const std::vector<Case> cases {
        { "returns", [](const std::atomic_bool &) { }, false, WorkerJob::Outcome::Finished, {} },
        { "stopped", [](const std::atomic_bool &) { }, true, WorkerJob::Outcome::Stopped, {} },
        { "throws a std exception", [](const std::atomic_bool &) { throw std::runtime_error("disk gone"); }, false,
            WorkerJob::Outcome::Failed, QStringLiteral("disk gone") },
        { "throws anything else", [](const std::atomic_bool &) { throw 42; }, false, WorkerJob::Outcome::Failed,
            QStringLiteral("an unknown error") },
    };
    JobQueue queue;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WorkerJob job(c.work);
        bool ended = false;
        QObject::connect(&job, &WorkerJob::finished, [&ended] { ended = true; });
        if (c.stopFirst)
            job.stop();
        queue.submit(JobKind::Probe, &job);
        ASSERT_TRUE(runUntil([&] { return ended; }));
        EXPECT_EQ(job.outcome(), c.outcome);
        EXPECT_EQ(job.failure(), c.failure);
        EXPECT_EQ(queue.running(JobKind::Probe), 0);
    }
}

// Progress posted by the work arrives on the job's thread; a job deleted while its work
// still posts is never posted to.
TEST(WorkerJob, ProgressArrivesInOrderAndNeverReachesADeletedJob)
{
    JobQueue queue;
    QList<int> seen;
    {
        WorkerJob job([](const std::atomic_bool &, const WorkerJob::Progress &progress) {
            for (int i = 1; i <= 3; ++i)
                progress(i, 3);
        });
        bool ended = false;
        QObject::connect(&job, &WorkerJob::progress, [&seen](int done, int) { seen << done; });
        QObject::connect(&job, &WorkerJob::finished, [&ended] { ended = true; });
        queue.submit(JobKind::Sound, &job);
        ASSERT_TRUE(runUntil([&] { return ended && seen.size() == 3; }));
    }
    EXPECT_EQ(seen, (QList<int> { 1, 2, 3 }));

    std::atomic_bool posting { false };
    auto job = std::make_unique<WorkerJob>([&posting](const std::atomic_bool &stop, const WorkerJob::Progress &progress) {
        while (!stop) {
            progress(1, 1);
            posting = true;
        }
    });
    int late = 0;
    QObject::connect(job.get(), &WorkerJob::progress, [&late] { ++late; });
    queue.submit(JobKind::Sound, job.get());
    while (!posting)
        QThread::yieldCurrentThread();
    job.reset(); // stops the work; what it posted meanwhile goes with the job
    QCoreApplication::processEvents();
    queue.pool(JobKind::Sound)->waitForDone();
    QCoreApplication::processEvents();
    SUCCEED(); // under the sanitizers: no use of the deleted job
}

} // namespace
