// SPDX-License-Identifier: GPL-3.0-or-later
// The RIFF chunk walk and the WAV reader on hand-made files, and the clip record
// and the LTC decoder, both built on them, reading the same files alike.

#include "container/riff.h"
#include "container/wav.h"
#include "ltc/ltcdecoder.h"
#include "mediatest.h"

#include <QFileInfo>

using namespace kestrune;
using namespace kestrune::test;

namespace {

const QByteArray kFmt = fmtChunk(2, 48000, 16);

// "id@headerPos:size" per chunk, "!" after a chunk that runs past the end of the file.
std::string describe(const RiffLayout &r)
{
    QStringList parts;
    for (const RiffChunkHeader &c : r.chunks)
        parts << QStringLiteral("%1@%2:%3%4")
                     .arg(QString::fromLatin1(c.id))
                     .arg(c.headerPos)
                     .arg(c.size)
                     .arg(c.inFile ? QString() : QStringLiteral("!"));
    return parts.join(QLatin1Char(' ')).toStdString();
}

// ds64 payload: RIFF size, data size, sample count, table length 0
QByteArray ds64Chunk(quint64 dataSize)
{
    return chunk("ds64", le64(0) + le64(dataSize) + le64(0) + le32(0));
}

class Riff : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString make(const QByteArray &bytes, const char *name = "walk.wav")
    {
        const QString p = dir.filePath(QLatin1String(name));
        EXPECT_TRUE(writeFile(p, bytes)) << p.toStdString();
        return p;
    }
    QTemporaryDir dir;
};

// -- the walk --------------------------------------------------------------------

struct WalkCase {
    std::string name;
    QByteArray bytes;
    std::string chunks; // describe()
    RiffEnd end;
    bool rf64 = false;
    RiffWalkOptions options = {};
};

class RiffWalk : public Riff, public ::testing::WithParamInterface<WalkCase> { };

TEST_P(RiffWalk, FindsTheChunks)
{
    const WalkCase &c = GetParam();
    const RiffLayout r = walkRiff(make(c.bytes), c.options);
    EXPECT_EQ(describe(r), c.chunks);
    EXPECT_EQ(r.end, c.end);
    EXPECT_EQ(r.isRf64(), c.rf64);
    EXPECT_EQ(r.fileSize, c.bytes.size());
    EXPECT_EQ(r.endReason().isEmpty(), c.end == RiffEnd::EndOfFile) << r.endReason().toStdString();
}

const QByteArray k400(400, 'x');

