// SPDX-License-Identifier: GPL-3.0-or-later
// kestrune-cli sync on clips made at run time: the JSON it prints for both lists and
// the match list, its options, and its exit statuses.

#include "clirun.h"
#include "scanclips.h"
#include "testfiles.h"

#include "qt_printers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

namespace {

using nlohmann::json;
using namespace scantest;
using kestrune::test::CliRun;
using kestrune::test::linesWith;

class CliSync : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        media = new QTemporaryDir;
        const QDir d(media->path());
        d.mkpath(QStringLiteral("ltc"));
        d.mkpath(QStringLiteral("slaves"));
        d.mkpath(QStringLiteral("own"));
        d.mkpath(QStringLiteral("rec"));
        // a camera: LTC 10:00:00:00 on the second channel of its second stream, own clock 01:00:00:00
        ASSERT_EQ(makeCameraClip(d.filePath(QStringLiteral("ltc/cam1.mov")),
                      { std::vector<ChannelContent>(2), ltcOn(2, 1, ltcAt(10, 0, 0, 0, 25, 0x11111111)) }, 3,
                      QStringLiteral("01:00:00:00")),
            QString());
        // a slave whose clock runs on LTC time, one on the camera's own clock
        ASSERT_EQ(makeCameraClip(d.filePath(QStringLiteral("slaves/s1.mov")),
                      { std::vector<ChannelContent>(1) }, 1, QStringLiteral("10:00:01:00")),
            QString());
        ASSERT_EQ(makeCameraClip(d.filePath(QStringLiteral("own/s2.mov")), { std::vector<ChannelContent>(1) },
                      1, QStringLiteral("01:00:01:00")),
            QString());
        // a recorder whose LTC jumps 2 s in
        LibltcSpec jump = ltcAt(11, 0, 0, 0, 25);
        jump.jumpAt = 50;
        jump.jumpTo = { 12, 0, 0, 0 };
        writeWav(d.filePath(QStringLiteral("rec/r.wav")), ltcOn(2, 0, jump), 4);
    }
    static void TearDownTestSuite()
    {
        delete media;
        media = nullptr;
    }
    static QString path(const char *p) { return QDir(media->path()).filePath(QString::fromLatin1(p)); }

    static CliRun sync(const QStringList &args)
    {
        return kestrune::test::runCli(QStringList { QStringLiteral("sync") } + args);
    }

    static inline QTemporaryDir *media = nullptr;
};

TEST_F(CliSync, ScansGuessesAndMatchesOnLtcTime)
{
    const CliRun r = sync({ "--ltc", path("ltc"), "--slaves", path("slaves"), "--slaves", path("own") });
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    ASSERT_EQ(r.out["ltcClips"].size(), 1u);
    const json &cam = r.out["ltcClips"][0];
    EXPECT_EQ(cam["file"], path("ltc/cam1.mov").toStdString());
    EXPECT_EQ(cam["tc"], "01:00:00:00");
    EXPECT_EQ(cam["ltc"], "10:00:00:00");
    EXPECT_EQ(cam["duration"], "00:00:03:00");
    EXPECT_EQ(cam["fps"], "25");
    EXPECT_EQ(cam["numchan"], 4);
    EXPECT_NEAR(cam["ltcSecs"].get<double>(), 36000.0, 0.001);
    EXPECT_EQ(cam["ltcfps"], "25");
    EXPECT_EQ(cam["ub"], "11111111");
    EXPECT_EQ(cam["ltcTrack"], 3);
    EXPECT_EQ(cam["guessed"], false);
    EXPECT_EQ(cam["fpsMismatch"], false);
    EXPECT_EQ(cam["breaks"], json::array());

    // both slave folders are searched as one drop: the files in path order
    ASSERT_EQ(r.out["slaves"].size(), 2u);
    const json &s1 = r.out["slaves"][1];
    EXPECT_EQ(s1["tc"], "10:00:01:00");
    EXPECT_EQ(s1["newTc"], "01:00:01:00");
    EXPECT_NEAR(s1["newsamasseconds"].get<double>(), 3601.0, 0.001);
    EXPECT_EQ(s1["guessed"], false);
    // the slave on the camera's own clock overlaps nothing in LTC time: guessed from s1,
    // nine hours back from 01:00:01, a time of the day before
    const json &s2 = r.out["slaves"][0];
    EXPECT_EQ(s2["file"], path("own/s2.mov").toStdString());
    EXPECT_NEAR(s2["newsamasseconds"].get<double>(), 3601.0 - 32400.0 + 86400.0, 0.001);
    EXPECT_EQ(s2["guessed"], true);
    EXPECT_EQ(r.out["matchlist"], json::parse("[[0, 1]]"));
    EXPECT_TRUE(r.err.contains(
        QStringLiteral("scanned 1/1 ") + path("ltc/cam1.mov") + QStringLiteral(": 10:00:00:00 @25")))
        << r.err.toStdString();
}

