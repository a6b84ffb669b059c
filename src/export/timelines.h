// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Make XML" after its questions: the FCPXML file first, then the xmeml file under
// the chosen name, then (when asked) the ALE and OTIO files beside them. Both fronts
// (the window and kestrune-cli sync --xml/--ale/--otio) run this.
//
// The writers work on a snapshot: copies of the records, each clip's one placement
// (clipPlacement in the matching) and the match list, taken when the export starts, so
// that nothing a writer reads changes under it and every writer puts a clip at the
// same place.

#include "matching/matching.h"
#include "media/intake.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace kestrune {

struct TimelineOptions {
    QString colorsystem = QStringLiteral("25"); // the project rate text
    bool matchOnLTC = true; // "Match / shift on LTC"
    bool ltcForTC = true; // "LTC for file TC": the LTC is the clip's timecode (ALE Start)
    bool sceneTakeNames = false; // name recordings "Scene 12 – Take 3" where the recorder says so
    // "Expect breaks": a clip whose LTC breaks is laid out stretch by stretch, each at its
    // own LTC time
    bool byStretches = false;
};

// One clip as the writers see it.
struct TimelineClip {
    ClipRecord record;
    Placement placement;
    bool ltcClip = true;
    int index = 0; // in its list
};

struct TimelineSnapshot {
    std::vector<TimelineClip> ltcClips; // in LTC-list order
    std::vector<TimelineClip> slaves; // in slave-list order
    MatchList matchlist;
    TimelineOptions options;
};

TimelineSnapshot timelineSnapshot(
    const ClipList &ltcClips, const ClipList &slaves, const MatchList &matchlist, const TimelineOptions &options);

// The name a timeline gives a clip: its base name, or "Scene 12 – Take 3" with
// sceneTakeNames when its recorder gives a scene or a take.
QString timelineClipName(const TimelineClip &clip, const TimelineOptions &options);

// Where each file goes; an empty path is not written.
struct TimelineTargets {
    QString xml; // the chosen name: the xmeml file, and the FCPXML file beside it
    QString ale;
    QString otio;
};

struct TimelineResult {
    QString fcpxmlPath; // the file written; empty when it was not
    QString fcpxmlError; // why it was not (empty when written)
    QString xmlPath;
    QString xmlError; // kXmemlNoLtcClips when there are no LTC clips
    QString alePath;
    QString aleError;
    QString otioPath;
    QString otioError;
    QString cleanedMessage; // the clips whose names or paths lost characters; empty when none
    QStringList log; // lines for the debug log
    QStringList written; // every file written, in the order written
    QStringList errors() const; // every error, in the order of the files
    bool ok() const { return errors().isEmpty(); }
};

// Writes "<xml without extension>.fcpxml" and the xmeml file when `targets.xml` is set,
// then the ALE and OTIO files that `targets` names. A failure of one file does not stop
// the others.
TimelineResult writeTimelines(const TimelineSnapshot &snapshot, const TimelineTargets &targets);

// The ALE and OTIO names beside a chosen xmeml name: "cut.xml" -> "cut.ale", "cut.otio".
QString alePathFor(const QString &chosen);
QString otioPathFor(const QString &chosen);

} // namespace kestrune
