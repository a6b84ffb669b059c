// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// ClipInfo: the record of one media file in the LTC list or the slave list.
//
// An open record: every subsystem reads and writes its fields directly. It is a
// QObject only so that its probe process can call back into it; it is never
// copied, lists hold pointers to records.
//
// "None" values. Where a field is "the number -1 or a text", the -1 is an empty
// std::optional:
//   tc      nullopt until the container is read (the number -1), then timecode text
//   fps     "unknown" until read; nullopt (the number -1) for a probed file without video
//   ltcfps  nullopt (-1) until scanned, then a rate text
//   ub      nullopt (-1) until known, then hexadecimal digits
//   tracklist nullopt ("NA") until read, then the streams in order
//   breaksegmentamount nullopt until scanned
// `length` is a number of seconds; `lengthKnown` false means it is still the
// integer 0 of an unread record (callers test the flag, not the value).
// `res` is empty until probed ("unknown" after a probe without video).
// Numbers whose "none" is -1 (ltcSecs, newsamasseconds, ltcTrack, ranges) are
// plain numbers holding -1.
//
// Construction reads the file synchronously (the container reader, and for
// ".wav" the WAV/BWF reader); it never writes into the file. It
// throws ClipError when the file cannot be read as its kind promises, and never
// starts the probe: the host's table refresh calls ffprobe() for records that are
// neither processed nor busy.

#include "cliperror.h"
#include "cliphost.h"
#include "mediaparser.h"
#include "probe.h"
#include "tcwrite.h"
// the break-list entry type only (header-only use, no link dependency on the LTC library)
#include "ltc/ltcbreaks.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace kestrune {

class ProcessJob;
struct JobOutcome;

// Position of a chunk's identifier and the data size its header gives.
struct RiffChunk {
    qint64 position = 0;
    quint64 size = 0;
    bool operator==(const RiffChunk &o) const = default;
};

// Local time of day of a moment (seconds since the epoch) as "HH:MM:SS:00".
QString creationTimeOfDay(double secondsSinceEpoch);

// What a sound recorder says of a take, from the BWF "bext" description (sSCENE=,
// sTAKE=, sTAPE=, sNOTE=) and the iXML chunk (SCENE, TAKE, TAPE, NOTE, CIRCLED,
// TRACK_LIST); iXML wins where both give a value. Read at intake; empty for other files.
struct RecorderInfo {
    QString scene;
    QString take;
    QString tape; // the sound roll
    QString note;
    bool circled = false; // the take is circled (a good take)
    QStringList trackNames; // per channel in channel order, "" where the recorder names none
    bool operator==(const RecorderInfo &o) const = default;
    bool isEmpty() const
    {
        return scene.isEmpty() && take.isEmpty() && tape.isEmpty() && note.isEmpty() && !circled
            && trackNames.isEmpty();
    }
};

// Where a clip's recording date comes from, best first.
enum class DateSource {
    None, // nothing gives one
    LtcUserBits, // the date its LTC carries in the user bits (SMPTE 309M)
    File, // the file's own recording date (BWF origination, iXML, QuickTime/MP4 or MXF metadata)
    FileSystem, // the file's creation (or modification) time on disk
};

// The facts of one clip as plain values: what intake and the probe found in the file
// (identity, container metadata, WAV facts), what the LTC scan found, what the matching
// gave it. Each group has one writer: intake and the probe, the scan, the matching.
// Copies of it are snapshots (a render works on them while the lists change).
struct ClipRecord {
    // Identity and state
    QString fullpath;
    QString folder; // folder part of the path
    QString fn; // file name with extension
    QString basename; // fn without its last extension
    QString ext; // last extension with its dot, lower case
    Mediaparser parsed;
    bool processed = false;
    bool isbusy = false;
    QString creationtime; // "HH:MM:SS:00", local time of the file's creation
    // The moment its recording started as the file or the file system says (local time),
    // and which of the two; invalid with DateSource::None. Filled at intake (and by the
    // probe where the container's metadata gives it).
    QDateTime recordedAt;
    DateSource recordedFrom = DateSource::None;
    bool destructiveChangeAllowed = false;
    QString notAlterable; // why Alter leaves the file alone (its kind, or no timecode to rewrite)
    QStringList tempfile;

