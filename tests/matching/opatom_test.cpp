// SPDX-License-Identifier: GPL-3.0-or-later
// OP-Atom sets: a clip written as a picture file and a sound file per track (Avid's
// layout, here made by FFmpeg's mxf_opatom muxer). The picture file has no sound, so no
// LTC of its own: it takes the LTC of its sound file; a set without LTC is guessed as one.

#include "matching/matching.h"
#include "media/cliptexts.h"
#include "qt_printers.h"
#include "scanclips.h"
#include "testfiles.h"

#include "fftools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

    using namespace scantest;
    using json = nlohmann::ordered_json;

    constexpr double kFrame = 0.04; // one frame at 25 fps

    // --------------------------------------------------------------- which files are one clip

    const char *kOpAtomLabel = "060e2b34.04010102.0d010201.10030000";
    const char *kOp1aLabel = "060e2b34.04010101.0d010201.01010900";
    const char *kUmidA = "0x060A2B340101010501010D00131FA2A752947134521FA2A70052947134521F00";
    const char *kUmidB = "0x060A2B340101010501010D0013E79FB0529471343DE79FB000529471343DE700";
    // what FFmpeg writes with "-fflags +bitexact": the same for every file
    const char *kUmidZero = "0x060A2B340101010501010D001300000000000000000000000000000000000000";

    TEST(OpAtomPackage, ReadFromTheFormatTags)
    {
        struct Case {
            const char *name;
            json tags;
            MxfPackage expected;
        };
        const Case cases[] = {
            { "an OP-Atom file",
                { { "operational_pattern_ul", kOpAtomLabel }, { "material_package_umid", kUmidA },
                    { "material_package_name", "Sc1 Tk2" } },
                { QString::fromLatin1(kUmidA), QStringLiteral("Sc1 Tk2"), true } },
            { "lower-case UMID",
                { { "operational_pattern_ul", kOpAtomLabel },
                    { "material_package_umid", QString::fromLatin1(kUmidA).toLower().toStdString() } },
                { QString::fromLatin1(kUmidA), QString(), true } },
            { "an all-zero material number is no identity",
                { { "operational_pattern_ul", kOpAtomLabel }, { "material_package_umid", kUmidZero } },
                { QString(), QString(), true } },
            { "OP1a", { { "operational_pattern_ul", kOp1aLabel }, { "material_package_umid", kUmidB } },
                { QString::fromLatin1(kUmidB), QString(), false } },
            { "not a UMID",
                { { "operational_pattern_ul", kOpAtomLabel }, { "material_package_umid", "0x1234" } },
                { QString(), QString(), true } },
            { "a QuickTime file", { { "timecode", "10:00:00:00" } }, {} },
        };
        for (const Case &c : cases)
            EXPECT_EQ(mxfPackageFromTags(c.tags), c.expected) << c.name;
    }

    TEST(OpAtomPackage, SetsByUmidElseByNameInTheFolder)
    {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        for (const char *folder : { "MXF/1", "MXF/2" }) {
            ASSERT_TRUE(QDir().mkpath(dir.filePath(QString::fromLatin1(folder))));
            ASSERT_TRUE(test::writeFile(
                dir.filePath(QString::fromLatin1(folder) + QStringLiteral("/f.wav")), bextWav()));
        }
        PrefsHost host(dir.path());
        struct File {
            const char *folder;
            const char *umid;
            const char *name;
            bool opAtom = true;
            const char *ext = ".mxf"; // what the media kinds allow as a part of a set
        };
        struct Case {
            const char *name;
            std::vector<File> files;
            QList<QList<int>> sets;
        };
        const Case cases[] = {
            { "one UMID, whatever the names", { { "MXF/1", kUmidA, "a" }, { "MXF/2", kUmidA, "b" } },
                { { 0, 1 } } },
            { "own UMIDs, one name in one folder", { { "MXF/1", kUmidA, "x" }, { "MXF/1", kUmidB, "x" } },
                { { 0, 1 } } },
            { "one name in two folders", { { "MXF/1", kUmidA, "x" }, { "MXF/2", kUmidB, "x" } }, {} },
            { "no UMID, one name", { { "MXF/1", "", "x" }, { "MXF/1", "", "x" }, { "MXF/1", "", "y" } },
                { { 0, 1 } } },
            { "a UMID pair beats the name",
                { { "MXF/1", kUmidA, "x" }, { "MXF/1", kUmidB, "x" }, { "MXF/1", kUmidA, "y" } },
                { { 0, 2 } } },
            { "not OP-Atom", { { "MXF/1", kUmidA, "x", false }, { "MXF/1", kUmidA, "x", false } }, {} },
            { "a kind that is no part of a set",
                { { "MXF/1", kUmidA, "x", true, ".wav" }, { "MXF/1", kUmidA, "x", true, ".wav" } }, {} },
            { "two sets in list order",
                { { "MXF/1", "", "y" }, { "MXF/1", "", "x" }, { "MXF/1", "", "x" }, { "MXF/1", "", "y" } },
                { { 0, 3 }, { 1, 2 } } },
        };
        for (const Case &c : cases) {
            ClipList list;
            for (const File &f : c.files) {
                list.push_back(std::make_unique<ClipInfo>(
                    host, dir.filePath(QString::fromLatin1(f.folder) + QStringLiteral("/f.wav"))));
                list.back()->package = { QString::fromLatin1(f.umid), QString::fromLatin1(f.name), f.opAtom };
                list.back()->ext = QString::fromLatin1(f.ext);
            }
            EXPECT_EQ(opAtomSets(list), c.sets) << c.name;
        }
    }

    // The set's time lasts as long as its sound file stays in the list.
    TEST(OpAtomPackage, PictureTimeGoesWithItsSoundFile)
    {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("f.wav"));
        ASSERT_TRUE(test::writeFile(path, bextWav()));
        PrefsHost host(dir.path());
        ClipList list;
        const auto add = [&](Range range, Range ltcrange, const char *name) -> ClipInfo & {
            list.push_back(std::make_unique<ClipInfo>(host, path));
            ClipInfo &c = *list.back();
            c.fn = QString::fromLatin1(name);
            c.ext = c.fn.mid(c.fn.lastIndexOf(QLatin1Char('.')));
            c.range = range;
            c.ltcrange = ltcrange;
            c.ltcSecs = ltcrange[0];
            c.ltcfps = QStringLiteral("25");
            c.length = 4;
            c.lengthKnown = true;
            return c;
        };
        add({ 3600, 3604 }, { 32400, 32404 }, "cam.mov"); // 8 h ahead
        ClipInfo &sound = add({ -1, -1 }, { 51790, 51794 }, "X_a1.mxf");
        ClipInfo &picture = add({ 36000, 36004 }, { -1, -1 }, "X_v1.mxf");
        sound.package = picture.package = { QString(), QStringLiteral("X"), true };
        guessLTC(list);
        EXPECT_EQ(picture.ltcrange, Range({ 51790, 51794 }));
        EXPECT_FALSE(picture.ltcguessed);
        EXPECT_EQ(picture.ltcFromSound, QStringLiteral("X_a1.mxf"));
        // the sound file taken out of the list: the picture is guessed from the camera
        list.erase(list.begin() + 1);
        guessLTC(list);
        EXPECT_TRUE(picture.ltcFromSound.isEmpty());
        EXPECT_TRUE(picture.ltcguessed);
        EXPECT_EQ(picture.placedFrom, QStringLiteral("cam.mov"));
        EXPECT_EQ(picture.ltcrange[0], 64800);
    }

    // --------------------------------------------------------------- sets made by FFmpeg, scanned

    QString ffprobeTag(const QString &file, const QString &tag)
    {
        const test::ToolRun r = test::runFfprobe({ QStringLiteral("-v"), QStringLiteral("error"),
            QStringLiteral("-show_entries"), QStringLiteral("format_tags=") + tag, QStringLiteral("-of"),
            QStringLiteral("default=nw=1:nk=1"), file });
        return QString::fromUtf8(r.out).trimmed();
    }

    // MediaInfo's "TimeCode_FirstFrame" of the material and source package timecode tracks.
    QStringList mediainfoPackageTimecodes(const QString &path)
    {
        const test::ToolRun r
            = test::runTool(QStringLiteral("mediainfo"), { QStringLiteral("--Output=JSON"), path });
        QStringList out;
        for (const auto &t : json::parse(r.out.toStdString(), nullptr, false)
                                 .value("media", json::object())
                                 .value("track", json::array()))
            if (QString::fromStdString(t.value("TimeCode_Settings", std::string()))
                    .endsWith(QLatin1String("Package")))
                out << QString::fromStdString(t.value("TimeCode_FirstFrame", std::string()));
        return out;
    }

    QByteArray umidBytes(const QString &text)
    {
        return QByteArray::fromHex(text.mid(2).toLatin1());
    }

    // Gives `file` the material package UMID of `like`, as Avid's files of one clip share it
    // (FFmpeg draws a new one for every file). Empty on success.
    QString shareUmid(const QString &file, const QString &like)
    {
        const QByteArray from = umidBytes(ffprobeTag(file, QStringLiteral("material_package_umid")));
        const QByteArray to = umidBytes(ffprobeTag(like, QStringLiteral("material_package_umid")));
        if (from.size() != 32 || to.size() != 32)
            return QStringLiteral("no material package UMID to share");
        QFile f(file);
        if (!f.open(QIODevice::ReadWrite))
            return f.errorString();
        QByteArray bytes = f.readAll();
        if (!bytes.contains(from))
            return QStringLiteral("the UMID is not in the file");
        bytes.replace(from, to);
        f.seek(0);
        return f.write(bytes) == bytes.size() ? QString() : f.errorString();
    }

    // An OP-Atom set of 4 s in `folder`: <name>_v1.mxf (DNxHR picture, timecode `tc`) and
    // <name>_a1.mxf (one 24-bit sound track carrying `sound`). Empty on success.
    QString makeOpAtomSet(const QString &folder, const QString &name, const QString &tc,
        const ChannelContent &sound, bool sameUmid)
    {
        QDir().mkpath(folder);
        const QString picture = QDir(folder).filePath(name + QStringLiteral("_v1.mxf"));
        const QString track = QDir(folder).filePath(name + QStringLiteral("_a1.mxf"));
        const QStringList common { QStringLiteral("-timecode"), tc, QStringLiteral("-metadata"),
            QStringLiteral("material_package_name=") + name, QStringLiteral("-f"),
            QStringLiteral("mxf_opatom") };
        QString error;
        if (!test::ffmpeg(
                QStringList { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("testsrc=size=256x144:rate=25:duration=4"), QStringLiteral("-c:v"),
                    QStringLiteral("dnxhd"), QStringLiteral("-profile:v"), QStringLiteral("dnxhr_lb"),
                    QStringLiteral("-pix_fmt"), QStringLiteral("yuv422p") }
                    + common + QStringList { picture },
                &error))
            return error;
        QTemporaryDir work;
        const QString wav = work.filePath(QStringLiteral("sound.wav"));
        writeWav(wav, { sound }, 4);
        if (!test::ffmpeg(
                QStringList { QStringLiteral("-i"), wav, QStringLiteral("-c:a"), QStringLiteral("pcm_s24le") }
                    + common + QStringList { track },
                &error))
            return error;
        return sameUmid ? shareUmid(track, picture) : QString();
    }

    struct SetCase {
        const char *engine; // the "extractWith" preference
        bool sameUmid; // the set's files share their UMID (else only their name and folder)
    };

    class OpAtomScan : public ::testing::TestWithParam<SetCase> {
    protected:
        ClipInfo &clip(Fixture &f, const char *name)
        {
            for (const auto &c : f.session->todolist)
                if (c->fn == QLatin1String(name))
                    return *c;
            throw std::runtime_error(std::string("no clip ") + name);
        }
        QTemporaryDir media;
    };

    TEST_P(OpAtomScan, PictureTakesItsSoundFilesLtcAndASetIsGuessedAsOne)
    {
        const SetCase p = GetParam();
        ASSERT_TRUE(media.isValid());
        const QString cams = media.filePath(QStringLiteral("cam"));
        const QString avid = media.filePath(QStringLiteral("Avid MediaFiles/MXF/1"));
        QDir().mkpath(cams);
        const auto cam = [&](const char *name, const char *tc, std::optional<LibltcSpec> ltc) {
            const QString error = makeCameraClip(QDir(cams).filePath(QString::fromLatin1(name)),
                { ltc ? ltcOn(1, 0, *ltc) : std::vector<ChannelContent>(1) }, 4, QString::fromLatin1(tc));
            ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        };
        cam("camA.mov", "01:00:00:00", ltcAt(9, 0, 0, 0));
        cam("camB.mov", "01:00:10:00", ltcAt(9, 0, 10, 0));
        cam("camC.mov", "10:00:20:00", std::nullopt); // no LTC: guessed from the set's picture
        // set X: LTC in its sound file; set Y: none, its own clock 20:00, guessed past midnight
        QString error = makeOpAtomSet(avid, QStringLiteral("X"), QStringLiteral("10:00:00:00"),
            { true, ltcAt(14, 23, 10, 0) }, p.sameUmid);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        error = makeOpAtomSet(avid, QStringLiteral("Y"), QStringLiteral("20:00:00:00"), {}, p.sameUmid);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();

        Fixture f;
        f.prefs.setText("extractWith", QString::fromLatin1(p.engine));
        // the sound file stands nearest to its picture, as a folder of an Avid project lists them
        QStringList files;
        for (const char *name : { "camA.mov", "camB.mov" })
            files << QDir(cams).filePath(QString::fromLatin1(name));
        for (const char *name : { "X_a1.mxf", "X_v1.mxf" })
            files << QDir(avid).filePath(QString::fromLatin1(name));
        files << QDir(cams).filePath(QStringLiteral("camC.mov"));
        for (const char *name : { "Y_a1.mxf", "Y_v1.mxf" })
            files << QDir(avid).filePath(QString::fromLatin1(name));
        EXPECT_TRUE(f.session->takeInLtcClips(files).isEmpty());
        ASSERT_TRUE(f.waitForProbes());

        const ClipInfo &xv = clip(f, "X_v1.mxf");
        const ClipInfo &xa = clip(f, "X_a1.mxf");
        const ClipInfo &yv = clip(f, "Y_v1.mxf");
        const ClipInfo &ya = clip(f, "Y_a1.mxf");
        // what the probe read: FFmpeg draws each file its own UMID; only the patched set shares one
        for (const ClipInfo *c : { &xv, &xa }) {
            EXPECT_TRUE(c->package.opAtom) << c->fn.toStdString();
            EXPECT_EQ(c->package.name, QStringLiteral("X"));
            EXPECT_TRUE(c->package.umid.startsWith(QStringLiteral("0x060A2B34")))
                << c->package.umid.toStdString();
        }
        EXPECT_EQ(xv.package.umid == xa.package.umid, p.sameUmid);
        EXPECT_FALSE(xa.fps.has_value()); // the sound file has no rate and no span of its own
        EXPECT_EQ(xa.range, Range({ -1, -1 }));

        ASSERT_TRUE(f.scan());
        EXPECT_NEAR(xa.ltcrange[0], 51790.0, kFrame / 2); // 14:23:10:00
        EXPECT_NEAR(xa.ltcrange[1] - xa.ltcrange[0], 4.0, kFrame); // as long as the file
        // the picture: its sound file's time, read, not guessed
        EXPECT_NEAR(xv.ltcrange[0], xa.ltcrange[0], kFrame / 2);
        EXPECT_NEAR(xv.ltcSecs, xa.ltcSecs, kFrame / 2);
        EXPECT_FALSE(xv.ltcguessed);
        EXPECT_EQ(xv.ltcfps, QStringLiteral("25"));
        const TableRow row = ltcTableRow(xv, QStringLiteral("25"));
        EXPECT_EQ(row.status, QStringLiteral("LTC from its sound file X_a1.mxf"));
        EXPECT_EQ(row.text[2], QStringLiteral("14:23:10:00"));
        EXPECT_TRUE(clipInfoText(xv, true).contains(QStringLiteral("found in its sound file X_a1.mxf")));
        // the picture is a neighbour with an own clock: camC, 20 s after it
        const ClipInfo &camC = clip(f, "camC.mov");
        EXPECT_TRUE(camC.ltcguessed);
        EXPECT_NEAR(camC.ltcrange[0], 51810.0, kFrame / 2);
        // set Y: guessed as one from X's picture (20:00 + 4:23:10 wraps to 00:23:10)
        EXPECT_TRUE(yv.ltcguessed);
        EXPECT_TRUE(ya.ltcguessed);
        EXPECT_NEAR(yv.ltcrange[0], 1390.0, kFrame / 2);
        EXPECT_EQ(ya.ltcrange[0], yv.ltcrange[0]);
        EXPECT_EQ(ltcTableRow(ya, QStringLiteral("25")).status, QStringLiteral("guessed from X_v1.mxf"));
        for (const auto &c : f.session->todolist) {
            EXPECT_GE(c->ltcrange[0], 0.0) << c->fn.toStdString();
            EXPECT_LT(c->ltcrange[0], 86400.0) << c->fn.toStdString();
            EXPECT_LT(c->ltcSecs, 86400.0) << c->fn.toStdString();
        }

        // Alter writes the set's time into both files, as others' readers show it
        const AlterReport report = f.session->alterTCclips();
        for (const char *name : { "X_v1.mxf", "X_a1.mxf" }) {
            const QString path = QDir(avid).filePath(QString::fromLatin1(name));
            bool altered = false;
            for (const AlterOutcome &o : report.outcomes)
                altered |= o.path == path && o.result.altered;
            EXPECT_TRUE(altered) << name;
            EXPECT_EQ(ffprobeTag(path, QStringLiteral("timecode")), QStringLiteral("14:23:10:00")) << name;
            EXPECT_EQ(mediainfoPackageTimecodes(path),
                QStringList({ QStringLiteral("14:23:10:00"), QStringLiteral("14:23:10:00") }))
                << name;
        }
    }

    INSTANTIATE_TEST_SUITE_P(Engines, OpAtomScan,
        ::testing::Values(SetCase { "libraries", true }, SetCase { "libraries", false },
            SetCase { "ffmpeg", true }, SetCase { "ffmpeg", false }),
        [](const ::testing::TestParamInfo<SetCase> &i) {
            return std::string(i.param.engine) + (i.param.sameUmid ? "_SameUmid" : "_NameAndFolder");
        });

} // namespace
} // namespace kestrune

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
