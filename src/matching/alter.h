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
inline constexpr const char *kRevertDone = "files should have been reverted to original state.";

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

// `text` alone when every file went well; otherwise followed by a blank line,
// "Not altered:" and one line per file ("<file name>: <why>"), and the same for the
// files that were altered but could not be taken in again.
QString alterMessage(const QString &text, const AlterReport &report);

} // namespace kestrune
