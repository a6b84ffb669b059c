// SPDX-License-Identifier: GPL-3.0-or-later
// The container reader: QuickTime atom maps, tracks and durations; MXF timecode
// positions and their footer copies. Hand-made fixtures for the odd cases, files
// made by FFmpeg for the real layouts.

#include "media/mediaparser.h"
#include "media/mxfreader.h"
#include "mediatest.h"

#include <limits>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// The tests write small container files into a temporary directory, open them with Mediaparser or
// through the ClipInfo record, and compare what was read with the bytes that went in. This fixture
// supplies the directory, a host that ClipInfo needs and a helper that turns bytes into a file,
// and the parameterized suites below derive from it. The QuickTime fixtures are put together from
// nested atoms, the MXF ones from key-length-value packs whose offsets must agree with one
// another. Expected positions are checked against the same bytes, so a change to a builder moves
// both sides together. Further tests take files from FFmpeg, and the last one damages valid files
// with a repeatable random sequence.
class MediaParser : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
    // directory.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // Uses EXPECT because ASSERT returns without a value and cannot stand in a function that
    // returns the path.
    QString make(const QString &name, const QByteArray &bytes)
    {
        const QString p = dir.filePath(name);
        EXPECT_TRUE(writeFile(p, bytes)) << p.toStdString();
        return p;
    }
    // Must stay declared before host, whose initializer already asks it for a path; members are
    // also destroyed in reverse, so the host goes before its directory.
    QTemporaryDir dir;
    TestHost host { dir.filePath(QStringLiteral("prefs")) };
};

// Lists one level only, in file order; to look deeper, pass a child atom.
QStringList names(const Atom &a)
{
    QStringList out;
    for (const Atom &c : a.atoms)
        out << c.name;
    return out;
}

// The explicit length of 12 is needed because the literal holds zero bytes, at which a plain
// conversion would stop. With its 8-byte header the atom takes 20 bytes, a number the offsets in
// later tests build on.
const QByteArray kFtyp = atom("ftyp", QByteArray("qt  \0\0\0\0qt  ", 12));

// -- atom map ------------------------------------------------------------------------------

struct MapCase {
    const char *name;
    QByteArray bytes;
    QStringList top; // top-level names in order
    // An empty string means that no backup is expected.
    const char *hasbackup; // expected backup atom name
};

// GoogleTest finds this overload by the argument's type and prints the case name in a failure
// instead of dumping the bytes of the struct.
void PrintTo(const MapCase &c, std::ostream *os)
{
    *os << c.name;
}

class AtomMap : public MediaParser, public ::testing::WithParamInterface<MapCase> { };

TEST_P(AtomMap, TopLevelNamesAndBackup)
{
    const Mediaparser m(make(QStringLiteral("map.mov"), GetParam().bytes));
    EXPECT_EQ(names(m.atomdict), GetParam().top);
    EXPECT_EQ(m.hasbackup, QLatin1String(GetParam().hasbackup));
    // The top-level atoms must tile the file from offset 0 without gaps. In two_mdat, ftyp covers
    // 0 to 19, the first mdat of 12 bytes starts at 20 and moov at 32.
    qint64 pos = 0;
    for (const Atom &a : m.atomdict.atoms) {
        EXPECT_EQ(a.position, pos) << a.name.toStdString();
        pos += a.size;
    }
}

const QByteArray kMoov = movie(trak("vide", 1000, 25, 100));
// What marks a backup is a movie header inside the "free" atom; the zero-filled ones in the cases
// below have the same type and do not count.
const QByteArray kBackup = atom("free", atom("mvhd", QByteArray(100, '\0')) + trak("vide"));

