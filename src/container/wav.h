// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The WAV format reader shared by the clip record, the LTC decoder and the sound
// concatenation: the "fmt " fields and where the samples of the "data" chunk lie.
//
// "fmt " payload (all little-endian):
//    0  format tag (1 PCM, 3 IEEE float, 0xFFFE WAVE_FORMAT_EXTENSIBLE, ...)
//    2  channels            4  sample rate         8  byte rate
//   12  block align        14  bits per sample
//  WAVE_FORMAT_EXTENSIBLE (a payload of 40 bytes or more) goes on:
//   16  extension size     18  valid bits per sample
//   20  channel mask       24  sub-format GUID, whose first two bytes are the format tag it stands for
//
// Where the samples are. The chunks are walked with walkRiff (riff.h); the last
// "fmt " and the last "data" chunk count (a later chunk replaces an earlier one).
// The "data" chunk's size is taken as its header (or, in RF64 files, the "ds64"
// chunk) gives it, except when that size cannot be the real one; then the
// samples run from the chunk's payload to the end of the file:
//   - a size of 0: a recording whose header was never finished, or FFmpeg's
//     RF64 stream (its "ds64" data size stays 0). The walk ends at such a chunk:
//     what follows it are samples, not chunks;
//   - the marker 0xFFFFFFFF without a "ds64" size (FFmpeg writing a WAV to a
//     pipe), or any size that reaches past the end of the file (a copy or a
//     recording cut short): the file holds less than the header claims;
//   - in a RIFF file whose data runs 4 GiB or more to its end, a size that is
//     that length cut to 32 bits (writers that let the field wrap).
// Any other size is the size of the data, and the chunks after it are walked.
// The rule reads every file whose samples end where the file ends, whatever the
// writer managed to put into the header.

#include "riff.h"

#include <QString>
#include <QtGlobal>

namespace kestrune {

class BinaryFile;

inline constexpr quint16 kWaveFormatPcm = 1;
inline constexpr quint16 kWaveFormatFloat = 3;
inline constexpr quint16 kWaveFormatExtensible = 0xFFFE;

struct WavLayout {
    quint16 formatTag = 0; // as written
    quint16 subFormat = 0; // the extensible header's format; formatTag for any other header
    int channels = 0; // 1 to 65535
    qint64 sampleRate = 0; // 1 to 2^31 - 1
    qint64 byteRate = 0;
    int blockAlign = 0;
    int bitsPerSample = 0; // bits each sample occupies (not 0)
    int validBits = 0; // extensible: the bits that carry the sound; bitsPerSample otherwise
    quint32 channelMask = 0; // extensible only
    qint64 dataOffset = 0; // first payload byte of the "data" chunk
    qint64 dataSize = 0; // payload bytes the file really holds (64-bit: RF64 files pass 4 GiB)
    quint64 declaredDataSize = 0; // the size the header (or "ds64") gives
    bool dataToEnd = false; // the declared size was not usable: the samples run to the end of the file
    RiffLayout riff; // the chunk walk the layout was read from

    // The format the samples are in: subFormat (the same as formatTag except in an
    // extensible header).
    quint16 format() const { return subFormat; }
    // Number of 16-bit samples read for `channel`: those at payload offsets
    // 2c, 2c + 2n, ... that lie below the payload size minus 2.
    qint64 samplesOnChannel(int channel) const;
};

// Reads the layout of an open file. Throws RiffError (the file's path and why)
// when a read fails, there is no "fmt " or no "data" chunk, the "fmt " chunk is
// shorter than 16 bytes or cut off, or the channel count, sample width or sample
// rate is 0 (or the rate above 2^31 - 1).
WavLayout readWav(BinaryFile &file);
// The same on the file at `path`; throws RiffError when it cannot be opened.
WavLayout readWav(const QString &path);

// The 44-byte header of a plain 16-bit PCM WAV file of `frames` frames.
QByteArray pcm16WavHeader(int channels, int sampleRate, qint64 frames);

} // namespace kestrune
