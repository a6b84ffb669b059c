// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Clips for scan tests and benchmarks: WAV files whose channels carry LTC from
// libltc's encoder (an independent implementation), camera-like QuickTime files
// made by FFmpeg from them, and a session with its preferences in a folder of its own.

#include "ltc_test_audio.h"
#include "session/session.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

namespace scantest {

using ltctest::LibltcSpec;

// What channel `channel` of a file carries: LTC (when `ltc` is set), or else quiet
// noise, or speech-like noise (bursts at syllable pace, up to about -12 dBFS) when
// `speech` is set.
struct ChannelContent {
    bool ltc = false;
    LibltcSpec spec;
    bool speech = false;
};

// A 48 kHz 16-bit WAV file of `seconds`, channel k holding channels[k]; with a "bext"
// chunk of that time reference (samples since midnight) when one is given.
void writeWav(const QString &path, const std::vector<ChannelContent> &channels, double seconds,
    std::optional<quint64> timeReference = std::nullopt);

// LTC on one channel of `channels`, noise on the others.
std::vector<ChannelContent> ltcOn(int channels, int ltcChannel, const LibltcSpec &spec);
// The same with speech-like noise on the others (all of them when `ltcChannel` is
// not one of the channels).
std::vector<ChannelContent> ltcAmongSpeech(int channels, int ltcChannel, const LibltcSpec &spec);

// A camera-like clip: 64x48 video at `videoRate` (an FFmpeg rate: "25", "24000/1001")
// with the container timecode `tc` (none when empty) and one audio stream per entry of `streams` (PCM),
// `seconds` long. Returns an empty text on success, else FFmpeg's error output.
QString makeCameraClip(const QString &path, const std::vector<std::vector<ChannelContent>> &streams,
    double seconds, const QString &tc, const QString &videoRate = QStringLiteral("25"));

// A clip as phones and small cameras write it: an MP4 file with 64x48 video at 25 fps
// and one AAC stream per entry of `streams`, each with the default layout of its channel
// count (1: mono, 2: stereo, 6: 5.1), `seconds` long. Returns an empty text on success,
// else FFmpeg's error output.
QString makeAacClip(const QString &path, const std::vector<std::vector<ChannelContent>> &streams, double seconds);

LibltcSpec ltcAt(int h, int m, int s, int f, double fps = 25, quint32 userBits = 0);

// A 16-bit mono WAV file of one second with a "bext" chunk, so that taking it in writes
// nothing: one real file to build many clip records from, whose spans are then set.
QByteArray bextWav();

// The least a clip record needs: preferences in `dataDir` at project rate 25.
class PrefsHost : public kestrune::ClipHost {
public:
    explicit PrefsHost(const QString &dataDir);
    kestrune::Prefs &prefs() override { return m_prefs; }

private:
    kestrune::Prefs m_prefs;
};

// xmllint's verdict on an FCPXML file against the FCPXML 1.8 DTD (the shared copy when
// present, else the one in tests/export/data): empty when it validates.
QString fcpxmlDtdComplaint(const QString &file);

// A session over preferences of its own (defaults, the tests' FFmpeg and ffprobe (see
// fftools.h), project rate 25). The preferences live as long as the fixture.
class Fixture {
public:
    Fixture();
    ~Fixture();
    QTemporaryDir data;
    kestrune::Prefs prefs;
    std::unique_ptr<kestrune::Session> session;
    QStringList warnings;
    QStringList statuses;

    // scanLtc, then the event loop until the scan has finished; false on time-out
    bool scan(int timeoutMs = 120000);
    // the event loop until no probe runs
    bool waitForProbes(int timeoutMs = 60000);
};

} // namespace scantest
