// SPDX-License-Identifier: GPL-3.0-or-later
#include "ale.h"

#include "timecode/timecode.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

namespace kestrune {

namespace {

    // The columns of every row, in order. Name, Tape, Start, End, Duration, Tracks, FPS,
    // Source File, Auxiliary TC1, Sound TC, Soundroll, Scene, Take and Comments are Avid's own
    // bin columns; "Circled" becomes a custom column of the bin.
    const char *const kColumns[] = { "Name", "Tape", "Source File", "Start", "End", "Duration", "Tracks",
        "FPS", "Auxiliary TC1", "Sound TC", "Soundroll", "Scene", "Take", "Circled", "Comments" };

    enum Column {
        Name,
        Tape,
        SourceFile,
        Start,
        End,
        Duration,
        Tracks,
        Fps,
        AuxTc1,
        SoundTc,
        Soundroll,
        Scene,
        Take,
        Circled,
        Comments,
        ColumnCount
    };
    static_assert(std::size(kColumns) == ColumnCount);

    // Avid's line end; Media Composer reads LF too, CRLF is what it writes and what
    // every other ALE reader takes.
    constexpr const char *kEol = "\r\n";

    // The rate as the FPS heading and column give it: the drop-frame mark is not part of
    // it (drop frame shows in the timecodes, ";" before the frames). Rates Media Composer
    // has no ALE frame rate for (47.952, 48) give nothing.
    std::optional<QString> aleFps(const QString &rate)
    {
        static const char *const rates[] = { "23.976", "24", "25", "29.97", "30", "50", "59.94", "60" };
        QString r = rate;
        if (r == QLatin1String("29.97d") || r == QLatin1String("59.94d"))
            r.chop(1);
        for (const char *known : rates)
            if (r == QLatin1String(known))
                return r;
        return std::nullopt;
    }

    // A value never breaks its row: tabs, line breaks and other control characters
    // become spaces.
    QString cell(const QString &text)
    {
        QString out = text;
        for (QChar &ch : out)
            if (ch.unicode() < 0x20 || ch.unicode() == 0x7F || ch == QChar(0x2028) || ch == QChar(0x2029))
                ch = QLatin1Char(' ');
        return out;
    }

    bool isSoundFile(const ClipRecord &r)
    {
        return r.ext == QLatin1String(".wav");
    }

    bool hasPicture(const ClipRecord &r)
    {
        // a probed file without video has no rate (nullopt)
        return !isSoundFile(r) && r.fps.has_value();
    }

    // Avid's VIDEO_FORMAT from the largest picture of the day ("1920x1080"); 1080 when no
    // clip tells.
    QString videoFormat(const TimelineSnapshot &s)
    {
        static const QRegularExpression size(QStringLiteral("^(\\d+)x(\\d+)$"));
        int width = 0;
        int height = 0;
        for (const auto *list : { &s.ltcClips, &s.slaves })
            for (const TimelineClip &c : *list) {
                const QRegularExpressionMatch m = size.match(c.record.res);
                if (!hasPicture(c.record) || !m.hasMatch())
                    continue;
                width = std::max(width, m.captured(1).toInt());
                height = std::max(height, m.captured(2).toInt());
            }
        switch (height) {
        case 0:
        case 1080:
            return width > 1920 ? QStringLiteral("CUSTOM") : QStringLiteral("1080");
        case 720:
            return QStringLiteral("720");
        case 576:
            return QStringLiteral("PAL");
        case 480:
        case 486:
            return QStringLiteral("NTSC");
        default:
            return QStringLiteral("CUSTOM");
        }
    }

    // Frames of `secs` at the project rate, nothing for a time that is not known.
    std::optional<qint64> projectFrames(const QString &rate, double secs)
    {
        if (!std::isfinite(secs) || secs < 0)
            return std::nullopt;
        const double f = Timecode::fromSeconds(rate, secs).frames();
        if (!std::isfinite(f) || f > 9e15)
            return std::nullopt;
        return static_cast<qint64>(f);
    }

    QString label(const QString &rate, qint64 frames)
    {
        return Timecode::fromFrames(rate, static_cast<double>(frames)).toString();
    }

    QString labelAt(const QString &rate, double secs)
    {
        const std::optional<qint64> f = projectFrames(rate, secs);
        return f ? label(rate, *f) : QString();
    }

    // The clip's tape (Avid's reel): the sound roll its recorder names, else its file's base
    // name, which is what Media Composer shows as the tape of linked file media and what
    // tells the clips of one card apart (a card's folder names seldom do: "CLIP", "Card 1").
    QString tapeOf(const ClipRecord &r)
    {
        return r.recorder.tape.isEmpty() ? r.basename : r.recorder.tape;
    }

    // The second of the day the Start column gives the clip: its LTC time with "LTC for
    // file TC", else its own timecode where it has one. -1 when neither is known.
    double startSecs(const TimelineClip &c, const TimelineOptions &o)
    {
        const Placement &p = c.placement;
        if (!o.ltcForTC && p.ownStart >= 0)
            return p.ownStart;
        return p.dayStart;
    }

