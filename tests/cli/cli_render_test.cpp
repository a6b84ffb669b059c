// SPDX-License-Identifier: GPL-3.0-or-later
// kestrune-cli sync --render on clips made at run time, the renders read back with
// ffprobe and FFmpeg: the start timecode and reel name, the channel count and what each
// channel carries (test tones), where the matched sound lies (beeps at known times of
// day), split files and burnt-in timecode, failed jobs and refused options.
//
// The cameras carry LTC from libltc on one audio channel; the recorders are Broadcast
// WAVE files whose time reference (their own clock) runs on LTC time, as the matching
// takes it with "Match / shift on LTC" on.

#include "clirun.h"
#include "fftools.h"
#include "scanclips.h"
#include "testfiles.h"

#include "qt_printers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <complex>
#include <numbers>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

using nlohmann::json;
using namespace scantest;
using ltctest::Samples;

constexpr int kSampleRate = 48000;
constexpr double kFrame = 1.0 / 25; // the clips' frame length
constexpr double kBeepHz = 1000;
constexpr double kBeepSeconds = 0.05;

// What one channel carries: LTC, a steady tone, or short beeps at clip positions
// (seconds from its first sample) in silence.
struct Channel {
    std::optional<LibltcSpec> ltc;
    double toneHz = 0;
    std::vector<double> beeps;
};
Channel ltc(const LibltcSpec &spec)
{
    return { spec, 0, {} };
}
Channel tone(double hz)
{
    return { std::nullopt, hz, {} };
}
Channel beepsAt(const std::vector<double> &at)
{
    return { std::nullopt, 0, at };
}

Samples samples(const Channel &c, double seconds)
{
    const size_t n = static_cast<size_t>(std::llround(seconds * kSampleRate));
    Samples s;
    if (c.ltc) {
        LibltcSpec spec = *c.ltc;
        spec.frames = static_cast<int>(std::ceil(seconds * spec.fps)) + 2;
        s = ltctest::encodeLtc(spec).samples;
    }
    s.resize(n, 0);
    auto sine
        = [](double hz, size_t i) { return std::sin(2 * std::numbers::pi * hz * double(i) / kSampleRate); };
    if (c.toneHz > 0)
        for (size_t i = 0; i < n; ++i)
            s[i] = static_cast<qint16>(std::lround(8000 * sine(c.toneHz, i)));
    for (const double at : c.beeps) {
        const auto first = static_cast<size_t>(std::llround(at * kSampleRate));
        for (size_t i = first; i < std::min(n, first + size_t(kBeepSeconds * kSampleRate)); ++i)
            s[i] = static_cast<qint16>(std::lround(16000 * sine(kBeepHz, i - first)));
    }
    return s;
}

Samples interleaved(const std::vector<Channel> &channels, double seconds)
{
    std::vector<Samples> each;
    for (const Channel &c : channels)
        each.push_back(samples(c, seconds));
    return ltctest::interleave(each);
}

// A 16-bit WAV file with a "bext" chunk whose time reference is `startSeconds` of the day.
void writeBwf(const QString &path, const std::vector<Channel> &channels, double seconds, double startSeconds)
{
    ltctest::writeWav(path, interleaved(channels, seconds), static_cast<int>(channels.size()),
        static_cast<quint64>(std::llround(startSeconds * kSampleRate)));
}

// A camera clip: 64x48 picture at 25 fps with container timecode `tc`, one PCM audio
// stream per entry of `streams`.
void makeCamera(const QString &path, const std::vector<std::vector<Channel>> &streams, double seconds,
    const QString &tc = QStringLiteral("01:00:00:00"))
{
    QTemporaryDir work;
    QStringList args { "-f", "lavfi", "-i",
        QStringLiteral("testsrc=size=64x48:rate=25:duration=%1").arg(seconds) };
    for (size_t k = 0; k < streams.size(); ++k) {
        const QString wav = work.filePath(QStringLiteral("s%1.wav").arg(k));
        ltctest::writeWav(wav, interleaved(streams[k], seconds), static_cast<int>(streams[k].size()));
        args << "-i" << wav;
    }
    args << QStringList { "-map", "0:v" };
    for (size_t k = 0; k < streams.size(); ++k)
        args << "-map" << QStringLiteral("%1:a").arg(k + 1);
    args << QStringList { "-c:v", "mpeg4", "-c:a", "pcm_s16le", "-timecode", tc, "-t",
        QString::number(seconds), path };
    QDir().mkpath(QFileInfo(path).path());
    QString error;
    ASSERT_TRUE(kestrune::test::ffmpeg(args, &error)) << error.toStdString();
}

