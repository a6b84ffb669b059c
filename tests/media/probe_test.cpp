// SPDX-License-Identifier: GPL-3.0-or-later
// ffprobe analysis: rate strings, the JSON-to-fields table, failures, and the
// real asynchronous probe on files made by FFmpeg.

#include "media/probe.h"
#include "mediatest.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// -- rate strings ---------------------------------------------------------------------------

struct RateCase {
    // The fraction as ffprobe reports it, numerator and denominator apart, so that 24000/1001
    // stays exact until the code under test divides it.
    qint64 num;
    qint64 den;
    // The exact text expected. A rate from the table has its customary short form ("24", "29.97"),
    // while a whole rate outside it keeps one decimal, such as "120.0" and "15.0".
    const char *rate;
};

// GoogleTest finds this by argument-dependent lookup and uses it when it prints a parameter.
// Without it a failing case would be shown as raw bytes of the struct.
void PrintTo(const RateCase &c, std::ostream *os)
{
    *os << c.num << '/' << c.den;
}

class Rates : public ::testing::TestWithParam<RateCase> { };

TEST_P(Rates, FromFraction)
{
    EXPECT_EQ(rateFromFraction(GetParam().num, GetParam().den), QLatin1String(GetParam().rate));
}

// 2997/125 is 23.976 written without the 1001 denominator and must give the same text as
// 24000/1001. 25000/1001 is 24.975, which lies nearer to 25, yet "24" is expected, so the match is
// not a plain rounding to the nearest whole rate.
INSTANTIATE_TEST_SUITE_P(Media, Rates,
    ::testing::Values(RateCase { 24000, 1001, "23.976" }, RateCase { 24, 1, "24" }, RateCase { 25, 1, "25" },
        RateCase { 30000, 1001, "29.97" }, RateCase { 30, 1, "30" }, RateCase { 48000, 1001, "47.952" },
        RateCase { 48, 1, "48" }, RateCase { 50, 1, "50" }, RateCase { 60000, 1001, "59.94" },
        RateCase { 60, 1, "60" }, RateCase { 120, 1, "120.0" }, RateCase { 15, 1, "15.0" },
        RateCase { 2997, 125, "23.976" }, RateCase { 25000, 1001, "24" } /* 24.975 */));

TEST(MediaRates, DenominatorZeroFails)
{
    EXPECT_THROW(rateFromFraction(25, 0), ProbeError);
}

// -- analysis table -------------------------------------------------------------------------

json video(int index, const char *rate, const char *tc = nullptr, int w = 1920, int h = 1080)
{
    // The rate is passed as text because that is how ffprobe writes r_frame_rate. It also lets the
    // failure cases supply malformed values such as "25" or "0/0".
    json s = { { "index", index }, { "codec_type", "video" }, { "width", w }, { "height", h },
        { "r_frame_rate", rate } };
    // Without a timecode the stream has no "tags" key at all, so the cases that omit it also check
    // that a missing object is accepted.
    if (tc)
        s["tags"] = { { "timecode", tc } };
    return s;
}
json audio(int index, int channels)
{
    // "0/0" would raise the denominator error on a video stream. The cases with sound therefore
    // also prove that the rate of an audio stream is not evaluated.
    return { { "index", index }, { "codec_type", "audio" }, { "channels", channels },
        { "r_frame_rate", "0/0" } };
}
json data(int index, const char *tc)
{
    // The doubled braces matter: the JSON library reads a list of pairs as an object, whereas a
    // single pair of braces here would make "tags" an array of two strings.
    return { { "index", index }, { "codec_type", "data" }, { "tags", { { "timecode", tc } } } };
}
json probe(
    const std::vector<json> &streams, const json &tags = json::object(), const char *duration = "10.000000")
{
    // The duration is a string, as in ffprobe's JSON, so "N/A" can be passed to test a value that
    // does not parse as a number.
    json fmt = { { "filename", "x" }, { "duration", duration } };
    // Format tags can override what the streams say, but title, album and artist count only when a
    // title is present. The artist's timecode is the text after the first "=" up to a further one,
    // so "tc=00:00:10;00=x" yields 00:00:10;00. An album value ending in "-DF" turns 29.97 into
    // 29.97d. Without that ending the rate stays 29.97, even though the timecode has a semicolon.
    if (!tags.empty())
        fmt["tags"] = tags;
    return { { "streams", json(streams) }, { "format", fmt } };
}

