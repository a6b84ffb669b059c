// SPDX-License-Identifier: GPL-3.0-or-later
// WAV and BWF reading, the "bext" chunk given at intake, and the time-reference
// rewrite (bext and iXML).

#include "container/editfile.h"
#include "container/wav.h"
#include "media/ixml.h"
#include "mediatest.h"
#include "tcwritetest.h"
#include "timecode/timecode.h"

#include <QDir>
#include <functional>
#include <pugixml.hpp>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// 1:00:00 local time today, so creationtime is "01:00:00:00" in any time zone.
double oneOClock()
{
    // The date and the hour are both local because currentDateTime() returns local time.
    // toSecsSinceEpoch() then turns that into an absolute moment.
    QDateTime t = QDateTime::currentDateTime();
    t.setTime(QTime(1, 0, 0));
    // The 0.75 s on top would be about frame 18 at 25 fps (0.75 * 25 = 18.75). The tests expect
    // "01:00:00:00", so a start taken from the creation time has to drop the fraction of a second.
    return static_cast<double>(t.toSecsSinceEpoch()) + 0.75;
}

// Fixture for the tests that read real files: a temporary folder, a host whose creation time is
// pinned to one o'clock, and helpers that put files into the folder. A test builds its bytes,
// writes them with make() and hands the path to ClipInfo, whose constructor does the whole intake.
class MediaWav : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The host member has already been built from this folder's path by the time SetUp runs,
        // so a folder that could not be created is reported here, before a test body starts.
        ASSERT_TRUE(dir.isValid());
        // Clips without a time reference get their start from this value. Pinning it makes
        // "01:00:00:00" the expected start in those tests, whatever the day or the time zone.
        host.creation = oneOClock();
    }
    // Gives the path without creating anything, which MissingFileThrows relies on.
    QString path(const char *name) const { return dir.filePath(QLatin1String(name)); }
    // Writes the bytes under the given name and returns the full path. Loops call it again with
    // the same name to start from fresh content, so it has to replace whatever an earlier round
    // left there, including a longer file.
    QString make(const char *name, const QByteArray &bytes)
    {
        // The check below is an EXPECT because the ASSERT macros return without a value and cannot
        // be used in a function that returns the path.
        const QString p = path(name);
        EXPECT_TRUE(writeFile(p, bytes)) << p.toStdString();
        return p;
    }

    // Has to stay declared before the host: members are initialised in declaration order and the
    // host's initialiser calls dir.filePath(). Destruction runs the other way round, so the host
    // is gone before the folder is deleted.
    QTemporaryDir dir;
    TestHost host { dir.filePath(QStringLiteral("prefs")) };
};

const QByteArray kFmt = fmtChunk(2, 48000, 16); // 4 bytes per sample frame

// -- chunk walk ------------------------------------------------------------------

struct WalkCase {
    const char *name;
    QByteArray bytes;
    QStringList ids; // identifiers expected in rifflist
    QStringList absent; // identifiers that must not be there
    // Counted in sample frames, not bytes, and not necessarily whole: 6 bytes at 4 bytes per frame
    // are 1.5.
    double dursam;
};

// GoogleTest finds this overload through the type's namespace and prints the short name in its
// messages instead of dumping the raw bytes of the case.
void PrintTo(const WalkCase &c, std::ostream *os)
{
    *os << c.name;
}

class ChunkWalk : public MediaWav, public ::testing::WithParamInterface<WalkCase> { };

// Takes in a file made of the case's bytes and checks which chunks the walk listed and how long
// the samples are. The format expectations are the same for all cases because each of them is
// built with kFmt.
TEST_P(ChunkWalk, FindsChunksAndDuration)
{
    const WalkCase &c = GetParam();
    const QString p = make("walk.wav", c.bytes);
    ClipInfo clip(host, p);
    for (const QString &id : c.ids)
        EXPECT_TRUE(clip.rifflist.contains(id)) << id.toStdString();
    for (const QString &id : c.absent)
        EXPECT_FALSE(clip.rifflist.contains(id)) << id.toStdString();
    EXPECT_DOUBLE_EQ(clip.dursam, c.dursam);
    // 48000 is the rate in kFmt, so 100 frames give 100 / 48000 s.
    EXPECT_DOUBLE_EQ(clip.length, c.dursam / 48000);
    EXPECT_TRUE(clip.lengthKnown);
    EXPECT_TRUE(clip.processed);
    EXPECT_EQ(clip.numchan, 2);
    EXPECT_EQ(clip.bitspersample, 16);
    EXPECT_EQ(clip.samrate, 48000);
    // Fatal on purpose, since the next line dereferences the track list.
    ASSERT_TRUE(clip.tracklist);
    EXPECT_EQ(*clip.tracklist, (TrackList { { QStringLiteral("0:0"), 2 } }));
}

// Builds an RF64 file whose real data size stands in "ds64" alone. The RIFF size and the sample
// count in it are left at 0, so a reader has to work the length out from the data size. The bytes
// in "after" follow the samples, where a walk finds them only if it skips the right distance.
QByteArray rf64(const QByteArray &data, const QByteArray &after)
{
    // ds64: RIFF size, data size, sample count, table length 0
    const QByteArray ds64
        = chunk("ds64", le64(0) + le64(static_cast<quint64>(data.size())) + le64(0) + le32(0));
    // 0xFFFFFFFF in the 32-bit size field is RF64's marker for "look in ds64". Taken literally it
    // would run far past the end of the file, and a "LIST" chunk after the samples would be
    // missed.
    return riff(ds64 + kFmt + chunk("data", data, true, 0xFFFFFFFFu) + after, "RF64");
}

// With 4 bytes per frame, 400 bytes of samples make 100 frames. The two "junk" cases hold 3 bytes
// with and without the pad byte, so the walk has to find "fmt " at either offset. With data size 0
// the 12 bytes of the "LIST" chunk (8 header, 4 payload) count as samples too: 412 / 4 = 103. A
// claim of 4000000 bytes is cut down to the 400 present.
INSTANTIATE_TEST_SUITE_P(Media, ChunkWalk,
    ::testing::Values(WalkCase { "odd_chunk_pad_byte",
                          riff(chunk("junk", "abc") + kFmt + chunk("data", QByteArray(400, 'x'))),
                          { "junk", "fmt ", "data" }, {}, 100 },
        WalkCase { "odd_chunk_without_pad",
            riff(chunk("junk", "abc", false) + kFmt + chunk("data", QByteArray(400, 'x'))),
            { "junk", "fmt ", "data" }, {}, 100 },
        // a header never finished: the samples run to the end of the file, and what
        // follows the "data" header is never read as chunks
        WalkCase { "data_size_zero_runs_to_the_end_of_the_file",
            riff(kFmt + chunk("data", QByteArray(), true, 0) + QByteArray(400, 'x') + chunk("LIST", "abcd")),
            { "fmt ", "data" }, { "LIST" }, 103 },
        WalkCase {
            "fraction_of_a_frame", riff(kFmt + chunk("data", QByteArray(6, 'x'))), { "data" }, {}, 1.5 },
        WalkCase { "data_claims_more_than_the_file_holds",
            riff(kFmt + chunk("data", QByteArray(400, 'x'), true, 4000000)), { "data" }, {}, 100 },
        WalkCase { "rf64_data_size_from_ds64", rf64(QByteArray(800, 'x'), chunk("LIST", "abcd")),
            { "ds64", "fmt ", "data", "LIST" }, {}, 200 }),
    ByName());

