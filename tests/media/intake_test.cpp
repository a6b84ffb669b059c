// SPDX-License-Identifier: GPL-3.0-or-later
// Finding clip files, taking them in with skipped files reported, the probe
// cap, and the clip table texts.

#include "mediatest.h"

#include "media/cliptexts.h"
#include "media/intake.h"

#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace kestrune::test {
namespace {

QString touch(const QDir &dir, const QString &relative, const QByteArray &bytes = "x")
{
    const QString path = dir.filePath(relative);
    EXPECT_TRUE(writeFile(path, bytes)) << path.toStdString();
    return QFileInfo(path).absoluteFilePath();
}

QStringList names(const QStringList &paths, const QDir &base)
{
    QStringList out;
    for (const QString &p : paths)
        out.append(base.relativeFilePath(p));
    return out;
}

TEST(GetFiles, FindsAcceptedFilesSortedByCodeUnit)
{
    QTemporaryDir tmp;
    const QDir d(tmp.path());
    for (const char *name : { "a.mov", "A.MOV", "b.Wav", "notes.txt", "._c.mov", "noext", ".hidden.mxf",
             "sub/d.mp4", "sub/deeper/e.nev", "sub/._f.wav" })
        touch(d, QString::fromLatin1(name));

    const struct {
        const char *name;
        QStringList paths;
        bool recursive;
        QStringList expected;
    } cases[] = {
        { "flat folder", { tmp.path() }, false, { ".hidden.mxf", "A.MOV", "a.mov", "b.Wav" } },
        { "recursive", { tmp.path() }, true,
            { ".hidden.mxf", "A.MOV", "a.mov", "b.Wav", "sub/d.mp4", "sub/deeper/e.nev" } },
        { "single files, one refused", { d.filePath("b.Wav"), d.filePath("._c.mov"), d.filePath("notes.txt") },
            false, { "b.Wav" } },
        { "file and folder mixed, no duplicates", { d.filePath("sub/d.mp4"), d.filePath("sub") }, true,
            { "sub/d.mp4", "sub/deeper/e.nev" } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = getfiles(c.paths, c.recursive);
        ASSERT_TRUE(found);
        EXPECT_EQ(names(found->files, d), c.expected);
    }

    const auto fromFile = getfiles({ d.filePath("sub/d.mp4") }, false);
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(fromFile->referenceFolder, QFileInfo(d.filePath("sub")).absoluteFilePath());
    EXPECT_EQ(getfiles({ tmp.path() }, false)->referenceFolder, QFileInfo(tmp.path()).absoluteFilePath());
    EXPECT_FALSE(getfiles({}, true));
    EXPECT_FALSE(getfiles({ QString() }, true));
    EXPECT_FALSE(getfiles({ d.filePath("missing") }, true));
    const auto empty = getfiles({ d.filePath("sub/deeper") }, false, { QStringLiteral(".mov") });
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->files.isEmpty());
}

TEST(TakeIn, SkipsUnreadableFilesAndKeepsTheRest)
{
    app();
    QTemporaryDir tmp;
    const QDir d(tmp.path());
    TestHost host(tmp.path());
    const QByteArray wav = wavBytes({ .timeReference = 48000, .data = QByteArray(96, '\0') });
    const QStringList paths { touch(d, "1.wav", wav), touch(d, "2.mov", "not a movie"),
        touch(d, "3.wav", "RIFF\x04\0\0\0WAVE"), touch(d, "4.wav", wav) };

    ClipList list;
    const QList<SkippedFile> skipped = takeIn(host, list, paths);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->fn, QStringLiteral("1.wav"));
    EXPECT_EQ(list[1]->fn, QStringLiteral("4.wav"));
    ASSERT_EQ(skipped.size(), 2);
    EXPECT_EQ(skipped[0].path, paths[1]);
    EXPECT_EQ(skipped[1].path, paths[2]);
    const QString message = skippedMessage(skipped);
    EXPECT_TRUE(message.startsWith(QStringLiteral("These files could not be read and were skipped:")));
    EXPECT_TRUE(message.contains(paths[1] + QStringLiteral(": ") + skipped[0].why));
    EXPECT_TRUE(message.contains(paths[2]));
    EXPECT_TRUE(skippedMessage({}).isEmpty());

    // a second intake of the same paths adds nothing
    EXPECT_EQ(takeIn(host, list, { paths[0], paths[3] }).size(), 0);
    EXPECT_EQ(list.size(), 2u);
}

