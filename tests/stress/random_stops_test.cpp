// SPDX-License-Identifier: GPL-3.0-or-later
// Every kind of long work, stopped at random moments: from a timer at a random delay,
// from inside one of the work's own signals, or by destroying what runs it. After each
// stop nothing runs any more, no output lies under its final name unless it was
// finished, the sources are as they were, and a following run gives the full result.
//
// The seed is printed; KESTRUNE_STRESS_SEED repeats a run, KESTRUNE_STRESS_ROUNDS sets
// how many stop points are tried.

#include "render/renderchain.h"

#include "eventloop.h"
#include "fftools.h"
#include "scanclips.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>

namespace kestrune {
namespace {

    using namespace scantest;
    using test::runUntil;

    QByteArray checksum(const QString &path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QCryptographicHash h(QCryptographicHash::Sha256);
        h.addData(&f);
        return h.result();
    }

    enum class Work { Intake, Scan, ScanWithFFmpeg, Sound, Render, Alter, Revert };
    constexpr int kWorks = 7;
    enum class How { Timer, FromSignal, Close };

    const char *name(Work w)
    {
        switch (w) {
        case Work::Intake:
            return "intake";
        case Work::Scan:
            return "scan";
        case Work::ScanWithFFmpeg:
            return "scan with FFmpeg";
        case Work::Sound:
            return "placement by sound";
        case Work::Render:
            return "render";
        case Work::Alter:
            return "alter";
        case Work::Revert:
            return "revert";
        }
        return "?";
    }

    const char *name(How h)
    {
        switch (h) {
        case How::Timer:
            return "stop at a random moment";
        case How::FromSignal:
            return "stop from a signal of the work";
        case How::Close:
            return "close while it runs";
        }
        return "?";
    }

    // What the stops of one kind of work came to.
    struct Tally {
        int tried = 0;
        int endedBeforeStop = 0;
        std::vector<double> takesMs; // from the stop to the moment nothing of it runs
    };

    class RandomStops : public ::testing::Test {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(media.isValid() && out.isValid() && temp.isValid());
            // three cameras with LTC, one without (placed by its sound), a recorder
            for (int k = 0; k < 3; ++k) {
                const QString path = media.filePath(QStringLiteral("cam%1.mov").arg(k + 1));
                ASSERT_EQ(makeCameraClip(path, { ltcOn(1, 0, ltcAt(10, 0, 3 * k, 0)) }, 2,
                              QStringLiteral("01:00:0%1:00").arg(3 * k)),
                    QString());
                ltcClips << path;
            }
            const QString mute = media.filePath(QStringLiteral("cam4.mov"));
            ASSERT_EQ(makeCameraClip(mute, { ltcAmongSpeech(1, -1, ltcAt(0, 0, 0, 0)) }, 2,
                          QStringLiteral("01:00:10:00")),
                QString());
            ltcClips << mute;
            const QString recorder = media.filePath(QStringLiteral("rec.wav"));
            writeWav(recorder, ltcAmongSpeech(2, -1, ltcAt(0, 0, 0, 0)), 8, quint64(36000) * 48000);
            slaves << recorder;
            for (const QString &path : ltcClips + slaves)
                sums[path] = checksum(path);

            const QByteArray seedText = qgetenv("KESTRUNE_STRESS_SEED");
            seed = seedText.isEmpty() ? std::random_device {}() : seedText.toUInt();
            rounds = qEnvironmentVariableIntValue("KESTRUNE_STRESS_ROUNDS");
            if (rounds <= 0)
                rounds = 60;
            std::printf("random stops: seed %u, %d stop points (KESTRUNE_STRESS_SEED=%u repeats it)\n", seed,
                rounds, seed);
            std::fflush(stdout);
            random.seed(seed);
        }

        int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(random); }

        // A session with the day taken in and every probe done.
        std::unique_ptr<Fixture> openDay()
        {
            auto f = std::make_unique<Fixture>();
            f->prefs.set("soundWindow", 0);
            f->session->takeInLtcClips(ltcClips);
            f->session->takeInSlaveClips(slaves);
            EXPECT_TRUE(f->waitForProbes());
            return f;
        }

