#pragma once
// Writing the found start into the media files themselves, and what each file's
// rewrite came to.
//
// The clip record's setTC() picks the writer by extension: the QuickTime-family
// rewrite (qtrewrite.h) for ".mov", ".mp4", ".braw" and ".crm", the MXF start
// timecode for ".mxf" (below) and the BWF time reference for ".wav"
// (ClipInfo::setsam). The new start is the record's ltcrange[0]; QuickTime and MXF
// files get the "masteroffset" preference added to it.

#include <QList>
#include <QString>

namespace kestrune {

struct TcWriteResult {
    bool altered = false;
    QString timecode; // the start now in the file (project rate), when altered
    QString why; // for the user, when not altered
};

// Why a record was not rewritten, as the commands report it.
inline constexpr const char *kWhyStartUnknown = "start unknown";
inline constexpr const char *kWhyNotAlterable = "this kind of file cannot be altered";
inline constexpr const char *kWhyStillProbing = "still being read (its probe has not finished)";

// The seconds since midnight that a file receives for a new start: `start` plus
// `offset`, brought into one day. -1 when `start` is below 0 (no start known).
double startForFile(double start, double offset);

// Writes `frames` as the 64-bit big-endian start timecode at every position of
// `tcPositions` and the drop-frame byte (1 when `drop`) at every position of
// `dropPositions`. Every position is checked against the file first (a fresh read of
// its header metadata must list exactly these positions); nothing is written when
// one does not hold. false with `why` when nothing was written or a write failed.
bool writeMxfTimecode(const QString &path, quint64 frames, bool drop, const QList<qint64> &tcPositions,
    const QList<qint64> &dropPositions, QString *why = nullptr);

} // namespace kestrune