// A repeated name gets a number, so the second mdat becomes mdat1, and hasbackup gives that
// numbered name. At the end of the file an atom needs 16 bytes to be mapped: a payload of 6 makes
// 14 bytes and is dropped, a payload of 8 makes 16 and is kept. A size field of 0 stops the walk
// without an error, and what was mapped before it stays. A type that is not valid UTF-8 is listed
// as XXXX.
INSTANTIATE_TEST_SUITE_P(Media, AtomMap,
    ::testing::Values(
        MapCase { "two_mdat", kFtyp + atom("mdat", "abcd") + kMoov + atom("mdat", QByteArray(16, 'x')),
            { "ftyp", "mdat", "moov", "mdat1" }, "" },
        MapCase { "backup_movie", kFtyp + kBackup + atom("wide", {}) + kMoov,
            { "ftyp", "free", "wide", "moov" }, "free" },
        MapCase { "backup_after_plain_free", kFtyp + atom("free", QByteArray(32, '\0')) + kBackup + kMoov,
            { "ftyp", "free", "free1", "moov" }, "free1" },
        MapCase { "zero_filled_free_is_no_backup", kFtyp + atom("free", QByteArray(64, '\0')) + kMoov,
            { "ftyp", "free", "moov" }, "" },
        MapCase { "64_bit_size", kFtyp + atom64("mdat", QByteArray(40, 'x')) + kMoov,
            { "ftyp", "mdat", "moov" }, "" },
        MapCase { "atom_in_last_16_bytes_not_mapped", kFtyp + kMoov + atom("skip", QByteArray(6, 'x')),
            { "ftyp", "moov" }, "" },
        MapCase { "atom_16_bytes_before_end_mapped", kFtyp + kMoov + atom("skip", QByteArray(8, 'x')),
            { "ftyp", "moov", "skip" }, "" },
        MapCase { "size_below_8_ends_the_level",
            kFtyp + kMoov + be32(0) + QByteArray("mdat") + QByteArray(40, 'x'), { "ftyp", "moov" }, "" },
        MapCase { "invalid_utf8_type", kFtyp + atom("\xff\xfe\xfd\xfc", "abcdefgh") + kMoov,
            { "ftyp", "XXXX", "moov" }, "" }),
    ByName());

TEST_F(MediaParser, ContainersAreMappedAndContentsAreNot)
{
    // The stsd atom carries something that looks like a child atom, to show that the reader does
    // not descend into it, while stco beside it is still reached.
    const QByteArray stbl
        = atom("stbl", atom("stsd", atom("tmcd", QByteArray(30, 'x'))) + atom("stco", QByteArray(8, '\0')));
    const QByteArray tc
        = atom("trak", tkhd(10) + atom("mdia", mdhd(25, 10) + hdlr("tmcd") + atom("minf", stbl)));
    const Mediaparser m(make(QStringLiteral("c.mp4"), kFtyp + movie(trak("vide", 5, 25, 5) + tc)));
    // The timecode track is the second trak of the movie and therefore goes by the name trak1.
    const Atom *stsd = m.atomdict.find({ u"moov", u"trak1", u"mdia", u"minf", u"stbl", u"stsd" });
    ASSERT_TRUE(stsd);
    EXPECT_FALSE(stsd->container);
    EXPECT_TRUE(stsd->atoms.empty());
    EXPECT_TRUE(m.atomdict.find({ u"moov", u"trak1", u"mdia", u"minf", u"stbl", u"stco" }));
}

TEST_F(MediaParser, ContainerWith64BitHeaderKeepsItsChildrenInside)
{
    // With a 64-bit size the header is 16 bytes long instead of 8, so the children start 8 bytes
    // later. The closing mdat has 8 bytes of payload because 16 bytes is the shortest last atom
    // that is mapped.
    const QByteArray bytes = kFtyp + atom64("moov", atom("mvhd", QByteArray(20, '\0')) + trak("soun"))
        + atom("mdat", "abcdefgh");
    const Mediaparser m(make(QStringLiteral("m64.mov"), bytes));
    EXPECT_EQ(names(m.atomdict), (QStringList { "ftyp", "moov", "mdat" }));
    EXPECT_EQ(names(*m.atomdict.child(u"moov")), (QStringList { "mvhd", "trak" }));
}

TEST_F(MediaParser, ChildSizesNearTheLargestAtomSizeEndTheLevel)
{
    // A movie after another atom declares the largest 64-bit size, and so does its first
    // child, less a little: the level's running total plus its start passed 2^63 - 1
    // (signed overflow, found by review and confirmed with the sanitizers of fuzz_mov).
    const QByteArray bytes = kFtyp + be32(1) + "moov" + be64(0x7FFFFFFFFFFFFFFFull) + be32(1) + "abcd"
        + be64(0x7FFFFFFFFFFFFFFFull - 20) + QByteArray(64, '\0');
    // The movie starts at 20 and its header takes 16 bytes. Adding the child's 2^63 - 21 gives a
    // running total of 2^63 - 5, which still fits; adding the start of 20 to it no longer does.
    const Mediaparser m(make(QStringLiteral("huge.mov"), bytes));
    EXPECT_EQ(names(m.atomdict), (QStringList { "ftyp", "moov" }));
    EXPECT_EQ(names(*m.atomdict.child(u"moov")), (QStringList { "abcd" }));
    // The declared size is kept as it stands and not cut to the length of the file.
    EXPECT_EQ(m.atomdict.child(u"moov")->size, std::numeric_limits<qint64>::max());
}

