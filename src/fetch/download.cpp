// SPDX-License-Identifier: GPL-3.0-or-later
#include "download.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <memory>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kestrune {

namespace {

    const QString kWentWrong = QStringLiteral("Something went wrong downloading...");
    constexpr qint64 kErrorBodyLimit = 64 * 1024; // enough of an error page to show the user

    bool syncToDisk(QFile &file)
    {
        if (!file.flush())
            return false;
#ifdef Q_OS_WIN
        return _commit(file.handle()) == 0;
#else
        return ::fsync(file.handle()) == 0;
#endif
    }

    void call(const std::function<void()> &f)
    {
        if (f)
            f();
    }

    struct ReplyDeleter {
        void operator()(QNetworkReply *r) const
        {
            r->abort();
            delete r;
        }
    };

} // namespace

QString progressPrefix(const QString &target)
{
    if (target.endsWith(QLatin1String("ffmpeg.zip")))
        return QStringLiteral("downloading FFmpeg: ");
    if (target.endsWith(QLatin1String("ffprobe.zip")))
        return QStringLiteral("downloading FFprobe: ");
    return QStringLiteral("downloading FFmpeg / FFprobe: ");
}

QString progressText(const QString &prefix, qint64 chunk, qint64 size)
{
    if (size <= 0)
        return prefix + QString::number(double(chunk * kDownloadChunk) / (1024.0 * 1024.0), 'f', 1)
            + QStringLiteral(" MB");
    // chunk * 100 / (size / 8192), truncated, in exact integer arithmetic
    return prefix + QString::number(chunk * 100 * kDownloadChunk / size) + QLatin1Char('%');
}

QString sha256OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

bool digestMatches(const QString &path, const QString &expected)
{
    const QString want = expected.trimmed().toLower();
    if (want.isEmpty())
        return false;
    const QString have = sha256OfFile(path);
    return !have.isEmpty() && have == want;
}

bool download(const QString &url, const QString &expectedDigest, const QString &target,
    const DownloadDialog &dialog, const std::function<void(const QString &)> &warnuser,
    const DownloadSettings &settings)
{
    const auto warn = [&](const QString &text) {
        if (warnuser)
            warnuser(text);
    };

    QNetworkAccessManager manager;
    QNetworkRequest request { QUrl(url) };
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(settings.transferTimeoutMs);
    if (settings.ssl)
        request.setSslConfiguration(*settings.ssl);

    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(manager.get(request));
    // Keep only a few chunks in memory: the reply stops reading from the network when full.
    reply->setReadBufferSize(4 * kDownloadChunk);

    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, &QEventLoop::quit);
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, &QEventLoop::quit);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);

    // Wait for the final response's status line (redirects are followed on the way).
    const auto status = [&] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute); };
    while (!reply->isFinished()) {
        const QVariant code = status();
        if (code.isValid() && (code.toInt() < 300 || code.toInt() >= 400))
            break;
        loop.exec();
    }

    const QVariant code = status();
    if (!code.isValid()
        || (reply->isFinished() && code.toInt() < 400 && reply->error() != QNetworkReply::NoError)) {
        warn(kWentWrong);
        return false;
    }

    if (code.toInt() >= 400) {
        QByteArray body;
        while (true) {
            body += reply->read(kErrorBodyLimit - body.size());
            if (reply->isFinished() || body.size() >= kErrorBodyLimit)
                break;
            loop.exec();
        }
        warn(QStringLiteral("Download failed: status code %1\n%2")
                 .arg(QString::number(code.toInt()), QString::fromUtf8(body)));
        return false;
    }

    const qint64 size = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    const QString prefix = progressPrefix(target);

    QFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        warn(kWentWrong + QStringLiteral("\ncannot write ") + target + QStringLiteral(": ")
            + file.errorString());
        return false;
    }
    const auto giveUp = [&](const QString &text) {
        file.close();
        file.remove();
        call(dialog.close);
        warn(text);
        return false;
    };

    if (dialog.show)
        dialog.show();
    qint64 chunk = 0;
    while (true) {
        const qint64 available = reply->bytesAvailable();
        if (available >= kDownloadChunk || (reply->isFinished() && available > 0)) {
            const QByteArray data = reply->read(kDownloadChunk);
            if (dialog.showpercentage)
                dialog.showpercentage(progressText(prefix, chunk, size));
            if (file.write(data) != data.size() || !syncToDisk(file))
                return giveUp(kWentWrong + QStringLiteral("\ncannot write ") + target + QStringLiteral(": ")
                    + file.errorString());
            ++chunk;
            continue;
        }
        if (reply->isFinished())
            break;
        loop.exec();
    }
    if (reply->error() != QNetworkReply::NoError)
        return giveUp(kWentWrong);
    file.close();
    call(dialog.close);

    if (!digestMatches(target, expectedDigest)) {
        QFile::remove(target);
        warn(kWentWrong);
        return false;
    }
    return true;
}

} // namespace kestrune