// A host whose table refresh schedules the next probes, as the window's does.
class SchedulingHost : public TestHost {
public:
    using TestHost::TestHost;
    void displayClips(bool) override
    {
        maxBusy = std::max(maxBusy, scheduleProbes(*ltc, *slaves));
        if (std::all_of(ltc->begin(), ltc->end(), [](const auto &c) { return c->processed; })
            && std::all_of(slaves->begin(), slaves->end(), [](const auto &c) { return c->processed; }))
            loop.quit();
    }
    ClipList *ltc = nullptr;
    ClipList *slaves = nullptr;
    int maxBusy = 0;
    QEventLoop loop;
};

TEST(ScheduleProbes, NeverMoreThanTwentyFourInFlightAndAllEndRead)
{
    app();
    QTemporaryDir tmp;
    const QDir d(tmp.path());
    const QString first = d.filePath("clip00.mov");
    ASSERT_TRUE(ffmpeg(lavfiVideo() + QStringList { "-t", "0.2", "-c:v", "mpeg4", first }));
    QStringList paths { first };
    for (int i = 1; i < 30; ++i) {
        const QString p = d.filePath(QStringLiteral("clip%1.mov").arg(i, 2, 10, QLatin1Char('0')));
        ASSERT_TRUE(QFile::copy(first, p));
        paths.append(p);
    }
    SchedulingHost host(tmp.path());
    ClipList ltc, slaves;
    takeIn(host, ltc, paths.mid(0, 20));
    takeIn(host, slaves, paths.mid(20));
    host.ltc = &ltc;
    host.slaves = &slaves;

    // first pass: LTC clips first, then slaves, up to the cap
    EXPECT_EQ(scheduleProbes(ltc, slaves), 24);
    EXPECT_TRUE(std::all_of(ltc.begin(), ltc.end(), [](const auto &c) { return c->isbusy; }));
    EXPECT_EQ(std::count_if(slaves.begin(), slaves.end(), [](const auto &c) { return c->isbusy; }), 4);

    QTimer::singleShot(60000, &host.loop, &QEventLoop::quit);
    host.loop.exec();
    EXPECT_LE(host.maxBusy, 24);
    for (const ClipList *list : { &ltc, &slaves })
        for (const auto &c : *list) {
            EXPECT_TRUE(c->processed) << c->fn.toStdString();
            EXPECT_EQ(c->tc, QStringLiteral("00:00:00:00"));
        }
    EXPECT_TRUE(host.failures.isEmpty());
}

TEST(ClipTexts, TableCellsAndColours)
{
    app();
    QTemporaryDir tmp;
    TestHost host(tmp.path());
    const QString path = QDir(tmp.path()).filePath("x.mov");
    ASSERT_TRUE(writeFile(path, movie(trak("vide", 100, 25, 100))));
    ClipInfo clip(host, path);

    // an unread record
    TableRow ltc = ltcTableRow(clip, QStringLiteral("25"));
    EXPECT_EQ(ltc.text, (std::array<QString, 6> { "x.mov", "00:00:00:00", "not scanned", "NA", "unknown", "0" }));
    EXPECT_FALSE(ltc.colour[2].isSet());
    TableRow slave = slaveTableRow(clip, QStringLiteral("25"));
    EXPECT_EQ(slave.text[1], QStringLiteral("23:59:59:00")); // start -1 wraps just before midnight
    EXPECT_EQ(slave.text[2], QStringLiteral("unknown"));
    EXPECT_EQ(slave.colour[2].r, 55);

    // read and scanned
    clip.tc = QStringLiteral("10:00:00;00");
    clip.fps = QStringLiteral("29.97d");
    clip.length = 60.06;
    clip.lengthKnown = true;
    clip.numchan = 4;
    clip.ltcSecs = 36000;
    clip.ltcfps = QStringLiteral("25");
    clip.ltcguessed = true;
    clip.ltcfpsmismatch = true;
    clip.range = { 36000, 36060.06 };
    clip.newsamasseconds = 3600;
    ltc = ltcTableRow(clip, QStringLiteral("29.97d"));
    EXPECT_EQ(ltc.text, (std::array<QString, 6> { "x.mov", "10:00:00;00", "10:00:00:00", "00:01:00;02", "29.97d", "4" }));
    EXPECT_EQ(ltc.colour[2].r, 55);
    EXPECT_EQ(ltc.colour[4].r, 200);
    slave = slaveTableRow(clip, QStringLiteral("25"));
    EXPECT_EQ(slave.text[1], QStringLiteral("10:00:00;01")); // 36000 s of real time at 29.97d
    EXPECT_EQ(slave.text[2], QStringLiteral("01:00:00;00"));
    EXPECT_EQ(slave.text[3], QStringLiteral("00:01:00:02"));
    EXPECT_EQ(slave.colour[2].r, 55); // guessed

    // no video: fps is the number -1; the slave table falls back to the project rate
    clip.fps.reset();
    clip.ltcguessed = false;
    EXPECT_EQ(ltcTableRow(clip, QStringLiteral("25")).text[4], QStringLiteral("-1"));
    slave = slaveTableRow(clip, QStringLiteral("25"));
    EXPECT_EQ(slave.text[4], QString());
    EXPECT_EQ(slave.text[1], QStringLiteral("10:00:00:00"));
    EXPECT_FALSE(slave.colour[2].isSet());
}

