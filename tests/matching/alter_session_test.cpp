// SPDX-License-Identifier: GPL-3.0-or-later
// The session's commands that write into the originals: every file of the list is
// tried and reported, whatever the one before it came to; clips whose probe has not
// finished are left alone; the FFmpeg template stays in the session's own folder.
// As jobs: the files are counted as they are written, and a stop takes effect before
// the next file, never inside one.

#include "../media/tcwritetest.h"
#include "fftools.h"
#include "scanclips.h"
#include "testfiles.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

using namespace kestrune;

namespace {

QCoreApplication *app()
{
    static int argc = 1;
    static char name[] = "alter_session_test";
    static char *argv[] = { name, nullptr };
    static auto *a = new QCoreApplication(argc, argv);
    return a;
}

class AlterSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        ASSERT_TRUE(media.isValid());
        mov = media.filePath(QStringLiteral("cam.mov"));
        wav = media.filePath(QStringLiteral("rec.wav"));
        ASSERT_EQ(scantest::makeCameraClip(
                      mov, { { scantest::ChannelContent {} } }, 1, QStringLiteral("01:00:00:00")),
            QString());
        ASSERT_TRUE(kestrune::test::writeFile(wav, scantest::bextWav()));
    }

    // both files as LTC clips with the LTC start `start`
    void takeIn(double start)
    {
        fx.session->takeInLtcClips({ mov, wav });
        ASSERT_EQ(fx.session->todolist.size(), std::size_t(2));
        for (const auto &c : fx.session->todolist)
            c->ltcrange = { start, start + 1 };
    }

    QTemporaryDir media;
    QString mov, wav;
    scantest::Fixture fx;
};

TEST_F(AlterSession, ClipsStillBeingProbedAreSkippedAndTheOthersAltered)
{
    takeIn(36000);
    ASSERT_FALSE(fx.session->todolist[0]->tracklist.has_value()); // its probe has not come back
    const QByteArray before = test::readFile(mov);
    const AlterReport r = fx.session->alterTCclips();
    ASSERT_EQ(r.outcomes.size(), 2);
    EXPECT_EQ(r.outcomes[0].path, mov);
    EXPECT_EQ(r.outcomes[0].result.why, QString::fromLatin1(kWhyStillProbing));
    EXPECT_EQ(test::readFile(mov), before);
    EXPECT_TRUE(r.outcomes[1].result.altered) << r.outcomes[1].result.why.toStdString();
    EXPECT_EQ(r.outcomes[1].result.timecode, QStringLiteral("10:00:00:00"));
    // both taken in again, without their LTC
    ASSERT_EQ(fx.session->todolist.size(), std::size_t(2));
    EXPECT_EQ(fx.session->todolist[1]->ltcrange[0], -1);
    EXPECT_EQ(fx.session->todolist[1]->sam, qint64(36000) * 48000);
    EXPECT_EQ(alterMessage(QString::fromLatin1(kAlterLtcDone), r),
        QStringLiteral("LTC files now have Timecode as found in LTC\n\nThe files show now:\nrec.wav: "
                       "10:00:00:00\n\nNot altered:\ncam.mov: ")
            + QString::fromLatin1(kWhyStillProbing));
}

TEST_F(AlterSession, AFailedFileDoesNotStopTheNextAndTheTemplateStaysInTheSessionFolder)
{
    takeIn(36000);
    ASSERT_TRUE(fx.waitForProbes());
    fx.prefs.setText("FFmpeg", QStringLiteral("/nonexistent/ffmpeg"));
    AlterReport r = fx.session->alterTCclips();
    ASSERT_EQ(r.outcomes.size(), 2);
    EXPECT_TRUE(r.outcomes[0].result.why.startsWith(QLatin1String("template failed")))
        << r.outcomes[0].result.why.toStdString();
    EXPECT_TRUE(r.outcomes[1].result.altered);

    fx.prefs.setText("FFmpeg", test::ffmpegProgram());
    ASSERT_TRUE(fx.waitForProbes());
    for (const auto &c : fx.session->todolist)
        c->ltcrange = { 36010, 36011 };
    r = fx.session->alterTCclips();
    EXPECT_EQ(r.altered(), 2);
    EXPECT_TRUE(
        QFileInfo::exists(QDir(fx.session->tempFolder()).filePath(QStringLiteral("temptrashdeleteme.mov"))));
    EXPECT_FALSE(fx.session->todolist[0]->parsed.hasbackup.isEmpty());

    // revert: the QuickTime clip only; both lists end empty
    r = fx.session->revertClips();
    ASSERT_EQ(r.outcomes.size(), 1);
    EXPECT_TRUE(r.outcomes[0].result.altered) << r.outcomes[0].result.why.toStdString();
    EXPECT_TRUE(fx.session->todolist.empty());
}

