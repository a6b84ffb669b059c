// SPDX-License-Identifier: GPL-3.0-or-later
// Running FFmpeg and friends: the availability test on real and fake executables, the blocking
// runner's capture and time limit, and the fixed argument conventions.
#include "tools/ffrun.h"
#include "fetch/findffmpeg.h"

#include "fftools.h"
#include "qt_printers.h"
#include "testfiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrune;

namespace {

// Writes an executable shell script and returns its path.
QString script(const QTemporaryDir &dir, const QString &name, const QByteArray &body)
{
    const QString path = dir.filePath(name);
    // EXPECT_TRUE, as the fatal ASSERT_TRUE returns no value and does not compile in a function
    // that returns a QString.
    EXPECT_TRUE(test::writeFile(path, "#!/bin/sh\n" + body + "\n")) << path.toStdString();
    // A newly written file has no execute permission, so the script could not be started without
    // this.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

struct TryCase {
    const char *name;
    QByteArray scriptBody; // empty: use `path` as it is
    QString path;
    bool works;
};
void PrintTo(const TryCase &c, std::ostream *os)
{
    *os << c.name;
}

class TryFFmpegTest : public ::testing::TestWithParam<TryCase> { };

TEST_P(TryFFmpegTest, AnnouncesVersionOnStandardError)
{
    const TryCase &c = GetParam();
    QTemporaryDir dir;
    const QString path = c.scriptBody.isEmpty() ? c.path : script(dir, "tool", c.scriptBody);
    EXPECT_EQ(FindFFmpeg::tryFFmpeg(path), c.works);
}

// The word must come on standard error, in any letter case, and the exit code does not count:
// AnyLetterCase exits with 3 and still works, while a version on standard output alone does not.
INSTANTIATE_TEST_SUITE_P(Tools, TryFFmpegTest,
    ::testing::Values(TryCase { "RealFFmpeg", {}, test::ffmpegProgram(), true },
        TryCase { "RealFFprobe", {}, test::ffprobeProgram(), true },
        TryCase { "Missing", {}, "/nonexistent/ffmpeg", false }, TryCase { "EmptyPath", {}, "", false },
        TryCase { "NotExecutable", {}, "/etc/hostname", false },
        TryCase { "NoVersionWord", "echo 'usage: tool [options]' >&2; exit 1", {}, false },
        TryCase { "VersionOnStdoutOnly", "echo 'tool version 1.0'", {}, false },
        TryCase { "AnyLetterCase", "echo 'Tool VERSION 1.0' >&2; exit 3", {}, true }),
    [](const auto &p) { return std::string(p.param.name); });

TEST(RunBlocking, CapturesBothStreamsAndExitCode)
{
    QTemporaryDir dir;
    const QString tool = script(dir, "tool", "echo \"out $1\"; echo \"err $2\" >&2; exit 7");
    const RunResult r = runBlocking(tool, { "a b", "ü" });
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(r.outputText(), "out a b\n"); // one argument, no shell splitting
    // The ü goes into the script as an argument and comes back through errorText(), so both ways
    // must keep it as UTF-8.
    EXPECT_EQ(r.errorText(), QString::fromUtf8("err ü\n"));

    RunOptions quiet;
    // The script still prints "out" without arguments, so an empty result can only come from this
    // option.
    quiet.captureStdout = false;
    EXPECT_TRUE(runBlocking(tool, {}, quiet).standardOutput.isEmpty());
}

TEST(RunBlocking, TimeLimitKillsAHangingProgram)
{
    QTemporaryDir dir;
    RunOptions options;
    options.timeoutMs = 200;
    // exec puts sleep in the place of the shell, so the kill hits the hanging program itself;
    // otherwise sleep could live on as a child and hold the pipes open. Text written before the
    // limit is kept.
    const RunResult r = runBlocking(script(dir, "hang", "echo started >&2; exec sleep 30"), {}, options);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.errorText(), "started\n");
}

TEST(RunBlocking, StandardInputIsClosed)
{
    RunOptions options;
    // Only a guard: if standard input stayed open, cat would wait for ever, and the limit turns
    // that into a failed check.
    options.timeoutMs = 10000;
    const RunResult r = runBlocking("/bin/sh", { "-c", "cat; echo eof >&2" }, options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.errorText(), "eof\n");
}

TEST(RunBlocking, MissingProgramDoesNotStart)
{
    const RunResult r = runBlocking("/nonexistent/ffmpeg", {});
    EXPECT_FALSE(r.started);
    // -1 also comes back after a timeout; started and timedOut tell the two cases apart.
    EXPECT_EQ(r.exitCode, -1);
}

TEST(FFmpegArguments, FixedConventions)
{
    // FFmpeg applies options to the next file named, so the given arguments must stay ahead of the
    // output. -y overwrites without asking, and false as third argument leaves out -hide_banner.
    EXPECT_EQ(ffmpegArguments({ "-i", "in.mov", "-ac", "1" }, "/t/out.wav"),
        QStringList({ "-hide_banner", "-i", "in.mov", "-ac", "1", "/t/out.wav", "-y" }));
    EXPECT_EQ(
        ffmpegArguments({ "-f", "lavfi" }, "s.wav", false), QStringList({ "-f", "lavfi", "s.wav", "-y" }));
}

} // namespace