// Chunks are kept by name, so a repeated name leaves one entry, and the later chunk wins.
TEST_F(MediaWav, LaterChunkOfTheSameNameReplacesTheEarlier)
{
    const QByteArray bytes
        = riff(chunk("LIST", "ab") + kFmt + chunk("LIST", "abcdef") + chunk("data", "1234"));
    ClipInfo clip(host, make("twice.wav", bytes));
    // The position is that of the chunk's header, not its payload: 12 bytes of RIFF header, 10 for
    // the first "LIST" (8 + 2) and 24 for "fmt " (8 + 16) give 46. The size of 6 leaves the 8
    // header bytes out.
    EXPECT_EQ(clip.rifflist.value(QStringLiteral("LIST")), (RiffChunk { 12 + 10 + 24, 6 }));
}

struct BadCase {
    const char *name;
    QByteArray bytes;
    // A fragment that the error's reason has to contain, not the full text, so the wording around
    // it may change.
    const char *why;
};

void PrintTo(const BadCase &c, std::ostream *os)
{
    *os << c.name;
}

class BadWav : public MediaWav, public ::testing::WithParamInterface<BadCase> { };

// A file that cannot be taken in has to end in a ClipError that carries the path and a reason. An
// exception of another type is not caught here and fails the test by itself.
TEST_P(BadWav, ThrowsClipErrorNamingTheFile)
{
    const QString p = make("bad.wav", GetParam().bytes);
    try {
        ClipInfo clip(host, p);
        // Reached when the constructor returns normally, which for these bytes is the failure.
        FAIL() << "no error";
    } catch (const ClipError &e) {
        EXPECT_EQ(e.path(), p);
        EXPECT_TRUE(e.why().contains(QLatin1String(GetParam().why))) << e.what();
        // The message shown to the user starts with the path, so it tells which of several files
        // was refused.
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(p));
    }
}

// The byte strings with an explicit length contain zero bytes, at which a plain C string would
// end. In "fmt_cut_off" the header announces 16 bytes and 2 follow. It stands after a complete
// "data" chunk, so the missing format is the sole thing wrong. "huge_chunk_sizes" announces
// 0x7FFFFFFF bytes with nothing behind the header.
INSTANTIATE_TEST_SUITE_P(Media, BadWav,
    ::testing::Values(BadCase { "empty", QByteArray(), "fmt " },
        BadCase { "header_only", QByteArray("RIFF\x04\0\0\0WAVE", 12), "fmt " },
        BadCase { "no_fmt", riff(chunk("data", "1234")), "fmt " }, BadCase { "no_data", riff(kFmt), "data" },
        BadCase { "zero_channels", riff(fmtChunk(0, 48000, 16) + chunk("data", "1234")), "of 0" },
        BadCase { "zero_rate", riff(fmtChunk(2, 0, 16) + chunk("data", "1234")), "of 0" },
        BadCase {
            "fmt_cut_off", riff(chunk("data", "1234") + QByteArray("fmt \x10\0\0\0\1\0", 10)), "cut off" },
        BadCase { "random_bytes", noiseBytes(5000, 7), "" },
        BadCase { "huge_chunk_sizes", riff(QByteArray("fmt \xff\xff\xff\x7f", 8)), "" }),
    ByName());

TEST_F(MediaWav, MissingFileThrows)
{
    EXPECT_THROW(ClipInfo(host, path("nowhere.wav")), ClipError);
}

// -- "bext" description and time reference ----------------------------------------------

struct BextCase {
    const char *name;
    // The rate set in the preferences before the file is read. It is the result whenever the
    // description names no rate that is recognised, so a case that expects its text to win uses a
    // different rate here.
    const char *projectRate;
    QByteArray description;
    const char *fps;
    // No value means that the clip must carry no user bits, which differs from carrying an empty
    // text.
    std::optional<QString> ub;
};

void PrintTo(const BextCase &c, std::ostream *os)
{
    *os << c.name;
}

class BextDescription : public MediaWav, public ::testing::WithParamInterface<BextCase> { };

// Writes a file whose "bext" starts at one hour, takes it in and compares the rate and user bits
// found in the description. The start in samples has to stay the same whatever rate the text
// gives, because the rate changes how a start is shown and not where it lies.
TEST_P(BextDescription, RateAndUserBits)
{
    const BextCase &c = GetParam();
    // Has to come before the ClipInfo, which reads the project rate while it is being built.
    host.prefs().setText("colorsystem", QLatin1String(c.projectRate));
    const QString p = make("bext.wav",
        wavBytes({ .channels = 2,
            .timeReference = 172800000,
            .description = c.description,
            .data = QByteArray(4800, 0) }));
    const qint64 before = QFileInfo(p).size();
    ClipInfo clip(host, p);
    EXPECT_EQ(clip.fps, QString::fromLatin1(c.fps));
    EXPECT_EQ(clip.ub, c.ub);
    // One hour at 48 kHz: 3600 * 48000 = 172800000.
    EXPECT_EQ(clip.sam, 172800000);
    EXPECT_EQ(QFileInfo(p).size(), before) << "a file with \"bext\" is not written at intake";
}

// For 29.97, "ND" in any mix of cases selects non-drop, while "DF" or no suffix selects drop-frame
// "29.97d". In "later_test_overrides" the text contains both 23.976 and 25, and 25 wins. Rates of
// 50 and 59.94 select nothing, so the project rate stays. "not_utf8" expects neither its rate of
// 24 nor its user bits: two bad bytes make the whole description unusable, not just their own
// line.
INSTANTIATE_TEST_SUITE_P(Media, BextDescription,
    ::testing::Values(BextCase { "speed_29_ND", "25", "sSPEED=029.970-ND\r\n", "29.97", {} },
        BextCase { "speed_29_nd", "25", "sSPEED=029.970-nd\r\n", "29.97", {} },
        BextCase { "speed_29_Nd", "25", "sSPEED=029.970-Nd\r\n", "29.97", {} },
        BextCase { "speed_29_DF", "25", "sSPEED=029.970-DF\r\n", "29.97d", {} },
        BextCase { "speed_29_plain", "25", "sSPEED=029.970\r\n", "29.97d", {} },
        BextCase { "speed_23", "25", "sTAKE=1\r\nsSPEED=023.976\r\n", "23.976", {} },
        BextCase { "speed_24", "25", "sSPEED=024.000\r\n", "24", {} },
        BextCase { "speed_25", "30", "sSPEED=025.000\r\n", "25", {} },
        BextCase { "speed_30", "25", "sSPEED=030.000-ND\r\n", "30", {} },
        BextCase { "framerate_line", "25", "FRAMERATE=23.976\r\n", "23.976", {} },
        BextCase { "later_test_overrides", "25", "sSPEED=023.976-25\r\n", "25", {} },
        BextCase { "59_94_keeps_project_rate", "30", "sSPEED=059.940\r\n", "30", {} },
        BextCase { "50_keeps_project_rate", "24", "sSPEED=050.000\r\n", "24", {} },
        BextCase { "speed_without_equals_ignored", "25", "sSPEED 029.97\r\n", "25", {} },
        BextCase { "ubits_with_dollar", "25", "sUBITS=$12AB34CD\r\nsSPEED=025.000\r\n", "25",
            QStringLiteral("12AB34CD") },
        BextCase { "ubits_empty_value", "25", "sUBITS=\r\n", "25", {} },
        BextCase { "last_line_without_line_end", "25", "sSPEED=025.000\r\nsUBITS=$00000001", "25",
            QStringLiteral("00000001") },
        BextCase { "not_utf8", "25", "sSPEED=024.000\xff\xfe\r\nsUBITS=$11111111\r\n", "25", {} }),
    ByName());

