// SPDX-License-Identifier: GPL-3.0-or-later
#include "mxfreader.h"

#include "cliperror.h"
#include "container/binaryfile.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace kestrune {

namespace {

    using UL = std::array<uchar, 16>;

    constexpr qint64 kMaxRunIn = 65536; // SMPTE 377M: a run-in is shorter than 64 KiB
    constexpr qint64 kMaxKlvs = 1000000; // header metadata of real files has a few thousand sets
    // Caps more than metadata sets: readPrimer and findPartitions apply the same limit to the
    // primer pack and the random index pack. All three are loaded whole into memory, so a corrupt
    // length field cannot trigger a huge allocation.
    constexpr qint64 kMaxSetLength = 1 << 20; // a metadata set is a few hundred bytes
    constexpr int kMaxPartitions = 100000; // partitions followed at most
    constexpr int kMaxDepth = 8; // material -> file -> tape -> ... packages followed at most

    // Keys and labels compare with byte 7 (the registry version) ignored.
    bool sameLabel(const uchar *a, const uchar *b)
    {
        // Byte 7 is skipped on both sides, so a file that uses a later registry version of a key
        // still matches the constants below.
        for (int i = 0; i < 16; ++i)
            if (i != 7 && a[i] != b[i])
                return false;
        return true;
    }

    // Only 13 bytes long, because byte 13 tells the packs apart. The primer pack (0x05) and the
    // random index pack (0x11) share this prefix, so a prefix match alone does not prove a
    // partition pack.
    const uchar kPartitionPrefix[]
        = { 0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01 };
    const uchar kPrimerKey[16]
        = { 0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01, 0x05, 0x01, 0x00 };
    const uchar kRipKey[16]
        = { 0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01, 0x11, 0x01, 0x00 };
    const uchar kIndexSegmentKey[16]
        = { 0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00 };
    const uchar kFillKey[16]
        = { 0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00 };
    // structural metadata sets: 06.0e.2b.34.02.53.01.01.0d.01.01.01.01.01.<type>.00
    const uchar kSetPrefix[]
        = { 0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x01, 0x01, 0x01 };

    // The set types Structure needs to walk from packages to timecodes. Whatever maps to Other is
    // skipped by readHeaderMetadata without its value being read.
    enum class SetType {
        Other,
        Preface,
        MaterialPackage,
        SourcePackage,
        Track,
        Sequence,
        SourceClip,
        Filler,
        Timecode
    };

    SetType setType(const uchar *key)
    {
        // The 14 prefix bytes must match apart from the version byte. Byte 14 then selects the
        // type, and a nonzero byte 15 turns the key into Other.
        for (int i = 0; i < 14; ++i)
            if (i != 7 && key[i] != kSetPrefix[i])
                return SetType::Other;
        if (key[15] != 0)
            return SetType::Other;
        switch (key[14]) {
        case 0x2f:
            return SetType::Preface;
        case 0x36:
            return SetType::MaterialPackage;
        case 0x37:
            return SetType::SourcePackage;
        // The three track kinds are folded into one type, since the walk needs only their track
        // ID, edit rate, origin and sequence reference, which are looked up the same way for each.
        case 0x39: // event track
        case 0x3a: // static track
        case 0x3b: // timeline track
            return SetType::Track;
        case 0x0f:
            return SetType::Sequence;
        case 0x11:
            return SetType::SourceClip;
        case 0x09:
            return SetType::Filler;
        case 0x14:
            return SetType::Timecode;
        default:
            return SetType::Other;
        }
    }

    // Identifies a property independently of the local tag a file uses for it. The numeric value
    // serves as the hash key in Set::props.
    enum class Prop {
        InstanceUid,
        OperationalPattern,
        PackageUid,
        Tracks,
        TrackId,
        TrackNumber,
        TrackName,
        EditRate,
        Origin,
        SequenceRef,
        Components,
        Duration,
        StartPosition,
        SourcePackageId,
        SourceTrackId,
        StartTimecode,
        RoundedBase,
        DropFrame,
    };

    // One known property with two ways to recognise it: by label when the file's primer lists the
    // tag, by the static tag otherwise. propOf makes that choice.
    struct PropDef {
        Prop prop;
        quint16 tag; // the registered static tag
        uchar ul[16];
    };

