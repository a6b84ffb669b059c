// SPDX-License-Identifier: GPL-3.0-or-later
// "Make XML": the window asks its questions and shows the outcome; the timeline files
// (FCPXML and xmeml, and with "Also write ALE and OTIO" those two) are written by the core.

#include "export/timelines.h"
#include "export/xmeml.h"
#include "mywindow.h"
#include "prefs/prefkeys.h"

#include <QFileInfo>

namespace kestrune {

void Mywindow::makeXML()
{
    const QString colorsystem = prefs.text(prefkey::colorsystem);
    if (clipRateDiffers(todolist, colorsystem)
        && !askuser(
            QString::fromLatin1(kXmemlRateQuestion), QStringLiteral("Warning"), QStringLiteral("Yes"))) {
        info(QString::fromLatin1(kXmemlAborted));
        return;
    }
    const QString chosen = saveDialog(QString::fromLatin1(kXmemlSaveCaption), prefs.text(prefkey::lastxmlloc),
        QString::fromLatin1(kXmemlSaveFilter));
    if (chosen.isEmpty())
        return;
    prefs.setText(prefkey::lastxmlloc, QFileInfo(chosen).absolutePath());

    const TimelineOptions options { colorsystem, prefs.flag(prefkey::matchOnLTC), prefs.flag(prefkey::ltcForTC),
        prefs.flag(prefkey::sceneTakeNames), prefs.flag(prefkey::expectBreaks) };
    const bool aleOtio = prefs.flag(prefkey::alsoAleOtio);
    const TimelineResult r = writeTimelines(timelineSnapshot(todolist, otherlist, matchlist, options),
        TimelineTargets { chosen, aleOtio ? alePathFor(chosen) : QString(), aleOtio ? otioPathFor(chosen) : QString() });
    for (const QString &line : r.log)
        logText(line);
    if (!r.fcpxmlError.isEmpty())
        warnuser(QString::fromLatin1(kFcpxmlFailed) + QLatin1Char('\n') + r.fcpxmlError);
    if (r.xmlError == QLatin1String(kXmemlNoLtcClips)) {
        warnuser(r.xmlError);
        return;
    }
    if (!r.xmlError.isEmpty()) {
        warnuser(r.xmlError);
        return;
    }
    for (const QString *e : { &r.aleError, &r.otioError })
        if (!e->isEmpty())
            warnuser(*e);
    if (!r.cleanedMessage.isEmpty())
        warnuser(r.cleanedMessage);
    info(QString::fromLatin1(kXmemlSaved));
}

} // namespace kestrune
