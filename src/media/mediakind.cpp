// SPDX-License-Identifier: GPL-3.0-or-later
#include "mediakind.h"

#include <algorithm>

namespace kestrune {

namespace {

    using namespace Qt::StringLiterals;

    // Table order is the order acceptedExtensions() returns. Each `ext` must be lower case with
    // its dot, because lookups lower-case only the text they are given. A row that is not
    // alterable needs a reason text: kindRefusal() hands it out, and an empty result there means
    // the kind may be altered.
    constexpr MediaKind kKinds[] = {
        { ".mp4"_L1, Container::QuickTime, true, true, false, nullptr },
        { ".mts"_L1, Container::Other, false, false, false,
            "an MPEG transport stream (AVCHD) carries no timecode track that Kestrune rewrites" },
        { ".m2ts"_L1, Container::Other, false, false, false,
            "an MPEG transport stream (AVCHD) carries no timecode track that Kestrune rewrites" },
        { ".mxf"_L1, Container::Mxf, true, false, true, nullptr },
        { ".mov"_L1, Container::QuickTime, true, true, false, nullptr },
        { ".avi"_L1, Container::Other, false, false, false, "an AVI file carries no timecode that Kestrune rewrites" },
        { ".wav"_L1, Container::Wave, true, false, false, nullptr },
        { ".braw"_L1, Container::QuickTime, true, true, false, nullptr },
        { ".crm"_L1, Container::QuickTime, true, true, false, nullptr },
        // N-RAW is read for its timecode and sound; its movie is not rewritten
        { ".nev"_L1, Container::QuickTime, false, false, false,
            "Nikon N-RAW (.nev) files are read but not rewritten" },
    };

    QString extensionOf(const QString &pathOrExt)
    {
        // The folder part is cut off first so that a dot in a folder name is not taken for an
        // extension: "/day.01/clip" yields an empty string, while a bare ".MOV" yields ".mov".
        const qsizetype slash = pathOrExt.lastIndexOf(QLatin1Char('/'));
        const QString name = slash >= 0 ? pathOrExt.mid(slash + 1) : pathOrExt;
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        return dot >= 0 ? name.mid(dot).toLower() : QString();
    }

} // namespace

std::span<const MediaKind> mediaKinds()
{
    return kKinds;
}

// The pointer refers to the static table, so it stays valid and must not be deleted. A name
// without an extension matches no row.
const MediaKind *mediaKindOf(const QString &pathOrExt)
{
    const QString ext = extensionOf(pathOrExt);
    for (const MediaKind &k : kKinds)
        if (k.ext == ext)
            return &k;
    return nullptr;
}

QStringList acceptedExtensions()
{
    QStringList list;
    for (const MediaKind &k : kKinds)
        list << QString(k.ext);
    return list;
}

QString backupExtensionsText()
{
    QStringList list;
    for (const MediaKind &k : kKinds)
        if (k.keepsBackup)
            list << QString(k.ext);
    // the order a user knows them in: the common ones first
    std::stable_sort(list.begin(), list.end(), [](const QString &a, const QString &b) {
        // Lower ranks come first, and the stable sort keeps table order within a rank: .mp4, .mov,
        // .braw, .crm becomes .mov, .mp4, .braw, .crm.
        auto rank = [](const QString &e) { return e == QLatin1String(".mov") ? 0 : e == QLatin1String(".mp4") ? 1 : 2; };
        return rank(a) < rank(b);
    });
    return list.join(QStringLiteral(", "));
}

QString kindRefusal(const QString &pathOrExt)
{
    const MediaKind *kind = mediaKindOf(pathOrExt);
    // An unknown kind needs its own text, since an empty answer would read as permission.
    if (!kind)
        return QStringLiteral("not a kind of media file Kestrune rewrites");
    if (kind->alterable)
        return QString();
    return QString::fromLatin1(kind->notAlterable);
}

} // namespace kestrune
