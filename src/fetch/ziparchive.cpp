// SPDX-License-Identifier: GPL-3.0-or-later
#include "ziparchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <zip.h>

namespace kestrune {

namespace {

    [[noreturn]] void fail(const QString &what)
    {
        throw ZipError(what.toStdString());
    }

    QFileDevice::Permissions toPermissions(unsigned mode)
    {
        QFileDevice::Permissions p;
        if (mode & 0400)
            p |= QFileDevice::ReadOwner | QFileDevice::ReadUser;
        if (mode & 0200)
            p |= QFileDevice::WriteOwner | QFileDevice::WriteUser;
        if (mode & 0100)
            p |= QFileDevice::ExeOwner | QFileDevice::ExeUser;
        if (mode & 040)
            p |= QFileDevice::ReadGroup;
        if (mode & 020)
            p |= QFileDevice::WriteGroup;
        if (mode & 010)
            p |= QFileDevice::ExeGroup;
        if (mode & 04)
            p |= QFileDevice::ReadOther;
        if (mode & 02)
            p |= QFileDevice::WriteOther;
        if (mode & 01)
            p |= QFileDevice::ExeOther;
        return p;
    }

} // namespace

ZipFileWithPermissions::ZipFileWithPermissions(const QString &path)
    : m_path(path)
{
    int error = 0;
    m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!m_zip) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        const QString reason = QString::fromUtf8(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        fail(QStringLiteral("cannot open zip archive %1: %2").arg(path, reason));
    }
}

ZipFileWithPermissions::~ZipFileWithPermissions()
{
    if (m_zip)
        zip_discard(m_zip);
}

QStringList ZipFileWithPermissions::names() const
{
    QStringList list;
    const zip_int64_t count = zip_get_num_entries(m_zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *name = zip_get_name(m_zip, static_cast<zip_uint64_t>(i), 0);
        list << (name ? QString::fromUtf8(name) : QString());
    }
    return list;
}

unsigned ZipFileWithPermissions::modeBits(qint64 index) const
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(m_zip, static_cast<zip_uint64_t>(index), 0, &opsys, &attributes)
        != 0)
        return 0;
    return (attributes >> 16) & 0777;
}

QString ZipFileWithPermissions::extract(const QString &member, const QString &targetDir)
{
    const QString clean = QDir::cleanPath(member);
    if (member.isEmpty() || QDir::isAbsolutePath(member) || clean == QLatin1String("..")
        || clean.startsWith(QLatin1String("../")))
        fail(QStringLiteral("refusing to extract %1 outside of %2").arg(member, targetDir));

    const zip_int64_t index = zip_name_locate(m_zip, member.toUtf8().constData(), 0);
    if (index < 0)
        fail(QStringLiteral("%1 holds no member %2").arg(m_path, member));

    const QString destination = QDir(targetDir).filePath(member);
    QDir().mkpath(QFileInfo(destination).absolutePath());
    extractEntry(index, destination);
    return destination;
}

void ZipFileWithPermissions::extractEntry(qint64 index, const QString &destination)
{
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(m_zip, static_cast<zip_uint64_t>(index), 0, &st) != 0)
        fail(QStringLiteral("%1 has no entry %2").arg(m_path).arg(index));

    zip_file_t *entry = zip_fopen_index(m_zip, static_cast<zip_uint64_t>(index), 0);
    if (!entry)
        fail(QStringLiteral("cannot read %1 in %2: %3")
                 .arg(QString::fromUtf8(st.name), m_path, QString::fromUtf8(zip_strerror(m_zip))));

    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly)) {
        zip_fclose(entry);
        fail(QStringLiteral("cannot write %1: %2").arg(destination, out.errorString()));
    }

    QByteArray buffer(1 << 16, Qt::Uninitialized);
    zip_uint64_t total = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(entry, buffer.data(), static_cast<zip_uint64_t>(buffer.size()));
        if (n < 0) {
            const QString reason = QString::fromUtf8(zip_file_strerror(entry));
            zip_fclose(entry);
            fail(QStringLiteral("%1 in %2 is damaged: %3").arg(QString::fromUtf8(st.name), m_path, reason));
        }
        if (n == 0)
            break;
        if (out.write(buffer.constData(), n) != n) {
            zip_fclose(entry);
            fail(QStringLiteral("cannot write %1: %2").arg(destination, out.errorString()));
        }
        total += static_cast<zip_uint64_t>(n);
    }
    zip_fclose(entry);
    if ((st.valid & ZIP_STAT_SIZE) && total != st.size)
        fail(QStringLiteral("%1 in %2 is truncated").arg(QString::fromUtf8(st.name), m_path));
    if (!out.commit())
        fail(QStringLiteral("cannot write %1: %2").arg(destination, out.errorString()));

    if (const unsigned mode = modeBits(index); mode != 0) {
        if (!QFile::setPermissions(destination, toPermissions(mode)))
            fail(QStringLiteral("cannot set the permissions of %1").arg(destination));
    }
}

} // namespace kestrune
