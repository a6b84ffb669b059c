// SPDX-License-Identifier: GPL-3.0-or-later
// The table of media kinds decides for every reader alike: what the intake takes, what
// Alter may write into, and why it leaves a file alone; files it refuses stay as they were.

#include "mediatest.h"
#include "tcwritetest.h"

#include "media/intake.h"
#include "media/mediakind.h"
#include "media/tcwrite.h"

#include <memory>

namespace kestrune::test {
namespace {

    TEST(MediaKinds, OneTableForIntakeAlterAndRevert)
    {
        EXPECT_EQ(acceptedExtensions(),
            QStringList({ ".mp4", ".mts", ".m2ts", ".mxf", ".mov", ".avi", ".wav", ".braw", ".crm", ".nev" }));
        for (const MediaKind &k : mediaKinds()) {
            const QString ext(k.ext);
            EXPECT_EQ(mediaKindOf(QStringLiteral("/cards/A/CLIP") + ext.toUpper()), &k) << ext.toStdString();
            // a kind says why it is refused exactly when it is refused; only movies keep a backup
            EXPECT_EQ(kindRefusal(ext).isEmpty(), k.alterable) << ext.toStdString();
            EXPECT_TRUE(!k.keepsBackup || (k.alterable && k.container == Container::QuickTime)) << ext.toStdString();
        }
        EXPECT_EQ(mediaKindOf(QStringLiteral("notes.txt")), nullptr);
        EXPECT_EQ(mediaKindOf(QStringLiteral("/a.mov/noext")), nullptr);
        EXPECT_EQ(backupExtensionsText(), QStringLiteral(".mov, .mp4, .braw, .crm"));
    }

    class Refused : public RewriteFixture {
    protected:
        QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
    };

    // Files Alter must leave alone, each with the reason a user reads; not a byte changes.
    TEST_F(Refused, EachKindSaysWhy)
    {
        const QStringList picture = lavfiVideo() + QStringList { "-t", "1", "-c:v", "mpeg4" };
        ASSERT_TRUE(ffmpeg(picture + QStringList { "-timecode", "10:00:00:00", path("clip.mov") }));
        ASSERT_TRUE(ffmpeg(picture + QStringList { path("clip.avi") }));
        ASSERT_TRUE(ffmpeg(picture + QStringList { "-f", "mpegts", path("clip.mts") }));
        ASSERT_TRUE(QFile::copy(path("clip.mov"), path("clip.nev")));
        // an OP1a file whose only timecode component is hidden (its set key made unknown,
        // as readers skip sets they do not know): no timecode track to rewrite
        ASSERT_TRUE(ffmpeg(lavfiVideo() + QStringList { "-t", "1", "-c:v", "mpeg2video", "-timecode", "10:00:00:00",
            path("notc.mxf") }));
        QByteArray mxf = readFile(path("notc.mxf"));
        const QByteArray tcKey = QByteArray::fromHex("060e2b34025301010d01010101011400");
        ASSERT_GT(mxf.count(tcKey), 0);
        mxf.replace(tcKey, QByteArray::fromHex("060e2b34025301010d0101010101ff00"));
        ASSERT_TRUE(writeFile(path("notc.mxf"), mxf));

        const struct {
            const char *file;
            const char *why;
        } cases[] = {
            { "clip.avi", "an AVI file carries no timecode that Kestrune rewrites" },
            { "clip.mts", "an MPEG transport stream (AVCHD) carries no timecode track that Kestrune rewrites" },
            { "clip.nev", "Nikon N-RAW (.nev) files are read but not rewritten" },
            { "notc.mxf", "it has no timecode track to rewrite" },
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.file);
            const QByteArray before = readFile(path(c.file));
            ClipInfo clip(*host, path(c.file));
            EXPECT_FALSE(clip.destructiveChangeAllowed);
            EXPECT_EQ(clip.notAlterable, QString::fromLatin1(c.why));
            const TcWriteResult r = clip.setTC(3600);
            EXPECT_FALSE(r.altered);
            EXPECT_EQ(r.why, QString::fromLatin1(c.why));
            EXPECT_TRUE(readFile(path(c.file)) == before);
        }
    }

} // namespace
} // namespace kestrune::test
