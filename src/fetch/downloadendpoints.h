// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The addresses FFmpeg builds are fetched from, each with the SHA-256 digest (lower-case hex)
// that the archive it serves must have, and the builds page named when picking fails.
//
// This is the only place these values live. The digests below are placeholders: every download
// is refused until each one is replaced by the digest published for the build at its address.
// Set the real addresses and digests before a macOS or Windows release.

#include <QString>

namespace kestrune {

struct DownloadEndpoint {
    QString url;
    QString sha256;
};

struct DownloadEndpoints {
    DownloadEndpoint macFFprobe; // zip holding the macOS "ffprobe" executable at its root
    DownloadEndpoint macFFmpeg; // zip holding the macOS "ffmpeg" executable at its root
    DownloadEndpoint winEssentials; // zip of a Windows release build ("essentials")
    DownloadEndpoint winFull7z; // 7z of the full Windows release build (fallback)
    QString buildsPageUrl; // page with FFmpeg builds, linked in the pick failure message
    QString buildsPageText; // the link's text
};

inline DownloadEndpoints downloadEndpoints()
{
    const QString placeholder
        = QStringLiteral("0000000000000000000000000000000000000000000000000000000000000000");
    return {
        { QStringLiteral("https://evermeet.cx/ffmpeg/ffprobe-6.0.zip"), placeholder },
        { QStringLiteral("https://evermeet.cx/ffmpeg/ffmpeg-6.0.zip"), placeholder },
        { QStringLiteral("https://www.gyan.dev/ffmpeg/builds/packages/ffmpeg-6.0-essentials_build.zip"),
            placeholder },
        { QStringLiteral("https://www.gyan.dev/ffmpeg/builds/packages/ffmpeg-6.0-full_build.7z"),
            placeholder },
        QStringLiteral("https://ffmpeg.org/download.html"),
        QStringLiteral("ffmpeg.org/download.html"),
    };
}

} // namespace kestrune
