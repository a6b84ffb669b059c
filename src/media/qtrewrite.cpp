// SPDX-License-Identifier: GPL-3.0-or-later
#include "qtrewrite.h"

#include "mediaparser.h"

#include "timecode/timecode.h"

#include <QFileInfo>
#include <QSet>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace kestrune {

namespace {

    constexpr qint64 kMaxTemplateTrack = 16 * 1024 * 1024;
    constexpr qint64 kMaxMovie = std::numeric_limits<quint32>::max() - 64;
    // a zero-filled tail (what a crash can leave after an extending write) is read
    // through at most this far before it is cut
    constexpr qint64 kMaxZeroTail = 64 * 1024 * 1024;

    bool fail(QString *why, const QString &text)
    {
        if (why)
            *why = text;
        return false;
    }

    void put32(QByteArray &b, qint64 offset, quint32 v)
    {
        qToBigEndian<quint32>(v, b.data() + offset);
    }

    quint32 get32(const QByteArray &b, qint64 offset)
    {
        return qFromBigEndian<quint32>(b.constData() + offset);
    }

    QByteArray be32(quint32 v)
    {
        QByteArray b(4, '\0');
        put32(b, 0, v);
        return b;
    }

    bool isZero(const QByteArray &b)
    {
        for (char c : b)
            if (c != 0)
                return false;
        return true;
    }

    // Offset of `atom` from the track's first byte, checked to leave `need` bytes
    // inside both the atom and the track.
    qint64 offsetIn(const Atom &trak, const Atom *atom, qint64 need)
    {
        if (!atom || atom->size < need)
            return -1;
        const qint64 off = atom->position - trak.position;
        if (off < 8 || off + atom->size > trak.size)
            return -1;
        return off;
    }

    bool endsParent(const Atom &parent, const Atom *child)
    {
        return child && child->position + child->size == parent.position + parent.size;
    }

    // A type that is part "moov" and part "free": a 4-byte type write that was torn
    // (it straddled two disk sectors when the power went).
    bool isTornMovieType(const QByteArray &type)
    {
        if (type == "moov" || type == "free" || type.size() != 4)
            return false;
        for (int i = 0; i < 4; ++i)
            if (type[i] != "moov"[i] && type[i] != "free"[i])
                return false;
        return true;
    }

    // Finishes torn type writes as "free". A torn type is only ever left by retiring a
    // movie (which happens after the new one is on the disk) or by making a backup
    // active (before the current one is retired): either way another movie is active,
    // and "free" leaves the file in a state it had before or was meant to reach.
    bool repairTornTypes(EditFile &f, QString *why)
    {
        const QtTopLevel top = scanTopLevel(f);
        bool wrote = false;
        for (const QtTopLevel::Entry &e : top.atoms) {
            if (!isTornMovieType(e.type))
                continue;
            if (!f.writeAt(e.position + 4, QByteArrayLiteral("free")))
                return fail(why,
                    QStringLiteral("repairing an earlier interrupted edit failed (%1)").arg(f.errorString()));
            wrote = true;
        }
        if (wrote && !f.sync())
            return fail(why,
                QStringLiteral("repairing an earlier interrupted edit failed (%1)").arg(f.errorString()));
        return true;
    }

    // The rate of the "tmcd" sample description that starts `stsd` (the whole atom).
    // Layout after the atom's 16-byte header (size, type, version and flags, entry
    // count): entry size, "tmcd", 6 reserved bytes, data reference index (2), reserved
    // (4), flags (4; bit 0 drop frame), time scale (4), frame duration (4), frames per
    // second (1).
    std::optional<QString> stsdRate(const QByteArray &stsd)
    {
        if (stsd.size() < 16 + 34 || stsd.mid(16 + 4, 4) != "tmcd")
            return std::nullopt;
        const quint32 flags = get32(stsd, 36);
        return tmcdRate(get32(stsd, 40), get32(stsd, 44), static_cast<uchar>(stsd[48]), (flags & 1) != 0);
    }

    QByteArray readAt(QFile &f, qint64 position, qint64 size)
    {
        if (size < 0 || size > kMaxTemplateTrack || !f.seek(position))
            return {};
        QByteArray b = f.read(size);
        return b.size() == size ? b : QByteArray();
    }

} // namespace

