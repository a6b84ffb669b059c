// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// MxfReader: the small part of SMPTE 377M that timecode rewriting needs.
//
// Finds the partitions of an MXF file (after an optional run-in of up to 64 KiB):
// the header partition, the footer partition (named by the header partition pack or
// by the random index pack), every partition the random index pack lists and every
// one reached by walking back from the footer through the PreviousPartition fields.
// Each partition pack is checked by its key before it is used. Every partition that
// carries header metadata (HeaderByteCount above 0) gives one copy of it: the primer
// pack (local tag -> UL) and the sets the start timecode depends on:
//   Preface (its operational pattern), Material and Source Packages, Tracks,
//   Sequences, Source Clips, Fillers and Timecode Components
//   (key 06.0e.2b.34.02.53.01.01.0d.01.01.01.01.01.14.00), whose
//   Start Timecode      local tag 0x1501 (UL 06.0e.2b.34.01.01.01.02.07.02.01.03.01.05.00.00), 8 bytes
//   Rounded Timecode Base     0x1502 (UL 06.0e.2b.34.01.01.01.01.04.04.01.01.02.06.00.00), 2 bytes
//   Drop Frame                0x1503 (UL 06.0e.2b.34.01.01.01.01.04.04.01.01.05.00.00.00), 1 byte
// are reported with where their values sit in the file, so that they can be
// overwritten in place. Local tags are resolved through the primer pack; a static
// tag missing from the primer is taken by its registered number.
//
// Each timecode component is placed in its package the way MXF readers (FFmpeg's
// demuxer, bmx) place it:
//  - the material package's timecode is its first timecode track's start;
//  - a file source package's timecode is its first timecode track's start plus the
//    StartPosition of the material track's source clip that refers to it (converted
//    to the referenced track's edit rate) plus that track's Origin;
//  - a physical (tape, import) source package's timecode likewise adds the file
//    package track's source clip StartPosition (and the offsets before it). In an
//    OP-Atom file its primary timecode is the timecode track numbered 1 (or 0); tracks
//    numbered 2 to 7 are Avid's auxiliary timecodes (AUX24, AUXTC1-5), as are tracks
//    named "AUX...". Any other timecode track of a package is auxiliary too.
// Only headers and metadata sets are read; essence is never touched.

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace kestrune {

enum class MxfPackageKind {
    None, // a timecode component that no package's track reaches
    Material,
    File, // a source package a material track refers to
    Physical, // a source package a file package track refers to (tape, import)
};

struct MxfTimecodeComponent {
    qint64 setPosition = 0; // file offset of the set's key
    std::optional<quint64> start; // Start Timecode, a frame count (a signed Position in the file)
    std::optional<qint64> startPos; // file offset of the 8-byte big-endian value
    std::optional<qint64> dropPos; // file offset of the 1-byte drop-frame flag
    std::optional<quint16> roundedBase; // Rounded Timecode Base (frames per second)
    std::optional<bool> drop; // Drop Frame flag

    int copy = 0; // which copy of the header metadata holds it (index into MxfReader::copies)
    QByteArray instanceUid; // the set's InstanceUID (16 bytes; empty when it has none)
    MxfPackageKind package = MxfPackageKind::None;
    int packageIndex = -1; // the package among the copy's packages, in file order
    quint32 trackId = 0;
    quint32 trackNumber = 0;
    QString trackName;
    // The package's start timecode as readers show it; false for an auxiliary timecode
    // and for a component no package reaches.
    bool primary = false;
    // Another timecode track of a package that has its primary elsewhere (or marked
    // auxiliary by its number or name): left as it is by a rewrite.
    bool auxiliary = false;
    // Frames (at the rounded base) that readers add to `start`: the source clip start
    // positions and track origins on the way from the material package to this one.
    qint64 offset = 0;
    qint64 filler = 0; // frames of Filler before it on its track

    // the frame count a reader shows for it; nullopt without a start
    std::optional<qint64> shown() const
    {
        if (!start)
            return std::nullopt;
        return static_cast<qint64>(*start) + offset - filler;
    }
};

// One partition pack of the file.
struct MxfPartition {
    qint64 position = 0; // absolute file offset of the pack's key
    int kind = 0; // 2 header, 3 body, 4 footer
    quint64 headerByteCount = 0;
};

// One start timecode to write: the value at `startPos` and the flag at `dropPos`.
struct MxfStartWrite {
    qint64 startPos = 0;
    qint64 start = 0; // stored as a 64-bit big-endian Position
    std::optional<qint64> dropPos;
    bool drop = false;
    MxfPackageKind package = MxfPackageKind::None;
    int copy = 0;
};

class MxfReader {
public:
    // Throws ClipError when the file cannot be opened or holds no MXF header partition.
    explicit MxfReader(const QString &path);

    // Every timecode component of every copy of the header metadata, copy by copy in
    // file order, each copy in file order.
    QList<MxfTimecodeComponent> timecodes;
    QList<MxfPartition> partitions; // in file order
    QList<qint64> copies; // positions of the partition packs whose header metadata was read
    bool opAtom = false; // the preface names an OP-Atom operational pattern
    qint64 runIn = 0; // bytes before the header partition pack
    qint64 footerpos = 0; // absolute file offset of the footer partition pack; 0 when unknown
    qint64 reads = 0; // read calls made

    // The component whose start readers take as the file's start in copy `copy`: the
    // material package's primary timecode, else a file source package's, else a
    // physical source package's, else the first component no package reaches.
    // nullptr when the copy has none with a start.
    const MxfTimecodeComponent *reference(int copy) const;

    // What every start timecode that a rewrite touches must hold so that the reference
    // of each copy shows `frames` (counted at its rounded base) and every other
    // package keeps its distance from it (shifted by the same time, in frames at its
    // own base, within one day). Auxiliary timecodes are left out. Drop-frame flags
    // become `drop` where the base can drop frames (30, 60) and 0 elsewhere. nullopt,
    // with `why`, when no value can be written that readers would show as meant.
    std::optional<QList<MxfStartWrite>> planStart(qint64 frames, bool drop, QString *why) const;
};

// Frames in one day at a rounded timecode base, counted with drop frame or not.
qint64 mxfDayFrames(int roundedBase, bool drop);

} // namespace kestrune