using kestrune::test::CliRun;
using kestrune::test::interruptCli;
using kestrune::test::Interrupted;
using kestrune::test::linesWith;
using kestrune::test::readFile;
using kestrune::test::runCli;
using kestrune::test::writeFile;

// What ffprobe reads from a render.
struct Probed {
    std::string timecode; // the file's start timecode (of its timecode track)
    std::string reel; // the reel name of its timecode track
    int channels = 0; // of its audio stream; 0 without one
    int width = 0, height = 0;
    double duration = 0;
};

Probed probe(const QString &file)
{
    const kestrune::test::ToolRun r = kestrune::test::runFfprobe({ "-v", "error", "-show_entries",
        "format=duration:format_tags:stream=codec_type,channels,width,height:stream_tags", "-of", "json",
        file });
    const json j = json::parse(r.out.toStdString());
    Probed out;
    out.duration = std::stod(j["format"].value("duration", "0"));
    for (const json &s : j.value("streams", json::array())) {
        const json tags = s.value("tags", json::object());
        if (tags.contains("reel_name"))
            out.reel = tags["reel_name"];
        if (tags.contains("timecode")) // the timecode track's, and the video stream's
            out.timecode = tags["timecode"];
        if (s["codec_type"] == "audio")
            out.channels = s.value("channels", 0);
        if (s["codec_type"] == "video") {
            out.width = s.value("width", 0);
            out.height = s.value("height", 0);
        }
    }
    return out;
}

// The render's audio decoded by FFmpeg, one array per channel, at 48 kHz.
std::vector<std::vector<float>> decodeAudio(const QString &file, int channels)
{
    const kestrune::test::ToolRun r = kestrune::test::runFfmpeg({ "-v", "error", "-i", file, "-map", "0:a:0",
        "-ar", QString::number(kSampleRate), "-f", "f32le", "-" });
    const QByteArray &pcm = r.out;
    std::vector<std::vector<float>> out(static_cast<size_t>(channels));
    const auto *v = reinterpret_cast<const float *>(pcm.constData());
    const size_t frames = static_cast<size_t>(pcm.size()) / sizeof(float) / size_t(channels);
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < out.size(); ++c)
            out[c].push_back(v[i * out.size() + c]);
    return out;
}

double rms(const std::vector<float> &x)
{
    double sum = 0;
    for (const float v : x)
        sum += double(v) * v;
    return x.empty() ? 0 : std::sqrt(sum / double(x.size()));
}

// The strongest frequency of 32768 samples from 0.2 s on (Hann window, radix-2 FFT).
double dominantHz(const std::vector<float> &x)
{
    constexpr size_t n = 32768;
    const size_t from = kSampleRate / 5;
    if (x.size() < from + n)
        return -1;
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i)
        a[i] = x[from + i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / (n - 1)));
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * std::numbers::pi / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1;
            for (size_t k = 0; k < len / 2; ++k, wk *= w) {
                const auto u = a[i + k], t = a[i + k + len / 2] * wk;
                a[i + k] = u + t;
                a[i + k + len / 2] = u - t;
            }
        }
    }
    size_t best = 1;
    for (size_t k = 1; k < n / 2; ++k)
        if (std::abs(a[k]) > std::abs(a[best]))
            best = k;
    return double(best) * kSampleRate / n;
}

