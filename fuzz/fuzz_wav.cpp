// SPDX-License-Identifier: GPL-3.0-or-later
// The WAV readers on arbitrary file contents: the RIFF chunk walk (both modes), the
// iXML time-stamp rewrite on the "iXML" chunk's bytes, the LTC reader's WAV layout
// and decoder, and the clip record's WAV/BWF reader with its "bext" writes.
//
// Checked besides crashes: a rewritten iXML text keeps the chunk's size; a file
// taken in once is not written again by a second intake; a new start that setsam
// reports as written is what the file gives when it is read again.
// The project rate comes from the last input byte.

#include "fuzzsupport.h"

#include "container/riff.h"
#include "container/wav.h"
#include "ltc/file_ltc.h"
#include "media/clipinfo.h"
#include "media/ixml.h"
#include "timecode/numtext.h"
#include "timecode/timecode.h"

#include <QFile>
#include <pugixml.hpp>

#include <memory>

using namespace kestrune;

namespace {

constexpr qint64 kMaxIxml = 1 << 20;

void walkBoth(const QString &path)
{
    for (bool stop : { true, false }) {
        try {
            const RiffLayout r = walkRiff(path, RiffWalkOptions { .stopAtEmptyData = stop });
            (void)r.endReason();
            for (const RiffChunkHeader &c : r.chunks)
                fuzz::require(r.find(c.id) != nullptr, "a recorded chunk is not found");
        } catch (const RiffError &) {
        }
    }
}

void rewriteIxmlChunk(const QString &path, quint64 samples)
{
    RiffLayout r;
    try {
        r = walkRiff(path);
    } catch (const RiffError &) {
        return;
    }
    const RiffChunkHeader *ixml = r.find("iXML");
    if (!ixml || !ixml->inFile || ixml->size > static_cast<quint64>(kMaxIxml))
        return;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(ixml->payloadPos()))
        return;
    const QByteArray text = f.read(static_cast<qint64>(ixml->size));
    pugi::xml_document doc;
    if (doc.load_buffer(text.constData(), static_cast<size_t>(text.size())))
        (void)get_recursevely(doc, QLatin1String(kIxmlLowNames[0]));
    if (const auto out = rewriteIxml(text, samples))
        fuzz::require(out->size() == text.size(), "the rewritten iXML text changed the chunk size",
            QStringLiteral("%1 -> %2 bytes").arg(text.size()).arg(out->size()));
}

void decodeLtc(const QString &path)
{
    File_LTC ltc;
    ltc.tracklist = { 0 };
    try {
        const WavLayout w = readWavLayout(path);
        (void)w.samplesOnChannel(0);
        fuzz::require(w.dataSize >= 0 && w.dataOffset + w.dataSize <= w.riff.fileSize,
            "the WAV data reaches past the end of the file");
        ltc.getFiletc(path);
    } catch (const LtcReadError &) {
    } catch (const TimecodeError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fuzz::Host host;
    static const QString path = fuzz::workPath(QStringLiteral("clip.wav"));
    fuzz::writeFile(path, data, size);
    const char *rate = kProjectRates[size > 0 ? data[size - 1] % kProjectRates.size() : 2];
    host.prefs().setText(prefkey::colorsystem, QString::fromLatin1(rate));

    walkBoth(path);
    rewriteIxmlChunk(path, 172800000);
    decodeLtc(path);

    // Intake (appends a "bext" chunk when there is none), then a second intake.
    std::unique_ptr<ClipInfo> clip;
    try {
        clip = std::make_unique<ClipInfo>(host, path);
    } catch (const ClipError &) {
        return 0;
    }
    const qint64 taken = fuzz::fileSize(path);
    try {
        ClipInfo again(host, path);
    } catch (const ClipError &e) {
        fuzz::fail("a file taken in once cannot be taken in again", QString::fromUtf8(e.what()));
    }
    fuzz::require(fuzz::fileSize(path) == taken, "a second intake wrote to the file again",
        QStringLiteral("%1 -> %2 bytes").arg(taken).arg(fuzz::fileSize(path)));

    // A new start of 01:00:00:00 (or the start read, moved on by a second).
    const double start = clip->sam > 0 && clip->sam < (qint64(1) << 40)
        ? static_cast<double>(clip->sam) / clip->samrate + 1
        : 3600;
    QString why;
    if (!clip->setsam(start, &why))
        return 0;
    const auto written = static_cast<qint64>(roundHalfEven(start * clip->samrate));
    try {
        ClipInfo reread(host, path);
        fuzz::require(reread.sam == written, "the time reference read back differs from the one written",
            QStringLiteral("%1, read %2").arg(written).arg(reread.sam));
    } catch (const ClipError &e) {
        fuzz::fail("a file whose start was written cannot be taken in", QString::fromUtf8(e.what()));
    }
    return 0;
}
