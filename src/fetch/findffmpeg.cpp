// SPDX-License-Identifier: GPL-3.0-or-later
#include "findffmpeg.h"

#include "tools/ffrun.h"
#include "prefs/prefs.h"
#include "prefs/resources.h"
#include "ziparchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kestrune {

using namespace ffmpegtexts;

Platform currentPlatform()
{
#if defined(Q_OS_MACOS)
    return Platform::MacOS;
#elif defined(Q_OS_WIN)
    return Platform::Windows;
#else
    return Platform::Other;
#endif
}

StartupDecision startupDecision(bool ffmpegWorks, bool ffprobeWorks, Platform platform)
{
    if (ffmpegWorks && ffprobeWorks)
        return {};
    if (platform == Platform::Other)
        return { StartupAction::ShowMessage, kNotFoundInstall };
    return { StartupAction::AskDownload, kAskDownload };
}

FindFFmpeg::FindFFmpeg(Prefs &prefs, FindFFmpegUi ui, FindFFmpegConfig config)
    : m_prefs(prefs)
    , m_ui(std::move(ui))
    , m_config(std::move(config))
{
}

bool FindFFmpeg::tryFFmpeg(const QString &path)
{
    if (path.isEmpty())
        return false;
#ifdef Q_OS_MACOS
    // Downloaded files carry a quarantine mark that keeps them from running; its removal may fail.
    runBlocking(
        QStringLiteral("xattr"), { QStringLiteral("-dr"), QStringLiteral("com.apple.quarantine"), path });
#endif
    // The banner comes at once; the limit only guards against a picked program that never ends.
    RunOptions options;
    options.timeoutMs = 30000;
    const RunResult run = runBlocking(path, {}, options);
    return run.started && run.errorText().contains(QLatin1String("version"), Qt::CaseInsensitive);
}

void FindFFmpeg::warnuser(const QString &text, const QString &title) const
{
    if (m_ui.warnuser)
        m_ui.warnuser(text, title);
}

bool FindFFmpeg::askuser(const QString &text, const QString &title) const
{
    return m_ui.askuser && m_ui.askuser(text, title);
}

void FindFFmpeg::processEvents() const
{
    if (m_ui.processEvents)
        m_ui.processEvents();
}

QString FindFFmpeg::tempPath(const QString &name) const
{
    return QDir(m_config.tempDir.isEmpty() ? QDir::tempPath() : m_config.tempDir).filePath(name);
}

QString FindFFmpeg::fetchFolder() const
{
    QString base = m_prefs.text("prefpath");
    if (base.isEmpty())
        base = m_prefs.dataDir();
    return QDir(base).filePath(QStringLiteral("FFmpeg"));
}

std::pair<bool, bool> FindFFmpeg::testPreferences() const
{
    const bool ffmpeg = tryFFmpeg(m_prefs.text("FFmpeg"));
    const bool ffprobe = tryFFmpeg(m_prefs.text("FFprobe"));
    return { ffmpeg, ffprobe };
}

void FindFFmpeg::startupCheck(Platform platform)
{
    const auto [ffmpeg, ffprobe] = testPreferences();
    const StartupDecision decision = startupDecision(ffmpeg, ffprobe, platform);
    switch (decision.action) {
    case StartupAction::Nothing:
        return;
    case StartupAction::ShowMessage:
        warnuser(decision.text);
        return;
    case StartupAction::AskDownload:
        if (askuser(decision.text)) {
            processEvents();
            downloadFFmpeg(platform);
        }
        return;
    }
}

bool FindFFmpeg::download(const QString &url, const QString &expectedDigest, const QString &target)
{
    return kestrune::download(
        url, expectedDigest, target, m_ui.dialog, [this](const QString &text) { warnuser(text); },
        m_config.network);
}

void FindFFmpeg::downloadFFmpeg(Platform platform)
{
    switch (platform) {
    case Platform::MacOS:
        installMacOS();
        break;
    case Platform::Windows:
        installWindows();
        break;
    case Platform::Other:
        break; // no builds to fetch: the package manager or "Pick FFmpeg" serve here
    }
    if (const auto [ffmpeg, ffprobe] = testPreferences(); ffmpeg && ffprobe)
        warnuser(kInstalled);
}

void FindFFmpeg::installMacOS()
{
    struct Item {
        const DownloadEndpoint &endpoint;
        QString archive;
        QString member;
        const char *pref;
    };
    const Item items[] = {
        { m_config.endpoints.macFFprobe, QStringLiteral("ffprobe.zip"), QStringLiteral("ffprobe"),
            "FFprobe" },
        { m_config.endpoints.macFFmpeg, QStringLiteral("ffmpeg.zip"), QStringLiteral("ffmpeg"), "FFmpeg" },
    };
    for (const Item &item : items) {
        const QString archive = tempPath(item.archive);
        if (!download(item.endpoint.url, item.endpoint.sha256, archive))
            return;
        QString installed;
        try {
            installed = ZipFileWithPermissions(archive).extract(item.member, m_config.applicationsDir);
        } catch (const ZipError &) {
            // No write permission there, for example: use our own folder instead.
            try {
                const QString folder = fetchFolder();
                QDir().mkpath(folder);
                installed = ZipFileWithPermissions(archive).extract(item.member, folder);
            } catch (const ZipError &e) {
                warnuser(kInstallManually + QLatin1Char('\n') + QString::fromStdString(e.what()));
                return;
            }
        }
        m_prefs.setText(item.pref, installed);
    }
}

