// SPDX-License-Identifier: GPL-3.0-or-later
// The session's commands that write into the originals: every file of the list is
// tried and reported, whatever the one before it came to; clips whose probe has not
// finished are left alone; the FFmpeg template stays in the session's own folder.

#include "fftools.h"
#include "scanclips.h"
#include "testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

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

} // namespace
