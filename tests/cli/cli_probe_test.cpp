// SPDX-License-Identifier: GPL-3.0-or-later
// kestrune-cli probe on media made by FFmpeg at run time.
#include "clirun.h"
#include "fftools.h"
#include "qt_printers.h"
#include "testfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using kestrune::test::ffmpeg;
using nlohmann::json;

using kestrune::test::CliRun;

// Puts the subcommand name in front of the arguments, so each test lists only what follows
// "probe"; an empty list runs the bare subcommand.
CliRun probe(const QStringList &args)
{
    return kestrune::test::runCli(QStringList { QStringLiteral("probe") } + args);
}

TEST(CliProbe, ReportsWhatTheClipTableShows)
{
    QTemporaryDir tmp;
    const QDir d(tmp.path());
    d.mkpath("cam/day1");
    const QString mov = d.filePath("cam/day1/A001.mov");
    const QString mp4 = d.filePath("cam/B001.mp4");
    // The explicit maps keep both sine inputs as separate audio streams, since FFmpeg by default
    // picks only one; "-ac 2" makes each stereo. The semicolon in the timecode marks it as
    // drop-frame.
    ASSERT_TRUE(ffmpeg({ "-f", "lavfi", "-i", "testsrc=size=64x48:rate=30000/1001", "-f", "lavfi", "-i",
        "sine=r=48000", "-f", "lavfi", "-i", "sine=r=48000", "-t", "2", "-map", "0:v", "-map", "1:a", "-map", "2:a",
        "-ac", "2", "-c:v", "mpeg4", "-c:a", "pcm_s16le", "-timecode", "01:00:00;00", mov }));
    ASSERT_TRUE(ffmpeg({ "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-t", "1", "-c:v", "mpeg4", mp4 }));
    // Plain text under a media extension: the file is picked up from the folder but cannot be read
    // as a clip.
    ASSERT_TRUE(kestrune::test::writeFile(d.filePath("cam/C001.mxf"), "definitely not mxf"));

    const CliRun r = probe({ "--rate", "25", d.filePath("cam") });
    // One unreadable file makes the status 1, yet the other clips are still reported in full.
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    const json &out = r.out;
    // The checks below go by index: the files directly in "cam" come first, by name, then the one
    // in its subfolder.
    ASSERT_EQ(out.size(), 3u) << r.text().toStdString();

    EXPECT_EQ(out[0]["file"], QFileInfo(mp4).absoluteFilePath().toStdString());
    EXPECT_TRUE(out[0]["tc"].is_null()) << out[0].dump(); // no timecode of its own
    EXPECT_EQ(out[0]["duration"], "00:00:01:00");
    EXPECT_EQ(out[0]["fps"], "25");
    EXPECT_EQ(out[0]["numchan"], 0);
    EXPECT_EQ(out[0]["tracklist"], json::parse(R"([["0:0",0]])"));
    EXPECT_EQ(out[0]["range"], json::parse("[0.0, 1.0]"));

    EXPECT_EQ(out[1]["file"], QFileInfo(d.filePath("cam/C001.mxf")).absoluteFilePath().toStdString());
    EXPECT_TRUE(out[1].contains("error"));
    EXPECT_TRUE(r.err.contains(QStringLiteral("C001.mxf")));

    EXPECT_EQ(out[2]["tc"], "01:00:00;00");
    EXPECT_EQ(out[2]["fps"], "29.97d");
    EXPECT_EQ(out[2]["numchan"], 4);
    // Each pair is a stream and its channel count, 0 for the picture; the counts add up to
    // numchan, 0 + 2 + 2 = 4.
    EXPECT_EQ(out[2]["tracklist"], json::parse(R"([["0:0",0],["0:1",2],["0:2",2]])"));
    // Drop-frame skips 2 labels a minute except every tenth: 108000 - 2 * 54 = 107892 frames,
    // about 3599.996 s.
    EXPECT_DOUBLE_EQ(out[2]["range"][0].get<double>(), 107892.0 / 30 * 1.001); // drop-frame label in real seconds
    EXPECT_EQ(out[2]["duration"], "00:00:02:00");
    EXPECT_FALSE(out[2].contains("error"));

    // every file read: status 0
    const CliRun ok = probe({ mp4 });
    EXPECT_EQ(ok.status, 0) << ok.err.toStdString();
}

TEST(CliProbe, BadUsage)
{
    // Status 2 means the command line was refused; a well-formed command whose path does not exist
    // gives 1 and still prints an entry with the error.
    EXPECT_EQ(probe({}).status, 2);
    EXPECT_EQ(probe({ "--rate", "fast", "." }).status, 2);
    EXPECT_EQ(probe({ "--bogus" }).status, 2);
    const CliRun missing = probe({ "/nonexistent/clip.mov" });
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out[0]["error"], "no such file or folder");
}

} // namespace
