// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the fuzz targets share: a private folder for the files the readers open, a
// clip host with preferences of its own, the checks whose failure is a finding,
// and a small WAV file to build clip records from.
//
// A finding aborts the process (libFuzzer keeps the input as crash-*); expected
// failures of a reader (its documented exceptions) are caught by each target.

#include "media/cliphost.h"
#include "prefs/prefs.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace kestrune::fuzz {

// The folder of this process (removed at a normal exit) and a path inside it.
QString workFolder();
QString workPath(const QString &name);

// Replaces the file at `path` with `size` bytes; aborts when it cannot.
void writeFile(const QString &path, const uint8_t *data, size_t size);
void writeFile(const QString &path, const QByteArray &bytes);
qint64 fileSize(const QString &path);

// Prints what went wrong and aborts.
[[noreturn]] void fail(const char *what, const QString &detail = QString());
inline void require(bool ok, const char *what, const QString &detail = QString())
{
    if (!ok)
        fail(what, detail);
}

// Aborts unless `utf8` is a well-formed XML document (pugixml); returns nothing.
void requireWellFormedXml(const QByteArray &utf8, const char *what);

// A clip host whose preferences live in the work folder: project rate "25", no
// ffprobe, a fixed creation time (10:30:00 local time).
class Host : public ClipHost {
public:
    Host();
    Prefs &prefs() override { return m_prefs; }
    double creation_date(const QString &) override { return creation; }
    double creation = 37800;

private:
    Prefs m_prefs;
};

// A 16-bit mono 48 kHz WAV file of 480 samples with a "bext" chunk (taking it in
// writes nothing).
QByteArray smallBextWav();

} // namespace kestrune::fuzz
