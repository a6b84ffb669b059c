// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The session the commands drive: the same core session as the window's, over
// preferences that live in memory only (the command line never writes them), with
// the waits that a console program needs instead of a window's event loop.

#include <functional>
#include "session/session.h"
#include "prefs/prefs.h"
#include "stopsignals.h"

#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace kestrune::cli {

class CliSession {
public:
    // Default preferences, or those of `prefsFile` (read, never written). Throws
    // std::runtime_error when the file cannot be read.
    explicit CliSession(const QString &prefsFile = QString());
    ~CliSession();

    QTemporaryDir scratch; // stands in for the data folder; nothing is written there
    Prefs prefs;
    std::unique_ptr<Session> session;
    // When set, a stop it reports ends the waits below early (see stopped()).
    StopSignals *stopSignals = nullptr;

    // Runs the event loop until no clip of either list waits for its probe, or a stop.
    void waitForProbes();
    // Starts the scan and runs the event loop until it has finished; false when the
    // scan did not start (no LTC clips). A stop stops the scan (the clips not decoded
    // yet stay unscanned) and ends its extractions before returning.
    bool scanAndWait();
    // Places the clips without LTC by their sound and waits for the end; `progress` gets
    // (done, total) as clips are compared. Stopped by the stop signals too.
    bool placeBySoundAndWait(const std::function<void(int, int)> &progress = {});
    // A stop signal has come (see StopSignals).
    bool stopped() const { return stopSignals && stopSignals->requested(); }
};

class CommandArgs;

// --extract-with, for the commands that read clips: adds the option to `cl`, and reads
// its value ("libraries" or "ffmpeg"; nullopt when not given).
void addExtractWithOption(CommandArgs &cl);
std::optional<QString> extractWithOption(const CommandArgs &cl);

} // namespace kestrune::cli