struct AnalysisCase {
    const char *name;
    json input;
    // When the format has no timecode, the first stream timecode other than 00:00:00:00 is
    // expected, whatever the stream type. With none found the value is 00:00:00:00, not an empty
    // string.
    QString tc;
    // Empty when there is no video stream. With several video streams the last one sets both this
    // and the resolution.
    std::optional<QString> fps;
    TrackList tracks;
    // The sum over all audio streams: a stereo and a mono stream give 3.
    int numchan;
    QString res;
    // Start and end in seconds, the end being the start plus the duration. Without video both are
    // -1, even though the duration is known.
    Range range;
};

void PrintTo(const AnalysisCase &c, std::ostream *os)
{
    *os << c.name;
}

class Analysis : public ::testing::TestWithParam<AnalysisCase> { };

TEST_P(Analysis, Fields)
{
    const AnalysisCase &c = GetParam();
    // The parsed document goes in directly, so these cases cover the field rules alone. Text
    // parsing is exercised by the failure cases through analyseprobeOutput.
    const ProbeFields f = analyseprobe(c.input);
    EXPECT_EQ(f.tc, c.tc);
    EXPECT_EQ(f.fps, c.fps);
    EXPECT_EQ(f.tracklist, c.tracks);
    EXPECT_EQ(f.numchan, c.numchan);
    EXPECT_EQ(f.res, c.res);
    EXPECT_TRUE(f.lengthKnown);
    // The starts at 1.001 rates are products of floating-point numbers, so they are compared with
    // a tolerance.
    EXPECT_NEAR(f.range[0], c.range[0], 1e-9);
    EXPECT_NEAR(f.range[1], c.range[1], 1e-9);
    // This one is exact because it compares two fields of the same result: after analysis BUrange
    // must start out equal to the range.
    EXPECT_EQ(f.BUrange, f.range);
}

// Each entry pairs "0:" plus the stream index with a channel count, which is 0 for video. Data
// streams get no entry, even when they supply the timecode.
const TrackList kV0 { { "0:0", 0 } };

