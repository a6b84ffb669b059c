// SPDX-License-Identifier: GPL-3.0-or-later
#include "mxfreader.h"

#include "cliperror.h"
#include "container/binaryfile.h"

#include <QHash>
#include <cstring>

namespace kestrune {

namespace {

    using UL = std::array<uchar, 16>;

    constexpr qint64 kMaxRunIn = 65536; // SMPTE 377M: a run-in is shorter than 64 KiB
    constexpr qint64 kMaxKlvs = 1000000; // header metadata of real files has a few thousand sets
    constexpr qint64 kMaxSetLength = 1 << 20; // a timecode component set is about 80 bytes

    // Keys and labels compare with byte 7 (the registry version) ignored.
    bool sameLabel(const uchar *a, const uchar *b)
    {
        for (int i = 0; i < 16; ++i)
            if (i != 7 && a[i] != b[i])
                return false;
        return true;
    }

    const uchar kPartitionPrefix[]
        = { 0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01 };
    const uchar kPrimerKey[16]
        = { 0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01, 0x05, 0x01, 0x00 };
    const uchar kTimecodeComponentKey[16]
        = { 0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x01, 0x01, 0x01, 0x14, 0x00 };
    const uchar kRipKey[16]
        = { 0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01, 0x11, 0x01, 0x00 };
    const uchar kIndexSegmentKey[16]
        = { 0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00 };
    const uchar kFillKey[16]
        = { 0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00 };
    const uchar kStartTimecodeUL[16]
        = { 0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x07, 0x02, 0x01, 0x03, 0x01, 0x05, 0x00, 0x00 };
    const uchar kRoundedBaseUL[16]
        = { 0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x04, 0x01, 0x01, 0x02, 0x06, 0x00, 0x00 };
    const uchar kDropFrameUL[16]
        = { 0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x04, 0x01, 0x01, 0x05, 0x00, 0x00, 0x00 };

    // partition pack kinds (key byte 13): 2 header, 3 body, 4 footer
    bool isPartitionPack(const uchar *key, int kind = 0)
    {
        for (int i = 0; i < 13; ++i)
            if (i != 7 && key[i] != kPartitionPrefix[i])
                return false;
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
    };

