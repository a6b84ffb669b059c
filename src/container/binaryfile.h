// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// BinaryFile: positioned, bounds-checked reads of fixed-width integers from a
// media file. Every read names its absolute offset and is refused (returns
// nullopt / false) when it would reach past the end of the file, so a length
// or offset taken from the file can never make a reader go astray.
// The file is opened unbuffered: a header walk costs one system read per header.
// EditFile (editfile.h) adds the writes of an in-place edit on top of these reads.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>
#include <optional>

namespace kestrune {

class BinaryFile {
public:
    explicit BinaryFile(const QString &path, QIODevice::OpenMode mode = QIODevice::ReadOnly)
        : m_file(path)
    {
        m_open = m_file.open(mode | QIODevice::Unbuffered);
        m_size = m_open ? m_file.size() : 0;
    }

    bool isOpen() const { return m_open; }
    QString path() const { return m_file.fileName(); }
    qint64 size() const { return m_size; }
    QString errorString() const { return m_file.errorString(); }
    // number of read calls that reached the file (for benchmarks)
    qint64 reads() const { return m_reads; }

    // true when [pos, pos + n) lies inside the file
    bool inside(qint64 pos, qint64 n) const
    {
        return pos >= 0 && n >= 0 && pos <= m_size && n <= m_size - pos;
    }

    bool readAt(qint64 pos, void *buf, qint64 n)
    {
        if (!inside(pos, n))
            return false;
        ++m_reads;
        if (!m_file.seek(pos))
            return false;
        return m_file.read(static_cast<char *>(buf), n) == n;
    }

    std::optional<QByteArray> bytesAt(qint64 pos, qint64 n)
    {
        if (!inside(pos, n))
            return std::nullopt;
        QByteArray out(static_cast<qsizetype>(n), Qt::Uninitialized);
        if (!readAt(pos, out.data(), n))
            return std::nullopt;
        return out;
    }

    template <typename T> std::optional<T> be(qint64 pos)
    {
        uchar b[sizeof(T)];
        if (!readAt(pos, b, sizeof(T)))
            return std::nullopt;
        return qFromBigEndian<T>(b);
    }
    template <typename T> std::optional<T> le(qint64 pos)
    {
        uchar b[sizeof(T)];
        if (!readAt(pos, b, sizeof(T)))
            return std::nullopt;
        return qFromLittleEndian<T>(b);
    }

protected:
    // The writer's view of the file: EditFile writes through it and keeps the
    // known size in step with what it wrote or cut.
    QFile &device() { return m_file; }
    void setKnownSize(qint64 size) { m_size = size; }

private:
    QFile m_file;
    bool m_open = false;
    qint64 m_size = 0;
    qint64 m_reads = 0;
};

} // namespace kestrune