// Where beeps begin (seconds): the first sample above a quarter of full scale after at
// least 0.2 s below it.
std::vector<double> beepOnsets(const std::vector<float> &x)
{
    std::vector<double> at;
    size_t quietSince = 0;
    bool quiet = true;
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::abs(x[i]) > 0.25f) {
            if (quiet && (at.empty() || i - quietSince > kSampleRate / 5))
                at.push_back(double(i) / kSampleRate);
            quiet = false;
            quietSince = i;
        } else if (i - quietSince > kSampleRate / 100) {
            quiet = true;
        }
    }
    return at;
}

// 10:00:00:00 plus `s` seconds, in seconds of the day.
double tenOClock(double s)
{
    return 36000 + s;
}

class CliRender : public ::testing::Test {
protected:
    QString path(const QString &relative) const { return work.filePath(relative); }
    QTemporaryDir work;
};

// ---- timecode, reel name, channels and what they carry -----------------------------------

TEST_F(CliRender, TimecodeReelAndEveryPatchedChannel)
{
    // camera: LTC and 440 Hz on stream 0:1, 620 Hz on stream 0:2; own clock 01:00:00:00
    makeCamera(path("shoot/A/cam.mov"), { { ltc(ltcAt(10, 0, 0, 0)), tone(440) }, { tone(620) } }, 3);
    // recorder: three tones, from half a second before the picture to after it
    writeBwf(path("sound/rec.wav"), { tone(2900), tone(3700), tone(5100) }, 4, tenOClock(-0.5));

    const struct {
        QStringList options;
        const char *output; // below the render folder
        const char *timecode;
        std::vector<double> hz; // per output channel; 0: silent
    } cases[] = {
        // one LTC clip: its folder is the root of the kept subfolders; BWF 8 and video 16
        // do not exist: silence
        { { "--preset", "Prores Proxy", "--patch", "video 3,BWF 2,video 2,BWF 8,BWF 3,video 16,BWF 1" },
            "cam.mov", "10:00:00:00", { 620, 3700, 440, 0, 5100, 0, 2900 } },
        // the camera's own timecode, no subfolders, no audio
        { { "--preset", "Prores Proxy", "--ltc-for-tc", "off", "--retain-sub", "off", "--patch", "Omit" },
            "cam.mov", "01:00:00:00", {} },
    };
    int run = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        const QString out = path(QStringLiteral("out%1").arg(++run));
        const CliRun r = runCli(
            QStringList { "sync", "--ltc", path("shoot"), "--slaves", path("sound"), "--render", out }
            + c.options);
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        // said before the render: the outputs that will be silent
        EXPECT_EQ(r.err.contains("warning: Outputs 4 and 6 of the audio patch have no source in any clip of this "
                                 "render and will be silent channels."),
            run == 1)
            << r.err.toStdString();
        const QString file = QDir(out).filePath(QString::fromLatin1(c.output));
        EXPECT_EQ(r.out["renders"],
            json::array({ { { "clip", "cam.mov" }, { "output", file.toStdString() }, { "ok", true } } }));
        EXPECT_TRUE(r.err.contains("Working on cam.mov time=")) << r.err.toStdString();

        const Probed p = probe(file);
        EXPECT_EQ(p.timecode, c.timecode);
        EXPECT_EQ(p.reel, "cam");
        ASSERT_EQ(p.channels, static_cast<int>(c.hz.size()));
        if (c.hz.empty())
            continue;
        const auto audio = decodeAudio(file, p.channels);
        for (size_t k = 0; k < c.hz.size(); ++k) {
            SCOPED_TRACE("output channel " + std::to_string(k + 1));
            if (c.hz[k] == 0) {
                EXPECT_LT(rms(audio[k]), 1e-4);
            } else {
                EXPECT_GT(rms(audio[k]), 0.05);
                EXPECT_NEAR(dominantHz(audio[k]), c.hz[k], 5);
            }
        }
    }
}

// ---- the matched sound in sync -------------------------------------------------------------

