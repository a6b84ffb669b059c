// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Streaming HTTPS download of an FFmpeg build archive, checked against its SHA-256 digest.

#include <QSslConfiguration>
#include <QString>
#include <functional>
#include <optional>

namespace kestrune {

inline constexpr qint64 kDownloadChunk = 8192;

// The download dialog as the window shows it. Empty functions are skipped.
// The dialog is shown once the response has come and its body is being written, and closed
// again (always, once shown) before any message appears.
struct DownloadDialog {
    std::function<void()> show; // open the dialog with an empty label
    std::function<void(const QString &)> showpercentage; // set the label and repaint at once
    std::function<void()> close;
};

struct DownloadSettings {
    // Extra trust for the TLS connection (for example an added CA certificate). Certificates
    // and host names are verified either way.
    std::optional<QSslConfiguration> ssl;
    // The download gives up when no data moves for this long.
    int transferTimeoutMs = 60000;
};

// "downloading FFmpeg: ", "downloading FFprobe: " or "downloading FFmpeg / FFprobe: " by the
// target file's name.
QString progressPrefix(const QString &target);

// Label text shown before chunk `chunk` (from 0) of a body of `size` bytes is written: the
// prefix and the whole percentage chunk * 100 / (size / 8192). Without a size (0) the
// megabytes received so far, e.g. "downloading FFmpeg: 1.5 MB".
QString progressText(const QString &prefix, qint64 chunk, qint64 size);

// Lower-case hex SHA-256 of a file; empty when it cannot be read.
QString sha256OfFile(const QString &path);

// True when the file's SHA-256 equals `expected` (hex, any letter case). An empty expected
// digest never matches.
bool digestMatches(const QString &path, const QString &expected);

// GETs `url` (redirects followed, certificates verified) and streams the body into `target` in
// 8192-byte chunks, each written, flushed and synced before the next is read, then checks the
// file's SHA-256 against `expectedDigest`. On any failure a message goes to `warnuser`, no
// partial or unverified download is left at `target`, and the result is false. Runs its own
// event loop: the caller needs none.
bool download(const QString &url, const QString &expectedDigest, const QString &target,
    const DownloadDialog &dialog, const std::function<void(const QString &)> &warnuser,
    const DownloadSettings &settings = {});

} // namespace kestrune