// Drop frame skips two frame numbers each minute except every tenth. 00:10:00;00 is thus frame
// 18000 - 9 * 2 = 17982, and 17982 / 30 * 1.001 gives 599.9994 s. 01:00:00;00 is frame 108000 - 54
// * 2 = 107892. Non-drop 29.97 counts all numbers, so 01:00:00:00 lies at 3600 * 1.001 = 3603.6 s.
// Whole rates have no such factor: at 25 fps the same timecode is 3600 s.
INSTANTIATE_TEST_SUITE_P(Media, Analysis,
    ::testing::Values(
        AnalysisCase { "format_timecode", probe({ video(0, "25/1") }, { { "timecode", "01:00:00:00" } }),
            "01:00:00:00", "25", kV0, 0, "1920x1080", { 3600, 3610 } },
        AnalysisCase { "timecode_only_on_data_stream",
            probe({ video(0, "25/1"), audio(1, 2), data(2, "10:00:00:00") }), "10:00:00:00", "25",
            { { "0:0", 0 }, { "0:1", 2 } }, 2, "1920x1080", { 36000, 36010 } },
        AnalysisCase { "no_timecode_starts_at_zero", probe({ video(0, "24000/1001") }), "00:00:00:00",
            "23.976", kV0, 0, "1920x1080", { 0, 10 } },
        AnalysisCase { "first_nonzero_stream_timecode",
            probe({ video(0, "25/1", "00:00:00:00"), data(1, "02:00:00:00"), data(2, "03:00:00:00") }),
            "02:00:00:00", "25", kV0, 0, "1920x1080", { 7200, 7210 } },
        AnalysisCase { "semicolon_gives_29_97d", probe({ video(0, "30000/1001", "00:10:00;00") }),
            "00:10:00;00", "29.97d", kV0, 0, "1920x1080",
            { 17982 / 30.0 * 1.001, 17982 / 30.0 * 1.001 + 10 } },
        AnalysisCase { "semicolon_gives_59_94d", probe({ video(0, "60000/1001", "00:00:01;00") }),
            "00:00:01;00", "59.94d", kV0, 0, "1920x1080", { 1.001, 11.001 } },
        AnalysisCase { "nominal_seconds_times_1_001", probe({ video(0, "30000/1001", "01:00:00:00") }),
            "01:00:00:00", "29.97", kV0, 0, "1920x1080", { 3603.6, 3613.6 } },
        AnalysisCase { "whole_rate_outside_the_table", probe({ video(0, "120/1", "00:00:01:00") }),
            "00:00:01:00", "120.0", kV0, 0, "1920x1080", { 1, 11 } },
        AnalysisCase { "audio_only", probe({ audio(0, 2), audio(1, 1) }), "00:00:00:00", std::nullopt,
            { { "0:0", 2 }, { "0:1", 1 } }, 3, "unknown", { -1, -1 } },
        AnalysisCase { "video_and_two_stereo_streams",
            probe({ video(0, "50/1", nullptr, 3840, 2160), audio(1, 2), audio(2, 2) }), "00:00:00:00", "50",
            { { "0:0", 0 }, { "0:1", 2 }, { "0:2", 2 } }, 4, "3840x2160", { 0, 10 } },
        AnalysisCase { "last_video_stream_decides",
            probe({ video(0, "25/1", nullptr, 100, 100), video(1, "50/1", nullptr, 200, 200) }),
            "00:00:00:00", "50", { { "0:0", 0 }, { "0:1", 0 } }, 0, "200x200", { 0, 10 } },
        AnalysisCase { "tagged_file",
            probe({ video(0, "30000/1001") },
                { { "title", "t" }, { "album", "rate=29.97-DF" }, { "artist", "tc=01:00:00:00" } }),
            "01:00:00:00", "29.97d", kV0, 0, "1920x1080",
            { 107892 / 30.0 * 1.001, 107892 / 30.0 * 1.001 + 10 } },
        AnalysisCase { "tagged_file_non_drop",
            probe({ video(0, "30000/1001") },
                { { "title", "t" }, { "album", "rate=29.97" }, { "artist", "tc=00:00:10;00=x" } }),
            "00:00:10;00", "29.97", kV0, 0, "1920x1080", { 10.01, 20.01 } },
        AnalysisCase { "artist_without_album_equals",
            probe(
                { video(0, "25/1") }, { { "title", "t" }, { "album", "a" }, { "artist", "x=00:00:02:00" } }),
            "00:00:02:00", "25", kV0, 0, "1920x1080", { 2, 12 } },
        AnalysisCase { "tags_without_title_ignored",
            probe({ video(0, "25/1") }, { { "album", "r=x-d" }, { "artist", "x=00:00:02:00" } }),
            "00:00:00:00", "25", kV0, 0, "1920x1080", { 0, 10 } }),
    ByName());

struct FailureCase {
    const char *name;
    // Raw bytes rather than a JSON value, because several cases must fail before any document
    // exists.
    QByteArray output;
    const char *why; // part of the message
};

void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class Failures : public ::testing::TestWithParam<FailureCase> { };

TEST_P(Failures, ThrowProbeError)
{
    // A try block instead of EXPECT_THROW, since the message is checked too. Any other exception
    // type, such as one from the JSON library, escapes the handler and fails the test, so the
    // analysis must turn those into ProbeError.
    try {
        analyseprobeOutput(GetParam().output);
        FAIL() << "no error";
    } catch (const ProbeError &e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String(GetParam().why))) << e.what();
    }
}