    // clang-format off
    const PropDef kProps[] = {
        { Prop::InstanceUid, 0x3c0a, { 0x06,0x0e,0x2b,0x34,0x01,0x01,0x01,0x01,0x01,0x01,0x15,0x02,0x00,0x00,0x00,0x00 } },
        { Prop::OperationalPattern, 0x3b09, { 0x06,0x0e,0x2b,0x34,0x01,0x01,0x01,0x05,0x01,0x02,0x02,0x03,0x00,0x00,0x00,0x00 } },
        { Prop::PackageUid, 0x4401, { 0x06,0x0e,0x2b,0x34,0x01,0x01,0x01,0x01,0x01,0x01,0x15,0x10,0x00,0x00,0x00,0x00 } },
        { Prop::Tracks, 0x4403, { 0x06,0x0e,0x2b,0x34,0x01,0x01,0x01,0x02,0x06,0x01,0x01,0x04,0x06,0x05,0x00,0x00 } },
        { Prop::TrackId, 0x4801, { 0x06,0x0e,0x2b,0x34,0x01,0x01,0x01,0x02,0x01,0x07,0x01,0x01,0x00,0x00,0x00,0x00 } },
        { Prop::TrackNumber, 0x4804, { 0x06,0x0e,0x2b,0x34,0x01,0x01,0x01,0x02,0x01,0x04,0x01,0x03,0x00,0x00,0x00,0x00 } },
        { Prop::TrackName, 0x4802, { 0x06,0x0e,0x2b,0x34,0x01,0x01,0x01,0x02,0x01,0x07,0x01,0x02,0x01,0x00,0x00,0x00 } },
        { Prop::EditRate, 0x4b01, { 0x06,0x0e,0x2b,0x34,0x01,0x01,0x01,0x02,0x05,0x30,0x04,0x05,0x00,0x00,0x00,0x00 } },
        { Prop::Origin, 0x4b02, { 0x06,0x0e,0x2b,0x34,0x01,0x01,0x01,0x02,0x07,0x02,0x01,0x03,0x01,0x03,0x00,0x00 } },
        { Prop::SequenceRef, 0x4803, { 0x06,0x0e,0x2b,0x34,0x01,0x01,0x01,0x02,0x06,0x01,0x01,0x04,0x02,0x04,0x00,0x00 } },
        { Prop::Components, 0x1001, { 0x06,0x0e,0x2b,0x34,0x01,0x01,0x01,0x02,0x06,0x01,0x01,0x04,0x06,0x09,0x00,0x00 } },
        { Prop::Duration, 0x0202, { 0x06,0x0e,0x2b,0x34,0x01,0x01,0x01,0x02,0x07,0x02,0x02,0x01,0x01,0x03,0x00,0x00 } },
        { Prop::StartPosition, 0x1201, { 0x06,0x0e,0x2b,0x34,0x01,0x01,0x01,0x02,0x07,0x02,0x01,0x03,0x01,0x04,0x00,0x00 } },
        { Prop::SourcePackageId, 0x1101, { 0x06,0x0e,0x2b,0x34,0x01,0x01,0x01,0x02,0x06,0x01,0x01,0x03,0x01,0x00,0x00,0x00 } },
        { Prop::SourceTrackId, 0x1102, { 0x06,0x0e,0x2b,0x34,0x01,0x01,0x01,0x02,0x06,0x01,0x01,0x03,0x02,0x00,0x00,0x00 } },
        { Prop::StartTimecode, 0x1501, { 0x06,0x0e,0x2b,0x34,0x01,0x01,0x01,0x02,0x07,0x02,0x01,0x03,0x01,0x05,0x00,0x00 } },
        { Prop::RoundedBase, 0x1502, { 0x06,0x0e,0x2b,0x34,0x01,0x01,0x01,0x01,0x04,0x04,0x01,0x01,0x02,0x06,0x00,0x00 } },
        { Prop::DropFrame, 0x1503, { 0x06,0x0e,0x2b,0x34,0x01,0x01,0x01,0x01,0x04,0x04,0x01,0x01,0x05,0x00,0x00,0x00 } },
    };
    // clang-format on

    // partition pack kinds (key byte 13): 2 header, 3 body, 4 footer
    bool isPartitionPack(const uchar *key, int kind = 0)
    {
        for (int i = 0; i < 13; ++i)
            if (i != 7 && key[i] != kPartitionPrefix[i])
                return false;
        // A nonzero kind demands exactly that pack. With kind 0 the range 2 to 4 is accepted,
        // which keeps out the primer and random index packs that share the prefix.
        if (kind)
            return key[13] == kind;
        return key[13] >= 2 && key[13] <= 4;
    }

    bool isEssenceElement(const uchar *key)
    {
        // generic container items: 06.0e.2b.34.xx.xx.xx.xx.0d.01.03.01
        return key[0] == 0x06 && key[1] == 0x0e && key[2] == 0x2b && key[3] == 0x34 && key[8] == 0x0d
            && key[9] == 0x01 && key[10] == 0x03 && key[11] == 0x01;
    }

    struct Klv {
        UL key {};
        qint64 valuePos = 0;
        quint64 length = 0;
        // Meaningful only after the length has been checked against the file size. An unchecked
        // 64-bit length could turn negative in the cast and send a caller backwards.
        qint64 end() const { return valuePos + static_cast<qint64>(length); }
    };

    // Key and BER length at pos; nullopt when they do not fit in the file or the
    // length form is invalid. The value may still run past the end of the file.
    std::optional<Klv> readKlv(BinaryFile &f, qint64 pos)
    {
        // Room for the longest header accepted: a 16-byte key, one length byte and up to 8 further
        // length bytes. Near the end of the file fewer bytes are read, but at least 17 are
        // required.
        uchar head[25];
        const qint64 n = std::min<qint64>(25, f.size() - pos);
        if (pos < 0 || n < 17 || !f.readAt(pos, head, n))
            return std::nullopt;
        Klv k;
        std::memcpy(k.key.data(), head, 16);
        const uchar b = head[16];
        // Short form: the byte itself is the length, so the value starts 17 bytes after the key's
        // first byte.
        if (b < 0x80) {
            k.length = b;
            k.valuePos = pos + 17;
        } else {
            // Long form: the low seven bits say how many big-endian length bytes follow. For 83 00
            // 01 00, count is 3, the length is 256 and the value starts at pos + 20. A count of 0
            // gives no length at all and is rejected, as is one whose bytes run past what was
            // read.
            const int count = b & 0x7f;
            if (count == 0 || count > 8 || 17 + count > n)
                return std::nullopt;
            quint64 len = 0;
            for (int i = 0; i < count; ++i)
                len = (len << 8) | head[17 + i];
            k.length = len;
            k.valuePos = pos + 17 + count;
        }
        return k;
    }

    bool valueInside(const BinaryFile &f, const Klv &k)
    {
        // The unsigned comparison comes first, so that a length above the signed range is refused
        // before it is cast to qint64.
        return k.length <= static_cast<quint64>(f.size())
            && f.inside(k.valuePos, static_cast<qint64>(k.length));
    }