// Follows the time reference through to the start timecode and to the clip's range in seconds.
TEST_F(MediaWav, TimeReferenceGivesStartAndRange)
{
    // 01:00:00:00 at 48 kHz with a "bext" whose speed line says 25
    const QString p = make("tr.wav",
        wavBytes({ .channels = 2,
            .timeReference = 172800000,
            .description = "sSPEED=025.000\r\n",
            .data = QByteArray(48000 * 4 * 2, 0) }));
    ClipInfo clip(host, p);
    EXPECT_EQ(clip.tc, QStringLiteral("01:00:00:00"));
    EXPECT_DOUBLE_EQ(clip.range[0], 3600.0);
    // The data is 48000 * 4 * 2 bytes, two seconds at 4 bytes per frame, so the range ends 2 s
    // after its start at 3600.
    EXPECT_DOUBLE_EQ(clip.range[1], 3602.0);
    // Right after intake the backup range equals the range.
    EXPECT_EQ(clip.BUrange, clip.range);
    EXPECT_TRUE(clip.destructiveChangeAllowed);
}

// Drop-frame numbering skips 2 numbers in each minute except every tenth, so ten minutes hold 10 *
// 60 * 30 - 9 * 2 = 17982 frames.
TEST_F(MediaWav, DropFrameRateWritesSemicolon)
{
    // The file's description states no speed, so the project rate set here decides the numbering.
    host.prefs().setText("colorsystem", QStringLiteral("29.97d"));
    // 00:10:00;00 at 29.97d is 17982 frames: 17982 * 1001 / 30000 s
    const quint64 samples = 17982ull * 1001 * 48000 / 30000;
    const QString p = make("df.wav", wavBytes({ .channels = 2, .timeReference = samples, .data = "1234" }));
    ClipInfo clip(host, p);
    EXPECT_EQ(clip.fps, QStringLiteral("29.97d"));
    // The exact start of this frame is sample 28799971.2, and the integer division above cuts it
    // to 28799971. The reference therefore lies a fraction of a sample before the frame, and the
    // conversion has to round to the nearest frame; rounding down would show the frame before,
    // 00:09:59;29.
    EXPECT_EQ(clip.tc, QStringLiteral("00:10:00;00"));
}

// -- intake never writes: a file without "bext" keeps its bytes ------------------------

TEST_F(MediaWav, FileWithoutBextIsLeftAsItIs)
{
    // Kept whole so that the file can be compared byte for byte after each intake, which would
    // also reveal a change that leaves the size alone.
    const QByteArray bytes = wavBytes({ .channels = 2, .data = QByteArray(4000, 1) });
    const QString p = make("plain.wav", bytes);
    ClipInfo clip(host, p);

    // the start comes from the creation time and stays in memory
    EXPECT_EQ(clip.creationtime, QStringLiteral("01:00:00:00"));
    EXPECT_EQ(clip.tc, QStringLiteral("01:00:00:00"));
    EXPECT_EQ(clip.fps, QStringLiteral("25"));
    // The start in samples is derived from the timecode at the project rate, so it agrees with the
    // text shown and not with the raw creation time and its fraction of a second.
    EXPECT_EQ(clip.sam, Timecode(QStringLiteral("25"), QStringLiteral("01:00:00:00")).sam());
    EXPECT_FALSE(clip.rifflist.contains(QStringLiteral("bext")));
    EXPECT_EQ(readFile(p), bytes);

    // read again later: the same file, the start of its new creation time
    host.creation = oneOClock() + 7200;
    // Nothing from the first intake was stored in the file, so the start follows the new creation
    // time: 1 h + 7200 s = 03:00:00:00.
    ClipInfo again(host, p);
    EXPECT_EQ(again.tc, QStringLiteral("03:00:00:00"));
    EXPECT_EQ(readFile(p), bytes);
}

// The extension is put in lower case for comparing, while the base name keeps the spelling on
// disk. Code that builds a path from the two has to allow for that.
TEST_F(MediaWav, UpperCaseExtensionIsReadAsWav)
{
    const QString p = make("LOUD.WAV", wavBytes({ .channels = 2, .timeReference = 48000, .data = "1234" }));
    ClipInfo clip(host, p);
    EXPECT_EQ(clip.ext, QStringLiteral(".wav"));
    EXPECT_EQ(clip.basename, QStringLiteral("LOUD"));
    EXPECT_TRUE(clip.processed);
    EXPECT_TRUE(clip.destructiveChangeAllowed);
    // 48000 samples at 48 kHz are one second.
    EXPECT_EQ(clip.tc, QStringLiteral("00:00:01:00"));
}

// Intake reads an RF64 file like a plain WAV file and leaves its bytes alone. Without a "bext"
// chunk the start is the one computed from the creation time.
TEST_F(MediaWav, Rf64FileIsNotAppendedTo)
{
    const QByteArray bytes = rf64(QByteArray(800, 'x'), QByteArray());
    const QString p = make("big.wav", bytes);
    ClipInfo clip(host, p);
    EXPECT_EQ(readFile(p), bytes);
    EXPECT_FALSE(clip.rifflist.contains(QStringLiteral("bext")));
    EXPECT_EQ(clip.tc, QStringLiteral("01:00:00:00")) << "keeps its computed start";
}

// 0xFFFFFF00 is 255 short of the largest 32-bit size, so there is no room for a "bext" chunk. The
// clip still has to be taken in with its computed start.
TEST_F(MediaWav, FileThatWouldPassFourGigabytesIsNotAppendedTo)
{
    // 602 more bytes would take the RIFF size past 2^32 - 1
    const QString p = make("huge.wav", riff(kFmt + chunk("data", "1234", true, 0xFFFFFF00u)));
    {
        // The inner block closes the file before the ClipInfo opens it.
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Extending the file leaves a hole on file systems that support it, so the test takes up
        // hardly any disk space.
        ASSERT_TRUE(f.resize(0xFFFFFF00ll)); // sparse
    }
    ClipInfo clip(host, p);
    // Compares the size and not the content, which would mean reading 4 GB into memory.
    EXPECT_EQ(QFileInfo(p).size(), 0xFFFFFF00ll);
    EXPECT_FALSE(clip.rifflist.contains(QStringLiteral("bext")));
    EXPECT_EQ(clip.tc, QStringLiteral("01:00:00:00"));
}

// A chunk appended where the chunk walk stops before the end of the file would never be
// found again: every intake would add one more, onto bytes that may still be needed.
struct UnreachableEndCase {
    const char *name;
    QByteArray bytes;
};

void PrintTo(const UnreachableEndCase &c, std::ostream *os)
{
    *os << c.name;
}

class UnreachableEnd : public MediaWav, public ::testing::WithParamInterface<UnreachableEndCase> { };

