// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Placing a clip by its sound: where on another clip's time line the same sound was
// recorded. Values in, values out; the media are read with FFmpeg's libraries.
//
// A clip's sound is read once, all its channels mixed to one, and kept as its loudness
// envelope (high-passed, rectified, averaged to kEnvelopeRate values a second): the sync
// needs where sounds start and stop, not the waveform, and the envelope of a two-hour
// recording fits in a few megabytes. The envelopes are cross-correlated (normalised,
// through FFTW) over the span the offset may lie in; the peak found is then refined on
// a second of the 48 kHz sound of both files, to the sample where the sound allows it.
//
// An offset is taken only when its peak is high enough and clearly above the best peak
// elsewhere: unrelated sound, silence or a steady tone place nothing.

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

QT_BEGIN_NAMESPACE
class QThreadPool;
QT_END_NAMESPACE

namespace kestrune {

struct SoundPrint {
    static constexpr int kEnvelopeRate = 250; // envelope values a second
    std::vector<float> envelope;
    double seconds() const { return static_cast<double>(envelope.size()) / kEnvelopeRate; }
};

// The print of 48 kHz mono samples (tests, and the pieces the refinement reads).
SoundPrint soundPrintOf(const std::vector<float> &mono48k);
// Reads the whole sound of `path` (the audio streams `streams`, merged; all when empty)
// and makes its print. Throws MediaReadError (also when `stop` is set).
SoundPrint readSoundPrint(const QString &path, const QList<int> &streams = {}, const std::atomic_bool *stop = nullptr);
// `seconds` of the sound of `path` from `from` on, mixed to mono at 48 kHz.
std::vector<float> readMono48k(const QString &path, const QList<int> &streams, double from, double seconds);

struct SoundOffset {
    bool found = false;
    double offset = 0; // seconds: the target's start minus the reference's start
    double confidence = 0; // the normalised correlation at the peak (0 to 1)
    double runnerUp = 0; // the best peak away from it
    QString why; // when not found
};

// The offset of `target` within `reference`, looked for from `minOffset` to `maxOffset`
// seconds (the target's start minus the reference's). At least half the target must lie
// within the reference.
SoundOffset findOffset(const SoundPrint &target, const SoundPrint &reference, double minOffset, double maxOffset);

// Thresholds of an accepted offset.
inline constexpr double kMinConfidence = 0.4;
inline constexpr double kMaxRunnerUpShare = 0.8; // the runner-up at most this share of the peak

// The offset refined to the sample: `seconds` of the target's 48 kHz sound from `at`
// (seconds into the target) against the reference's around `offset` +/- `slack`. Nothing
// when the waveforms do not agree well enough to tell (different microphones).
std::optional<double> refineOffset(const QString &targetPath, const QList<int> &targetStreams,
    const QString &referencePath, const QList<int> &referenceStreams, double offset, double at, double seconds = 1.0,
    double slack = 0.008);

// --- placing many clips ------------------------------------------------------------

// A clip taking part: its file, its span on the time line (for a clip to place, where it
// is guessed to lie; for a reference, where it is known to lie). `start` holds one value
// per time line: a clip to place names its line in `line`, and is compared with the
// references on that line.
struct SoundClip {
    QString path;
    QList<int> streams;
    QString name;
    double length = 0;
    double start[2] = { 0, 0 };
    int line = 0;
};

struct SoundSearch {
    double window = 600; // seconds either side of the guessed start; <= 0: the whole day
    double frameSeconds = 0.04; // one frame: a drift above it is reported
};

struct SoundPlacement {
    bool placed = false;
    double start = 0; // on the clip's time line
    double confidence = 0;
    int reference = -1; // index into the references
    QString why; // not placed: why
    std::optional<double> drift; // seconds the offset moves from the clip's start to its end
};

// Places each clip against the references whose span may hold it (the one with the best
// confidence wins). `progress` is called with the clips done so far. Reads every file
// once; the work runs on the calling thread and on the spare threads of `threads`
// (none: the calling thread alone). Throws nothing: a file that cannot be read is a reason.
std::vector<SoundPlacement> placeBySound(const std::vector<SoundClip> &clips, const std::vector<SoundClip> &references,
    const SoundSearch &search, const std::atomic_bool *stop = nullptr,
    const std::function<void(int done, int total)> &progress = {}, QThreadPool *threads = nullptr);

} // namespace kestrune
