// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writing and reading the files a test makes. No test framework here: the caller fails
// the test (ASSERT_TRUE / QVERIFY) when a file cannot be written.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace kestrune::test {

// Writes `bytes` to `path`, making its folder first and replacing what was there; true
// when every byte was written.
[[nodiscard]] inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The bytes of `path`; empty when it cannot be read.
inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace kestrune::test
