#pragma once
// EditFile: a media file opened for an in-place edit. Positioned reads and writes,
// truncation and a sync that reaches the disk.
//
// Every write, truncation and sync first asks the process's write hook, if one is
// installed. Tests install one to make any single step fail (after writing part of
// its bytes, as a full disk does) or to stop the program dead at that step (a crash
// or a pulled card: the step may have written part of its bytes, nothing after it
// runs). Without a hook every step simply does its work.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <functional>
#include <optional>

namespace kestrune {

struct WriteStep {
    enum Kind { Write, Truncate, Sync };
    Kind kind = Write;
    QString path;
    qint64 position = 0; // Write: where; Truncate: the new length
    qint64 size = 0; // Write: bytes to write
};

struct WriteVerdict {
    enum Fault { None, Fail, Crash };
    Fault fault = None;
    // Write steps that fail or crash: how many of their bytes reach the file first
    qint64 bytesWritten = 0;
};

// Thrown by a step that the hook made crash. It does not derive from std::exception,
// so no handler of the program catches it by accident: the edit stops where it is.
struct SimulatedCrash {
    WriteStep step;
};

using WriteHook = std::function<WriteVerdict(const WriteStep &step)>;

// Installs `hook` for its lifetime (the previous one comes back afterwards).
class ScopedWriteHook {
public:
    explicit ScopedWriteHook(WriteHook hook);
    ~ScopedWriteHook();
    ScopedWriteHook(const ScopedWriteHook &) = delete;
    ScopedWriteHook &operator=(const ScopedWriteHook &) = delete;

private:
    WriteHook m_previous;
};

class EditFile {
public:
    explicit EditFile(const QString &path); // opened for reading and writing, unbuffered

    bool isOpen() const { return m_open; }
    QString path() const { return m_file.fileName(); }
    QString errorString() const { return m_error.isEmpty() ? m_file.errorString() : m_error; }
    qint64 size() const { return m_file.size(); }

    bool readAt(qint64 pos, void *buf, qint64 n);
    std::optional<QByteArray> bytesAt(qint64 pos, qint64 n);
    template <typename T> std::optional<T> be(qint64 pos);

    // Each returns false (errorString() says why) when the step failed; a crash
    // throws SimulatedCrash.
    bool writeAt(qint64 pos, const QByteArray &bytes);
    bool truncate(qint64 length);
    bool sync(); // flushes the file's data to the disk (fsync / FlushFileBuffers)

    qint64 bytesRead = 0; // for benchmarks
    qint64 bytesWrittenTotal = 0;

private:
    WriteVerdict ask(const WriteStep &step);

    QFile m_file;
    bool m_open = false;
    QString m_error;
};

template <typename T> std::optional<T> EditFile::be(qint64 pos)
{
    uchar b[sizeof(T)];
    if (!readAt(pos, b, sizeof(T)))
        return std::nullopt;
    T v = 0;
    for (uchar c : b)
        v = static_cast<T>((v << 8) | c);
    return v;
}

} // namespace kestrune