TEST_F(CliRender, MatchedSoundLinesUpWithThePicture)
{
    // The camera beeps at 10:00:00.8, 10:00:01.6 and 10:00:02.4 (LTC time); every recording
    // beeps at those of these times that it spans. In the render, output 1 is the camera's
    // beep channel and output 2 the recorder's.
    const std::vector<double> beeps { 0.8, 1.6, 2.4 };
    makeCamera(path("cam/cam.mov"), { { ltc(ltcAt(10, 0, 0, 0)), beepsAt(beeps) } }, 3);

    struct Recording {
        double start, seconds; // from 10:00:00, length
    };
    const struct {
        const char *name;
        std::vector<Recording> recordings;
    } cases[] = {
        { "starts before the picture (seek)", { { -0.5, 4 } } },
        { "starts after the picture (leading silence)", { { 1.1, 3 } } },
        { "two recordings with a gap (joined with silence)", { { -0.3, 1.5 }, { 1.9, 2 } } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = path(QStringLiteral("rec-%1").arg(&c - cases));
        std::vector<double> expected; // the recorder's beeps in the render
        for (size_t k = 0; k < c.recordings.size(); ++k) {
            const Recording &rec = c.recordings[k];
            std::vector<double> own;
            for (const double b : beeps)
                if (b > rec.start && b + kBeepSeconds < rec.start + rec.seconds) {
                    own.push_back(b - rec.start);
                    expected.push_back(b);
                }
            writeBwf(QDir(folder).filePath(QStringLiteral("r%1.wav").arg(k)), { beepsAt(own) }, rec.seconds,
                tenOClock(rec.start));
        }
        const QString out = path(QStringLiteral("out-%1").arg(&c - cases));
        const CliRun r = runCli({ "sync", "--ltc", path("cam"), "--slaves", folder, "--render", out,
            "--patch", "video 2,BWF 1" });
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        ASSERT_EQ(
            r.out["matchlist"], json::array({ c.recordings.size() == 1 ? json { 0, 0 } : json { 0, 0, 1 } }));
        const QString file = QDir(out).filePath("cam.mov");
        const auto audio = decodeAudio(file, 2);
        ASSERT_EQ(audio.size(), 2u);
        const std::vector<double> camera = beepOnsets(audio[0]);
        const std::vector<double> recorder = beepOnsets(audio[1]);
        ASSERT_EQ(camera.size(), beeps.size());
        ASSERT_EQ(recorder.size(), expected.size());
        for (size_t k = 0; k < expected.size(); ++k) {
            double nearest = camera.front();
            for (const double t : camera)
                if (std::abs(t - recorder[k]) < std::abs(nearest - recorder[k]))
                    nearest = t;
            std::printf("  %s: beep at +%.1f s: recorder %.4f s, camera %.4f s (%+.1f ms)\n", c.name,
                expected[k], recorder[k], nearest, (recorder[k] - nearest) * 1000);
            EXPECT_NEAR(recorder[k], nearest, kFrame);
            EXPECT_NEAR(recorder[k], expected[k], kFrame);
        }
        // where no recording lies there is silence
        for (size_t block = 0; block + 1 < 300; ++block) {
            const double t = block / 100.0;
            bool covered = false;
            for (const Recording &rec : c.recordings)
                covered = covered || (t + 0.06 > rec.start && t - 0.05 < rec.start + rec.seconds);
            if (covered)
                continue;
            const auto from = audio[1].begin() + std::ptrdiff_t(t * kSampleRate);
            EXPECT_LT(rms(std::vector<float>(from, from + kSampleRate / 100)), 1e-3) << "at " << t << " s";
        }
    }
}

// ---- split renders and burnt-in timecode -------------------------------------------------------

TEST_F(CliRender, SplitOnBreaksAndBurnin)
{
    // LTC 10:00:00:00 that jumps to 12:00:00:00 two seconds in; the camera beeps 0.5 s into the
    // first segment and 1.2 s into the second, and so does a recorder (on LTC time) that spans
    // the whole clip.
    LibltcSpec jump = ltcAt(10, 0, 0, 0);
    jump.jumpAt = 50;
    jump.jumpTo = { 12, 0, 0, 0 };
    makeCamera(path("orig/cam.mov"), { { ltc(jump), beepsAt({ 0.5, 3.2 }) } }, 4);
    writeBwf(path("rec/r.wav"), { beepsAt({ 1.0, 3.7 }) }, 5, tenOClock(-0.5));

    const struct {
        QStringList options;
        std::vector<std::pair<const char *, const char *>> files; // name, timecode
        int width, height;
    } cases[] = {
        { { "--split-on-breaks", "--burnin", "--burnin-pos", "Top Centre", "--fontsize", "20",
              "--alter-ltc" },
            { { "cam_001.mov", "10:00:00:00" }, { "cam_002.mov", "12:00:00:00" } }, 64, 48 },
        // one file, one drawtext per segment, turned on its side
        { { "--burnin", "--rotate", "90" }, { { "cam.mov", "10:00:00:00" } }, 48, 64 },
    };
    int run = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        QDir(path("ltc")).removeRecursively();
        QDir().mkpath(path("ltc"));
        ASSERT_TRUE(QFile::copy(path("orig/cam.mov"), path("ltc/cam.mov")));
        const QString out = path(QStringLiteral("out%1").arg(++run));
        const CliRun r = runCli(QStringList { "sync", "--ltc", path("ltc"), "--slaves", path("rec"),
                                    "--expect-breaks", "--render", out, "--patch", "video 2,BWF 1" }
            + c.options);
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        ASSERT_EQ(r.out["renders"].size(), c.files.size()) << r.out.dump(1);
        for (const auto &[name, timecode] : c.files) {
            SCOPED_TRACE(name);
            const QString file = QDir(out).filePath(QString::fromLatin1(name));
            const Probed p = probe(file);
            EXPECT_EQ(p.timecode, timecode);
            EXPECT_EQ(p.width, c.width);
            EXPECT_EQ(p.height, c.height);
            EXPECT_NEAR(p.duration, 4.0 / double(c.files.size()), 0.1);
            const kestrune::test::ToolRun decode
                = kestrune::test::runFfmpeg({ "-v", "error", "-i", file, "-f", "null", "-" });
            EXPECT_EQ(decode.status, 0);
            EXPECT_EQ(decode.err, QByteArray());
            // the recorder's beeps lie under the camera's in every file
            const auto audio = decodeAudio(file, 2);
            const std::vector<double> camera = beepOnsets(audio[0]), recorder = beepOnsets(audio[1]);
            ASSERT_EQ(camera.size(), c.files.size() == 1 ? 2u : 1u);
            ASSERT_EQ(recorder.size(), camera.size());
            for (size_t k = 0; k < camera.size(); ++k) {
                std::printf("  %s: recorder %.4f s, camera %.4f s\n", name, recorder[k], camera[k]);
                EXPECT_NEAR(recorder[k], camera[k], kFrame);
            }
        }
        if (c.options.contains("--alter-ltc")) {
            // the render moved through the segments; the clip is altered with the LTC it starts with
            EXPECT_EQ(r.out["altered"][0].value("timecode", ""), "10:00:00:00") << r.out.dump(1);
            EXPECT_EQ(probe(path("ltc/cam.mov")).timecode, "10:00:00:00");
        }
    }
}

