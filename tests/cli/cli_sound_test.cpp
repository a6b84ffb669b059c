// SPDX-License-Identifier: GPL-3.0-or-later
// kestrune-cli sync --by-sound on a small day made at run time: a sound recorder jammed
// to time of day (10:00:00, 90 s of room tone, speech and claps), camera A with LTC,
// camera B whose LTC input was unplugged (its scratch microphone heard the recorder's
// sound from 10:00:40 on) and a phone clip on a wrong clock (what it heard starts at
// 10:00:50). B is placed against the recorder to the frame, the phone too, and then
// matched to B; the timelines and the renders put both at their true time.

#include "clirun.h"
#include "fftools.h"
#include "scanclips.h"
#include "soundscene.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <pugixml.hpp>

using namespace kestrune::test;
namespace snd = kestrune::test::sound;

namespace {

constexpr double kDayStart = 36000; // the recorder's first sample: 10:00:00

class CliSound : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        QDir(dir->path()).mkpath(QStringLiteral("cams"));
        QDir(dir->path()).mkpath(QStringLiteral("sound"));
        const std::vector<float> day = snd::scene({ .seconds = 90, .seed = 11 });
        ASSERT_TRUE(snd::writeWav(path("sound/recorder.wav"), day, snd::kRate, quint64(kDayStart * snd::kRate)));
        // the phone: what it heard from 10:00:50, on a clock set to 10:02:30
        ASSERT_TRUE(snd::writeWav(path("sound/phone.wav"),
            snd::scratch(day, { .from = 50, .seconds = 15, .gain = 0.4, .rate = 44100, .seed = 5 }), 44100,
            quint64((kDayStart + 150) * 44100)));
        // camera A: LTC 10:00:05:00 on its only track, its own clock 01:00:05:00
        const QString a = scantest::makeCameraClip(
            path("cams/A.mov"), { scantest::ltcOn(1, 0, scantest::ltcAt(10, 0, 5, 0)) }, 20, QStringLiteral("01:00:05:00"));
        ASSERT_TRUE(a.isEmpty()) << a.toStdString();
        // camera B: no LTC, its scratch sound from 10:00:40, its own clock 01:00:38:00 (2 s off)
        ASSERT_TRUE(snd::writeWav(path("scratch.wav"), snd::scratch(day, { .from = 40, .seconds = 25, .seed = 8 }), 32000));
        QString error;
        ASSERT_TRUE(ffmpeg({ "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-i", path("scratch.wav"), "-t", "25",
                               "-c:v", "mpeg4", "-c:a", "pcm_s16le", "-timecode", "01:00:38:00", path("cams/B.mov") },
            &error))
            << error.toStdString();
    }
    static void TearDownTestSuite() { delete dir; }
    static QString path(const QString &name) { return QDir(dir->path()).filePath(name); }
    static QTemporaryDir *dir;
};
QTemporaryDir *CliSound::dir = nullptr;

const nlohmann::json &clip(const nlohmann::json &list, const std::string &name)
{
    for (const nlohmann::json &c : list)
        if (c["file"].get<std::string>().ends_with(name))
            return c;
    static const nlohmann::json none;
    return none;
}

TEST_F(CliSound, ClipsWithoutLtcArePlacedByTheirSound)
{
    QTemporaryDir out;
    const QString xml = out.filePath(QStringLiteral("day.xml"));
    const QString renders = out.filePath(QStringLiteral("renders"));
    const CliRun r = runCli({ "sync", "--ltc", path("cams"), "--slaves", path("sound"), "--by-sound", "--xml", xml,
        "--render", renders, "--preset", "Prores Proxy", "--patch", "video 1,BWF 1" });
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Placing by sound: 2 of 2"))) << r.err.toStdString();

    const nlohmann::json &a = clip(r.out["ltcClips"], "A.mov");
    const nlohmann::json &b = clip(r.out["ltcClips"], "B.mov");
    const nlohmann::json &recorder = clip(r.out["slaves"], "recorder.wav");
    const nlohmann::json &phone = clip(r.out["slaves"], "phone.wav");
    EXPECT_EQ(a["placedBy"], "ltc");
    EXPECT_EQ(a["ltc"], "10:00:05:00");
    EXPECT_FALSE(a.contains("confidence"));
    EXPECT_EQ(recorder["placedBy"], "timecode");

    // B: to the frame, and within a millisecond of its true start
    EXPECT_EQ(b["placedBy"], "sound");
    EXPECT_EQ(b["against"], "recorder.wav");
    EXPECT_GE(b["confidence"].get<double>(), 0.4);
    EXPECT_EQ(b["ltc"], "10:00:40:00");
    EXPECT_NEAR(b["ltcSecs"].get<double>(), kDayStart + 40, 0.001);
    EXPECT_FALSE(b["guessed"].get<bool>());
    EXPECT_TRUE(QString::fromStdString(b["status"]).startsWith(QStringLiteral("placed by sound against recorder.wav")));

    // the phone: placed against the recorder, then matched to B (on B's own clock)
    EXPECT_EQ(phone["placedBy"], "sound");
    EXPECT_EQ(phone["against"], "recorder.wav");
    EXPECT_EQ(phone["newTc"], "01:00:48:00"); // B's clock 01:00:38 at 10:00:40, 10 s later
    const nlohmann::json matchlist = r.out["matchlist"];
    ASSERT_EQ(matchlist.size(), 2u);
    EXPECT_EQ(matchlist[1], nlohmann::json({ 1, 0, 1 })) << matchlist.dump();

    // the timeline: B 40 s after the recorder's start (10:00:00), A 5 s after, at 25 fps
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(xml.toLocal8Bit().constData()));
    std::map<std::string, long> starts;
    for (const pugi::xpath_node item : doc.select_nodes("//sequence/media/video/track/clipitem"))
        starts[item.node().child_value("name")] = std::stol(item.node().child_value("start"));
    EXPECT_EQ(starts["B.mov"] - starts["A.mov"], 35 * 25);

    // the render of B carries its true time as its timecode
    const ToolRun probe = runFfprobe({ "-v", "error", "-show_entries", "format_tags=timecode:stream_tags=timecode",
        "-of", "default=nw=1:nk=1", QDir(renders).filePath(QStringLiteral("B.mov")) });
    EXPECT_TRUE(probe.out.contains("10:00:40:00")) << probe.out.toStdString() << probe.err.toStdString();
}

TEST_F(CliSound, WithoutBySoundTheyStayGuessed)
{
    const CliRun r = runCli({ "sync", "--ltc", path("cams"), "--slaves", path("sound") });
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const nlohmann::json &b = clip(r.out["ltcClips"], "B.mov");
    EXPECT_EQ(b["placedBy"], "guess");
    EXPECT_EQ(b["ltc"], "10:00:38:00"); // from A's clock: 2 s off
    EXPECT_EQ(clip(r.out["slaves"], "phone.wav")["placedBy"], "guess");

    // a window too narrow for the 2 s error still places B (its guess is within 10 s),
    // and "day" searches everything; a bad window is refused
    const CliRun narrow = runCli({ "sync", "--ltc", path("cams"), "--slaves", path("sound"), "--by-sound",
        "--sound-window", "10" });
    ASSERT_EQ(narrow.status, 0) << narrow.err.toStdString();
    EXPECT_EQ(clip(narrow.out["ltcClips"], "B.mov")["ltc"], "10:00:40:00");
    const CliRun bad = runCli({ "sync", "--ltc", path("cams"), "--sound-window", "soon", "--by-sound" });
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(bad.err.contains(QStringLiteral("--sound-window"))) << bad.err.toStdString();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