QByteArray dump(const json &j)
{
    return QByteArray::fromStdString(j.dump());
}

// A single count of 2147483647 is refused by itself, before it is added to anything. 65535
// channels pass alone, but one more in a second stream exceeds the total. The deeply nested input
// is joined as text because building it as a JSON value would itself recurse. A width given as
// text is refused, not converted, although the duration is expected as text.
INSTANTIATE_TEST_SUITE_P(Media, Failures,
    ::testing::Values(FailureCase { "empty", "", "nothing" },
        FailureCase { "not_json", "Invalid data found when processing input", "not JSON" },
        FailureCase { "truncated_json", dump(probe({ video(0, "25/1") })).left(40), "not JSON" },
        FailureCase { "no_format", dump(json { { "streams", json::array() } }), "\"format\"" },
        FailureCase { "no_duration",
            dump(json { { "streams", json::array() }, { "format", { { "filename", "x" } } } }), "duration" },
        FailureCase { "duration_not_a_number", dump(probe({}, json::object(), "N/A")), "duration" },
        FailureCase { "video_without_width",
            dump(probe({ json {
                { "index", 0 }, { "codec_type", "video" }, { "height", 1 }, { "r_frame_rate", "25/1" } } })),
            "width" },
        FailureCase { "video_without_rate",
            dump(probe(
                { json { { "index", 0 }, { "codec_type", "video" }, { "width", 1 }, { "height", 1 } } })),
            "r_frame_rate" },
        FailureCase { "rate_denominator_zero", dump(probe({ video(0, "0/0") })), "denominator" },
        FailureCase { "rate_not_a_fraction", dump(probe({ video(0, "25") })), "fraction" },
        FailureCase { "audio_without_channels",
            dump(probe({ json { { "index", 0 }, { "codec_type", "audio" } } })), "channels" },
        FailureCase { "unreadable_timecode", dump(probe({ video(0, "25/1", "garbage") })), "garbage" },
        // found by fuzzing: a rate beyond the int range, channel counts whose sum overflowed
        FailureCase { "rate_beyond_any_frame_rate", dump(probe({ video(0, "1000000000000000000/1") })),
            "invalid frame rate" },
        FailureCase { "channel_counts_beyond_int",
            dump(probe({ audio(0, 2147483647), audio(1, 2147483647) })), "2147483647 channels" },
        FailureCase { "too_many_channels_together", dump(probe({ audio(0, 65535), audio(1, 1) })),
            "65535 in the streams" },
        FailureCase { "negative_channel_count", dump(probe({ audio(0, -2) })), "-2 channels" },
        // copying a document this deep (recursive in the JSON library) overflowed the stack
        FailureCase { "nested_too_deep",
            "{\"format\": {\"duration\": \"1\", \"tags\": {\"x\": " + QByteArray(200000, '[')
                + QByteArray(200000, ']') + "}}}",
            "nested more than 100 levels" },
        FailureCase { "width_as_text",
            dump(probe({ json { { "index", 0 }, { "codec_type", "video" }, { "width", "1" }, { "height", 1 },
                { "r_frame_rate", "25/1" } } })),
            "width" }),
    ByName());

// -- the real probe --------------------------------------------------------------------------