    using Primer = QHash<quint16, UL>;

    // The header partition pack's position: the first one within the run-in of less
    // than 64 KiB; -1 when there is none.
    qint64 findHeaderPartition(BinaryFile &f)
    {
        // The 16 extra bytes allow a key that starts near the end of the run-in range to be
        // compared whole. A shorter file is simply read to its end.
        const auto lead = f.bytesAt(0, std::min<qint64>(f.size(), kMaxRunIn + 16));
        if (!lead)
            return -1;
        const auto *d = reinterpret_cast<const uchar *>(lead->constData());
        // The first byte is tested before the full comparison because this runs for every offset
        // of the run-in. Only kind 2 counts, so a body or footer pack is not taken for the start
        // of the file.
        for (qint64 i = 0; i + 16 <= lead->size(); ++i)
            if (d[i] == 0x06 && isPartitionPack(d + i, 2))
                return i;
        return -1;
    }

    // The primer pack's batch of local tag -> UL entries, added to `primer`.
    void readPrimer(BinaryFile &f, const Klv &k, Primer &primer)
    {
        if (k.length < 8 || k.length > kMaxSetLength)
            return;
        const auto v = f.bytesAt(k.valuePos, static_cast<qint64>(k.length));
        if (!v)
            return;
        const auto *d = reinterpret_cast<const uchar *>(v->constData());
        const quint32 items = qFromBigEndian<quint32>(d);
        const quint32 itemLen = qFromBigEndian<quint32>(d + 4);
        // Each entry is a 2-byte tag plus a 16-byte label, hence 18. The item count is checked
        // against the bytes present: a value of 44 bytes holds (44 - 8) / 18 = 2 entries, and a
        // claimed 3 makes the whole pack ignored.
        if (itemLen != 18 || items > (k.length - 8) / 18)
            return;
        for (quint32 i = 0; i < items; ++i) {
            const uchar *e = d + 8 + 18 * i;
            UL ul;
            std::memcpy(ul.data(), e + 2, 16);
            // A tag listed twice keeps its last label, because insert replaces the earlier entry.
            primer.insert(qFromBigEndian<quint16>(e), ul);
        }
    }

    // One local item of a set: its value and where the value lies in the file.
    struct Item {
        // Absolute file offset of the value, not an offset within the set. component() passes it
        // on as startPos and dropPos, from which planStart builds its writes.
        qint64 pos = 0;
        QByteArray value;
    };

    // One decoded metadata set. Sets refer to each other by 16-byte instance UID, and Structure
    // resolves those references.
    struct Set {
        SetType type = SetType::Other;
        // File offset of the set's key, not of its value.
        qint64 position = 0;
        QHash<int, Item> props; // by Prop

        const Item *get(Prop p) const
        {
            // A missing property gives nullptr. The pointer leads into the hash, so it holds only
            // while the set is left unmodified.
            auto it = props.constFind(static_cast<int>(p));
            return it == props.constEnd() ? nullptr : &*it;
        }
        template <typename T> std::optional<T> be(Prop p) const
        {
            const Item *i = get(p);
            // The stored size must equal sizeof(T) exactly. A 4-byte value asked for as 8 bytes
            // counts as missing and is not widened, so callers fall back to their defaults.
            if (!i || i->value.size() != static_cast<qsizetype>(sizeof(T)))
                return std::nullopt;
            return qFromBigEndian<T>(i->value.constData());
        }
        QByteArray bytes(Prop p, int size) const
        {
            // An empty array stands for both a missing property and one of the wrong size.
            const Item *i = get(p);
            return i && i->value.size() == size ? i->value : QByteArray();
        }
        // a batch or array of 16-byte references
        QList<QByteArray> refs(Prop p) const
        {
            QList<QByteArray> out;
            const Item *i = get(p);
            if (!i || i->value.size() < 8)
                return out;
            const char *d = i->value.constData();
            const quint32 count = qFromBigEndian<quint32>(d);
            const quint32 size = qFromBigEndian<quint32>(d + 4);
            // The value opens with a 4-byte count and a 4-byte item size. With 40 bytes there is
            // room for (40 - 8) / 16 = 2 references, so a count of 3 yields an empty list and not
            // a partial one.
            if (size != 16 || count > static_cast<quint32>((i->value.size() - 8) / 16))
                return out;
            for (quint32 k = 0; k < count; ++k)
                out.append(i->value.mid(8 + 16 * k, 16));
            return out;
        }
    };

    std::optional<Prop> propOf(quint16 tag, const Primer &primer)
    {
        // The primer has the last word on the tags it lists. If it maps 0x1501 to an unrelated
        // label, the tag is not read as StartTimecode, and if it maps some other tag to the
        // StartTimecode label, that tag is. The static number counts only for tags the primer
        // leaves out.
        auto it = primer.constFind(tag);
        for (const PropDef &p : kProps) {
            if (it != primer.constEnd() ? sameLabel(it->data(), p.ul) : tag == p.tag)
                return p.prop;
        }
        return std::nullopt;
    }

    std::optional<Set> readSet(BinaryFile &f, qint64 setPos, const Klv &k, SetType type, const Primer &primer)
    {
        if (k.length > kMaxSetLength)
            return std::nullopt;
        const auto v = f.bytesAt(k.valuePos, static_cast<qint64>(k.length));
        if (!v)
            return std::nullopt;
        Set s;
        s.type = type;
        s.position = setPos;
        const auto *d = reinterpret_cast<const uchar *>(v->constData());
        qint64 i = 0;
        // Items are a 2-byte tag, a 2-byte length and the value, back to back. With the set's
        // value at file offset 1000 and an item at i = 20, its value lies at 1024, and a length of
        // 8 puts the next item at i = 32.
        while (i + 4 <= v->size()) {
            const quint16 tag = qFromBigEndian<quint16>(d + i);
            const quint16 len = qFromBigEndian<quint16>(d + i + 2);
            const qint64 at = i + 4;
            // An item that overruns the set ends the walk, but the items read before it are kept.
            if (at + len > v->size())
                break;
            // The first occurrence of a property wins. Unknown tags are stepped over by their
            // length.
            if (const auto p = propOf(tag, primer); p && !s.props.contains(static_cast<int>(*p)))
                s.props.insert(static_cast<int>(*p), Item { k.valuePos + at, v->mid(at, len) });
            i = at + len;
        }
        return s;
    }