TEST_F(MediaParser, TracksAndDurations)
{
    // The arguments after the kind are the track duration, the media time scale and the media
    // duration.
    const QByteArray tracks = trak("vide", 1000, 600, 500) + trak("soun", 9999, 48000, 99999)
        + trak("vide", 1200, 25, 500) + atom("trak", tkhd(5)) // no "mdia": left out
        + trak("tmcd", 1200, 25, 50);
    const Mediaparser m(make(QStringLiteral("t.mov"), kFtyp + movie(tracks)));
    // Numbers count the trak atoms and not the entries: the one without "mdia" uses up trak3, so
    // the timecode track is trak4.
    const QList<std::pair<QString, QString>> expected { { "trak", "vide" }, { "trak1", "soun" },
        { "trak2", "vide" }, { "trak4", "tmcd" } };
    EXPECT_EQ(m.trackdict, expected);
    // The longer of the two video tracks, 1000 and 1200, decides; the 9999 of the sound track does
    // not count.
    EXPECT_EQ(m.trackduraton, 1200u);
    EXPECT_EQ(m.vidduration, 500u);
    EXPECT_EQ(m.vidtimescale, 600u)
        << "with equal media durations the first video track gives the time scale";
}

TEST_F(MediaParser, NevFileIsMappedButNotRewritable)
{
    // The bytes are those that the Kinds suite accepts as a.mov, so the refusal comes from the
    // extension and not from the content.
    const QString p = make(QStringLiteral("clip.nev"), kFtyp + kMoov);
    ClipInfo clip(host, p);
    EXPECT_TRUE(clip.parsed.atomdict.child(u"moov"));
    EXPECT_FALSE(clip.destructiveChangeAllowed);
}

struct Broken {
    const char *name;
    // The extension belongs to the case as much as the bytes do, since MXF and QuickTime files are
    // read differently.
    const char *file;
    QByteArray bytes;
};

void PrintTo(const Broken &c, std::ostream *os)
{
    *os << c.name;
}

class BrokenFile : public MediaParser, public ::testing::WithParamInterface<Broken> { };


QByteArray nestedFree(int depth)
{
    // Each round wraps all that came before in another 8-byte header, so a depth of 5000 gives 9 +
    // 5000 * 8 = 40009 bytes. A reader that recursed without a limit could run out of stack; the
    // result also lacks a moov, so ClipError is the expected end.
    QByteArray inner = atom("mdat", "x");
    for (int i = 0; i < depth; ++i)
        inner = atom("free", inner);
    return inner;
}

TEST_P(BrokenFile, ThrowsClipError)
{
    const QString p = make(QString::fromLatin1(GetParam().file), GetParam().bytes);
    // The braces matter: with parentheses the statement would declare a variable named p instead
    // of opening the file.
    EXPECT_THROW(Mediaparser { p }, ClipError);
    EXPECT_THROW(ClipInfo(host, p), ClipError);
}

// The movie has to be at the top level, so one wrapped in "free" does not help. In
// truncated_before_moov, ftyp takes 20 bytes and mdat 108, so a cut at 60 falls inside mdat and
// moov, due at 128, is gone.
INSTANTIATE_TEST_SUITE_P(Media, BrokenFile,
    ::testing::Values(Broken { "empty_mov", "e.mov", QByteArray() },
        Broken { "no_moov", "n.mp4", kFtyp + atom("mdat", QByteArray(100, 'x')) },
        Broken { "moov_only_nested", "n2.mov", kFtyp + atom("free", kMoov) },
        Broken {
            "truncated_before_moov", "t.mov", (kFtyp + atom("mdat", QByteArray(100, 'x')) + kMoov).left(60) },
        Broken { "random_bytes", "r.mov", noiseBytes(20000, 3) },
        Broken { "deep_nesting", "d.mov", nestedFree(5000) },
        Broken { "random_mxf", "r.mxf", noiseBytes(20000, 5) }, Broken { "empty_mxf", "e.mxf", QByteArray() }),
    ByName());

