// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The audio patch matrix: which source channel feeds each of the 16 audio output
// channels of a render.
//
// A slot holds one of 33 choices: "video n" (channel n of the picture clip's own
// audio), "BWF n" (channel n of the separate sound file), n from 1 to 16, or
// "Omit", which ends the list: every slot after the first "Omit" is "Omit" too.
//
// Channels are numbered in stream order: channel k of stream s comes after all
// channels of the streams before s, as the LTC scan numbers them (so "video n" with
// n = the scan's channel + 1 is the LTC channel).
//
// At render time every slot up to the first "Omit" becomes one mono stream of the
// FFmpeg filter graph, [a0] ... [aK-1], and the streams are merged in slot order:
//   [0:1]channelmap=0-0:channel_layout=0x1[a0];...;[a0][a1]amerge=inputs=2[out]
// A slot without a source takes the silence input (FFmpeg's lavfi anullsrc),
// which is added to the command line once, after the picture and sound inputs.

#include "media/probe.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kestrune {

inline constexpr int kPatchSlots = 16;
inline constexpr int kPatchChoiceCount = 33;
inline constexpr int kOmitItem = 32;
inline constexpr char kOmit[] = "Omit";

// The 33 choices in box order: "video 1" ... "video 16", "BWF 1" ... "BWF 16", "Omit".
QStringList patchChoices();

// The item index of a slot text: n-1 for "video n", 15+n for "BWF n" (n from 1 to
// 16), 32 for "Omit" and for anything else (an entry that is not two words, an
// unknown kind, a number out of range).
int patchItem(const QString &entry);

// "video 1" ... "video 8", "BWF 1" ... "BWF 8".
QStringList defaultPatchlist();

// The "Omit" rule: the slot texts up to the first "Omit", then "Omit" up to slot
// 15. Always kPatchSlots entries (missing entries count as "Omit").
QStringList cascadeOmit(const QStringList &slots);

// Per slot: true when another slot holds the same text and the text is not "Omit".
QList<bool> duplicateSlots(const QStringList &patchlist);

// The Button colour of a patch box.
struct PatchRgb {
    int red = 0;
    int green = 0;
    int blue = 0;
    bool operator==(const PatchRgb &o) const = default;
};
inline constexpr PatchRgb kPatchNormalRgb { 53, 53, 53 };
inline constexpr PatchRgb kPatchSameSourceRgb { 55, 0, 0 };
inline constexpr PatchRgb kPatchOmitRgb { 35, 35, 35 };

// Per slot: normal, the same-source colour for a duplicate, the "Omit" colour for
// an "Omit" slot (which wins).
QList<PatchRgb> patchColours(const QStringList &patchlist);

// The outputs of the patch (its slots before the first "Omit", numbered from 1) that
// no clip of a render feeds: a "video n" slot when no picture clip has n audio
// channels, a "BWF n" slot when no sound clip has n (every "BWF" slot when the render
// has no sound clip). `pictures` and `sounds` are the stream layouts of the render's
// clips in those roles.
QList<int> silentPatchOutputs(
    const QStringList &patchlist, const QList<TrackList> &pictures, const QList<TrackList> &sounds);

// Output numbers as the user reads them: "3", "3 and 5", "3, 5 and 11 to 16".
QString outputNumbersText(const QList<int> &outputs);

// The silence input, appended to the arguments at most once.
inline constexpr char kSilenceSource[] = "anullsrc=channel_layout=mono:sample_rate=48000";

struct AudioGraph {
    QString graph; // empty when channels is 0
    int channels = 0; // K: the slots before the first "Omit"
};

// The audio part of a render's filter graph. Input 0 is the picture clip (its
// streams in `picture`), input 1 the sound file when there is one (`sound`, the
// sound clip's streams; nullptr without a sound input, so every "BWF" slot is
// silence). `silenceLabel` is where the silence input lands: "[1:a]" without a
// sound input, "[2:a]" with one. When a slot has no source and `arguments` does
// not hold "lavfi" yet, "-f" "lavfi" "-i" kSilenceSource are appended to it.
AudioGraph resolvePatch(const QStringList &patchlist, const TrackList &picture, const TrackList *sound,
    const QString &silenceLabel, QStringList &arguments);

} // namespace kestrune
