// SPDX-License-Identifier: GPL-3.0-or-later
#include "riff.h"

#include "binaryfile.h"

#include <QtEndian>

#include <algorithm>

namespace kestrune {

namespace {

    constexpr quint32 kSizeMarker = 0xFFFFFFFFu; // RF64: the real size is in "ds64"
    constexpr qint64 kFileHeader = 12;
    constexpr qint64 kChunkHeader = 8;
    // The 8-byte chunk header plus the 8-byte riff size that precedes the data size in the
    // payload.
    constexpr qint64 kDs64DataSizeOffset = 16; // from the chunk's identifier

    // The identifier as text when it is printable, otherwise its hexadecimal bytes.
    QString idText(const QByteArray &id)
    {
        // A blank counts as printable, so "fmt " stays text, while the bytes 00 01 02 03 become
        // 0x00010203.
        const bool printable
            = std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
        return printable ? QString::fromLatin1(id) : QStringLiteral("0x") + QString::fromLatin1(id.toHex());
    }

    // Reads exactly `len` bytes at `pos`, which the caller has checked to lie in the file.
    void readAt(BinaryFile &file, qint64 pos, char *buf, qint64 len)
    {
        if (!file.readAt(pos, buf, len))
            throw RiffError(
                file.path(), QStringLiteral("read error at byte %1 (%2)").arg(pos).arg(file.errorString()));
    }

} // namespace

RiffError::RiffError(const QString &path, const QString &why)
    : std::runtime_error((path + QStringLiteral(": ") + why).toStdString())
    , m_path(path)
    , m_why(why)
{
}

const RiffChunkHeader *RiffLayout::find(QByteArrayView id) const
{
    // Searching from the back finds the latest duplicate first. The pointer refers into `chunks`
    // and lasts only until that vector changes or goes away.
    for (auto it = chunks.rbegin(); it != chunks.rend(); ++it)
        if (it->id == id)
            return &*it;
    return nullptr;
}

QString RiffLayout::endReason() const
{
    switch (end) {
    case RiffEnd::EndOfFile:
        return {};
    case RiffEnd::TruncatedHeader:
        // The walk leaves endPos at 0 only when the file header itself is cut off; a cut-off chunk
        // header lies at byte 12 or later.
        if (endPos < kFileHeader)
            return QStringLiteral("the file is shorter than its 12-byte RIFF header");
        return QStringLiteral("the file ends within the chunk header at byte %1").arg(endPos);
    case RiffEnd::BeyondFile: {
        // There is a last chunk here because the walk records a chunk before it ends with
        // BeyondFile; EmptyChunk relies on the same order.
        const RiffChunkHeader &c = chunks.back();
        return QStringLiteral(
            "the chunk \"%1\" at byte %2 declares %3 bytes, past the end of the file (%4 bytes)")
            .arg(idText(c.id))
            .arg(c.headerPos)
            .arg(c.size)
            .arg(fileSize);
    }
    case RiffEnd::EmptyChunk: {
        const RiffChunkHeader &c = chunks.back();
        return QStringLiteral("the chunk \"%1\" at byte %2 is empty and ends the chunk list")
            .arg(idText(c.id))
            .arg(c.headerPos);
    }
    case RiffEnd::ChunkLimit:
        return QStringLiteral("the chunk list was not read past %1 chunks").arg(chunks.size());
    }
    return {};
}

// Each turn of the loop settles whether another header can be read, reads it, works out the
// payload size and records the chunk before deciding whether to go on. `pos` stays at or below the
// file size throughout, which the subtractions and the end test depend on.
RiffLayout walkRiff(BinaryFile &file, const RiffWalkOptions &options)
{
    if (!file.isOpen())
        throw RiffError(file.path(), QStringLiteral("the file is not open"));
    RiffLayout r;
    r.fileSize = file.size();

    if (r.fileSize < kFileHeader) {
        r.end = RiffEnd::TruncatedHeader;
        r.endPos = 0;
        return r;
    }
    char head[kFileHeader];
    readAt(file, 0, head, kFileHeader);
    r.form = QByteArray(head, 4);
    r.formType = QByteArray(head + 8, 4);

    qint64 pos = kFileHeader;
    for (;;) {
        // Tested before the chunk limit, so a file with exactly maxChunks chunks still ends as
        // EndOfFile.
        if (pos == r.fileSize) {
            r.end = RiffEnd::EndOfFile;
            break;
        }
        if (r.fileSize - pos < kChunkHeader) {
            r.end = RiffEnd::TruncatedHeader;
            break;
        }
        if (static_cast<qint64>(r.chunks.size()) >= options.maxChunks) {
            r.end = RiffEnd::ChunkLimit;
            break;
        }
        char h[kChunkHeader];
        readAt(file, pos, h, kChunkHeader);
        RiffChunkHeader c;
        c.id = QByteArray(h, 4);
        c.headerPos = pos;
        c.sizeField = qFromLittleEndian<quint32>(h + 4);
        c.size = c.sizeField;
        // Not negative, since at least 8 bytes are left at this point; the cast to unsigned is
        // therefore exact.
        const auto room
            = static_cast<quint64>(r.fileSize - pos - kChunkHeader); // payload bytes the file holds

        // Both the declared size and the bytes present must cover the first 16 payload bytes, as
        // the data size fills payload bytes 8 to 15.
        if (c.id == "ds64" && c.size >= 16 && room >= 16) {
            char v[8];
            readAt(file, pos + kDs64DataSizeOffset, v, 8);
            r.ds64DataSize = qFromLittleEndian<quint64>(v);
        }
        // Without an earlier "ds64" the marker stays as a plain size of 4294967295 bytes, which a
        // smaller file reports as BeyondFile.
        if (c.id == "data" && c.sizeField == kSizeMarker && r.ds64DataSize)
            c.size = *r.ds64DataSize;
        // Compared as unsigned 64-bit values and without adding to `pos`, so even a huge "ds64"
        // size can neither overflow nor turn negative.
        c.inFile = c.size <= room;
        r.chunks.push_back(c);

        if (!c.inFile) {
            r.end = RiffEnd::BeyondFile;
            break;
        }
        if (c.size == 0 && c.id == "data" && options.stopAtEmptyData) {
            r.end = RiffEnd::EmptyChunk;
            // Moves past the header so that endPos names the first byte after the empty chunk.
            pos += kChunkHeader;
            break;
        }
        // The cast is exact because the size was found to fit in `room`.
        qint64 next = pos + kChunkHeader + static_cast<qint64>(c.size); // <= fileSize
        // A 5-byte payload in the chunk at byte 12 ends at 25: a zero there moves the next header
        // to 26, anything else leaves it at 25. At the end of the file there is no byte to look
        // at, and a missing pad is accepted.
        if (c.size % 2 == 1 && next < r.fileSize) {
            char pad = 1;
            readAt(file, next, &pad, 1);
            if (pad == 0)
                ++next;
        }
        pos = next;
    }
    r.endPos = pos;
    return r;
}

RiffLayout walkRiff(const QString &path, const RiffWalkOptions &options)
{
    BinaryFile file(path);
    // Checked here as well because the other overload only says that the file is not open, without
    // the system's reason.
    if (!file.isOpen())
        throw RiffError(path, QStringLiteral("cannot open the file (%1)").arg(file.errorString()));
    return walkRiff(file, options);
}

} // namespace kestrune