TEST_F(MediaParser, MissingFileThrows)
{
    EXPECT_THROW(Mediaparser(dir.filePath(QStringLiteral("gone.mov"))), ClipError);
    EXPECT_THROW(ClipInfo(host, dir.filePath(QStringLiteral("gone.mts"))), ClipError);
}

TEST_F(MediaParser, MultiGigabyteFileIsMappedFromItsHeaders)
{
    // ftyp, a 5 GB "mdat" (64-bit size, sparse), then the movie
    const qint64 mdatSize = 5'000'000'000;
    const QString p = dir.filePath(QStringLiteral("big.mov"));
    {
        // The inner block closes the file, and so flushes it, before the parser opens it by path.
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A size field of 1 says that the real size follows the type as 64 bits, needed here
        // because 5,000,000,000 is above the 32-bit limit of 4,294,967,295.
        f.write(kFtyp + be32(1) + QByteArray("mdat") + be64(static_cast<quint64>(mdatSize)));
        // mdatSize includes the 16 header bytes already written, so the movie begins at 20 +
        // 5,000,000,000.
        ASSERT_TRUE(f.resize(kFtyp.size() + mdatSize));
        ASSERT_TRUE(f.seek(f.size()));
        f.write(kMoov);
    }
    const Mediaparser m(p);
    EXPECT_EQ(names(m.atomdict), (QStringList { "ftyp", "mdat", "moov" }));
    EXPECT_EQ(m.atomdict.child(u"mdat")->size, mdatSize);
    // The bound shows that the reader jumps over mdat by its size; reading through the contents
    // would take far more calls.
    EXPECT_LE(m.reads, 20) << "headers only";
}

// -- files made by FFmpeg ----------------------------------------------------------------------

TEST_F(MediaParser, FfmpegMoviesWithAndWithoutTimecode)
{
    const QString withTc = dir.filePath(QStringLiteral("tc.mov"));
    const QString plain = dir.filePath(QStringLiteral("plain.mp4"));
    const QStringList src
        = lavfiVideo() + lavfiAudio() + QStringList { "-t", "1", "-c:v", "mpeg4", "-c:a", "aac" };
    // The timecode option makes FFmpeg add the tmcd track expected below; the plain file is
    // encoded alike without it.
    ASSERT_TRUE(ffmpeg(src + QStringList { "-timecode", "01:00:00:00", withTc }));
    ASSERT_TRUE(ffmpeg(src + QStringList { plain }));

    ClipInfo a(host, withTc);
    QStringList kinds;
    for (const auto &t : a.parsed.trackdict)
        kinds << t.second;
    EXPECT_EQ(kinds, (QStringList { "vide", "soun", "tmcd" }));
    EXPECT_GT(a.parsed.trackduraton, 0u);
    EXPECT_GT(a.parsed.vidtimescale, 0u);
    // Duration divided by time scale gives seconds; the tolerance allows for a clip that is not
    // cut at exactly one second.
    EXPECT_NEAR(double(a.parsed.vidduration) / a.parsed.vidtimescale, 1.0, 0.05);
    EXPECT_EQ(a.parsed.hasbackup, QString());
    EXPECT_TRUE(a.destructiveChangeAllowed);
    // Building the record maps the file but does not probe it, so the fields from here on still
    // hold their starting values.
    EXPECT_FALSE(a.processed);
    EXPECT_FALSE(a.tc) << "-1 until probed";
    EXPECT_FALSE(a.tracklist) << "\"NA\" until probed";
    EXPECT_FALSE(a.lengthKnown);
    EXPECT_EQ(a.fps, QStringLiteral("unknown"));

    ClipInfo b(host, plain);
    kinds.clear();
    for (const auto &t : b.parsed.trackdict)
        kinds << t.second;
    EXPECT_EQ(kinds, (QStringList { "vide", "soun" }));
}

// -- MXF -------------------------------------------------------------------------------------

QByteArray klv(const QByteArray &key, const QByteArray &value)
{
    // Lengths below 128 take a single byte. Longer ones take 83 and three bytes, so 300 becomes 83
    // 00 01 2c; the top byte of the 32-bit number is dropped, which limits a value to less than 16
    // MiB.
    QByteArray ber = value.size() < 0x80 ? QByteArray(1, char(value.size()))
                                         : hex("83") + be32(quint32(value.size())).mid(1);
    return key + ber + value;
}