    // The header metadata after the partition pack `pp`: the primer pack, then the
    // sets, up to HeaderByteCount bytes or the first partition pack, essence element,
    // index segment or random index pack.
    QList<Set> readHeaderMetadata(BinaryFile &f, const Klv &pp, quint64 headerByteCount)
    {
        QList<Set> sets;
        // Filled when the primer pack is met. Sets read before that point are decoded with static
        // tags only, so the reading order matters.
        Primer primer;
        qint64 pos = pp.end();
        qint64 end = f.size();
        bool first = true;
        for (qint64 count = 0; count < kMaxKlvs; ++count) {
            const auto k = readKlv(f, pos);
            // Also what makes k->end() below usable: past this check the value lies within the
            // file, so pos grows with each step and never leaves it.
            if (!k || k->length > static_cast<quint64>(f.size() - k->valuePos))
                break;
            const uchar *key = k->key.data();
            if (first) {
                // HeaderByteCount counts from the first byte after the partition pack,
                // or (as FFmpeg writes it) after the fill that follows the pack.
                first = false;
                qint64 base = pos;
                // With the pack ending at 124, a fill up to 512 and a count of 16384, the limit
                // becomes 16896 and not 16508. Should the count have included the fill, the limit
                // is too late by the fill's length, and the key checks below still stop the loop.
                if (sameLabel(key, kFillKey))
                    base = k->end();
                // A count of zero, or one as large as the file, is not usable as a limit. The end
                // then stays at the file size and only the key checks stop the loop.
                if (headerByteCount > 0 && headerByteCount < static_cast<quint64>(f.size()))
                    end = std::min<qint64>(f.size(), base + static_cast<qint64>(headerByteCount));
            }
            // The limit applies to where a KLV starts, so one that begins before the end is still
            // read whole.
            if (pos >= end || isPartitionPack(key) || isEssenceElement(key) || sameLabel(key, kRipKey)
                || sameLabel(key, kIndexSegmentKey))
                break;

            if (sameLabel(key, kPrimerKey)) {
                readPrimer(f, *k, primer);
            } else if (const SetType t = setType(key); t != SetType::Other) {
                // A set that is too long or cannot be read is left out, and the walk goes on with
                // the next one.
                if (auto s = readSet(f, pos, *k, t, primer))
                    sets.append(std::move(*s));
            }
            pos = k->end();
        }
        return sets;
    }

    // -- partitions ------------------------------------------------------------------

    struct PackFields {
        // Its end() is where readHeaderMetadata starts looking for the header metadata.
        Klv klv;
        int kind = 0;
        quint64 thisPartition = 0;
        // Links this pack to the one before it. findPartitions follows these links backwards from
        // the footer.
        quint64 previousPartition = 0;
        quint64 footerPartition = 0;
        quint64 headerByteCount = 0;
    };

    std::optional<PackFields> readPack(BinaryFile &f, qint64 pos)
    {
        const auto k = readKlv(f, pos);
        // The four offsets and counts read below end at byte 40 of the value, so a shorter pack is
        // refused. The pack must also lie wholly inside the file.
        if (!k || !isPartitionPack(k->key.data()) || k->length < 40 || !valueInside(f, *k))
            return std::nullopt;
        PackFields p;
        p.klv = *k;
        p.kind = k->key[13];
        p.thisPartition = f.be<quint64>(k->valuePos + 8).value_or(0);
        p.previousPartition = f.be<quint64>(k->valuePos + 16).value_or(0);
        // Zero when the read fails, and findPartitions treats a zero offset as unknown.
        p.footerPartition = f.be<quint64>(k->valuePos + 24).value_or(0);
        p.headerByteCount = f.be<quint64>(k->valuePos + 32).value_or(0);
        return p;
    }