class MediaProbe : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Event loops, timers and processes in Qt need an application object, so this comes before
        // anything a test starts.
        app();
        ASSERT_TRUE(dir.isValid());
    }
    QString path(const char *name) const { return dir.filePath(QLatin1String(name)); }

    // Runs the event loop until every clip's probe has finished (or 60 s).
    void waitFor(const QList<ClipInfo *> &clips)
    {
        QEventLoop loop;
        QElapsedTimer t;
        t.start();
        // The processed flag must already be set when probeFinished is emitted. Otherwise the last
        // signal would find a record unfinished and the loop would run on until the timeout.
        auto done = [&] {
            for (ClipInfo *c : clips)
                if (!c->processed)
                    return false;
            return true;
        };
        // The loop is the context object of each connection, so the connections end with it. The
        // lambdas refer to local variables and must not be called after this function returns.
        for (ClipInfo *c : clips)
            QObject::connect(c, &ClipInfo::probeFinished, &loop, [&] {
                if (done())
                    loop.quit();
            });
        // On a timeout the wait just returns without reporting a failure. The assertions that
        // follow in each test then catch the unfinished record.
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        // Probes that finished earlier send no further signal, so entering the loop for them would
        // cost the full 60 seconds.
        if (!done())
            loop.exec();
    }

    // Must stay declared before host, whose initialiser takes a path from it. Members are built in
    // declaration order.
    QTemporaryDir dir;
    TestHost host { dir.filePath(QStringLiteral("prefs")) };
};

TEST_F(MediaProbe, AsynchronousProbesFillTheRecords)
{
    const QString mov = path("tc.mov");
    const QString mp4 = path("audio.mp4");
    const QString bad = path("noise.mts");
    ASSERT_TRUE(ffmpeg(lavfiVideo("30000/1001") + lavfiAudio(48000, 2)
        + QStringList { "-t", "1", "-c:v", "mpeg4", "-c:a", "aac", "-timecode", "01:00:00;00", mov }));
    ASSERT_TRUE(ffmpeg(lavfiAudio(48000, 2) + QStringList { "-t", "1", "-c:a", "aac", mp4 }));
    // Filler bytes under a media extension: the file exists and can be read, but holds nothing
    // ffprobe can analyse.
    ASSERT_TRUE(writeFile(bad, QByteArray(4096, '\x5a')));

    QObject owner;
    host.owner = &owner;
    ClipInfo a(host, mov), b(host, mp4), c(host, bad);
    // All three probes are started before the event loop runs, so they overlap. The records must
    // still be busy here, because completion is delivered through the loop.
    for (ClipInfo *clip : { &a, &b, &c }) {
        clip->ffprobe();
        EXPECT_TRUE(clip->isbusy);
        EXPECT_FALSE(clip->processed);
    }
    waitFor({ &a, &b, &c });

    EXPECT_TRUE(a.processed);
    EXPECT_FALSE(a.isbusy);
    EXPECT_EQ(a.probeError, QString());
    EXPECT_EQ(a.tc, QStringLiteral("01:00:00;00"));
    EXPECT_EQ(a.fps, QStringLiteral("29.97d"));
    EXPECT_EQ(a.res, QStringLiteral("64x48"));
    EXPECT_EQ(a.numchan, 2);
    ASSERT_TRUE(a.tracklist);
    // Only picture and sound are listed; the track that carries the timecode adds no entry.
    EXPECT_EQ(a.tracklist->size(), 2);
    EXPECT_TRUE(a.lengthKnown);
    // The tolerance is wide because encoded sound comes in whole AAC frames and need not last
    // exactly one second.
    EXPECT_NEAR(a.length, 1.0, 0.1);
    EXPECT_NEAR(a.range[0], 107892 / 30.0 * 1.001, 1e-9); // 01:00:00;00 at 29.97 drop frame
    EXPECT_DOUBLE_EQ(a.range[1], a.range[0] + a.length);

    EXPECT_EQ(b.probeError, QString());
    EXPECT_EQ(b.fps, std::nullopt);
    EXPECT_EQ(b.range, (Range { -1, -1 }));
    EXPECT_EQ(*b.tracklist, (TrackList { { "0:0", 2 } }));

    EXPECT_TRUE(c.processed);
    EXPECT_FALSE(c.isbusy);
    EXPECT_FALSE(c.probeError.isEmpty());
    // A failed probe leaves usable defaults: a zero timecode and a track list that is present but
    // empty, so readers need not handle a missing list.
    EXPECT_EQ(c.tc, QStringLiteral("00:00:00:00")) << "reset values";
    EXPECT_TRUE(c.tracklist && c.tracklist->isEmpty());

    // The noise file alone reports a failure. Every finished probe refreshes the views, hence 3,
    // while matching runs just for the two that succeeded.
    EXPECT_EQ(host.failures.size(), 1);
    EXPECT_EQ(host.clipRefreshes, 3);
    EXPECT_EQ(host.otherRefreshes, 3);
    EXPECT_EQ(host.matches, 2);
}