// ---- failed jobs ------------------------------------------------------------------------------

TEST_F(CliRender, FailedJobsAreReported)
{
    makeCamera(path("ltc/cam.mov"), { { ltc(ltcAt(10, 0, 0, 0)), Channel() } }, 2);
    ASSERT_TRUE(writeFile(path("presets/Broken.json"),
        R"({"VideoCodec": ["-c:v", "no_such_encoder"], "AudioCodec": ["-c:a", "pcm_s24le"]})"));
    auto prefsFile = [&](const char *name, const json &members) {
        json prefs = members;
        prefs["presetpath"] = path("presets").toStdString();
        EXPECT_TRUE(writeFile(path(name), QByteArray::fromStdString(prefs.dump())));
        return path(name);
    };

    const struct {
        QStringList options;
        const char *why; // in the job's "why"
    } cases[] = {
        { { "--prefs", prefsFile("broken.json", json::object()), "--preset", "Broken" }, "no_such_encoder" },
        // without FFmpeg no LTC is found: the render takes the clip's own timecode
        { { "--prefs", prefsFile("noffmpeg.json", { { "FFmpeg", "/nonexistent/ffmpeg" }, { "extractWith", "ffmpeg" } }), "--ltc-for-tc",
              "off", "--patch", "video 1" },
            "could not be started" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        const QString out = path("out");
        const CliRun r = runCli(QStringList { "sync", "--ltc", path("ltc"), "--render", out } + c.options);
        EXPECT_EQ(r.status, 1) << r.err.toStdString();
        ASSERT_EQ(r.out["renders"].size(), 1u) << r.out.dump(1);
        const json job = r.out["renders"][0];
        EXPECT_EQ(job["clip"], "cam.mov");
        EXPECT_EQ(job["ok"], false);
        EXPECT_NE(job.value("why", "").find(c.why), std::string::npos) << job.dump();
        EXPECT_TRUE(r.err.contains("cam.mov: not rendered")) << r.err.toStdString();
    }

    // what stops "Render new" stops the command: nothing is rendered or made
    const struct {
        QStringList options;
        const char *message;
    } blockers[] = {
        { { "--preset", "Same as source 24 bits", "--rotate", "90" },
            "Video FX cannot be used in combination with \"Same as source\" codec!" },
        { { "--prefs", path("noffmpeg.json") }, "I cannout output with TC from LTC! It is not found (yet)!" },
        // the default patch has 16 outputs; AAC takes 8
        { { "--preset", "H264 default AAC" },
            "The codec preset \"H264 default AAC\" encodes AAC, which takes at most 8 audio channels, and the "
            "audio patch has 16 outputs. Set output 9 and those after it to \"Omit\"" },
    };
    for (const auto &c : blockers) {
        SCOPED_TRACE(c.message);
        const CliRun r
            = runCli(QStringList { "sync", "--ltc", path("ltc"), "--render", path("blocked") } + c.options);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.contains(QStringLiteral("render: ") + QString::fromUtf8(c.message)))
            << r.err.toStdString();
        EXPECT_FALSE(r.out.contains("renders")) << r.out.dump(1);
        EXPECT_FALSE(QFileInfo::exists(path("blocked")));
    }
}