    // The partition packs of the file, keyed by position: the header, the footer the
    // header names (or the random index pack's), every partition the random index
    // pack lists, and every one reached back from the footer through the
    // PreviousPartition fields. Offsets in the file count from the header partition.
    QMap<qint64, PackFields> findPartitions(
        BinaryFile &f, qint64 headerPos, const PackFields &header, qint64 *footer)
    {
        QMap<qint64, PackFields> found;
        found.insert(headerPos, header);
        // Looks up or reads the pack at an offset relative to the header partition and records it
        // in `found`. Zero is refused: it means either an unset field or the header itself, which
        // is already recorded. When a kind is given, a pack of another kind is neither returned
        // nor added.
        auto at = [&](quint64 rel, int kind = 0) -> std::optional<PackFields> {
            if (rel == 0 || rel >= static_cast<quint64>(f.size() - headerPos))
                return std::nullopt;
            const qint64 pos = headerPos + static_cast<qint64>(rel);
            if (auto it = found.constFind(pos); it != found.constEnd())
                return (kind == 0 || it->kind == kind) ? std::optional<PackFields>(*it) : std::nullopt;
            auto p = readPack(f, pos);
            if (!p || (kind && p->kind != kind))
                return std::nullopt;
            found.insert(pos, *p);
            return p;
        };

        *footer = 0;
        // The header's offset is believed only if a footer pack really stands there. Otherwise the
        // footer stays 0 until the random index pack supplies one.
        if (at(header.footerPartition, 4))
            *footer = headerPos + static_cast<qint64>(header.footerPartition);

        // the random index pack at the end of the file
        const auto ripLen = f.be<quint32>(f.size() - 4);
        // The last four bytes of the file hold the length of the whole random index pack, key
        // included. The least possible is 21: a 16-key-byte start, one length byte and these four
        // bytes. In a file without such a pack they are arbitrary, hence the key check that
        // follows.
        if (ripLen && *ripLen >= 21 && *ripLen <= f.size()) {
            const auto rip = readKlv(f, f.size() - *ripLen);
            if (rip && sameLabel(rip->key.data(), kRipKey) && valueInside(f, *rip)
                && rip->length <= kMaxSetLength) {
                const auto v = f.bytesAt(rip->valuePos, static_cast<qint64>(rip->length));
                // Entries are 12 bytes with the offset in the last 8. Two partitions make a
                // 28-byte value: entries at 0 and 12, while the trailing length at 24 is too short
                // to pass for a third.
                for (qsizetype off = 0; v && off + 12 <= v->size() && found.size() < kMaxPartitions;
                     off += 12) {
                    const quint64 rel = qFromBigEndian<quint64>(v->constData() + off + 4);
                    // A footer listed here replaces the one the header named, and the last footer
                    // listed wins.
                    if (const auto p = at(rel); p && p->kind == 4)
                        *footer = headerPos + static_cast<qint64>(rel);
                }
            }
        }

        // back from the footer (or from the last partition found) to the header
        qint64 pos = *footer ? *footer : found.lastKey();
        QSet<qint64> seen;
        // Picks up partitions that neither the header nor the random index pack mentions. `pos` is
        // always a key of `found` at this point.
        while (pos > headerPos && !seen.contains(pos) && seen.size() < kMaxPartitions) {
            seen.insert(pos);
            const quint64 prev = found.value(pos).previousPartition;
            const qint64 prevPos = headerPos + static_cast<qint64>(prev);
            // Each link must lead to a lower offset, so a damaged file cannot make the walk
            // circle. A link of 0 is refused by at(), which ends the walk at the header.
            if (prevPos >= pos || !at(prev))
                break;
            pos = prevPos;
        }
        return found;
    }

    // -- the structure of one copy of the header metadata ------------------------------

    struct Rate {
        qint64 num = 25;
        qint64 den = 1;
    };

    // 1000/1001 rates count frames like their whole rate (30000/1001 as 30)
    Rate normalized(Rate r)
    {
        // Zero or negative parts fall back to 25/1, which keeps convert from dividing by zero.
        if (r.num <= 0 || r.den <= 0)
            return { 25, 1 };
        if (r.den % 1001 == 0 && r.num % 1000 == 0)
            return { r.num / 1000, r.den / 1001 };
        return r;
    }

    // `x` units at rate `from` counted at rate `to`, rounded to the nearest
    qint64 convert(qint64 x, Rate from, Rate to)
    {
        from = normalized(from);
        to = normalized(to);
        // Both rates are positive here, so num and den are too. From 25 to 30 frames a second the
        // factor is 30/25, and x = 100 becomes 3000 / 25 = 120.
        const qint64 num = to.num * from.den;
        const qint64 den = to.den * from.num;
        if (num == den)
            return x;
        // The bound keeps x * num and the doubled remainder within 64 bits. Larger values take the
        // long double path below.
        if (num != 0 && std::llabs(x) < std::numeric_limits<qint64>::max() / 4 / std::llabs(num)) {
            const qint64 p = x * num;
            const qint64 q = p / den;
            const qint64 r = p % den;
            // A remainder of half or more rounds away from zero. Going from 24 to 25, x = 12 gives
            // 300 / 24 = 12 with remainder 12, hence 13, and x = -12 gives -13.
            return 2 * std::llabs(r) >= den ? q + (p < 0 ? -1 : 1) : q;
        }
        return std::llround(static_cast<long double>(x) * num / den);
    }

    class Structure {
    public:
        // Keeps a reference to `sets` and no copy, so the list must outlive the object and stay
        // unchanged: the set indexes stored here point into it.
        Structure(const QList<Set> &sets, int copy)
            : m_sets(sets)
            , m_copy(copy)
        {
            for (int i = 0; i < m_sets.size(); ++i) {
                const QByteArray uid = m_sets[i].bytes(Prop::InstanceUid, 16);
                // With a duplicate instance UID the first set in the file is the one references
                // resolve to.
                if (!uid.isEmpty() && !m_byUid.contains(uid))
                    m_byUid.insert(uid, i);
                if (m_sets[i].type == SetType::MaterialPackage || m_sets[i].type == SetType::SourcePackage)
                    m_packages.append(i);
                if (m_sets[i].type == SetType::Preface) {
                    const QByteArray op = m_sets[i].bytes(Prop::OperationalPattern, 16);
                    // 06.0e.2b.34.04.01.01.xx.0d.01.02.01.10.xx.xx.xx
                    if (op.size() == 16 && static_cast<uchar>(op[8]) == 0x0d
                        && static_cast<uchar>(op[12]) == 0x10)
                        m_opAtom = true;
                }
            }
        }

        bool opAtom() const { return m_opAtom; }