// Two intakes and one attempt to set a start have to leave the bytes alone. The second intake is
// there because a chunk added by the first would not be found by it, and the file would grow each
// time.
TEST_P(UnreachableEnd, FileIsNeitherAppendedToAtIntakeNorByAlter)
{
    const QByteArray &bytes = GetParam().bytes;
    const QString p = make("cut.wav", bytes);
    ClipInfo clip(host, p);
    EXPECT_EQ(readFile(p), bytes);
    EXPECT_FALSE(clip.rifflist.contains(QStringLiteral("bext")));
    EXPECT_EQ(clip.tc, QStringLiteral("01:00:00:00")) << "keeps its computed start";
    ClipInfo again(host, p);
    EXPECT_EQ(readFile(p), bytes) << "a second intake writes nothing either";

    QString why;
    // setsam needs to append a "bext" here, so it has to refuse with a reason. A chunk placed
    // behind the point where the walk stops would be reported as written and then be invisible to
    // readers.
    EXPECT_FALSE(clip.setsam(3600, &why));
    EXPECT_TRUE(why.contains(QLatin1String("does not reach the end of the file"))) << why.toStdString();
    EXPECT_EQ(readFile(p), bytes);
}

// Three loose bytes are too few for an 8-byte chunk header. The fuzzed bytes give a size of
// 0x0000FFFF = 65535 with 711 bytes left. With an overlong or a zero data size the samples extend
// to the end of the file, so an appended chunk would itself be taken for samples.
INSTANTIATE_TEST_SUITE_P(Media, UnreachableEnd,
    ::testing::Values(UnreachableEndCase { "bytes_after_the_last_chunk",
                          riff(kFmt + chunk("data", QByteArray(400, 'x'))) + "\x01\x02\x03" },
        // found by fuzzing: 719 bytes after "data" whose first "chunk" runs past the end
        UnreachableEndCase { "chunk_after_data_runs_past_the_end",
            riff(kFmt + chunk("data", QByteArray(400, 'x'))
                + QByteArray("\x0f\xd7\x7f\x12\xff\xff\x00\x00", 8) + QByteArray(711, 'y')) },
        UnreachableEndCase { "data_claims_more_than_the_file_holds",
            riff(kFmt + chunk("data", QByteArray(400, 'x'), true, 4000000)) },
        UnreachableEndCase { "cut_off_recording_with_data_size_zero",
            riff(kFmt + chunk("data", QByteArray(), true, 0) + QByteArray(400, 'x')) }),
    ByName());

TEST_F(MediaWav, FileThatCannotBeWrittenIsStillTakenIn)
{
    const QByteArray bytes = wavBytes({ .channels = 2, .data = "1234" });
    const QString p = make("ro.wav", bytes);
    // Enough to stop an ordinary user. Root passes permission checks, which is why the immutable
    // flag is tried below.
    QFile::setPermissions(p, QFileDevice::ReadOwner);
    // root writes read-only files: make it immutable instead where the file system allows
    auto chattr = [&](const char *flag) {
        return QProcess::execute(QStringLiteral("chattr"), { QLatin1String(flag), p }) == 0;
    };
    const bool immutable = geteuid() == 0 && chattr("+i");
    // Without either protection root could write the file, and the test would prove nothing, so it
    // is skipped and not passed.
    if (geteuid() == 0 && !immutable)
        GTEST_SKIP() << "cannot make a file unwritable for root here";
    // Takes the immutable flag off again when the test ends, also when a fatal check returns
    // early. The fixture's folder is deleted later than this local object, and it could not remove
    // a file that is still immutable.
    struct Undo {
        std::function<void()> f;
        ~Undo() { f(); }
    } undo { [&] {
        if (immutable)
            chattr("-i");
    } };
    ClipInfo clip(host, p);
    EXPECT_EQ(readFile(p), bytes);
    EXPECT_EQ(clip.tc, QStringLiteral("01:00:00:00"));
    EXPECT_FALSE(clip.rifflist.contains(QStringLiteral("bext")));
}

// -- the time-reference rewrite ----------------------------------------------------------

QByteArray ixmlText(const char *low, const char *refLow)
{
    // The first argument fills the stamp under SPEED, the second the copy under BEXT. Both high
    // words are fixed at 0, so the counts passed in must stay below 2^32.
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML><SPEED>"
                      "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>0</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>"
                      "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>")
        + low + "</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO></SPEED><BEXT><BWF_TIME_REFERENCE_LOW>" + refLow
        + "</BWF_TIME_REFERENCE_LOW><BWF_TIME_REFERENCE_HIGH>0</BWF_TIME_REFERENCE_HIGH></BEXT></BWFXML>";
}

// Moves the start from 10 h (1728000000 samples) to 1 h (172800000). Each of the two iXML stamps
// gets one digit shorter, so the text fits its chunk and the whole rewrite happens in place.
TEST_F(MediaWav, SetsamWritesBextAndIxml)
{
    const QByteArray ixml = ixmlText("1728000000", "1728000000") + QByteArray(20, '\0');
    const QByteArray bytes = wavBytes({ .channels = 2,
        .timeReference = 1728000000,
        .description = "sSPEED=025.000\r\n",
        .ixml = ixml,
        .data = QByteArray(400, 0) });
    const QString p = make("alter.wav", bytes);
    ClipInfo clip(host, p);
    QString why;
    ASSERT_TRUE(clip.setsam(3600, &why)) << why.toStdString(); // 01:00:00:00
    EXPECT_DOUBLE_EQ(clip.newsamasseconds, 3600);

    const QByteArray after = readFile(p);
    // An in-place rewrite keeps the size. This is fatal because the offsets used below are
    // compared against the original bytes.
    ASSERT_EQ(after.size(), bytes.size());
    const RiffChunk bext = clip.rifflist.value(QStringLiteral("bext"));
    // The chunk position is that of its header. The time reference is 338 bytes into the "bext"
    // payload, and 8 bytes of header make it 346.
    EXPECT_EQ(qFromLittleEndian<qint64>(after.constData() + bext.position + 346), 172800000);
    const RiffChunk ix = clip.rifflist.value(QStringLiteral("iXML"));
    const QByteArray area = after.mid(ix.position + 8, static_cast<qsizetype>(ix.size));
    const QByteArray expected = ixmlText("172800000", "172800000") + QByteArray(20, '\0');
    // The text is 2 bytes shorter, its 20 zero bytes are kept behind it, and 2 blanks bring the
    // area back to the size in the chunk header, which then needs no change.
    EXPECT_EQ(area, expected + QByteArray(ixml.size() - expected.size(), ' '));
    // Up to the iXML payload, the 8 bytes of the time reference are all that may differ from the
    // original.
    EXPECT_EQ(after.left(ix.position + 8),
        bytes.left(ix.position + 8).replace(bext.position + 346, 8, le64(172800000)));

    // A second clip reads the result from disk, so the check does not depend on what the first one
    // holds in memory.
    ClipInfo reread(host, p);
    EXPECT_EQ(reread.tc, QStringLiteral("01:00:00:00"));
}

// A start of -1 means that none was given. The file has its "bext" already, so there is nothing to
// write and setsam returns false. Without a "bext" the same call does write, as
// FirstBextWithoutStartGivesIxmlTheSameStart shows.
TEST_F(MediaWav, SetsamWithoutNewStartWritesNothing)
{
    const QByteArray bytes = wavBytes(
        { .channels = 2, .timeReference = 48000, .ixml = ixmlText("48000", "48000"), .data = "1234" });
    const QString p = make("nostart.wav", bytes);
    ClipInfo clip(host, p);
    EXPECT_FALSE(clip.setsam(-1));
    EXPECT_EQ(readFile(p), bytes);
    EXPECT_EQ(clip.newsamasseconds, -1);
}

