// SPDX-License-Identifier: GPL-3.0-or-later
#include "catsound.h"

#include "container/wav.h"
#include "media/clipinfo.h"
#include "prefs/savefile.h"
#include "timecode/numtext.h"
#include "tools/ffrun.h"
#include "tools/processjob.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrune {

namespace {

    // Produces the one sound file to lay under a clip's picture. planSound() decides without
    // running FFmpeg: it picks the sounds, settles a common format and lays them along a timeline
    // as silence and file entries. runSoundPlan() carries this out: it makes the silences and
    // conversions in the temporary folder, writes a concat list and has FFmpeg join the entries.
    // The SoundPlan links the two halves: an entry's position names its temporary file and its
    // source indexes plan.sounds, so neither list may be reordered after planning. catsound() does
    // both in one call.
    constexpr int kDefaultRate = 48000;
    constexpr int kDefaultBits = 24;
    // A joined sound may fall short of the plan by this many seconds (plus 1 %): a
    // camera clip's audio can end a little before its picture.
    constexpr double kJoinShortfall = 0.5;

    // An empty span such as {5, 5} counts as known; a negative start or an end before the start
    // does not.
    bool knownSpan(const Range &r)
    {
        return r[0] >= 0 && r[1] >= r[0];
    }

    SoundSource soundOf(const ClipRecord &clip, const Range &range)
    {
        SoundSource s;
        s.path = clip.fullpath;
        s.name = clip.fn;
        s.range = range;
        s.wav = isWavClip(clip);
        if (s.wav) {
            s.format = { clip.samrate, clip.numchan, clip.bitspersample };
            s.streams = { { QStringLiteral("0:0"), clip.numchan } };
            return s;
        }
        // A camera clip: every stream that carries audio, in order. Its sample rate and
        // depth are not known from the record (the conversion decides them).
        int channels = 0;
        if (clip.tracklist) {
            for (const TrackEntry &t : *clip.tracklist) {
                if (t.channels > 0) {
                    s.streams.append(t);
                    channels += t.channels;
                }
            }
        }
        // Depth 0 stands for unknown: planBitDepth() keeps it at 0, so it cannot raise the common
        // depth. Without a tracklist the channels stay 0 too, and soundsToLay() then names the
        // clip as soundless.
        s.format = { clip.samrate, channels, 0 };
        return s;
    }

    // The most common known rate; the earliest sound's on a tie.
    int commonRate(const QList<SoundSource> &sounds)
    {
        QMap<int, int> count;
        for (const SoundSource &s : sounds)
            if (s.format.samrate > 0)
                ++count[s.format.samrate];
        int best = 0;
        int bestCount = 0;
        // The second pass follows the sounds, not the map, whose keys are sorted by rate. With the
        // strict comparison this settles a tie: 48000, 44100, 44100, 48000 count two each, and
        // 48000 stays.
        for (const SoundSource &s : sounds) {
            const int n = count.value(s.format.samrate);
            if (s.format.samrate > 0 && n > bestCount) {
                best = s.format.samrate;
                bestCount = n;
            }
        }
        return best > 0 ? best : kDefaultRate;
    }

    // The rate goes by majority, but the largest channel count and depth win, so a conversion to
    // this format drops none of a sound's channels. A stereo 16-bit sound and a six-channel 24-bit
    // one give six channels at 24 bits.
    SoundFormat commonFormat(const QList<SoundSource> &sounds)
    {
        SoundFormat f;
        f.samrate = commonRate(sounds);
        for (const SoundSource &s : sounds) {
            f.channels = std::max(f.channels, s.format.channels);
            f.bits = std::max(f.bits, planBitDepth(s.format.bits));
        }
        if (f.bits == 0)
            f.bits = kDefaultBits;
        return f;
    }

    // A camera clip never fits, whatever its numbers, so in a join it is first converted to a WAV
    // file.
    bool fitsFormat(const SoundSource &s, const SoundFormat &f)
    {
        return s.wav && s.format == f;
    }

    // The position in plan.entries keeps the names within one plan apart. Another plan run in the
    // same folder uses the same names again.
    QString silenceName(int position)
    {
        return QStringLiteral("_%1_tmp.wav").arg(position);
    }

