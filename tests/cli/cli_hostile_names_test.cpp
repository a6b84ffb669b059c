// SPDX-License-Identifier: GPL-3.0-or-later
// kestrune-cli on clips whose files and folders carry hostile names: spaces, both quote
// characters, "&", "<", ">", "%", "#", non-ASCII letters, a leading dash ("-i.mov" in a
// folder "-y", a recorder "-y.wav") and a path of about 3000 bytes ending in a 250-byte
// file name. Intake, scan (with "Expect breaks"), both timelines, the render with a joined
// sound (concat list) and the timecode rewrite with its revert must all work on them, and
// FFmpeg must never take a name for an option: no file appears or changes that should not.

#include "clirun.h"
#include "fftools.h"
#include "hostilenames.h"
#include "scanclips.h"
#include "testfiles.h"

#include "qt_printers.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcessEnvironment>
#include <QUrl>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <cmath>
#include <set>

namespace {

using nlohmann::json;
using namespace scantest;
using namespace kestrune::test::hostile;
using kestrune::test::readFile;

QString withoutSuffix(const QString &path)
{
    return path.left(path.lastIndexOf(QLatin1Char('.')));
}

// A Broadcast WAVE file with LTC (loud) on its one channel, whose time reference is
// `start` seconds of the day.
void writeBwf(const QString &path, double seconds, double start)
{
    writeWav(
        path, ltcOn(1, 0, ltcAt(20, 0, 0, 0)), seconds, static_cast<quint64>(std::llround(start * 48000)));
}

using kestrune::test::CliRun;

// What ffprobe reads: the start timecode (any "timecode" tag) and the BWF time reference.
struct Probed {
    std::string timecode;
    std::string timeReference;
    int channels = 0;
};

Probed probe(const QString &file)
{
    const kestrune::test::ToolRun r = kestrune::test::runFfprobe({ "-v", "error", "-show_entries",
        "format_tags:stream=codec_type,channels:stream_tags", "-of", "json", file });
    const json j = json::parse(r.out.toStdString(), nullptr, false);
    Probed out;
    if (j.is_discarded())
        return out;
    auto take = [&](const json &owner) {
        const json tags = owner.value("tags", json::object());
        if (tags.contains("timecode"))
            out.timecode = tags["timecode"];
        if (tags.contains("time_reference"))
            out.timeReference = tags["time_reference"];
    };
    take(j.value("format", json::object()));
    for (const json &s : j.value("streams", json::array())) {
        take(s);
        if (s.value("codec_type", "") == "audio")
            out.channels = s.value("channels", 0);
    }
    return out;
}

class CliHostileNames : public ::testing::Test {
protected:
    // The clips, made once; every test works on a copy of the whole tree.
    static void SetUpTestSuite()
    {
        originals = new QTemporaryDir;
        for (const QString &p : { kCam, kLongCam, kRec, kLongRec, kSlave })
            ASSERT_TRUE(QDir().mkpath(QFileInfo(original(p)).path())) << p.toStdString();
        ASSERT_GT(original(kLongCam).toUtf8().size(), 3000);
        // a camera: LTC 10:00:00:00 on the second channel, own clock 01:00:00:00
        ASSERT_EQ(makeCameraClip(
                      original(kCam), { ltcOn(2, 1, ltcAt(10, 0, 0, 0)) }, 3, QStringLiteral("01:00:00:00")),
            QString());
        // a camera at the long path: LTC 12:00:00:00, own clock 02:00:00:00, nothing matched
        ASSERT_EQ(makeCameraClip(original(kLongCam), { ltcOn(1, 0, ltcAt(12, 0, 0, 0)) }, 2,
                      QStringLiteral("02:00:00:00")),
            QString());
        // two recordings on LTC time around the first camera's picture, and a camera clip
        // with sound between them: the render joins all three
        writeBwf(original(kRec), 1.5, 36000 - 0.3);
        writeBwf(original(kLongRec), 2, 36000 + 1.9);
        ASSERT_EQ(makeCameraClip(
                      original(kSlave), { std::vector<ChannelContent>(1) }, 1, QStringLiteral("10:00:01:00")),
            QString());
        originalFiles = new std::set<QString>(filesBelow(originals->path()));
        ASSERT_EQ(originalFiles->size(), 5u);
    }
    static void TearDownTestSuite()
    {
        delete originals;
        originals = nullptr;
        delete originalFiles;
        originalFiles = nullptr;
    }
    static QString original(const QString &relative) { return QDir(originals->path()).filePath(relative); }

