// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The LTC scan of one clip, in two steps around the FFmpeg run:
//
//  1. planLtcScan: which stretch of the clip to scan, the FFmpeg argument list
//     that merges all audio channels of the clip, in stream order, into 48 kHz
//     16-bit WAV files (3 s from the start, middle or end; or the whole clip in
//     300 s segment files with "Expect breaks"), and the temporary files FFmpeg
//     will write;
//  2. decodeLtcScan, once FFmpeg has ended: the channels of the first file are
//     tried in turn, starting with the one that carried LTC last time; with
//     "Expect breaks" the remaining segment files are decoded on that channel,
//     the runs become the clip's break list and the two break reports are
//     written next to the clip.
//
// Running FFmpeg is left to the caller (the session runs several extractions at
// once); both steps are plain functions of their inputs.

#include "ltc/file_ltc.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kestrune {

inline constexpr double kSegmentSeconds = 300;

// One stream of the clip: FFmpeg stream specifier ("0:1") and its audio channels (0: video).
struct ScanStream {
    QString spec;
    int channels = 0;
};

struct LtcScanInput {
    QString ffmpeg; // the executable
    QString fullpath;
    QString basename;
    double length = 0; // seconds
    QList<ScanStream> streams;
    QString startfrom = QStringLiteral("Search from start");
    QString scanduration = QStringLiteral("3");
    bool expectBreaks = false;
    QString tempFolder; // where the temporary WAV files go
};

struct LtcScanPlan {
    double ss = 0; // clip position at which the extraction starts
    QString ssText; // as passed to "-ss"
    QString program;
    QStringList arguments;
    QString outputPath; // the file, or the segment pattern
    QStringList tempfiles; // the files FFmpeg is expected to write
};

LtcScanPlan planLtcScan(const LtcScanInput &in);

// The merge of every audio channel of the clip into one stream, in stream order: channel
// k of stream s comes after all channels of the streams before s, the numbering of
// `ltctrack`, of the waveform and of the render's "video n". Each channel is taken out
// as a mono stream and the mono streams are merged, e.g. for two mono streams
// "[0:1]channelmap=0-0:channel_layout=0x1[a0];[0:2]channelmap=0-0:channel_layout=0x1[a1];
// [a0][a1]amerge=inputs=2,volume=3dB".
QString ltcMergeFilter(const QList<ScanStream> &streams);

struct LtcDecodeInput {
    LtcSettings settings;
    double ss = 0;
    int preferredTrack = 0; // the "ltctrack" preference
    int numchan = 0; // audio channels of the clip
    double clipLength = 0;
    QString reportFolder; // break reports: "<reportFolder>/<reportBasename>.json" and ".xml"
    QString reportBasename;
};

// The channel search of a scan on one extracted 48 kHz file: the channels are tried in
// the scan's order (ltcChannelOrder from `preferred`) until one carries LTC. Then
// `reader` holds its result with `ltctrack` set, and a clip start that comes out
// negative (LTC that crosses midnight: the first sample lies on the previous day) is
// wrapped into the day. `beforeEach` runs before each channel is tried. false when no
// channel carries LTC.
bool searchLtcChannels(File_LTC &reader, const QString &path, int preferred, int numchan,
    const std::function<void()> &beforeEach = {});
// The same search with the decoding of one channel left to `decode` (a file's channel,
// or samples in memory); `decode` throws for a channel that cannot be decoded.
bool searchLtcChannels(File_LTC &reader, int preferred, int numchan,
    const std::function<void(File_LTC &, int channel)> &decode, const std::function<void()> &beforeEach = {});

struct LtcDecodeOutcome {
    LtcScanResult result;
    QString reportError; // why the break reports could not be written; empty when written or not due
};

// Decodes the files of one clip's extraction, file by file. With "Expect breaks" the
// segment files can be decoded while FFmpeg still writes the later ones: FFmpeg closes a
// segment file before it opens the next, so a file followed by an existing one is
// complete. The results are the same as decoding everything once FFmpeg has ended.
class LtcScanDecoder {
public:
    LtcScanDecoder(const LtcDecodeInput &in, std::function<void(const QString &)> status = {});
    // Decodes, in order, the files that are complete and not decoded yet.
    void decodeCompleted(const QStringList &tempfiles);
    // Once FFmpeg has ended: `tempfiles` loses its last path when that file does not
    // exist, the rest is decoded, the break list finished and the reports written.
    LtcDecodeOutcome finish(QStringList &tempfiles);

private:
    void decodeFile(const QStringList &tempfiles, qsizetype k);
    bool wants(const QStringList &tempfiles, qsizetype k) const;
    void say(const QString &text) const;

    LtcDecodeInput m_in;
    std::function<void(const QString &)> m_status;
    File_LTC m_reader;
    qsizetype m_next = 0; // the next file to decode
};

// The end of a clip's decode: with "Expect breaks" the break list is finished and the
// two reports are written; then the results.
LtcDecodeOutcome finishLtcDecode(
    File_LTC &reader, const LtcDecodeInput &in, const std::function<void(const QString &)> &status = {});

// The scan of audio already in memory (`frames` frames of `channels` interleaved
// 48 kHz samples), one stretch without breaks: the channel search, then the results.
LtcDecodeOutcome decodeLtcSamples(const qint16 *samples, qint64 frames, int channels, const LtcDecodeInput &in);

// Decodes the extracted files. `tempfiles` loses its last path when that file
// does not exist. `status` receives the status-line texts. A clip-start time
// that comes out negative lies on the previous day and is wrapped into the day.
LtcDecodeOutcome decodeLtcScan(QStringList &tempfiles, const LtcDecodeInput &in,
    const std::function<void(const QString &)> &status = {});

// Audio length in seconds of a WAV file written by the extraction (its channel
// sample count over 48 kHz); nullopt when it cannot be read.
std::optional<double> extractedSeconds(const QString &path);

} // namespace kestrune