// ---- the commands as jobs ------------------------------------------------------------

// A card of four one-second QuickTime clips (own timecode 01:00:00:00) taken in as LTC
// clips and probed; clip i gets the LTC start 10:00:00:00 + i hours.
class AlterJobs : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        ASSERT_TRUE(media.isValid());
        for (const char *name : { "a.mov", "b.mov", "c.mov", "d.mov" }) {
            files << media.filePath(QString::fromLatin1(name));
            ASSERT_EQ(scantest::makeCameraClip(
                          files.last(), { { scantest::ChannelContent {} } }, 1, QStringLiteral("01:00:00:00")),
                QString());
        }
        takeIn();
    }

    void takeIn()
    {
        if (fx.session->todolist.empty())
            fx.session->takeInLtcClips(files);
        ASSERT_TRUE(fx.waitForProbes());
        ASSERT_EQ(fx.session->todolist.size(), std::size_t(4));
        giveStarts();
    }
    void giveStarts()
    {
        for (size_t i = 0; i < fx.session->todolist.size(); ++i)
            fx.session->todolist[i]->ltcrange = { 36000.0 + 3600.0 * static_cast<double>(i), 36001 };
    }
    static QString ltcTimecode(int i) { return QStringLiteral("%1:00:00:00").arg(10 + i); }

    struct Run {
        AlterReport report;
        bool stopped = false;
        QList<std::tuple<int, int, QString>> progress;
    };
    // Starts a job with `start` and runs the event loop until its end; `onProgress` is
    // called from each alterProgress.
    Run run(const std::function<bool(Session &)> &start, const std::function<void(int done)> &onProgress = {})
    {
        Run r;
        QEventLoop loop;
        bool ended = false;
        QObject::connect(fx.session.get(), &Session::alterFinished, &loop, [&](const AlterReport &report, bool stopped) {
            r.report = report;
            r.stopped = stopped;
            ended = true;
            loop.quit();
        });
        QObject::connect(
            fx.session.get(), &Session::alterProgress, &loop, [&](int done, int total, const QString &clip) {
                r.progress.append({ done, total, clip });
                if (onProgress)
                    onProgress(done);
            });
        EXPECT_TRUE(start(*fx.session));
        EXPECT_TRUE(fx.session->isAltering());
        if (!ended)
            loop.exec();
        EXPECT_FALSE(fx.session->isAltering());
        return r;
    }
    QList<QByteArray> digests() const
    {
        QList<QByteArray> out;
        for (const QString &f : files)
            out << QCryptographicHash::hash(test::readFile(f), QCryptographicHash::Sha256);
        return out;
    }
    // nothing next to the clips but the clips: no template, no half-written copy
    void onlyTheClips() const
    {
        EXPECT_EQ(QDir(media.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList({ "a.mov", "b.mov", "c.mov", "d.mov" }));
    }

    QTemporaryDir media;
    QStringList files;
    scantest::Fixture fx;
};