QByteArray partitionPack(int kind, quint64 footer, quint64 headerBytes)
{
    QByteArray key = hex("060e2b34020501010d01020101000400");
    // Byte 13 of the key tells the partitions apart: the callers pass 2 for the header and 4 for
    // the footer.
    key[13] = char(kind);
    // The fields have fixed widths and add up to 88 bytes, so a pack is 16 + 1 + 88 = 105 bytes
    // long whatever numbers it holds. The offset arithmetic in mxf() depends on that.
    QByteArray v = be16(1) + be16(3) + be32(1) + be64(0) + be64(0) + be64(footer) + be64(headerBytes)
        + be64(0) + be32(0) + be64(0) + be32(1) + hex("060e2b34040101010d01020101010900") + be32(0)
        + be32(16);
    return klv(key, v);
}

QByteArray primer(const QList<std::pair<quint16, QByteArray>> &entries)
{
    // The pack starts with the number of entries and the length of one: 18 bytes, 2 for the tag
    // and 16 for the label.
    QByteArray v = be32(quint32(entries.size())) + be32(18);
    for (const auto &[tag, ul] : entries)
        v += be16(tag) + ul;
    return klv(hex("060e2b34020501010d01020101050100"), v);
}

// A primer ties a local tag to one of these labels, and the label decides what an item means,
// whatever its tag number.
const QByteArray kStartUL = hex("060e2b34010101020702010301050000");
const QByteArray kDropUL = hex("060e2b34010101010404010105000000");
const QByteArray kBaseUL = hex("060e2b34010101010404010102060000");

QByteArray item(quint16 tag, const QByteArray &v)
{
    // The length field has 16 bits, so a value must stay below 65536 bytes.
    return be16(tag) + be16(quint16(v.size())) + v;
}

QByteArray tcSet(quint64 start, bool drop, quint16 startTag = 0x1501, quint16 dropTag = 0x1503)
{
    // The start comes before the drop flag, and both tags are parameters so that a test can use
    // numbers that only its primer explains.
    return klv(hex("060e2b34025301010d01010101011400"),
        item(0x3c0a, QByteArray(16, '\x11')) + item(0x1502, be16(25)) + item(startTag, be64(start))
            + item(dropTag, QByteArray(1, drop ? '\1' : '\0')));
}

// Header partition with a primer and the given sets, a body, and a footer
// partition that repeats the header metadata when `repeat` is set.
QByteArray mxf(const QByteArray &primerPack, const QByteArray &sets, bool repeat, bool footerInHeader = true)
{
    const QByteArray metadata = primerPack + sets;
    const QByteArray body = klv(hex("060e2b34010201010d01030115010501"), QByteArray(300, 'e'));
    // The footer's place has to be known before the header that names it is written; a pack with
    // zeros serves for the sum because its length does not depend on its values.
    const quint64 footerPos = quint64(partitionPack(2, 0, 0).size() + metadata.size() + body.size());
    // With footerInHeader off the header gives 0, and the footer's place must be learned from the
    // random index pack at the end of the file.
    QByteArray file
        = partitionPack(2, footerInHeader ? footerPos : 0, quint64(metadata.size())) + metadata + body;
    // Without a repeat the footer declares 0 bytes of metadata, so no second copy is to be looked
    // for behind it.
    file += partitionPack(4, footerPos, repeat ? quint64(metadata.size()) : 0);
    if (repeat)
        file += metadata;
    // random index pack: header at 0, footer
    const QByteArray ripValue = be32(0) + be64(0) + be32(0) + be64(footerPos);
    // The last four bytes give the length of the whole pack, so a reader can find its start from
    // the end of the file: 16 for the key, 1 for the length, 24 for two entries of 12 and 4 for
    // this number, together 45.
    const QByteArray rip = klv(
        hex("060e2b34020501010d01020101110100"), ripValue + be32(quint32(16 + 1 + ripValue.size() + 4)));
    return file + rip;
}

quint64 be64At(const QByteArray &b, qint64 pos)
{
    return qFromBigEndian<quint64>(b.constData() + pos);
}

struct MxfCase {
    const char *name;
    QByteArray bytes;
    int headerCount; // timecode positions in the header
    // Set when the footer repeats the metadata, which doubles the number of positions expected.
    bool footerCopies;
    quint64 start;
};