        QList<MxfTimecodeComponent> timecodes()
        {
            // Must come before placeTimecodes, which indexes m_placement by package; that list is
            // empty until now.
            placePackages();
            QHash<int, MxfTimecodeComponent> placed; // by set index
            for (int pi = 0; pi < m_packages.size(); ++pi)
                placeTimecodes(pi, placed);
            QList<MxfTimecodeComponent> out;
            // Output follows the file order of the sets. A timecode set that no package's tracks
            // lead to is still returned, with only the fields component() fills in.
            for (int i = 0; i < m_sets.size(); ++i) {
                if (m_sets[i].type != SetType::Timecode)
                    continue;
                out.append(placed.contains(i) ? placed.value(i) : component(i));
            }
            return out;
        }

    private:
        struct Placement {
            MxfPackageKind kind = MxfPackageKind::None;
            Rate rate; // of the track the offset counts in
            // The package's position at the start of the material: what has to be added to a
            // timecode's start in that package to get the value seen there.
            qint64 offset = 0; // edit units of `rate`
        };

        const Set *set(const QByteArray &uid) const
        {
            auto it = m_byUid.constFind(uid);
            return it == m_byUid.constEnd() ? nullptr : &m_sets[*it];
        }
        int indexOf(const QByteArray &uid) const { return m_byUid.value(uid, -1); }

        QList<int> tracks(int package) const
        {
            QList<int> out;
            // References that do not resolve, or that lead to something other than a track, are
            // dropped silently.
            for (const QByteArray &r : m_sets[m_packages[package]].refs(Prop::Tracks)) {
                const int i = indexOf(r);
                if (i >= 0 && m_sets[i].type == SetType::Track)
                    out.append(i);
            }
            return out;
        }

        // the components of a track's sequence (or the one component it refers to)
        QList<int> components(int track) const
        {
            QList<int> out;
            const int s = indexOf(m_sets[track].bytes(Prop::SequenceRef, 16));
            if (s < 0)
                return out;
            if (m_sets[s].type != SetType::Sequence) {
                out.append(s);
                return out;
            }
            for (const QByteArray &r : m_sets[s].refs(Prop::Components)) {
                const int i = indexOf(r);
                if (i >= 0)
                    out.append(i);
            }
            return out;
        }

        Rate editRate(int track) const
        {
            const Set &t = m_sets[track];
            const Item *i = t.get(Prop::EditRate);
            // A missing or malformed edit rate gives the 25/1 default of Rate.
            if (!i || i->value.size() != 8)
                return {};
            return { qFromBigEndian<qint32>(i->value.constData()),
                qFromBigEndian<qint32>(i->value.constData() + 4) };
        }

        // the package and track a track's first source clip refers to
        std::optional<std::pair<int, int>> referenced(int track, qint64 *startPosition) const
        {
            // Only the first source clip is considered. If it does not lead to a track in this
            // copy, later clips are not tried.
            for (int c : components(track)) {
                if (m_sets[c].type != SetType::SourceClip)
                    continue;
                const QByteArray umid = m_sets[c].bytes(Prop::SourcePackageId, 32);
                const auto trackId = m_sets[c].be<quint32>(Prop::SourceTrackId);
                // An absent or all-zero package ID, or a missing track ID, ends the chain of
                // references.
                if (umid.isEmpty() || umid == QByteArray(32, '\0') || !trackId)
                    return std::nullopt;
                *startPosition = m_sets[c].be<qint64>(Prop::StartPosition).value_or(0);
                // If a package with the right ID lacks the wanted track, the search goes on with
                // any other package that carries the same ID.
                for (int pi = 0; pi < m_packages.size(); ++pi) {
                    if (m_sets[m_packages[pi]].bytes(Prop::PackageUid, 32) != umid)
                        continue;
                    for (int t : tracks(pi))
                        if (m_sets[t].be<quint32>(Prop::TrackId) == trackId)
                            return std::make_pair(pi, t);
                }
                return std::nullopt;
            }
            return std::nullopt;
        }

        // Follows the source clips from the material packages down: the first material
        // track that reaches a package decides that package's offset.
        void placePackages()
        {
            m_placement = QList<Placement>(m_packages.size());
            // Material packages are marked before any chain is followed. A clip that refers to one
            // then meets an already placed package and stops.
            for (int pi = 0; pi < m_packages.size(); ++pi)
                if (m_sets[m_packages[pi]].type == SetType::MaterialPackage)
                    m_placement[pi].kind = MxfPackageKind::Material;
            for (int pi = 0; pi < m_packages.size(); ++pi) {
                if (m_placement[pi].kind != MxfPackageKind::Material)
                    continue;
                for (int t : tracks(pi)) {
                    int track = t;
                    qint64 offset = 0; // edit units of `track`
                    for (int depth = 0; depth < kMaxDepth; ++depth) {
                        qint64 startPosition = 0;
                        const auto ref = referenced(track, &startPosition);
                        if (!ref)
                            break;
                        const auto [package, refTrack] = *ref;
                        // The first chain to arrive keeps the package. The same test ends
                        // reference loops, since every package passed on the way has been placed.
                        if (m_placement[package].kind != MxfPackageKind::None)
                            break;
                        const qint64 origin = m_sets[refTrack].be<qint64>(Prop::Origin).value_or(0);
                        // startPosition and offset both count in units of `track`, so they are
                        // added before the conversion, while origin counts in units of refTrack
                        // and is added after it. At equal rates and zero origins, a start of 50
                        // into the file package and then 100 into the next gives offsets 50 and
                        // 150.
                        offset
                            = convert(startPosition + offset, editRate(track), editRate(refTrack)) + origin;
                        m_placement[package] = { depth == 0 ? MxfPackageKind::File : MxfPackageKind::Physical,
                            editRate(refTrack), offset };
                        track = refTrack;
                    }
                }
            }
            // a source package no material track reaches: its own start
            for (Placement &p : m_placement)
                if (p.kind == MxfPackageKind::None)
                    p.kind = MxfPackageKind::File;
        }

