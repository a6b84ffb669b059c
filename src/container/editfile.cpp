// SPDX-License-Identifier: GPL-3.0-or-later
#include "editfile.h"

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kestrune {

namespace {
    // The hook sits in one slot shared by the whole process, and it comes back by reference so
    // that ScopedWriteHook can swap what it holds while each EditFile step reads it.
    WriteHook &currentHook()
    {
        static WriteHook hook;
        return hook;
    }
} // namespace

ScopedWriteHook::ScopedWriteHook(WriteHook hook)
    : m_previous(std::move(currentHook()))
{
    // The old hook was moved aside by the initializer, so nested scopes must end in reverse order
    // for each to put back what it found.
    currentHook() = std::move(hook);
}

ScopedWriteHook::~ScopedWriteHook()
{
    currentHook() = std::move(m_previous);
}

EditFile::EditFile(const QString &path)
    : BinaryFile(path, QIODevice::ReadWrite)
{
}

WriteVerdict EditFile::ask(const WriteStep &step)
{
    const WriteHook &hook = currentHook();
    // An empty std::function tests false, and the default verdict is None, so the step then does
    // its full work.
    return hook ? hook(step) : WriteVerdict {};
}

bool EditFile::mayRun(const WriteStep &step, const QString &failure)
{
    // With the text cleared, errorString() falls back to the file's own error if the real
    // operation fails after this returns true.
    m_error.clear();
    const WriteVerdict verdict = ask(step);
    if (verdict.fault == WriteVerdict::Crash)
        throw SimulatedCrash { step };
    if (verdict.fault == WriteVerdict::Fail) {
        m_error = failure;
        return false;
    }
    return true;
}

bool EditFile::writeAt(qint64 pos, const QByteArray &bytes)
{
    m_error.clear();
    const WriteStep step { WriteStep::Write, path(), pos, bytes.size() };
    const WriteVerdict verdict = ask(step);
    qint64 n = bytes.size();
    // The hook's count is clamped so that the loop never reads outside `bytes`: for 100 bytes, a
    // Fail verdict with 40 writes 40, and one with 500 writes 100.
    if (verdict.fault != WriteVerdict::None)
        n = qBound<qint64>(0, verdict.bytesWritten, bytes.size());
    QFile &file = device();
    if (!file.seek(pos))
        return false;
    qint64 done = 0;
    while (done < n) {
        const qint64 w = file.write(bytes.constData() + done, n - done);
        if (w <= 0)
            break;
        done += w;
    }
    bytesWrittenTotal += done;
    // Partial writes count too, so the bounds checks of later reads match the file: 40 bytes at 80
    // in a 100-byte file make it 120.
    if (done > 0 && pos + done > size())
        setKnownSize(pos + done);
    // A real short write is reported first, even when the verdict was a crash.
    if (done < n)
        return false;
    if (verdict.fault == WriteVerdict::Crash)
        throw SimulatedCrash { step };
    if (verdict.fault == WriteVerdict::Fail) {
        m_error = QStringLiteral("No space left on device");
        return false;
    }
    return true;
}

bool EditFile::truncate(qint64 length)
{
    if (!mayRun({ WriteStep::Truncate, path(), length, 0 }, QStringLiteral("the file could not be cut")))
        return false;
    if (!device().resize(length))
        return false;
    // The known size changes only after the resize succeeded; a failed cut leaves the read bounds
    // as they were.
    setKnownSize(length);
    return true;
}

bool EditFile::sync()
{
    if (!mayRun({ WriteStep::Sync, path(), 0, 0 }, QStringLiteral("Input/output error")))
        return false;
    QFile &file = device();
    // QFile hands over what it holds first, since the system call below can only sync data the
    // system already has.
    if (!file.flush())
        return false;
#ifdef Q_OS_WIN
    const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    if (h == INVALID_HANDLE_VALUE || !FlushFileBuffers(h)) {
        m_error = QStringLiteral("the file could not be flushed to the disk");
        return false;
    }
#else
    if (::fsync(file.handle()) != 0) {
        m_error = QStringLiteral("the file could not be flushed to the disk");
        return false;
    }
#endif
    return true;
}

} // namespace kestrune
