// SPDX-License-Identifier: GPL-3.0-or-later
// The job queue: at most `cap` jobs of a kind run, the rest wait first in first out and
// start as places free up (a job that ends, a job that is destroyed, a higher cap); the
// kinds do not share places; real program runs end and free their place.
#include "tools/jobqueue.h"
#include "tools/processjob.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace kestrune;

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

TEST(JobQueue, ProgramRunsAndThreadsFreeTheirPlaceWhenTheyEnd)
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
    std::unique_ptr<QThread> worker(QThread::create([] { }));
    bool threadEnded = false;
    QObject::connect(worker.get(), &QThread::finished, [&threadEnded] { threadEnded = true; });
    queue.submit(JobKind::Sound, worker.get());

    QElapsedTimer clock;
    clock.start();
    while ((ended < 3 || !threadEnded) && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(ended, 3);
    EXPECT_TRUE(threadEnded);
    EXPECT_EQ(queue.running(JobKind::Probe), 0);
    EXPECT_EQ(queue.running(JobKind::Sound), 0);
}

} // namespace
