// SPDX-License-Identifier: GPL-3.0-or-later
// The MXF reader on arbitrary file contents: MxfReader (partition pack, primer pack,
// timecode component sets, footer from the pack or the random index pack), then
// Mediaparser and the clip record on the same ".mxf" file.
//
// Checked besides crashes: every position reported for a rewrite lies inside the
// file with room for its value (8 bytes for a start timecode, 1 for a drop flag).

#include "fuzzsupport.h"

#include "media/clipinfo.h"
#include "media/mediaparser.h"
#include "media/mxfreader.h"

using namespace kestrune;

namespace {

void requireInside(qint64 pos, qint64 width, qint64 fileSize, const char *what)
{
    fuzz::require(
        pos >= 0 && pos <= fileSize - width, what, QStringLiteral("%1 of %2").arg(pos).arg(fileSize));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fuzz::Host host;
    static const QString path = fuzz::workPath(QStringLiteral("clip.mxf"));
    fuzz::writeFile(path, data, size);
    const auto fileSize = static_cast<qint64>(size);

    try {
        const MxfReader mxf(path);
        fuzz::require(mxf.runIn >= 0 && mxf.runIn < fileSize, "the run-in lies outside the file");
        if (mxf.footerpos != 0)
            requireInside(mxf.footerpos, 16, fileSize, "the footer partition lies outside the file");
        for (const MxfTimecodeComponent &tc : mxf.timecodes) {
            if (tc.startPos)
                requireInside(*tc.startPos, 8, fileSize, "a start timecode lies outside the file");
            if (tc.dropPos)
                requireInside(*tc.dropPos, 1, fileSize, "a drop-frame flag lies outside the file");
        }
    } catch (const ClipError &) {
    }

    try {
        const Mediaparser parsed(path);
        for (qint64 p : parsed.mxftcpos)
            requireInside(p, 8, fileSize, "a start timecode position lies outside the file");
        for (qint64 p : parsed.mxfdroppos)
            requireInside(p, 1, fileSize, "a drop-frame position lies outside the file");
    } catch (const ClipError &) {
        return 0;
    }
    try {
        const ClipInfo clip(host, path);
    } catch (const ClipError &e) {
        fuzz::fail("the clip record fails on a file its reader accepted", QString::fromUtf8(e.what()));
    }
    return 0;
}
