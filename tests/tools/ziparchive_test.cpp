// SPDX-License-Identifier: GPL-3.0-or-later
// Extracting single members out of zip archives with their Unix mode bits.
#include "fetch/ziparchive.h"
#include "zip_fixture.h"

#include "qt_printers.h"
#include "testfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrune;
using kestrune::test::readFile;

namespace {

// Extracts members from a small archive and checks their path, content and permissions. SetUp()
// builds the archive anew for each test with makeZip() and creates an empty target folder beside
// it. The tests open that archive through ZipFileWithPermissions and extract into the target. All
// of it lies in a temporary folder that goes with the fixture.
class ZipExtract : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        archive = dir.filePath("tools.zip");
        ASSERT_TRUE(makeZip(archive,
            { { "ffprobe", QByteArray(100000, 'p'), 0750 }, { "readme.txt", "plain", 0 },
                { "bin/ffmpeg", "#!/bin/sh\n", 0755 } }));
        target = dir.filePath("out");
        QDir().mkpath(target);
    }
    QTemporaryDir dir;
    QString archive;
    QString target;
};

TEST_F(ZipExtract, MemberKeepsItsModeBits)
{
    ZipFileWithPermissions zip(archive);
    // The names come in the order in which SetUp() added them.
    EXPECT_EQ(zip.names(), QStringList({ "ffprobe", "readme.txt", "bin/ffmpeg" }));

    const QString path = zip.extract("ffprobe", target);
    EXPECT_EQ(path, QDir(target).filePath("ffprobe"));
    EXPECT_EQ(readFile(path), QByteArray(100000, 'p'));
    // The stored 0750 gives the owner everything, the group read and execute, and others nothing.
    // The flags below check both sides, bits that must be set and bits that must not.
    const QFileDevice::Permissions p = QFileInfo(path).permissions();
    EXPECT_TRUE(p.testFlag(QFileDevice::ExeOwner));
    EXPECT_TRUE(p.testFlag(QFileDevice::ReadGroup));
    EXPECT_TRUE(p.testFlag(QFileDevice::ExeGroup));
    EXPECT_FALSE(p.testFlag(QFileDevice::WriteGroup));
    EXPECT_FALSE(p.testFlag(QFileDevice::ReadOther));
    EXPECT_FALSE(p.testFlag(QFileDevice::ExeOther));
}

TEST_F(ZipExtract, MemberWithoutModeBitsKeepsDefaultPermissions)
{
    const QString path = ZipFileWithPermissions(archive).extract("readme.txt", target);
    EXPECT_EQ(readFile(path), "plain");
    EXPECT_TRUE(QFileInfo(path).permissions().testFlag(QFileDevice::WriteOwner));
    // A mode of 0 stored no Unix attributes, so nothing may make this file executable.
    EXPECT_FALSE(QFileInfo(path).permissions().testFlag(QFileDevice::ExeOwner));
}

TEST_F(ZipExtract, NestedMemberLandsUnderItsFolder)
{
    // SetUp() creates only the target itself, so extract() has to make the "bin" folder.
    const QString path = ZipFileWithPermissions(archive).extract("bin/ffmpeg", target);
    EXPECT_EQ(path, QDir(target).filePath("bin/ffmpeg"));
    EXPECT_TRUE(QFileInfo(path).isExecutable());
}

TEST_F(ZipExtract, ExistingFileIsReplaced)
{
    QFile old(QDir(target).filePath("readme.txt"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // These 24 bytes are longer than the 5 of "plain", so writing over them without truncating
    // would leave a tail.
    old.write("an older and longer file");
    old.close();
    EXPECT_EQ(readFile(ZipFileWithPermissions(archive).extract("readme.txt", target)), "plain");
}

TEST_F(ZipExtract, FailuresThrowWithAReason)
{
    ZipFileWithPermissions zip(archive);
    EXPECT_THROW(zip.extract("ffmpeg", target), ZipError); // not a member
    EXPECT_THROW(zip.extract("../ffprobe", target), ZipError); // would leave the target folder
    EXPECT_THROW(zip.extract("ffprobe", "/proc/no-such-folder"), ZipError); // cannot write there

    QFile junk(dir.filePath("junk.zip"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("this is no zip archive");
    junk.close();
    // Here the constructor itself throws; no member has to be asked for.
    EXPECT_THROW(ZipFileWithPermissions(junk.fileName()), ZipError);
    EXPECT_THROW(ZipFileWithPermissions(dir.filePath("missing.zip")), ZipError);
}

} // namespace