INSTANTIATE_TEST_SUITE_P(Media, RiffWalk,
    ::testing::Values(WalkCase { "plain_wav", riff(kFmt + chunk("data", k400)), "fmt @12:16 data@36:400",
                          RiffEnd::EndOfFile },
        WalkCase { "odd_chunk_with_pad", riff(chunk("junk", "abc") + kFmt + chunk("data", k400)),
            "junk@12:3 fmt @24:16 data@48:400", RiffEnd::EndOfFile },
        WalkCase { "odd_chunk_without_pad", riff(chunk("junk", "abc", false) + kFmt + chunk("data", k400)),
            "junk@12:3 fmt @23:16 data@47:400", RiffEnd::EndOfFile },
        WalkCase { "odd_last_chunk_with_pad", riff(kFmt + chunk("data", "abc")), "fmt @12:16 data@36:3",
            RiffEnd::EndOfFile },
        WalkCase { "odd_last_chunk_without_pad", riff(kFmt + chunk("data", "abc", false)),
            "fmt @12:16 data@36:3", RiffEnd::EndOfFile },
        WalkCase { "rf64_data_size_from_ds64",
            riff(ds64Chunk(800) + kFmt + chunk("data", QByteArray(800, 'x'), true, 0xFFFFFFFFu)
                    + chunk("LIST", "abcd"),
                "RF64"),
            "ds64@12:28 fmt @48:16 data@72:800 LIST@880:4", RiffEnd::EndOfFile, true },
        WalkCase { "rf64_odd_data_size_with_pad",
            riff(ds64Chunk(3) + kFmt + chunk("data", "abc", true, 0xFFFFFFFFu) + chunk("LIST", "abcd"),
                "RF64"),
            "ds64@12:28 fmt @48:16 data@72:3 LIST@84:4", RiffEnd::EndOfFile, true },
        WalkCase { "size_marker_without_ds64", riff(kFmt + chunk("data", k400, true, 0xFFFFFFFFu)),
            "fmt @12:16 data@36:4294967295!", RiffEnd::BeyondFile },
        WalkCase { "ds64_after_data_is_not_used",
            riff(kFmt + chunk("data", k400, true, 0xFFFFFFFFu) + ds64Chunk(400), "RF64"),
            "fmt @12:16 data@36:4294967295!", RiffEnd::BeyondFile, true },
        WalkCase { "truncated_chunk_header", riff(kFmt) + QByteArray("data\x10\0", 6), "fmt @12:16",
            RiffEnd::TruncatedHeader },
        WalkCase {
            "shorter_than_file_header", QByteArray("RIFF\4\0\0\0WA", 10), "", RiffEnd::TruncatedHeader },
        WalkCase { "file_header_only", riff({}), "", RiffEnd::EndOfFile },
        WalkCase { "size_beyond_file",
            riff(chunk("junk", QByteArray(8, '\0'), true, 0xFFFFFFF8u) + kFmt + chunk("data", k400)),
            "junk@12:4294967288!", RiffEnd::BeyondFile },
        WalkCase { "size_one_byte_beyond_file", riff(kFmt + chunk("data", k400, true, 401)),
            "fmt @12:16 data@36:401!", RiffEnd::BeyondFile },
        WalkCase { "empty_chunk_walked_over", riff(kFmt + chunk("data", {}) + chunk("LIST", "abcd")),
            "fmt @12:16 data@36:0 LIST@44:4", RiffEnd::EndOfFile },
        WalkCase { "empty_chunk_ends_the_walk", riff(kFmt + chunk("data", {}) + chunk("LIST", "abcd")),
            "fmt @12:16 data@36:0", RiffEnd::EmptyChunk, false, { .stopAtEmptyData = true } },
        WalkCase { "empty_chunk_other_than_data_walked_over",
            riff(chunk("junk", {}) + kFmt + chunk("data", "ab")), "junk@12:0 fmt @20:16 data@44:2",
            RiffEnd::EndOfFile, false, { .stopAtEmptyData = true } },
        WalkCase { "chunk_limit", riff(kFmt + chunk("LIST", "ab") + chunk("LIST", "cd")),
            "fmt @12:16 LIST@36:2", RiffEnd::ChunkLimit, false, { .maxChunks = 2 } }),
    [](const auto &p) { return p.param.name; });

TEST_F(Riff, LaterChunkOfTheSameIdentifierIsFound)
{
    const RiffLayout r
        = walkRiff(make(riff(kFmt + chunk("data", "ab") + chunk("LIST", "cd") + chunk("data", "efgh"))));
    ASSERT_NE(r.find("data"), nullptr);
    EXPECT_EQ(r.find("data")->headerPos, 12 + 24 + 10 + 10);
    EXPECT_EQ(r.find("data")->payloadPos(), 12 + 24 + 10 + 10 + 8);
    EXPECT_EQ(r.find("fmt"), nullptr) << "identifiers are compared with their blanks";
}

TEST_F(Riff, GarbageAndDamagedHeadersStayInsideTheFile)
{
    // noise of several lengths, and every byte of a good file's headers set to
    // 0x00, 0x01, 0x7F and 0xFF in turn
    std::vector<QByteArray> files;
    for (int n : { 0, 5, 13, 20, 64, 5000 })
        for (quint32 seed = 1; seed <= 20; ++seed)
            files.push_back(noiseBytes(n, seed));
    const QByteArray good = riff(ds64Chunk(6) + chunk("junk", "abc") + kFmt
            + chunk("data", "123456", true, 0xFFFFFFFFu) + chunk("LIST", "ab"),
        "RF64");
    for (int i = 0; i < 64; ++i)
        for (char v : { '\x00', '\x01', '\x7F', '\xFF' }) {
            files.push_back(good);
            files.back()[i] = v;
        }

    const QString p = dir.filePath(QStringLiteral("garbage.wav"));
    for (const QByteArray &bytes : files) {
        ASSERT_TRUE(writeFile(p, bytes));
        const RiffLayout r = walkRiff(p);
        SCOPED_TRACE(bytes.toHex().left(128).toStdString());
        qint64 next = 12;
        for (size_t k = 0; k < r.chunks.size(); ++k) {
            const RiffChunkHeader &c = r.chunks[k];
            EXPECT_GE(c.headerPos, next);
            EXPECT_LE(c.headerPos + 8, r.fileSize);
            EXPECT_EQ(c.inFile, c.size <= static_cast<quint64>(r.fileSize - c.payloadPos()));
            EXPECT_TRUE(c.inFile || k + 1 == r.chunks.size()) << "a chunk past the end is the last";
            next = c.payloadPos() + static_cast<qint64>(c.size);
        }
        EXPECT_EQ(r.end == RiffEnd::BeyondFile, !r.chunks.empty() && !r.chunks.back().inFile);
        if (r.end == RiffEnd::EndOfFile) {
            EXPECT_EQ(r.endPos, r.fileSize);
        }
    }
}

