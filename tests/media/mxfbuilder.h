// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A tiny MXF writer for the timecode tests: the key and set layouts of SMPTE 377M,
// enough for FFmpeg, MediaInfo and our reader to find the packages and their
// timecode. One sound track (one frame of 48 kHz 16-bit mono PCM, frame-wrapped in
// a body partition), a material package, a file source package and optionally a tape
// (physical) source package, each with the timecode tracks asked for. The header
// metadata can be repeated in a body partition and in the footer; a random index
// pack lists every partition.

#include "mediabytes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace kestrune::test::mxf {

// One timecode track as a test asks for it. The start is a frame count, not a label: 900000 at
// base 25 is 36000 seconds, so 10:00:00:00.
struct Tc {
    quint64 start = 0;
    // Whole frames per second, kept apart from the edit rate in Shape: a track running at
    // 30000/1001 takes base 30 here.
    quint16 base = 25;
    // Only sets the flag byte beside the start; the start is written as given, so the caller must
    // count the frames to suit.
    bool drop = false;
    // Used for tape tracks only; metadata() writes number 0 for the material and file package
    // timecodes.
    quint32 trackNumber = 0;
    QString name = QStringLiteral("TC1");
    // Counted in edit units of the track; zero or less writes no Filler.
    qint64 filler = 0; // Filler before the timecode component on its track
};

// Describes a whole file for build(). The default has no timecode track in any package, a closed
// header and two copies of the metadata, one in the header and one in the footer.
struct Shape {
    qint32 rateNum = 25; // edit rate of every track
    qint32 rateDen = 1;
    bool opAtom = false;
    // Without a value the package gets no timecode track; its sound track keeps ID 2 either way.
    std::optional<Tc> materialTc;
    std::optional<Tc> fileTc;
    qint64 materialClipStart = 0; // StartPosition of the material track's source clip
    // Goes to the file package's timecode and sound tracks alike; material and tape tracks have
    // Origin 0.
    qint64 fileOrigin = 0; // Origin of the file package's tracks
    bool tape = false; // the file package's sound track refers to a tape package
    // Ignored, like fileClipStart, unless tape is set.
    QList<Tc> tapeTcs;
    qint64 fileClipStart = 0; // StartPosition of the file track's source clip (into the tape)
    // When false, the header's status byte is 1 instead of 4, and both the header and body
    // partitions give 0 as the footer's offset.
    bool headerClosed = true; // false: open incomplete header (as single-pass writers leave it)
    bool bodyCopy = false; // a body partition repeats the header metadata
    bool footerCopy = true; // the footer repeats the header metadata
};

namespace detail {

    inline QByteArray ber(qint64 n)
    {
        // Lengths up to 127 fit in the single byte of the short form.
        if (n < 0x80)
            return QByteArray(1, char(n));
        // The long form always takes three length bytes, the low ones of a 32-bit number, so n
        // must stay below 16777216. The 3840 bytes of sound give 83 00 0f 00.
        return hex("83") + be32(quint32(n)).mid(1);
    }
    inline QByteArray klv(const QByteArray &key, const QByteArray &value)
    {
        return key + ber(value.size()) + value;
    }
    inline QByteArray item(quint16 tag, const QByteArray &v)
    {
        // The length field has 16 bits, so a value may hold at most 65535 bytes.
        return be16(tag) + be16(quint16(v.size())) + v;
    }
    inline QByteArray setKey(uchar type)
    {
        QByteArray k = hex("060e2b34025301010d01010101010000");
        // Byte 14, counted from zero, tells the kinds of set apart; the rest of the key is common
        // to them.
        k[14] = char(type);
        return k;
    }
    inline QByteArray uid(int n)
    {
        QByteArray u = hex("a0b0c0d0e0f000000000000000000000");
        // The number lies big-endian in bytes 12 and 13, so n must stay within 16 bits to be
        // unique: 900 gives 03 84.
        u[12] = char(n >> 8);
        u[13] = char(n);
        return u;
    }
    inline QByteArray umid(int n)
    {
        // Package IDs are 32 bytes, a fixed half and a uid. Adding 1000 keeps that half apart from
        // the instance IDs, which count from 1 and from 900.
        QByteArray m = hex("060a2b340101010501010d2013000000") + uid(1000 + n);
        return m;
    }
    inline QByteArray batch(const QList<QByteArray> &refs)
    {
        // Element count, then element size. The size is fixed at 16, so each entry must be a
        // 16-byte ID or label; an empty list still writes these eight bytes.
        QByteArray b = be32(quint32(refs.size())) + be32(16);
        for (const QByteArray &r : refs)
            b += r;
        return b;
    }
    inline QByteArray rate(qint32 num, qint32 den)
    {
        return be32(quint32(num)) + be32(quint32(den));
    }
    inline QByteArray utf16(const QString &s)
    {
        // Big-endian code units with no terminator; the length in the enclosing item ends the
        // string.
        QByteArray out;
        for (QChar c : s)
            out += be16(c.unicode());
        return out;
    }

