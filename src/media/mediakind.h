// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The kinds of media file Kestrune takes in, and what each can do here: which container
// reader maps it, whether Alter may write a new start into it, whether that rewrite
// keeps a backup that Revert brings back, and whether it may be one file of an Avid
// OP-Atom set. This one table answers those questions for the intake, the clip record,
// the container reader, the rewrite and the revert command alike.
//
// What a file's own content rules out on top of its kind (an MXF file without a timecode
// track, a fragmented MP4) is decided by the readers and the rewrite, with a reason.

#include <QLatin1StringView>
#include <QString>
#include <QStringList>
#include <span>

namespace kestrune {

enum class Container {
    QuickTime, // the atom map of mediaparser.h; rewrite: qtrewrite.h
    Mxf, // the timecode components of mxfreader.h; rewrite: the start timecode in place
    Wave, // RIFF/RF64 chunks of wavreader; rewrite: the BWF time reference and iXML
    Other, // read by the probe only
};

struct MediaKind {
    QLatin1StringView ext; // lower case, with its dot
    Container container;
    bool alterable; // Alter may write a new start into it
    bool keepsBackup; // the rewrite keeps the old movie, and Revert brings it back
    bool opAtomPart; // may be one file of an OP-Atom set (picture and sound in files of their own)
    const char *notAlterable; // why Alter leaves such files alone (when not alterable)
};

// Every kind taken in, in the order the intake lists them.
std::span<const MediaKind> mediaKinds();

// The kind of a file, by its extension (a path, a file name or the extension itself,
// in any case); nullptr for a file that is not taken in.
const MediaKind *mediaKindOf(const QString &pathOrExt);

// The extensions taken in (".mp4", ".mxf", ...), from the table.
QStringList acceptedExtensions();

// The extensions of the kinds whose rewrite keeps a backup, as a user reads them:
// ".mov, .mp4, .braw, .crm".
QString backupExtensionsText();

// Why Alter leaves a file of this path alone because of its kind; empty when its kind
// may be altered.
QString kindRefusal(const QString &pathOrExt);

} // namespace kestrune
