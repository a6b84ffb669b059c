// SPDX-License-Identifier: GPL-3.0-or-later
// The in-process reader against the FFmpeg programs on the same files: the probe
// analysis must come out the same from both, and the extracted audio must be the
// samples FFmpeg writes for the scan's command.
#include "avmedia/mediareader.h"
#include "ltc/ltcscan.h"
#include "media/clipinfo.h"
#include "media/probe.h"

#include "fftools.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kestrune;
using kestrune::test::ffmpegProgram;
using kestrune::test::ffprobeProgram;
using kestrune::test::runTool;

namespace {

// One row of the table: `make` builds the file, and the last three fields say what the extraction
// test reads from it. `audio` holds stream indices within the whole file, so a movie's first sound
// is 1, after the picture at 0, while a WAV file's only stream is 0.
struct MediaCase {
    const char *name;
    const char *file;
    QStringList make; // FFmpeg arguments before the output path
    QList<int> audio; // the audio streams, in order
    double ss; // scan position
    double duration; // scan length
};

// Returns the arguments of one generated input. Lists can be joined, and FFmpeg numbers the inputs
// in the order they are added.
QStringList lavfi(const QString &graph)
{
    return { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), graph };
}

// a picture and a sine stream of `seconds` per layout
QStringList camera(double seconds, const QString &rate, const QStringList &audioArgs,
    const QStringList &layouts = { QStringLiteral("stereo") })
{
    const QString d = QString::number(seconds);
    QStringList a = lavfi(QStringLiteral("testsrc=size=64x48:rate=%1:duration=%2").arg(rate, d));
    const auto streams = layouts.size();
    // Each stream gets its own pitch, 300 Hz for the first and 500 Hz for the second, so streams
    // taken in the wrong order give different samples.
    for (int k = 0; k < streams; ++k)
        a += lavfi(QStringLiteral("sine=f=%1:d=%2:r=48000,aformat=channel_layouts=%3")
                       .arg(300 + 200 * k)
                       .arg(d)
                       .arg(layouts[k]));
    // The picture is input 0, so sound k is input k + 1. Without explicit maps FFmpeg would pick
    // only one audio stream and the second sine would be missing from the file.
    a << QStringLiteral("-map") << QStringLiteral("0:v");
    for (int k = 0; k < streams; ++k)
        a << QStringLiteral("-map") << QStringLiteral("%1:a").arg(k + 1);
    return a + audioArgs;
}

std::vector<MediaCase> mediaCases()
{
    const QStringList pcm16 = { "-c:v", "mpeg4", "-c:a", "pcm_s16le", "-timecode", "10:00:00:00" };
    const QStringList pcm24 = { "-c:v", "mpeg4", "-c:a", "pcm_s24le", "-timecode", "01:02:03:04" };
    // The scan stretches differ on purpose: 1.5 + 2 s ends inside a 4 s file, 1 + 3 s ends exactly
    // with it, and `short_clip` asks for 3 s of a file that has 1.2 s.
    return {
        { "mov_pcm16", "a.mov", camera(4, "25", pcm16), { 1 }, 0, 3 },
        { "mov_pcm24_middle", "b.mov", camera(4, "24000/1001", pcm24), { 1 }, 1.5, 2 },
        { "mov_two_streams_end", "c.mov", camera(4, "25", pcm16, { "stereo", "stereo" }), { 1, 2 }, 1, 3 },
        // layouts that do not overlap: the channels stay in stream order all the same
        { "mov_mono_then_stereo", "m.mov", camera(3, "25", pcm16, { "mono", "stereo" }), { 1, 2 }, 0, 3 },
        { "mp4_h264_aac", "d.mp4",
            camera(4, "25", { "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-b:a", "128k", "-timecode", "10:00:00:00" }), { 1 },
            0.7, 2 },
        { "mxf", "e.mxf", camera(4, "25", { "-c:v", "mpeg2video", "-c:a", "pcm_s16le", "-timecode", "09:59:59:00" }),
            { 1 }, 0, 3 },
        { "wav_44k1", "f.wav", lavfi("sine=f=440:d=4:r=44100") + QStringList { "-c:a", "pcm_s24le" }, { 0 }, 0.5, 3 },
        { "rf64", "g.wav",
            lavfi("sine=f=440:d=4:r=48000") + QStringList { "-c:a", "pcm_s16le", "-rf64", "always" }, { 0 }, 0, 3 },
        { "short_clip", "h.mov", camera(1.2, "25", pcm16), { 1 }, 0, 3 },
    };
}