    void SetUp() override
    {
        for (const QString &rel : *originalFiles) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path(rel)).path()));
            ASSERT_TRUE(QFile::copy(original(rel), path(rel))) << rel.toStdString();
        }
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("cwd"))));
    }

    QString path(const QString &relative) const { return QDir(work.path()).filePath(relative); }

    // The command, run in an empty folder of its own: a name taken for an output
    // would land there.
    CliRun runCli(
        const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        return kestrune::test::runCli(
            args, { .workingFolder = path(QStringLiteral("cwd")), .environment = env });
    }

    // The files of the tree are the originals and `made`, nothing else.
    void expectOnly(const std::set<QString> &made)
    {
        std::set<QString> expected = *originalFiles;
        expected.insert(made.begin(), made.end());
        const std::set<QString> found = filesBelow(work.path());
        for (const QString &f : found)
            EXPECT_TRUE(expected.count(f)) << "unexpected file " << f.toStdString();
        for (const QString &f : expected)
            EXPECT_TRUE(found.count(f)) << "missing file " << f.toStdString();
    }

    static json names(const std::vector<QString> &relative, const QString &root)
    {
        json out = json::array();
        for (const QString &r : relative)
            out.push_back(QDir(root).filePath(r).toStdString());
        return out;
    }

    QTemporaryDir work;
    static inline QTemporaryDir *originals = nullptr;
    static inline std::set<QString> *originalFiles = nullptr;
};

