// SPDX-License-Identifier: GPL-3.0-or-later
#include "cliptexts.h"
#include "placement.h"

#include "timecode/timecode.h"

namespace kestrune {

QString secondsAsTimecode(double seconds, const QString &rate)
{
    try {
        return Timecode::fromSeconds(rate, seconds).toString();
    } catch (const TimecodeError &) {
        return QStringLiteral("?");
    }
}

namespace {

QString durationText(const ClipInfo &clip, const QString &colorsystem)
{
    return clip.lengthKnown ? secondsAsTimecode(clip.length, colorsystem) : QStringLiteral("NA");
}

bool rateAboveMinusOne(const std::optional<QString> &rate)
{
    if (!rate)
        return false;
    QString t = *rate;
    t.remove(QLatin1Char('d'), Qt::CaseInsensitive);
    bool ok = false;
    const double v = t.toDouble(&ok);
    return ok && v > -1;
}

// what makes the "LTC" cell a timecode
bool ltcShown(const ClipInfo &clip)
{
    return clip.ltcSecs > -1 && rateAboveMinusOne(clip.ltcfps);
}

QString unreadable(const ClipInfo &clip)
{
    return QStringLiteral("unreadable: ") + clip.probeError;
}

QString soundStatus(const ClipInfo &clip)
{
    QString text = QStringLiteral("placed by sound against %1 (confidence %2)")
                       .arg(clip.soundAgainst, QString::number(clip.soundConfidence, 'f', 2));
    if (!clip.soundNote.isEmpty())
        text += QStringLiteral("; ") + clip.soundNote;
    return text;
}

// a guess, and why sound could not do better
QString withSoundNote(const QString &status, const ClipInfo &clip)
{
    return clip.soundNote.isEmpty() ? status : status + QStringLiteral("; by sound: ") + clip.soundNote;
}

QString ltcStatus(const ClipInfo &clip, const QString &colorsystem)
{
    if (!clip.probeError.isEmpty())
        return unreadable(clip);
    if (clip.bySound)
        return soundStatus(clip);
    // an OP-Atom picture file: no sound of its own, the time of its set's sound file
    if (!clip.ltcFromSound.isEmpty())
        return QStringLiteral("LTC from its sound file ") + clip.ltcFromSound;
    if (!clip.scanNote.isEmpty())
        return clip.scanNote;
    if (clip.ltcguessed)
        return withSoundNote(QStringLiteral("guessed from ") + clip.placedFrom, clip);
    if (clip.ltcfpsmismatch)
        return QStringLiteral("LTC at %1 fps, the project runs at %2")
            .arg(clip.ltcfps.value_or(QStringLiteral("?")), colorsystem);
    if (ltcShown(clip)) {
        const int segments = clip.breaksegmentamount.value_or(0);
        return segments > 1 ? QStringLiteral("LTC found, %1 segments").arg(segments)
                            : QStringLiteral("LTC found");
    }
    if (clip.scanned)
        return QStringLiteral("no LTC in the scanned audio");
    if (clip.numchan == 0 && clip.processed)
        return QStringLiteral("no audio channels");
    return QStringLiteral("not scanned");
}

QString slaveStatus(const ClipInfo &clip)
{
    if (!clip.probeError.isEmpty())
        return unreadable(clip);
    if (clip.bySound && clip.newsamasseconds != -1 && !clip.ltcguessed)
        return soundStatus(clip);
    if (clip.newsamasseconds == -1)
        return withSoundNote(QStringLiteral("no LTC clip overlaps it"), clip);
    if (clip.ltcguessed)
        return withSoundNote(QStringLiteral("guessed from ") + clip.placedFrom, clip);
    return QStringLiteral("matched to ") + clip.placedFrom;
}

} // namespace

QString recorderLines(const RecorderInfo &recorder)
{
    QString t;
    const auto line = [&t](const char *label, const QString &value) {
        if (!value.isEmpty())
            t += QLatin1String(label) + value + QLatin1Char('\n');
    };
    line("Scene: ", recorder.scene);
    line("Take: ",
        recorder.circled ? (recorder.take + QStringLiteral(" (circled)")).trimmed() : recorder.take);
    line("Tape: ", recorder.tape);
    line("Note: ", recorder.note);
    QStringList tracks;
    for (qsizetype i = 0; i < recorder.trackNames.size(); ++i)
        if (!recorder.trackNames[i].isEmpty())
            tracks << QString::number(i + 1) + QLatin1Char(' ') + recorder.trackNames[i];
    line("Tracks: ", tracks.join(QStringLiteral(", ")));
    return t;
}

QString placedBy(const ClipInfo &clip, bool ltcList)
{
    if (clip.bySound && (ltcList || (clip.newsamasseconds != -1 && !clip.ltcguessed)))
        return QStringLiteral("sound");
    if (ltcList)
        return ltcShown(clip) && !clip.ltcguessed ? QStringLiteral("ltc") : QStringLiteral("guess");
    return clip.newsamasseconds != -1 && !clip.ltcguessed ? QStringLiteral("timecode") : QStringLiteral("guess");
}

TableRow ltcTableRow(const ClipInfo &clip, const QString &colorsystem)
{
    TableRow row;
    row.text[0] = clip.fn;
    if (clip.tc) {
        row.text[1] = *clip.tc;
    } else {
        try {
            // an unread record: -1 samples at 48 kHz, all digits zero
            row.text[1] = Timecode::fromSamples(colorsystem, -1, 48000).toString();
        } catch (const TimecodeError &) {
            row.text[1] = QStringLiteral("?");
        }
    }
    // the new start of the clip's placement (its LTC start with the master offset)
    if (ltcShown(clip))
        row.text[2] = secondsAsTimecode(clipPlacement(clip, true, true, colorsystem).newStart, *clip.ltcfps);
    else
        row.text[2] = QStringLiteral("not scanned");
    row.text[3] = durationText(clip, colorsystem);
    row.text[4] = clip.fps ? *clip.fps : QStringLiteral("-1");
    row.text[5] = QString::number(clip.numchan);
    if (clip.ltcguessed)
        row.colour[2] = kGuessedColour;
    else if (clip.bySound)
        row.colour[2] = kSoundColour;
    if (clip.ltcfpsmismatch)
        row.colour[4] = kMismatchColour;
    row.status = ltcStatus(clip, colorsystem);
    row.scene = clip.recorder.scene;
    row.take = clip.recorder.take;
    return row;
}

TableRow slaveTableRow(const ClipInfo &clip, const QString &colorsystem)
{
    TableRow row;
    const bool ownRate = clip.fps && !clip.fps->contains(QLatin1String("unknown"), Qt::CaseInsensitive);
    const QString rate = ownRate ? *clip.fps : colorsystem;
    row.text[0] = clip.fn;
    row.text[1] = secondsAsTimecode(clip.range[0], rate);
    // the new start its placement gives it (matched or guessed); "unknown" without one
    const double newStart = clipPlacement(clip, false, true, colorsystem).newStart;
    row.text[2] = newStart == -1 ? QStringLiteral("unknown") : secondsAsTimecode(newStart, rate);
    row.text[3] = durationText(clip, colorsystem);
    row.text[4] = clip.fps ? *clip.fps : QString();
    row.text[5] = QString::number(clip.numchan);
    if (clip.ltcguessed || row.text[2] == QLatin1String("unknown"))
        row.colour[2] = kGuessedColour;
    else if (clip.bySound)
        row.colour[2] = kSoundColour;
    row.status = slaveStatus(clip);
    row.scene = clip.recorder.scene;
    row.take = clip.recorder.take;
    return row;
}

} // namespace kestrune