void PrintTo(const MxfCase &c, std::ostream *os)
{
    *os << c.name;
}

class MxfFixture : public MediaParser, public ::testing::WithParamInterface<MxfCase> { };

TEST_P(MxfFixture, TimecodePositions)
{
    const MxfCase &c = GetParam();
    const QString p = make(QStringLiteral("f.mxf"), c.bytes);
    ClipInfo clip(host, p);
    // Two sets in the header and their copies in the footer make four positions; an alteration has
    // to reach them all or the copies would disagree.
    const int expected = c.headerCount * (c.footerCopies ? 2 : 1);
    ASSERT_EQ(clip.mxftcpos.size(), expected);
    EXPECT_EQ(clip.mxfdroppos.size(), expected); // the footer copy's flags too
    // A position is the file offset of the value itself, past tag and length, so the eight bytes
    // there must read back as the start.
    for (qint64 pos : clip.mxftcpos)
        EXPECT_EQ(be64At(c.bytes, pos), c.start);
    for (qint64 pos : clip.mxfdroppos)
        EXPECT_EQ(c.bytes.at(pos), '\1');
    // Without a start position there is nothing to rewrite, so no_timecode_component must come out
    // as not alterable.
    EXPECT_EQ(clip.destructiveChangeAllowed, expected > 0);
    // The footer is located even when it repeats no metadata.
    EXPECT_EQ(clip.parsed.footerpos, c.bytes.indexOf(hex("060e2b34020501010d01020101040400")));
}

const QByteArray kStaticPrimer = primer({ { 0x1501, kStartUL }, { 0x1503, kDropUL }, { 0x1502, kBaseUL } });
// 0x1501 deliberately stands for the base here, so a reader that went by the usual tag numbers
// would take the wrong item.
const QByteArray kDynamicPrimer = primer({ { 0x8001, kStartUL }, { 0x8002, kDropUL }, { 0x1501, kBaseUL } });

// With an empty primer the tags 0x1501 and 0x1503 fall back to their usual meaning.
INSTANTIATE_TEST_SUITE_P(Media, MxfFixture,
    ::testing::Values(
        MxfCase { "header_only", mxf(kStaticPrimer, tcSet(90000, true) + tcSet(90000, true), false), 2, false,
            90000 },
        MxfCase { "footer_repeats_header", mxf(kStaticPrimer, tcSet(90000, true) + tcSet(90000, true), true),
            2, true, 90000 },
        MxfCase { "dynamic_tags_through_primer", mxf(kDynamicPrimer, tcSet(1234, true, 0x8001, 0x8002), true),
            1, true, 1234 },
        MxfCase { "static_tags_missing_from_primer", mxf(primer({}), tcSet(77, true), false), 1, false, 77 },
        MxfCase {
            "footer_from_random_index_pack", mxf(kStaticPrimer, tcSet(5, true), true, false), 1, true, 5 },
        MxfCase { "no_timecode_component", mxf(kStaticPrimer, QByteArray(), false), 0, false, 0 }),
    ByName());

TEST_F(MediaParser, MxfTagRemappedInPrimerIsNotTheStart)
{
    // 0x1501 is mapped to Rounded Timecode Base: the value is not a start timecode
    const QByteArray bytes = mxf(kDynamicPrimer, tcSet(99, true, 0x1501, 0x8002), false);
    const Mediaparser m(make(QStringLiteral("remap.mxf"), bytes));
    EXPECT_TRUE(m.mxftcpos.isEmpty());
    // The drop flag could be resolved through 0x8002, yet its position is left out too, so the two
    // lists stay paired.
    EXPECT_TRUE(m.mxfdroppos.isEmpty()) << "an entry without its start stops there";
}