    const QByteArray kSoundDef = hex("060e2b34040101010103020202000000");
    const QByteArray kTimecodeDef = hex("060e2b34040101010103020101000000");
    const QByteArray kWaveContainer = hex("060e2b34040101010d01030102060100");
    // The last four bytes, 16 01 01 01, must equal the file package's sound track number in
    // metadata(), which is how a reader matches the essence to its track.
    const QByteArray kSoundElement = hex("060e2b34010201010d01030116010101");
    const QByteArray kOp1a = hex("060e2b34040101010d01020101010900");
    const QByteArray kOpAtom = hex("060e2b34040101020d01020110030000");

    // the static tags used, for the primer pack
    inline QByteArray primer()
    {
        // Sets carry only two-byte tags, and a reader finds their full labels through this table.
        // A tag newly passed to item() needs a row here too.
        const std::pair<quint16, const char *> tags[] = {
            { 0x3c0a, "060e2b34010101010101150200000000" },
            { 0x3b02, "060e2b34010101020702011002040000" },
            { 0x3b05, "060e2b34010101020301020105000000" },
            { 0x3b03, "060e2b34010101020601010402010000" },
            { 0x3b09, "060e2b34010101050102020300000000" },
            { 0x3b0a, "060e2b34010101050102021002010000" },
            { 0x3b0b, "060e2b34010101050102021002020000" },
            { 0x1901, "060e2b34010101020601010405010000" },
            { 0x1902, "060e2b34010101020601010405020000" },
            { 0x2701, "060e2b34010101020601010601000000" },
            { 0x3f06, "060e2b34010101040103040500000000" },
            { 0x3f07, "060e2b34010101040103040400000000" },
            { 0x4401, "060e2b34010101010101151000000000" },
            { 0x4405, "060e2b34010101020702011001030000" },
            { 0x4404, "060e2b34010101020702011002050000" },
            { 0x4403, "060e2b34010101020601010406050000" },
            { 0x4701, "060e2b34010101020601010402030000" },
            { 0x4801, "060e2b34010101020107010100000000" },
            { 0x4804, "060e2b34010101020104010300000000" },
            { 0x4802, "060e2b34010101020107010201000000" },
            { 0x4b01, "060e2b34010101020530040500000000" },
            { 0x4b02, "060e2b34010101020702010301030000" },
            { 0x4803, "060e2b34010101020601010402040000" },
            { 0x0201, "060e2b34010101020407010000000000" },
            { 0x0202, "060e2b34010101020702020101030000" },
            { 0x1001, "060e2b34010101020601010406090000" },
            { 0x1201, "060e2b34010101020702010301040000" },
            { 0x1101, "060e2b34010101020601010301000000" },
            { 0x1102, "060e2b34010101020601010302000000" },
            { 0x1501, "060e2b34010101020702010301050000" },
            { 0x1502, "060e2b34010101020404010102060000" },
            { 0x1503, "060e2b34010101010404010105000000" },
            { 0x3006, "060e2b34010101050601010305000000" },
            { 0x3001, "060e2b34010101010406010100000000" },
            { 0x3002, "060e2b34010101010406010200000000" },
            { 0x3004, "060e2b34010101020601010401020000" },
            { 0x3d03, "060e2b34010101050402030101010000" },
            { 0x3d07, "060e2b34010101050402010104000000" },
            { 0x3d01, "060e2b34010101040402030304000000" },
            { 0x3d0a, "060e2b34010101050402030201000000" },
            { 0x3d09, "060e2b34010101050402030305000000" },
        };
        // Each row is 18 bytes, a 2-byte tag and a 16-byte label; the 41 rows and the 8-byte head
        // make 746 bytes.
        QByteArray v = be32(quint32(std::size(tags))) + be32(18);
        for (const auto &[tag, ul] : tags)
            v += be16(tag) + hex(ul);
        return klv(hex("060e2b34020501010d01020101050100"), v);
    }

