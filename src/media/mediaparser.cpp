// SPDX-License-Identifier: GPL-3.0-or-later
#include "mediaparser.h"

#include "container/binaryfile.h"
#include "mediakind.h"
#include "mxfreader.h"

#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <limits>

namespace kestrune {

namespace {

    constexpr int kMaxDepth = 32; // real movies nest about 8 deep
    constexpr qint64 kMaxAtoms = 200000; // sample tables are not entered, so real maps are small

    bool isContainerName(const QString &name)
    {
        static const char *const containers[]
            = { "moov", "udta", "trak", "mdia", "minf", "gmhd", "tmcd", "stbl", "edts", "free" };
        for (const char *c : containers)
            if (name.startsWith(QLatin1String(c)))
                return true;
        return false;
    }

    QString typeName(const uchar *t)
    {
        if (t[0] < 0x80 && t[1] < 0x80 && t[2] < 0x80 && t[3] < 0x80)
            return QString::fromLatin1(reinterpret_cast<const char *>(t), 4);
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString s = utf8.decode(QByteArrayView(t, 4));
        if (utf8.hasError())
            return QStringLiteral("XXXX");
        return s;
    }

    qint64 saturatingAdd(qint64 a, qint64 b)
    {
        return b > std::numeric_limits<qint64>::max() - a ? std::numeric_limits<qint64>::max() : a + b;
    }

} // namespace

const Atom *Atom::child(QStringView childName) const
{
    for (const Atom &a : atoms)
        if (a.name == childName)
            return &a;
    return nullptr;
}

const Atom *Atom::find(std::initializer_list<QStringView> path) const
{
    const Atom *a = this;
    for (QStringView step : path) {
        a = a->child(step);
        if (!a)
            return nullptr;
    }
    return a;
}

QString Mediaparser::handlerOf(const QString &trackName) const
{
    for (const auto &[name, kind] : trackdict)
        if (name == trackName)
            return kind;
    return QString();
}

Mediaparser::Mediaparser(const QString &path)
    : fullpath(path)
{
    const QFileInfo fi(path);
    const QString fn = fi.fileName();
    const qsizetype dot = fn.lastIndexOf(QLatin1Char('.'));
    basename = dot > 0 ? fn.left(dot) : fn;
    ext = dot > 0 ? fn.mid(dot).toLower() : QString();

    if (!fi.exists())
        throw ClipError(path, QStringLiteral("file does not exist"));
    if (fi.isDir())
        throw ClipError(path, QStringLiteral("is a folder"));
    BinaryFile f(path);
    if (!f.isOpen())
        throw ClipError(path, QStringLiteral("cannot be opened (%1)").arg(f.errorString()));

    const MediaKind *kind = mediaKindOf(ext);
    const Container container = kind ? kind->container : Container::Other;
    if (container == Container::QuickTime) {
        parsemmov(f);
        if (!atomdict.child(u"moov"))
            throw ClipError(path, QStringLiteral("no \"moov\" atom: not a QuickTime movie"));
        for (const Atom &a : atomdict.atoms) {
            if (a.name.contains(QLatin1String("free")) && a.child(u"mvhd") && a.child(u"trak")) {
                hasbackup = a.name;
                break;
            }
        }
        readTracks(f);
    } else if (container == Container::Mxf) {
        readMxf(f);
    }
    reads += f.reads();
}

void Mediaparser::parsemmov(BinaryFile &f)
{
    atomdict = Atom();
    atomdict.size = f.size();
    atomdict.container = true;
    m_atomCount = 0;
    parseAtom(f, atomdict, 0, f.size() - 8, 0);
}

// One level of the atom tree, starting at file offset `start`. The level ends when
// its atoms fill `levelSize` bytes, when an atom's size is below 8, or when the
// next atom would begin within the last 16 bytes of the file.
void Mediaparser::parseAtom(BinaryFile &f, Atom &parent, qint64 start, qint64 levelSize, int depth)
{
    QHash<QString, int> seen;
    qint64 total = 0;
    for (;;) {
        const qint64 pos = start + total;
        uchar h[8];
        if (!f.readAt(pos, h, 8))
            break;
        quint64 size = qFromBigEndian<quint32>(h);
        qint64 header = 8;
        if (size == 1) {
            const auto large = f.be<quint64>(pos + 8);
            if (!large)
                break;
            size = *large;
            header = 16;
        }
        QString name = typeName(h + 4);
        int &n = seen[name];
        if (n > 0)
            name += QString::number(n);
        ++n;
        if (size < 8)
            break;
        if (++m_atomCount > kMaxAtoms)
            break;

        Atom atom;
        atom.name = name;
        atom.position = pos;
        atom.size = size > static_cast<quint64>(std::numeric_limits<qint64>::max())
            ? std::numeric_limits<qint64>::max()
            : static_cast<qint64>(size);
        atom.container = isContainerName(name);
        parent.atoms.push_back(std::move(atom));
        Atom &added = parent.atoms.back();
        if (added.container && depth < kMaxDepth && added.size > header)
            parseAtom(f, added, pos + header, added.size - header, depth + 1);

        total = saturatingAdd(total, added.size);
        if (total >= levelSize)
            break;
        // start + total > size - 16, without overflow: start lies within the file, an
        // atom's size may be anything up to 2^63 - 1
        if (total > f.size() - 16 - start)
            break;
    }
}

void Mediaparser::readTracks(BinaryFile &f)
{
    const Atom *moov = atomdict.child(u"moov");
    if (!moov)
        return;
    for (const Atom &trak : moov->atoms) {
        if (!trak.name.startsWith(QLatin1String("trak")))
            continue;
        const Atom *hdlr = trak.find({ u"mdia", u"hdlr" });
        if (!hdlr || hdlr->size < 20)
            continue;
        const auto kind = f.bytesAt(hdlr->position + 16, 4);
        if (!kind)
            continue;
        trackdict.append({ trak.name, QString::fromLatin1(*kind) });
    }

    // Durations of the video tracks (version-0 "tkhd" and "mdhd" layouts).
    for (const auto &[name, kind] : trackdict) {
        if (kind != QLatin1String("vide"))
            continue;
        const Atom *trak = moov->child(name);
        if (const Atom *tkhd = trak->child(u"tkhd"); tkhd && tkhd->size >= 32) {
            if (const auto d = f.be<quint32>(tkhd->position + 28); d && *d > trackduraton)
                trackduraton = *d;
        }
        if (const Atom *mdhd = trak->find({ u"mdia", u"mdhd" }); mdhd && mdhd->size >= 28) {
            const auto scale = f.be<quint32>(mdhd->position + 20);
            const auto d = f.be<quint32>(mdhd->position + 24);
            if (scale && d && *d > vidduration) {
                vidduration = *d;
                vidtimescale = *scale;
            }
        }
    }
}

void Mediaparser::readMxf(BinaryFile &)
{
    const MxfReader mxf(fullpath);
    reads += mxf.reads;
    footerpos = mxf.footerpos;
    // Every copy of the header metadata (header, body and footer partitions) in file
    // order; auxiliary timecodes are not listed: a rewrite leaves them alone. A
    // component without its start is not listed, and one without a drop-frame flag
    // lists its start only.
    for (const MxfTimecodeComponent &tc : mxf.timecodes) {
        if (tc.auxiliary || !tc.startPos || !tc.start)
            continue;
        mxftcpos.append(*tc.startPos);
        if (tc.dropPos)
            mxfdroppos.append(*tc.dropPos);
    }
}

} // namespace kestrune