        MxfTimecodeComponent component(int index) const
        {
            const Set &s = m_sets[index];
            MxfTimecodeComponent tc;
            tc.setPosition = s.position;
            tc.copy = m_copy;
            tc.instanceUid = s.bytes(Prop::InstanceUid, 16);
            // The position is recorded only for a value of exactly 8 bytes, so that a start
            // rewritten in place has the size of the old one.
            if (const Item *i = s.get(Prop::StartTimecode); i && i->value.size() == 8) {
                tc.start = qFromBigEndian<quint64>(i->value.constData());
                tc.startPos = i->pos;
            }
            tc.roundedBase = s.be<quint16>(Prop::RoundedBase);
            if (const Item *i = s.get(Prop::DropFrame); i && i->value.size() == 1) {
                tc.drop = i->value.at(0) != 0;
                tc.dropPos = i->pos;
            }
            return tc;
        }

        static bool auxiliaryName(const QString &name)
        {
            return name.startsWith(QLatin1String("aux"), Qt::CaseInsensitive);
        }

        void placeTimecodes(int package, QHash<int, MxfTimecodeComponent> &placed) const
        {
            const Placement &where = m_placement[package];
            bool havePrimary = false;
            // Depends on the order of tracks and components: the first suitable timecode in the
            // package becomes its primary, and the others placed here become auxiliary.
            for (int t : tracks(package)) {
                qint64 filler = 0;
                bool firstOnTrack = true;
                for (int c : components(t)) {
                    if (m_sets[c].type == SetType::Filler) {
                        // Filler in front of a timecode delays it on its track. The sum is kept in
                        // tc.filler, and a timecode with filler before it cannot be the primary.
                        filler += m_sets[c].be<qint64>(Prop::Duration).value_or(0);
                        continue;
                    }
                    // A timecode set reached from several tracks or packages keeps the first
                    // placement.
                    if (m_sets[c].type != SetType::Timecode || placed.contains(c))
                        continue;
                    MxfTimecodeComponent tc = component(c);
                    tc.package = where.kind;
                    tc.packageIndex = package;
                    tc.trackId = m_sets[t].be<quint32>(Prop::TrackId).value_or(0);
                    tc.trackNumber = m_sets[t].be<quint32>(Prop::TrackNumber).value_or(0);
                    if (const Item *n = m_sets[t].get(Prop::TrackName)) {
                        QString name;
                        // The name is big-endian 16-bit text. It ends at a zero character or at
                        // the end of the value, and an odd last byte is ignored.
                        for (qsizetype k = 0; k + 1 < n->value.size(); k += 2) {
                            const char16_t ch = qFromBigEndian<quint16>(n->value.constData() + k);
                            if (ch == 0)
                                break;
                            name.append(QChar(ch));
                        }
                        tc.trackName = name;
                    }
                    tc.filler = filler;
                    // Restates the package offset in frames of this timecode. At 25 units a
                    // second, an offset of 50 becomes 100 for a rounded base of 50. Without a
                    // usable base, or in a material package, the offset is left at its default.
                    if (tc.roundedBase && *tc.roundedBase > 0 && where.kind != MxfPackageKind::Material)
                        tc.offset = convert(where.offset, where.rate, Rate { *tc.roundedBase, 1 });
                    // Only for the operational pattern detected in the constructor are track
                    // numbers 2 to 7 taken as auxiliary. Elsewhere the position on the track, the
                    // filler and the name decide.
                    const bool numberedAux = m_opAtom && tc.trackNumber >= 2 && tc.trackNumber <= 7;
                    const bool candidate
                        = firstOnTrack && filler == 0 && !numberedAux && !auxiliaryName(tc.trackName);
                    if (candidate && !havePrimary) {
                        tc.primary = true;
                        havePrimary = true;
                    } else {
                        tc.auxiliary = true;
                    }
                    firstOnTrack = false;
                    placed.insert(c, tc);
                }
            }
        }

        const QList<Set> &m_sets;
        int m_copy = 0;
        QHash<QByteArray, int> m_byUid;
        // Package indexes used throughout the class are positions in this list, not set indexes.
        QList<int> m_packages; // set indexes of the packages, in file order
        QList<Placement> m_placement; // per package
        bool m_opAtom = false;
    };

} // namespace

MxfReader::MxfReader(const QString &path)
{
    BinaryFile f(path);
    if (!f.isOpen())
        throw ClipError(path, QStringLiteral("cannot be opened (%1)").arg(f.errorString()));

    const qint64 headerPos = findHeaderPartition(f);
    if (headerPos < 0)
        throw ClipError(path, QStringLiteral("no MXF header partition"));
    runIn = headerPos;

    const auto header = readPack(f, headerPos);
    if (!header)
        throw ClipError(path, QStringLiteral("damaged MXF header partition pack"));

    const QMap<qint64, PackFields> found = findPartitions(f, headerPos, *header, &footerpos);
    // The map is sorted and holds no position below the header, so the header partition comes
    // first and becomes copy 0.
    for (auto it = found.constBegin(); it != found.constEnd(); ++it) {
        // Recorded before any check, so the list also contains partitions without header metadata.
        partitions.append(MxfPartition { it.key(), it->kind, it->headerByteCount });
        // the header partition is always read: some writers leave its HeaderByteCount 0
        if (it->headerByteCount == 0 && it.key() != headerPos)
            continue;
        const QList<Set> sets = readHeaderMetadata(f, it->klv, it->headerByteCount);
        // The copy number is the index this copy gets in `copies`. A partition skipped below
        // appends nothing, and its number goes to the next one.
        Structure s(sets, static_cast<int>(copies.size()));
        const QList<MxfTimecodeComponent> inCopy = s.timecodes();
        // A later partition without timecodes is dropped, whereas the header partition is kept
        // even when it has none.
        if (it.key() != headerPos && inCopy.isEmpty())
            continue;
        opAtom = opAtom || s.opAtom();
        copies.append(it.key());
        timecodes += inCopy;
    }
    reads = f.reads();
}

