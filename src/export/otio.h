// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// OpenTimelineIO (".otio", its JSON serialisation): the day as one timeline named `name`,
// its video tracks and audio tracks laid as in the xmeml sequence (no two items at once
// in a track, gaps between them), starting at the earliest clip of the day
// (`global_start_time`). Every clip is an external reference to its file (a file:// URL)
// with its available range and source range on the clip's timecode (its LTC with "LTC
// for file TC" on, else its own timecode), all times RationalTimes
// at the clip's own rate; markers for the LTC breaks; what the recorder says of the take
// (scene, take, tape, note, circled, track names) and how the clip was placed under the
// "kestrune" metadata key.

#include "timelines.h"

#include <QByteArray>
#include <QString>

namespace kestrune {

struct OtioDocument {
    QString error; // why nothing was made; bytes empty then
    QByteArray bytes; // the whole file (UTF-8 JSON)
};

OtioDocument makeOtio(const TimelineSnapshot &snapshot, const QString &name);

} // namespace kestrune