TEST_F(MediaWav, SetsamOnFileWithoutBextAppendsTheNewStart)
{
    const QByteArray bytes = wavBytes({ .channels = 2, .data = "1234" });
    const QString p = make("late.wav", bytes);
    ClipInfo clip(host, p);
    clip.rifflist.remove(QStringLiteral("bext")); // as if the intake could not append
    ASSERT_TRUE(writeFile(p, bytes));
    ASSERT_TRUE(clip.setsam(7200));
    const QByteArray after = readFile(p);
    // 602 bytes of "bext" payload and 8 of chunk header.
    ASSERT_EQ(after.size(), bytes.size() + 610);
    // The new chunk starts exactly at the old end of the file, so its time reference is 346 bytes
    // further on.
    EXPECT_EQ(qFromLittleEndian<quint64>(after.constData() + bytes.size() + 346), 7200ull * 48000);
}

// A file that receives its first "bext" before any start is known gets the start intake
// gave it, and so do its iXML time stamps (here too long for their chunk: it moves).
TEST_F(MediaWav, FirstBextWithoutStartGivesIxmlTheSameStart)
{
    const QString p = make("first.wav",
        wavBytes({ .channels = 2, .ixml = ixmlText("48000", "48000"), .data = QByteArray(400, 3) }));
    ClipInfo clip(host, p);
    const auto sam = static_cast<quint64>(clip.sam); // about 01:00:00:00, its creation time
    // Makes sure that the case tests what it is meant to: the old stamps have 5 digits ("48000"),
    // and only a longer number makes the text outgrow its chunk and move.
    ASSERT_GT(QByteArray::number(sam).size(), 5);
    QString why;
    // With -1 and no "bext" in the file, setsam falls back on the start that intake computed and
    // reports success, because it has something to write.
    ASSERT_TRUE(clip.setsam(-1, &why)) << why.toStdString();
    // Reads the layout afresh from disk. The clip's own chunk list is compared with it at the end.
    const WavLayout wav = readWav(p);
    const QByteArray after = readFile(p);
    const RiffChunkHeader *bext = wav.riff.find("bext");
    const RiffChunkHeader *ixml = wav.riff.find("iXML");
    ASSERT_TRUE(bext && ixml);
    EXPECT_EQ(qFromLittleEndian<quint64>(after.constData() + bext->headerPos + 346), sam);
    EXPECT_EQ(ixmlStampMismatch(after.mid(ixml->payloadPos(), static_cast<qsizetype>(ixml->size)), sam), "");
    EXPECT_TRUE(after.contains("<BWF_TIME_REFERENCE_LOW>" + QByteArray::number(sam) + "<"));
    // After the append and the move, the chunks have to lead exactly to the end of the file, or a
    // later rewrite would be refused.
    EXPECT_EQ(wav.riff.end, RiffEnd::EndOfFile);
    // setsam has to bring the clip's chunk list up to date as well, or the next call on this clip
    // would append a second "bext".
    EXPECT_EQ(clip.rifflist.value(QStringLiteral("bext")), (RiffChunk { bext->headerPos, 602 }));
}

// -- a write that fails leaves the file as it was --------------------------------------

// Each step of a time-reference rewrite fails in turn (a full disk: half of a write's
// bytes or none reach the file; an I/O error at a sync). setsam names the step and the
// error, the file is byte for byte what it was, and a retry writes all of the new start.
TEST_F(MediaWav, BwfRewriteFailingAtAnyStepLeavesTheFileAsItWas)
{
    // Ten digits, one more than the new count of 345600000, so these stamps are rewritten in
    // place. The "moved_ixml" case uses 5-digit stamps to force the other path.
    const QByteArray stamped = ixmlText("1728000000", "1728000000");
    const QString noSpace = QStringLiteral("No space left on device");
    const QString ioError = QStringLiteral("Input/output error");
    const QString ixmlFailed = QStringLiteral("writing the iXML time stamps failed (%1)").arg(noSpace);
    const QString refFailed = QStringLiteral("writing the time reference failed (%1)");
    const QString appendFailed = QStringLiteral("appending the \"bext\" chunk failed (%1)");
    const QString sizeFailed = QStringLiteral("updating the RIFF size failed (%1)");
    const QString movedFailed = QStringLiteral("writing the iXML chunk at the end of the file failed (%1)");
    const QString junkFailed = QStringLiteral("turning the old iXML chunk into JUNK failed (%1)");
    // The reasons stand in the order in which the steps run. In "moved_ixml" the new chunk is
    // written and synced first, then the RIFF size that takes it in, and only then does the old
    // chunk become JUNK and the time reference change. The file thus keeps a complete iXML chunk
    // at all times.
    const struct {
        const char *name;
        QByteArray bytes;
        QStringList reasons; // what setsam says when step k of an undisturbed run fails
    } cases[] = {
        { "time_reference_and_ixml",
            riff(kFmt + bextChunk("", 48000) + chunk("iXML", stamped) + chunk("data", "1234")),
            { ixmlFailed, refFailed.arg(noSpace), refFailed.arg(ioError) } },
        { "appended_bext", riff(kFmt + chunk("data", "1234")),
            { appendFailed.arg(noSpace), appendFailed.arg(ioError), sizeFailed.arg(noSpace),
                sizeFailed.arg(ioError) } },
        { "appended_bext_after_ixml", riff(kFmt + chunk("iXML", stamped) + chunk("data", "1234")),
            { ixmlFailed, appendFailed.arg(noSpace), appendFailed.arg(ioError), sizeFailed.arg(noSpace),
                sizeFailed.arg(ioError) } },
        // 48000 becomes 345600000: the iXML text outgrows its chunk and moves to the end
        { "moved_ixml",
            riff(kFmt + bextChunk("", 48000) + chunk("iXML", ixmlText("48000", "48000"))
                + chunk("data", "1234")),
            { movedFailed.arg(noSpace), movedFailed.arg(ioError), sizeFailed.arg(noSpace),
                sizeFailed.arg(ioError), junkFailed.arg(noSpace), refFailed.arg(noSpace),
                refFailed.arg(ioError) } },
    };
    // Builds a new ClipInfo for each attempt, so that a retry starts from what is on disk and not
    // from the state a failed attempt left in memory. 7200 s are 345600000 samples.
    auto alter = [&](const QString &p, QString *why) {
        ClipInfo clip(host, p);
        return clip.setsam(7200, why);
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString why;
        int steps = 0;
        const QString done = make("done.wav", c.bytes);
        {
            // A first run lets all steps through and just counts them. The hook lasts until the
            // end of the block, so the runs below start without it.
            ScopedWriteHook count([&](const WriteStep &) {
                ++steps;
                return WriteVerdict {};
            });
            ASSERT_TRUE(alter(done, &why)) << why.toStdString();
        }
        // The result of the undisturbed run, against which the retries are compared.
        const QByteArray altered = readFile(done);
        ASSERT_NE(altered, c.bytes);
        // Fatal because the loop below uses the step number as an index into the reasons. It also
        // makes a step added to or removed from the rewrite show up here.
        ASSERT_EQ(steps, c.reasons.size());

        // Tries each step twice, once with nothing written and once with half of its bytes, since
        // a full disk can stop a write at either point.
        for (int at = 0; at < steps; ++at)
            for (const bool half : { false, true }) {
                SCOPED_TRACE("step " + std::to_string(at) + (half ? ", half written" : ", nothing written"));
                const QString p = make("fault.wav", c.bytes);
                {
                    int step = 0;
                    ScopedWriteHook hook([&](const WriteStep &s) {
                        // Just the step with this number fails. Later ones that reach the hook go
                        // through, so putting the file back is not disturbed.
                        if (step++ != at)
                            return WriteVerdict {};
                        return WriteVerdict { WriteVerdict::Fail, half ? s.size / 2 : 0 };
                    });
                    EXPECT_FALSE(alter(p, &why));
                }
                EXPECT_EQ(why, c.reasons[at]);
                // Equal bytes also mean equal length: what was appended has to be cut off again,
                // not merely left out of the RIFF size.
                EXPECT_EQ(readFile(p), c.bytes);
                // The hook is gone by now. A success shows that the failed attempt left nothing
                // behind that stands in the way of another.
                ASSERT_TRUE(alter(p, &why)) << why.toStdString();
                EXPECT_EQ(readFile(p), altered);
            }
    }
}

