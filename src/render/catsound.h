// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The sound input of a render job: the matched recordings laid on the time line of
// the picture, what they do not cover filled with generated silence, all joined into
// one WAV file by FFmpeg's concat demuxer.
//
// Planning is pure: from the clip records to the time line, the sound list, the
// concatenation list, the seek time and the format. Running the plan makes the
// files in a folder the caller owns:
//   "_<pos>_tmp.wav"   a generated silence at position <pos> of the list
//   "_<pos>_conv.wav"  a recording brought to the common format at position <pos>
//   "catlist.txt"      the concat demuxer's list
//   "_tmpCatted.wav"   the joined sound (always 24-bit)
// When one recording covers the picture from its start to its end and needs no
// conversion, nothing runs: that file is the sound input, with a seek time.
//
// Which recordings and which time line:
//   - L (the LTC clip) is a WAV file: the time line is the first matched slave's
//     `range`, the sound is L with its counting range (`ltcrange` when matching on
//     LTC, else `range`);
//   - the first matched slave is a WAV file, or neither is (a camera clip matched to a
//     camera clip): the time line is L's counting range, the sounds are all matched
//     slaves with their `range`; when L is a WAV file too, L comes first.
// A camera clip used as a sound has all its audio channels, streams in order, taken
// out and converted to a WAV file of the common format; one without audio channels
// (or not probed yet) gives no sound and is named in `soundless`.
//
// The recordings are laid in order of their start. Where one starts before the one
// before it has ended, the later one is cut at its start by the overlap (an "inpoint"
// line after its "file" line in the list; for PCM WAV the concat demuxer seeks to the
// exact sample), so its remaining sound lies where it belongs; a recording that the
// one before covers completely is left out. Gaps, overlaps and offsets shorter than one
// sample count as none: FFmpeg reads a silence of fewer samples than one as
// "no length" and never ends.
//
// Format: the highest channel count of the sounds, their most common sample rate (the
// earliest sound's on a tie, 48000 when none is known) and their bit depth (16, 24
// or 32; other depths go to the next of these above, 8 -> 16, 20 -> 24; mixed depths
// give the highest; 24 when none is known). Every recording that differs from the
// format (rate, channels, depth) or is no WAV file is converted before the join, so
// the concat demuxer never gets a mixed list (it takes the first file's format for
// all of them and quietly garbles the rest).

#include "media/probe.h"
#include "renderjob.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>

namespace kestrune {

struct ClipRecord;

// Sample rate, channel count and bit depth of a sound (0: not known).
struct SoundFormat {
    int samrate = 0;
    int channels = 0;
    int bits = 0;
    bool operator==(const SoundFormat &o) const = default;
};

// One recording laid on the time line.
struct SoundSource {
    QString path; // the recording's file
    QString name; // its file name with extension, for messages
    Range range { -1, -1 }; // where it lies, seconds of the day
    SoundFormat format; // its own format
    bool wav = false;
    TrackList streams; // the streams with audio channels ("0:0" for a WAV file)
    bool operator==(const SoundSource &o) const = default;
};

// One entry of the concatenation list.
struct CatEntry {
    enum Kind { Silence, File };
    Kind kind = Silence;
    double seconds = 0; // Silence: its length; File: the length it adds (after the cut)
    int source = -1; // File: index into SoundPlan::sounds
    double inpoint = 0; // File: seconds cut from its start (it overlaps the sound before)
    bool convert = false; // File: brought to the plan's format first ("_<pos>_conv.wav")
    bool operator==(const CatEntry &o) const = default;
};

struct SoundPlan {
    QString clipName; // the LTC clip's file name, for messages
    Range timeline { -1, -1 }; // the picture's span, seconds of the day
    QList<SoundSource> sounds; // in order of their start
    QStringList soundless; // matched camera clips without audio channels (left out)
    QStringList covered; // recordings wholly covered by an earlier one (left out)
    double offset = 0; // start of the first sound minus the start of the time line
    double seek = 0; // how far into the sound input the picture starts
    QList<CatEntry> entries;
    bool join = false; // the entries are joined into "_tmpCatted.wav"
    SoundFormat format;
    QString silenceCodec; // and the codec of the silences and conversions
    QString problem; // not empty: there is nothing to lay under the picture, and why
};

// The plan for LTC clip `ltcClip` and its matched slaves in entry order.
SoundPlan planSound(const ClipRecord &ltcClip, const QList<const ClipRecord *> &slaves, bool matchOnLTC);

// 16 -> "pcm_s16le", 24 -> "pcm_s24le", 32 -> "pcm_f32le"; other depths as the plan
// takes them (see above), unknown (0) -> "pcm_s24le".
QString silenceCodec(int bits);
// 16, 24 or 32 for a known depth (next of these at or above it; above 32: 32), 0 for 0.
int planBitDepth(int bits);

// Seconds as FFmpeg reads a duration: the shortest form, without an exponent.
QString durationText(double seconds);

// "[0:a]channelmap=0-0:channel_layout=0x1[a0];...[a0][a1]...amerge=inputs=N[out]".
QString silenceGraph(int channels);
// The silence generator (no "-hide_banner"): -f lavfi -t D -i anullsrc=r=RATE:cl=mono
// -filter_complex GRAPH -map [out] -c:a CODEC OUTPUT -y
QStringList silenceArguments(
    double seconds, const SoundFormat &format, const QString &codec, const QString &output);
// A recording brought to `format`: every audio channel of its streams in order, padded
// with silent channels up to the format's count, resampled to its rate.
QStringList convertArguments(
    const SoundSource &source, const SoundFormat &format, const QString &codec, const QString &output);
// -hide_banner -f concat -safe 0 -i LIST -c:a pcm_s24le OUTPUT -y
QStringList joinArguments(const QString &listPath, const QString &output);

// A path in single quotes for the concat demuxer, every "'" inside as '\''.
QString concatQuoted(const QString &path);
// The list: "file '<path>'" per entry, "inpoint <seconds>" after a file cut at its
// start, each line ended by "\n". Paths as given by entryPath.
QString concatListText(const SoundPlan &plan, const QString &tempFolder);
// Where entry `position` is read from: its silence or converted file in `tempFolder`,
// or the recording's own file.
QString entryPath(const SoundPlan &plan, int position, const QString &tempFolder);

// The time limit of one FFmpeg run that makes `seconds` of sound: a minute plus the
// sound's length in real time (FFmpeg writes PCM hundreds of times faster).
int soundRunTimeoutMs(double seconds);

// Runs the plan: each silence and conversion, the list, the join; each FFmpeg run
// waited for to its end (within soundRunTimeoutMs) and its exit status checked.
// nullopt when the plan has a problem or a step fails; `why` then names the clip and
// the step, with the last lines of FFmpeg's output. Setting `stop` ends the running
// FFmpeg at once and the plan with it (nullopt, `why` "stopped"); what it wrote goes.
std::optional<SoundInput> runSoundPlan(const SoundPlan &plan, const QString &tempFolder, const QString &ffmpeg,
    QString *why = nullptr, const std::atomic_bool *stop = nullptr);

inline constexpr const char *kSoundStopped = "stopped";

// planSound, then runSoundPlan.
std::optional<SoundInput> catsound(const ClipRecord &ltcClip, const QList<const ClipRecord *> &slaves,
    bool matchOnLTC, const QString &tempFolder, const QString &ffmpeg, QString *why = nullptr);

} // namespace kestrune
