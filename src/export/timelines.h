// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Make XML" after its questions: the FCPXML file first, then the xmeml file under
// the chosen name. Both fronts (the window and kestrune-cli sync --xml) run this.

#include "matching/matching.h"
#include "media/intake.h"

#include <QString>
#include <QStringList>

namespace kestrune {

struct TimelineResult {
    QString fcpxmlPath; // the file written; empty when it was not
    QString fcpxmlError; // why it was not (empty when written)
    QString xmlPath;
    QString xmlError; // kXmemlNoLtcClips when there are no LTC clips
    QString cleanedMessage; // the clips whose names or paths lost characters; empty when none
    QStringList log; // lines for the debug log
    bool ok() const { return fcpxmlError.isEmpty() && xmlError.isEmpty(); }
};

// Writes "<chosen without extension>.fcpxml" and `chosen`. A failure of the FCPXML
// file does not stop the xmeml file.
TimelineResult writeTimelines(const ClipList &ltcClips, const ClipList &slaves, const MatchList &matchlist,
    const QString &colorsystem, bool matchOnLTC, const QString &chosen);

} // namespace kestrune