    // Collects encoded sets in the order they are added. Sets refer to each other by instance ID,
    // so a child is added first and the ID it returns goes into its parent.
    class Sets {
    public:
        QByteArray bytes;
        int next = 1;

        QByteArray add(uchar type, const QByteArray &items)
        {
            // Every set starts with its own instance ID, the one returned here for others to refer
            // to.
            const QByteArray id = uid(next++);
            bytes += klv(setKey(type), item(0x3c0a, id) + items);
            return id;
        }

        // a track with one sequence of `components` (made by the caller)
        QByteArray track(quint32 id, quint32 number, const QString &name, qint64 origin,
            const QByteArray &def, const QList<QByteArray> &components)
        {
            return track(id, number, name, origin, def, components, 25, 1);
        }
        QByteArray track(quint32 id, quint32 number, const QString &name, qint64 origin,
            const QByteArray &def, const QList<QByteArray> &components, qint32 num, qint32 den)
        {
            // The sequence comes first because the track stores its ID; the components were added
            // by the caller and keep their list order.
            const QByteArray seq
                = add(0x0f, item(0x0201, def) + item(0x0202, be64(1)) + item(0x1001, batch(components)));
            return add(0x3b,
                item(0x4801, be32(id)) + item(0x4804, be32(number)) + item(0x4802, utf16(name))
                    + item(0x4b01, rate(num, den)) + item(0x4b02, be64(quint64(origin))) + item(0x4803, seq));
        }

        QList<QByteArray> timecode(const Tc &tc)
        {
            // One ID or two, in playing order. A Filler of 900000 ahead of start 1353398 places
            // 15:02:15:23 at position 900000 of the track, just where a source clip starting there
            // begins to read.
            QList<QByteArray> out;
            if (tc.filler > 0)
                out.append(add(0x09, item(0x0201, kTimecodeDef) + item(0x0202, be64(quint64(tc.filler)))));
            // The start takes eight bytes and the drop flag one, the widths a rewrite changes in
            // place without moving anything else.
            out.append(add(0x14,
                item(0x0201, kTimecodeDef) + item(0x0202, be64(1)) + item(0x1502, be16(tc.base))
                    + item(0x1501, be64(tc.start)) + item(0x1503, QByteArray(1, tc.drop ? '\1' : '\0'))));
            return out;
        }

        QByteArray clip(const QByteArray &package, quint32 trackId, qint64 start)
        {
            // Links one package to a track of another: the package ID and track ID must match
            // those given where that package is built.
            return add(0x11,
                item(0x0201, kSoundDef) + item(0x0202, be64(1)) + item(0x1201, be64(quint64(start)))
                    + item(0x1101, package) + item(0x1102, be32(trackId)));
        }

        QByteArray package(uchar type, const QByteArray &id, const QList<QByteArray> &tracks,
            const QByteArray &descriptor = {})
        {
            QByteArray items = item(0x4401, id) + item(0x4405, be64(0)) + item(0x4404, be64(0))
                + item(0x4403, batch(tracks));
            // The material package has no descriptor, so the item is left out rather than written
            // empty.
            if (!descriptor.isEmpty())
                items += item(0x4701, descriptor);
            return add(type, items);
        }
    };