        // Nothing of the session runs any more and what its work posted has arrived.
        static bool idle(Session &s)
        {
            const auto quiet = [&] {
                for (JobKind k : { JobKind::Probe, JobKind::Extraction, JobKind::Sound, JobKind::Render,
                         JobKind::Decode, JobKind::Alter })
                    if (s.jobs().running(k) > 0)
                        return false;
                return !s.isScanning() && !s.isPlacingBySound();
            };
            const bool ok = runUntil(quiet);
            s.jobs().waitForPools();
            QCoreApplication::processEvents();
            return ok;
        }

        // The full result a run after the stops must still give.
        void expectFullScan(Fixture &f)
        {
            f.session->resetltc();
            ASSERT_TRUE(f.scan());
            for (int k = 0; k < 3; ++k) {
                const ClipInfo &c = *f.session->todolist.at(static_cast<size_t>(k));
                EXPECT_NEAR(c.ltcrange[0], 36000 + 3 * k, 0.001) << c.fn.toStdString();
            }
            // cam4 has no LTC of its own: at most a guess or a placement by its sound
            const ClipInfo &mute = *f.session->todolist.at(3);
            EXPECT_TRUE(mute.ltcrange[0] == -1 || mute.ltcguessed || mute.bySound) << mute.ltcrange[0];
        }

        // The sources are as they were, except those Alter or Revert wrote (`written`),
        // which must read back whole with the timecode they were given or had before; the
        // output folder holds only finished renders.
        void expectNothingHarmed(const QStringList &finished, bool written)
        {
            for (auto &[path, sum] : sums) {
                const QByteArray now = checksum(path);
                if (now == sum)
                    continue;
                EXPECT_TRUE(written) << "a source changed: " << path.toStdString();
                const QString tc = timecodeOf(path);
                const int k = ltcClips.indexOf(path);
                if (k >= 0 && k < 3) {
                    const QString ltc = QStringLiteral("10:00:%1:00").arg(3 * k, 2, 10, QLatin1Char('0'));
                    const QString own = QStringLiteral("01:00:%1:00").arg(3 * k, 2, 10, QLatin1Char('0'));
                    EXPECT_TRUE(tc == ltc || tc == own) << path.toStdString() << " reads " << tc.toStdString();
                } else {
                    EXPECT_FALSE(tc.isEmpty()) << path.toStdString() << " does not read back whole";
                }
                sum = now;
            }
            for (const QString &file : QDir(out.path()).entryList(QDir::Files))
                EXPECT_TRUE(finished.contains(file)) << "an unfinished render under its final name: "
                                                     << file.toStdString();
        }