    QString convertedName(int position)
    {
        return QStringLiteral("_%1_conv.wav").arg(position);
    }

    // One FFmpeg run: why it failed (empty on success) and the last lines it wrote.
    struct Ran {
        QString why;
        QString tail;
        QString message() const { return tail.isEmpty() ? why : why + QStringLiteral(":\n") + tail; }
    };

    // Runs FFmpeg to its end (or its time limit) and checks that it wrote `output`.
    Ran runFfmpeg(const QString &ffmpeg, const QStringList &arguments, double seconds, const QString &output,
        const std::atomic_bool *stop)
    {
        QFile::remove(output); // a failed run must not leave an earlier file to be used
        ProcessJob job(ffmpeg, arguments);
        job.stopFlag = stop;
        job.timeoutMs = soundRunTimeoutMs(seconds);
        job.captureStdout = false;
        job.hideWindow = true;
        job.closeStdin = true;
        job.stopGraceMs = 0; // past its time limit, FFmpeg is killed at once
        const JobOutcome outcome = job.run();
        Ran ran;
        ran.tail = logTail(outcome.logText(), 4);
        // Tested before ok(), so that a stopped run is reported as stopped and not as an FFmpeg
        // failure.
        if (outcome.kind == JobOutcome::Stopped)
            ran.why = QString::fromLatin1(kSoundStopped);
        else if (!outcome.ok())
            ran.why = QStringLiteral("FFmpeg ") + outcome.why;
        else if (!QFileInfo(output).isFile())
            ran.why = QStringLiteral("FFmpeg wrote no file ") + output;
        if (!ran.why.isEmpty())
            QFile::remove(output); // whatever a failed run left
        return ran;
    }

    // The length of the sound in a WAV file FFmpeg wrote: its whole sample frames at its
    // rate; nullopt when unreadable. Above 4 GiB FFmpeg lets the 32-bit data size wrap,
    // and the WAV reader takes the samples to the end of the file then.
    std::optional<double> wavSeconds(const QString &path)
    {
        try {
            const WavLayout wav = readWav(path);
            // The frame size is the divisor below, so a zero counts as unreadable.
            if (wav.blockAlign == 0)
                return std::nullopt;
            return static_cast<double>(wav.dataSize / wav.blockAlign) / static_cast<double>(wav.sampleRate);
        } catch (const RiffError &) {
            return std::nullopt;
        }
    }

} // namespace

// Rounds up to a depth the plans work with: 12 gives 16, 20 gives 24 and anything above 24 gives
// 32. Zero or less stays 0, which marks an unknown depth.
int planBitDepth(int bits)
{
    if (bits <= 0)
        return 0;
    if (bits <= 16)
        return 16;
    if (bits <= 24)
        return 24;
    return 32;
}

// An unknown depth takes the default branch, which matches kDefaultBits. The plan uses the result
// for its conversions as well as for its silences.
QString silenceCodec(int bits)
{
    switch (planBitDepth(bits)) {
    case 16:
        return QStringLiteral("pcm_s16le");
    case 32:
        return QStringLiteral("pcm_f32le");
    default:
        return QStringLiteral("pcm_s24le");
    }
}

namespace {

