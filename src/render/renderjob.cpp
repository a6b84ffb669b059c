// SPDX-License-Identifier: GPL-3.0-or-later
#include "renderjob.h"

#include "media/placement.h"
#include "prefs/prefkeys.h"
#include "prefs/prefs.h"
#include "timecode/numtext.h"
#include "timecode/timecode.h"

#include <QDir>
#include <QFileInfo>

namespace kestrune {

namespace {

    QStringList codecList(const json &codecdict, const char *key, bool *found)
    {
        QStringList list;
        *found = false;
        if (!codecdict.is_object())
            return list;
        const auto it = codecdict.find(key);
        if (it == codecdict.end() || !it->is_array())
            return list;
        *found = true;
        for (const json &element : *it)
            list << (element.is_string() ? QString::fromStdString(element.get<std::string>())
                                         : QString::fromStdString(element.dump()));
        return list;
    }

    // A break-list position as written: the integer 0 as "0", fractions in shortest form.
    QString posText(const LtcBreakPos &pos)
    {
        return pos.integer ? numText(static_cast<qint64>(pos.value)) : numText(pos.value);
    }

    // The rate a clip's rate field stands for: none (-1), an unread "unknown" or an
    // empty text fall back to the project rate.
    QString rateOr(const std::optional<QString> &rate, const QString &colorsystem)
    {
        if (!rate || rate->isEmpty() || *rate == QLatin1String("unknown") || *rate == QLatin1String("-1"))
            return colorsystem;
        return *rate;
    }

    // The drawtext pieces after the text: font, rate option, position, size and colours.
    QString drawtextLook(const QString &rate, int height, const RenderSettings &s)
    {
        return fontPiece(s.fontPath) + rateOption(rate) + burninPosition(s.burninpos)
            + burninSize(height, s.fontsize);
    }

} // namespace

RenderSettings renderSettings(const Prefs &prefs, const QString &fontPath)
{
    RenderSettings s;
    const auto dict = prefs.data.find(prefkey::codecdict);
    const json codecdict = dict == prefs.data.end() ? json() : *dict;
    bool video = false, audio = false;
    s.videoCodec = codecList(codecdict, "VideoCodec", &video);
    s.audioCodec = codecList(codecdict, "AudioCodec", &audio);
    if (!video || !audio)
        s.presetProblem
            = QStringLiteral("The codec preset \"%1\" has no \"%2\" list.")
                  .arg(prefs.text(prefkey::preset), QLatin1String(video ? "AudioCodec" : "VideoCodec"));
    s.preset = prefs.text(prefkey::preset);
    s.burnin = prefs.flag(prefkey::burnin);
    s.burninpos = prefs.text(prefkey::burninpos);
    s.fontsize = prefs.number(prefkey::fontsize);
    s.rotate = prefs.text(prefkey::rotate);
    s.ltcForTC = prefs.flag(prefkey::ltcForTC);
    s.retainSub = prefs.flag(prefkey::retainSub);
    s.expectBreaks = prefs.flag(prefkey::expectBreaks);
    s.splitonbreaks = prefs.flag(prefkey::splitonbreaks);
    s.lastoutputloc = prefs.text(prefkey::lastoutputloc);
    s.colorsystem = prefs.text(prefkey::colorsystem);
    if (s.colorsystem.isEmpty())
        s.colorsystem = QString::fromLatin1(kDefaultProjectRate);
    s.ffmpeg = prefs.text(prefkey::FFmpeg);
    s.patchlist = prefs.textList(prefkey::patchlist);
    s.fontPath = fontPath;
#ifdef Q_OS_WIN
    s.windows = true;
#else
    s.windows = false;
#endif
    return s;
}

bool videoFxConflict(const RenderSettings &settings)
{
    return settings.videoCodec.contains(QLatin1String("copy"))
        && (settings.burnin || settings.rotate != QLatin1String("0"));
}

RenderSnapshot renderSnapshot(const ClipList &todolist, const ClipList &otherlist, const QList<QList<int>> &matchlist)
{
    RenderSnapshot s;
    s.todolist.reserve(todolist.size());
    for (const auto &clip : todolist)
        s.todolist.push_back(*clip);
    s.otherlist.reserve(otherlist.size());
    for (const auto &clip : otherlist)
        s.otherlist.push_back(*clip);
    s.matchlist = matchlist;
    return s;
}

namespace {

