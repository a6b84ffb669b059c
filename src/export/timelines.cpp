// SPDX-License-Identifier: GPL-3.0-or-later
#include "timelines.h"

#include "fcpxml.h"
#include "xmeml.h"

namespace kestrune {

TimelineResult writeTimelines(const ClipList &ltcClips, const ClipList &slaves, const MatchList &matchlist,
    const QString &colorsystem, bool matchOnLTC, const QString &chosen)
{
    TimelineResult r;
    QStringList altered;
    const QString fcpxml = Fcpxml::fcpxmlPath(chosen);
    try {
        r.fcpxmlError
            = Fcpxml(ltcClips, slaves, matchlist, colorsystem, matchOnLTC).makeFCPxml(fcpxml, &altered);
    } catch (const std::exception &e) {
        r.fcpxmlError = QStringLiteral("%1: %2").arg(fcpxml, QString::fromUtf8(e.what()));
    }
    if (r.fcpxmlError.isEmpty())
        r.fcpxmlPath = fcpxml;

    const XmemlDocument doc = makeXmeml(XmemlInput { ltcClips, slaves, colorsystem, matchOnLTC });
    r.log = doc.log;
    if (!doc.error.isEmpty()) {
        r.xmlError = doc.error;
        return r;
    }
    r.cleanedMessage = cleanedClipsMessage(doc.cleaned);
    // A chosen name that already ends in ".fcpxml" would have the xmeml file written over the
    // FCPXML just made; the xmeml file then gets ".xml" instead.
    QString xmlPath = chosen;
    if (xmlPath.compare(fcpxml, Qt::CaseInsensitive) == 0)
        xmlPath = fcpxml.left(fcpxml.size() - int(qstrlen(".fcpxml"))) + QStringLiteral(".xml");
    r.xmlError = writeXmemlFile(xmlPath, doc.bytes);
    if (r.xmlError.isEmpty())
        r.xmlPath = xmlPath;
    return r;
}

} // namespace kestrune