// A write that reports success but leaves other bytes (a disk or a file system that
// lies) is caught by reading the file back: the file is put back and the reason named.
TEST_F(MediaWav, ReadBackThatDisagreesIsUndone)
{
    const QByteArray bytes = riff(
        kFmt + bextChunk("", 48000) + chunk("iXML", ixmlText("48000", "48000")) + chunk("data", "1234"));
    for (const bool moved : { false, true }) {
        SCOPED_TRACE(moved ? "iXML moved" : "iXML in place");
        const QString p = make("liar.wav", bytes);
        ClipInfo clip(host, p);
        // Worked out before the rewrite. It stays valid when the iXML chunk moves, because the old
        // chunk stays in place as JUNK and nothing before the end of the file shifts.
        const qint64 timeReference = clip.rifflist.value(QStringLiteral("bext")).position + 346;
        const double start = moved ? 7200 : 0.5; // 345600000 outgrows "48000", 24000 does not
        int syncs = 0;
        QString why;
        {
            // at the last sync, something else lands on the time reference
            ScopedWriteHook hook([&](const WriteStep &s) {
                // The count goes up only at syncs, since the kind is tested first. Moving the
                // chunk takes three (the new chunk, the RIFF size, the time reference), the
                // rewrite in place one. Striking at an earlier sync would be pointless, as the
                // time reference written afterwards would cover it.
                if (s.kind == WriteStep::Sync && ++syncs == (moved ? 3 : 1)) {
                    // A second handle on the same file, closed at the end of this block, so the
                    // stray bytes have reached the file before it is read back.
                    QFile f(p);
                    if (f.open(QIODevice::ReadWrite) && f.seek(timeReference))
                        f.write(le64(12345));
                }
                // The step itself reports success, so reading the file back is the one way to
                // notice the damage.
                return WriteVerdict {};
            });
            EXPECT_FALSE(clip.setsam(start, &why));
        }
        // The reason gives the value found and the value wanted: 0.5 s * 48000 = 24000 in place,
        // 7200 s * 48000 = 345600000 when moved.
        EXPECT_EQ(why,
            QStringLiteral(
                "written, but the file read back shows the time reference 12345, not %1; it is put "
                "back as it was")
                .arg(static_cast<qint64>(start * 48000)));
        EXPECT_EQ(readFile(p), bytes);
    }
}

// The file stops dead at any step of moving the iXML chunk (a crash, a pulled card): what
// is left is still a whole WAV file, every chunk where the walk finds it, the samples
// untouched, and FFmpeg decodes it without a word.
TEST_F(MediaWav, MovingTheIxmlChunkLeavesAReadableFileAtEveryStep)
{
    // Eight 16-bit values make four stereo frames. They are all different, so samples that were
    // shifted or overwritten show up in the comparison.
    const QByteArray samples = pcm16({ 1, -1, 300, -300, 7, 9, 11, 13 });
    const QByteArray bytes = riff(
        kFmt + bextChunk("", 48000) + chunk("iXML", ixmlText("48000", "48000")) + chunk("data", samples));
    // No end condition, because the number of steps is not written down here. Each round stops one
    // step later, and the first round that gets through without a crash is checked as well and
    // ends the loop.
    for (int at = 0;; ++at) {
        SCOPED_TRACE("crash at step " + std::to_string(at));
        const QString p = make("crash.wav", bytes);
        bool crashed = false;
        {
            int step = 0;
            ScopedWriteHook hook([&](const WriteStep &s) {
                // Writes half of the step's bytes and then throws, so none of the later steps take
                // place.
                return step++ == at ? WriteVerdict { WriteVerdict::Crash, s.size / 2 } : WriteVerdict {};
            });
            try {
                ClipInfo clip(host, p);
                clip.setsam(7200);
            } catch (const SimulatedCrash &) {
                // Unlike a failed write, a crash leaves no chance to put the file back. What is on
                // disk now is what the next reader gets.
                crashed = true;
            }
        }
        WavLayout wav;
        // Fatal, because the checks below use the layout that this call fills in.
        ASSERT_NO_THROW(wav = readWav(p));
        const QByteArray after = readFile(p);
        EXPECT_EQ(after.mid(wav.dataOffset, wav.dataSize), samples);
        // only a crash within the append itself leaves the new chunk cut off, past the
        // RIFF size
        if (at > 0) {
            EXPECT_EQ(wav.riff.end, RiffEnd::EndOfFile) << wav.riff.endReason().toStdString();
        }
        // The size field leaves out the 8 bytes of the "RIFF" identifier and of the field itself.
        const qint64 riffSize = qFromLittleEndian<quint32>(after.constData() + 4) + 8;
        // The size names either the old end or the new one. A value in between would cut through a
        // chunk.
        EXPECT_TRUE(riffSize == bytes.size() || riffSize == after.size()) << riffSize;
        EXPECT_EQ(decodeComplaint(p), QString());
        if (!crashed)
            break;
        // Ends the test if the hook goes on crashing, which would otherwise make this loop
        // endless.
        ASSERT_LT(at, 20);
    }
}

// -- iXML rewrite (pure) --------------------------------------------------------------

struct IxmlCase {
    const char *name;
    QByteArray data;
    // Counted at the sample rate of the file. It is converted for a stamp whose text states
    // another rate.
    quint64 samples;
    std::optional<QByteArray> expected; // the new text before its blanks; nullopt: left unchanged
    // Has a default so that the cases which do not depend on a rate can leave it out.
    qint64 sampleRate = 0; // the file's; 0: unknown
};

void PrintTo(const IxmlCase &c, std::ostream *os)
{
    *os << c.name;
}

class IxmlRewrite : public ::testing::TestWithParam<IxmlCase> { };

// rewriteIxml either returns a replacement of exactly the same size as the input or no value at
// all. The caller can therefore write the result over the old chunk without touching its header.
TEST_P(IxmlRewrite, WholeAreaOrNothing)
{
    const IxmlCase &c = GetParam();
    const auto out = rewriteIxml(c.data, c.samples, c.sampleRate);
    // Fatal, because the lines below dereference both values.
    ASSERT_EQ(out.has_value(), c.expected.has_value());
    if (out) {
        // Guards the subtraction on the next line against an expectation that is longer than its
        // input.
        ASSERT_LE(c.expected->size(), c.data.size());
        EXPECT_EQ(*out, *c.expected + QByteArray(c.data.size() - c.expected->size(), ' '));
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_buffer(out->constData(), out->size())) << "still well-formed";
    }
}

