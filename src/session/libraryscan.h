// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The scan's audio read inside the process (FFmpeg's libraries) instead of by an FFmpeg
// run: the same stretch of the same merged channels, handed to the LTC decoder in
// memory. Both functions run on a worker thread and touch no clip record.

#include "ltc/ltcscan.h"

#include <QList>
#include <QString>

#include <atomic>
#include <optional>
#include <vector>

namespace kestrune {

struct LibraryScan {
    QString why; // why the audio could not be read; empty when it was
    std::vector<qint16> samples; // the stretch scanned, interleaved (not kept by scanBreaks)
    int channels = 0;
    std::optional<LtcDecodeOutcome> decoded; // set by scanBreaks
};

// The audio streams of a clip's stream list ("0:1" -> 1), those with channels only.
QList<int> audioStreamIndexes(const QList<ScanStream> &streams);

// The stretch of `plan` (from plan.ss, `seconds` long) of the audio streams, written
// also to `waveformPath` as a 16-bit WAV for the waveform window (when not empty).
LibraryScan extractScanAudio(const QString &path, const QList<int> &streams, double from, double seconds,
    const QString &waveformPath, const std::atomic_bool &stop);

// "Expect breaks": the whole clip streamed through the decoder in 300 s stretches, the
// channel search on the first one (tried channel by channel, the preferred first), the
// others on the channel found; then the break list and the reports as with segment
// files. The first seconds of every channel go to `waveformPath`.
LibraryScan scanBreaks(const QString &path, const QList<int> &streams, const LtcDecodeInput &in,
    const QString &waveformPath, const std::atomic_bool &stop);

} // namespace kestrune