TEST_F(Riff, FileThatCannotBeOpenedNamesTheFile)
{
    const QString p = dir.filePath(QStringLiteral("nowhere.wav"));
    try {
        walkRiff(p);
        FAIL() << "no error";
    } catch (const RiffError &e) {
        EXPECT_EQ(e.path(), p);
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(p + QStringLiteral(": "))) << e.what();
    }
}

// -- the WAV reader ---------------------------------------------------------------------

// Writes `head` and, when `length` is larger, a hole up to `length` bytes (nothing
// large is written).
void makeSparse(const QString &path, const QByteArray &head, qint64 length)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(head), head.size());
    if (length > head.size()) {
        ASSERT_TRUE(f.resize(length));
    }
}

struct DataCase {
    std::string name;
    QByteArray head;
    qint64 length; // the file's length; head.size() when smaller
    qint64 dataOffset;
    qint64 dataSize;
    bool toEnd;
};

class WavData : public Riff, public ::testing::WithParamInterface<DataCase> { };

TEST_P(WavData, SamplesLieWhereTheFileHoldsThem)
{
    const DataCase &c = GetParam();
    const QString p = dir.filePath(QStringLiteral("data.wav"));
    makeSparse(p, c.head, c.length);
    const WavLayout w = readWav(p);
    EXPECT_EQ(w.dataOffset, c.dataOffset);
    EXPECT_EQ(w.dataSize, c.dataSize);
    EXPECT_EQ(w.dataToEnd, c.toEnd);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.sampleRate, 48000);
    EXPECT_EQ(w.bitsPerSample, 16);
}

constexpr qint64 k4Gib = qint64(1) << 32;

INSTANTIATE_TEST_SUITE_P(Media, WavData,
    ::testing::Values(DataCase { "declared_size_with_a_chunk_after",
                          riff(kFmt + chunk("data", k400) + chunk("LIST", "abcd")), 0, 44, 400, false },
        DataCase {
            "size_zero_header_never_finished", riff(kFmt + chunk("data", {}) + k400), 0, 44, 400, true },
        DataCase { "size_zero_at_the_end_of_the_file", riff(kFmt + chunk("data", {})), 0, 44, 0, true },
        DataCase { "marker_without_ds64_stream_to_a_pipe",
            riff(kFmt + chunk("data", k400, true, 0xFFFFFFFFu)), 0, 44, 400, true },
        DataCase {
            "size_past_the_end_cut_short", riff(kFmt + chunk("data", k400, true, 4000)), 0, 44, 400, true },
        DataCase { "rf64_ds64_size",
            riff(ds64Chunk(400) + kFmt + chunk("data", k400, true, 0xFFFFFFFFu) + chunk("LIST", "abcd"),
                "RF64"),
            0, 80, 400, false },
        DataCase { "rf64_stream_with_ds64_size_zero",
            riff(ds64Chunk(0) + kFmt + chunk("data", k400, true, 0xFFFFFFFFu), "RF64"), 0, 80, 400, true },
        DataCase { "size_wrapped_above_4_gib", riff(kFmt + QByteArray("data") + le32(100)), 44 + k4Gib + 100,
            44, k4Gib + 100, true }),
    [](const auto &p) { return p.param.name; });

// fmt payload of WAVE_FORMAT_EXTENSIBLE: 24-bit containers with 20 valid bits
QByteArray extensibleFmt(quint16 subFormat)
{
    return le16(0xFFFE) + le16(2) + le32(48000) + le32(288000) + le16(6) + le16(24) + le16(22) + le16(20)
        + le32(3) + le16(subFormat) + QByteArray(14, '\x01');
}

struct FormatCase {
    std::string name;
    QByteArray fmt; // the "fmt " chunk
    quint16 formatTag;
    quint16 format;
    int bits;
    int validBits;
    quint32 channelMask;
    const char *error; // nullptr: read
};

class WavFormat : public Riff, public ::testing::WithParamInterface<FormatCase> { };