void FindFFmpeg::installWindows()
{
    const DownloadEndpoints &endpoints = m_config.endpoints;
    const QString essentials = tempPath(QStringLiteral("essentials.zip"));
    if (download(endpoints.winEssentials.url, endpoints.winEssentials.sha256, essentials)) {
        try {
            ZipFileWithPermissions zip(essentials);
            const QStringList names = zip.names();
            qint64 ffmpeg = -1;
            qint64 ffprobe = -1;
            for (qint64 i = 0; i < names.size(); ++i) {
                if (names[i].endsWith(QLatin1String("ffmpeg.exe")))
                    ffmpeg = i;
                if (names[i].endsWith(QLatin1String("ffprobe.exe")))
                    ffprobe = i;
            }
            if (ffmpeg < 0 || ffprobe < 0) {
                warnuser(kInstallManually);
                return;
            }
            const QDir folder(fetchFolder());
            QDir().mkpath(folder.path());
            zip.extractEntry(ffmpeg, folder.filePath(QStringLiteral("ffmpeg.exe")));
            zip.extractEntry(ffprobe, folder.filePath(QStringLiteral("ffprobe.exe")));
        } catch (const ZipError &e) {
            warnuser(kInstallManually + QLatin1Char('\n') + QString::fromStdString(e.what()));
        }
        return;
    }

    // Fall back on the full build, packed with 7-Zip.
    processEvents();
    const QString full = tempPath(QStringLiteral("full.7z"));
    if (QFileInfo::exists(full) && !digestMatches(full, endpoints.winFull7z.sha256))
        QFile::remove(full);
    if (!QFileInfo::exists(full) && !download(endpoints.winFull7z.url, endpoints.winFull7z.sha256, full))
        return;
    const QString folder = fetchFolder();
    QDir().mkpath(folder);
    const QString sevenZip
        = m_config.sevenZip.isEmpty() ? findResource(QStringLiteral("7za.exe")) : m_config.sevenZip;
    if (sevenZip.isEmpty()) {
        warnuser(kInstallManually + QStringLiteral("\n7za.exe is missing from the program's files."));
        return;
    }
    RunOptions options;
    options.hideWindow = true;
    options.captureStdout = false;
    runBlocking(sevenZip,
        { QStringLiteral("e"), QDir::toNativeSeparators(full),
            QStringLiteral("-o") + QDir::toNativeSeparators(folder), QStringLiteral("*.exe"),
            QStringLiteral("-r") },
        options);
    QFile::remove(full);
}

QString FindFFmpeg::pickStartFolder() const
{
    return QFileInfo(m_prefs.text("FFmpeg")).absolutePath();
}

QString FindFFmpeg::pickFilter(Platform platform)
{
    return platform == Platform::Windows ? QStringLiteral("FFmpeg (FFmpeg.*)")
                                         : QStringLiteral("FFmpeg (ffmpeg)");
}

PickResult FindFFmpeg::checkPick(const QString &chosen) const
{
    PickResult result;
    result.ffmpeg = chosen;
    const QDir folder = QFileInfo(chosen).dir();
    // Case-insensitive file systems (macOS, Windows) find "FFprobe" whatever its case; elsewhere
    // the executable is usually "ffprobe".
    result.ffprobe = folder.filePath(QStringLiteral("FFprobe"));
    const QString lower = folder.filePath(QStringLiteral("ffprobe"));
    if (!QFileInfo::exists(result.ffprobe) && QFileInfo::exists(lower))
        result.ffprobe = lower;

    result.ffmpegWorks = tryFFmpeg(result.ffmpeg);
    result.ffprobeWorks = tryFFmpeg(result.ffprobe);
    if (result.ffmpegWorks && result.ffprobeWorks) {
        result.message = kPickOk;
        result.title = kPickOkTitle;
    } else {
        result.message
            = QStringLiteral("FFmpeg / FFprobe could not be found!<br>Download it from here:<br><br>")
            + QStringLiteral("<a href=\"%1\">%2</a>")
                  .arg(m_config.endpoints.buildsPageUrl.toHtmlEscaped(),
                      m_config.endpoints.buildsPageText.toHtmlEscaped())
            + QStringLiteral("<br><br>See the manual about installing it.");
        result.title = kWarningTitle;
    }
    return result;
}

PickResult FindFFmpeg::pickFFmpeg(const QString &chosen)
{
    if (chosen.isEmpty()) // the file dialog was cancelled
        return {};
    const PickResult result = checkPick(chosen);
    if (result.ffmpegWorks)
        m_prefs.setText("FFmpeg", result.ffmpeg);
    if (result.ffprobeWorks)
        m_prefs.setText("FFprobe", result.ffprobe);
    warnuser(result.message, result.title);
    return result;
}

} // namespace kestrune
