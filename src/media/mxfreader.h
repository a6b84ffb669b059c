// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// MxfReader: the small part of SMPTE 377M that timecode rewriting needs.
//
// Reads the header partition of an MXF file (after an optional run-in of up to
// 64 KiB): the partition pack, the primer pack (local tag -> UL) and every
// Timecode Component set (key 06.0e.2b.34.02.53.01.01.0d.01.01.01.01.01.14.00)
// of the header metadata. For each component it reports where its properties sit
// in the file, so that they can be overwritten in place:
//   Start Timecode      local tag 0x1501 (UL 06.0e.2b.34.01.01.01.02.07.02.01.03.01.05.00.00), 8 bytes
//   Rounded Timecode Base     0x1502 (UL 06.0e.2b.34.01.01.01.01.04.04.01.01.02.06.00.00), 2 bytes
//   Drop Frame                0x1503 (UL 06.0e.2b.34.01.01.01.01.04.04.01.01.05.00.00.00), 1 byte
// Local tags are resolved through the primer pack; a static tag missing from the
// primer is taken by its registered number. The footer partition's position comes
// from the partition pack's FooterPartition field, or from the random index pack
// at the end of the file when the header does not name it.
// Only headers and the timecode sets are read; essence is never touched.

#include <QList>
#include <QString>
#include <optional>

namespace kestrune {

struct MxfTimecodeComponent {
    qint64 setPosition = 0; // file offset of the set's key
    std::optional<quint64> start; // Start Timecode, a frame count
    std::optional<qint64> startPos; // file offset of the 8-byte big-endian value
    std::optional<qint64> dropPos; // file offset of the 1-byte drop-frame flag
    std::optional<quint16> roundedBase; // Rounded Timecode Base (frames per second)
    std::optional<bool> drop; // Drop Frame flag
};

class MxfReader {
public:
    // Throws ClipError when the file cannot be opened or holds no MXF header partition.
    explicit MxfReader(const QString &path);

    QList<MxfTimecodeComponent> timecodes; // the dump's "MXFTimecode" entries, in file order
    qint64 runIn = 0; // bytes before the header partition pack
    qint64 footerpos = 0; // absolute file offset of the footer partition pack; 0 when unknown
    qint64 reads = 0; // read calls made
};

} // namespace kestrune
