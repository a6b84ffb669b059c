// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// EditFile: a media file opened for an in-place edit. The positioned reads of
// BinaryFile, and writes, truncation and a sync that reaches the disk.
//
// Every write, truncation and sync first asks the process's write hook, if one is
// installed. Tests install one to make any single step fail (after writing part of
// its bytes, as a full disk does) or to stop the program dead at that step (a crash
// or a pulled card: the step may have written part of its bytes, nothing after it
// runs). Without a hook every step simply does its work.

#include "binaryfile.h"

#include <QByteArray>
#include <QString>
#include <functional>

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

class EditFile : public BinaryFile {
public:
    explicit EditFile(const QString &path); // opened for reading and writing, unbuffered

    // why the last step failed
    QString errorString() const { return m_error.isEmpty() ? BinaryFile::errorString() : m_error; }

    // Each returns false (errorString() says why) when the step failed; a crash
    // throws SimulatedCrash. The reads see what the writes left.
    bool writeAt(qint64 pos, const QByteArray &bytes);
    bool truncate(qint64 length);
    bool sync(); // flushes the file's data to the disk (fsync / FlushFileBuffers)

    qint64 bytesWrittenTotal = 0; // for benchmarks

private:
    WriteVerdict ask(const WriteStep &step);
    // The hook's verdict on a step that writes no bytes: true to go on; false (with
    // `failure` as the error) when it fails; a crash throws.
    bool mayRun(const WriteStep &step, const QString &failure);

    QString m_error;
};

} // namespace kestrune
