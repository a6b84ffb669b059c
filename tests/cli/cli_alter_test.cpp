// SPDX-License-Identifier: GPL-3.0-or-later
// kestrune-cli sync --alter-ltc / --alter-slaves and kestrune-cli revert on clips made
// at run time: what the JSON says of each file, what ffprobe then reads from the files,
// and the files that are left alone, also when Ctrl+C stops the writing.

#include "clirun.h"
#include "fftools.h"
#include "scanclips.h"
#include "testfiles.h"

#include "qt_printers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

using nlohmann::json;
using namespace scantest;
using kestrune::test::CliRun;
using kestrune::test::interruptCli;
using kestrune::test::Interrupted;
using kestrune::test::readFile;
using kestrune::test::runCli;

// What ffprobe reads from a file: every "timecode" tag (container and streams) and the
// BWF time reference ("" when there is none).
struct Probed {
    std::set<std::string> timecodes;
    std::string timeReference;
};

Probed ffprobe(const QString &file)
{
    const kestrune::test::ToolRun r = kestrune::test::runFfprobe(
        { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
            QStringLiteral("format_tags:stream_tags"), QStringLiteral("-of"), QStringLiteral("json"), file });
    const json j = json::parse(r.out.toStdString());
    Probed out;
    auto take = [&](const json &owner) {
        const json tags = owner.value("tags", json::object());
        if (tags.contains("timecode"))
            out.timecodes.insert(tags["timecode"].get<std::string>());
        if (tags.contains("time_reference"))
            out.timeReference = tags["time_reference"].get<std::string>();
    };
    take(j.value("format", json::object()));
    for (const json &s : j.value("streams", json::array()))
        take(s);
    return out;
}

json altered(const QString &file, const char *timecode)
{
    return { { "file", file.toStdString() }, { "altered", true }, { "timecode", timecode } };
}

json reverted(const QString &file, const char *timecode)
{
    return { { "file", file.toStdString() }, { "reverted", true }, { "timecode", timecode } };
}

class CliAlter : public ::testing::Test {
protected:
    // The originals, made once; every test works on copies of its own.
    static void SetUpTestSuite()
    {
        originals = new QTemporaryDir;
        // a camera: LTC 10:00:00:00 on its second stream, own clock 01:00:00:00
        ASSERT_EQ(makeCameraClip(original("cam.mov"),
                      { std::vector<ChannelContent>(1), ltcOn(2, 1, ltcAt(10, 0, 0, 0)) }, 3,
                      QStringLiteral("01:00:00:00")),
            QString());
        // a recorder with LTC 11:00:00:00
        writeWav(original("rec.wav"), ltcOn(2, 0, ltcAt(11, 0, 0, 0)), 3);
        // a slave whose clock runs on LTC time, inside the camera's LTC span, and one far from it
        ASSERT_EQ(makeCameraClip(original("s1.mov"), { std::vector<ChannelContent>(1) }, 1,
                      QStringLiteral("10:00:01:00")),
            QString());
        // a slave whose clock runs with the camera's, inside its span
        ASSERT_EQ(makeCameraClip(original("c1.mov"), { std::vector<ChannelContent>(1) }, 1,
                      QStringLiteral("01:00:01:00")),
            QString());
        ASSERT_EQ(makeCameraClip(original("far.mov"), { std::vector<ChannelContent>(1) }, 1,
                      QStringLiteral("05:00:00:00")),
            QString());
        // a camera without a timecode of its own, LTC 12:00:00:00 on its sound
        ASSERT_EQ(makeCameraClip(original("notc.mov"), { ltcOn(1, 0, ltcAt(12, 0, 0, 0)) }, 3, QString()), QString());
    }
    static void TearDownTestSuite()
    {
        delete originals;
        originals = nullptr;
    }
    static QString original(const char *name)
    {
        return QDir(originals->path()).filePath(QString::fromLatin1(name));
    }

    // A copy of the original `name` at `to` (a path in the test's own folder).
    QString copy(const char *name, const char *to)
    {
        const QString path = work.filePath(QString::fromLatin1(to));
        QDir().mkpath(QFileInfo(path).path());
        EXPECT_TRUE(QFile::copy(original(name), path)) << to;
        return path;
    }

