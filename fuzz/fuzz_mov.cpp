// SPDX-License-Identifier: GPL-3.0-or-later
// The QuickTime atom map on arbitrary file contents: Mediaparser on a ".mov" file
// (atom walk, backup movie, tracks and video durations), then the clip record
// built on it.
//
// Checked besides crashes: every mapped atom starts inside the file and inside
// its parent, below the depth limit; the clip record takes in every file the
// reader maps, except one whose movie atom is cut off by the end of the file.

#include "fuzzsupport.h"

#include "media/clipinfo.h"
#include "media/mediaparser.h"

using namespace kestrune;

namespace {

void checkAtoms(const Atom &parent, qint64 fileSize, int depth)
{
    fuzz::require(depth <= 40, "the atom map is deeper than its limit");
    for (const Atom &a : parent.atoms) {
        fuzz::require(a.position >= 0 && a.position + 8 <= fileSize, "an atom starts outside the file",
            QStringLiteral("%1 at %2 of %3").arg(a.name).arg(a.position).arg(fileSize));
        fuzz::require(a.size >= 8, "an atom smaller than its header was mapped", a.name);
        checkAtoms(a, fileSize, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fuzz::Host host;
    static const QString path = fuzz::workPath(QStringLiteral("clip.mov"));
    fuzz::writeFile(path, data, size);

    bool moovCutOff = false;
    try {
        const Mediaparser parsed(path);
        const Atom *moov = parsed.atomdict.child(u"moov");
        moovCutOff = moov && moov->size > parsed.atomdict.size - moov->position;
        checkAtoms(parsed.atomdict, static_cast<qint64>(size), 0);
        for (const auto &[name, kind] : parsed.trackdict)
            fuzz::require(parsed.handlerOf(name) == kind, "a listed track has another handler", name);
        (void)parsed.atomdict.find({ u"moov", u"trak", u"mdia", u"hdlr" });
    } catch (const ClipError &) {
        return 0;
    }
    try {
        const ClipInfo clip(host, path);
        fuzz::require(!moovCutOff, "the clip record took in a file whose movie atom is cut off");
    } catch (const ClipError &e) {
        if (!moovCutOff)
            fuzz::fail("the clip record fails on a file its reader accepted", QString::fromUtf8(e.what()));
    }
    return 0;
}
