// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Mediaparser: the container reader. It records where things are in a media file
// so that its timecode can be rewritten in place and the rewrite reverted.
//
//  - QuickTime family (the kinds of mediakind.h: ".mov", ".mp4", ".braw", ".crm",
//    ".nev"): a map of the atom
//    tree (headers only: one 8- or 16-byte read per atom, contents are seeked
//    over), the backup movie left by an earlier rewrite, the kind of each track
//    and the video durations. All QuickTime integers are big-endian.
//  - MXF (".mxf"): the file offsets of the start-timecode values and drop-frame
//    flags of every copy of the header metadata (MxfReader: header, body and footer
//    partitions), auxiliary timecodes left out.
//  - any other extension: only checks that the file can be read.

#include "cliperror.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <initializer_list>
#include <utility>
#include <vector>

namespace kestrune {

// One atom of the map. Children are kept in file order under their (renamed)
// names: a second "trak" among its siblings is "trak1", a third "trak2".
struct Atom {
    QString name; // four type bytes as text, "XXXX" when not valid UTF-8
    qint64 position = 0; // file offset of the atom's size field
    qint64 size = 0; // whole atom, header included (the 64-bit size when the 32-bit size is 1)
    bool container = false; // descended into; then `atoms` holds its children
    std::vector<Atom> atoms;

    const Atom *child(QStringView childName) const;
    // child(a)->child(b)...; nullptr when any step is missing
    const Atom *find(std::initializer_list<QStringView> path) const;
};

class Mediaparser {
public:
    Mediaparser() = default; // empty result
    // Reads the file at once. Throws ClipError when the file does not exist or
    // cannot be read, when a QuickTime-family file has no top-level "moov" atom,
    // or when an MXF file holds no readable header partition.
    explicit Mediaparser(const QString &path);

    QString fullpath;
    QString basename;
    QString ext; // lower case, with its dot

    Atom atomdict; // the root: its `atoms` are the top-level atoms
    QString hasbackup; // top-level atom holding a backup movie, "" when none
    // track atom name -> handler subtype ("vide", "soun", "tmcd", ...), in movie order
    QList<std::pair<QString, QString>> trackdict;
    quint32 trackduraton = 0; // longest video track duration, movie time scale
    quint32 vidduration = 0; // longest video media duration
    quint32 vidtimescale = 0; // media time scale of the track that gave vidduration

    QList<qint64> mxftcpos; // offsets of 8-byte start timecode values (every copy, in file order)
    QList<qint64> mxfdroppos; // offsets of 1-byte drop-frame flags (every copy, in file order)
    qint64 footerpos = 0; // MXF footer partition offset, 0 when unknown

    qint64 reads = 0; // read calls made on the file (for benchmarks)

    // QuickTime handler subtype of a track, "" when unknown
    QString handlerOf(const QString &trackName) const;

private:
    void parsemmov(class BinaryFile &f);
    void parseAtom(BinaryFile &f, Atom &parent, qint64 start, qint64 levelSize, int depth);
    void readTracks(BinaryFile &f);
    void readMxf(BinaryFile &f);

    qint64 m_atomCount = 0;
};

} // namespace kestrune