TEST_F(MediaParser, MxfDamagedSetsDoNotCrash)
{
    QByteArray bytes = mxf(kStaticPrimer, tcSet(90000, false), false);
    // a set whose local item claims more than the set holds
    const qsizetype item = bytes.indexOf(be16(0x1501) + be16(8));
    // If the search failed, the replacement would land near the start of the file and damage
    // something else.
    ASSERT_GT(item, 0);
    // Only the length changes, from 8 to 32767, so the set keeps its size and the item runs past
    // its end.
    bytes.replace(item + 2, 2, be16(0x7fff));
    const Mediaparser m(make(QStringLiteral("dmg.mxf"), bytes));
    EXPECT_TRUE(m.mxftcpos.isEmpty());
    // a primer that claims more entries than it holds, and a cut-off file
    QByteArray primerBomb = mxf(primer({ { 0x1501, kStartUL } }), tcSet(1, false), false);
    const qsizetype count = primerBomb.indexOf(be32(1) + be32(18));
    // At 18 bytes each, that many entries would need over 38 GB; the count must not be believed
    // before it is held against the pack's size.
    primerBomb.replace(count, 4, be32(0x7fffffff));
    EXPECT_NO_THROW(Mediaparser(make(QStringLiteral("primer.mxf"), primerBomb)));
    // The header pack ends at 105 and the primer at 184, so a cut at 150 leaves half a primer.
    EXPECT_NO_THROW(Mediaparser(make(QStringLiteral("cut.mxf"), bytes.left(150))));
}

TEST_F(MediaParser, FfmpegMxfWithTimecode)
{
    const QString p = dir.filePath(QStringLiteral("ff.mxf"));
    const QString df = dir.filePath(QStringLiteral("ffdf.mxf"));
    const QStringList audio = lavfiAudio() + QStringList { "-c:a", "pcm_s16le" };
    ASSERT_TRUE(ffmpeg(lavfiVideo() + audio
        + QStringList { "-t", "1", "-c:v", "mpeg2video", "-timecode", "01:00:00:00", "-f", "mxf", p }));
    // The semicolon before the frames asks FFmpeg for drop-frame timecode.
    ASSERT_TRUE(ffmpeg(lavfiVideo("30000/1001") + audio
        + QStringList { "-t", "1", "-c:v", "mpeg2video", "-timecode", "01:00:00;00", "-f", "mxf", df }));

    const QByteArray bytes = readFile(p);
    ClipInfo clip(host, p);
    ASSERT_FALSE(clip.mxftcpos.isEmpty());
    EXPECT_EQ(clip.mxfdroppos.size(), clip.mxftcpos.size()) << "FFmpeg's footer holds no header metadata";
    // One hour at 25 frames a second is 3600 * 25 = 90000.
    for (qint64 pos : clip.mxftcpos)
        EXPECT_EQ(be64At(bytes, pos), 90000u);
    for (qint64 pos : clip.mxfdroppos)
        EXPECT_EQ(bytes.at(pos), '\0');
    EXPECT_TRUE(clip.destructiveChangeAllowed);
    // The key is searched without its sixteenth byte, so that byte's value does not matter; the
    // footer is the last partition, hence the search from the end.
    EXPECT_EQ(clip.parsed.footerpos, bytes.lastIndexOf(hex("060e2b34020501010d010201010404")));
    EXPECT_GT(clip.parsed.footerpos, 0);

    const QByteArray dfBytes = readFile(df);
    const Mediaparser m(df);
    ASSERT_FALSE(m.mxfdroppos.isEmpty());
    // One hour counts 108000 frames at 30 a second; drop frame skips 2 numbers a minute except in
    // every tenth, 54 * 2 = 108 an hour, which leaves 107892.
    for (qint64 pos : m.mxftcpos)
        EXPECT_EQ(be64At(dfBytes, pos), 107892u); // 01:00:00;00 at 29.97 drop frame
    for (qint64 pos : m.mxfdroppos)
        EXPECT_EQ(dfBytes.at(pos), '\1');
}

// -- the record's name parts and kinds ----------------------------------------------------------

struct KindCase {
    const char *file;
    bool rewritable;
};

void PrintTo(const KindCase &c, std::ostream *os)
{
    *os << c.file;
}

class Kinds : public MediaParser, public ::testing::WithParamInterface<KindCase> { };

