// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// File_LTC: the LTC reader of one clip. getFiletc decodes one extracted 48 kHz
// 16-bit WAV file on one channel and leaves what it found in the open fields
// below; the scan driver calls it per channel tried and per segment file, then
// finishBreaks() and the break reports in expect-breaks mode.
//
// "None" values, tested by callers:
//  - `_tcAsSeconds` == -1: no timecode found (kNoTime);
//  - `fps` == "-1", `ub` == "-1": no rate, no user bits (kNoRate, see isNone());
//  - `ltctrack` == -1: no channel carries LTC;
//  - `breaksegmentamount` == -1: the break list has not been finished.
// A channel whose frames mostly carry the drop-frame flag at 29.97/30 fps sets
// `fps` to "29.97d" even when no run of code is found there.

#include "ltc/ltcbreaks.h"
#include "ltc/ltcdecoder.h"

#include <QDate>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace kestrune {

class Prefs;

inline constexpr double kNoTime = -1;
inline bool isNone(const QString &value)
{
    return value == QLatin1String(kNoRate);
}

// The preferences the decoder reads.
struct LtcSettings {
    QString ltcfps = QStringLiteral("25"); // the LTC rate the user expects
    QString colorsystem = QStringLiteral("25"); // the project frame rate
    bool expectBreaks = false;

    static LtcSettings fromPrefs(const Prefs &prefs);
};

// The order in which the channels of a file are tried: the preferred channel s
// first (s := n - 1 when s > n), then the following ones, then from 0 on until
// all n channels are listed.
std::vector<int> ltcChannelOrder(int preferred, int numchan);

// The seven values a scan hands over for one clip (File_LTC::getInfo).
struct LtcScanResult {
    double tcAsSeconds = kNoTime; // timecode at the clip's first sample, seconds since midnight
    QString fps = QString::fromLatin1(kNoRate);
    QString ub = QString::fromLatin1(kNoRate);
    int ltctrack = -1; // channel within the merged audio, -1: none
    LtcBreakList breaklist;
    bool ltcfpsmismatch = false;
    std::optional<int> breaksegmentamount; // nullopt: no break list was made
    // the date the LTC's user bits carry when their flags say they hold one (SMPTE 309M)
    std::optional<QDate> ubDate;

    bool operator==(const LtcScanResult &o) const = default;
};

class File_LTC {
public:
    static constexpr int kSampleRate = 48000; // rate of the extracted audio
    static constexpr double kCorrection = 4; // samples

    File_LTC() = default;
    explicit File_LTC(const LtcSettings &s)
        : settings(s)
    {
    }

    LtcSettings settings;

    // read by the decoder
    std::vector<int> tracklist; // channels still to try; the first is decoded
    double secondsToAdd = 0; // position of this file within the scanned audio
    double ss = 0; // clip position at which the scanned audio starts

    // written by the decoder
    double _tcAsSeconds = kNoTime; // timecode at clip position 0, seconds since midnight
    // true once a timecode was found: a clip-start time may itself be negative
    // (LTC that passed midnight, scanned from a later point)
    bool tcFound = false;
    QString fps
        = QString::fromLatin1(kNoRate); // "23.976", "24", "25", "29.97", "29.97d", "30" or the preference
    // user bits held by most frames, eight upper-case hex digits, group 8 first
    // (among equally frequent ones, the one met first)
    QString ub = QString::fromLatin1(kNoRate);
    // the date those user bits carry when their flags say they hold one; nullopt otherwise
    std::optional<QDate> ubDate;
    bool ltcfpsmismatch = false;
    LtcBreakList breaklist;
    int breaksegmentamount = -1;
    int ltctrack = -1;

    // Decodes the first channel of `tracklist` in the WAV file at `path`.
    // Returns -1 when the channel holds fewer than two polarity changes, else 0
    // (whether or not a timecode was found: see the fields). Throws LtcReadError
    // for a file that cannot be read or a channel it does not have, and
    // TimecodeError for a rate preference that cannot be read.
    //
    // A run of code begins with five frames whose labels follow one another and
    // whose spacings lie within 8 samples of their mean; that mean is the frame
    // length the time is worked out with. The rate comes from the frame length
    // fitted over the whole run (up to the first label that does not follow),
    // which tells 24 from 23.976 and 30 from 29.97; a run whose measurement
    // cannot tell them apart, with a preference that does not decide either,
    // gives nothing.
    int getFiletc(const QString &path);

    // The same on samples already in memory: `count` samples of one channel,
    // `stride` apart.
    int decodeSamples(const qint16 *samples, size_t count, size_t stride = 1);

    // The break-list post-processing (see finishLtcBreakList) with the clip
    // length; sets `breaksegmentamount`. Nothing happens to an empty list.
    void finishBreaks(double clipLength);
    json exportbreaks() const { return kestrune::exportbreaks(breaklist); }
    // The results in the order the scan command takes them; a timecode that was not
    // found is kNoTime, an unfinished break list has no segment amount.
    LtcScanResult getInfo() const;
    // writes "<folder>/<basename>.json" and ".xml"; an empty text on success
    QString writeBreakReports(const QString &folder, const QString &basename) const;

    // the integer whose least significant bit is the first character
    static qint64 binToDec(const QString &bits);

private:
    int searchRuns(const LtcFrameReader &reader);
    // A run of frames from frame a on (frame length `length` samples, at `rate`, first
    // label `first`): the clip's timecode when none is found yet (or breaks are not
    // looked for) and the start of the break-list entry `run`. true when the search ends
    // here (the timecode is found and no breaks are looked for).
    bool startRun(const std::vector<LtcFrame> &frames, size_t a, double length, const QString &rate,
        const QString &first, const QString &userBits, LtcBreakEntry *run);
};

} // namespace kestrune