TEST_F(CliHostileNames, ScanBreakReportsAndTimelines)
{
    const QString xmlRel = QStringLiteral("-x ") + kHostile + QStringLiteral("/-t ") + kHostile;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path(xmlRel)).path()));
    const CliRun r = runCli({ "sync", "--ltc", path("ltc"), "--slaves", path("rec"), "--expect-breaks",
        "--xml", path(xmlRel + ".xml") });
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    ASSERT_FALSE(r.out.is_discarded());

    // taken in, probed and scanned under their real names
    ASSERT_EQ(r.out["ltcClips"].size(), 2u) << r.out.dump(1);
    std::map<std::string, std::string> ltc;
    for (const json &c : r.out["ltcClips"])
        ltc[c["file"]] = c["ltc"];
    EXPECT_EQ(ltc[path(kCam).toStdString()], "10:00:00:00") << r.err.toStdString();
    EXPECT_EQ(ltc[path(kLongCam).toStdString()], "12:00:00:00") << r.err.toStdString();
    std::set<std::string> slaves;
    for (const json &c : r.out["slaves"])
        slaves.insert(c["file"].get<std::string>());
    EXPECT_EQ(slaves,
        (std::set<std::string> {
            path(kRec).toStdString(), path(kLongRec).toStdString(), path(kSlave).toStdString() }));

    const QString xml = path(xmlRel + ".xml");
    const QString fcpxml = path(xmlRel + ".fcpxml");
    EXPECT_EQ(r.out["xml"], xml.toStdString());
    EXPECT_EQ(r.out["fcpxml"], fcpxml.toStdString());

    const std::set<std::string> clipPaths { path(kCam).toStdString(), path(kLongCam).toStdString(),
        path(kRec).toStdString(), path(kLongRec).toStdString(), path(kSlave).toStdString() };

    // the xmeml file: well-formed; each "pathurl" is the path of a clip: plain, or where the
    // name holds "#" or "%" the percent-encoded file://localhost/ URL a URL reader decodes whole
    pugi::xml_document doc;
    const QByteArray xmlBytes = readFile(xml);
    const pugi::xml_parse_result parsed = doc.load_buffer(xmlBytes.constData(), xmlBytes.size());
    ASSERT_TRUE(parsed) << parsed.description();
    std::set<std::string> pathurls;
    for (const pugi::xpath_node &n : doc.select_nodes("//pathurl")) {
        const QString url = QString::fromUtf8(n.node().child_value());
        const bool asUrl = url.startsWith(QLatin1String("file://localhost/"));
        const QString plain = asUrl ? QUrl(url).path(QUrl::FullyDecoded) : url;
        EXPECT_EQ(asUrl, plain.contains(QLatin1Char('#')) || plain.contains(QLatin1Char('%'))) << url.toStdString();
        pathurls.insert(plain.toStdString());
    }
    EXPECT_EQ(pathurls, clipPaths);

    // the FCPXML file: valid; each asset's "src" URI decodes back to the path of a clip
    EXPECT_EQ(fcpxmlDtdComplaint(fcpxml), QString());
    pugi::xml_document fdoc;
    const QByteArray fcpxmlBytes = readFile(fcpxml);
    const pugi::xml_parse_result fparsed = fdoc.load_buffer(fcpxmlBytes.constData(), fcpxmlBytes.size());
    ASSERT_TRUE(fparsed) << fparsed.description();
    std::set<std::string> sources;
    for (const pugi::xpath_node &n : fdoc.select_nodes("//asset")) {
        const QByteArray uri = n.node().attribute("src").value();
        const QUrl url = QUrl::fromEncoded(uri, QUrl::StrictMode);
        EXPECT_TRUE(url.isValid() && url.isLocalFile()) << uri.toStdString();
        sources.insert(url.toLocalFile().toStdString());
    }
    EXPECT_EQ(sources, clipPaths);

    // the break reports lie beside the LTC clips, and read
    std::set<QString> made { xmlRel + ".xml", xmlRel + ".fcpxml" };
    for (const QString &clip : { kCam, kLongCam }) {
        SCOPED_TRACE(clip.toStdString());
        const json report
            = json::parse(readFile(path(withoutSuffix(clip) + ".json")).toStdString(), nullptr, false);
        ASSERT_FALSE(report.is_discarded());
        ASSERT_EQ(report.size(), 1u);
        EXPECT_EQ(report[0]["startTc"], clip == kCam ? "10:00:00:00" : "12:00:00:00");
        pugi::xml_document rdoc;
        const QByteArray rxml = readFile(path(withoutSuffix(clip) + ".xml"));
        EXPECT_TRUE(rdoc.load_buffer(rxml.constData(), rxml.size()));
        made.insert(withoutSuffix(clip) + ".json");
        made.insert(withoutSuffix(clip) + ".xml");
    }
    expectOnly(made);
    for (const QString &rel : *originalFiles)
        EXPECT_EQ(readFile(path(rel)), readFile(original(rel))) << rel.toStdString();
}

