// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The three commands that write into the originals ("Alter LTC clips", "Alter
// Slave clips", "Revert Video TC"): their questions, their messages and the report
// of what each file came to. The session runs them; the fronts ask and show.

#include "media/tcwrite.h"

#include <QList>
#include <QString>

namespace kestrune {

inline constexpr const char *kAlterLtcQuestion
    = "You are going to change your originals! \nAre you sure you want to continue?\n";
inline constexpr const char *kAlterSlavesOnLtcQuestion
    = "Slave clips will get TC to match the LTC of the LTC clips\nYou are going to change your "
      "originals!\nAre you sure you want to continue?\n";
inline constexpr const char *kAlterSlavesOnTcQuestion
    = "Slave clips will get TC to match the normal TC of the LTC clips\nYou are going to change your "
      "originals!\nAre you sure you want to continue?\n";
inline constexpr const char *kAlterLtcDone = "LTC files now have Timecode as found in LTC";
inline constexpr const char *kAlterLtcNone = "No compatible files in this batch.";
inline constexpr const char *kAlterSlavesDone = "All done, slave clips have new TC";
inline constexpr const char *kAlterSlavesNone = "No slave files altered in this batch.";
inline constexpr const char *kRevertQuestion
    = "The clips of both lists that were altered get back the timecode they had before!\nYou are "
      "going to change your originals!\nAre you sure you want to continue?\n";
inline constexpr const char *kRevertDone = "files should have been reverted to original state.";
// Why a file was not altered (or reverted): the job was stopped before it came to it.
inline constexpr const char *kWhyStopped = "stopped before this file";

// The clock rule: picture and sound that belong together carry the same clock.
//
// A file's timecode runs on one of two clocks: the cameras' own clock (what the LTC
// clips' files carry before they are altered) or LTC time. "Alter LTC clips" puts
// the LTC clips on LTC time. "Alter Slave clips" puts the clips to sync on the clock
// the matching gives them: with "Match / shift on LTC" on (their own clocks already
// run on LTC time) the clock the LTC clips' files carry now; with it off (their own
// clocks run with the cameras') LTC time. So:
//  - matching on LTC: "Alter LTC clips" alone keeps both on LTC time; "Alter Slave
//    clips" alone keeps both on the cameras' clock; "Alter LTC clips" after "Alter
//    Slave clips" leaves the sound on the cameras' old clock;
//  - matching on the own clocks: both, "Alter Slave clips" first, leaves both on LTC
//    time; "Alter LTC clips" while the clips to sync still carry the cameras' clock
//    leaves them apart, and the matching on own clocks no longer holds afterwards.
// The commands say so before they write (alterClockWarning); kestrune-cli refuses
// both at once when matching on LTC (alterBothRefusal).
enum class FileClock { CameraClock, LtcTime };
enum class AlterKind { LtcClips, SlaveClips };

// The clocks the files of the two lists carry now.
struct ListClocks {
    int ltcClipsOnCameraClock = 0; // LTC clips that the command would alter
    int ltcClipsOnLtc = 0;
    int slavesOnCameraClock = 0; // clips to sync
    int slavesOnLtc = 0;
};

// What an alter command would leave apart, for the user, before anything is written;
// empty when picture and sound carry the same clock afterwards.
QString alterClockWarning(AlterKind kind, bool matchOnLTC, const ListClocks &now);

// The question an alter command asks: the clock warning (when there is one), a blank
// line, then `question`.
QString withClockWarning(const QString &warning, const QString &question);

// Why both alter commands cannot run together (matching on LTC); empty when they can.
QString alterBothRefusal(bool matchOnLTC);

// The question "Alter Slave clips" asks, by the "matchOnLTC" preference.
QString alterSlavesQuestion(bool matchOnLTC);

struct AlterOutcome {
    QString path;
    TcWriteResult result;
};

struct AlterReport {
    QList<AlterOutcome> outcomes; // every clip of the list, in list order
    QList<AlterOutcome> notTakenIn; // altered files that could not be taken in again

    int altered() const;
    QList<AlterOutcome> notAltered() const;
};

// `text`, then (each after a blank line, when not empty) "The files show now:" with one
// line per altered file ("<file name>: <timecode read back from it>"), "Not altered:"
// with one line per file ("<file name>: <why>"), and the same for the files that were
// altered but could not be taken in again.
QString alterMessage(const QString &text, const AlterReport &report);

} // namespace kestrune