// The status column: the first rule that applies to the record wins, so each case sets
// what makes its rule apply on top of what would make the later ones apply.
TEST(ClipTexts, StatusSaysWhyTheClipStandsAsItDoes)
{
    app();
    QTemporaryDir tmp;
    TestHost host(tmp.path());
    const QString path = QDir(tmp.path()).filePath("x.mov");
    ASSERT_TRUE(writeFile(path, movie(trak("vide", 100, 25, 100))));

    // LTC read at 25 fps from a probed clip with audio
    const auto found = [](ClipInfo &c) {
        c.processed = true;
        c.numchan = 2;
        c.scanned = true;
        c.ltcSecs = 36000;
        c.ltcfps = QStringLiteral("25");
    };
    const struct {
        const char *name;
        std::function<void(ClipInfo &)> set;
        const char *status;
    } ltcCases[] = {
        { "unread record", [](ClipInfo &) {}, "not scanned" },
        { "probed, audio, not scanned",
            [](ClipInfo &c) {
                c.processed = true;
                c.numchan = 2;
            },
            "not scanned" },
        { "probed without audio", [](ClipInfo &c) { c.processed = true; }, "no audio channels" },
        { "scanned, nothing found",
            [](ClipInfo &c) {
                c.processed = true;
                c.scanned = true;
            },
            "no LTC in the scanned audio" },
        // a start above -1 with no rate (a master offset on "nothing found") is no LTC
        { "scanned, start without a rate",
            [](ClipInfo &c) {
                c.scanned = true;
                c.ltcSecs = 1.5;
            },
            "no LTC in the scanned audio" },
        { "found", found, "LTC found" },
        { "found, one segment",
            [&](ClipInfo &c) {
                found(c);
                c.breaksegmentamount = 1;
            },
            "LTC found" },
        { "found, three segments",
            [&](ClipInfo &c) {
                found(c);
                c.breaksegmentamount = 3;
            },
            "LTC found, 3 segments" },
        { "rate differs from the project's",
            [&](ClipInfo &c) {
                found(c);
                c.ltcfps = QStringLiteral("24");
                c.ltcfpsmismatch = true;
            },
            "LTC at 24 fps, the project runs at 25" },
        { "guessed",
            [&](ClipInfo &c) {
                found(c);
                c.ltcfpsmismatch = true;
                c.ltcguessed = true;
                c.placedFrom = QStringLiteral("A001.mov");
            },
            "guessed from A001.mov" },
        { "scan could not read the audio, then guessed",
            [&](ClipInfo &c) {
                found(c);
                c.ltcguessed = true;
                c.placedFrom = QStringLiteral("A001.mov");
                c.scanNote = QStringLiteral("audio could not be read: it wrote no audio");
            },
            "audio could not be read: it wrote no audio" },
        { "probe failed",
            [](ClipInfo &c) {
                c.processed = true;
                c.scanNote = QStringLiteral("no audio channels to scan");
                c.probeError = QStringLiteral("ffprobe ended with exit code 1");
            },
            "unreadable: ffprobe ended with exit code 1" },
    };
    for (const auto &c : ltcCases) {
        SCOPED_TRACE(c.name);
        ClipInfo clip(host, path);
        c.set(clip);
        EXPECT_EQ(ltcTableRow(clip, QStringLiteral("25")).status, QString::fromLatin1(c.status));
    }

    const struct {
        const char *name;
        std::function<void(ClipInfo &)> set;
        const char *status;
    } slaveCases[] = {
        { "unmatched", [](ClipInfo &) {}, "no LTC clip overlaps it" },
        // listed under an LTC clip whose LTC is not known: still no start
        { "listed without a start", [](ClipInfo &c) { c.placedFrom = QStringLiteral("A001.mov"); },
            "no LTC clip overlaps it" },
        { "matched",
            [](ClipInfo &c) {
                c.newsamasseconds = 36000;
                c.placedFrom = QStringLiteral("A001.mov");
            },
            "matched to A001.mov" },
        { "guessed from a neighbour",
            [](ClipInfo &c) {
                c.newsamasseconds = 36000;
                c.ltcguessed = true;
                c.placedFrom = QStringLiteral("S002.wav");
            },
            "guessed from S002.wav" },
        { "probe failed",
            [](ClipInfo &c) {
                c.newsamasseconds = 36000;
                c.probeError = QStringLiteral("no such file");
            },
            "unreadable: no such file" },
    };
    for (const auto &c : slaveCases) {
        SCOPED_TRACE(c.name);
        ClipInfo clip(host, path);
        clip.ltcguessed = false;
        c.set(clip);
        EXPECT_EQ(slaveTableRow(clip, QStringLiteral("25")).status, QString::fromLatin1(c.status));
    }
}