    // The header metadata: primer pack and sets.
    inline QByteArray metadata(const Shape &s)
    {
        Sets sets;
        auto track = [&](quint32 id, quint32 number, const QString &name, qint64 origin,
                         const QByteArray &def, const QList<QByteArray> &components) {
            return sets.track(id, number, name, origin, def, components, s.rateNum, s.rateDen);
        };
        // Fixed before anything is built, so that a clip can name its package whatever the order
        // of building.
        const QByteArray mpId = umid(1), fpId = umid(2), tpId = umid(3);
        QList<QByteArray> packages;

        // tape package: a sound track and its timecode tracks
        if (s.tape) {
            QList<QByteArray> tracks;
            // A zero package ID and track 0 end the chain of references: the sound comes from
            // nowhere further.
            tracks.append(track(1, 1, QStringLiteral("A1"), 0, kSoundDef,
                { sets.add(0x11,
                    item(0x0201, kSoundDef) + item(0x0202, be64(1)) + item(0x1201, be64(0))
                        + item(0x1101, QByteArray(32, '\0')) + item(0x1102, be32(0))) }));
            // ID 1 is the sound track, which the file package's clip refers to, so timecode tracks
            // count from 2.
            quint32 id = 2;
            for (const Tc &tc : s.tapeTcs)
                tracks.append(track(id++, tc.trackNumber, tc.name, 0, kTimecodeDef, sets.timecode(tc)));
            const QByteArray tapeDesc = sets.add(0x2e, QByteArray());
            packages.append(sets.package(0x37, tpId, tracks, tapeDesc));
        }

        // file package: the sound track (referring to the tape) and its timecode
        {
            QList<QByteArray> tracks;
            if (s.fileTc)
                tracks.append(
                    track(1, 0, s.fileTc->name, s.fileOrigin, kTimecodeDef, sets.timecode(*s.fileTc)));
            // With a tape the clip points to its track 1 at fileClipStart; without one the chain
            // ends here.
            const QByteArray clip = s.tape
                ? sets.clip(tpId, 1, s.fileClipStart)
                : sets.add(0x11,
                    item(0x0201, kSoundDef) + item(0x0202, be64(1)) + item(0x1201, be64(0))
                        + item(0x1101, QByteArray(32, '\0')) + item(0x1102, be32(0)));
            // Track ID 2 is used again in the descriptor's linked track and in the material
            // package's clip; change them together.
            tracks.append(
                track(2, s.opAtom ? 0 : 0x16010101, QStringLiteral("A1"), s.fileOrigin, kSoundDef, { clip }));
            // The sound figures hang together: 48000 samples a second, one channel of 16 bits, 2
            // bytes a sample, hence 96000 bytes a second.
            const QByteArray desc = sets.add(0x48,
                item(0x3006, be32(2)) + item(0x3001, rate(s.rateNum, s.rateDen)) + item(0x3002, be64(1))
                    + item(0x3004, kWaveContainer) + item(0x3d03, rate(48000, 1)) + item(0x3d07, be32(1))
                    + item(0x3d01, be32(16)) + item(0x3d0a, be16(2)) + item(0x3d09, be32(96000)));
            // Packages are built from the tape upwards but listed the other way by prepending:
            // material, file, tape.
            packages.prepend(sets.package(0x37, fpId, tracks, desc));
        }

        // material package
        {
            QList<QByteArray> tracks;
            if (s.materialTc)
                tracks.append(track(1, 0, s.materialTc->name, 0, kTimecodeDef, sets.timecode(*s.materialTc)));
            tracks.append(
                track(2, 0, QStringLiteral("A1"), 0, kSoundDef, { sets.clip(fpId, 2, s.materialClipStart) }));
            packages.prepend(sets.package(0x36, mpId, tracks));
        }

        // Ties the file package to stream 1, the body SID that build() gives the body partition;
        // index SID 0 means there is no index table.
        const QByteArray ecd
            = sets.add(0x23, item(0x2701, fpId) + item(0x3f06, be32(0)) + item(0x3f07, be32(1)));
        const QByteArray storage
            = sets.add(0x18, item(0x1901, batch(packages)) + item(0x1902, batch({ ecd })));
        // The preface must precede the other sets but needs the storage set's ID, so it is built
        // last in a collection of its own. Counting from 900 keeps its ID unique as long as the
        // other sets number fewer than 900.
        Sets preface;
        preface.next = 900;
        preface.add(0x2f,
            item(0x3b02, be64(0)) + item(0x3b05, be16(258)) + item(0x3b03, storage)
                + item(0x3b09, s.opAtom ? kOpAtom : kOp1a) + item(0x3b0a, batch({ kWaveContainer }))
                + item(0x3b0b, batch({})));
        return primer() + preface.bytes + sets.bytes;
    }