    QTemporaryDir work;
    static inline QTemporaryDir *originals = nullptr;
};

// The clock rule: matched on LTC (the slave's clock runs on LTC time) the cameras get
// LTC time and the slave keeps it, or the slave gets the cameras' clock and the
// cameras keep it; both at once are refused. Matched on own clocks (a slave on the
// cameras' clock) both get LTC time, the slave first.
TEST_F(CliAlter, PictureAndSoundEndOnOneClock)
{
    const struct {
        const char *name;
        QStringList options;
        int status;
        const char *cam; // what the files show afterwards
        const char *slave;
        const char *warning; // on standard error; "" none
    } cases[] = {
        { "on LTC, LTC clips", { "--alter-ltc" }, 0, "10:00:00:00", "10:00:01:00", "" },
        { "on LTC, slaves", { "--alter-slaves" }, 0, "01:00:00:00", "01:00:01:00", "" },
        { "on LTC, both", { "--alter-ltc", "--alter-slaves" }, 2, "01:00:00:00", "10:00:01:00",
            "would leave picture and sound on different clocks" },
        { "own clocks, both", { "--match-on-ltc", "off", "--alter-ltc", "--alter-slaves" }, 0, "10:00:00:00",
            "10:00:01:00", "" },
        { "own clocks, slaves", { "--match-on-ltc", "off", "--alter-slaves" }, 0, "01:00:00:00",
            "10:00:01:00", "until \"Alter LTC clips\"" },
        { "own clocks, LTC clips", { "--match-on-ltc", "off", "--alter-ltc" }, 0, "10:00:00:00",
            "01:00:01:00", "Run \"Alter Slave clips\" first" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(work.filePath("ltc")).removeRecursively();
        QDir(work.filePath("slaves")).removeRecursively();
        const QString cam = copy("cam.mov", "ltc/cam.mov");
        const bool onLtc = !c.options.contains("off");
        // on LTC the slave's clock runs on LTC time, else on the camera's
        const QString slave = copy(onLtc ? "s1.mov" : "c1.mov", "slaves/s.mov");
        const CliRun r = runCli(
            QStringList { "sync", "--ltc", work.filePath("ltc"), "--slaves", work.filePath("slaves") } + c.options);
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        EXPECT_EQ(ffprobe(cam).timecodes, std::set<std::string> { c.cam });
        EXPECT_EQ(ffprobe(slave).timecodes, std::set<std::string> { c.slave });
        if (*c.warning)
            EXPECT_TRUE(r.err.contains(QString::fromLatin1(c.warning))) << r.err.toStdString();
        else
            EXPECT_FALSE(r.err.contains("warning: ")) << r.err.toStdString();
        // the JSON says what the files show
        for (const json &o : r.out.is_object() ? r.out.value("altered", json::array()) : json::array())
            EXPECT_EQ(ffprobe(QString::fromStdString(o["file"])).timecodes,
                std::set<std::string> { o.value("timecode", "") })
                << o.dump();
    }
}

TEST_F(CliAlter, AltersBothListsThenRevertBringsBackTheOriginals)
{
    const QString cam = copy("cam.mov", "ltc/cam.mov");
    const QString rec = copy("rec.wav", "ltc/rec.wav");
    const QString s1 = copy("c1.mov", "slaves/s1.mov");

    const CliRun sync = runCli({ "sync", "--ltc", work.filePath("ltc"), "--slaves", work.filePath("slaves"),
        "--match-on-ltc", "off", "--alter-ltc", "--alter-slaves" });
    ASSERT_EQ(sync.status, 0) << sync.err.toStdString();
    // the LTC clips get their LTC; the slave (on the camera's clock) LTC time too
    EXPECT_EQ(sync.out.value("altered", json()),
        json::array(
            { altered(cam, "10:00:00:00"), altered(rec, "11:00:00:00"), altered(s1, "10:00:01:00") }));
    // the lists are reported as the scan and the matching left them, before the change
    EXPECT_EQ(sync.out["ltcClips"][0]["ltc"], "10:00:00:00");
    EXPECT_EQ(sync.out["slaves"][0]["newTc"], "10:00:01:00");

    EXPECT_EQ(ffprobe(cam).timecodes, std::set<std::string> { "10:00:00:00" });
    EXPECT_EQ(ffprobe(s1).timecodes, std::set<std::string> { "10:00:01:00" });
    // the time reference in samples: 11:00:00:00 as the scan found it, within a millisecond
    EXPECT_NEAR(std::stod(ffprobe(rec).timeReference), 11.0 * 3600 * 48000, 48);

    const CliRun back = runCli({ "revert", cam, work.filePath("slaves") });
    ASSERT_EQ(back.status, 0) << back.err.toStdString();
    EXPECT_EQ(back.out, json::array({ reverted(cam, "01:00:00:00"), reverted(s1, "01:00:01:00") }));
    EXPECT_EQ(ffprobe(cam).timecodes, std::set<std::string> { "01:00:00:00" });
    EXPECT_EQ(ffprobe(s1).timecodes, std::set<std::string> { "01:00:01:00" });

    // A second revert must not bring the rewritten movie back (the file keeps it as a
    // "free" atom): the files are left as they are.
    const QByteArray camReverted = readFile(cam);
    const CliRun again = runCli({ "revert", cam, s1 });
    EXPECT_EQ(again.status, 1);
    ASSERT_EQ(again.out.size(), 2u) << again.out.dump();
    for (const json &o : again.out) {
        EXPECT_EQ(o["reverted"], false) << o.dump();
        EXPECT_NE(o.value("why", "").find("original"), std::string::npos) << o.dump();
    }
    EXPECT_EQ(readFile(cam), camReverted);
    EXPECT_EQ(ffprobe(s1).timecodes, std::set<std::string> { "01:00:01:00" });
}

// A file without a timecode of its own says so (null), before the change and after a revert.
TEST_F(CliAlter, NoTimecodeIsNullNotMidnight)
{
    const QString cam = copy("notc.mov", "ltc/notc.mov");
    const CliRun before = runCli({ "probe", cam });
    ASSERT_EQ(before.status, 0) << before.err.toStdString();
    EXPECT_TRUE(before.out.at(0)["tc"].is_null()) << before.out.dump();

    const CliRun sync = runCli({ "sync", "--ltc", cam, "--alter-ltc" });
    ASSERT_EQ(sync.status, 0) << sync.err.toStdString();
    EXPECT_EQ(sync.out.value("altered", json()), json::array({ altered(cam, "12:00:00:00") }));
    EXPECT_EQ(ffprobe(cam).timecodes, std::set<std::string> { "12:00:00:00" });

    const CliRun back = runCli({ "revert", cam });
    ASSERT_EQ(back.status, 0) << back.err.toStdString();
    EXPECT_EQ(back.out, json::array({ { { "file", cam.toStdString() }, { "reverted", true }, { "timecode", nullptr } } }));
    EXPECT_TRUE(ffprobe(cam).timecodes.empty());
}

TEST_F(CliAlter, FilesThatAreNotChanged)
{
    const QString cam = copy("cam.mov", "ltc/cam.mov");
    const QString far = copy("far.mov", "far/far.mov");
    const QString plain = copy("s1.mov", "plain/s1.mov"); // never altered
    const QString rec = copy("rec.wav", "rec/rec.wav");
    const QByteArray camBefore = readFile(cam);

    const struct {
        QStringList args;
        int status;
        QString file; // the one file reported, and left unchanged
        const char *key; // "altered" or "reverted"
        const char *why;
    } cases[] = {
        // the slave overlaps no LTC clip and no matched neighbour gives it a start
        { { "sync", "--ltc", cam, "--slaves", far, "--alter-slaves" }, 1, far, "altered", "start unknown" },
        { { "revert", plain }, 1, plain, "reverted", "no backup movie to bring back" },
        // a WAV file keeps no backup; it is not even read (a WAV without "bext" would receive one)
        { { "revert", work.filePath("rec") }, 1, rec, "reverted", "not a QuickTime-family file" },
    };
    for (const auto &c : cases) {
        const QByteArray before = readFile(c.file);
        const CliRun r = runCli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.join(' ').toStdString() << "\n" << r.err.toStdString();
        const json list = c.args.first() == "sync" ? r.out.value("altered", json()) : r.out;
        ASSERT_EQ(list.size(), 1u) << r.out.dump();
        EXPECT_EQ(list[0]["file"], c.file.toStdString());
        EXPECT_EQ(list[0][c.key], false);
        EXPECT_NE(list[0].value("why", "").find(c.why), std::string::npos) << list[0].dump();
        EXPECT_TRUE(r.err.contains(c.file)) << r.err.toStdString();
        EXPECT_EQ(readFile(c.file), before) << c.file.toStdString();
    }
    EXPECT_EQ(readFile(cam), camBefore); // only the slaves were to be altered

    // bad usage: nothing is changed, nothing printed
    const struct {
        QStringList args;
        const char *message;
    } usage[] = {
        { { "revert" }, "give at least one file or folder" },
        { { "revert", plain, work.filePath("nowhere.mov") }, "no such file or folder" },
    };
    for (const auto &c : usage) {
        const CliRun r = runCli(c.args);
        EXPECT_EQ(r.status, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.out.is_null()) << r.out.dump();
        EXPECT_TRUE(r.err.contains(QString::fromLatin1(c.message))) << r.err.toStdString();
    }
}

// Ctrl+C while the LTC clips are written: the file being written is finished (or, when
// FFmpeg got the signal too, left as it was), no file after it is touched, the JSON says
// which is which, and the command ends with status 130.
TEST_F(CliAlter, CtrlCStopsAfterTheFileBeingWritten)
{
    const struct {
        const char *name;
        bool group;
    } cases[] = {
        { "SIGINT to kestrune-cli alone", false },
        { "SIGINT to its process group, FFmpeg too, as Ctrl+C in a terminal", true },
    };
    const QByteArray camBytes = readFile(original("cam.mov"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(work.filePath("ltc")).removeRecursively();
        QStringList files;
        for (const char *name : { "ltc/a.mov", "ltc/b.mov", "ltc/c.mov", "ltc/d.mov", "ltc/e.mov", "ltc/f.mov" })
            files << copy("cam.mov", name);
        const Interrupted r = interruptCli({ "sync", "--ltc", work.filePath("ltc"), "--alter-ltc" },
            QRegularExpression(QStringLiteral("Altering 2 of 6: b\\.mov")), c.group);
        ASSERT_TRUE(r.sent) << r.err.toStdString();
        EXPECT_TRUE(r.exitedNormally) << r.err.toStdString();
        EXPECT_EQ(r.status, 130) << r.err.toStdString();
        EXPECT_TRUE(r.err.endsWith(QStringLiteral("kestrune-cli: sync: stopped\n"))) << r.err.toStdString();
        // the report: every file, each either whole with the new timecode or as it was
        ASSERT_TRUE(r.out.is_object()) << r.err.toStdString();
        const json list = r.out.value("altered", json::array());
        ASSERT_EQ(list.size(), 6u) << r.out.dump();
        int stopped = 0;
        for (int i = 0; i < 6; ++i) {
            const json &o = list[static_cast<size_t>(i)];
            SCOPED_TRACE(o.dump());
            EXPECT_EQ(o["file"], files[i].toStdString());
            if (o["altered"].get<bool>()) {
                EXPECT_EQ(o["timecode"], "10:00:00:00");
                EXPECT_EQ(ffprobe(files[i]).timecodes, std::set<std::string> { "10:00:00:00" });
            } else {
                EXPECT_TRUE(readFile(files[i]) == camBytes);
                stopped += o["why"] == "stopped before this file" ? 1 : 0;
            }
        }
        EXPECT_EQ(list[0]["altered"], true);
        EXPECT_GE(stopped, 1);
        EXPECT_EQ(QDir(work.filePath("ltc")).entryList(QDir::Files),
            QStringList({ "a.mov", "b.mov", "c.mov", "d.mov", "e.mov", "f.mov" }));
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
