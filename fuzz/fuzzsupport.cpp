// SPDX-License-Identifier: GPL-3.0-or-later
#include "fuzzsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestrune::fuzz {

namespace {

    // Gives the fuzz targets one temporary folder, made on first use and shared through a
    // function-local static, and writes their input files into it. Preferences of the clip host
    // live there too. Failed set-up and failed XML checks both end in fail(), which prints and
    // aborts, so callers get no error codes back.
    QTemporaryDir &folder()
    {
        static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kestrune-fuzz-XXXXXX"));
        if (!dir.isValid())
            fail("cannot make the work folder", dir.errorString());
        return dir;
    }

    void putLe32(QByteArray &b, quint32 v)
    {
        char c[4];
        qToLittleEndian(v, c);
        // The length is explicit because the bytes may be zero: 16 is stored as 10 00 00 00.
        b.append(c, 4);
    }

    void putLe16(QByteArray &b, quint16 v)
    {
        char c[2];
        qToLittleEndian(v, c);
        b.append(c, 2);
    }

} // namespace

QString workFolder()
{
    return folder().path();
}

QString workPath(const QString &name)
{
    return folder().filePath(name);
}

void writeFile(const QString &path, const uint8_t *data, size_t size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail("cannot write a work file", path + QStringLiteral(": ") + f.errorString());
    const auto n = static_cast<qint64>(size);
    // Empty input skips the write and leaves an empty file; a short write counts as a failure.
    if (n > 0 && f.write(reinterpret_cast<const char *>(data), n) != n)
        fail("cannot write a work file", path + QStringLiteral(": ") + f.errorString());
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    writeFile(path, reinterpret_cast<const uint8_t *>(bytes.constData()), static_cast<size_t>(bytes.size()));
}

// A missing file also gives 0, just like an empty one.
qint64 fileSize(const QString &path)
{
    return QFileInfo(path).size();
}

void fail(const char *what, const QString &detail)
{
    std::fprintf(stderr, "FUZZ FINDING: %s%s%s\n", what, detail.isEmpty() ? "" : ": ",
        detail.toLocal8Bit().constData());
    // abort() runs no static destructors, so the message goes out first and the work folder stays
    // behind.
    std::fflush(stderr);
    std::abort();
}

void requireWellFormedXml(const QByteArray &utf8, const char *what)
{
    pugi::xml_document doc;
    // The encoding is fixed, so pugixml does not guess it; a buffer without a root element fails
    // too.
    const pugi::xml_parse_result r = doc.load_buffer(utf8.constData(), static_cast<size_t>(utf8.size()),
        pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype, pugi::encoding_utf8);
    if (!r)
        fail(what,
            QStringLiteral("not well-formed XML (%1 at byte %2)")
                .arg(QString::fromLatin1(r.description()))
                .arg(r.offset));
}

Host::Host()
    : m_prefs(QString::fromLatin1(kProgramVersion), workPath(QStringLiteral("data")))
{
    m_prefs.setText(prefkey::colorsystem, QStringLiteral("25"));
    m_prefs.setText(prefkey::FFprobe, workPath(QStringLiteral("no-ffprobe")));
}

QByteArray smallBextWav()
{
    constexpr quint32 kSamples = 480;
    constexpr quint32 kBext = 602;
    QByteArray b("RIFF");
    // Counts everything after this field: 4 + 24 + 610 + 968 = 1606, in a file of 1614 bytes. Both
    // variable chunks have even sizes, so no pad bytes are needed.
    putLe32(b, 4 + (8 + 16) + (8 + kBext) + (8 + 2 * kSamples));
    b.append("WAVE");
    b.append("fmt ");
    putLe32(b, 16);
    putLe16(b, 1); // PCM
    putLe16(b, 1); // channels
    putLe32(b, 48000);
    // Bytes a second: 48000 samples of 2 bytes.
    putLe32(b, 96000);
    putLe16(b, 2);
    putLe16(b, 16);
    b.append("bext");
    putLe32(b, kBext);
    b.append(QByteArray(kBext, '\0'));
    b.append("data");
    putLe32(b, 2 * kSamples);
    b.append(QByteArray(2 * kSamples, '\0'));
    return b;
}

} // namespace kestrune::fuzz