TEST(ClipTexts, PlacedBySoundSaysHowSureAndAgainstWhat)
{
    app();
    QTemporaryDir tmp;
    TestHost host(tmp.path());
    const QString path = QDir(tmp.path()).filePath("x.mov");
    ASSERT_TRUE(writeFile(path, movie(trak("vide", 100, 25, 100))));
    const auto withLtc = [](ClipInfo &c) {
        c.processed = true;
        c.numchan = 2;
        c.ltcSecs = 36000;
        c.ltcfps = QStringLiteral("25");
    };
    const auto bySound = [&](ClipInfo &c) {
        withLtc(c);
        c.bySound = true;
        c.soundConfidence = 0.8712;
        c.soundAgainst = QStringLiteral("T001.wav");
    };
    const auto matched = [](ClipInfo &c) {
        c.newsamasseconds = 3600;
        c.ltcguessed = false;
        c.placedFrom = QStringLiteral("A001.mov");
    };
    const struct {
        const char *name;
        bool ltcList;
        std::function<void(ClipInfo &)> set;
        const char *status;
        const char *placedBy;
        std::optional<CellColour> colour; // of the LTC / New TC cell
    } cases[] = {
        { "own LTC", true, withLtc, "LTC found", "ltc", CellColour {} },
        { "placed by sound", true, bySound, "placed by sound against T001.wav (confidence 0.87)", "sound",
            kSoundColour },
        { "placed, with drift", true,
            [&](ClipInfo &c) {
                bySound(c);
                c.soundNote = QStringLiteral("its clock and T001.wav's run apart by 60 ms over 600 s");
            },
            "placed by sound against T001.wav (confidence 0.87); its clock and T001.wav's run apart by 60 ms over "
            "600 s",
            "sound", kSoundColour },
        { "guessed, sound could not tell", true,
            [&](ClipInfo &c) {
                withLtc(c);
                c.ltcguessed = true;
                c.placedFrom = QStringLiteral("A001.mov");
                c.soundNote = QStringLiteral("its sound is too even to compare (silence or a steady tone)");
            },
            "guessed from A001.mov; by sound: its sound is too even to compare (silence or a steady tone)", "guess",
            kGuessedColour },
        { "slave matched by its timecode", false, matched, "matched to A001.mov", "timecode", CellColour {} },
        { "slave placed by sound, then matched", false,
            [&](ClipInfo &c) {
                matched(c);
                c.bySound = true;
                c.soundConfidence = 0.5;
                c.soundAgainst = QStringLiteral("T001.wav");
            },
            "placed by sound against T001.wav (confidence 0.50)", "sound", kSoundColour },
        { "slave placed by sound, overlapping nothing", false,
            [&](ClipInfo &c) {
                c.bySound = true;
                c.soundAgainst = QStringLiteral("T001.wav");
            },
            "no LTC clip overlaps it", "guess", kGuessedColour },
        { "slave not placed", false,
            [](ClipInfo &c) { c.soundNote = QStringLiteral("two places match its sound almost equally (0.61 and 0.58)"); },
            "no LTC clip overlaps it; by sound: two places match its sound almost equally (0.61 and 0.58)", "guess",
            kGuessedColour },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ClipInfo clip(host, path);
        if (!c.ltcList)
            clip.ltcguessed = true; // as the matching leaves an unmatched slave
        c.set(clip);
        const TableRow row = c.ltcList ? ltcTableRow(clip, QStringLiteral("25")) : slaveTableRow(clip, QStringLiteral("25"));
        EXPECT_EQ(row.status, QString::fromLatin1(c.status));
        EXPECT_EQ(placedBy(clip, c.ltcList), QString::fromLatin1(c.placedBy));
        const CellColour colour = row.colour[2];
        EXPECT_EQ(std::tie(colour.r, colour.g, colour.b), std::tie(c.colour->r, c.colour->g, c.colour->b));
    }
}

} // namespace
} // namespace kestrune::test
