#include "cliptexts.h"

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

} // namespace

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
    if (clip.ltcSecs > -1 && rateAboveMinusOne(clip.ltcfps))
        row.text[2] = secondsAsTimecode(clip.ltcSecs, *clip.ltcfps);
    else
        row.text[2] = QStringLiteral("not scanned");
    row.text[3] = durationText(clip, colorsystem);
    row.text[4] = clip.fps ? *clip.fps : QStringLiteral("-1");
    row.text[5] = QString::number(clip.numchan);
    if (clip.ltcguessed)
        row.colour[2] = kGuessedColour;
    if (clip.ltcfpsmismatch)
        row.colour[4] = kMismatchColour;
    return row;
}

TableRow slaveTableRow(const ClipInfo &clip, const QString &colorsystem)
{
    TableRow row;
    const bool ownRate = clip.fps && !clip.fps->contains(QLatin1String("unknown"), Qt::CaseInsensitive);
    const QString rate = ownRate ? *clip.fps : colorsystem;
    row.text[0] = clip.fn;
    row.text[1] = secondsAsTimecode(clip.range[0], rate);
    row.text[2] = clip.newsamasseconds == -1 ? QStringLiteral("unknown") : secondsAsTimecode(clip.newsamasseconds, rate);
    row.text[3] = durationText(clip, colorsystem);
    row.text[4] = clip.fps ? *clip.fps : QString();
    row.text[5] = QString::number(clip.numchan);
    if (clip.ltcguessed || row.text[2] == QLatin1String("unknown"))
        row.colour[2] = kGuessedColour;
    return row;
}

} // namespace kestrune
