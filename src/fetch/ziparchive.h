// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading members out of zip archives (libzip), keeping their Unix mode bits so that
// executables stay executable.

#include <QString>
#include <QStringList>
#include <stdexcept>

struct zip;

namespace kestrune {

class ZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One open zip archive. Every operation throws ZipError with a readable reason on failure.
class ZipFileWithPermissions {
public:
    explicit ZipFileWithPermissions(const QString &path);
    ~ZipFileWithPermissions();
    ZipFileWithPermissions(const ZipFileWithPermissions &) = delete;
    ZipFileWithPermissions &operator=(const ZipFileWithPermissions &) = delete;

    // Entry names in archive order.
    QStringList names() const;

    // Extracts the member called `member` into `targetDir` and returns targetDir joined with the
    // member name. The member's Unix mode bits (upper 16 bits of its external attributes) are
    // applied to the file when they are not 0. The name must stay inside the target folder.
    QString extract(const QString &member, const QString &targetDir);

    // Writes the bytes of entry `index` to `destination` (replacing it whole) and applies the
    // entry's mode bits when they are not 0.
    void extractEntry(qint64 index, const QString &destination);

    // Unix mode bits of entry `index` (permission part only), 0 when the archive holds none.
    unsigned modeBits(qint64 index) const;

private:
    QString m_path;
    struct zip *m_zip = nullptr;
};

} // namespace kestrune
