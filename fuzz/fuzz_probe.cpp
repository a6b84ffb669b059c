// SPDX-License-Identifier: GPL-3.0-or-later
// The ffprobe analysis on arbitrary output text: parseProbeOutput and analyseprobe,
// then ClipInfo::analyseprobe on a clip record and the two table rows shown for it
// (which turn the probed rate, timecode and duration into text).
//
// Checked besides crashes: a failed analysis leaves the record at its reset values.

#include "fuzzsupport.h"

#include "media/clipinfo.h"
#include "media/cliptexts.h"
#include "media/probe.h"

#include <memory>

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fuzz::Host host;
    static std::unique_ptr<ClipInfo> clip = [] {
        const QString path = fuzz::workPath(QStringLiteral("probed.wav"));
        fuzz::writeFile(path, fuzz::smallBextWav());
        return std::make_unique<ClipInfo>(host, path);
    }();
    const QByteArray output(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    nlohmann::ordered_json probe;
    try {
        probe = parseProbeOutput(output);
        (void)analyseprobe(probe);
    } catch (const ProbeError &) {
    }

    try {
        clip->analyseprobe(probe);
    } catch (const ProbeError &) {
        const ProbeFields reset;
        fuzz::require(clip->tc == reset.tc && clip->fps == reset.fps && clip->numchan == 0
                && !clip->lengthKnown && clip->tracklist == reset.tracklist,
            "a failed analysis left probed values on the record");
    }
    for (const char *rate : kProjectRates) {
        (void)ltcTableRow(*clip, QString::fromLatin1(rate));
        (void)slaveTableRow(*clip, QString::fromLatin1(rate));
    }
    return 0;
}
