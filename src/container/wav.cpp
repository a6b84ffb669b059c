// SPDX-License-Identifier: GPL-3.0-or-later
#include "wav.h"

#include "binaryfile.h"

#include <QtEndian>

#include <limits>

namespace kestrune {

namespace {

    constexpr qint64 kFmtSize = 16;
    constexpr qint64 kExtensibleFmtSize = 40;
    constexpr quint64 kWrap = quint64(1) << 32;

    // The "fmt " fields; throws RiffError when the chunk is too short or a field is 0.
    void readFormat(BinaryFile &file, const RiffChunkHeader &fmt, WavLayout &w)
    {
        const QString path = file.path();
        const auto bytes = fmt.inFile && fmt.size >= static_cast<quint64>(kFmtSize)
            ? file.bytesAt(
                fmt.payloadPos(), fmt.size >= quint64(kExtensibleFmtSize) ? kExtensibleFmtSize : kFmtSize)
            : std::nullopt;
        if (!bytes)
            throw RiffError(path, QStringLiteral("the \"fmt \" chunk is cut off"));
        const char *d = bytes->constData();
        w.formatTag = qFromLittleEndian<quint16>(d);
        w.channels = qFromLittleEndian<quint16>(d + 2);
        w.sampleRate = qFromLittleEndian<quint32>(d + 4);
        w.byteRate = qFromLittleEndian<quint32>(d + 8);
        w.blockAlign = qFromLittleEndian<quint16>(d + 12);
        w.bitsPerSample = qFromLittleEndian<quint16>(d + 14);
        w.subFormat = w.formatTag;
        w.validBits = w.bitsPerSample;
        if (w.formatTag == kWaveFormatExtensible && bytes->size() >= kExtensibleFmtSize) {
            w.validBits = qFromLittleEndian<quint16>(d + 18);
            w.channelMask = qFromLittleEndian<quint32>(d + 20);
            w.subFormat = qFromLittleEndian<quint16>(d + 24);
        }
        if (w.channels == 0 || w.sampleRate == 0 || w.bitsPerSample == 0)
            throw RiffError(path, QStringLiteral("channel count, sample width or sample rate of 0"));
        if (w.sampleRate > std::numeric_limits<int>::max())
            throw RiffError(path, QStringLiteral("sample rate %1 is out of range").arg(w.sampleRate));
    }

    // Where the samples lie; the rule is the one wav.h describes.
    void placeData(const RiffLayout &riff, const RiffChunkHeader &data, WavLayout &w)
    {
        w.dataOffset = data.payloadPos();
        w.declaredDataSize = data.size;
        const auto room = static_cast<quint64>(std::max<qint64>(0, riff.fileSize - w.dataOffset));
        const bool wrapped = !riff.isRf64() && room >= kWrap && room % kWrap == data.size;
        w.dataToEnd = data.size == 0 || !data.inFile || wrapped;
        w.dataSize = static_cast<qint64>(w.dataToEnd ? room : data.size); // no more than the file size
    }

} // namespace

qint64 WavLayout::samplesOnChannel(int channel) const
{
    if (channels <= 0 || channel < 0 || channel >= channels)
        return 0;
    const qint64 first = 2 * static_cast<qint64>(channel);
    const qint64 limit = dataSize - 2; // offsets must lie below this
    if (first >= limit)
        return 0;
    const qint64 step = 2 * static_cast<qint64>(channels);
    return (limit - first - 1) / step + 1;
}

WavLayout readWav(BinaryFile &file)
{
    WavLayout w;
    w.riff = walkRiff(file, RiffWalkOptions { .stopAtEmptyData = true });
    auto missing = [&](const char *id) {
        QString why = QStringLiteral("no \"%1\" chunk").arg(QLatin1String(id));
        if (QByteArrayView(id) == "fmt ")
            why += QStringLiteral(": not a WAV file");
        if (const QString reason = w.riff.endReason(); !reason.isEmpty())
            why += QStringLiteral(" (") + reason + QLatin1Char(')');
        return RiffError(file.path(), why);
    };
    const RiffChunkHeader *fmt = w.riff.find("fmt ");
    if (!fmt)
        throw missing("fmt ");
    const RiffChunkHeader *data = w.riff.find("data");
    if (!data)
        throw missing("data");
    readFormat(file, *fmt, w);
    placeData(w.riff, *data, w);
    return w;
}

WavLayout readWav(const QString &path)
{
    BinaryFile file(path);
    if (!file.isOpen())
        throw RiffError(path, QStringLiteral("cannot open the file (%1)").arg(file.errorString()));
    return readWav(file);
}

QByteArray pcm16WavHeader(int channels, int sampleRate, qint64 frames)
{
    const quint32 data = static_cast<quint32>(frames * channels * 2);
    QByteArray h;
    h.reserve(44);
    auto u32 = [&h](quint32 v) {
        for (int k = 0; k < 4; ++k)
            h.append(static_cast<char>((v >> (8 * k)) & 0xff));
    };
    auto u16 = [&h](quint16 v) {
        h.append(static_cast<char>(v & 0xff));
        h.append(static_cast<char>(v >> 8));
    };
    h.append("RIFF", 4);
    u32(36 + data);
    h.append("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(static_cast<quint16>(channels));
    u32(static_cast<quint32>(sampleRate));
    u32(static_cast<quint32>(sampleRate * channels * 2));
    u16(static_cast<quint16>(channels * 2));
    u16(16);
    h.append("data", 4);
    u32(data);
    return h;
}

} // namespace kestrune
