// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// ALE (Avid Log Exchange): the clips of both lists as one tab-separated log that Avid
// Media Composer imports into a bin. The layout is the "Heading", "Column" and "Data"
// sections with a blank line between them; the heading names the field delimiter
// ("TABS"), the video format, the audio format and the project rate ("FPS"). One row per
// clip (the LTC clips, then the clips to sync, each in list order) with its name, tape,
// source file, start, end and duration at the project rate, its tracks ("V" and "A1A2…"),
// its own rate, the LTC time as its timecode (or as "Auxiliary TC1" when "LTC for file TC"
// is off), the matched sound's timecode as "Sound TC", and Scene, Take and Comments where
// its recorder gives them.

#include "timelines.h"

#include <QByteArray>
#include <QString>

namespace kestrune {

struct AleDocument {
    QString error; // why nothing was made (a project rate that is no frame rate); bytes empty then
    QByteArray bytes; // the whole file
};

AleDocument makeAle(const TimelineSnapshot &snapshot);

} // namespace kestrune