// Makes the row's file in a folder of its own. GoogleTest builds a new fixture for each test of
// each row, so no test sees a file another one has used, and the folder goes away with the
// fixture.
class MediaReaderTable : public ::testing::TestWithParam<MediaCase> {
protected:
    QTemporaryDir dir;
    QString path;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QString::fromLatin1(GetParam().file));
        // `-y` keeps FFmpeg from asking before it overwrites, and `-v error` limits its output to
        // what is worth showing when the run fails. The output path has to come last, after the
        // row's own arguments.
        QStringList args { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y") };
        args += GetParam().make;
        args << path;
        const auto run = runTool(ffmpegProgram(), args);
        ASSERT_TRUE(run.ok) << run.err.toStdString();
    }
};

TEST_P(MediaReaderTable, ProbeAnalysisIsTheSameAsFromFfprobe)
{
    const auto run = runTool(ffprobeProgram(), ClipInfo::probeArguments(path));
    ASSERT_TRUE(run.ok) << run.err.toStdString();
    // Both sides go through the project's own analysis, one from the program's text and one from
    // the in-process result, so the fields are compared as the rest of the program would see them.
    const ProbeFields fromProgram = analyseprobeOutput(run.out);
    const ProbeFields inProcess = analyseprobe(probeInProcess(path));
    EXPECT_EQ(inProcess.tc, fromProgram.tc);
    EXPECT_EQ(inProcess.fps, fromProgram.fps);
    EXPECT_EQ(inProcess.length, fromProgram.length);
    EXPECT_EQ(inProcess.numchan, fromProgram.numchan);
    EXPECT_EQ(inProcess.tracklist, fromProgram.tracklist);
    EXPECT_EQ(inProcess.res, fromProgram.res);
    EXPECT_EQ(inProcess.range, fromProgram.range);
}

