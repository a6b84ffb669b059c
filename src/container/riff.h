// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The RIFF chunk walk shared by every WAV reader: headers only, never a payload.
//
// File layout (RIFF, Microsoft/IBM Multimedia Programming Interface 1.0; RF64,
// EBU Tech 3306; all integers little-endian):
//
//   0  "RIFF" | "RF64" | "BW64"   4 bytes, not checked by the walk
//   4  form size                  32-bit (0xFFFFFFFF in RF64 files)
//   8  form type, "WAVE"
//  12  chunks, each: identifier (4 bytes), payload size (32-bit unsigned),
//      payload, and one zero pad byte after an odd-sized payload
//
// An RF64 file carries a "ds64" chunk before its "data" chunk: riff size at
// payload offset 0, data size at payload offset 8 (both 64-bit). A "data"
// chunk whose 32-bit size is the marker 0xFFFFFFFF takes the data size of the
// "ds64" chunk read before it.
//
// Pad bytes: after an odd-sized payload, the byte that follows is skipped when
// it is zero; when it is not zero, the next chunk starts on it (writers that
// forget the pad byte are common).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <stdexcept>
#include <vector>

namespace kestrune {

class BinaryFile;

// A RIFF file that cannot be read at all (cannot be opened, a read inside the
// file fails). The message is "<path>: <why>".
class RiffError : public std::runtime_error {
public:
    RiffError(const QString &path, const QString &why);
    QString path() const { return m_path; }
    QString why() const { return m_why; }

private:
    QString m_path;
    QString m_why;
};

// One chunk header as the walk found it.
struct RiffChunkHeader {
    QByteArray id; // the four identifier bytes as written ("fmt " with its blank)
    qint64 headerPos = 0; // file offset of the identifier
    quint32 sizeField = 0; // the 32-bit size of the header
    quint64 size = 0; // payload bytes: sizeField, or the "ds64" data size for a marked "data" chunk
    bool inFile = false; // the whole payload lies within the file

    qint64 payloadPos() const { return headerPos + 8; }
};

struct RiffWalkOptions {
    // A "data" chunk of size 0 ends the walk (it is recorded; nothing after it is
    // seen). The WAV reader stops there: a recording whose header was never
    // finished leaves a "data" size of 0, and what follows it are its samples,
    // not chunks. Empty chunks of any other identifier are walked over.
    bool stopAtEmptyData = false;
    // The walk ends after this many chunks (real files have a handful).
    int maxChunks = 100000;
};

// Why the walk ended.
enum class RiffEnd {
    EndOfFile, // the last chunk (and its pad byte) ends exactly at the end of the file
    TruncatedHeader, // the file ends within the 12-byte file header or a chunk header
    BeyondFile, // the last chunk's payload runs past the end of the file
    EmptyChunk, // a "data" chunk of size 0, with RiffWalkOptions::stopAtEmptyData
    ChunkLimit, // RiffWalkOptions::maxChunks chunks read
};

struct RiffLayout {
    QByteArray
        form; // bytes 0-3 ("RIFF", "RF64", "BW64", or anything); empty when the file is shorter than 12 bytes
    QByteArray formType; // bytes 8-11, "WAVE" for WAV files
    qint64 fileSize = 0;
    std::optional<quint64> ds64DataSize; // data size of the last "ds64" chunk read
    std::vector<RiffChunkHeader> chunks; // in file order
    RiffEnd end = RiffEnd::EndOfFile;
    // Where the walk stopped: the end of the file, the cut-off header, the header
    // of the chunk that runs past the end, or the next header after an empty
    // chunk or the chunk limit.
    qint64 endPos = 0;

    bool isRf64() const { return form == "RF64" || form == "BW64"; }
    // The last chunk with this identifier (a later chunk replaces an earlier
    // one), or nullptr.
    const RiffChunkHeader *find(QByteArrayView id) const;
    // Why the walk ended before the end of the file, for error messages
    // ("the chunk "junk" at byte 12 declares 4294967288 bytes, past the end of
    // the file"); empty when it reached the end of the file.
    QString endReason() const;
};

// Walks the chunks of an open file from byte 12. Every size is checked against
// the file size before it is used; a chunk whose payload runs past the end of
// the file is recorded (inFile false) and ends the walk. Reads 8 bytes per
// chunk, plus 1 for a pad byte and 8 for the data size of a "ds64" chunk.
// Throws RiffError when the file is not open or a read inside it fails.
RiffLayout walkRiff(BinaryFile &file, const RiffWalkOptions &options = {});
// The same on the file at `path`; throws RiffError when it cannot be opened.
RiffLayout walkRiff(const QString &path, const RiffWalkOptions &options = {});

} // namespace kestrune