    // The recording whose sound goes with `c`: the clip itself when it is a sound file;
    // for an LTC clip the first sound file matched to it; for a clip to sync with a picture
    // the first sound file matched to the same LTC clip that runs at its first frame.
    const TimelineClip *recordingOf(const TimelineSnapshot &s, const TimelineClip &c)
    {
        if (isSoundFile(c.record))
            return &c;
        const auto slave = [&](int i) -> const TimelineClip * {
            return i >= 0 && static_cast<size_t>(i) < s.slaves.size() ? &s.slaves[static_cast<size_t>(i)]
                                                                      : nullptr;
        };
        for (const QList<int> &entry : s.matchlist) {
            if (entry.isEmpty())
                continue;
            const bool own = c.ltcClip ? entry.first() == c.index : entry.mid(1).contains(c.index);
            if (!own)
                continue;
            for (qsizetype k = 1; k < entry.size(); ++k) {
                const TimelineClip *r = slave(entry[k]);
                if (!r || !isSoundFile(r->record) || r->placement.dayStart < 0)
                    continue;
                const double at = c.placement.dayStart;
                if (c.ltcClip || (at >= r->placement.dayStart && at < r->placement.dayEnd()))
                    return r;
            }
        }
        return nullptr;
    }

    QStringList row(const TimelineSnapshot &s, const TimelineClip &c)
    {
        const QString &rate = s.options.colorsystem;
        const ClipRecord &r = c.record;
        const Placement &p = c.placement;
        QStringList v;
        for (int i = 0; i < ColumnCount; ++i)
            v << QString();

        v[Name] = timelineClipName(c, s.options);
        v[Tape] = tapeOf(r);
        v[SourceFile] = QDir::toNativeSeparators(r.fullpath);

        const std::optional<qint64> start = projectFrames(rate, startSecs(c, s.options));
        const std::optional<qint64> duration = projectFrames(rate, std::max(0.0, p.length));
        if (duration)
            v[Duration] = label(rate, *duration);
        if (start && duration) {
            v[Start] = label(rate, *start);
            v[End] = label(rate, *start + *duration); // the frame after the last, as Avid counts it
        }

        QString tracks;
        if (hasPicture(r))
            tracks += QLatin1Char('V');
        for (int a = 1; a <= r.numchan; ++a)
            tracks += QStringLiteral("A%1").arg(a);
        v[Tracks] = tracks;
        v[Fps] = aleFps(p.rate).value_or(QString());

        if (!s.options.ltcForTC && p.onLtcClock())
            v[AuxTc1] = labelAt(rate, p.dayStart);

        // Sound TC is the recording's timecode at this clip's first frame (Avid syncs it with
        // Start): the recording's own Start plus how far into it this clip begins.
        if (const TimelineClip *rec = recordingOf(s, c); rec && p.dayStart >= 0) {
            const double recStart = startSecs(*rec, s.options);
            if (recStart >= 0)
                v[SoundTc] = labelAt(rate, recStart + (p.dayStart - rec->placement.dayStart));
            v[Soundroll] = tapeOf(rec->record);
        }

        v[Scene] = r.recorder.scene;
        v[Take] = r.recorder.take;
        v[Circled] = r.recorder.circled ? QStringLiteral("Y") : QString();
        v[Comments] = r.recorder.note;
        for (QString &text : v)
            text = cell(text);
        return v;
    }

} // namespace

AleDocument makeAle(const TimelineSnapshot &snapshot)
{
    const QString &rate = snapshot.options.colorsystem;
    const std::optional<QString> fps = aleFps(rate);
    if (!fps)
        return { QStringLiteral(
                     "The project frame rate \"%1\" has no ALE frame rate (Avid takes 23.976, 24, 25, "
                     "29.97, 30, 50, 59.94 and 60).")
                     .arg(rate),
            {} };

    const QString eol = QString::fromLatin1(kEol);
    QString text;
    text += QStringLiteral("Heading") + eol;
    text += QStringLiteral("FIELD_DELIM\tTABS") + eol;
    text += QStringLiteral("VIDEO_FORMAT\t") + videoFormat(snapshot) + eol;
    text += QStringLiteral("AUDIO_FORMAT\t48khz") + eol;
    text += QStringLiteral("FPS\t") + *fps + eol;
    text += eol;
    text += QStringLiteral("Column") + eol;
    QStringList columns;
    for (const char *c : kColumns)
        columns << QString::fromLatin1(c);
    text += columns.join(QLatin1Char('\t')) + eol;
    text += eol;
    text += QStringLiteral("Data") + eol;
    for (const auto *list : { &snapshot.ltcClips, &snapshot.slaves })
        for (const TimelineClip &c : *list)
            text += row(snapshot, c).join(QLatin1Char('\t')) + eol;
    return { {}, text.toUtf8() };
}

} // namespace kestrune