// ---- counts and stops -------------------------------------------------------------------------

TEST_F(CliRender, EachJobIsCountedBeforeItsProgress)
{
    makeCamera(path("ltc/a.mov"), { { ltc(ltcAt(10, 0, 0, 0)) } }, 2);
    makeCamera(path("ltc/b.mov"), { { ltc(ltcAt(11, 0, 0, 0)) } }, 2);
    const CliRun r = runCli({ "sync", "--ltc", path("ltc"), "--render", path("out"), "--preset",
        "Prores Proxy", "--patch", "video 1" });
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // a job's progress lines without their times, each run of them as one line
    QStringList seen;
    for (const QString &line : linesWith(r.err, { "Rendering ", "Working on " }))
        if (const QString head = line.section(" time=", 0, 0); seen.isEmpty() || seen.last() != head)
            seen << head;
    EXPECT_EQ(seen,
        QStringList({ "kestrune-cli: sync: Rendering 1 of 2: a.mov", "kestrune-cli: sync: Working on a.mov",
            "kestrune-cli: sync: Rendering 2 of 2: b.mov", "kestrune-cli: sync: Working on b.mov" }))
        << r.err.toStdString();
}

TEST_F(CliRender, CtrlCStopsTheRenderAndDeletesTheUnfinishedFile)
{
    // FFmpeg encodes at the pace of playback with this preset: the 20 s clip is still being
    // written when the signal comes, the 1 s clip before it is done
    ASSERT_TRUE(writeFile(path("presets/Slow.json"),
        R"({"VideoCodec": ["-c:v", "mpeg4", "-vf", "realtime"], "AudioCodec": ["-c:a", "pcm_s16le"]})"));
    json prefs;
    prefs["presetpath"] = path("presets").toStdString();
    ASSERT_TRUE(writeFile(path("prefs.json"), QByteArray::fromStdString(prefs.dump())));
    makeCamera(path("ltc/a_short.mov"), { { ltc(ltcAt(10, 0, 0, 0)) } }, 1);
    makeCamera(path("ltc/b_long.mov"), { { ltc(ltcAt(11, 0, 0, 0)) } }, 20);

    const struct {
        const char *name;
        bool group;
    } cases[] = {
        { "SIGINT to kestrune-cli alone", false },
        { "SIGINT to its process group, FFmpeg too, as Ctrl+C in a terminal", true },
    };
    int run = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = path(QStringLiteral("out%1").arg(++run));
        const Interrupted r = interruptCli({ "sync", "--ltc", path("ltc"), "--render", out, "--prefs",
                                               path("prefs.json"), "--preset", "Slow", "--patch", "video 1" },
            QRegularExpression(QStringLiteral("Working on b_long\\.mov time=00:00:0[1-9]")), c.group);
        ASSERT_TRUE(r.sent) << r.err.toStdString();
        EXPECT_TRUE(r.exitedNormally) << r.err.toStdString();
        EXPECT_EQ(r.status, 130) << r.err.toStdString();
        EXPECT_TRUE(r.err.endsWith(QStringLiteral("kestrune-cli: sync: stopped\n"))) << r.err.toStdString();
        EXPECT_TRUE(r.stdoutBytes.isEmpty()) << r.stdoutBytes.toStdString();
        EXPECT_GT(QFileInfo(QDir(out).filePath("a_short.mov")).size(), 0);
        EXPECT_FALSE(QFileInfo::exists(QDir(out).filePath("b_long.mov")));
        EXPECT_EQ(QDir(out).entryList(QDir::Files), QStringList { "a_short.mov" });
    }
}