TEST_P(WavFormat, ReadsTheFormatFields)
{
    const FormatCase &c = GetParam();
    const QString p = make(riff(c.fmt + chunk("data", "abcdef")));
    try {
        const WavLayout w = readWav(p);
        ASSERT_EQ(c.error, nullptr) << "no error";
        EXPECT_EQ(w.formatTag, c.formatTag);
        EXPECT_EQ(w.format(), c.format);
        EXPECT_EQ(w.bitsPerSample, c.bits);
        EXPECT_EQ(w.validBits, c.validBits);
        EXPECT_EQ(w.channelMask, c.channelMask);
    } catch (const RiffError &e) {
        ASSERT_NE(c.error, nullptr) << e.what();
        EXPECT_EQ(e.path(), p);
        EXPECT_TRUE(e.why().contains(QLatin1String(c.error))) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Media, WavFormat,
    ::testing::Values(FormatCase { "pcm", kFmt, 1, 1, 16, 16, 0, nullptr },
        FormatCase { "extensible_pcm", chunk("fmt ", extensibleFmt(1)), 0xFFFE, 1, 24, 20, 3, nullptr },
        FormatCase { "extensible_float", chunk("fmt ", extensibleFmt(3)), 0xFFFE, 3, 24, 20, 3, nullptr },
        FormatCase { "extensible_tag_without_extension", chunk("fmt ", extensibleFmt(1).left(16)), 0xFFFE,
            0xFFFE, 24, 24, 0, nullptr },
        FormatCase { "fmt_shorter_than_16_bytes", chunk("fmt ", kFmt.mid(8, 14)), 0, 0, 0, 0, 0, "cut off" },
        FormatCase { "zero_bits", fmtChunk(2, 48000, 0), 0, 0, 0, 0, 0, "of 0" },
        FormatCase { "rate_beyond_int", fmtChunk(2, 0x80000000u, 16), 0, 0, 0, 0, 0, "out of range" }),
    [](const auto &p) { return p.param.name; });

// -- the clip record and the LTC decoder agree -------------------------------------------

struct AgreeCase {
    std::string name;
    const char *form;
    quint64 dataSize; // bytes of "data"; above 1 MB the file is made sparse
};

class ReadersAgree : public Riff, public ::testing::WithParamInterface<AgreeCase> { };

TEST_P(ReadersAgree, SameChannelsAndData)
{
    const AgreeCase &c = GetParam();
    const bool rf64 = QByteArray(c.form) != "RIFF";
    const bool sparse = c.dataSize > (1u << 20);
    // "bext" before "data": the clip record has nothing to append
    const QByteArray head = (rf64 ? ds64Chunk(c.dataSize) : QByteArray()) + fmtChunk(3, 48000, 16)
        + bextChunk("sSPEED=025.000\r\n", 0) + QByteArray("data")
        + le32(rf64 ? 0xFFFFFFFFu : static_cast<quint32>(c.dataSize));
    const QByteArray file = riff(head, c.form);
    const qint64 length = file.size() + static_cast<qint64>(c.dataSize);
    const QString p = dir.filePath(QStringLiteral("agree.wav"));
    {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(file), file.size());
        if (sparse)
            ASSERT_TRUE(f.resize(length)); // a hole: nothing large is written
        else
            ASSERT_EQ(f.write(QByteArray(static_cast<qsizetype>(c.dataSize), '\1')), c.dataSize);
    }
    ASSERT_EQ(QFileInfo(p).size(), length);

    const WavLayout ltc = readWavLayout(p);
    TestHost host(dir.filePath(QStringLiteral("prefs")));
    ClipInfo clip(host, p);
    const RiffChunk data = clip.rifflist.value(QStringLiteral("data"));

    EXPECT_EQ(ltc.channels, 3);
    EXPECT_EQ(clip.numchan, ltc.channels);
    EXPECT_EQ(ltc.dataOffset, file.size());
    EXPECT_EQ(data.position + 8, ltc.dataOffset);
    EXPECT_EQ(ltc.dataSize, static_cast<qint64>(c.dataSize));
    EXPECT_EQ(data.size, c.dataSize);
    EXPECT_DOUBLE_EQ(clip.dursam, static_cast<double>(c.dataSize) / 6);
    EXPECT_EQ(QFileInfo(p).size(), length) << "not written";
}

INSTANTIATE_TEST_SUITE_P(Media, ReadersAgree,
    ::testing::Values(AgreeCase { "rf64", "RF64", 4800 },
        AgreeCase { "riff_data_above_2_gib", "RIFF", 0x90000000u },
        AgreeCase { "rf64_data_above_4_gib", "RF64", 5'000'000'004u }),
    [](const auto &p) { return p.param.name; });

} // namespace
