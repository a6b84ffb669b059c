// SPDX-License-Identifier: GPL-3.0-or-later
// A generated shoot day of mixed rates through kestrune-cli, read back by ffprobe and
// MediaInfo: what Alter writes into each file is the time of day of its first frame,
// counted at the rate the file's own timecode counts (whatever the project rate);
// renders with "Retain subfolders" land inside the output folder; taking clips in,
// probing, scanning, both timelines and a render change no byte of a source file.
//
// The day (LTC from libltc on each camera's sound):
//   CamA/a25.mov        25 fps,     LTC 25 fps    10:00:00:00, own clock 01:00:00:00
//   CamA/d25df.mov      25 fps,     LTC 29.97 DF  10:00:20;00, own clock 04:00:00:00
//   CamB/b2398.mov      23.976 fps, LTC 23.976    13:20:00:00, own clock 02:00:00:00
//   CamB/Long/c2997.mov 29.97 fps,  LTC 29.97 DF  10:00:10;00, own clock 03:00:00;00
//   Sound/rec.wav       a recorder without "bext" (its clock from its creation time)

#include "clirun.h"
#include "fftools.h"
#include "hostilenames.h"
#include "scanclips.h"

#include "qt_printers.h"
#include "timecode/timecode.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace {

using nlohmann::json;
using namespace scantest;
using kestrune::test::CliRun;
using kestrune::test::runCli;
using kestrune::test::hostile::filesBelow;

QString toolOutput(const QString &program, const QStringList &args)
{
    return QString::fromUtf8(kestrune::test::runTool(program, args).out).trimmed();
}

// The start timecode as ffprobe reads it (the first "timecode" tag of any stream).
QString ffprobeTimecode(const QString &file)
{
    return toolOutput(kestrune::test::ffprobeProgram(),
        { "-v", "error", "-show_entries", "stream_tags=timecode", "-of", "default=nw=1:nk=1", file })
        .section(QLatin1Char('\n'), 0, 0);
}

QString mediainfoTimecode(const QString &file)
{
    return toolOutput(QStringLiteral("/usr/bin/mediainfo"), { "--Inform=Other;%TimeCode_FirstFrame%", file })
        .section(QLatin1Char('\n'), 0, 0);
}

std::map<QString, QByteArray> checksums(const QString &root)
{
    std::map<QString, QByteArray> sums;
    for (const QString &rel : filesBelow(root)) {
        QFile f(QDir(root).filePath(rel));
        if (f.open(QIODevice::ReadOnly))
            sums[rel] = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }
    return sums;
}

// The time of day of the first frame of a clip whose LTC starts with `label` at `ltcRate`,
// as a file counting at `fileRate` shows it.
QString shown(const char *fileRate, const char *ltcRate, const char *label)
{
    using kestrune::Timecode;
    return Timecode::fromSeconds(QString::fromLatin1(fileRate),
        Timecode(QString::fromLatin1(ltcRate), QString::fromLatin1(label)).secs())
        .toString();
}

class CliShootDay : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        originals = new QTemporaryDir;
        auto camera = [](const char *rel, const char *rate, const char *ownTc, const LibltcSpec &ltc) {
            const QString file = original(rel);
            QDir().mkpath(QFileInfo(file).path());
            LibltcSpec spec = ltc;
            spec.frames = 150;
            ASSERT_EQ(makeCameraClip(file, { ltcOn(1, 0, spec) }, 4, QString::fromLatin1(ownTc),
                          QString::fromLatin1(rate)),
                QString())
                << rel;
        };
        camera("CamA/a25.mov", "25", "01:00:00:00", ltcAt(10, 0, 0, 0));
        LibltcSpec df = ltcAt(10, 0, 20, 0, 29.97);
        df.dropFrame = true;
        camera("CamA/d25df.mov", "25", "04:00:00:00", df);
        camera("CamB/b2398.mov", "24000/1001", "02:00:00:00", ltcAt(13, 20, 0, 0, 23.976));
        df.start = { 10, 0, 10, 0 };
        camera("CamB/Long/c2997.mov", "30000/1001", "03:00:00;00", df);
        QDir().mkpath(original("Sound"));
        writeWav(original("Sound/rec.wav"), { ChannelContent {} }, 2);
    }
    static void TearDownTestSuite()
    {
        delete originals;
        originals = nullptr;
    }
    static QString original(const char *rel) { return QDir(originals->path()).filePath(QString::fromLatin1(rel)); }

    // A copy of the whole day in a folder of this test's own.
    QString copyDay()
    {
        const QString day = work.filePath(QStringLiteral("day"));
        for (const QString &rel : filesBelow(originals->path())) {
            const QString to = QDir(day).filePath(rel);
            QDir().mkpath(QFileInfo(to).path());
            EXPECT_TRUE(QFile::copy(QDir(originals->path()).filePath(rel), to)) << rel.toStdString();
        }
        return day;
    }

    QTemporaryDir work;
    static inline QTemporaryDir *originals = nullptr;
};

