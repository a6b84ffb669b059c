// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the sound department logged on the recorder, as Broadcast WAVE files carry it.
//
// Two places, both written by Sound Devices, Zoom F-series, Aaton Cantar, Sonosax and
// Zaxcom recorders:
//
//  - the "bext" description (EBU Tech 3285, 256 bytes, NUL-terminated): one "key=value"
//    per line, lines ended by CR LF or LF: sSCENE=12, sTAKE=3, sTAPE=DAY01, sNOTE=...,
//    sCIRCLED=TRUE, and sTRK1=Boom, sTRK2=Lav... for the track names (the number is the
//    channel of the file, counted from 1). The same keys without the leading "s" are taken.
//  - the iXML chunk: <BWFXML> with <SCENE>, <TAKE>, <TAPE> (the sound roll), <NOTE>,
//    <CIRCLED> (TRUE or FALSE) and <TRACK_LIST>, whose <TRACK> entries name one track each:
//    <CHANNEL_INDEX> is the recorder's own track number, <INTERLEAVE_INDEX> the channel of
//    the file the track lies on (counted from 1), <NAME> its name. A TRACK without an
//    INTERLEAVE_INDEX lies on the channel of its place in the list.
//
// iXML wins wherever both give a value; an empty element gives none. Track names are
// taken channel by channel: a channel that iXML leaves unnamed takes the bext name.

#include "clipinfo.h"

#include <QByteArray>
#include <QDateTime>

namespace kestrune {

// The recorder's facts from the raw "bext" description bytes (up to its NUL) and the raw
// data of the iXML chunk (UTF-8 or UTF-16 with its byte-order mark, trailing NULs and
// blanks allowed), for a file of `channels` channels. Never throws: a description that is
// not UTF-8 is read line by line as Latin-1, iXML that is not XML (even with the
// characters other than printable ASCII taken out) gives nothing, and track numbers
// outside 1..`channels` are left out. `trackNames` is empty when no channel is named,
// else `channels` long.
RecorderInfo recorderInfo(const QByteArray &bextDescription, const QByteArray &ixmlText, int channels);

// A BWF origination date and time as recorders write them, in local time: the date
// "yyyy-mm-dd" (also with ":", "/" or "." between the parts), the time "hh:mm:ss" (also
// with "-" or "."); blanks and NULs around them are ignored, a missing or unreadable time is
// midnight. Invalid when the date is not a real one.
QDateTime originationDateTime(const QString &date, const QString &time);

// When the recording started, from the "bext" OriginationDate and OriginationTime (their
// raw bytes), or iXML's <BEXT><BWF_ORIGINATION_DATE> and <BWF_ORIGINATION_TIME> when the
// "bext" chunk gives none. Only a plausible date counts (plausibleRecordingDate); invalid
// when neither gives one. Never throws.
QDateTime bwfRecordedAt(const QByteArray &bextDate, const QByteArray &bextTime, const QByteArray &ixmlText,
    const QDateTime &now = QDateTime::currentDateTimeUtc());

} // namespace kestrune
