// SPDX-License-Identifier: GPL-3.0-or-later
// The process-job runner on small real programs (shell one-liners and FFmpeg): the three
// outcomes with their reasons, exit codes, output and log, asynchronous and blocking alike;
// the graceful stop; standard error split into lines; a job dropped while its program runs.
#include "tools/processjob.h"

#include "fftools.h"
#include "qt_printers.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>

using namespace kestrune;

namespace {

// Runs real programs through a job and compares the outcome it reports with an expected one. A
// test sets the job's public fields, then hands it to runIn(), which drives it with start() under
// a pumped event loop or with the blocking run(). Most checks are parameterised by Mode, so one
// table of cases covers both ways. Tests that have to act while the program runs do so from the
// onLine callback, which receives standard error line by line and may call stop(). The fields must
// be set before the run, and a job can be run again afterwards.
const QString kSh = QStringLiteral("/bin/sh");

// Runs the event loop until `done` holds or 20 s have passed.
template <class Pred> void pumpUntil(Pred done)
{
    // Reaching the 20 s limit is not reported here, so callers have to check their condition again
    // afterwards.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    // A condition that already holds skips the loop, as there is nothing left to wait for.
    if (!done())
        loop.exec();
}

void pumpFor(int ms)
{
    // Nothing ends this loop early, so events that should not come get the full time to show up.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs `job` with start() and checks the signal contract on the way: nothing from inside
// start(), exactly one finished(), delivered over a queued connection too, equal to outcome().
JobOutcome runAsync(ProcessJob &job)
{
    int direct = 0;
    int queued = 0;
    JobOutcome received;
    // Declared after the counters and the outcome, so it is destroyed first and both connections
    // end before the variables they write to. The job outlives this call and may be run again.
    QObject receiver;
    QObject::connect(&job, &ProcessJob::finished, &receiver, [&](const JobOutcome &) { ++direct; });
    QObject::connect(
        &job, &ProcessJob::finished, &receiver,
        [&](const JobOutcome &o) {
            received = o;
            ++queued;
        },
        Qt::QueuedConnection);
    job.start();
    EXPECT_EQ(direct, 0) << "finished() from inside start()";
    EXPECT_TRUE(job.isRunning());
    pumpUntil([&] { return queued > 0; });
    // A second finished() would arrive in this extra time and push the counts past 1.
    pumpFor(30);
    EXPECT_EQ(direct, 1);
    EXPECT_EQ(queued, 1);
    EXPECT_FALSE(job.isRunning());
    EXPECT_EQ(job.outcome().kind, received.kind);
    EXPECT_EQ(job.outcome().why, received.why);
    EXPECT_EQ(job.outcome().log, received.log);
    return received;
}

enum class Mode { Async, Blocking };

JobOutcome runIn(Mode mode, ProcessJob &job)
{
    if (mode == Mode::Async)
        return runAsync(job);
    JobOutcome o = job.run();
    // run() has to leave the job in the same state as the asynchronous way: not running, with
    // outcome() matching the returned value.
    EXPECT_FALSE(job.isRunning());
    EXPECT_EQ(job.outcome().kind, o.kind);
    return o;
}

std::string modeName(Mode mode)
{
    return mode == Mode::Async ? "Async" : "Blocking";
}

QByteArray numbers(int count)
{
    // numbers(3) gives "1\n2\n3\n", the same bytes as seq 1 3 prints.
    QByteArray text;
    for (int i = 1; i <= count; ++i)
        text += QByteArray::number(i) + '\n';
    return text;
}

// -- outcomes ------------------------------------------------------------------------------

struct OutcomeCase {
    const char *name;
    QString program;
    QStringList arguments;
    // In milliseconds; the cases that must not run out of time pass -1.
    int timeoutMs;
    bool captureStdout;
    JobOutcome::Kind kind;
    // -1 wherever the program gave no exit code of its own: not started, crashed or stopped at the
    // time limit.
    int exitCode;
    const char *why; // exact, or the start when it ends in "*"
    QByteArray standardOutput;
    QByteArray log;
    bool started;
    bool timedOut;
};

class Outcomes : public ::testing::TestWithParam<std::tuple<OutcomeCase, Mode>> { };

TEST_P(Outcomes, KindCodeReasonOutputAndLog)
{
    const auto &[c, mode] = GetParam();
    ProcessJob job(c.program, c.arguments);
    job.timeoutMs = c.timeoutMs;
    job.captureStdout = c.captureStdout;
    // Matters only to the case that hits its time limit, and keeps that one short.
    job.stopGraceMs = 100;
    const JobOutcome o = runIn(mode, job);

    EXPECT_EQ(o.kind, c.kind);
    EXPECT_EQ(o.ok(), c.kind == JobOutcome::Succeeded);
    EXPECT_EQ(o.exitCode, c.exitCode);
    const QString why = QString::fromUtf8(c.why);
    // The starred reasons go on with an error text that differs between systems, so only the part
    // before the star is compared.
    if (why.endsWith(QLatin1Char('*')))
        EXPECT_TRUE(o.why.startsWith(why.chopped(1))) << o.why.toStdString();
    else
        EXPECT_EQ(o.why, why);
    EXPECT_EQ(o.standardOutput, c.standardOutput);
    EXPECT_EQ(o.log, c.log);
    EXPECT_EQ(o.started, c.started);
    EXPECT_EQ(o.timedOut, c.timedOut);
}

// 108894 bytes, more than the 64 KiB a Linux pipe holds by default. A job that left standard error
// unread until the exit would block the program for good.
const QByteArray kLongLog = numbers(20000);

// Eight cases in two modes make 16 tests, with names such as CrashAsync. In the first case "sh"
// becomes $0 and "a b" becomes $1, so the output "out a b" shows that the arguments reach the
// program unsplit. The limit of 200 ms appears as 0.2 s in the reason. That case uses exec so that
// sleep takes the shell's place: signals reach it directly, and no child is left holding the pipes
// open.
INSTANTIATE_TEST_SUITE_P(ProcessJob, Outcomes,
    ::testing::Combine(
        ::testing::Values(
            OutcomeCase { "ExitZeroSucceeds", kSh, { "-c", "echo \"out $1\"; echo err >&2", "sh", "a b" }, -1,
                true, JobOutcome::Succeeded, 0, "", "out a b\n", "err\n", true, false },
            OutcomeCase { "StandardOutputDiscarded", kSh, { "-c", "echo out; echo err >&2" }, -1, false,
                JobOutcome::Succeeded, 0, "", "", "err\n", true, false },
            OutcomeCase { "NonZeroExitKeepsTheWholeLog", kSh,
                { "-c", "seq 1 20000 >&2; echo partial; exit 3" }, -1, true, JobOutcome::Failed, 3,
                "ended with exit code 3", "partial\n", kLongLog, true, false },
            OutcomeCase { "MissingProgram", "/nonexistent/ffmpeg", {}, -1, true, JobOutcome::Failed, -1,
                "could not be started: /nonexistent/ffmpeg: *", "", "", false, false },
            OutcomeCase { "EmptyProgram", "", {}, -1, true, JobOutcome::Failed, -1,
                "could not be started: : *", "", "", false, false },
            OutcomeCase { "Crash", kSh, { "-c", "echo dying >&2; kill -SEGV $$" }, -1, true,
                JobOutcome::Failed, -1, "crashed", "", "dying\n", true, false },
            OutcomeCase { "TimeLimitStopsIt", kSh, { "-c", "echo started >&2; exec sleep 30" }, 200, true,
                JobOutcome::Failed, -1, "did not end within 0.2 s and was stopped", "", "started\n", true,
                true },
            OutcomeCase { "EndsWithinTheTimeLimit", kSh, { "-c", "echo quick" }, 10000, true,
                JobOutcome::Succeeded, 0, "", "quick\n", "", true, false }),
        ::testing::Values(Mode::Async, Mode::Blocking)),
    [](const auto &p) { return std::string(std::get<0>(p.param).name) + modeName(std::get<1>(p.param)); });

// -- stopping ------------------------------------------------------------------------------

class Stopping : public ::testing::TestWithParam<Mode> { };

TEST_P(Stopping, FFmpegQuitsOnQ)
{
    // -re keeps FFmpeg running in real time until it is told to stop.
    ProcessJob job(
        test::ffmpegProgram(), { "-hide_banner", "-re", "-f", "lavfi", "-i", "anullsrc", "-f", "null", "-" });
    job.stopGraceMs = 15000; // so long that only "q" can end it within the test
    // Should the stop fail, the run ends at this limit as Failed and timed out, not as Stopped.
    job.timeoutMs = 20000;
    // FFmpeg prints this hint once it is reading keys, so the request is not sent too early. In
    // blocking mode this is also how stop() gets called from inside run().
    job.onLine = [&job](const QString &line) {
        if (line.contains(QLatin1String("Press [q] to stop")))
            job.stop();
    };
    const JobOutcome o = runIn(GetParam(), job);
    EXPECT_EQ(o.kind, JobOutcome::Stopped) << o.why.toStdString();
    // A stopped job reports -1 even though FFmpeg ended by itself after the "q".
    EXPECT_EQ(o.exitCode, -1);
    EXPECT_FALSE(o.timedOut);
    EXPECT_TRUE(o.why.isEmpty());
    EXPECT_TRUE(o.logText().contains(QLatin1String("[q] command received"))) << o.logText().toStdString();
}

TEST_P(Stopping, ProgramDeafToQAndTerminateIsKilled)
{
    // An ignored signal stays ignored across exec, so only the kill ends this.
    ProcessJob job(kSh, { "-c", "trap '' TERM; echo ready >&2; exec sleep 30" });
    job.stopGraceMs = 100;
    int lines = 0;
    // The script writes "ready" after setting its trap. Stopping before that line could let the
    // terminate signal end the shell, and the kill would go untested.
    job.onLine = [&](const QString &line) {
        ++lines;
        if (line == QLatin1String("ready"))
            job.stop();
    };
    const JobOutcome o = runIn(GetParam(), job);
    EXPECT_EQ(o.kind, JobOutcome::Stopped);
    EXPECT_EQ(o.exitCode, -1);
    EXPECT_EQ(o.log, "ready\n");
    EXPECT_EQ(lines, 1);
}

INSTANTIATE_TEST_SUITE_P(ProcessJob, Stopping, ::testing::Values(Mode::Async, Mode::Blocking),
    [](const auto &p) { return modeName(p.param); });

TEST(ProcessJobStop, OnlyARunningProgramIsStopped)
{
    ProcessJob job(kSh, { "-c", "echo done" });
    job.stop(); // before any start: nothing
    EXPECT_FALSE(job.isRunning());
    const JobOutcome first = runAsync(job);
    ASSERT_EQ(first.kind, JobOutcome::Succeeded);
    int more = 0;
    // No receiver limits this connection, so it also counts the later runs of the same job; the
    // count is checked before those begin.
    QObject::connect(&job, &ProcessJob::finished, [&] { ++more; });
    job.stop(); // after the end: the outcome stands
    pumpFor(30);
    EXPECT_EQ(more, 0);
    EXPECT_EQ(job.outcome().kind, JobOutcome::Succeeded);

    // the same job runs again, with a fresh outcome
    job.arguments = QStringList { "-c", "exit 4" };
    EXPECT_EQ(job.run().exitCode, 4);
    EXPECT_EQ(runAsync(job).why, QStringLiteral("ended with exit code 4"));
}

TEST(ProcessJobStop, StopWinsOverALaterTimeLimit)
{
    ProcessJob job(kSh, { "-c", "trap '' TERM; echo ready >&2; exec sleep 30" });
    // The stop begins at the "ready" line and the limit runs out at about 100 ms, inside the 300
    // ms of grace. The outcome must keep the first cause.
    job.stopGraceMs = 300;
    job.timeoutMs = 100; // runs out while the stop is under way
    job.onLine = [&](const QString &) { job.stop(); };
    const JobOutcome o = job.run();
    EXPECT_EQ(o.kind, JobOutcome::Stopped);
    EXPECT_FALSE(o.timedOut);
}

TEST(ProcessJobStop, InputCarriesOnlyTheStopRequestOrIsClosed)
{
    // cat copies its input to standard output and ends only when that input is closed. With the
    // input left open it waits until the 300 ms limit, and the stop request then comes back as its
    // output.
    ProcessJob reader(kSh, { "-c", "cat; echo eof >&2" });
    reader.timeoutMs = 300;
    reader.stopGraceMs = 200;
    const JobOutcome open = reader.run();
    EXPECT_TRUE(open.timedOut);
    EXPECT_EQ(open.standardOutput, "q\n") << "cat hands back what it was given";

    // cat now meets the end of input at once, so the shell goes on to its echo and exits well
    // within the limit.
    reader.closeStdin = true;
    const JobOutcome closed = runAsync(reader);
    EXPECT_TRUE(closed.ok()) << closed.why.toStdString();
    EXPECT_EQ(closed.standardOutput, "");
    EXPECT_EQ(closed.log, "eof\n");
}

// -- lines of standard error ---------------------------------------------------------------

struct LineCase {
    const char *name;
    const char *script; // writes to standard error
    // Expected without their line endings.
    QStringList lines;
};

class Lines : public ::testing::TestWithParam<std::tuple<LineCase, Mode>> { };

TEST_P(Lines, SplitAtReturnAndNewlineInOrder)
{
    const auto &[c, mode] = GetParam();
    ProcessJob job(kSh, { "-c", QString::fromUtf8(c.script) });
    QStringList seen;
    // Comparing the whole list checks the number and order of the lines as well as their text.
    job.onLine = [&](const QString &line) { seen << line; };
    const JobOutcome o = runIn(mode, job);
    EXPECT_TRUE(o.ok()) << o.why.toStdString();
    EXPECT_EQ(seen, c.lines);
}

// In EndingSplitAcrossWrites the pauses make "\r" and "\n" arrive separately. That "\n" still
// belongs to the "\r" after p2, so no empty line may appear between p2 and end. A last piece
// without an ending is delivered too. The octal bytes 303 274 are the UTF-8 form of ü.
INSTANTIATE_TEST_SUITE_P(ProcessJob, Lines,
    ::testing::Combine(
        ::testing::Values(LineCase { "ProgressLinesEndInReturn", "printf 'frame=1\\rframe=2\\rdone\\n' >&2",
                              { "frame=1", "frame=2", "done" } },
            LineCase { "ReturnNewlineIsOneEnding", "printf 'a\\r\\nb\\r\\n' >&2", { "a", "b" } },
            LineCase { "EndingSplitAcrossWrites",
                "printf 'p1\\r' >&2; sleep 0.05; printf 'p2\\r' >&2; sleep 0.05; printf '\\nend\\n' >&2",
                { "p1", "p2", "end" } },
            LineCase { "EmptyLinesKept", "printf 'x\\n\\ny\\n' >&2", { "x", "", "y" } },
            LineCase { "UnterminatedLastPiece", "printf 'one\\nlast' >&2", { "one", "last" } },
            LineCase { "Utf8", "printf '\\303\\274ber\\n' >&2", { QString::fromUtf8("über") } },
            LineCase { "StandardOutputIsNoLog", "echo out; echo err >&2", { "err" } }),
        ::testing::Values(Mode::Async, Mode::Blocking)),
    [](const auto &p) { return std::string(std::get<0>(p.param).name) + modeName(std::get<1>(p.param)); });

// -- a job dropped while running -----------------------------------------------------------

TEST(ProcessJobLifetime, DestroyingARunningJobKillsAndReapsItsProgram)
{
    // exec keeps the process id, so the number the shell prints is also that of the sleep.
    auto job = std::make_unique<ProcessJob>(kSh, QStringList { "-c", "echo $$ >&2; exec sleep 30" });
    pid_t pid = 0;
    job->onLine = [&](const QString &line) { pid = line.toInt(); };
    int finished = 0;
    QObject::connect(job.get(), &ProcessJob::finished, [&] { ++finished; });
    job->start();
    pumpUntil([&] { return pid > 0; });
    // Has to stop the test here: kill() with pid 0 addresses the test's own process group and
    // would succeed.
    ASSERT_GT(pid, 0);
    // Signal 0 delivers nothing and only asks whether the process exists. It succeeds for a zombie
    // too, so the failure expected after the reset means the process was reaped.
    ASSERT_EQ(::kill(pid, 0), 0);
    job.reset();
    // gone, not even a zombie
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    pumpFor(30);
    // Destroying the job is no outcome, so finished() stays silent.
    EXPECT_EQ(finished, 0);
}

TEST(ProcessJobLifetime, DeletingTheJobFromItsFinishedSignal)
{
    // A plain pointer, because the slot below deletes the job itself.
    auto *job = new ProcessJob(kSh, { "-c", "echo bye" });
    bool done = false;
    QObject::connect(job, &ProcessJob::finished, [&](const JobOutcome &o) {
        // Read before the delete, as the outcome may belong to the job.
        EXPECT_EQ(o.standardOutput, "bye\n");
        delete job;
        done = true;
    });
    job->start();
    pumpUntil([&] { return done; });
    EXPECT_TRUE(done);
    pumpFor(30); // the ended process object goes without its job
}

} // namespace