    // The sounds to lay under the picture and the span they are laid on (plan.timeline);
    // names the matched clips without sound in plan.soundless. An empty list, and
    // plan.problem, when there is nothing to lay.
    QList<SoundSource> soundsToLay(
        const ClipRecord &ltcClip, const QList<const ClipRecord *> &slaves, bool matchOnLTC, SoundPlan &plan)
    {
        const Range counting = matchOnLTC ? ltcClip.ltcrange : ltcClip.range;
        // A null first entry counts as no match at all, while later null entries are merely
        // skipped in the loop below.
        const ClipRecord *first = slaves.isEmpty() ? nullptr : slaves.front();
        if (!first) {
            plan.problem = plan.clipName + QStringLiteral(": no clip is matched to it");
            return {};
        }
        const bool ltcWav = isWavClip(ltcClip);
        QList<SoundSource> sounds;
        // When ltcClip is a WAV file and the first matched clip is a camera clip, the picture is
        // the matched clip's: its range is the timeline and ltcClip the only sound. The other
        // matched clips are not looked at in that case.
        if (ltcWav) {
            plan.timeline = first->range;
            sounds.append(soundOf(ltcClip, counting));
        }
        // A camera clip matched to a camera clip is laid out as a matched WAV file is.
        if (!ltcWav || isWavClip(*first)) {
            plan.timeline = counting;
            for (const ClipRecord *slave : slaves) {
                if (!slave)
                    continue;
                SoundSource s = soundOf(*slave, slave->range);
                // A clip without channels is noted by name and does not fail the plan as long as
                // another sound remains.
                if (s.format.channels <= 0)
                    plan.soundless.append(s.name);
                else
                    sounds.append(std::move(s));
            }
        }
        if (!knownSpan(plan.timeline)) {
            plan.problem = plan.clipName + QStringLiteral(": the span of the picture is not known");
            return {};
        }
        if (sounds.isEmpty()) {
            plan.problem = plan.clipName + QStringLiteral(": no matched clip carries sound (")
                + plan.soundless.join(QStringLiteral(", ")) + QLatin1Char(')');
            return {};
        }
        for (const SoundSource &s : sounds) {
            if (!knownSpan(s.range)) {
                plan.problem
                    = plan.clipName + QStringLiteral(": the span of ") + s.name + QStringLiteral(" is not known");
                return {};
            }
        }
        // layOut() compares each sound only with the end reached so far and therefore needs them
        // in starting order. The stable sort keeps sounds that start together in the order given,
        // so the earlier one is laid whole and the later one is cut or left out.
        std::stable_sort(sounds.begin(), sounds.end(),
            [](const SoundSource &a, const SoundSource &b) { return a.range[0] < b.range[0]; });
        return sounds;
    }

    // The sounds, in the order they start, laid along the timeline: silence before,
    // between and after them, a sound that starts within the one before cut to follow
    // it, one wholly covered by the one before left out (plan.covered).
    void layOut(SoundPlan &plan, const QList<SoundSource> &sounds)
    {
        // Less than one sample is no length at all.
        const double sample = 1.0 / plan.format.samrate;
        auto silence = [&](double seconds) {
            CatEntry e;
            e.kind = CatEntry::Silence;
            e.seconds = seconds;
            plan.entries.append(e);
        };
        QList<SoundSource> laid;
        auto file = [&](const SoundSource &s, double inpoint) {
            CatEntry e;
            e.kind = CatEntry::File;
            // Read before the append below, so it is the index the sound is about to get in laid,
            // which becomes plan.sounds.
            e.source = static_cast<int>(laid.size());
            e.inpoint = inpoint;
            // The length left after the inpoint: a sound spanning {10, 30} entered at 5 lasts 15
            // s.
            e.seconds = s.range[1] - s.range[0] - inpoint;
            laid.append(s);
            plan.entries.append(e);
        };

        // A sound that starts after the picture gets silence in front; one that starts before it
        // gets a seek instead. With a timeline from 100, a sound from 102 gives 2 s of silence and
        // seek 0, and one from 97 gives no silence and seek 3. A difference below one sample gives
        // neither.
        plan.offset = sounds.front().range[0] - plan.timeline[0];
        if (plan.offset >= sample)
            silence(plan.offset);
        plan.seek = plan.offset <= -sample ? -plan.offset : 0.0;
        file(sounds.front(), 0);
        double end = sounds.front().range[1];
        // Say the sound before ends at 50. One spanning {53, 60} gets 3 s of silence first; one
        // spanning {48, 60} is entered at inpoint 2 and lasts 10 s; one spanning {45, 50} adds
        // nothing and counts as covered.
        for (qsizetype i = 1; i < sounds.size(); ++i) {
            const SoundSource &s = sounds.at(i);
            const double gap = s.range[0] - end;
            if (gap >= sample) {
                silence(gap);
                file(s, 0);
            } else if (gap > -sample) {
                file(s, 0);
            } else if (s.range[1] - end >= sample) {
                file(s, -gap);
            } else {
                plan.covered.append(s.name);
                // Skips the update of end, which a covered sound could otherwise pull back to an
                // earlier time.
                continue;
            }
            end = s.range[1];
        }
        // A sound that runs past the timeline makes this negative; no silence is added then, and
        // the sound is not shortened.
        const double tail = plan.timeline[1] - end;
        if (tail >= sample)
            silence(tail);
        plan.sounds = laid;
    }

} // namespace

