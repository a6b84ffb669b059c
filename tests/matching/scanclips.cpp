// SPDX-License-Identifier: GPL-3.0-or-later
#include "scanclips.h"

#include "fftools.h"
#include "mediabytes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

namespace scantest {

using namespace kestrune;
using kestrune::test::ToolRun;

// One generator, seeded from the channel count and the sample count, feeds every channel in turn.
// The same arguments therefore give the same noise on each run: two channels of one second seed it
// with 2 * 7919 + 48000 = 63838. Adding a channel or changing the length changes all the noise.
void writeWav(const QString &path, const std::vector<ChannelContent> &channels, double seconds,
    std::optional<quint64> timeReference)
{
    const size_t n = static_cast<size_t>(std::llround(seconds * 48000));
    std::vector<ltctest::Samples> data;
    std::mt19937 rng(static_cast<unsigned>(channels.size() * 7919 + n));
    std::normal_distribution<double> noise(0, 30);
    for (const ChannelContent &c : channels) {
        ltctest::Samples s;
        if (c.ltc) {
            LibltcSpec spec = c.spec;
            // Rounds up and adds two frames so that the LTC reaches past the end: 10 s at 25 fps
            // asks for 252 frames, and the resize below cuts the surplus.
            spec.frames = static_cast<int>(std::ceil(seconds * spec.fps)) + 2;
            s = ltctest::encodeLtc(spec).samples;
        }
        // Brings every channel to n samples. For channels without LTC the vector is still empty
        // here, and the loops below rely on this length.
        s.resize(n, 0);
        if (c.speech && !c.ltc) {
            // low-passed noise in bursts of about a syllable, phrases rising and falling
            std::normal_distribution<double> white(0, 1);
            // data.size() is the index of the channel being built, as the push comes last.
            // Channels get phases 0, 1.3, 2.6 and so on, so their bursts don't rise together.
            const double phase = static_cast<double>(data.size()) * 1.3;
            double low = 0;
            for (size_t i = 0; i < n; ++i) {
                const double t = static_cast<double>(i) / 48000;
                // The filter keeps its state from sample to sample. White noise of deviation 1
                // settles at 0.2 / sqrt(1 - 0.64), about 0.33, so the factor 9000 below gives a
                // deviation near 3000 at the top of a burst.
                low = 0.8 * low + 0.2 * white(rng);
                // Cutting off the negative half of the sine leaves a silent gap of about 116 ms in
                // each 233 ms cycle.
                const double syllable = std::max(0.0, std::sin(2 * M_PI * 4.3 * t + phase));
                const double phrase = 0.6 + 0.4 * std::sin(2 * M_PI * 0.45 * t + phase);
                // Gaussian noise has no upper bound, so it is clamped before narrowing to 16 bits.
                // The limits are long because std::lround returns long and std::clamp takes a
                // single type.
                s[i] = static_cast<qint16>(std::clamp(
                    std::lround(low * 9000 * syllable * syllable * phrase), -32767L, 32767L));
            }
        } else if (!c.ltc) {
            for (qint16 &v : s)
                v = static_cast<qint16>(std::lround(noise(rng)));
        }
        data.push_back(std::move(s));
    }
    ltctest::writeWav(path, ltctest::interleave(data), static_cast<int>(channels.size()), timeReference);
}

std::vector<ChannelContent> ltcOn(int channels, int ltcChannel, const LibltcSpec &spec)
{
    std::vector<ChannelContent> out(static_cast<size_t>(channels));
    // ltcChannel indexes the vector directly, so it must lie between 0 and channels - 1.
    out[static_cast<size_t>(ltcChannel)] = { true, spec };
    return out;
}

std::vector<ChannelContent> ltcAmongSpeech(int channels, int ltcChannel, const LibltcSpec &spec)
{
    std::vector<ChannelContent> out(static_cast<size_t>(channels));
    for (int k = 0; k < channels; ++k) {
        // An index that matches no channel, such as -1, simply leaves speech on all of them.
        if (k == ltcChannel)
            out[static_cast<size_t>(k)] = { true, spec, false };
        else
            out[static_cast<size_t>(k)].speech = true;
    }
    return out;
}

LibltcSpec ltcAt(int h, int m, int s, int f, double fps, quint32 userBits)
{
    LibltcSpec spec;
    spec.fps = fps;
    spec.start = { h, m, s, f };
    spec.userBits = userBits;
    return spec;
}

QByteArray bextWav()
{
    return test::wavBytes({ .timeReference = 0, .data = QByteArray(96000, '\0') });
}

PrefsHost::PrefsHost(const QString &dataDir)
    : m_prefs(QStringLiteral("6.4.4"), dataDir)
{
    m_prefs.setText("colorsystem", QStringLiteral("25"));
}

QString fcpxmlDtdComplaint(const QString &file)
{
    const QString shared = QStringLiteral(KESTRUNE_FCPXML_DTD);
    const QString dtd = QFileInfo::exists(shared) ? shared : QStringLiteral(KESTRUNE_FCPXML_DTD_COPY);
    const ToolRun r = test::runTool(QStringLiteral("xmllint"),
        { QStringLiteral("--noout"), QStringLiteral("--dtdvalid"), dtd, file }, 60000);
    // A negative status is reported apart from a failed validation, so a tool that didn't start
    // isn't mistaken for a bad file.
    if (r.status < 0)
        return QStringLiteral("xmllint did not run: ") + QString::fromUtf8(r.err);
    // The suffix keeps the text non-empty even when xmllint printed nothing, since an empty result
    // means the file is valid.
    if (!r.ok)
        return QString::fromUtf8(r.err) + QStringLiteral(" (xmllint failed)");
    return QString();
}

namespace {
    // FFmpeg's inputs for a clip of 64x48 test video at `videoRate` and one audio stream
    // per entry of `streams` (WAV files made in `work`), each mapped in that order.
    QStringList clipInputs(const QTemporaryDir &work, const std::vector<std::vector<ChannelContent>> &streams,
        double seconds, const QString &videoRate)
    {
        QStringList args { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc=size=64x48:rate=%1:duration=%2").arg(videoRate).arg(seconds) };
        for (size_t k = 0; k < streams.size(); ++k) {
            const QString wav = work.filePath(QStringLiteral("s%1.wav").arg(k));
            writeWav(wav, streams[k], seconds);
            args << QStringLiteral("-i") << wav;
        }
        // Without explicit maps FFmpeg would pick a single audio stream. The video is input 0, so
        // the WAV of stream k is input k + 1.
        args << QStringLiteral("-map") << QStringLiteral("0:v");
        for (size_t k = 0; k < streams.size(); ++k)
            args << QStringLiteral("-map") << QStringLiteral("%1:a").arg(k + 1);
        return args;
    }

    QString runFfmpeg(const QStringList &args)
    {
        QString error;
        // Callers take an empty text as success, so a silent failure needs a text of its own.
        if (!test::ffmpeg(args, &error))
            return error.isEmpty() ? QStringLiteral("ffmpeg failed") : error;
        return {};
    }
} // namespace

QString makeCameraClip(const QString &path, const std::vector<std::vector<ChannelContent>> &streams,
    double seconds, const QString &tc, const QString &videoRate)
{
    // Holds the WAV files and deletes them when it goes out of scope, so it must outlive the
    // FFmpeg run.
    QTemporaryDir work;
    QStringList args = clipInputs(work, streams, seconds, videoRate);
    args << QStringLiteral("-c:v") << QStringLiteral("mpeg4") << QStringLiteral("-c:a") << QStringLiteral("pcm_s16le");
    if (!tc.isEmpty())
        args << QStringLiteral("-timecode") << tc;
    args << QStringLiteral("-t") << QString::number(seconds) << path;
    return runFfmpeg(args);
}

QString makeAacClip(const QString &path, const std::vector<std::vector<ChannelContent>> &streams, double seconds)
{
    QTemporaryDir work;
    QStringList args = clipInputs(work, streams, seconds, QStringLiteral("25"));
    args << QStringLiteral("-c:v") << QStringLiteral("mpeg4") << QStringLiteral("-c:a") << QStringLiteral("aac");
    // Sets 96 kbit/s per channel for each output stream: 192k for stereo, 576k for six channels.
    for (size_t k = 0; k < streams.size(); ++k)
        args << QStringLiteral("-b:a:%1").arg(k) << QStringLiteral("%1k").arg(96 * streams[k].size());
    args << QStringLiteral("-t") << QString::number(seconds) << path;
    return runFfmpeg(args);
}

Fixture::Fixture()
    : prefs(QStringLiteral("6.4.4"), data.path())
{
    // Replaces all the preferences, so it has to come before the single settings below.
    prefs.data = prefs.defaults();
    prefs.setText("FFmpeg", test::ffmpegProgram());
    prefs.setText("FFprobe", test::ffprobeProgram());
    prefs.setText("colorsystem", QStringLiteral("25"));
    prefs.setText("ltcfps", QStringLiteral("25"));
    prefs.setText("startfrom", QStringLiteral("Search from start"));
    prefs.setText("scanduration", QStringLiteral("3"));
    prefs.set("ltctrack", 0);
    // the scan tests run twice: reading inside the process and with the FFmpeg programs
    prefs.setText("extractWith", qEnvironmentVariable("KESTRUNE_TEST_EXTRACT_WITH", QStringLiteral("libraries")));
    session = std::make_unique<Session>(prefs);
    QObject::connect(session.get(), &Session::warning, [this](const QString &w) { warnings << w; });
    QObject::connect(session.get(), &Session::status, [this](const QString &s) { statuses << s; });
}

Fixture::~Fixture()
{
    // Members are destroyed in reverse order, which would take the two string lists before the
    // session. Ending the session first keeps them alive for any signal it still sends.
    session.reset();
}

namespace {
    template <typename Done> bool spin(Done done, int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            // The condition is tested before the time, and the time only between rounds, so a slow
            // handler can overrun the limit.
            if (t.elapsed() > timeoutMs)
                return false;
            // A short nested loop delivers signals and timer events while waiting; quitting after
            // 5 ms gets back to the condition.
            QEventLoop loop;
            QTimer::singleShot(5, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return true;
    }
} // namespace

bool Fixture::scan(int timeoutMs)
{
    bool finished = false;
    // Connected before the scan starts, so that a finish signalled during scanLtc itself is not
    // missed.
    const auto c = QObject::connect(session.get(), &Session::scanFinished, [&] { finished = true; });
    if (!session->scanLtc()) {
        QObject::disconnect(c);
        return false;
    }
    const bool ok = spin([&] { return finished; }, timeoutMs);
    // The lambda refers to a local variable, so it must be disconnected even after a time-out,
    // when the scan may still finish later.
    QObject::disconnect(c);
    return ok;
}

bool Fixture::waitForProbes(int timeoutMs)
{
    session->scheduleProbes();
    return spin(
        [&] {
            // Both lists are walked afresh each round; when both are empty the wait ends at once.
            for (const ClipList *list : { &session->todolist, &session->otherlist })
                for (const auto &clip : *list)
                    if (!clip->processed)
                        return false;
            return true;
        },
        timeoutMs);
}

} // namespace scantest
