// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Clip intake: finding clip files in folders and taking them into a clip list,
// shared by the main window and the command-line front.

#include "clipinfo.h"
#include "mediakind.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace kestrune {

struct FoundFiles {
    QStringList files; // full paths, sorted in plain character-code order
    QString referenceFolder; // the first path if it is a folder, else the folder holding it
};

// Media files among `paths` (files and folders; folders searched with all
// subfolders when `recursive`). A file counts when its lower-case extension is
// in `extensions` and its name does not begin with "._". Returns nothing when
// the first path is empty or neither a file nor a folder.
std::optional<FoundFiles> getfiles(const QStringList &paths, bool recursive,
                                   const QStringList &extensions = acceptedExtensions());

// A clip list owns its records; row n of a clip table shows entry n.
using ClipList = std::vector<std::unique_ptr<ClipInfo>>;

struct SkippedFile {
    QString path;
    QString why;
};

// Builds a record for every path not yet in `list` (compared exactly) and
// appends it, in order. A file whose record cannot be built is skipped and
// reported; the files before and after it are still taken in. `progress`, when
// given, is called before each file with its index and path.
QList<SkippedFile> takeIn(ClipHost &host, ClipList &list, const QStringList &paths,
                          const std::function<void(int, const QString &)> &progress = {});

// One message naming every skipped file and why; empty when none was skipped.
QString skippedMessage(const QList<SkippedFile> &skipped);

// Probe scheduling: counts the records of both lists whose probe is running,
// then starts probes for records that are neither processed nor busy, LTC clips
// first, until `cap` probes are in flight. Returns the number in flight.
int scheduleProbes(ClipList &ltcClips, ClipList &slaveClips, int cap = 24);

} // namespace kestrune
