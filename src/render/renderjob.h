// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A render job: one FFmpeg run that writes one new QuickTime file for one entry of
// the match list, or for one LTC segment of it when splitting on LTC breaks.
//
// Everything here is pure: from the clip records and the settings to the argument
// list, the filter graph and the output path. Running FFmpeg, writing the filter
// script and consuming the match list are the job runner's.
//
// Roles: L is the LTC clip of the entry; the picture clip P is L, or for a WAV L
// its first matched slave (L when it has none); the sound clip B exists only when
// the entry has matched slaves: L for a WAV L, else the first matched slave. The
// sound input (input 1) is what the sound concatenation hands over.
//
// Argument order:
//   -hide_banner -threads 0 [-ss START] -i P [-t LENGTH] [-ss SEEK -i SOUND]
//   [-f lavfi -i anullsrc=...] [-filter_complex GRAPH | -filter_complex_script FILE]
//   (-map [out] -ac K AUDIOCODEC... | -an) -map ([v] | 0:v) -timecode TC
//   -metadata:s:v:0 reel_name=L -VIDEOCODEC... -shortest OUT -y
// Numbers are written in the shortest form that reads back as the same value
// ("0", "1.5", "54.0"; see timecode/numtext.h).

#include "media/intake.h"
#include "patch.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrune {

class Prefs;
struct ClipRecord;

// Every setting a render job reads.
struct RenderSettings {
    QStringList videoCodec; // the current preset's "VideoCodec" list
    QStringList audioCodec; // ... and its "AudioCodec" list
    // why the current preset cannot serve a render (a list missing); empty when it can
    QString presetProblem;
    QString preset; // the current preset's name
    bool burnin = false;
    QString burninpos = QStringLiteral("Bottom Right");
    double fontsize = 5; // percent of the picture height
    QString rotate = QStringLiteral("0");
    bool ltcForTC = true;
    bool retainSub = true;
    bool expectBreaks = false;
    bool splitonbreaks = false;
    QString lastoutputloc;
    // "Retain subfolders" keeps the LTC clips' folders below this one: the deepest
    // folder common to the LTC clips of the render (see subfolderRoot)
    QString subfolderRoot;
    QString colorsystem = QStringLiteral("25");
    QString ffmpeg;
    QStringList patchlist = defaultPatchlist();
    QString fontPath; // the burn-in font ("courbd.ttf")
    // filter graph in a script file (-filter_complex_script), as on Windows
    bool windows = false;
    QString filterScriptPath; // where that script goes; given by the caller

    bool splitOnBreaks() const { return expectBreaks && splitonbreaks; }
};

// The settings of `prefs`; `windows` is true when built for Windows.
RenderSettings renderSettings(const Prefs &prefs, const QString &fontPath);

// The warning of a preset that copies the video stream when burn-in or rotation is on.
inline constexpr char kVideoFxWarning[]
    = "Video FX cannot be used in combination with \"Same as source\" codec!";
// true when the "VideoCodec" list holds "copy" and burn-in is on or `rotate` is not "0".
bool videoFxConflict(const RenderSettings &settings);

// What the sound concatenation hands over: the joined (or single) sound file and
// how far into it the picture starts.
struct SoundInput {
    double seek = 0;
    QString path;
};

struct RenderRoles {
    const ClipRecord *ltc = nullptr; // L
    const ClipRecord *picture = nullptr; // P
    const ClipRecord *sound = nullptr; // B; nullptr when the entry has no matched slave
};

// What a render works on: copies of the clips of both lists and of the match list,
// taken when it starts, so that nothing that changes the lists while FFmpeg runs (a
// probe that ends, a scan, an option) changes what is rendered, and the render
// changes nothing in the lists.
struct RenderSnapshot {
    std::vector<ClipRecord> todolist;
    std::vector<ClipRecord> otherlist;
    QList<QList<int>> matchlist;
};

RenderSnapshot renderSnapshot(const ClipList &todolist, const ClipList &otherlist, const QList<QList<int>> &matchlist);

// The roles of a match-list entry (L's index, then its matched slaves' indices).
// All nullptr for an entry whose indices lie outside the lists.
RenderRoles renderRoles(const ClipList &todolist, const ClipList &otherlist, const QList<int> &entry);
RenderRoles renderRoles(const RenderSnapshot &snapshot, const QList<int> &entry);

bool isWavClip(const ClipRecord &clip);

struct RenderJob {
    QStringList arguments; // for FFmpeg, without the program
    QString outputPath;
    QString timecode; // TC, the file timecode
    QString filterGraph; // empty when there is none
    QString filterScriptPath; // set when the graph goes to a script file
    QString filterScriptText; // the script's content (the graph); the runner writes it
    int channels = 0; // K, the audio channels written
    double duration = 0; // seconds the output lasts (for progress)
    QString clipName; // L's file name with extension
    bool splitting = false; // the job renders L's first remaining segment
    int segmentNumber = 0; // 1 for the first segment; 0 when not splitting
    QString burninNote; // why a burn-in that was asked for was left out
};