SoundPlan planSound(const ClipRecord &ltcClip, const QList<const ClipRecord *> &slaves, bool matchOnLTC)
{
    SoundPlan plan;
    plan.clipName = ltcClip.fn;
    const QList<SoundSource> sounds = soundsToLay(ltcClip, slaves, matchOnLTC, plan);
    // soundsToLay() has already put the reason into plan.problem, which runSoundPlan() checks
    // before anything else.
    if (sounds.isEmpty())
        return plan;
    // layOut() needs a sample rate to know how long one sample is, so a format is taken from all
    // the sounds first and settled again once the layout is known.
    plan.format = commonFormat(sounds);
    plan.silenceCodec = silenceCodec(plan.format.bits);
    layOut(plan, sounds);
    // a recording left out has no say in the format
    plan.format = commonFormat(plan.sounds);
    plan.silenceCodec = silenceCodec(plan.format.bits);

    // A single entry is one sound that needs no silence on either side; it is used or converted
    // alone, without a concat list.
    plan.join = plan.entries.size() > 1;
    for (CatEntry &e : plan.entries) {
        if (e.kind != CatEntry::File)
            continue;
        const SoundSource &sound = plan.sounds.at(e.source);
        // a single WAV file is handed over as it is, whatever its format
        e.convert = plan.join ? !fitsFormat(sound, plan.format) : !sound.wav;
    }
    return plan;
}

// Keeps the shortest form of the number unless it carries an exponent, which FFmpeg's time syntax
// does not take. 0.00002083 written as 2.083e-05 becomes 0.000020830 with nine decimals and then
// 0.00002083.
QString durationText(double seconds)
{
    const QString shortest = numText(seconds);
    if (!shortest.contains(QLatin1Char('e')))
        return shortest;
    QString fixed = QString::number(seconds, 'f', 9);
    // Stopping at ".0" keeps one decimal: 0.000000000 ends as 0.0.
    while (fixed.endsWith(QLatin1Char('0')) && !fixed.endsWith(QLatin1String(".0")))
        fixed.chop(1);
    return fixed;
}

// Feeds the same mono input into every channel and merges the copies. Two channels give one chain
// ending in [a0], one ending in [a1], then [a0][a1]amerge=inputs=2[out]; the labels are gathered
// apart because they must follow all the chains.
QString silenceGraph(int channels)
{
    QString graph;
    QString labels;
    for (int c = 0; c < channels; ++c) {
        graph += QStringLiteral("[0:a]channelmap=0-0:channel_layout=0x1[a%1];").arg(c);
        labels += QStringLiteral("[a%1]").arg(c);
    }
    return graph + labels + QStringLiteral("amerge=inputs=%1[out]").arg(channels);
}

QStringList silenceArguments(
    double seconds, const SoundFormat &format, const QString &codec, const QString &output)
{
    // The -t stands before -i and so limits the input; anullsrc has no end of its own.
    return ffmpegArguments(
        { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-t"), durationText(seconds),
            QStringLiteral("-i"), QStringLiteral("anullsrc=r=%1:cl=mono").arg(format.samrate),
            QStringLiteral("-filter_complex"), silenceGraph(format.channels), QStringLiteral("-map"),
            QStringLiteral("[out]"), QStringLiteral("-c:a"), codec },
        output, false);
}

QStringList convertArguments(
    const SoundSource &source, const SoundFormat &format, const QString &codec, const QString &output)
{
    QString graph;
    QString labels;
    int n = 0;
    auto channel = [&](const QString &stream, int index) {
        graph += QStringLiteral("[%1]channelmap=%2-0:channel_layout=0x1[a%3];").arg(stream).arg(index).arg(n);
        labels += QStringLiteral("[a%1]").arg(n);
        ++n;
    };
    // n counts on across the streams, so their channels end up side by side. Streams of 2 and 1
    // channels in a four-channel format fill a0 to a2, and a3 comes from the silent input below.
    for (const TrackEntry &t : source.streams)
        for (int k = 0; k < t.channels && n < format.channels; ++k)
            channel(t.spec, k);
    const bool pad = n < format.channels;
    while (n < format.channels)
        channel(QStringLiteral("1:a"), 0);
    graph += labels + QStringLiteral("amerge=inputs=%1[out]").arg(n);

    QStringList body { QStringLiteral("-i"), source.path };
    // The silence must be the second input, because the graph calls it 1:a. It has no end, but
    // amerge stops with its shortest input, so the source sets the length.
    if (pad)
        body << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("anullsrc=r=%1:cl=mono").arg(format.samrate);
    body << QStringLiteral("-filter_complex") << graph << QStringLiteral("-map") << QStringLiteral("[out]")
         << QStringLiteral("-ar") << QString::number(format.samrate) << QStringLiteral("-c:a") << codec;
    return ffmpegArguments(body, output);
}