TEST_F(MediaProbe, MissingFfprobeIsReportedOnce)
{
    const QString mts = path("clip.mts");
    ASSERT_TRUE(writeFile(mts, QByteArray(100, 'x')));
    host.prefs().setText("FFprobe", dir.filePath(QStringLiteral("no-such-ffprobe")));
    host.prefs().setText("extractWith", "ffmpeg"); // the program path
    ClipInfo clip(host, mts);
    clip.ffprobe();
    // Even a program that cannot be started leaves the record busy at first. The error arrives
    // through the event loop, so the caller sees the same sequence as for any other probe.
    EXPECT_TRUE(clip.isbusy);
    EXPECT_EQ(host.clipRefreshes, 0) << "no refresh inside the call that starts the probe";
    waitFor({ &clip });
    EXPECT_TRUE(clip.processed);
    EXPECT_FALSE(clip.isbusy);
    EXPECT_TRUE(clip.probeError.contains(QLatin1String("could not be started")))
        << clip.probeError.toStdString();
    EXPECT_EQ(host.failures.size(), 1);
    EXPECT_EQ(host.clipRefreshes, 1);
    EXPECT_TRUE(clip.tracklist && clip.tracklist->isEmpty());
}

TEST_F(MediaProbe, BlockingProbeAndWavRecords)
{
    const QString mxf = path("tc.mxf");
    ASSERT_TRUE(ffmpeg(lavfiVideo()
        + QStringList { "-t", "1", "-c:v", "mpeg2video", "-timecode", "10:00:00:00", "-f", "mxf", mxf }));
    ClipInfo clip(host, mxf);
    // Called without running an event loop in the test: the fields must be filled by the time it
    // returns.
    EXPECT_TRUE(clip.probeBlocking());
    EXPECT_EQ(clip.tc, QStringLiteral("10:00:00:00"));
    EXPECT_EQ(clip.fps, QStringLiteral("25"));
    EXPECT_DOUBLE_EQ(clip.range[0], 36000.0);
    EXPECT_TRUE(clip.processed);

    host.prefs().setText("FFprobe", QStringLiteral("/nonexistent/ffprobe"));
    host.prefs().setText("extractWith", "ffmpeg"); // the program path
    // A fresh record, since the first one is already processed. A blocking failure returns false,
    // yet still marks the record processed and keeps the reason.
    ClipInfo again(host, mxf);
    EXPECT_FALSE(again.probeBlocking());
    EXPECT_TRUE(again.processed);
    EXPECT_FALSE(again.probeError.isEmpty());

    const QString wav = path("a.wav");
    // The FFprobe preference still names a missing program here, so the success below shows that a
    // WAV record does not depend on it.
    ASSERT_TRUE(writeFile(wav, wavBytes({ .timeReference = 0, .data = "12" })));
    ClipInfo w(host, wav);
    w.ffprobe();
    EXPECT_FALSE(w.isbusy) << "WAV records are read at construction";
    EXPECT_TRUE(w.probeBlocking());
}