    inline QByteArray partition(uchar kind, uchar status, const Shape &s, quint64 thisP, quint64 prev,
        quint64 footer, quint64 headerBytes, quint32 bodySid)
    {
        QByteArray key = hex("060e2b34020501010d01020101000000");
        // Kind is 2 for header, 3 for body and 4 for footer; status is 1 for open and incomplete,
        // 4 for closed and complete.
        key[13] = char(kind);
        key[14] = char(status);
        // All fields have a fixed width, 104 bytes in all, so a pack is 16 + 1 + 104 = 121 bytes
        // whatever the arguments. build() relies on this to work out offsets beforehand.
        const QByteArray v = be16(1) + be16(3) + be32(1) + be64(thisP) + be64(prev) + be64(footer)
            + be64(headerBytes) + be64(0) + be32(0) + be64(0) + be32(bodySid) + (s.opAtom ? kOpAtom : kOp1a)
            + batch({ kWaveContainer });
        return klv(key, v);
    }

} // namespace detail

// The whole file.
inline QByteArray build(const Shape &s)
{
    using namespace detail;
    // Each copy repeats these very bytes, instance IDs included.
    const QByteArray md = metadata(s);
    const quint64 mdSize = quint64(md.size());
    const QByteArray essence = klv(kSoundElement, QByteArray(3840, '\0')); // one frame of silence
    const int packSize = partition(2, 4, s, 0, 0, 0, 0, 0).size();

    const quint64 header = 0;
    // Offsets are reckoned before writing, since the packs point forwards as well as back. For M
    // bytes of metadata the body starts at 121 + M; the essence is 3860 bytes with key and length,
    // so the footer starts at 4102 + M, or 4102 + 2M with a body copy. A change to what is
    // appended below must be made here too.
    const quint64 body = quint64(packSize) + mdSize;
    const quint64 footer = body + quint64(packSize) + (s.bodyCopy ? mdSize : 0) + quint64(essence.size());

    QByteArray file
        = partition(2, s.headerClosed ? 4 : 1, s, header, 0, s.headerClosed ? footer : 0, mdSize, 0) + md;
    // The header byte count is nonzero only when a copy really follows the pack, as readers use it
    // to find or skip the metadata.
    file += partition(3, 4, s, body, header, s.headerClosed ? footer : 0, s.bodyCopy ? mdSize : 0, 1);
    if (s.bodyCopy)
        file += md;
    file += essence;
    file += partition(4, 4, s, footer, body, footer, s.footerCopy ? mdSize : 0, 0);
    if (s.footerCopy)
        file += md;
    // Pairs of body SID and partition offset in file order, 12 bytes each: 36 bytes for the three
    // partitions.
    const QByteArray ripValue = be32(0) + be64(header) + be32(1) + be64(body) + be32(0) + be64(footer);
    // The last four bytes of the file give the length of this whole pack, 16 + 1 + 36 + 4 = 57, so
    // a reader can step back from the end to its key. The 1 holds while the value stays under 128
    // bytes, and nothing may be appended after it.
    file += klv(
        hex("060e2b34020501010d01020101110100"), ripValue + be32(quint32(16 + 1 + ripValue.size() + 4)));
    return file;
}

} // namespace kestrune::test::mxf