// Without -safe 0 the concat demuxer refuses absolute paths such as those of the temporary files.
// The joined file is 24-bit whatever depth the plan settled on.
QStringList joinArguments(const QString &listPath, const QString &output)
{
    return ffmpegArguments(
        { QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"), QStringLiteral("0"),
            QStringLiteral("-i"), listPath, QStringLiteral("-c:a"), QStringLiteral("pcm_s24le") },
        output);
}

// A quote cannot be escaped within single quotes, so each one closes the quoting, adds an escaped
// quote and opens it again: it's.wav becomes 'it'\''s.wav'.
QString concatQuoted(const QString &path)
{
    QString escaped = path;
    escaped.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

// Both the runs that write the temporary files and the list that names them take their paths from
// here, which keeps the two in step.
QString entryPath(const SoundPlan &plan, int position, const QString &tempFolder)
{
    const CatEntry &e = plan.entries.at(position);
    if (e.kind == CatEntry::Silence)
        return QDir(tempFolder).absoluteFilePath(silenceName(position));
    if (e.convert)
        return QDir(tempFolder).absoluteFilePath(convertedName(position));
    return plan.sounds.at(e.source).path;
}

QString concatListText(const SoundPlan &plan, const QString &tempFolder)
{
    QString text;
    for (int p = 0; p < plan.entries.size(); ++p) {
        text += QStringLiteral("file ") + concatQuoted(entryPath(plan, p, tempFolder)) + QLatin1Char('\n');
        const CatEntry &e = plan.entries.at(p);
        // The directive applies to the file line just above it. A conversion starts at the
        // beginning of the sound, so the same inpoint holds for the original and for the converted
        // file.
        if (e.kind == CatEntry::File && e.inpoint > 0)
            text += QStringLiteral("inpoint ") + durationText(e.inpoint) + QLatin1Char('\n');
    }
    return text;
}

// One minute plus the length of the sound, so 90 s of sound allows 150000 ms. The limit is applied
// while the value is still a double, since converting one beyond the int range is undefined; a
// negative length counts as 0.
int soundRunTimeoutMs(double seconds)
{
    const double ms = 60000.0 + std::max(0.0, seconds) * 1000.0;
    return static_cast<int>(std::min(ms, static_cast<double>(std::numeric_limits<int>::max())));
}

std::optional<SoundInput> runSoundPlan(
    const SoundPlan &plan, const QString &tempFolder, const QString &ffmpeg, QString *why, const std::atomic_bool *stop)
{
    const auto stopped = [stop] { return stop && stop->load(); };
    // A requested stop replaces any other reason, which is why the stop checks below can pass an
    // empty text.
    auto fail = [&](const QString &text) -> std::optional<SoundInput> {
        if (why)
            *why = stopped() ? QString::fromLatin1(kSoundStopped) : text;
        return std::nullopt;
    };
    if (!plan.problem.isEmpty())
        return fail(plan.problem);
    if (plan.entries.isEmpty())
        return fail(plan.clipName + QStringLiteral(": there is no sound to lay under the picture"));
    const QString clip = plan.clipName + QStringLiteral(": ");
    const CatEntry &first = plan.entries.front();
    // Nothing has to be made here, so the sound's own file is returned before the temporary folder
    // is even checked. layOut() lays at least one file, so a lone entry is a file with a valid
    // source.
    if (!plan.join && !first.convert)
        return SoundInput { plan.seek, plan.sounds.at(first.source).path };

    if (tempFolder.isEmpty() || !QFileInfo(tempFolder).isDir())
        return fail(clip + QStringLiteral("the folder for the sound files does not exist: ") + tempFolder);
    const QString catted = QDir(tempFolder).absoluteFilePath(QStringLiteral("_tmpCatted.wav"));
    QFile::remove(catted); // the joined sound of an earlier job is never handed over
    // Only the concat list is bound to one path per line; a lone conversion passes its path as an
    // argument. Checking ahead of the loop fails before any FFmpeg run is spent.
    if (plan.join) {
        for (int p = 0; p < plan.entries.size(); ++p) {
            const QString path = entryPath(plan, p, tempFolder);
            if (path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r')))
                return fail(
                    clip + QStringLiteral("the concat list cannot carry a path with a line break: ") + path);
        }
    }

    // A file entry that needs no conversion passes through both branches untouched; the list names
    // its own path.
    for (int p = 0; p < plan.entries.size(); ++p) {
        if (stopped())
            return fail(QString());
        const CatEntry &e = plan.entries.at(p);
        const QString path = entryPath(plan, p, tempFolder);
        if (e.kind == CatEntry::Silence) {
            const Ran ran = runFfmpeg(
                ffmpeg, silenceArguments(e.seconds, plan.format, plan.silenceCodec, path), e.seconds, path, stop);
            if (!ran.why.isEmpty())
                return fail(clip
                    + QStringLiteral("the silence of %1 s (%2) could not be made: ")
                          .arg(durationText(e.seconds), QFileInfo(path).fileName())
                    + ran.message());
        } else if (e.convert) {
            const SoundSource &s = plan.sounds.at(e.source);
            // The time limit counts the whole span of the sound, not e.seconds, because the
            // conversion does not skip the inpoint.
            const Ran ran = runFfmpeg(ffmpeg, convertArguments(s, plan.format, plan.silenceCodec, path),
                s.range[1] - s.range[0], path, stop);
            if (!ran.why.isEmpty())
                return fail(clip + QStringLiteral("the sound of %1 could not be converted: ").arg(s.name)
                    + ran.message());
        }
    }
    // A lone entry that gets this far was a conversion, so the path is that of the new file in the
    // temporary folder.
    if (!plan.join)
        return SoundInput { plan.seek, entryPath(plan, 0, tempFolder) };

    const QString listPath = QDir(tempFolder).absoluteFilePath(QStringLiteral("catlist.txt"));
    const QString saved = saveWholeFile(listPath, concatListText(plan, tempFolder).toUtf8());
    if (!saved.isEmpty())
        return fail(clip + QStringLiteral("the concat list cannot be written: ") + saved);

    double total = 0;
    for (const CatEntry &e : plan.entries)
        total += e.seconds;
    if (stopped())
        return fail(QString());
    Ran ran = runFfmpeg(ffmpeg, joinArguments(listPath, catted), total, catted, stop);
    if (ran.why.isEmpty()) {
        // FFmpeg ends with exit code 0 when a file of the list cannot be opened, and
        // leaves it out of the joined sound: a join that falls short has failed.
        const std::optional<double> joined = wavSeconds(catted);
        // Only a shortfall is tested: for a total of 600 s, the least accepted is 600 - 0.5 - 6 =
        // 593.5 s. An unreadable result fails as well.
        if (!joined || *joined < total - kJoinShortfall - total / 100)
            ran.why = QStringLiteral("the joined sound lasts %1 s instead of %2 s")
                          .arg(joined ? durationText(*joined) : QStringLiteral("?"), durationText(total));
    }
    if (!ran.why.isEmpty()) {
        // runFfmpeg() removes the output of its own failed runs, but a join found too short came
        // from a run that succeeded.
        QFile::remove(catted);
        return fail(clip + QStringLiteral("the sound could not be joined: ") + ran.message());
    }
    // The seek is handed on with the path because the joined file still holds the sound from
    // before the start of the timeline.
    return SoundInput { plan.seek, catted };
}

// A planning problem reaches the caller through why, just as a failed run does.
std::optional<SoundInput> catsound(const ClipRecord &ltcClip, const QList<const ClipRecord *> &slaves,
    bool matchOnLTC, const QString &tempFolder, const QString &ffmpeg, QString *why)
{
    return runSoundPlan(planSound(ltcClip, slaves, matchOnLTC), tempFolder, ffmpeg, why);
}

} // namespace kestrune