std::optional<QString> tmcdRate(quint32 timescale, quint32 frameDuration, int framesPerSecond, bool drop)
{
    if (timescale == 0 || frameDuration == 0)
        return std::nullopt;
    const double fps = static_cast<double>(timescale) / frameDuration;
    const int n = framesPerSecond;
    // time scales that are no multiple of the rate give frame durations rounded to a tick
    const double tolerance = 0.0004 * n;
    const bool whole = std::abs(fps - n) < tolerance;
    const bool slowed = std::abs(fps - n * 1000.0 / 1001.0) < tolerance;
    if (whole && !drop && (n == 24 || n == 25 || n == 30 || n == 48 || n == 50 || n == 60))
        return QString::number(n);
    if (!slowed)
        return std::nullopt;
    switch (n) {
    case 24:
        return drop ? std::nullopt : std::optional<QString>(QStringLiteral("23.976"));
    case 48:
        return drop ? std::nullopt : std::optional<QString>(QStringLiteral("47.952"));
    case 30:
        return QStringLiteral("29.97") + (drop ? QStringLiteral("d") : QString());
    case 60:
        return QStringLiteral("59.94") + (drop ? QStringLiteral("d") : QString());
    default:
        return std::nullopt;
    }
}

std::optional<QString> readQtTimecode(const QString &path, QString *why)
{
    std::optional<Mediaparser> parsed;
    try {
        parsed.emplace(path);
    } catch (const ClipError &e) {
        fail(why, e.why());
        return std::nullopt;
    }
    const Atom *moov = parsed->atomdict.child(u"moov");
    const Atom *trak = nullptr;
    for (const auto &[name, kind] : parsed->trackdict) {
        if (kind == QLatin1String("tmcd")) {
            trak = moov ? moov->child(name) : nullptr;
            break;
        }
    }
    const Atom *stbl = trak ? trak->find({ u"mdia", u"minf", u"stbl" }) : nullptr;
    if (!stbl) {
        fail(why, QStringLiteral("no timecode track"));
        return std::nullopt;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        fail(why, f.errorString());
        return std::nullopt;
    }
    const Atom *stsd = stbl->child(u"stsd");
    const std::optional<QString> rate = stsd ? stsdRate(readAt(f, stsd->position, stsd->size)) : std::nullopt;
    if (!rate) {
        fail(why, QStringLiteral("the timecode track's rate cannot be read"));
        return std::nullopt;
    }
    qint64 sampleAt = -1;
    if (const Atom *stco = stbl->child(u"stco"); stco && stco->size >= 20) {
        const QByteArray b = readAt(f, stco->position, 20);
        if (!b.isEmpty() && get32(b, 12) > 0)
            sampleAt = get32(b, 16);
    } else if (const Atom *co64 = stbl->child(u"co64"); co64 && co64->size >= 24) {
        const QByteArray b = readAt(f, co64->position, 24);
        if (!b.isEmpty() && get32(b, 12) > 0)
            sampleAt = static_cast<qint64>(qFromBigEndian<quint64>(b.constData() + 16));
    }
    const QByteArray sample = sampleAt >= 0 ? readAt(f, sampleAt, 4) : QByteArray();
    if (sample.isEmpty()) {
        fail(why, QStringLiteral("the timecode sample cannot be read"));
        return std::nullopt;
    }
    try {
        return Timecode::fromFrames(*rate, get32(sample, 0)).toString();
    } catch (const std::exception &e) {
        fail(why, QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

QStringList qtTemplateArguments(
    const QString &path, const QString &tcText, const QString &reelName, const QString &templatePath)
{
    return { QStringLiteral("-hide_banner"), QStringLiteral("-i"), path, QStringLiteral("-timecode"), tcText,
        QStringLiteral("-metadata:s:v:0"), QStringLiteral("reel_name=") + reelName, QStringLiteral("-c:v"),
        QStringLiteral("copy"), QStringLiteral("-c:a"), QStringLiteral("copy"), QStringLiteral("-t"),
        QStringLiteral("0.1"), templatePath, QStringLiteral("-y") };
}

std::optional<QtTemplateTrack> readTemplateTrack(const QString &templatePath, QString *why)
{
    std::optional<Mediaparser> parsed;
    try {
        parsed.emplace(templatePath);
    } catch (const ClipError &e) {
        fail(why, QStringLiteral("the timecode template cannot be read (%1)").arg(e.why()));
        return std::nullopt;
    }
    const Atom *moov = parsed->atomdict.child(u"moov");
    const Atom *trak = nullptr;
    for (const auto &[name, kind] : parsed->trackdict) {
        if (kind == QLatin1String("tmcd")) {
            trak = moov->child(name);
            break;
        }
    }
    if (!trak) {
        fail(why, QStringLiteral("no timecode track in the template"));
        return std::nullopt;
    }
    if (trak->size > kMaxTemplateTrack || trak->size < 8) {
        fail(why, QStringLiteral("the template's timecode track is not readable"));
        return std::nullopt;
    }
    QFile f(templatePath);
    QByteArray bytes;
    if (f.open(QIODevice::ReadOnly) && f.seek(trak->position))
        bytes = f.read(trak->size);
    if (bytes.size() != trak->size || get32(bytes, 0) != static_cast<quint32>(trak->size)) {
        fail(why, QStringLiteral("the template's timecode track is not readable"));
        return std::nullopt;
    }

    QtTemplateTrack t;
    t.bytes = bytes;
    const Atom *mdia = trak->child(u"mdia");
    const Atom *minf = mdia ? mdia->child(u"minf") : nullptr;
    const Atom *stbl = minf ? minf->child(u"stbl") : nullptr;
    t.tkhd = offsetIn(*trak, trak->child(u"tkhd"), 32);
    t.elst = offsetIn(*trak, trak->find({ u"edts", u"elst" }), 20);
    t.mdia = offsetIn(*trak, mdia, 8);
    t.mdhd = offsetIn(*trak, mdia ? mdia->child(u"mdhd") : nullptr, 28);
    t.minf = offsetIn(*trak, minf, 8);
    t.stbl = offsetIn(*trak, stbl, 8);
    t.stts = offsetIn(*trak, stbl ? stbl->child(u"stts") : nullptr, 24);
    t.stco = offsetIn(*trak, stbl ? stbl->child(u"stco") : nullptr, 20);
    const qint64 stsd = offsetIn(*trak, stbl ? stbl->child(u"stsd") : nullptr, 50);
    if (const auto rate = stsd >= 0 ? stsdRate(bytes.mid(stsd, get32(bytes, stsd))) : std::nullopt)
        t.rate = *rate;
    if (t.tkhd < 0 || t.mdia < 0 || t.mdhd < 0 || t.minf < 0 || t.stbl < 0 || t.stts < 0 || t.stco < 0) {
        fail(why, QStringLiteral("the template's timecode track lacks a header or sample table"));
        return std::nullopt;
    }
    // the 32-bit layouts only (a 0.1 s template never needs the 64-bit ones)
    if (bytes[t.tkhd + 8] != 0 || bytes[t.mdhd + 8] != 0 || (t.elst >= 0 && bytes[t.elst + 8] != 0)) {
        fail(why, QStringLiteral("the template's timecode track has an unexpected header version"));
        return std::nullopt;
    }
    t.co64Possible = endsParent(*minf, stbl) && endsParent(*mdia, minf) && endsParent(*trak, mdia);
    return t;
}

std::optional<QByteArray> patchTemplateTrack(
    const QtTemplateTrack &t, const QtDurations &d, quint32 trackId, quint64 sampleOffset)
{
    QByteArray b = t.bytes;
    if (t.elst >= 0)
        put32(b, t.elst + 16, d.trackduraton);
    put32(b, t.tkhd + 28, d.trackduraton);
    put32(b, t.mdhd + 20, d.vidtimescale);
    put32(b, t.mdhd + 24, d.vidduration);
    put32(b, t.stts + 20, d.vidduration);
    put32(b, t.tkhd + 20, trackId);
    if (sampleOffset <= std::numeric_limits<quint32>::max()) {
        put32(b, t.stco + 16, static_cast<quint32>(sampleOffset));
        return b;
    }
    if (!t.co64Possible)
        return std::nullopt;
    QByteArray co64(24, '\0');
    put32(co64, 0, 24);
    co64.replace(4, 4, "co64");
    put32(co64, 12, 1);
    qToBigEndian<quint64>(sampleOffset, co64.data() + 16);
    b += co64;
    for (qint64 off : { t.mdia, t.minf, t.stbl })
        put32(b, off, get32(b, off) + 24);
    put32(b, 0, static_cast<quint32>(b.size()));
    b.replace(t.stco + 4, 4, "free");
    return b;
}

QByteArray qtWideAndMdat(quint32 frameNumber)
{
    QByteArray b;
    b += be32(8);
    b += "wide";
    b += be32(12);
    b += "mdat";
    b += be32(frameNumber);
    return b;
}

QtTopLevel scanTopLevel(EditFile &f)
{
    QtTopLevel top;
    const qint64 length = f.size();
    qint64 pos = 0;
    bool tail = false; // bytes after the last complete atom
    while (pos < length) {
        if (length - pos < 8) {
            tail = true; // too short to be an atom
            break;
        }
        const auto h = f.bytesAt(pos, 8);
        if (!h) {
            top.problem = QStringLiteral("the file cannot be read");
            return top;
        }
        const QByteArray type = h->mid(4, 4);
        quint64 size = get32(*h, 0);
        qint64 header = 8;
        if (size == 1) {
            const auto large = f.be<quint64>(pos + 8);
            if (!large) {
                tail = true;
                break;
            }
            size = *large;
            header = 16;
        }
        if (size == 0 && type != QByteArray(4, '\0')) {
            top.problem = QStringLiteral("its last atom (\"%1\") runs to the end of the file, so nothing can "
                                         "be written after it")
                              .arg(QString::fromLatin1(type));
            return top;
        }
        if (size < static_cast<quint64>(header) || size > static_cast<quint64>(length - pos)) {
            tail = true; // an atom that does not fit: incomplete, or no atom at all
            break;
        }
        top.atoms.append({ type, pos, static_cast<qint64>(size) });
        pos += static_cast<qint64>(size);
    }
    top.writeStart = pos;
    if (!tail)
        return top;

    // What may stand after the last complete atom: a piece of what a rewrite writes
    // ("wide", the 12-byte "mdat", an unfinished "moov"), fewer than 8 bytes, or
    // zeros. Anything else (a recording cut short) is left alone.
    bool ours = length - pos < 8;
    if (!ours) {
        const QByteArray h = *f.bytesAt(pos, 8);
        const QByteArray type = h.mid(4, 4);
        const quint32 size = get32(h, 0);
        const bool hasMovie = std::any_of(top.atoms.cbegin(), top.atoms.cend(),
            [](const QtTopLevel::Entry &e) { return e.type == "moov"; });
        if ((type == "mdat" && size == 12) || (type == "wide" && size == 8) || (type == "moov" && hasMovie)) {
            ours = true;
        } else if (isZero(h) && length - pos <= kMaxZeroTail) {
            ours = true;
            for (qint64 p = pos; p < length && ours; p += 1 << 20) {
                const auto chunk = f.bytesAt(p, std::min<qint64>(1 << 20, length - p));
                ours = chunk && isZero(*chunk);
            }
        }
    }
    if (!ours) {
        top.problem = QStringLiteral("the file ends in an incomplete atom (a recording cut short?); nothing "
                                     "is written after it");
        return top;
    }
    // the "wide" and "mdat" of the same cut-short rewrite go with it
    auto last = [&](const char *type, qint64 size) {
        return !top.atoms.isEmpty() && top.atoms.last().type == type && top.atoms.last().size == size
            && top.atoms.last().position + size == top.writeStart;
    };
    if (last("mdat", 12)) {
        top.atoms.removeLast();
        top.writeStart -= 12;
    }
    if (last("wide", 8)) {
        top.atoms.removeLast();
        top.writeStart -= 8;
    }
    return top;
}

namespace {

    // Opens a movie for an in-place edit: an edit torn by a power loss is finished, then
    // the atoms are read. nullopt (and `why`) when the file cannot be edited.
    std::optional<Mediaparser> openMovieForEdit(EditFile &f, const QString &path, QString *why)
    {
        if (!f.isOpen()) {
            fail(why, QStringLiteral("not writable (%1)").arg(f.errorString()));
            return std::nullopt;
        }
        if (!repairTornTypes(f, why))
            return std::nullopt;
        try {
            return Mediaparser(path);
        } catch (const ClipError &e) {
            fail(why, e.why());
            return std::nullopt;
        }
    }

    // -- track references ------------------------------------------------------------

    // One reference of a track's "tref" atom: its type ("tmcd", "chap", ...) and the
    // IDs of the tracks it names.
    struct TrackReference {
        QByteArray type;
        QList<quint32> ids;
    };

    // The references of a whole "tref" atom (header included). nullopt when its
    // children do not fill it exactly.
    std::optional<QList<TrackReference>> parseTref(const QByteArray &tref)
    {
        if (tref.size() < 8 || get32(tref, 0) != static_cast<quint32>(tref.size()))
            return std::nullopt;
        QList<TrackReference> refs;
        qint64 pos = 8;
        while (pos < tref.size()) {
            if (tref.size() - pos < 8)
                return std::nullopt;
            const quint32 size = get32(tref, pos);
            if (size < 8 || size % 4 != 0 || size > tref.size() - pos)
                return std::nullopt;
            TrackReference r;
            r.type = tref.mid(pos + 4, 4);
            for (qint64 p = pos + 8; p < pos + size; p += 4)
                r.ids.append(get32(tref, p));
            refs.append(r);
            pos += size;
        }
        return refs;
    }

    QByteArray buildTref(const QList<TrackReference> &refs)
    {
        QByteArray b = QByteArray("\0\0\0\0tref", 8);
        for (const TrackReference &r : refs) {
            b += be32(static_cast<quint32>(8 + 4 * r.ids.size()));
            b += r.type;
            for (quint32 id : r.ids)
                b += be32(id);
        }
        put32(b, 0, static_cast<quint32>(b.size()));
        return b;
    }

    // Replaces `length` bytes at `offset` of a whole "trak" atom and sets its size.
    void replaceInTrack(QByteArray &trak, qint64 offset, qint64 length, const QByteArray &bytes)
    {
        trak.replace(offset, length, bytes);
        if (get32(trak, 0) == 1)
            qToBigEndian<quint64>(static_cast<quint64>(trak.size()), trak.data() + 8);
        else
            put32(trak, 0, static_cast<quint32>(trak.size()));
    }

    // The track ID in the "tkhd" of a track, read from the file.
    std::optional<quint32> trackIdOf(BinaryFile &f, const Atom &trak)
    {
        const Atom *tkhd = trak.child(u"tkhd");
        if (!tkhd || tkhd->size < 24)
            return std::nullopt;
        return f.be<quint32>(tkhd->position + 20);
    }

    // -- the new movie ----------------------------------------------------------------

    // The movie atom's content with its timecode tracks left out and the references to
    // them pointed at the new track, and the lowest track id that none of the kept
    // tracks has (the new track's).
    struct MovieWithoutTimecode {
        QByteArray content; // starts with the type "moov"; the size goes in front of it
        quint32 freeId = 1;
        QByteArray timecodeFlags; // the "tkhd" flags of the first timecode track left out; empty: none
    };

    std::optional<MovieWithoutTimecode> movieWithoutTimecode(
        EditFile &f, const Mediaparser &parsed, const Atom &moov, QString *why)
    {
        auto unreadable = [why] {
            fail(why, QStringLiteral("the movie atom cannot be read"));
            return std::nullopt;
        };
        QSet<QString> oldTimecodeTracks;
        QString firstVideo;
        for (const auto &[name, kind] : parsed.trackdict) {
            if (kind == QLatin1String("tmcd"))
                oldTimecodeTracks.insert(name);
            else if (kind == QLatin1String("vide") && firstVideo.isEmpty())
                firstVideo = name;
        }
        MovieWithoutTimecode out;
        QSet<quint32> removedIds;
        struct Kept {
            const Atom *atom;
            QByteArray bytes;
        };
        QList<Kept> kept;
        qint64 total = 4;
        QSet<quint32> ids;
        for (const Atom &child : moov.atoms) {
            if (child.size > kMaxMovie || child.position + child.size > moov.position + moov.size)
                return unreadable();
            if (oldTimecodeTracks.contains(child.name)) {
                if (const auto id = trackIdOf(f, child))
                    removedIds.insert(*id);
                if (const Atom *tkhd = child.child(u"tkhd");
                    out.timecodeFlags.isEmpty() && tkhd && tkhd->size >= 12)
                    out.timecodeFlags = f.bytesAt(tkhd->position + 9, 3).value_or(QByteArray());
                continue;
            }
            const auto bytes = f.bytesAt(child.position, child.size);
            if (!bytes)
                return unreadable();
            if (child.name.contains(QLatin1String("trak"))) {
                if (const Atom *tkhd = child.child(u"tkhd"); tkhd && tkhd->size >= 24) {
                    const qint64 off = tkhd->position - child.position + 20;
                    if (off + 4 <= bytes->size())
                        ids.insert(get32(*bytes, off));
                }
            }
            kept.append({ &child, *bytes });
            total += bytes->size();
            if (total > kMaxMovie) {
                fail(why, QStringLiteral("the movie atom is too large"));
                return std::nullopt;
            }
        }
        while (ids.contains(out.freeId))
            ++out.freeId;

        // References to the timecode tracks left out now name the new one (once).
        bool referenced = false;
        for (Kept &k : kept) {
            const Atom *tref
                = k.atom->name.startsWith(QLatin1String("trak")) ? k.atom->child(u"tref") : nullptr;
            if (!tref)
                continue;
            const qint64 off = tref->position - k.atom->position;
            std::optional<QList<TrackReference>> refs = parseTref(k.bytes.mid(off, tref->size));
            if (!refs) {
                fail(why, QStringLiteral("a track's references (its \"tref\" atom) cannot be read"));
                return std::nullopt;
            }
            bool changed = false;
            for (TrackReference &r : *refs) {
                QList<quint32> remapped;
                for (quint32 id : r.ids) {
                    const quint32 now = removedIds.contains(id) ? out.freeId : id;
                    changed = changed || now != id;
                    if (now == out.freeId && remapped.contains(now)) {
                        changed = true;
                        continue;
                    }
                    remapped.append(now);
                }
                r.ids = remapped;
                if (r.type == "tmcd" && r.ids.contains(out.freeId))
                    referenced = true;
            }
            if (changed)
                replaceInTrack(k.bytes, off, tref->size, buildTref(*refs));
        }

        // Nothing named a timecode track: the first video track gets a reference to the
        // new one, which is how readers find the timecode of a picture.
        if (!referenced && !firstVideo.isEmpty()) {
            for (Kept &k : kept) {
                if (k.atom->name != firstVideo)
                    continue;
                if (const Atom *tref = k.atom->child(u"tref")) {
                    const qint64 off = tref->position - k.atom->position;
                    // read again: the loop above may have rebuilt it
                    const qint64 size = get32(k.bytes, off);
                    QList<TrackReference> refs
                        = parseTref(k.bytes.mid(off, size)).value_or(QList<TrackReference>());
                    auto tmcd = std::find_if(
                        refs.begin(), refs.end(), [](const TrackReference &r) { return r.type == "tmcd"; });
                    if (tmcd == refs.end())
                        refs.append({ QByteArrayLiteral("tmcd"), { out.freeId } });
                    else
                        tmcd->ids.append(out.freeId);
                    replaceInTrack(k.bytes, off, size, buildTref(refs));
                } else if (const Atom *mdia = k.atom->child(u"mdia")) {
                    replaceInTrack(k.bytes, mdia->position - k.atom->position, 0,
                        buildTref({ { QByteArrayLiteral("tmcd"), { out.freeId } } }));
                }
                break;
            }
        }

        // The movie header's next track ID stays above every track's.
        quint32 highest = out.freeId;
        for (quint32 id : std::as_const(ids))
            highest = std::max(highest, id);
        for (Kept &k : kept) {
            if (k.atom->name != QLatin1String("mvhd") || k.bytes.size() < 12)
                continue;
            const qint64 at = k.bytes[8] == 1 ? 116 : 104;
            if (k.bytes.size() >= at + 4 && get32(k.bytes, at) <= highest
                && highest < std::numeric_limits<quint32>::max())
                put32(k.bytes, at, highest + 1);
        }

        out.content = QByteArray("moov");
        for (const Kept &k : std::as_const(kept))
            out.content += k.bytes;
        return out;
    }

    // -- reading the rewritten file back -------------------------------------------------

    // What a reader needs of the movie just written at `moovPos`, read back from the
    // file: it is the file's one movie and no movie fragments follow it; its tracks have
    // distinct IDs; every track that a track reference or a fragment default ("trex")
    // names exists; its one timecode track is the new one (`newId`) and its sample holds
    // `frameNumber`. "" when all of this holds, else what does not.
    QString rewrittenMovieProblem(
        EditFile &f, const QString &path, qint64 moovPos, quint32 newId, quint32 frameNumber)
    {
        const QtTopLevel top = scanTopLevel(f);
        if (!top.problem.isEmpty())
            return top.problem;
        if (top.writeStart != f.size())
            return QStringLiteral("it ends in an incomplete atom");
        int movies = 0;
        for (const QtTopLevel::Entry &e : top.atoms) {
            if (e.type == "moof")
                return QStringLiteral("it holds movie fragments");
            if (e.type == "moov")
                ++movies;
        }
        std::optional<Mediaparser> parsed;
        try {
            parsed.emplace(path);
        } catch (const ClipError &e) {
            return e.why();
        }
        const Atom *moov = parsed->atomdict.child(u"moov");
        if (movies != 1 || !moov || moov->position != moovPos)
            return QStringLiteral("the new movie is not the file's movie");

        QSet<quint32> ids;
        for (const Atom &trak : moov->atoms) {
            if (!trak.name.startsWith(QLatin1String("trak")))
                continue;
            const auto id = trackIdOf(f, trak);
            if (!id)
                return QStringLiteral("a track header cannot be read");
            if (ids.contains(*id))
                return QStringLiteral("two tracks have ID %1").arg(*id);
            ids.insert(*id);
        }
        auto missing = [&](quint32 id) { return id != 0 && !ids.contains(id); };
        for (const Atom &trak : moov->atoms) {
            const Atom *tref = trak.name.startsWith(QLatin1String("trak")) ? trak.child(u"tref") : nullptr;
            if (!tref)
                continue;
            const auto bytes
                = tref->size <= kMaxTemplateTrack ? f.bytesAt(tref->position, tref->size) : std::nullopt;
            const auto refs = bytes ? parseTref(*bytes) : std::nullopt;
            if (!refs)
                return QStringLiteral("a track's references cannot be read");
            for (const TrackReference &r : *refs)
                for (quint32 id : r.ids)
                    if (missing(id))
                        return QStringLiteral("track %1 refers (\"%2\") to track %3, which does not exist")
                            .arg(*trackIdOf(f, trak))
                            .arg(QString::fromLatin1(r.type))
                            .arg(id);
        }
        if (const Atom *mvex = moov->child(u"mvex")) {
            const auto bytes
                = mvex->size <= kMaxTemplateTrack ? f.bytesAt(mvex->position, mvex->size) : std::nullopt;
            if (!bytes)
                return QStringLiteral("its fragment defaults (\"mvex\") cannot be read");
            for (qint64 p = 8; p + 8 <= bytes->size();) {
                const quint32 size = get32(*bytes, p);
                if (size < 8 || size > bytes->size() - p)
                    return QStringLiteral("its fragment defaults (\"mvex\") cannot be read");
                if (bytes->mid(p + 4, 4) == "trex" && size >= 16 && missing(get32(*bytes, p + 12)))
                    return QStringLiteral("its fragment defaults name track %1, which does not exist")
                        .arg(get32(*bytes, p + 12));
                p += size;
            }
        }

        const Atom *timecode = nullptr;
        for (const auto &[name, kind] : parsed->trackdict) {
            if (kind != QLatin1String("tmcd"))
                continue;
            if (timecode)
                return QStringLiteral("it has more than one timecode track");
            timecode = moov->child(name);
        }
        if (!timecode || trackIdOf(f, *timecode) != newId)
            return QStringLiteral("the new timecode track is missing");
        const Atom *stbl = timecode->find({ u"mdia", u"minf", u"stbl" });
        std::optional<quint64> sampleAt;
        if (const Atom *stco = stbl ? stbl->child(u"stco") : nullptr; stco && stco->size >= 20)
            sampleAt = f.be<quint32>(stco->position + 16);
        else if (const Atom *co64 = stbl ? stbl->child(u"co64") : nullptr; co64 && co64->size >= 24)
            sampleAt = f.be<quint64>(co64->position + 16);
        if (!sampleAt || *sampleAt > static_cast<quint64>(std::numeric_limits<qint64>::max())
            || f.be<quint32>(static_cast<qint64>(*sampleAt)) != frameNumber)
            return QStringLiteral("the new timecode sample cannot be read");
        return {};
    }

    // Writes `block` (the new atoms) at `start`, then retires the movies found before
    // (their type becomes "free"), then reads the file back with `check`. Each step is
    // on the disk before the next; a failed step, or a file that does not read back
    // whole, undoes the ones before it.
    bool appendMovieAndRetireOld(EditFile &f, qint64 start, const QByteArray &block,
        const QList<QtTopLevel::Entry> &movies, const std::function<QString()> &check, QString *why)
    {
        // 1. the new atoms after the last complete one, on the disk
        const qint64 oldLength = f.size();
        auto undoAppend = [&] {
            f.truncate(std::min(start, oldLength));
            f.sync();
        };
        if (!f.writeAt(start, block)) {
            const QString error = f.errorString();
            undoAppend();
            return fail(why, QStringLiteral("writing the new movie failed (%1)").arg(error));
        }
        const qint64 end = start + block.size();
        if ((end < oldLength && !f.truncate(end)) || !f.sync()) {
            const QString error = f.errorString();
            undoAppend();
            return fail(why, QStringLiteral("writing the new movie failed (%1)").arg(error));
        }

        // 2. the old movie (and any left by a cut-short rewrite) retired
        QList<qint64> retired;
        auto undoRetire = [&] {
            for (auto it = retired.crbegin(); it != retired.crend(); ++it)
                f.writeAt(*it + 4, QByteArrayLiteral("moov"));
            f.sync();
            undoAppend();
        };
        for (const QtTopLevel::Entry &m : movies) {
            retired.append(m.position);
            if (!f.writeAt(m.position + 4, QByteArrayLiteral("free"))) {
                const QString error = f.errorString();
                undoRetire();
                return fail(why, QStringLiteral("retiring the old movie failed (%1)").arg(error));
            }
        }
        if (!f.sync()) {
            const QString error = f.errorString();
            undoRetire();
            return fail(why, QStringLiteral("retiring the old movie failed (%1)").arg(error));
        }

        // 3. the file as a reader finds it
        if (const QString problem = check(); !problem.isEmpty()) {
            undoRetire();
            return fail(why,
                QStringLiteral(
                    "the rewritten file did not read back whole (%1), so it was put back as it was")
                    .arg(problem));
        }
        return true;
    }

} // namespace

bool writeQtTimecode(const QString &path, quint32 frameNumber, const QtTemplateTrack &track, QString *why)
{
    // Everything is read before the first write (but for the repair of an edit torn
    // by a power loss, which only finishes that edit).
    EditFile f(path);
    if (f.isOpen()) {
        // A reader takes the tracks of movie fragments from the movie in front of them;
        // the new movie goes at the end, and the media never moves.
        const QtTopLevel before = scanTopLevel(f);
        for (const QtTopLevel::Entry &e : before.atoms)
            if (e.type == "moof")
                return fail(why, QString::fromLatin1(kWhyFragmented));
    }
    const std::optional<Mediaparser> parsed = openMovieForEdit(f, path, why);
    if (!parsed)
        return false;
    const QtTopLevel top = scanTopLevel(f);
    if (!top.problem.isEmpty())
        return fail(why, top.problem);
    QList<QtTopLevel::Entry> movies;
    for (const QtTopLevel::Entry &e : top.atoms)
        if (e.type == "moov")
            movies.append(e);
    const Atom *moov = parsed->atomdict.child(u"moov");
    if (movies.isEmpty() || !moov || moov->position != movies.first().position)
        return fail(why, QStringLiteral("no complete movie atom"));
    const qint64 header = moov->atoms.empty() ? 8 : moov->atoms.front().position - moov->position;
    if (header != 8 && header != 16)
        return fail(why, QStringLiteral("the movie atom cannot be read"));

    std::optional<MovieWithoutTimecode> movie = movieWithoutTimecode(f, *parsed, *moov, why);
    if (!movie)
        return false;
    QByteArray &content = movie->content;
    const qint64 start = top.writeStart;
    std::optional<QByteArray> newTrack
        = patchTemplateTrack(track, { parsed->trackduraton, parsed->vidduration, parsed->vidtimescale },
            movie->freeId, static_cast<quint64>(start) + 16);
    if (!newTrack)
        return fail(why, QStringLiteral("the template's timecode track cannot take a 64-bit sample offset"));
    // the new track is shown (or not) as the one it replaces was
    if (movie->timecodeFlags.size() == 3)
        newTrack->replace(track.tkhd + 9, 3, movie->timecodeFlags);
    content += *newTrack;
    if (content.size() + 4 > kMaxMovie)
        return fail(why, QStringLiteral("the movie atom is too large"));
    QByteArray block = qtWideAndMdat(frameNumber);
    block += be32(static_cast<quint32>(content.size() + 4));
    block += content;

    const qint64 moovPos = start + 20;
    const quint32 newId = movie->freeId;
    return appendMovieAndRetireOld(
        f, start, block, movies, [&] { return rewrittenMovieProblem(f, path, moovPos, newId, frameNumber); },
        why);
}

bool revertQtMovie(const QString &path, QString *why)
{
    EditFile f(path);
    const std::optional<Mediaparser> parsed = openMovieForEdit(f, path, why);
    if (!parsed)
        return false;
    if (parsed->hasbackup.isEmpty())
        return fail(why, QStringLiteral("no backup movie to bring back"));
    const Atom *backup = parsed->atomdict.child(parsed->hasbackup);
    // Every rewrite writes after what was there, so the movie a file had before its
    // first rewrite is the first one in file order. A current movie in front of the
    // backup is that one: the file has been reverted already, and bringing the
    // "backup" (a rewritten movie) back would undo the revert.
    if (const Atom *moov = parsed->atomdict.child(u"moov"); moov && moov->position < backup->position)
        return fail(why, QStringLiteral("it already shows its original movie"));
    if (f.bytesAt(backup->position + 4, 4) != QByteArrayLiteral("free"))
        return fail(why, QStringLiteral("the backup movie cannot be read"));
    const QtTopLevel top = scanTopLevel(f);
    QList<qint64> movies;
    for (const QtTopLevel::Entry &e : top.atoms)
        if (e.type == "moov")
            movies.append(e.position);

    // The backup becomes a movie first: until the current one is retired the file
    // holds both, and either plays.
    QList<std::pair<qint64, QByteArray>> done; // position, type before
    auto undo = [&] {
        for (auto it = done.crbegin(); it != done.crend(); ++it)
            f.writeAt(it->first + 4, it->second);
        f.sync();
    };
    auto setType = [&](qint64 pos, const QByteArray &type, const QByteArray &before) {
        done.append({ pos, before });
        if (f.writeAt(pos + 4, type))
            return true;
        const QString error = f.errorString();
        undo();
        return fail(why, QStringLiteral("the revert could not be written (%1)").arg(error));
    };
    if (!setType(backup->position, QByteArrayLiteral("moov"), QByteArrayLiteral("free")))
        return false;
    if (!f.sync()) {
        const QString error = f.errorString();
        undo();
        return fail(why, QStringLiteral("the revert could not be written (%1)").arg(error));
    }
    for (qint64 m : movies)
        if (!setType(m, QByteArrayLiteral("free"), QByteArrayLiteral("moov")))
            return false;
    if (!f.sync()) {
        const QString error = f.errorString();
        undo();
        return fail(why, QStringLiteral("the revert could not be written (%1)").arg(error));
    }
    return true;
}

} // namespace kestrune
