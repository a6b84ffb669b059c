// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writing a new timecode track into a QuickTime-family file (".mov", ".mp4",
// ".braw", ".crm") in place, and bringing the file's first movie back.
//
// FFmpeg makes a short template movie that carries a timecode track; that track is
// patched with the file's own durations and appended to a copy of the file's movie
// atom in which it replaces the old timecode tracks. The media data never moves and
// is never read: only atom headers, the movie atom and the new atoms are.
//
// What is written, at the end of the file (after its last complete atom):
//
//   +0   8 bytes        atom "wide" (size 8)
//   +8   12 bytes       atom "mdat" (size 12): the timecode sample, a 32-bit frame number
//   +20  8 + children   atom "moov": the kept children of the current movie, then the
//                       new timecode track
//
// Safety. At every moment the file holds a complete, playable movie, and the movie it
// had before its first rewrite stays intact:
//  1. everything is read (and the template made) before the file is opened for writing;
//  2. the new atoms are written after the last complete atom and synced to the disk;
//  3. only then is the current "moov" turned into "free" (a 4-byte write) and synced;
//  4. the file is read back as a reader would take it; when it does not read back
//     whole, steps 3 and 2 are undone.
// While step 3 has not happened the file holds two movies, and players use the first
// one: the old one. A step that fails undoes what came before it (the file gets back
// its old length). Each rewrite therefore adds one movie atom to the file; the first
// "free" atom that holds a movie stays the movie the file had before it was first
// rewritten, which is what revertQtMovie brings back.
// Leftovers of a rewrite that was cut short (an incomplete atom at the end, a movie
// that was never retired) are recognised and cleared by the next rewrite. Trailing
// bytes that are not such leftovers (a recording cut short) are never written after:
// the rewrite is refused.
//
// All integers in the file are big-endian.

#include "container/editfile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrune {

// FFmpeg's arguments for the template: the first 0.1 s of `path`, streams copied,
// with timecode `tcText` and reel name `reelName`, written to `templatePath`.
QStringList qtTemplateArguments(
    const QString &path, const QString &tcText, const QString &reelName, const QString &templatePath);

// The timecode track of a template movie: its whole "trak" atom and the offsets of
// the atoms the rewrite patches, counted from the track's first byte.
struct QtTemplateTrack {
    QByteArray bytes;
    qint64 tkhd = -1;
    qint64 elst = -1; // -1: the track has no edit list
    qint64 mdia = -1;
    qint64 mdhd = -1;
    qint64 minf = -1;
    qint64 stbl = -1;
    qint64 stts = -1;
    qint64 stco = -1;
    QString rate; // what its timecode counts at, from its sample description ("23.976", "29.97d", ...)
    bool co64Possible = false; // "stbl" ends "minf", "minf" ends "mdia", "mdia" ends the track
};

// The rate text of a QuickTime timecode sample description: time scale, frame
// duration, frames per second and the drop-frame flag (bit 0 of its flags). 24000,
// 1001, 24 is "23.976"; 30000, 1001, 30 with the flag is "29.97d"; 25, 1, 25 is "25".
// nullopt for a description that matches none of the rate texts.
std::optional<QString> tmcdRate(quint32 timescale, quint32 frameDuration, int framesPerSecond, bool drop);

// The start timecode a QuickTime-family file shows: the first sample of its first
// timecode track, counted at that track's rate ("10:00:00:00", "13:20:00;00").
// nullopt (and `why`) when the file has no readable timecode track.
std::optional<QString> readQtTimecode(const QString &path, QString *why = nullptr);

// The first timecode ("tmcd") track of the template movie, in track order. nullopt
// (and `why`) when the template cannot be read or has no usable timecode track.
std::optional<QtTemplateTrack> readTemplateTrack(const QString &templatePath, QString *why = nullptr);

// The durations the new track takes from the file (see Mediaparser).
struct QtDurations {
    quint32 trackduraton = 0; // movie time scale: the track's and the edit's duration
    quint32 vidduration = 0; // media duration
    quint32 vidtimescale = 0; // media time scale
};

// The template track patched for the file: durations, the track ID and the offset of
// its one sample. An offset past 32 bits gets a "co64" atom appended (the "stco" atom
// becomes "free" and the enclosing sizes grow by 24). nullopt when the offset needs
// "co64" and the template's layout does not allow appending it.
std::optional<QByteArray> patchTemplateTrack(
    const QtTemplateTrack &track, const QtDurations &durations, quint32 trackId, quint64 sampleOffset);

// The 20 bytes written before the new movie: "wide" and the "mdat" with the sample.
QByteArray qtWideAndMdat(quint32 frameNumber);

// The top-level atoms of a file, and where a rewrite may write.
struct QtTopLevel {
    struct Entry {
        QByteArray type;
        qint64 position = 0;
        qint64 size = 0;
    };
    QList<Entry> atoms; // the complete atoms, in file order
    qint64 writeStart = 0; // end of the last complete atom, leftovers of an earlier cut-short rewrite cleared
    QString problem; // not empty: the file must not be written (why)
};
QtTopLevel scanTopLevel(EditFile &file);

// Why a fragmented file is not rewritten.
inline constexpr const char *kWhyFragmented
    = "a fragmented MP4 (its media lies in movie fragments): readers take the fragments' tracks from the "
      "movie ahead of them, and a new movie can only go after them";

// Rewrites the file at `path`: timecode sample `frameNumber` in the template's track
// (already read). The new track takes the place of the file's timecode tracks: every
// track reference ("tref") to one of them names the new track instead, and when no
// track referred to a timecode track the first video track gets a "tmcd" reference to
// it; it keeps the "tkhd" flags (enabled or not) of the first track it replaces.
// A file with movie fragments ("moof") is refused untouched (kWhyFragmented). After
// the write the file is read back (the new movie is its one movie, every track that a
// reference or a fragment default names exists, the sample holds `frameNumber`); when
// that does not hold the write is undone.
// false with `why` when nothing (or nothing lasting) was written.
bool writeQtTimecode(
    const QString &path, quint32 frameNumber, const QtTemplateTrack &track, QString *why = nullptr);

// Makes the file's backup movie (the first "free" atom that holds a movie) its movie
// again and retires the current one (its type becomes "free"); the length does not
// change. false with `why` when the file has no backup, already shows the movie it
// had before its first rewrite (a second revert would bring a rewrite back), or a
// write failed (then the file keeps its current movie).
bool revertQtMovie(const QString &path, QString *why = nullptr);

} // namespace kestrune
