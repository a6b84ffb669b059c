// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// ClipHost: what a clip record needs from the program that holds it (the main
// window, the command-line front, a test). A ClipInfo keeps a pointer to its
// host for its whole life; the host outlives its records.

#include <QString>

class QObject;

namespace kestrune {

class Prefs;
class ClipInfo;
class JobQueue;

// Seconds since the epoch at which the file was created: its birth time where the
// file system records one (statx on Linux, st_birthtime on macOS, the creation
// time on Windows), otherwise its last modification time. 0 when the file has
// neither.
double fileCreationDate(const QString &path);

class ClipHost {
public:
    virtual ~ClipHost() = default;

    // the preferences: "colorsystem" (project frame rate) and "FFprobe" are read
    virtual Prefs &prefs() = 0;
    // the file's creation moment in seconds since the epoch
    virtual double creation_date(const QString &path) { return fileCreationDate(path); }
    // re-run the matching (after a probe has filled a record)
    virtual void findmatches() { }
    // table refreshes; displayClips also starts the probes of records not yet read
    virtual void displayClips(bool force = false) { (void)force; }
    virtual void displayOther(bool force = false) { (void)force; }
    // parent of the asynchronous probe processes; nullptr: the record owns them
    virtual QObject *processOwner() { return nullptr; }
    // the queue the probes are started through; none: they start at once
    virtual JobQueue *jobQueue() { return nullptr; }
    // a private folder for temporary files; empty: none (the caller makes its own)
    virtual QString tempFolder() { return QString(); }
    // a probe could not complete; the record is marked read with its reset values
    // and clip.probeError holds `why`. Called before the table refreshes.
    virtual void probeFailed(ClipInfo &clip, const QString &why)
    {
        (void)clip;
        (void)why;
    }
};

} // namespace kestrune