// The job for L with picture clip P (nullptr: L), sound clip B (nullptr: none) and
// the sound input. `renderTimeRes` is a picture size ("1920x1080") found at render
// time, used when P's own `res` is not known. B's streams count only with a sound
// input (without one every "BWF" slot is silence). A rate of none, "unknown" or ""
// is the project rate `colorsystem`. Throws TimecodeError for a rate or timecode
// label that cannot be read.
//
// Splitting on LTC breaks renders the break-list entry the cursor names (the first
// one by default); an L whose break list is empty is rendered whole. The sound input
// is cut where the picture is (its seek time plus the segment's start). With "LTC for
// file TC" the job takes its timecode from the cursor's LTC start, kept by the runner
// from segment to segment (see nextSegmentStart), else from L's `ltcrange` start.
struct SegmentCursor {
    qsizetype segment = 0; // index into L's break list
    std::optional<double> ltcStart; // the segment's LTC start; none: L's ltcrange start
};
RenderJob createclipJob(const ClipRecord &ltcClip, const ClipRecord *pictureClip, const ClipRecord *soundClip,
    const std::optional<SoundInput> &sound, const RenderSettings &settings,
    const QString &renderTimeRes = QString(), const SegmentCursor &cursor = {});

// Where the next segment starts in LTC time (seconds of the day) once `finished`,
// which started at `finishedStart`, has been rendered: a run starts at its own
// label at its rate; a gap entry carries no label, so it starts at the finished
// segment's start carried forward by the time between the two segments' starts.
// Throws TimecodeError for a label or rate that cannot be read.
double nextSegmentStart(const LtcBreakEntry &finished, double finishedStart, const LtcBreakEntry &next);

// ---- the pieces -------------------------------------------------------------

// The transpose filters of a `rotate` text; empty for "0" and any unknown text.
QString rotationFilter(const QString &rotate);
// The drawtext rate option of a rate text ("r=25:", "r=30000/1001:"); empty when
// the text names no rate drawtext can count (47.952, "unknown").
QString rateOption(const QString &rate);
// "fontfile='<path>':" with backslashes as "/", every ":" as "\:" and every "'" as
// "\'" for drawtext, quoted for the filter graph ("'" as "'\''").
QString fontPiece(const QString &fontPath);
// The drawtext position of a `burninpos` text; empty for an unknown text.
QString burninPosition(const QString &burninpos);
// "fontsize=FS:fontcolor=white:borderw=FS/20:bordercolor=#101010@0.8" with
// FS = height x fontsize / 100 as a fraction.
QString burninSize(int height, double fontsize);
// Every ":" as "\:" and every ";" as "\;".
QString escapeFilterTimecode(const QString &tc);
// The picture height of a "WIDTHxHEIGHT" size; nullopt for "", "unknown" and
// anything else that is not two positive numbers around an "x".
std::optional<int> pictureHeight(const QString &res);

// The drawtext of the single form: the timecode TC counting from the first frame.
QString singleBurnin(const QString &tc, const QString &rate, int height, const RenderSettings &settings);
// The drawtexts of the form per segment, one per break-list entry, each enabled
// over its entry; empty for an empty list.
QString segmentBurnin(const LtcBreakList &breaklist, int height, const RenderSettings &settings);

// The stream specifier of the first stream without audio channels ("0:v" when none).
QString videoStream(const TrackList &tracklist);
// "[STREAM]ROTATION,BURNIN[v]"; empty when there is neither.
QString videoChain(const QString &stream, const QString &rotation, const QString &burnin);
// The audio graph, then ";" and the video chain; the video chain alone without audio.
QString filterGraph(const AudioGraph &audio, const QString &videoChain);

// The deepest folder that holds all of `folders` (absolute paths); empty when they
// share none (different drives) or the list is empty.
QString commonFolder(const QStringList &folders);

// The folder L's render goes to, always inside `lastoutputloc`: with "Retain
// subfolders" the way from `subfolderRoot` down to L's folder is kept below it. A
// clip that does not lie below the root (or with no root set) keeps its own folder's
// name alone; never a ".." step.
QString outputFolder(const ClipRecord &ltcClip, const RenderSettings &settings);
// basename + ".mov", or basename + "_" + three-digit segment number + ".mov".
QString outputFileName(const QString &basename, int segmentNumber = 0);

// The command as shown and logged: every argument followed by one space.
QString commandText(const QStringList &arguments);

} // namespace kestrune