TEST_F(CliSync, OwnClockMatchingFromAPreferencesFile)
{
    QTemporaryDir dir;
    const QString prefs = dir.filePath(QStringLiteral("preferences.json"));
    ASSERT_TRUE(kestrune::test::writeFile(
        prefs, R"({"version": "6.4.4", "matchOnLTC": false, "colorsystem": "25"})"));

    const CliRun r = sync({ "--prefs", prefs, "--ltc", path("ltc"), "--slaves", path("own") });
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_NEAR(r.out["slaves"][0]["newsamasseconds"].get<double>(), 36001.0, 0.001);
    EXPECT_EQ(r.out["slaves"][0]["newTc"], "10:00:01:00");
    EXPECT_EQ(r.out["matchlist"], json::parse("[[0, 0]]"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        QStringList { QStringLiteral("preferences.json") }); // nothing written beside it
}

TEST_F(CliSync, UserBitsOffsetsAndMasterOffset)
{
    const CliRun ub = sync({ "--ltc", path("ltc"), "--slaves", path("slaves"), "--ub-must-match" });
    ASSERT_EQ(ub.status, 0) << ub.err.toStdString();
    EXPECT_EQ(ub.out["slaves"][0]["newsamasseconds"], -1); // the slave has no user bits
    EXPECT_EQ(ub.out["matchlist"], json::parse("[[0]]"));

    const CliRun shifted = sync(
        { "--ltc", path("ltc"), "--slaves", path("slaves"), "--offset", "1.5", "--master-offset", "2.5" });
    ASSERT_EQ(shifted.status, 0) << shifted.err.toStdString();
    EXPECT_NEAR(shifted.out["ltcClips"][0]["ltcSecs"].get<double>(), 36002.5, 0.001);
    EXPECT_NEAR(shifted.out["slaves"][0]["newsamasseconds"].get<double>(), 3602.5, 0.001);
}

TEST_F(CliSync, BreaksAreReportedAndWrittenNextToTheClip)
{
    const CliRun r = sync({ "--ltc", path("rec/r.wav"), "--expect-breaks" });
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const json &rec = r.out["ltcClips"][0];
    EXPECT_EQ(rec["ltcTrack"], 0);
    ASSERT_EQ(rec["breaks"].size(), 2u);
    EXPECT_EQ(rec["breaks"][0]["startTc"], "11:00:00:00");
    EXPECT_EQ(rec["breaks"][1]["startTc"], "12:00:00:00");
    EXPECT_EQ(rec["breaks"][1]["startFrame"], 50);
    EXPECT_EQ(rec["breaks"][1]["endSeconds"], 4.0);
    QFile report(path("rec/r.json"));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    EXPECT_EQ(json::parse(report.readAll().toStdString()), rec["breaks"]);
    EXPECT_TRUE(QFile::exists(path("rec/r.xml")));
}

TEST_F(CliSync, ScanCountsOnStandardErrorAndStatusPerClip)
{
    // the two LTC clips (one drop, in path order), the slaves of both clocks
    const CliRun r = sync({ "--ltc", path("ltc"), "--ltc", path("rec/r.wav"), "--slaves", path("slaves"),
        "--slaves", path("own") });
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QString prefix = QStringLiteral("kestrune-cli: sync: ");
    EXPECT_EQ(linesWith(r.err, { QStringLiteral("Scanning "), QStringLiteral("scanned ") }),
        QStringList({ prefix + QStringLiteral("Scanning 1 of 2: cam1.mov"),
            prefix + QStringLiteral("scanned 1/2 ") + path("ltc/cam1.mov")
                + QStringLiteral(": 10:00:00:00 @25"),
            prefix + QStringLiteral("Scanning 2 of 2: r.wav"),
            prefix + QStringLiteral("scanned 2/2 ") + path("rec/r.wav")
                + QStringLiteral(": 11:00:00:00 @25") }))
        << r.err.toStdString();

    // "status" comes after every member a clip had before, in their order
    const auto ordered = nlohmann::ordered_json::parse(r.stdoutBytes.toStdString());
    const auto keys = [](const nlohmann::ordered_json &o) {
        std::vector<std::string> out;
        for (const auto &[key, value] : o.items())
            out.push_back(key);
        return out;
    };
    EXPECT_EQ(keys(ordered["ltcClips"][0]),
        std::vector<std::string>({ "file", "tc", "ltc", "duration", "fps", "numchan", "ltcSecs", "ltcfps",
            "ub", "ltcTrack", "guessed", "fpsMismatch", "breaks", "status", "recordedAt", "recordedFrom", "ltcDate",
            "placedBy" }));
    EXPECT_EQ(keys(ordered["slaves"][0]),
        std::vector<std::string>(
            { "file", "tc", "newTc", "duration", "fps", "numchan", "newsamasseconds", "guessed", "status",
                "recordedAt", "recordedFrom", "ltcDate", "placedBy" }));
    EXPECT_EQ(r.out["ltcClips"][0]["status"], "LTC found");
    EXPECT_EQ(r.out["ltcClips"][1]["status"], "LTC found");
    EXPECT_EQ(r.out["slaves"][0]["status"], "guessed from s1.mov"); // own/s2.mov
    EXPECT_EQ(r.out["slaves"][1]["status"], "matched to cam1.mov");
}

TEST_F(CliSync, WritesBothTimelines)
{
    QTemporaryDir out;
    const QString xml = out.filePath(QStringLiteral("day 1 & cut.xml"));
    const CliRun r = sync({ "--ltc", path("ltc"), "--slaves", path("slaves"), "--xml", xml });
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QString fcpxml = out.filePath(QStringLiteral("day 1 & cut.fcpxml"));
    EXPECT_EQ(r.out["xml"], xml.toStdString());
    EXPECT_EQ(r.out["fcpxml"], fcpxml.toStdString());
    EXPECT_EQ(fcpxmlDtdComplaint(fcpxml), QString());

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(xml.toLocal8Bit().constData())) << "the xmeml file does not parse";
    const pugi::xml_node sequence = doc.child("xmeml").child("children").child("sequence");
    EXPECT_STREQ(sequence.child_value("name"), "Synced_clips");
    // the camera by its LTC (10:00:00:00) and the slave at its own 10:00:01:00: one second
    // apart, on two tracks since they overlap
    const pugi::xml_node video = sequence.child("media").child("video");
    std::vector<std::vector<long>> starts;
    for (const pugi::xml_node track : video.children("track")) {
        starts.emplace_back();
        for (const pugi::xml_node item : track.children("clipitem"))
            starts.back().push_back(std::stol(item.child_value("start")));
    }
    EXPECT_EQ(starts, (std::vector<std::vector<long>> { { 0 }, { 25 } }));

    // a name chosen with ".fcpxml" keeps both files: the FCPXML under it, the xmeml beside it
    const QString chosenFcpxml = out.filePath(QStringLiteral("take two.FCPXML"));
    const CliRun both = sync({ "--ltc", path("ltc"), "--slaves", path("slaves"), "--xml", chosenFcpxml });
    ASSERT_EQ(both.status, 0) << both.err.toStdString();
    const QString keptXml = out.filePath(QStringLiteral("take two.xml"));
    EXPECT_EQ(both.out["fcpxml"], out.filePath(QStringLiteral("take two.fcpxml")).toStdString());
    EXPECT_EQ(both.out["xml"], keptXml.toStdString());
    EXPECT_EQ(fcpxmlDtdComplaint(QString::fromStdString(both.out["fcpxml"].get<std::string>())), QString());
    EXPECT_TRUE(doc.load_file(keptXml.toLocal8Bit().constData()));
    EXPECT_TRUE(doc.child("xmeml")) << "the xmeml file is missing";

    // a folder that cannot be written: both paths null, the reasons on standard error
    const CliRun bad = sync({ "--ltc", path("ltc"), "--xml", out.filePath(QStringLiteral("missing/cut.xml")) });
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(bad.out["xml"].is_null());
    EXPECT_TRUE(bad.out["fcpxml"].is_null());
    EXPECT_TRUE(bad.err.contains(QStringLiteral("missing"))) << bad.err.toStdString();
}

TEST_F(CliSync, BadOptionsAndNoLtcClips)
{
    const struct {
        QStringList args;
        int status;
        const char *message;
    } cases[] = {
        { { "--ltc", path("ltc"), "--start-from", "sideways" }, 2, "start-from" },
        { { "--ltc", path("ltc"), "--rate", "26" }, 2, "rate" },
        { { "--ltc", path("ltc"), "--scan-duration", "1" }, 2, "scan-duration" },
        { { "--ltc", path("ltc"), "--match-on-ltc", "maybe" }, 2, "match-on-ltc" },
        { { "--ltc", path("nowhere") }, 2, "no such file or folder" },
        { { "--ltc", path("ltc"), "--prefs", path("nowhere.json") }, 2, "nowhere.json" },
        { { "--slaves", path("slaves") }, 1, "no LTC clips loaded" },
    };
    for (const auto &c : cases) {
        const CliRun r = sync(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromLatin1(c.message))) << r.err.toStdString();
        EXPECT_TRUE(r.out.is_null()) << c.args.join(' ').toStdString();
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