const QByteArray kBom("\xEF\xBB\xBF");
const QByteArray kSimple = "<BWFXML><BWF_TIME_REFERENCE_LOW>1728000000</BWF_TIME_REFERENCE_LOW></BWFXML>";

// Going from "0" to "48000" takes 4 more bytes. Without padding there is no result; with 7 bytes
// of padding the text fits and 3 blanks remain. A count of 2^32 + 5 becomes high word 1 and low
// word 5. An attribute, a repeated sibling, broken XML or bad UTF-8 leaves the chunk unchanged. A
// stray control character does not, and it stays in the output.
INSTANTIATE_TEST_SUITE_P(Media, IxmlRewrite,
    ::testing::Values(IxmlCase { "shorter_text_is_followed_by_blanks", kSimple, 48000,
                          "<BWFXML><BWF_TIME_REFERENCE_LOW>48000</BWF_TIME_REFERENCE_LOW></BWFXML>" },
        IxmlCase { "longer_text_without_room_leaves_the_chunk",
            "<BWFXML><BWF_TIME_REFERENCE_LOW>0</BWF_TIME_REFERENCE_LOW></BWFXML>", 48000, std::nullopt },
        IxmlCase { "trailing_padding_gives_room",
            QByteArray("<BWFXML><BWF_TIME_REFERENCE_LOW>0</BWF_TIME_REFERENCE_LOW></BWFXML>\n")
                + QByteArray(6, '\0'),
            48000, "<BWFXML><BWF_TIME_REFERENCE_LOW>48000</BWF_TIME_REFERENCE_LOW></BWFXML>" },
        IxmlCase { "byte_order_mark_is_kept", kBom + kSimple, 96000,
            kBom + "<BWFXML><BWF_TIME_REFERENCE_LOW>96000</BWF_TIME_REFERENCE_LOW></BWFXML>" },
        IxmlCase { "empty_element_gets_the_value",
            "<BWFXML><BWF_TIME_REFERENCE_LOW></BWF_TIME_REFERENCE_LOW><X>1</X></BWFXML>   ", 7,
            "<BWFXML><BWF_TIME_REFERENCE_LOW>7</BWF_TIME_REFERENCE_LOW><X>1</X></BWFXML>" },
        IxmlCase { "closing_tag_is_not_an_empty_value",
            "<R><BWF_TIME_REFERENCE_LOW></BWF_TIME_REFERENCE_LOW><B/></R>  ", 7,
            "<R><BWF_TIME_REFERENCE_LOW>7</BWF_TIME_REFERENCE_LOW><B/></R>" },
        IxmlCase { "count_above_32_bits_splits_into_high_and_low",
            "<A><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>0</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>"
            "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>1</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO></A>",
            (1ull << 32) + 5,
            "<A><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>1</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>"
            "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>5</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO></A>" },
        IxmlCase { "element_with_attribute_is_left_alone",
            "<A><BWF_TIME_REFERENCE_LOW unit=\"s\">1</BWF_TIME_REFERENCE_LOW></A>", 2, std::nullopt },
        IxmlCase { "repeated_siblings_are_left_alone",
            "<A><BWF_TIME_REFERENCE_LOW>1</BWF_TIME_REFERENCE_LOW><BWF_TIME_REFERENCE_LOW>1</"
            "BWF_TIME_REFERENCE_LOW></A>",
            2, std::nullopt },
        IxmlCase { "control_characters_are_filtered_for_parsing_only",
            QByteArray("<A>\x01<BWF_TIME_REFERENCE_LOW>10</BWF_TIME_REFERENCE_LOW></A>"), 20,
            QByteArray("<A>\x01<BWF_TIME_REFERENCE_LOW>20</BWF_TIME_REFERENCE_LOW></A>") },
        IxmlCase { "not_xml", "<A><BWF_TIME_REFERENCE_LOW>1</A>", 2, std::nullopt },
        IxmlCase {
            "not_utf8", "<A>\xff<BWF_TIME_REFERENCE_LOW>1</BWF_TIME_REFERENCE_LOW></A>", 2, std::nullopt },
        // the "SPEED" stamp is counted at the rate the text states (a 48048 Hz pull-up of
        // a 48 kHz file), the "BEXT" copy at the file's rate: both name 1 s
        IxmlCase { "speed_stamp_counted_at_the_stated_rate",
            "<B><SPEED><TIMESTAMP_SAMPLE_RATE>48048</TIMESTAMP_SAMPLE_RATE>"
            "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>0</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO></SPEED>"
            "<BEXT><BWF_TIME_REFERENCE_LOW>0</BWF_TIME_REFERENCE_LOW></BEXT></B>          ",
            48000,
            "<B><SPEED><TIMESTAMP_SAMPLE_RATE>48048</TIMESTAMP_SAMPLE_RATE>"
            "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>48048</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO></SPEED>"
            "<BEXT><BWF_TIME_REFERENCE_LOW>48000</BWF_TIME_REFERENCE_LOW></BEXT></B>",
            48000 }),
    ByName());

// What a reader of the rewritten text would take for the start: every time stamp,
// wherever it stands and whatever its attributes, must name it.
TEST(IxmlStamps, MismatchNamesTheFirstStampThatSaysOtherwise)
{
    const struct {
        const char *xml;
        quint64 samples;
        // 0 stands for an unknown rate, and the count is then compared as it is. With 48000 known
        // and 48048 stated in the text, 48000 samples have to appear as 48000 * 48048 / 48000 =
        // 48048.
        qint64 rate;
        const char *mismatch;
    } cases[] = {
        { "<A><BWF_TIME_REFERENCE_LOW>5</BWF_TIME_REFERENCE_LOW><BWF_TIME_REFERENCE_HIGH>0</"
          "BWF_TIME_REFERENCE_HIGH></A>",
            5, 0, "" },
        { "<A><BWF_TIME_REFERENCE_LOW> 005 </BWF_TIME_REFERENCE_LOW></A>", 5, 0, "" },
        { "<A><BWF_TIME_REFERENCE_LOW/><X>7</X></A>", 5, 0, "" }, // says nothing
        { "<A><BWF_TIME_REFERENCE_LOW>5</A>", 5, 0, "" }, // not XML: nothing a reader takes
        { "<A><B><BWF_TIME_REFERENCE_LOW u=\"1\">7</BWF_TIME_REFERENCE_LOW></B></A>", 5, 0,
            "BWF_TIME_REFERENCE_LOW says 7, not 5" },
        { "<A><BWF_TIME_REFERENCE_LOW>5</BWF_TIME_REFERENCE_LOW><BWF_TIME_REFERENCE_LOW>6</"
          "BWF_TIME_REFERENCE_LOW></A>",
            5, 0, "BWF_TIME_REFERENCE_LOW says 6, not 5" },
        { "<A><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>0</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI></A>",
            (1ull << 32) + 1, 0, "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI says 0, not 1" },
        { "<A><TIMESTAMP_SAMPLE_RATE>48048</TIMESTAMP_SAMPLE_RATE>"
          "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>48000</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO></A>",
            48000, 48000, "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO says 48000, not 48048" },
        { "<A><BWF_TIME_REFERENCE_LOW>x</BWF_TIME_REFERENCE_LOW></A>", 5, 0,
            "BWF_TIME_REFERENCE_LOW says x, not 5" },
    };
    // Stamps are compared as numbers, so " 005 " agrees with 5. The high word is compared with the
    // count divided by 2^32, which is 1 for 2^32 + 1.
    for (const auto &c : cases)
        EXPECT_EQ(ixmlStampMismatch(c.xml, c.samples, c.rate), QLatin1String(c.mismatch)) << c.xml;
}