    // Key and BER length at pos; nullopt when they do not fit in the file or the
    // length form is invalid. The value may still run past the end of the file.
    std::optional<Klv> readKlv(BinaryFile &f, qint64 pos)
    {
        uchar head[25];
        const qint64 n = std::min<qint64>(25, f.size() - pos);
        if (n < 17 || !f.readAt(pos, head, n))
            return std::nullopt;
        Klv k;
        std::memcpy(k.key.data(), head, 16);
        const uchar b = head[16];
        if (b < 0x80) {
            k.length = b;
            k.valuePos = pos + 17;
        } else {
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
        return k.length <= static_cast<quint64>(f.size())
            && f.inside(k.valuePos, static_cast<qint64>(k.length));
    }

    using Primer = QHash<quint16, UL>;

    // The header partition pack's position: the first one within the run-in of less
    // than 64 KiB; -1 when there is none.
    qint64 findHeaderPartition(BinaryFile &f)
    {
        const auto lead = f.bytesAt(0, std::min<qint64>(f.size(), kMaxRunIn + 16));
        if (!lead)
            return -1;
        const auto *d = reinterpret_cast<const uchar *>(lead->constData());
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
        if (itemLen != 18 || items > (k.length - 8) / 18)
            return;
        for (quint32 i = 0; i < items; ++i) {
            const uchar *e = d + 8 + 18 * i;
            UL ul;
            std::memcpy(ul.data(), e + 2, 16);
            primer.insert(qFromBigEndian<quint16>(e), ul);
        }
    }

    // The properties of the Timecode Component set at `setPos`, each with where its
    // value lies in the file; nullopt when the set cannot be read.
    std::optional<MxfTimecodeComponent> readTimecodeComponent(
        BinaryFile &f, qint64 setPos, const Klv &k, const Primer &primer)
    {
        if (k.length > kMaxSetLength)
            return std::nullopt;
        const auto v = f.bytesAt(k.valuePos, static_cast<qint64>(k.length));
        if (!v)
            return std::nullopt;
        MxfTimecodeComponent tc;
        tc.setPosition = setPos;
        const auto *d = reinterpret_cast<const uchar *>(v->constData());
        qint64 i = 0;
        while (i + 4 <= v->size()) {
            const quint16 tag = qFromBigEndian<quint16>(d + i);
            const quint16 len = qFromBigEndian<quint16>(d + i + 2);
            const qint64 at = i + 4;
            if (at + len > v->size())
                break;
            auto it = primer.constFind(tag);
            const bool known = it != primer.constEnd();
            auto is = [&](const uchar *ul, quint16 staticTag) {
                return known ? sameLabel(it->data(), ul) : tag == staticTag;
            };
            if (is(kStartTimecodeUL, 0x1501) && len == 8) {
                tc.start = qFromBigEndian<quint64>(d + at);
                tc.startPos = k.valuePos + at;
            } else if (is(kRoundedBaseUL, 0x1502) && len == 2) {
                tc.roundedBase = qFromBigEndian<quint16>(d + at);
            } else if (is(kDropFrameUL, 0x1503) && len == 1) {
                tc.drop = d[at] != 0;
                tc.dropPos = k.valuePos + at;
            }
            i = at + len;
        }
        return tc;
    }

    // The header metadata after the header partition pack `pp`: the primer pack, then
    // the sets, up to HeaderByteCount bytes or the first partition pack, essence
    // element, index segment or random index pack. Returns the Timecode Component
    // sets in file order.
    QList<MxfTimecodeComponent> readHeaderMetadata(BinaryFile &f, const Klv &pp, quint64 headerByteCount)
    {
        QList<MxfTimecodeComponent> timecodes;
        Primer primer;
        qint64 pos = pp.valuePos + static_cast<qint64>(pp.length);
        qint64 end = f.size();
        bool first = true;
        for (qint64 count = 0; count < kMaxKlvs; ++count) {
            const auto k = readKlv(f, pos);
            if (!k || k->length > static_cast<quint64>(f.size() - k->valuePos))
                break;
            const uchar *key = k->key.data();
            if (first) {
                // HeaderByteCount counts from the first byte after the partition pack,
                // or (as FFmpeg writes it) after the fill that follows the pack.
                first = false;
                qint64 base = pos;
                if (sameLabel(key, kFillKey))
                    base = k->valuePos + static_cast<qint64>(k->length);
                if (headerByteCount > 0 && headerByteCount < static_cast<quint64>(f.size()))
                    end = std::min<qint64>(f.size(), base + static_cast<qint64>(headerByteCount));
            }
            if (pos >= end || isPartitionPack(key) || isEssenceElement(key) || sameLabel(key, kRipKey)
                || sameLabel(key, kIndexSegmentKey))
                break;

            if (sameLabel(key, kPrimerKey)) {
                readPrimer(f, *k, primer);
            } else if (sameLabel(key, kTimecodeComponentKey)) {
                if (auto tc = readTimecodeComponent(f, pos, *k, primer))
                    timecodes.append(*tc);
            }
            pos = k->valuePos + static_cast<qint64>(k->length);
        }
        return timecodes;
    }

    // The footer partition pack's position: the one the header partition pack names
    // (`footerRel`, from the header partition), else the last footer the random index
    // pack at the end of the file lists; 0 when neither gives one.
    qint64 findFooter(BinaryFile &f, qint64 headerPos, quint64 footerRel)
    {
        const qint64 runIn = headerPos;
        auto footerAt = [&](qint64 at) {
            uchar key[16];
            return at > headerPos && f.readAt(at, key, 16) && isPartitionPack(key, 4);
        };
        if (footerRel > 0 && footerRel < static_cast<quint64>(f.size())
            && footerAt(runIn + static_cast<qint64>(footerRel)))
            return runIn + static_cast<qint64>(footerRel);
        const auto ripLen = f.be<quint32>(f.size() - 4);
        if (!ripLen || *ripLen < 21 || *ripLen > f.size())
            return 0;
        const auto rip = readKlv(f, f.size() - *ripLen);
        if (!rip || !sameLabel(rip->key.data(), kRipKey) || !valueInside(f, *rip)
            || rip->length > kMaxSetLength)
            return 0;
        qint64 footer = 0;
        for (quint64 off = 0; off + 12 <= rip->length; off += 12) {
            const auto partition = f.be<quint64>(rip->valuePos + static_cast<qint64>(off) + 4);
            if (partition && *partition < static_cast<quint64>(f.size())
                && footerAt(runIn + static_cast<qint64>(*partition)))
                footer = runIn + static_cast<qint64>(*partition);
        }
        return footer;
    }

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

    const auto pp = readKlv(f, headerPos);
    if (!pp || pp->length < 40 || !valueInside(f, *pp))
        throw ClipError(path, QStringLiteral("damaged MXF header partition pack"));
    const quint64 footerRel = f.be<quint64>(pp->valuePos + 24).value_or(0);
    const quint64 headerByteCount = f.be<quint64>(pp->valuePos + 32).value_or(0);

    timecodes = readHeaderMetadata(f, *pp, headerByteCount);
    footerpos = findFooter(f, headerPos, footerRel);
    reads = f.reads();
}

} // namespace kestrune