TEST_F(AlterJobs, EveryFileIsWrittenAndCountedAndTheListTakenInAgain)
{
    const Run r = run([](Session &s) { return s.startAlter(AlterKind::LtcClips); });
    EXPECT_FALSE(r.stopped);
    // the start, then one count per file with the next file's name (the last one's at the end)
    const QList<std::tuple<int, int, QString>> counted { { 0, 4, "a.mov" }, { 1, 4, "b.mov" }, { 2, 4, "c.mov" },
        { 3, 4, "d.mov" }, { 4, 4, "d.mov" } };
    EXPECT_EQ(r.progress, counted);
    ASSERT_EQ(r.report.outcomes.size(), 4);
    EXPECT_EQ(r.report.altered(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(files[i].toStdString());
        EXPECT_EQ(r.report.outcomes[i].path, files[i]);
        EXPECT_EQ(r.report.outcomes[i].result.timecode, ltcTimecode(i)) << r.report.outcomes[i].result.why.toStdString();
        EXPECT_EQ(test::ffprobeTimecode(files[i]).timecodes, QStringList { ltcTimecode(i) });
        EXPECT_EQ(test::mediainfoTimecodes(files[i]).value(0), ltcTimecode(i));
    }
    // taken in again, without their LTC, each with its backup
    ASSERT_EQ(fx.session->todolist.size(), std::size_t(4));
    for (const auto &c : fx.session->todolist) {
        EXPECT_EQ(c->ltcrange[0], -1);
        EXPECT_FALSE(c->parsed.hasbackup.isEmpty());
    }
    onlyTheClips();
}

// Stop from inside alterProgress: after `done` files. The files written so far are
// whole, the others byte for byte as they were and reported "stopped before this file";
// a second run does the rest.
class AlterStops : public AlterJobs, public ::testing::WithParamInterface<std::tuple<bool, int>> { };

TEST_P(AlterStops, TheFilesAfterTheStopAreLeftAloneAndASecondRunDoesThem)
{
    const bool revert = std::get<0>(GetParam());
    const int stopAfter = std::get<1>(GetParam());
    const QString was = QStringLiteral("01:00:00:00");
    if (revert) {
        ASSERT_EQ(fx.session->alterTCclips().altered(), 4);
        takeIn();
    }
    const QList<QByteArray> before = digests();
    auto start = [revert](Session &s) { return revert ? s.startRevert() : s.startAlter(AlterKind::LtcClips); };
    const Run r = run(start, [&](int done) {
        if (done == stopAfter)
            fx.session->stopAltering();
    });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.progress.size(), stopAfter + 1); // a stopped job counts no further
    ASSERT_EQ(r.report.outcomes.size(), 4);
    const QList<QByteArray> after = digests();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(files[i].toStdString());
        const AlterOutcome &o = r.report.outcomes[i];
        if (i < stopAfter) {
            EXPECT_TRUE(o.result.altered) << o.result.why.toStdString();
            EXPECT_EQ(test::ffprobeTimecode(files[i]).timecodes, QStringList { revert ? was : ltcTimecode(i) });
        } else {
            EXPECT_FALSE(o.result.altered);
            EXPECT_EQ(o.result.why, QString::fromLatin1(kWhyStopped));
            EXPECT_EQ(after[i], before[i]);
        }
    }
    onlyTheClips();
    EXPECT_TRUE(alterMessage(QStringLiteral("text"), r.report)
                    .endsWith(QStringLiteral("d.mov: ") + QString::fromLatin1(kWhyStopped)));

    // the second run: the lists as the first left them (taken in again when a file was
    // written; a revert always empties them)
    takeIn();
    const Run again = run(start);
    EXPECT_FALSE(again.stopped);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(files[i].toStdString());
        EXPECT_EQ(test::ffprobeTimecode(files[i]).timecodes, QStringList { revert ? was : ltcTimecode(i) });
        // a file reverted before keeps its original movie: a second revert refuses it
        EXPECT_EQ(again.report.outcomes[i].result.altered, !revert || i >= stopAfter)
            << again.report.outcomes[i].result.why.toStdString();
    }
    onlyTheClips();
}

INSTANTIATE_TEST_SUITE_P(AlterAndRevert, AlterStops,
    ::testing::Combine(::testing::Bool(), ::testing::Values(0, 1)),
    [](const ::testing::TestParamInfo<std::tuple<bool, int>> &p) {
        return std::string(std::get<0>(p.param) ? "Revert" : "Alter") + "StoppedAfter"
            + std::to_string(std::get<1>(p.param));
    });

} // namespace