TEST_F(MediaProbe, HangingOrBabblingProbesFail)
{
    const QString mts = path("clip.mts");
    ASSERT_TRUE(writeFile(mts, QByteArray(100, 'x')));
    // EXPECT is used inside because the lambda returns a value, and the ASSERT macros need a void
    // function. The owner's execute permission is needed for the script to be started as a
    // program.
    auto script = [&](const char *name, const char *body) {
        const QString p = path(name);
        EXPECT_TRUE(writeFile(p, QByteArray("#!/bin/sh\n") + body + "\n"));
        QFile::setPermissions(p, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return p;
    };
    // With exec the shell is replaced by sleep, so stopping the process stops the sleep itself and
    // leaves no child holding the output pipe open.
    host.prefs().setText("FFprobe", script("hang.sh", "exec sleep 30"));
    host.prefs().setText("extractWith", "ffmpeg"); // the program path
    ClipInfo hung(host, mts);
    // Set before the probe starts, and far below both the script's 30 seconds and the 60 seconds
    // that waitFor allows.
    hung.probeTimeoutMs = 300;
    hung.ffprobe();
    waitFor({ &hung });
    EXPECT_TRUE(hung.processed);
    EXPECT_FALSE(hung.isbusy);
    EXPECT_TRUE(hung.probeError.contains(QLatin1String("did not finish"))) << hung.probeError.toStdString();

    // The script exits with status 0, so the failure has to come from parsing its output, not from
    // the exit code.
    host.prefs().setText("FFprobe", script("babble.sh", "echo 'this is not json'"));
    host.prefs().setText("extractWith", "ffmpeg"); // the program path
    ClipInfo babble(host, mts);
    babble.ffprobe();
    waitFor({ &babble });
    EXPECT_TRUE(babble.probeError.contains(QLatin1String("not JSON"))) << babble.probeError.toStdString();
    EXPECT_EQ(host.failures.size(), 2);
}

TEST_F(MediaProbe, RecordDroppedWhileProbing)
{
    const QString mts = path("clip.mts");
    ASSERT_TRUE(writeFile(mts, QByteArray(100, 'x')));
    const QString hang = path("hang.sh");
    ASSERT_TRUE(writeFile(hang, "#!/bin/sh\nexec sleep 30\n"));
    QFile::setPermissions(hang, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    host.prefs().setText("FFprobe", hang);
    host.prefs().setText("extractWith", "ffmpeg"); // the program path
    QObject owner;
    host.owner = &owner;
    // On the heap, so that the record can be destroyed while its probe is still running.
    auto *clip = new ClipInfo(host, mts);
    clip->ffprobe();
    // Confirms that the process is a child of the host's owner and not of the record. Without this
    // check, the empty list expected at the end could simply mean that no probe ever started.
    ASSERT_EQ(owner.findChildren<QProcess *>().size(), 1);
    delete clip; // the list was cleared: the probe is stopped and let go
    QEventLoop loop;
    // Gives the stopped process half a second to end and its signals time to arrive, so a late
    // callback into the deleted record would show up here.
    QTimer::singleShot(500, &loop, &QEventLoop::quit);
    loop.exec();
    // Carries out deletions still queued by deleteLater, so the child list is checked after
    // cleanup and not during it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(owner.findChildren<QProcess *>().isEmpty());
    // A dropped record is silent: stopping its probe counts neither as a failure nor as a finished
    // probe.
    EXPECT_EQ(host.clipRefreshes, 0);
    EXPECT_TRUE(host.failures.isEmpty());
}

TEST(MediaProbeArguments, FixedListWithAbsolutePath)
{
    // A relative name with a leading dash is the hard case: passed unchanged, ffprobe would take
    // it for an option. Made absolute, it begins with a slash, while a path that is already
    // absolute stays as it is.
    const QStringList args = ClipInfo::probeArguments(QStringLiteral("-rel.mov"));
    ASSERT_EQ(args.size(), 7);
    EXPECT_EQ(args.mid(0, 6),
        (QStringList { "-v", "error", "-print_format", "json", "-show_format", "-show_streams" }));
    EXPECT_TRUE(args[6].startsWith(QLatin1Char('/'))) << "a file name never reads as an option";
    EXPECT_EQ(ClipInfo::probeArguments(QStringLiteral("/a/b.mov")).last(), QStringLiteral("/a/b.mov"));
}

} // namespace