    // L and its first matched slave in their roles; `at(list, i)` gives the record.
    template <typename List, typename At>
    RenderRoles rolesOf(const List &todolist, const List &otherlist, const QList<int> &entry, At at)
    {
        RenderRoles roles;
        if (entry.isEmpty() || entry[0] < 0 || static_cast<size_t>(entry[0]) >= todolist.size())
            return roles;
        for (qsizetype i = 1; i < entry.size(); ++i)
            if (entry[i] < 0 || static_cast<size_t>(entry[i]) >= otherlist.size())
                return roles;
        const ClipRecord *ltc = at(todolist, entry[0]);
        const ClipRecord *first = entry.size() > 1 ? at(otherlist, entry[1]) : nullptr;
        roles.ltc = ltc;
        const bool wav = isWavClip(*ltc);
        roles.picture = wav && first ? first : ltc;
        if (first)
            roles.sound = wav ? ltc : first;
        return roles;
    }

} // namespace

RenderRoles renderRoles(const RenderSnapshot &snapshot, const QList<int> &entry)
{
    return rolesOf(snapshot.todolist, snapshot.otherlist, entry,
        [](const std::vector<ClipRecord> &list, int i) { return &list[static_cast<size_t>(i)]; });
}

RenderRoles renderRoles(const ClipList &todolist, const ClipList &otherlist, const QList<int> &entry)
{
    return rolesOf(todolist, otherlist, entry,
        [](const ClipList &list, int i) -> const ClipRecord * { return list[static_cast<size_t>(i)].get(); });
}

bool isWavClip(const ClipRecord &clip)
{
    return clip.ext == QLatin1String(".wav");
}

// ---- pieces -------------------------------------------------------------------

QString rotationFilter(const QString &rotate)
{
    for (const RotationChoice &row : kRotations)
        if (rotate == QLatin1String(row.rotate))
            return QString::fromLatin1(row.filter);
    return QString();
}

QString rateOption(const QString &rate)
{
    if (rate == QLatin1String("23.976"))
        return QStringLiteral("r=24000/1001:");
    if (rate == QLatin1String("24"))
        return QStringLiteral("r=24:");
    if (rate == QLatin1String("25"))
        return QStringLiteral("r=25:");
    if (rate.contains(QLatin1String("29")))
        return QStringLiteral("r=30000/1001:");
    if (rate == QLatin1String("30"))
        return QStringLiteral("r=30:");
    if (rate == QLatin1String("48"))
        return QStringLiteral("r=48:");
    if (rate == QLatin1String("50"))
        return QStringLiteral("r=50:");
    if (rate == QLatin1String("60"))
        return QStringLiteral("r=60:");
    if (rate.contains(QLatin1String("59")))
        return QStringLiteral("r=60000/1001:");
    return QString();
}

QString fontPiece(const QString &fontPath)
{
    QString path = fontPath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Two readings: drawtext's options split at ":" and take "\" as escape; the graph
    // before them ends a quoted text at "'" (one is closed, escaped and reopened).
    path.replace(QLatin1Char(':'), QLatin1String("\\:"));
    path.replace(QLatin1Char('\''), QLatin1String("\\'"));
    path.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QStringLiteral("fontfile='") + path + QStringLiteral("':");
}

QString burninPosition(const QString &burninpos)
{
    for (const BurninPositionChoice &row : kBurninPositions)
        if (burninpos == QLatin1String(row.position))
            return QString::fromLatin1(row.placement);
    return QString();
}

QString burninSize(int height, double fontsize)
{
    const double fs = static_cast<double>(height) * fontsize / 100.0;
    return QStringLiteral("fontsize=") + numText(fs) + QStringLiteral(":fontcolor=white:borderw=")
        + numText(fs / 20.0) + QStringLiteral(":bordercolor=#101010@0.8");
}

QString escapeFilterTimecode(const QString &tc)
{
    QString out = tc;
    out.replace(QLatin1Char(':'), QLatin1String("\\:"));
    out.replace(QLatin1Char(';'), QLatin1String("\\;"));
    return out;
}

std::optional<int> pictureHeight(const QString &res)
{
    const QStringList parts = res.split(QLatin1Char('x'));
    if (parts.size() != 2)
        return std::nullopt;
    bool okW = false, okH = false;
    const int w = parts[0].toInt(&okW);
    const int h = parts[1].toInt(&okH);
    if (!okW || !okH || w <= 0 || h <= 0)
        return std::nullopt;
    return h;
}

QString singleBurnin(const QString &tc, const QString &rate, int height, const RenderSettings &settings)
{
    return QStringLiteral("drawtext=timecode='") + escapeFilterTimecode(tc) + QStringLiteral("':")
        + drawtextLook(rate, height, settings);
}

QString segmentBurnin(const LtcBreakList &breaklist, int height, const RenderSettings &settings)
{
    QString out;
    for (const LtcBreakEntry &e : breaklist) {
        out += QStringLiteral("drawtext=enable='between(t,") + posText(e.startPos) + QLatin1Char(',')
            + numText(e.endPos.value - 0.01) + QStringLiteral(")':");
        if (!e.tc.contains(QLatin1Char(':'))) {
            out += QStringLiteral("text='-- NO LTC !':") + fontPiece(settings.fontPath)
                + burninPosition(settings.burninpos) + burninSize(height, settings.fontsize);
        } else {
            // the code drawn at t = 0, so that it reaches the entry's label at its start
            const Timecode label(e.fps, e.tc);
            const Timecode t0 = label - Timecode::fromSeconds(e.fps, e.startPos.value);
            out += QStringLiteral("timecode='") + escapeFilterTimecode(t0.toString()) + QStringLiteral("':")
                + drawtextLook(e.fps, height, settings);
        }
        out += QLatin1Char(',');
    }
    out.chop(1);
    return out;
}

QString videoStream(const TrackList &tracklist)
{
    for (const TrackEntry &t : tracklist)
        if (t.channels == 0)
            return t.spec;
    return QStringLiteral("0:v");
}

QString videoChain(const QString &stream, const QString &rotation, const QString &burnin)
{
    if (rotation.isEmpty() && burnin.isEmpty())
        return QString();
    QString chain = QLatin1Char('[') + stream + QLatin1Char(']') + rotation;
    if (!rotation.isEmpty() && !burnin.isEmpty())
        chain += QLatin1Char(',');
    return chain + burnin + QStringLiteral("[v]");
}

QString filterGraph(const AudioGraph &audio, const QString &videoChain)
{
    if (audio.channels == 0)
        return videoChain;
    if (videoChain.isEmpty())
        return audio.graph;
    return audio.graph + QLatin1Char(';') + videoChain;
}

QString commonFolder(const QStringList &folders)
{
    if (folders.isEmpty())
        return {};
    auto parts = [](const QString &folder) {
        return QDir::cleanPath(QDir::fromNativeSeparators(folder)).split(QLatin1Char('/'));
    };
    QStringList common = parts(folders.first());
    for (const QString &f : folders) {
        const QStringList p = parts(f);
        qsizetype n = 0;
        while (n < common.size() && n < p.size() && common[n] == p[n])
            ++n;
        common = common.mid(0, n);
    }
    if (common.isEmpty())
        return {};
    const QString joined = common.join(QLatin1Char('/'));
    return joined.isEmpty() ? QStringLiteral("/") : joined; // the root folder: ["", ...]
}

QString outputFolder(const ClipRecord &ltcClip, const RenderSettings &settings)
{
    if (!settings.retainSub)
        return settings.lastoutputloc;
    const QString folder = QFileInfo(ltcClip.fullpath).absolutePath();
    QString relative;
    if (!settings.subfolderRoot.isEmpty())
        relative = QDir(settings.subfolderRoot).relativeFilePath(folder);
    if (relative == QLatin1String("."))
        return settings.lastoutputloc;
    // outside the root (or no root): the clip's own folder's name, inside the output folder
    if (relative.isEmpty() || QDir::isAbsolutePath(relative) || relative == QLatin1String("..")
        || relative.startsWith(QLatin1String("../"))) {
        const QString name = QFileInfo(folder).fileName();
        return name.isEmpty() ? settings.lastoutputloc
                              : QDir::cleanPath(settings.lastoutputloc + QLatin1Char('/') + name);
    }
    return QDir::cleanPath(settings.lastoutputloc + QLatin1Char('/') + relative);
}

QString outputFileName(const QString &basename, int segmentNumber)
{
    if (segmentNumber <= 0)
        return basename + QStringLiteral(".mov");
    return basename + QLatin1Char('_') + QStringLiteral("%1").arg(segmentNumber, 3, 10, QLatin1Char('0'))
        + QStringLiteral(".mov");
}

QString commandText(const QStringList &arguments)
{
    QString text;
    for (const QString &a : arguments)
        text += a + QLatin1Char(' ');
    return text;
}

double nextSegmentStart(const LtcBreakEntry &finished, double finishedStart, const LtcBreakEntry &next)
{
    if (!next.isGap())
        return Timecode(next.fps, next.tc).secs();
    return finishedStart + (next.startPos.value - finished.startPos.value);
}

// ---- the job ------------------------------------------------------------------

RenderJob createclipJob(const ClipRecord &ltcClip, const ClipRecord *pictureClip, const ClipRecord *soundClip,
    const std::optional<SoundInput> &sound, const RenderSettings &settings, const QString &renderTimeRes,
    const SegmentCursor &cursor)
{
    const ClipRecord &L = ltcClip;
    const ClipRecord &P = pictureClip ? *pictureClip : ltcClip;
    const bool wav = isWavClip(L);
    RenderJob job;
    job.clipName = L.fn;

    // Timecode: the LTC start (or own start) at its rate; for a WAV L the picture
    // starts `seek` seconds into the sound.
    const Placement placement = clipPlacement(L, true, true, settings.colorsystem);
    double start = settings.ltcForTC ? cursor.ltcStart.value_or(placement.fileStart) : placement.ownStart;
    const QString rate = rateOr(settings.ltcForTC ? L.ltcfps : L.fps, settings.colorsystem);
    if (wav && sound)
        start += sound->seek;
    job.timecode = Timecode::fromSeconds(rate, start).toString();

    // An L without break entries has nothing to split: it is rendered whole.
    const auto segments = static_cast<qsizetype>(L.breaklist.size());
    job.splitting = settings.splitOnBreaks() && cursor.segment >= 0 && cursor.segment < segments;
    const LtcBreakEntry *segment = job.splitting ? &L.breaklist[static_cast<size_t>(cursor.segment)] : nullptr;
    if (segment) {
        const auto remaining = static_cast<int>(segments - cursor.segment);
        const int amount = L.breaksegmentamount.value_or(remaining);
        job.segmentNumber = amount - remaining + 1;
    }

    QStringList &args = job.arguments;
    args << QStringLiteral("-hide_banner") << QStringLiteral("-threads") << QStringLiteral("0");
    if (segment)
        args << QStringLiteral("-ss") << posText(segment->startPos);
    args << QStringLiteral("-i") << P.fullpath;
    const LtcBreakPos length
        = segment ? ltcBreakPosDifference(segment->endPos, segment->startPos) : LtcBreakPos::fromInteger(0);
    if (segment) {
        args << QStringLiteral("-t") << posText(length);
        job.duration = length.value;
    } else {
        job.duration = P.length;
    }
    // the sound is cut where the picture is: a segment starts its length into the clip
    if (sound)
        args << QStringLiteral("-ss")
             << numText(segment ? sound->seek + segment->startPos.value : sound->seek) << QStringLiteral("-i")
             << sound->path;

    // Audio: the patch over P's streams and, with a sound input, B's.
    const TrackList picture = P.tracklist.value_or(TrackList());
    const TrackList soundTracks = soundClip && soundClip->tracklist ? *soundClip->tracklist : TrackList();
    const AudioGraph audio = resolvePatch(settings.patchlist, picture, sound ? &soundTracks : nullptr,
        sound ? QStringLiteral("[2:a]") : QStringLiteral("[1:a]"), args);
    job.channels = audio.channels;

    // Video: rotation and burn-in.
    QString burnin;
    if (settings.burnin && !wav) {
        std::optional<int> height = pictureHeight(P.res);
        if (!height)
            height = pictureHeight(renderTimeRes);
        if (!height) {
            job.burninNote = QStringLiteral("No timecode burnt into %1: the picture size of %2 is not known.")
                                 .arg(outputFileName(L.basename, job.segmentNumber), P.fn);
        } else if (settings.expectBreaks && !settings.splitonbreaks) {
            burnin = segmentBurnin(P.breaklist, *height, settings);
        } else {
            burnin = singleBurnin(job.timecode, P.fps.value_or(QString()), *height, settings);
        }
    }
    const QString chain = videoChain(videoStream(picture), rotationFilter(settings.rotate), burnin);

    job.filterGraph = filterGraph(audio, chain);
    if (!job.filterGraph.isEmpty()) {
        if (settings.windows && !settings.filterScriptPath.isEmpty()) {
            job.filterScriptPath = settings.filterScriptPath;
            job.filterScriptText = job.filterGraph;
            args << QStringLiteral("-filter_complex_script") << job.filterScriptPath;
        } else {
            args << QStringLiteral("-filter_complex") << job.filterGraph;
        }
    }

    if (audio.channels > 0)
        args << QStringLiteral("-map") << QStringLiteral("[out]") << QStringLiteral("-ac")
             << QString::number(audio.channels) << settings.audioCodec;
    else
        args << QStringLiteral("-an");
    args << QStringLiteral("-map") << (chain.isEmpty() ? QStringLiteral("0:v") : QStringLiteral("[v]"));
    args << QStringLiteral("-timecode") << job.timecode;
    args << QStringLiteral("-metadata:s:v:0") << QStringLiteral("reel_name=") + L.basename;
    args << settings.videoCodec;

    job.outputPath = QDir(outputFolder(L, settings)).filePath(outputFileName(L.basename, job.segmentNumber));
    // A "-t" after the picture input belongs to the next input when one follows (the sound
    // or the silence) and limits only that one; the segment's length then limits the output.
    if (segment && args.count(QStringLiteral("-i")) > 1)
        args << QStringLiteral("-t") << posText(length);
    args << QStringLiteral("-shortest") << job.outputPath << QStringLiteral("-y");
    return job;
}

} // namespace kestrune
