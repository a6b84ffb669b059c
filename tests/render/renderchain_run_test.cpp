// SPDX-License-Identifier: GPL-3.0-or-later
// The render chain running the real FFmpeg on camera clips made at run time and
// scanned by the session: the job counts it gives as it goes (with and without
// splitting on LTC breaks), and what a stop leaves in the output folder.

#include "render/renderchain.h"

#include "fftools.h"
#include "qt_printers.h"
#include "scanclips.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <tuple>

namespace kestrune {
namespace {

    using namespace scantest;
    using Progress = std::tuple<int, int, QString>; // done, total, clip name

    class RenderChainRun : public ::testing::Test {
    protected:
        void SetUp() override { ASSERT_TRUE(media.isValid()); }

        // A camera clip with LTC from `spec` on its only audio channel, own clock 01:00:00:00.
        void camera(const QString &name, const LibltcSpec &spec, double seconds)
        {
            ASSERT_EQ(makeCameraClip(media.filePath(name), { ltcOn(1, 0, spec) }, seconds,
                          QStringLiteral("01:00:00:00")),
                QString());
        }

        // Takes the clips in and scans them; the snapshot a render works on.
        RenderSnapshot scanned(Fixture &f, const QStringList &names)
        {
            QStringList files;
            for (const QString &n : names)
                files << media.filePath(n);
            f.session->takeInLtcClips(files);
            EXPECT_TRUE(f.scan());
            return renderSnapshot(f.session->todolist, f.session->otherlist, f.session->matchlist);
        }

        RenderSettings settings(
            const QStringList &videoCodec = { QStringLiteral("-c:v"), QStringLiteral("mpeg4") })
        {
            RenderSettings s;
            s.videoCodec = videoCodec;
            s.audioCodec = { QStringLiteral("-c:a"), QStringLiteral("pcm_s16le") };
            s.preset = QStringLiteral("test");
            s.ffmpeg = test::ffmpegProgram();
            s.retainSub = false;
            s.lastoutputloc = out.path();
            return s;
        }

        // Runs the chain to its end (a stop included); false when it did not end in time.
        static bool runToEnd(RenderChain &chain)
        {
            QElapsedTimer t;
            t.start();
            while (chain.isRunning() && t.elapsed() < 120000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            return !chain.isRunning();
        }

        QTemporaryDir media, out, temp;
    };

    TEST_F(RenderChainRun, JobCountsWithAndWithoutSplittingOnBreaks)
    {
        LibltcSpec jump = ltcAt(10, 0, 0, 0);
        jump.jumpAt = 50; // two segments: 2 s at 10:00:00:00, then 12:00:00:00
        jump.jumpTo = { 12, 0, 0, 0 };
        camera(QStringLiteral("a.mov"), jump, 4);
        camera(QStringLiteral("b.mov"), ltcAt(11, 0, 0, 0), 2);
        Fixture f;
        f.prefs.set("expectBreaks", true);
        const RenderSnapshot snapshot = scanned(f, { QStringLiteral("a.mov"), QStringLiteral("b.mov") });
        ASSERT_EQ(snapshot.todolist.at(0).breaklist.size(), 2u);
        ASSERT_EQ(snapshot.todolist.at(1).breaklist.size(), 1u);

        const QString a = QStringLiteral("a.mov"), b = QStringLiteral("b.mov");
        const struct {
            const char *name;
            bool split;
            QList<Progress> progress;
        } cases[] = {
            { "one job per clip", false, { { 0, 2, a }, { 1, 2, b }, { 2, 2, b } } },
            { "one job per segment", true, { { 0, 3, a }, { 1, 3, a }, { 2, 3, b }, { 3, 3, b } } },
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            RenderSettings s = settings();
            s.expectBreaks = true;
            s.splitonbreaks = c.split;
            RenderChain chain;
            QList<Progress> progress;
            QObject::connect(
                &chain, &RenderChain::jobProgress, [&](int done, int total, const QString &clip) {
                    progress.append({ done, total, clip });
                });
            ASSERT_TRUE(chain.start(snapshot, temp.path(), s, true));
            ASSERT_TRUE(runToEnd(chain));
            EXPECT_EQ(progress, c.progress);
            EXPECT_EQ(chain.jobsTotal(), std::get<1>(c.progress.first()));
            EXPECT_EQ(chain.written(), chain.jobsTotal());
            EXPECT_EQ(chain.failed(), 0);
        }
    }