TEST_F(CliHostileNames, RenderJoinsTheHostileRecordings)
{
    const QString outRel = QStringLiteral("-o ") + kHostile;
    const CliRun r = runCli({ "sync", "--ltc", path("ltc"), "--slaves", path("rec"), "--render", path(outRel),
        "--preset", "Prores Proxy", "--patch", "video 1,BWF 1" });
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    ASSERT_FALSE(r.out.is_discarded());
    // the camera with the three clips with sound (two recordings and a camera clip): they
    // are joined through the concat list; the long-path camera has nothing matched
    ASSERT_EQ(r.out["matchlist"].size(), 2u) << r.out.dump(1);
    EXPECT_EQ(r.out["matchlist"][0].size(), 4u) << r.out.dump(1);
    EXPECT_EQ(r.out["matchlist"][1].size(), 1u) << r.out.dump(1);

    // the subfolders below the LTC folder are kept in the render folder
    const QString cam = outRel + "/-y/" + kHostile + "/-i.mov";
    const QString longCam = outRel + QLatin1Char('/') + kLongCam.mid(4);
    std::map<std::string, json> renders;
    for (const json &job : r.out["renders"])
        renders[job["output"].get<std::string>()] = job;
    ASSERT_EQ(renders.size(), 2u) << r.out.dump(1);
    for (const QString &file : { cam, longCam }) {
        SCOPED_TRACE(file.toStdString());
        const json job = renders[path(file).toStdString()];
        EXPECT_EQ(job.value("ok", false), true) << job.dump();
    }
    const Probed p = probe(path(cam));
    EXPECT_EQ(p.timecode, "10:00:00:00");
    EXPECT_EQ(p.channels, 2);
    EXPECT_EQ(probe(path(longCam)).timecode, "12:00:00:00");

    // the joined sound carries both recordings: LTC where each of them lies under the picture
    EXPECT_GT(secondChannelRms(path(cam), 0.1, 0.9), 0.05) << "the first recording (-y.wav)";
    EXPECT_GT(secondChannelRms(path(cam), 2.2, 2.9), 0.05) << "the second recording (long path)";

    // burnt-in timecode with the font in a folder with a hostile name: its path stands in
    // the filter graph
    const QString fontRel = QStringLiteral("fonts -y/") + kHostile + QStringLiteral("/courbd.ttf");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path(fontRel)).path()));
    ASSERT_TRUE(QFile::copy(
        QFileInfo(QStringLiteral(KESTRUNE_CLI)).dir().filePath(QStringLiteral("../resources/courbd.ttf")),
        path(fontRel)));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTRUNE_RESOURCES"), QFileInfo(path(fontRel)).path());
    const QString burntRel = QStringLiteral("-b ") + kHostile;
    const CliRun b = runCli({ "sync", "--ltc", path("ltc/-y"), "--render", path(burntRel), "--burnin",
                                "--preset", "Prores Proxy", "--patch", "video 1" },
        env);
    EXPECT_EQ(b.status, 0) << b.err.toStdString();
    // one LTC clip: its own folder is the root of the kept subfolders
    const QString burnt = burntRel + QStringLiteral("/-i.mov");
    EXPECT_EQ(probe(path(burnt)).timecode, "10:00:00:00");

    expectOnly({ cam, longCam, fontRel, burnt });
    for (const QString &rel : *originalFiles)
        EXPECT_EQ(readFile(path(rel)), readFile(original(rel))) << rel.toStdString();
}

TEST_F(CliHostileNames, AlterThenRevert)
{
    // the slaves first (matched on LTC they get the cameras' clock), then the cameras
    // alone: both at once are refused when matching on LTC
    std::map<std::string, json> altered;
    for (const QStringList &args : { QStringList { "--slaves", path("rec"), "--alter-slaves" },
             QStringList { "--alter-ltc" } }) {
        const CliRun r = runCli(QStringList { "sync", "--ltc", path("ltc") } + args);
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        ASSERT_FALSE(r.out.is_discarded());
        for (const json &o : r.out.value("altered", json::array()))
            altered[o["file"].get<std::string>()] = o;
    }
    ASSERT_EQ(altered.size(), 5u);
    for (const auto &[file, o] : altered)
        EXPECT_EQ(o.value("altered", false), true) << o.dump();

    EXPECT_EQ(probe(path(kCam)).timecode, "10:00:00:00");
    EXPECT_EQ(probe(path(kLongCam)).timecode, "12:00:00:00");
    // the slaves on the camera's own clock (01:00:00:00 at 10:00:00:00 LTC)
    EXPECT_EQ(probe(path(kSlave)).timecode, "01:00:01:00");
    EXPECT_NEAR(std::stod("0" + probe(path(kRec)).timeReference), (3600 - 0.3) * 48000, 48);
    EXPECT_NEAR(std::stod("0" + probe(path(kLongRec)).timeReference), (3600 + 1.9) * 48000, 48);

    const CliRun back = runCli({ "revert", path(kCam), path(kLongCam), path(kSlave) });
    ASSERT_EQ(back.status, 0) << back.err.toStdString();
    ASSERT_EQ(back.out.size(), 3u) << back.out.dump(1);
    for (const json &o : back.out)
        EXPECT_EQ(o.value("reverted", false), true) << o.dump();
    EXPECT_EQ(probe(path(kCam)).timecode, "01:00:00:00");
    EXPECT_EQ(probe(path(kLongCam)).timecode, "02:00:00:00");
    EXPECT_EQ(probe(path(kSlave)).timecode, "10:00:01:00");
    expectOnly({});
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
