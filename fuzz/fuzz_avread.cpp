// SPDX-License-Identifier: GPL-3.0-or-later
// The in-process media reader on arbitrary file contents: what ffprobe would say, its
// analysis, then one second of the audio streams decoded, merged and rounded as the
// scan reads them.
//
// Checked besides crashes: a file is either refused with a reason or read; the audio
// comes in whole frames of the channels the extractor announced, never more than asked.

#include "fuzzsupport.h"

#include "avmedia/mediareader.h"
#include "media/probe.h"

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = fuzz::workPath(QStringLiteral("clip.media"));
    fuzz::writeFile(path, data, size);

    QList<int> audio;
    try {
        MediaFile file(path);
        const auto probe = file.probe();
        try {
            analyseprobe(probe);
        } catch (const ProbeError &) {
            // a probe the analysis refuses: the clip is reported, not read
        }
        audio = file.audioStreams();
    } catch (const MediaReadError &e) {
        fuzz::require(std::string(e.what()).size() > 0, "a refusal without a reason");
        return 0;
    }
    if (audio.isEmpty())
        return 0;
    try {
        int channels = 0;
        const std::vector<qint16> samples = extractAudio(path, audio, 0, 1, 3, &channels);
        fuzz::require(channels > 0, "audio read without channels");
        fuzz::require(samples.size() % static_cast<size_t>(channels) == 0, "a partial frame was handed out");
        fuzz::require(samples.size() / static_cast<size_t>(channels) <= 48000, "more audio than asked for");
    } catch (const MediaReadError &) {
        // refused with a reason: fine
    }
    return 0;
}