    // Container metadata
    std::optional<QString> tc;
    bool tcFound = false; // the file gives its own start timecode (a WAV file always: its time reference or date)
    std::optional<QString> fps = QStringLiteral("unknown");
    double length = 0;
    bool lengthKnown = false;
    int numchan = 0;
    std::optional<TrackList> tracklist;
    Range range { -1, -1 };
    Range BUrange { -1, -1 };
    QString res;
    QList<qint64> mxftcpos;
    QList<qint64> mxfdroppos;
    // MXF: the material package (clip) the file belongs to, from the probe; the files of an
    // OP-Atom set share it (see opAtomSets in the matching)
    MxfPackage package;

    // WAV only
    RecorderInfo recorder;
    QMap<QString, RiffChunk> rifflist;
    int samrate = 0;
    int bitspersample = 0;
    double dursam = 0;
    qint64 sam = 0;

    // LTC and matching results
    double ltcSecs = -1;
    std::optional<QString> ltcfps;
    bool ltcfpsmismatch = false;
    int ltcTrack = -1;
    Range ltcrange { -1, -1 };
    LtcBreakList breaklist;
    std::optional<int> breaksegmentamount;
    bool ltcguessed = false;
    std::optional<QString> ub;
    // the date its LTC's user bits carry (SMPTE 309M), from the last scan; none without
    std::optional<QDate> ltcDate;
    double newsamasseconds = -1;
    // A scan has stored its result on this clip (set by applyScanResult, cleared by forgetLtc).
    bool scanned = false;
    // Why the last scan could not read the clip's audio ("no audio channels to scan",
    // "audio could not be read: <why>"); empty when it could. Written by the session's
    // scan, cleared when a scan of the clip starts and by forgetLtc.
    QString scanNote;
    // The file name of the clip whose LTC gave this clip its start: for a guessed LTC clip
    // its neighbour, for a matched slave the LTC clip, for a guessed slave its neighbour.
    // Empty while the start is not known. Written by the matching only.
    QString placedFrom;
    // A file of an OP-Atom set without LTC of its own (the picture file): the file name of
    // the set's sound file whose LTC gave it its start; empty otherwise. Written by the
    // matching only, which works it out afresh every time.
    QString ltcFromSound;

    // Placed by its sound: the clip compared with had a known time and the same sound.
    // Written by the sound placement, cleared by forgetLtc (LTC clips) and when a slave's
    // placement is dropped.
    bool bySound = false;
    double soundConfidence = 0; // the normalised correlation of the placement (0 to 1)
    QString soundAgainst; // the file name of the clip it was placed against
    // slaves: seconds the placement moved the clip's span by (the offset keeps it)
    double soundShift = 0;
    // why it could not be placed by sound, or that its clock drifts against the other's
    QString soundNote;

    // Why the last probe could not complete; empty when it did (or none ran).
    QString probeError;
};

class ClipInfo : public QObject, public ClipRecord {
    Q_OBJECT

public:
    ClipInfo(ClipHost &host, const QString &path);
    // A record with the facts of `record`, its file not read (a write's own copy of a
    // record, made away from the record's thread: tcwrite.cpp).
    ClipInfo(ClipHost &host, const ClipRecord &record);
    ~ClipInfo() override;

    ClipHost *host;

