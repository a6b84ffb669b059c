// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Byte builders for hand-made WAV and QuickTime fixtures, shared by the tests and the
// benchmarks (no test framework here): chunks and atoms one by one for odd files, and
// wavBytes() for a whole WAV or Broadcast WAVE file.

#include <QByteArray>
#include <QtEndian>
#include <algorithm>
#include <optional>
#include <vector>

namespace kestrune::test {

// -- bytes ---------------------------------------------------------------------

inline QByteArray le16(quint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}
inline QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}
inline QByteArray le64(quint64 v)
{
    QByteArray b(8, '\0');
    qToLittleEndian(v, b.data());
    return b;
}
inline QByteArray be16(quint16 v)
{
    QByteArray b(2, '\0');
    qToBigEndian(v, b.data());
    return b;
}
inline QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}
inline QByteArray be64(quint64 v)
{
    QByteArray b(8, '\0');
    qToBigEndian(v, b.data());
    return b;
}
inline QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

// -- WAV -----------------------------------------------------------------------

// A chunk: identifier, data and (when the data size is odd) a pad byte.
inline QByteArray chunk(
    const char *id, const QByteArray &data, bool pad = true, std::optional<quint32> size = {})
{
    QByteArray c = QByteArray(id, 4) + le32(size ? *size : static_cast<quint32>(data.size())) + data;
    if (pad && data.size() % 2)
        c += '\0';
    return c;
}
inline QByteArray fmtChunk(quint16 channels, quint32 rate, quint16 bits)
{
    const quint16 align = static_cast<quint16>(channels * bits / 8);
    return chunk(
        "fmt ", le16(1) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits));
}
// A version-0 "bext" chunk: description text and time reference.
inline QByteArray bextChunk(const QByteArray &description, quint64 timeReference)
{
    QByteArray data(602, '\0');
    data.replace(0, std::min<qsizetype>(256, description.size()), description.left(256));
    data.replace(338, 8, le64(timeReference));
    return chunk("bext", data);
}
inline QByteArray riff(const QByteArray &chunks, const char *form = "RIFF")
{
    return QByteArray(form, 4) + le32(static_cast<quint32>(4 + chunks.size())) + "WAVE" + chunks;
}

// The data of the first chunk `id` of a plain RIFF file (one FFmpeg wrote, say); empty
// when there is none.
inline QByteArray chunkData(const QByteArray &file, const char *id)
{
    qint64 pos = 12;
    while (pos + 8 <= file.size()) {
        const quint32 size = qFromLittleEndian<quint32>(file.constData() + pos + 4);
        if (file.mid(pos, 4) == id)
            return file.mid(pos + 8, size);
        pos += 8 + static_cast<qint64>(size) + (size & 1);
    }
    return {};
}

// -- a whole WAV file --------------------------------------------------------------

// 16-bit little-endian PCM of interleaved samples.
inline QByteArray pcm16(const std::vector<qint16> &samples)
{
    QByteArray b(static_cast<qsizetype>(samples.size() * 2), '\0');
    for (size_t k = 0; k < samples.size(); ++k)
        qToLittleEndian(samples[k], b.data() + 2 * k);
    return b;
}

// What wavBytes() writes: "fmt " (PCM), a version-0 "bext" chunk when `timeReference` is
// set, an "iXML" chunk when `ixml` is not empty, then "data".
struct WavFile {
    quint16 channels = 1;
    quint32 sampleRate = 48000;
    quint16 bits = 16;
    std::optional<quint64> timeReference {}; // samples since midnight
    QByteArray description {}; // of the "bext" chunk
    QByteArray ixml {};
    QByteArray data {}; // the sample frames as stored
    // What the "data" header claims instead of the size of `data`; the RIFF size counts
    // the claimed bytes too, as in a recording cut off after its header.
    std::optional<quint32> claimedDataSize {};
};

// A RIFF/WAVE (with a time reference: Broadcast WAVE) file.
inline QByteArray wavBytes(const WavFile &w)
{
    QByteArray chunks = fmtChunk(w.channels, w.sampleRate, w.bits);
    if (w.timeReference)
        chunks += bextChunk(w.description, *w.timeReference);
    if (!w.ixml.isEmpty())
        chunks += chunk("iXML", w.ixml);
    chunks += chunk("data", w.data, true, w.claimedDataSize);
    QByteArray file = riff(chunks);
    if (w.claimedDataSize)
        file.replace(
            4, 4, le32(static_cast<quint32>(4 + chunks.size() - w.data.size()) + *w.claimedDataSize));
    return file;
}

// -- QuickTime -----------------------------------------------------------------

inline QByteArray atom(const char *type, const QByteArray &content)
{
    return be32(static_cast<quint32>(8 + content.size())) + QByteArray(type, 4) + content;
}
inline QByteArray atom64(const char *type, const QByteArray &content)
{
    return be32(1) + QByteArray(type, 4) + be64(static_cast<quint64>(16 + content.size())) + content;
}
// hdlr with its handler subtype at offset 16 of the atom
inline QByteArray hdlr(const char *kind)
{
    return atom("hdlr", QByteArray(8, '\0') + QByteArray(kind, 4) + QByteArray(12, '\0'));
}
// version-0 tkhd with the track duration at offset 28 of the atom
inline QByteArray tkhd(quint32 duration)
{
    QByteArray c(84, '\0');
    c.replace(20, 4, be32(duration));
    return atom("tkhd", c);
}
// version-0 mdhd: time scale at offset 20, duration at 24
inline QByteArray mdhd(quint32 scale, quint32 duration)
{
    QByteArray c(24, '\0');
    c.replace(12, 4, be32(scale));
    c.replace(16, 4, be32(duration));
    return atom("mdhd", c);
}
inline QByteArray trak(
    const char *kind, quint32 trackDuration = 0, quint32 scale = 0, quint32 mediaDuration = 0)
{
    return atom("trak", tkhd(trackDuration) + atom("mdia", mdhd(scale, mediaDuration) + hdlr(kind)));
}
inline QByteArray movie(const QByteArray &tracks)
{
    return atom("moov", atom("mvhd", QByteArray(100, '\0')) + tracks);
}

// Deterministic pseudo-random bytes (a linear congruential generator).
inline QByteArray noiseBytes(int n, quint32 seed)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        b[i] = static_cast<char>(seed >> 24);
    }
    return b;
}

} // namespace kestrune::test