TEST_P(MediaReaderTable, ExtractedAudioIsWhatFfmpegWrites)
{
    const MediaCase &c = GetParam();
    // the scan's own FFmpeg command for this stretch
    LtcScanInput in;
    in.ffmpeg = ffmpegProgram();
    in.fullpath = path;
    in.basename = QStringLiteral("x");
    in.length = 4;
    const auto probed = probeInProcess(path);
    for (int s : c.audio) {
        // The row's stream number is used as the position in the probe's `streams` array, and the
        // same number goes into the FFmpeg specifier: stream 2 becomes "0:2".
        const int channels = probed["streams"][static_cast<size_t>(s)]["channels"].get<int>();
        in.streams.append({ QStringLiteral("0:%1").arg(s), channels });
    }
    in.startfrom = QStringLiteral("Search from start");
    in.scanduration = QString::number(c.duration);
    in.tempFolder = dir.path();
    LtcScanPlan plan = planLtcScan(in);
    // The plan chooses its own scan position, so the value after `-ss` is replaced by the row's,
    // such as 1.5. This must come before the two prepends below, which move every argument up by
    // two places and would leave `ssAt` pointing at the wrong one.
    const int ssAt = static_cast<int>(plan.arguments.indexOf(QStringLiteral("-ss")));
    plan.arguments[ssAt + 1] = QString::number(c.ss);
    // Prepending works backwards: "error" goes in first so that the command starts with `-v
    // error`.
    plan.arguments.prepend(QStringLiteral("error"));
    plan.arguments.prepend(QStringLiteral("-v"));
    const auto run = runTool(plan.program, plan.arguments);
    ASSERT_TRUE(run.ok) << run.err.toStdString();
    // Only the payload of the "data" chunk is compared, so differences in the WAV header do not
    // matter.
    const WavLayout w = readWavLayout(plan.outputPath);
    const QByteArray bytes = kestrune::test::readFile(plan.outputPath).mid(w.dataOffset, w.dataSize);

    int channels = 0;
    const std::vector<qint16> mine = extractAudio(path, c.audio, c.ss, c.duration, 3, &channels);
    ASSERT_EQ(channels, w.channels);
    // Two bytes a sample. The sizes must match before the loop below, which indexes FFmpeg's
    // samples by the length of `mine`.
    ASSERT_EQ(static_cast<qint64>(mine.size()) * 2, bytes.size());
    const auto *theirs = reinterpret_cast<const qint16 *>(bytes.constData());
    // Largest difference between two samples at the same place. It must be 0 for all rows but the
    // 44.1 kHz one, which may differ by up to 64.
    int worst = 0;
    for (size_t k = 0; k < mine.size(); ++k)
        worst = std::max(worst, std::abs(mine[k] - theirs[k]));
    // resampling rounds a little differently inside and outside the filter graph
    EXPECT_LE(worst, QString::fromLatin1(c.name).contains(QLatin1String("44k1")) ? 64 : 0);
    // one channel read alone is that channel of the merged audio
    MediaFile file(path);
    AudioExtractor one(file, c.audio, c.ss, 3);
    // The last channel is the hardest to place: with a mono and a stereo stream there are three
    // channels, and channel 2 is the second one of the second stream.
    const int last = channels - 1;
    const qint64 frames = static_cast<qint64>(mine.size()) / channels;
    std::vector<qint16> alone(static_cast<size_t>(frames));
    ASSERT_EQ(one.read(alone.data(), frames, last), frames);
    // The merged audio is interleaved, so with three channels frame 2 of channel 2 is sample 2 * 3
    // + 2 = 8. ASSERT stops at the first wrong frame instead of reporting thousands.
    for (qint64 k = 0; k < frames; ++k)
        ASSERT_EQ(alone[static_cast<size_t>(k)], mine[static_cast<size_t>(k * channels + last)]) << k;
}

// The row's name becomes part of the test's name, so it has to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, MediaReaderTable, ::testing::ValuesIn(mediaCases()),
    [](const auto &p) { return std::string(p.param.name); });

TEST(MediaReader, RefusesWhatItCannotReadWithTheReason)
{
    QTemporaryDir dir;
    const QString junk = dir.filePath(QStringLiteral("junk.mov"));
    // The file exists and can be opened, so the refusal has to come from its content.
    ASSERT_TRUE(kestrune::test::writeFile(junk, QByteArray(4096, 'x')));
    struct Bad {
        QString path;
        const char *why;
    };
    for (const Bad &b : { Bad { junk, "Invalid data found when processing input" },
             Bad { dir.filePath(QStringLiteral("gone.mov")), "No such file or directory" },
             // a name that reads as a protocol stays a (missing) local file
             Bad { QStringLiteral("concat:%1|%1").arg(junk), "No such file or directory" } }) {
        try {
            probeInProcess(b.path);
            ADD_FAILURE() << b.path.toStdString();
        } catch (const MediaReadError &e) {
            // The message has to carry both FFmpeg's reason and the path as it was given,
            // including the "concat:" spelling.
            EXPECT_NE(std::string(e.what()).find(b.why), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(b.path.toStdString()), std::string::npos) << e.what();
        }
    }
}

TEST(MediaReader, StopFlagEndsARead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.wav"));
    // The file is valid and longer than the second asked for, which leaves the flag as the reason
    // for the exception.
    ASSERT_TRUE(runTool(ffmpegProgram(), QStringList { "-v", "error" } + lavfi("sine=d=2") + QStringList { path }).ok);
    // Set before the call, so the test needs neither a second thread nor any timing. A stopped
    // read throws the same type as an unreadable file.
    std::atomic_bool stop { true };
    EXPECT_THROW(extractAudio(path, { 0 }, 0, 1, 3, nullptr, &stop), MediaReadError);
}

} // namespace