// ---- refused options --------------------------------------------------------------------------

TEST_F(CliRender, BadRenderOptionsAreRefusedBeforeAnyFileIsTouched)
{
    makeCamera(path("ltc/cam.mov"), { { ltc(ltcAt(10, 0, 0, 0)) } }, 2);
    // a WAV file without "bext": taking it in would write one into it
    QDir().mkpath(path("rec"));
    ltctest::writeWav(path("rec/plain.wav"), interleaved({ tone(440) }, 1), 1);
    const QByteArray wavBefore = readFile(path("rec/plain.wav"));
    const QString out = path("out");

    const struct {
        QStringList options;
        const char *message;
    } cases[] = {
        { { "--render", out, "--preset", "No such preset" },
            "--preset \"No such preset\" is not a codec preset" },
        { { "--render", out, "--rotate", "45" }, "--rotate \"45\" is not one of" },
        { { "--render", out, "--burnin-pos", "Middle" }, "--burnin-pos \"Middle\" is not one of" },
        { { "--render", out, "--fontsize", "0" }, "--fontsize \"0\" is not" },
        { { "--render", out, "--ltc-for-tc", "yes" }, "--ltc-for-tc \"yes\" is not one of on off" },
        { { "--render", out, "--retain-sub", "1" }, "--retain-sub \"1\" is not one of on off" },
        { { "--render", out, "--patch", "video 1,video 17" }, "--patch: \"video 17\" is not one of" },
        { { "--render", out, "--patch", "video 1,BWF 0" }, "--patch: \"BWF 0\" is not one of" },
        { { "--render", out, "--patch", "" }, "--patch: \"\" is not one of" },
        { { "--render", out, "--patch", "video 1,Omit,BWF 1" }, "output 3 (\"BWF 1\") follows \"Omit\"" },
        { { "--render", out, "--patch", QStringList(17, "video 1").join(',') }, "--patch names 17 outputs" },
        { { "--render", out, "--split-on-breaks" }, "--split-on-breaks needs --expect-breaks" },
        { { "--burnin" }, "--burnin needs --render DIR" },
        { { "--patch", "video 1" }, "--patch needs --render DIR" },
        { { "--render", path("ltc/cam.mov") }, "is not a folder" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        const CliRun r
            = runCli(QStringList { "sync", "--ltc", path("ltc"), "--slaves", path("rec") } + c.options);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err.toStdString();
        EXPECT_TRUE(r.out.is_null()) << r.out.dump();
    }
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_EQ(readFile(path("rec/plain.wav")), wavBefore);
}

} // namespace