// -- get_recursevely ----------------------------------------------------------------------

struct LookupCase {
    const char *name;
    const char *xml;
    const char *element;
    // The values in the order in which they are to be found. A value has a kind as well as a text,
    // so an empty element and one with attributes can be told apart.
    QList<XmlValue> expected;
};

void PrintTo(const LookupCase &c, std::ostream *os)
{
    *os << c.name;
}

class Lookup : public ::testing::TestWithParam<LookupCase> { };

// Runs on XML in memory, with no file or host involved, and compares kind, text and order of what
// the lookup returns.
TEST_P(Lookup, DepthFirstInDocumentOrder)
{
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(GetParam().xml));
    EXPECT_EQ(get_recursevely(doc, QLatin1String(GetParam().element)), GetParam().expected);
}

XmlValue text(const char *t)
{
    return { XmlValue::Text, QLatin1String(t) };
}
// The three kinds without a text of their own: an empty element, an element with attributes, and
// siblings that share a name.
const XmlValue kEmpty { XmlValue::Empty, {} };
const XmlValue kMap { XmlValue::Map, {} };
const XmlValue kList { XmlValue::List, {} };

// A match ends the search below it: a T with an attribute is returned as one map and the T inside
// it is not reported, and two T siblings come back as one list, not as two texts. Other elements
// are searched through, whether they carry attributes or repeat, as the A elements do. Blanks
// around a text are dropped, so " 5 " gives "5".
INSTANTIATE_TEST_SUITE_P(Media, Lookup,
    ::testing::Values(LookupCase { "nested_in_order", "<R><A><T>1</T></A><B><C><T>2</T></C></B><T>3</T></R>",
                          "T", { text("1"), text("2"), text("3") } },
        LookupCase { "first_appearance_orders_a_list", "<R><A><T>1</T></A><B/><A><T>2</T></A></R>", "T",
            { text("1"), text("2") } },
        LookupCase { "root_itself", "<T> 5 </T>", "T", { text("5") } },
        LookupCase { "empty_element", "<R><T/></R>", "T", { kEmpty } },
        LookupCase {
            "attributes_make_a_map_not_looked_into", "<R><T a=\"1\"><T>2</T></T></R>", "T", { kMap } },
        LookupCase { "siblings_make_a_list", "<R><T>1</T><T>2</T></R>", "T", { kList } },
        LookupCase {
            "map_with_attributes_is_looked_into", "<R><A x=\"1\"><T>4</T></A></R>", "T", { text("4") } },
        LookupCase { "absent", "<R><A>1</A></R>", "T", {} }),
    ByName());

// A chunk nested far deeper than any real iXML: the lookup stops 256 levels down, and the
// rewrite leaves such a chunk alone. 200000 levels overflowed the stack of the recursive
// lookup (found with fuzz_wav).
TEST(IxmlDepth, DeepNestingIsNotLookedIntoAndNotRewritten)
{
    // Wraps one stamp in the given number of nested elements. The value goes from 1 to 7 and keeps
    // its length, so a missing result is due to the depth and not to a lack of room.
    const auto nested = [](int levels) {
        return QByteArray("<a>").repeated(levels) + "<BWF_TIME_REFERENCE_LOW>1</BWF_TIME_REFERENCE_LOW>"
            + QByteArray("</a>").repeated(levels) + "   ";
    };
    // 255, 256 and 257 pin down the exact limit, and 200000 is deep enough to overflow the stack
    // if the lookup followed it all the way.
    for (const int levels : { 255, 256, 257, 200000 }) {
        const QByteArray xml = nested(levels);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_buffer(xml.constData(), static_cast<size_t>(xml.size())));
        const bool reached = levels <= 256;
        EXPECT_EQ(get_recursevely(doc, QStringLiteral("BWF_TIME_REFERENCE_LOW")),
            reached ? QList<XmlValue> { text("1") } : QList<XmlValue> {})
            << levels;
        // The rewrite has to stop at the same depth as the lookup, so a stamp that cannot be found
        // is not changed either.
        const auto out = rewriteIxml(xml, 7);
        EXPECT_EQ(out.has_value(), reached) << levels;
    }
}

// -- files made by FFmpeg ------------------------------------------------------------------

TEST_F(MediaWav, FfmpegFiles)
{
    const QString plain = path("ff_plain.wav");
    const QString bwf = path("ff_bwf.wav");
    const QString rf = path("ff_rf64.wav");
    // One second of 24-bit stereo at 48 kHz gives 48000 frames of 6 bytes, which also checks the
    // frame size for something other than 16 bits.
    const QStringList sine = lavfiAudio(48000, 2) + QStringList { "-t", "1", "-c:a", "pcm_s24le" };
    ASSERT_TRUE(ffmpeg(sine + QStringList { plain }));
    // FFmpeg puts the two metadata entries into the "bext" chunk: a start of one hour, and a
    // description with a speed line and a user bits line.
    ASSERT_TRUE(ffmpeg(sine
        + QStringList { "-write_bext", "1", "-metadata", "time_reference=172800000", "-metadata",
            "description=sSPEED=029.970-ND\r\nsUBITS=$01020304\r\n", bwf }));
    ASSERT_TRUE(ffmpeg(sine + QStringList { "-rf64", "always", rf }));

    const qint64 plainSize = QFileInfo(plain).size();
    ClipInfo a(host, plain);
    EXPECT_EQ(QFileInfo(plain).size(), plainSize); // taken in, never written
    EXPECT_EQ(a.bitspersample, 24);
    EXPECT_DOUBLE_EQ(a.dursam, 48000);
    EXPECT_DOUBLE_EQ(a.length, 1.0);
    EXPECT_EQ(a.tc, QStringLiteral("01:00:00:00"));

    ClipInfo b(host, bwf);
    EXPECT_EQ(b.fps, QStringLiteral("29.97")); // "-ND": non-drop
    EXPECT_EQ(b.ub, QStringLiteral("01020304"));
    EXPECT_EQ(b.sam, 172800000);
    // Not "01:00:00:00": an hour of real time holds about 107892 frames at 30000/1001 fps, while
    // non-drop numbering counts 30 to the second and so falls behind the clock. The range on the
    // next line is in real seconds and stays at 3600.
    EXPECT_EQ(b.tc, Timecode::fromSamples(QStringLiteral("29.97"), 172800000, 48000).toString());
    EXPECT_DOUBLE_EQ(b.range[0], 3600.0);

    const qint64 rfSize = QFileInfo(rf).size();
    ClipInfo c(host, rf);
    // FFmpeg is told to write RF64 even for a short file, so this covers "ds64" as written by
    // another program and not just by the rf64 helper.
    EXPECT_TRUE(c.rifflist.contains(QStringLiteral("ds64")));
    EXPECT_DOUBLE_EQ(c.dursam, 48000);
    EXPECT_EQ(QFileInfo(rf).size(), rfSize);
}

} // namespace