        // The start timecode ffprobe reads from a file (empty when it cannot read it whole).
        static QString timecodeOf(const QString &path)
        {
            const test::ToolRun r = test::runFfprobe({ QStringLiteral("-v"), QStringLiteral("error"),
                QStringLiteral("-show_entries"), QStringLiteral("stream_tags=timecode:format_tags=timecode"),
                QStringLiteral("-of"), QStringLiteral("default=nw=1:nk=1"), path });
            if (!r.ok || !r.err.trimmed().isEmpty())
                return {};
            return QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0).trimmed();
        }

        // One stop point: starts `work`, stops it the way `how` says, and waits until nothing
        // of it runs. Returns the milliseconds from the stop until then (-1: it ended first).
        double stopOnce(Work work, How how, int delayMs, std::unique_ptr<Fixture> &f, QStringList &finished);

        QTemporaryDir media, out, temp;
        QStringList ltcClips, slaves;
        std::map<QString, QByteArray> sums;
        unsigned seed = 0;
        int rounds = 0;
        std::mt19937 random;
    };

    double RandomStops::stopOnce(Work work, How how, int delayMs, std::unique_ptr<Fixture> &f, QStringList &finished)
    {
        Session *s = f->session.get();
        QElapsedTimer sinceStop;
        bool stopped = false;
        bool over = false;
        std::function<void()> stop;
        std::unique_ptr<RenderChain> chain;
        QList<QMetaObject::Connection> hooks;

        switch (work) {
        case Work::Intake: {
            // the lists are emptied while their probes (ffprobe runs) are under way, also from
            // inside the intake's own table refreshes, or the session closes
            s->clearLtcClips();
            s->clearSlaveClips();
            f->prefs.setText("extractWith", QStringLiteral("ffmpeg"));
            stop = [&] {
                s->clearLtcClips();
                s->clearSlaveClips();
            };
            hooks << QObject::connect(s, &Session::ltcTableChanged, [&] {
                if (how == How::FromSignal && !stopped && pick(3) == 0) {
                    stopped = true;
                    sinceStop.start();
                    stop();
                }
            });
            s->takeInLtcClips(ltcClips);
            s->takeInSlaveClips(slaves);
            break;
        }
        case Work::Scan:
        case Work::ScanWithFFmpeg: {
            s->resetltc();
            stop = [&] { s->stopScan(); };
            hooks << QObject::connect(s, &Session::scanFinished, [&] { over = true; });
            const auto fromSignal = [&] {
                if (how == How::FromSignal && !stopped && s->isScanning() && pick(3) == 0) {
                    stopped = true;
                    sinceStop.start();
                    stop();
                }
            };
            hooks << QObject::connect(s, &Session::status, fromSignal);
            hooks << QObject::connect(s, &Session::waveformDue, fromSignal);
            hooks << QObject::connect(s, &Session::clipScanned, fromSignal);
            hooks << QObject::connect(s, &Session::scanProgress, fromSignal);
            EXPECT_TRUE(s->scanLtc());
            break;
        }
        case Work::Sound: {
            stop = [&] { s->stopPlacingBySound(); };
            hooks << QObject::connect(s, &Session::soundPlacementFinished, [&] { over = true; });
            hooks << QObject::connect(s, &Session::soundProgress, [&] {
                if (how == How::FromSignal && !stopped && s->isPlacingBySound()) {
                    stopped = true;
                    sinceStop.start();
                    stop();
                }
            });
            if (!s->isScanning() && s->todolist.front()->ltcSecs < 0) {
                EXPECT_TRUE(f->scan());
            }
            EXPECT_TRUE(s->placeBySound());
            break;
        }
        case Work::Render: {
            if (s->todolist.empty() || s->todolist.front()->ltcSecs < 0) {
                EXPECT_TRUE(f->scan());
            }
            const RenderSnapshot snapshot = renderSnapshot(s->todolist, s->otherlist, s->matchlist);
            RenderSettings settings;
            settings.videoCodec = { QStringLiteral("-c:v"), QStringLiteral("mpeg4") };
            settings.audioCodec = { QStringLiteral("-c:a"), QStringLiteral("pcm_s16le") };
            settings.preset = QStringLiteral("test");
            settings.ffmpeg = test::ffmpegProgram();
            settings.retainSub = false;
            settings.lastoutputloc = out.path();
            chain = std::make_unique<RenderChain>();
            chain->setJobQueue(&s->jobs());
            RenderChain *c = chain.get();
            stop = [c] { c->stop(); };
            hooks << QObject::connect(c, &RenderChain::finished, [&] { over = true; });
            hooks << QObject::connect(c, &RenderChain::jobFinished, [&](const RenderResult &r) {
                if (r.ok)
                    finished << QFileInfo(r.output).fileName();
            });
            const auto fromSignal = [&, c] {
                if (how == How::FromSignal && !stopped && c->isRunning() && pick(2) == 0) {
                    stopped = true;
                    sinceStop.start();
                    stop();
                }
            };
            hooks << QObject::connect(c, &RenderChain::progress, fromSignal);
            hooks << QObject::connect(c, &RenderChain::jobProgress, fromSignal);
            hooks << QObject::connect(c, &RenderChain::statusText, fromSignal);
            EXPECT_TRUE(chain->start(snapshot, temp.path(), settings, true));
            break;
        }
        case Work::Alter:
        case Work::Revert: {
            if (work == Work::Alter && (s->todolist.empty() || s->todolist.front()->ltcSecs < 0)) {
                EXPECT_TRUE(f->scan());
            }
            stop = [&] { s->stopAltering(); };
            hooks << QObject::connect(s, &Session::alterFinished, [&] { over = true; });
            hooks << QObject::connect(s, &Session::alterProgress, [&](int done) {
                if (how == How::FromSignal && !stopped && s->isAltering() && pick(2) == 0 && done < 4) {
                    stopped = true;
                    sinceStop.start();
                    stop();
                }
            });
            EXPECT_TRUE(work == Work::Alter ? s->startAlter(AlterKind::LtcClips) : s->startRevert());
            break;
        }
        }

        QObject round; // the timer below goes with this stop point, also when the work ended first
        if (how != How::FromSignal) {
            QTimer::singleShot(delayMs, &round, [&] {
                if (stopped)
                    return;
                stopped = true;
                sinceStop.start();
                if (how == How::Close) {
                    chain.reset(); // a render stops as its window closes
                    f.reset(); // the session goes with everything it runs
                } else {
                    stop();
                }
            });
        }
        // until the stop has come (or the work has ended by itself first)
        EXPECT_TRUE(runUntil([&] {
            const bool busy = f && (f->session->isScanning() || f->session->isPlacingBySound()
                                       || f->session->isAltering() || (chain && chain->isRunning())
                                       || f->session->probesRunning());
            return stopped || (!busy && (over || work == Work::Intake));
        }));
        const bool endedFirst = !stopped;
        stopped = true; // a timer still due does nothing now
        if (chain && chain->isRunning()) {
            EXPECT_TRUE(runUntil([&] { return !chain->isRunning(); }));
        }
        if (f) {
            EXPECT_TRUE(runUntil([&] { return !f->session->isAltering(); }));
            EXPECT_TRUE(idle(*f->session));
        }
        const double took = endedFirst ? -1 : static_cast<double>(sinceStop.nsecsElapsed()) / 1e6;
        for (const QMetaObject::Connection &h : hooks)
            QObject::disconnect(h);
        chain.reset();
        return took;
    }

    TEST_F(RandomStops, EveryWorkStopsCleanlyAtAnyMoment)
    {
        // how long each kind of work runs here, roughly: the stops fall within it
        const std::map<Work, int> spanMs { { Work::Intake, 300 }, { Work::Scan, 400 },
            { Work::ScanWithFFmpeg, 800 }, { Work::Sound, 600 }, { Work::Render, 1500 }, { Work::Alter, 1500 },
            { Work::Revert, 600 } };
        std::map<Work, Tally> tallies;
        std::unique_ptr<Fixture> f;
        QStringList finished;
        for (int round = 0; round < rounds; ++round) {
            const Work work = static_cast<Work>(pick(kWorks));
            const How how = static_cast<How>(pick(3));
            const int delay = pick(spanMs.at(work));
            SCOPED_TRACE(QStringLiteral("round %1 (seed %2): %3, %4 after %5 ms")
                             .arg(round)
                             .arg(seed)
                             .arg(QString::fromLatin1(name(work)), QString::fromLatin1(name(how)))
                             .arg(delay)
                             .toStdString());
            // the whole day in the lists (an intake stopped or a close leaves less)
            if (!f || f->session->todolist.size() != 4 || f->session->otherlist.size() != 1) {
                f.reset();
                f = openDay();
            }
            if (work == Work::Render) {
                for (const QString &file : QDir(out.path()).entryList(QDir::Files))
                    QFile::remove(QDir(out.path()).filePath(file));
                finished.clear();
            }
            f->prefs.setText("extractWith",
                QString::fromLatin1(work == Work::ScanWithFFmpeg ? "ffmpeg" : "libraries"));
            const double took = stopOnce(work, how, delay, f, finished);
            Tally &t = tallies[work];
            ++t.tried;
            if (took < 0)
                ++t.endedBeforeStop;
            else
                t.takesMs.push_back(took);
            expectNothingHarmed(finished, work == Work::Alter || work == Work::Revert);
            if (::testing::Test::HasFailure())
                break;
            // every so often, and at the end: a whole scan on what is left
            if (round % 10 == 9 || round + 1 == rounds) {
                if (!f || f->session->todolist.size() != 4) {
                    f.reset();
                    f = openDay();
                }
                f->prefs.setText("extractWith", QStringLiteral("libraries"));
                expectFullScan(*f);
            }
        }
        for (const auto &[work, t] : tallies) {
            std::vector<double> takes = t.takesMs;
            std::sort(takes.begin(), takes.end());
            const double median = takes.empty() ? 0 : takes[takes.size() / 2];
            const double worst = takes.empty() ? 0 : takes.back();
            std::printf("%-20s %3d stop points, %3d ended before the stop; stop to idle: median %.0f ms, worst "
                        "%.0f ms\n",
                name(work), t.tried, t.endedBeforeStop, median, worst);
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