qint64 mxfDayFrames(int roundedBase, bool drop)
{
    const qint64 whole = static_cast<qint64>(roundedBase) * 86400;
    // A day has 1440 minutes, 144 of them tenth minutes, so 1296 minutes skip 2 labels each: 2592
    // at base 30. That leaves 2592000 - 2592 = 2589408 frames, and 5178816 at base 60. A base such
    // as 25 ignores the drop flag.
    if (drop && roundedBase % 30 == 0)
        return whole - 2592 * (roundedBase / 30); // 2 (4 at 60) labels a minute, not every tenth
    return whole;
}

const MxfTimecodeComponent *MxfReader::reference(int copy) const
{
    // The order of kinds is the order of preference: a material package's primary timecode beats
    // one in a file package, and so on. Within a kind the first in the list wins.
    for (MxfPackageKind kind :
        { MxfPackageKind::Material, MxfPackageKind::File, MxfPackageKind::Physical, MxfPackageKind::None }) {
        for (const MxfTimecodeComponent &tc : timecodes) {
            // Requires both a start value and its file offset, so planStart can rely on them in
            // the component it gets.
            if (tc.copy != copy || tc.package != kind || tc.auxiliary || !tc.start || !tc.startPos)
                continue;
            // Components outside any package have no primary, so the first of them will do as a
            // last resort. The pointer returned leads into `timecodes` and lasts only as long as
            // that list is unchanged.
            if (kind == MxfPackageKind::None || tc.primary)
                return &tc;
        }
    }
    return nullptr;
}

namespace {

    QString packageName(MxfPackageKind k)
    {
        switch (k) {
        case MxfPackageKind::Material:
            return QStringLiteral("material package");
        case MxfPackageKind::File:
            return QStringLiteral("file source package");
        case MxfPackageKind::Physical:
            return QStringLiteral("physical source package");
        case MxfPackageKind::None:
            break;
        }
        return QStringLiteral("timecode component");
    }

} // namespace

std::optional<QList<MxfStartWrite>> MxfReader::planStart(qint64 frames, bool drop, QString *why) const
{
    // `why` may be null. A failure in any copy returns no list at all, so the caller never gets a
    // plan that covers only some of the copies.
    auto fail = [why](const QString &text) -> std::optional<QList<MxfStartWrite>> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    QList<MxfStartWrite> writes;
    for (int copy = 0; copy < copies.size(); ++copy) {
        const MxfTimecodeComponent *ref = reference(copy);
        // A copy without a usable reference timecode adds no writes, and the other copies are
        // still planned.
        if (!ref)
            continue;
        const qint64 refBase = ref->roundedBase && *ref->roundedBase > 0 ? *ref->roundedBase : 0;
        // The shift in frames of the reference timecode. The copy's other timecodes move by the
        // same duration, which preserves their distance from it.
        const qint64 delta = frames - *ref->shown();
        for (const MxfTimecodeComponent &tc : timecodes) {
            if (tc.copy != copy || tc.auxiliary || !tc.start || !tc.startPos)
                continue;
            // A timecode without its own base is taken to count like the reference. Both may be 0
            // when neither is known.
            const qint64 base = tc.roundedBase && *tc.roundedBase > 0 ? *tc.roundedBase : refBase;
            qint64 shown = frames;
            // Compares addresses, which works because reference() returns a pointer into this same
            // list. The reference itself takes the requested value without any conversion.
            if (&tc != ref) {
                // The shift must come out whole in the other base. From reference base 50 to base
                // 25, a shift of 3 gives 75 / 50 and fails, while a shift of 4 gives exactly 2.
                if (base != refBase && (refBase == 0 || (delta * base) % refBase != 0))
                    return fail(
                        QStringLiteral("its %1 counts %2 frames a second: it cannot be moved by whole "
                                       "frames along with the %3 (%4 frames a second)")
                            .arg(packageName(tc.package))
                            .arg(base)
                            .arg(packageName(ref->package))
                            .arg(refBase));
                const qint64 d = base == refBase ? delta : delta * base / refBase;
                const qint64 day = mxfDayFrames(static_cast<int>(base), drop && base % 30 == 0);
                shown = *tc.shown() + d;
                if (day > 0) {
                    // Wraps around midnight. At base 25 a day has 2160000 frames, so a value of 10
                    // shifted by -50 becomes -40 and then 2159960. The remainder of a negative
                    // number is negative in C++, hence the correction.
                    shown %= day;
                    if (shown < 0)
                        shown += day;
                }
            }
            // Turns the value to be seen at the start of the material back into the one kept in
            // the file. To show 90000 with an offset of 100 and no filler, 89900 is stored; to
            // show 50 would take -50, which is refused.
            const qint64 stored = shown - tc.offset + tc.filler;
            if (stored < 0)
                return fail(
                    QStringLiteral("its %1 starts %2 frames into its timecode, later than the new start: "
                                   "its timecode would have to be negative")
                        .arg(packageName(tc.package))
                        .arg(tc.offset));
            // The drop flag follows each timecode's own base: with drop requested, one at base 25
            // still gets false.
            writes.append({ *tc.startPos, stored, tc.dropPos, drop && base % 30 == 0, tc.package, copy });
        }
    }
    if (writes.isEmpty())
        return fail(QStringLiteral("no start timecode found in the MXF header metadata"));
    return writes;
}

} // namespace kestrune
