// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Builds small zip archives with libzip for the tests.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <vector>
#include <zip.h>

// Writes a list of named byte arrays into a new zip archive, replacing an existing file, and
// returns false on failure.
struct ZipEntry {
    QByteArray name;
    QByteArray data;
    unsigned mode = 0; // Unix permission bits; 0: no Unix attributes stored
};

inline bool makeZip(const QString &path, const std::vector<ZipEntry> &entries)
{
    int error = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z)
        return false;
    for (const ZipEntry &e : entries) {
        // The buffer is not copied and is read only in zip_close(), so the entries must live until
        // then.
        zip_source_t *src
            = zip_source_buffer(z, e.data.constData(), static_cast<zip_uint64_t>(e.data.size()), 0);
        const zip_int64_t index = zip_file_add(z, e.name.constData(), src, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // Only a successful zip_file_add() takes over the source.
            zip_source_free(src);
            zip_discard(z);
            return false;
        }
        // Unix modes sit in the upper 16 bits: 0750 becomes 0x81E80000, marked as a regular file.
        const zip_uint32_t attributes = e.mode ? (0100000u | e.mode) << 16 : 0;
        zip_file_set_external_attributes(
            z, static_cast<zip_uint64_t>(index), 0, e.mode ? ZIP_OPSYS_UNIX : ZIP_OPSYS_DOS, attributes);
    }
    return zip_close(z) == 0;
}
