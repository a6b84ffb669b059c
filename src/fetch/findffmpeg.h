// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// FindFFmpeg: tests, fetches and picks the FFmpeg and ffprobe executables whose paths the
// preferences "FFmpeg" and "FFprobe" hold.
//
// This is the whole logic; the window supplies only the dialogs through FindFFmpegUi
// (message box, question box, download dialog, event pumping) and the file dialog for
// "Pick FFmpeg".

#include "download.h"
#include "downloadendpoints.h"

#include <QString>
#include <functional>
#include <utility>

namespace kestrune {

class Prefs;

enum class Platform { MacOS, Windows, Other };

// The system this program was built for.
Platform currentPlatform();

namespace ffmpegtexts {
    inline const QString kAskDownload
        = QStringLiteral("FFmpeg and/or FFprobe could not be found\nShall I download and install "
                         "it?\n(Nothing will work without it!)"
                         "\nIt might take a while,\nbut I'll warn you when it's done.)");
    // Systems for which nothing can be downloaded.
    inline const QString kNotFoundInstall = QStringLiteral(
        "FFmpeg / FFprobe could not be found!\n(Nothing will work without them!)\n"
        "Install them with your system's package manager (e.g. \"sudo apt install ffmpeg\")\n"
        "or choose FFmpeg with Setup > Pick FFmpeg.");
    inline const QString kInstalled = QStringLiteral("Ok, FFmpeg / FFprobe are installed!");
    inline const QString kDownloadWentWrong = QStringLiteral("Something went wrong downloading...");
    inline const QString kInstallManually
        = QStringLiteral("Something went wrong, please install FFmpeg / FFprobe manually!");
    inline const QString kPickOk = QStringLiteral("Ok, seems to work!");
    inline const QString kPickOkTitle = QStringLiteral("happy happy joy joy");
    inline const QString kWarningTitle = QStringLiteral("Warning");
    inline const QString kPickDialogTitle = QStringLiteral("Pick FFmpeg:");
    inline const QString kDownloadDialogTitle = QStringLiteral("Download info");
} // namespace ffmpegtexts

// What the start-up check does once both executables have been tested.
enum class StartupAction {
    Nothing, // both work
    AskDownload, // askuser(text); Yes: process events, then downloadFFmpeg()
    ShowMessage, // warnuser(text): nothing can be downloaded on this system
};

struct StartupDecision {
    StartupAction action = StartupAction::Nothing;
    QString text;
};

StartupDecision startupDecision(bool ffmpegWorks, bool ffprobeWorks, Platform platform);

// The window's side of FindFFmpeg. Empty functions are skipped (askuser then answers No).
struct FindFFmpegUi {
    std::function<void(const QString &text, const QString &title)> warnuser;
    std::function<bool(const QString &text, const QString &title)> askuser;
    std::function<void()> processEvents;
    DownloadDialog dialog; // titled "Download info", label "label_info"
};

// Where things are fetched from and put. The defaults are those of the running program.
struct FindFFmpegConfig {
    DownloadEndpoints endpoints = downloadEndpoints();
    QString tempDir; // empty: the system's temporary folder
    QString applicationsDir = QStringLiteral("/Applications/"); // macOS install folder
    QString sevenZip; // empty: the program's resource "7za.exe"
    DownloadSettings network;
};

// The outcome of picking an FFmpeg executable.
struct PickResult {
    QString ffmpeg; // the chosen file
    QString ffprobe; // the ffprobe beside it
    bool ffmpegWorks = false;
    bool ffprobeWorks = false;
    QString message; // plain text when both work, rich text (with a link) otherwise
    QString title;
};

class FindFFmpeg {
public:
    explicit FindFFmpeg(Prefs &prefs, FindFFmpegUi ui = {}, FindFFmpegConfig config = {});

    // True when the executable at `path` runs and announces a version: run without arguments,
    // its standard error contains "version" in any letter case. On macOS the download
    // quarantine mark is removed first.
    static bool tryFFmpeg(const QString &path);

    // Tests both preference paths and asks to download, or tells how to install, when one fails.
    // The window runs it once, right after creating this object.
    void startupCheck() { startupCheck(currentPlatform()); }
    void startupCheck(Platform platform);

    // Fetches and installs both executables for `platform`, then tells the user when both work.
    void downloadFFmpeg() { downloadFFmpeg(currentPlatform()); }
    void downloadFFmpeg(Platform platform);

    // Streams `url` into `target` with progress in the download dialog and checks its SHA-256.
    bool download(const QString &url, const QString &expectedDigest, const QString &target);

    // "Pick FFmpeg": the file dialog's title, starting folder and name filter.
    static QString pickDialogTitle() { return ffmpegtexts::kPickDialogTitle; }
    QString pickStartFolder() const; // folder of the current "FFmpeg" preference
    static QString pickFilter(Platform platform = currentPlatform());

    // Tests the chosen file and the ffprobe beside it; changes nothing.
    PickResult checkPick(const QString &chosen) const;
    // Tests, stores the preferences that work and shows the outcome. An empty path (the dialog
    // was cancelled) does nothing.
    PickResult pickFFmpeg(const QString &chosen);

    const FindFFmpegConfig &config() const { return m_config; }

private:
    void warnuser(const QString &text, const QString &title = ffmpegtexts::kWarningTitle) const;
    bool askuser(const QString &text, const QString &title = ffmpegtexts::kWarningTitle) const;
    void processEvents() const;
    QString tempPath(const QString &name) const;
    QString fetchFolder() const; // the "FFmpeg" folder in the per-user data folder
    std::pair<bool, bool> testPreferences() const; // FFmpeg, FFprobe
    void installMacOS();
    void installWindows();

    Prefs &m_prefs;
    FindFFmpegUi m_ui;
    FindFFmpegConfig m_config;
};

} // namespace kestrune