TEST_P(Kinds, RewritableByExtension)
{
    const QString name = QString::fromLatin1(GetParam().file);
    // The content is the same valid movie for each case, so only the name can change the outcome.
    const QString p = make(name, kFtyp + kMoov);
    ClipInfo clip(host, p);
    EXPECT_EQ(clip.destructiveChangeAllowed, GetParam().rewritable);
    EXPECT_EQ(clip.fullpath, p);
    EXPECT_EQ(clip.fn, name);
    EXPECT_EQ(clip.folder, dir.path());
    // Compared in upper case because the record may hold the extension in another case than the
    // file name does, as with b.MP4.
    EXPECT_EQ((clip.basename + clip.ext).toUpper(), name.toUpper());
    EXPECT_FALSE(clip.processed);
    EXPECT_FALSE(clip.isbusy);
    EXPECT_TRUE(clip.creationtime.endsWith(QLatin1String(":00")));
    // Eleven characters are hh:mm:ss:ff, with the frames at zero.
    EXPECT_EQ(clip.creationtime.size(), 11);
    EXPECT_TRUE(clip.rifflist.isEmpty());
    EXPECT_EQ(clip.samrate, 0);
    EXPECT_EQ(clip.range, (Range { -1, -1 }));
    EXPECT_EQ(clip.ltcSecs, -1);
    EXPECT_FALSE(clip.ltcfps);
    EXPECT_FALSE(clip.ub);
}

INSTANTIATE_TEST_SUITE_P(Media, Kinds,
    ::testing::Values(KindCase { "a.mov", true }, KindCase { "b.MP4", true }, KindCase { "c.braw", true },
        KindCase { "d.crm", true }, KindCase { "e.nev", false }, KindCase { "f.mts", false },
        KindCase { "g.m2ts", false }, KindCase { "h.avi", false }, KindCase { "my.clip.mov", true }),
    [](const ::testing::TestParamInfo<KindCase> &p) {
        // GoogleTest allows only letters, digits and underscores in a test name, so my.clip.mov
        // becomes my_clip_mov. The cast is needed because isalnum is undefined for negative char
        // values.
        std::string s = p.param.file;
        for (char &ch : s)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return s;
    });

TEST(MediaCreationTime, AlwaysEndsInZeroFrames)
{
    // The 999 milliseconds show that the fraction is cut off and not rounded up to 13:04:06.
    QDateTime t(QDate(2023, 5, 6), QTime(13, 4, 5, 999));
    EXPECT_EQ(creationTimeOfDay(static_cast<double>(t.toMSecsSinceEpoch()) / 1000.0),
        QStringLiteral("13:04:05:00"));
}

} // namespace

namespace {

// Damaged copies of valid files (bytes overwritten, files cut short) are either
// read or refused with ClipError; nothing else may happen.
TEST_F(MediaParser, DamagedCopiesReadOrThrowClipError)
{
    const QByteArray wav = wavBytes({ .channels = 2,
        .timeReference = 48000,
        .description = "sSPEED=025.000\r\nsUBITS=$1\r\n",
        .ixml = "<A><BWF_TIME_REFERENCE_LOW>1</BWF_TIME_REFERENCE_LOW></A>",
        .data = QByteArray(64, 0) });
    const QByteArray mov = kFtyp + atom("mdat", QByteArray(32, 'x')) + kBackup
        + movie(trak("vide", 10, 25, 10) + trak("tmcd"));
    const QByteArray mxfFile = mxf(kStaticPrimer, tcSet(90000, true) + tcSet(90000, true), true);
    const std::pair<const char *, QByteArray> bases[]
        = { { "d.wav", wav }, { "d.mov", mov }, { "d.mxf", mxfFile } };
    // A fixed seed repeats the same damage on each run, so a failure can be reproduced.
    quint32 seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so they are shifted out.
        return seed >> 8;
    };
    int read = 0, refused = 0;
    for (const auto &[name, base] : bases) {
        for (int round = 0; round < 150; ++round) {
            QByteArray bytes = base;
            // Every fifth round cuts the file; the others overwrite one to four bytes, so round 7
            // makes 1 + 7 % 4 = 4 writes.
            if (round % 5 == 4) {
                // The remainder is below the size, so the file gets shorter and may end up empty.
                bytes.truncate(next() % bytes.size());
            } else {
                for (int k = 0; k < 1 + round % 4; ++k)
                    bytes[next() % bytes.size()] = static_cast<char>(next());
            }
            const QString p = make(QString::fromLatin1(name), bytes);
            try {
                ClipInfo clip(host, p);
                ++read;
                if (clip.ext == QLatin1String(".wav")) {
                    // Goes a step beyond opening the file. Should it throw ClipError, the round
                    // counts as both read and refused.
                    clip.setsam(10);
                }
            } catch (const ClipError &) {
                // Any other exception leaves the test body, and GoogleTest reports it as a
                // failure.
                ++refused;
            }
        }
    }
    // Both outcomes must occur, otherwise the damage was too light or too heavy to test anything.
    EXPECT_GT(read, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