    // -- WAV and BWF -----------------------------------------------------------
    // Reads the chunk table, format, duration, "bext" and time reference.
    // Throws ClipError. Needs creationtime and the host's "colorsystem".
    void parseWav(const QString &path);
    // Writes the new start `start` (seconds; below 0 = none) into the file: the
    // "bext" time reference and the iXML time stamps, and keeps it in newsamasseconds.
    // A file without "bext" receives one (carrying the new start, or `sam` when there
    // is none yet). An iXML text that outgrows its chunk moves to the end of the file
    // (its old place becomes "JUNK"); the file is read back and put back as it was when
    // bext and iXML do not agree on the new start.
    // Returns true when the file's time reference now holds the value; on false
    // `why` (if given) says what was not written. Never leaves a damaged file.
    bool setsam(double start, QString *why = nullptr);
    // The start the file's "bext" time reference gives, read from the file, at the
    // clip's rate. nullopt (and `why`) when it cannot be read.
    std::optional<QString> readBackTimeReference(QString *why = nullptr) const;

    // -- timecode into the file ------------------------------------------------------
    // Writes the new start `start` (seconds of the day, the value the alter command
    // chose) into the file, by the container of its kind (mediakind.h): setmxf for MXF,
    // setsam for WAV, the QuickTime rewrite (its FFmpeg template is made in the host's
    // temporary folder) for the QuickTime family.
    // Not altered without destructiveChangeAllowed or a start (below 0). QuickTime files keep their previous movie as a
    // backup; `parsed` is read again afterwards.
    TcWriteResult setTC(double start);
    // The MXF start timecode of every copy of the header metadata (header, body and
    // footer partitions): the package the file's start is read from gets the LTC, every
    // other package keeps its distance from it, auxiliary timecodes stay; the drop-frame
    // flags follow. The file is read back and put back as it was when it disagrees.
    TcWriteResult setmxf(double start);
    // Brings the QuickTime backup movie back; `parsed` is read again afterwards.
    TcWriteResult revert();
    // The same in steps, for a write that runs away from the record's thread (tcwrite.h):
    // setTC(start) is applyTcWrite(plan, runTcWrite(plan)) with plan = planTC(start).
    // The plans read the record, the host's preferences and its temporary folder.
    TcWritePlan planTC(double start);
    TcWritePlan planRevert();
    // Takes what the write changed in the file back into the record (`parsed`, and for
    // WAV files the chunk table and newsamasseconds).
    void applyTcWrite(const TcWritePlan &plan, const TcWriteDone &done);

    // -- ffprobe -----------------------------------------------------------------
    // Starts the asynchronous probe (nothing for ".wav"). Completion runs
    // analyseprobe, marks the record processed and not busy, calls
    // host->displayClips() and host->displayOther(); a probe that cannot complete
    // sets probeError and calls host->probeFailed() first.
    void ffprobe(const QString &path = QString());
    // With the "extractWith" preference "ffmpeg" the ffprobe program runs; otherwise the
    // file is read inside the process on the thread pool, to the same fields and errors.
    // The same run, waited for (no event loop needed). true when it completed.
    bool probeBlocking(int timeoutMs = 60000);
    // Applies ffprobe's JSON: reset, analysis, host->findmatches(). Throws
    // ProbeError (the record then holds the reset values).
    void analyseprobe(const nlohmann::ordered_json &probe);
    // Milliseconds after which a running probe is stopped (and counts as failed).
    int probeTimeoutMs = 120000;

    // The arguments given to ffprobe for `path`.
    static QStringList probeArguments(const QString &path);

Q_SIGNALS:
    // Emitted when a probe has completed or failed, after the host calls.
    void probeFinished(kestrune::ClipInfo *clip, bool ok);

private:
    TcWritePlan planWrite(TcWritePlan::Step step, double start);
    void renderdone(const JobOutcome &outcome);
    void probeWithLibraries(const QString &target);
    bool finishProbe(const nlohmann::ordered_json *probe, QString why);
    void dropProbe();
    bool finishProbe(const JobOutcome &outcome, int timeoutMs);
    void applyProbeFields(const ProbeFields &f);
    void resetProbeFields();

    QPointer<QObject> m_probe; // the asynchronous probe in progress (a program run or pool work)
};

} // namespace kestrune
