// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// ClipError: a clip record (or its container reader) could not be built.
// The message names the file and the reason: "<path>: <why>".

#include <QString>
#include <stdexcept>

namespace kestrune {

class ClipError : public std::runtime_error {
public:
    ClipError(const QString &path, const QString &why)
        : std::runtime_error((path + QStringLiteral(": ") + why).toStdString())
        , m_path(path)
        , m_why(why)
    {
    }
    QString path() const { return m_path; }
    QString why() const { return m_why; }

private:
    QString m_path;
    QString m_why;
};

} // namespace kestrune