TEST_F(CliShootDay, AlterWritesEachFilesOwnRateWhateverTheProjectRate)
{
    const struct {
        const char *file;
        QString expected;
    } clips[] = {
        { "CamA/a25.mov", QStringLiteral("10:00:00:00") },
        { "CamA/d25df.mov", shown("25", "29.97d", "10:00:20;00") },
        { "CamB/b2398.mov", QStringLiteral("13:20:00:00") }, // the LTC label: same rate
        { "CamB/Long/c2997.mov", QStringLiteral("10:00:10;00") },
    };
    for (const char *projectRate : { "25", "23.976" }) {
        SCOPED_TRACE(projectRate);
        const QString day = copyDay();
        const CliRun r = runCli(
            { "sync", "--rate", projectRate, "--ltc", day + "/CamA", "--ltc", day + "/CamB", "--alter-ltc" });
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        std::map<std::string, std::string> reported;
        for (const json &o : r.out["altered"])
            reported[o["file"].get<std::string>()] = o.value("timecode", "");
        for (const auto &c : clips) {
            SCOPED_TRACE(c.file);
            const QString file = QDir(day).filePath(QString::fromLatin1(c.file));
            // what the program says is what the file shows to readers it did not write
            EXPECT_EQ(reported[file.toStdString()], c.expected.toStdString());
            EXPECT_EQ(ffprobeTimecode(file), c.expected);
            EXPECT_EQ(mediainfoTimecode(file), c.expected);
        }
        const CliRun back = runCli({ "revert", day });
        EXPECT_EQ(back.status, 1) << back.err.toStdString(); // the recorder keeps no backup
        EXPECT_EQ(ffprobeTimecode(day + "/CamB/b2398.mov"), QStringLiteral("02:00:00:00"));
        EXPECT_EQ(ffprobeTimecode(day + "/CamB/Long/c2997.mov"), QStringLiteral("03:00:00;00"));
        QDir(day).removeRecursively();
    }
}

TEST_F(CliShootDay, RendersStayInsideTheOutputFolderAndSourcesNeverChange)
{
    const QString day = copyDay();
    const std::map<QString, QByteArray> before = checksums(day);

    // intake and probe
    const CliRun probe = runCli({ "probe", day + "/CamA/a25.mov", day + "/Sound/rec.wav" });
    EXPECT_EQ(probe.status, 0) << probe.err.toStdString();

    const struct {
        QStringList ltc;
        QString out;
        std::vector<const char *> written; // below the output folder
    } cases[] = {
        // two picked folders: their common folder is the day, so CamA and CamB are kept
        { { day + "/CamA", day + "/CamB/b2398.mov" }, work.filePath("out2"),
            { "CamA/a25.mov", "CamA/d25df.mov", "CamB/b2398.mov" } },
        // three: CamB/Long below CamB
        { { day + "/CamA/a25.mov", day + "/CamB/b2398.mov", day + "/CamB/Long" }, work.filePath("renders/out3"),
            { "CamA/a25.mov", "CamB/b2398.mov", "CamB/Long/c2997.mov" } },
        // the output folder inside the day
        { { day + "/CamA/a25.mov", day + "/CamB/b2398.mov" }, day + "/Out",
            { "CamA/a25.mov", "CamB/b2398.mov" } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.out.toStdString());
        QStringList args { "sync", "--slaves", day + "/Sound", "--render", c.out, "--preset", "Prores Proxy",
            "--patch", "video 1", "--xml", work.filePath(QFileInfo(c.out).fileName() + ".xml") };
        for (const QString &l : c.ltc)
            args << "--ltc" << l;
        const CliRun r = runCli(args);
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        std::set<QString> expected;
        for (const char *w : c.written)
            expected.insert(QString::fromLatin1(w));
        EXPECT_EQ(filesBelow(c.out), expected);
        for (const json &job : r.out["renders"])
            EXPECT_TRUE(QString::fromStdString(job.value("output", "")).startsWith(c.out + "/")) << job.dump();
    }
    // nothing else was written anywhere: the day holds its sources and the one output folder
    std::set<QString> dayFiles;
    for (const auto &[rel, sum] : before)
        dayFiles.insert(rel);
    for (const char *w : cases[2].written)
        dayFiles.insert(QStringLiteral("Out/") + QLatin1String(w));
    EXPECT_EQ(filesBelow(day), dayFiles);
    // not a byte of a source changed: intake, probe, scan, timelines, renders
    std::map<QString, QByteArray> after = checksums(day);
    for (const auto &[rel, sum] : before)
        EXPECT_EQ(after[rel], sum) << rel.toStdString();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
