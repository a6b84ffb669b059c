// SPDX-License-Identifier: GPL-3.0-or-later
#include "timelines.h"

#include "ale.h"
#include "fcpxml.h"
#include "otio.h"
#include "prefs/savefile.h"
#include "xmeml.h"

#include <QDir>
#include <QFileInfo>

namespace kestrune {

namespace {

    std::vector<TimelineClip> snapshotOf(const ClipList &list, bool ltcClips, const TimelineOptions &o)
    {
        std::vector<TimelineClip> out;
        out.reserve(list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            const ClipRecord &r = *list[i];
            out.push_back({ r, clipPlacement(r, ltcClips, o.matchOnLTC, o.colorsystem), ltcClips, static_cast<int>(i) });
        }
        return out;
    }

    QString besideChosen(const QString &chosen, const char *extension)
    {
        const QFileInfo info(chosen);
        const QString name = info.fileName();
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        const QString stem = dot > 0 ? name.left(dot) : name;
        return chosen.left(chosen.size() - name.size()) + stem + QLatin1String(extension);
    }

    // Writes `bytes` whole to `path`; the error names the file.
    QString saveTimelineFile(const QString &path, const QByteArray &bytes)
    {
        const QString why = saveWholeFile(path, bytes);
        return why.isEmpty() ? QString() : QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), why);
    }

} // namespace

TimelineSnapshot timelineSnapshot(
    const ClipList &ltcClips, const ClipList &slaves, const MatchList &matchlist, const TimelineOptions &options)
{
    return { snapshotOf(ltcClips, true, options), snapshotOf(slaves, false, options), matchlist, options };
}

QString timelineClipName(const TimelineClip &clip, const TimelineOptions &options)
{
    const RecorderInfo &r = clip.record.recorder;
    if (!options.sceneTakeNames || (r.scene.isEmpty() && r.take.isEmpty()))
        return clip.record.basename;
    QStringList parts;
    if (!r.scene.isEmpty())
        parts << QStringLiteral("Scene ") + r.scene;
    if (!r.take.isEmpty())
        parts << QStringLiteral("Take ") + r.take;
    return parts.join(QStringLiteral(" \u2013 "));
}

QString alePathFor(const QString &chosen)
{
    return besideChosen(chosen, ".ale");
}

QString otioPathFor(const QString &chosen)
{
    return besideChosen(chosen, ".otio");
}

QStringList TimelineResult::errors() const
{
    QStringList out;
    for (const QString *e : { &fcpxmlError, &xmlError, &aleError, &otioError })
        if (!e->isEmpty())
            out << *e;
    return out;
}

TimelineResult writeTimelines(const TimelineSnapshot &snapshot, const TimelineTargets &targets)
{
    TimelineResult r;
    if (!targets.xml.isEmpty()) {
        const QString &chosen = targets.xml;
        QStringList altered;
        const QString fcpxml = Fcpxml::fcpxmlPath(chosen);
        try {
            r.fcpxmlError = Fcpxml(snapshot).makeFCPxml(fcpxml, &altered);
        } catch (const std::exception &e) {
            r.fcpxmlError = QStringLiteral("%1: %2").arg(fcpxml, QString::fromUtf8(e.what()));
        }
        if (r.fcpxmlError.isEmpty()) {
            r.fcpxmlPath = fcpxml;
            r.written << fcpxml;
        }

        const XmemlDocument doc = makeXmeml(snapshot);
        r.log = doc.log;
        if (!doc.error.isEmpty()) {
            r.xmlError = doc.error;
        } else {
            r.cleanedMessage = cleanedClipsMessage(doc.cleaned);
            // A chosen name that already ends in ".fcpxml" would have the xmeml file written
            // over the FCPXML just made; the xmeml file then gets ".xml" instead.
            QString xmlPath = chosen;
            if (xmlPath.compare(fcpxml, Qt::CaseInsensitive) == 0)
                xmlPath = fcpxml.left(fcpxml.size() - int(qstrlen(".fcpxml"))) + QStringLiteral(".xml");
            r.xmlError = writeXmemlFile(xmlPath, doc.bytes);
            if (r.xmlError.isEmpty()) {
                r.xmlPath = xmlPath;
                r.written << xmlPath;
            }
        }
    }
    if (!targets.ale.isEmpty()) {
        const AleDocument ale = makeAle(snapshot);
        r.aleError = ale.error.isEmpty() ? saveTimelineFile(targets.ale, ale.bytes)
                                         : QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(targets.ale), ale.error);
        if (r.aleError.isEmpty()) {
            r.alePath = targets.ale;
            r.written << targets.ale;
        }
    }
    if (!targets.otio.isEmpty()) {
        const OtioDocument otio = makeOtio(snapshot, QFileInfo(targets.otio).completeBaseName());
        r.otioError = otio.error.isEmpty()
            ? saveTimelineFile(targets.otio, otio.bytes)
            : QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(targets.otio), otio.error);
        if (r.otioError.isEmpty()) {
            r.otioPath = targets.otio;
            r.written << targets.otio;
        }
    }
    return r;
}

} // namespace kestrune