    // A stop while FFmpeg writes the second clip: the first file stays, the second one's
    // beginning is deleted, and the counts end where the stop came.
    TEST_F(RenderChainRun, StopDeletesTheFileBeingWrittenAndKeepsTheFinishedOnes)
    {
        camera(QStringLiteral("a_short.mov"), ltcAt(10, 0, 0, 0), 1);
        camera(QStringLiteral("b_long.mov"), ltcAt(11, 0, 0, 0), 20);
        Fixture f;
        const RenderSnapshot snapshot
            = scanned(f, { QStringLiteral("a_short.mov"), QStringLiteral("b_long.mov") });
        // FFmpeg encodes at the pace of playback: the long clip is still being written
        // when the stop comes
        const RenderSettings s = settings({ QStringLiteral("-c:v"), QStringLiteral("mpeg4"),
            QStringLiteral("-vf"), QStringLiteral("realtime") });
        const QString first = QDir(out.path()).filePath(QStringLiteral("a_short.mov"));
        const QString second = QDir(out.path()).filePath(QStringLiteral("b_long.mov"));

        RenderChain chain;
        QList<Progress> progress;
        bool writingAtStop = false;
        QObject::connect(&chain, &RenderChain::jobProgress, [&](int done, int total, const QString &clip) {
            progress.append({ done, total, clip });
        });
        QObject::connect(&chain, &RenderChain::progress, [&](const QString &text, double fraction) {
            if (!text.contains(QLatin1String("b_long.mov")) || fraction < 0.05 || writingAtStop)
                return;
            writingAtStop = QFileInfo(second).size() > 0;
            chain.stop();
        });
        int endWritten = -1, endFailed = -1;
        QObject::connect(&chain, &RenderChain::finished, [&](int w, int fl) {
            endWritten = w;
            endFailed = fl;
        });
        ASSERT_TRUE(chain.start(snapshot, temp.path(), s, true));
        ASSERT_TRUE(runToEnd(chain));

        EXPECT_TRUE(writingAtStop);
        EXPECT_EQ(progress,
            QList<Progress>(
                { { 0, 2, QStringLiteral("a_short.mov") }, { 1, 2, QStringLiteral("b_long.mov") } }));
        ASSERT_EQ(chain.results.size(), 2);
        EXPECT_TRUE(chain.results[0].ok);
        EXPECT_TRUE(QFileInfo(first).size() > 0);
        EXPECT_FALSE(chain.results[1].ok);
        EXPECT_TRUE(chain.results[1].why.startsWith(QStringLiteral("stopped")))
            << chain.results[1].why.toStdString();
        EXPECT_FALSE(QFileInfo::exists(second));
        EXPECT_EQ(endWritten, 1);
        EXPECT_EQ(endFailed, 1);
    }

    // The patch counts channels as the scan reports them, whichever engine read the clip:
    // "video n" with n = the scan's channel + 1 takes the LTC channel. An MP4 with a mono
    // AAC stream, then a stereo one, LTC on the mono stream (the layouts FFmpeg's amerge
    // would sort by speaker position).
    TEST_F(RenderChainRun, PatchVideoNTakesTheChannelTheScanReported)
    {
        const LibltcSpec spec = ltcAt(10, 0, 0, 0);
        ASSERT_EQ(makeAacClip(media.filePath(QStringLiteral("phone.mp4")),
                      { ltcAmongSpeech(1, 0, spec), ltcAmongSpeech(2, -1, spec) }, 3),
            QString());
        for (const char *engine : { "libraries", "ffmpeg" }) {
            SCOPED_TRACE(engine);
            Fixture f;
            f.prefs.setText("extractWith", QString::fromLatin1(engine));
            const RenderSnapshot snapshot = scanned(f, { QStringLiteral("phone.mp4") });
            const int ltc = snapshot.todolist.at(0).ltcTrack;
            ASSERT_EQ(ltc, 0);

            // output 1 from the LTC channel, output 2 from the speech after it
            RenderSettings s = settings();
            s.patchlist = cascadeOmit({ QStringLiteral("video %1").arg(ltc + 1),
                QStringLiteral("video %1").arg(ltc + 2), QString::fromLatin1(kOmit) });
            RenderChain chain;
            ASSERT_TRUE(chain.start(snapshot, temp.path(), s, true));
            ASSERT_TRUE(runToEnd(chain));
            ASSERT_EQ(chain.written(), 1) << renderSummary(chain.results).toStdString();

            // FFmpeg reads the render's sound back; our decoder looks for LTC on each channel
            const QString rendered = QDir(out.path()).filePath(QStringLiteral("phone.mov"));
            const QString wav = temp.filePath(QStringLiteral("back_%1.wav").arg(QString::fromLatin1(engine)));
            QString error;
            const QStringList back { QStringLiteral("-i"), rendered, QStringLiteral("-map"), QStringLiteral("0:a"),
                QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), QStringLiteral("-ar"), QStringLiteral("48000"), wav };
            ASSERT_TRUE(test::ffmpeg(back, &error)) << error.toStdString();
            ASSERT_EQ(readWavLayout(wav).channels, 2);
            for (int ch = 0; ch < 2; ++ch) {
                File_LTC reader(LtcSettings::fromPrefs(f.prefs));
                reader.tracklist = { ch };
                reader.getFiletc(wav);
                EXPECT_EQ(reader.tcFound, ch == 0) << "output " << ch + 1;
                if (reader.tcFound) {
                    EXPECT_NEAR(reader._tcAsSeconds, 36000.0, 0.001);
                }
            }
            QFile::remove(rendered);
        }
    }

} // namespace
} // namespace kestrune

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
