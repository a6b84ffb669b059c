#include "editfile.h"

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kestrune {

namespace {
    WriteHook &currentHook()
    {
        static WriteHook hook;
        return hook;
    }
} // namespace

ScopedWriteHook::ScopedWriteHook(WriteHook hook)
    : m_previous(std::move(currentHook()))
{
    currentHook() = std::move(hook);
}

ScopedWriteHook::~ScopedWriteHook()
{
    currentHook() = std::move(m_previous);
}

EditFile::EditFile(const QString &path)
    : m_file(path)
{
    m_open = m_file.open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

bool EditFile::readAt(qint64 pos, void *buf, qint64 n)
{
    const qint64 total = size();
    if (pos < 0 || n < 0 || pos > total || n > total - pos)
        return false;
    if (!m_file.seek(pos))
        return false;
    if (m_file.read(static_cast<char *>(buf), n) != n)
        return false;
    bytesRead += n;
    return true;
}

std::optional<QByteArray> EditFile::bytesAt(qint64 pos, qint64 n)
{
    if (n < 0 || n > size())
        return std::nullopt;
    QByteArray out(static_cast<qsizetype>(n), Qt::Uninitialized);
    if (!readAt(pos, out.data(), n))
        return std::nullopt;
    return out;
}

WriteVerdict EditFile::ask(const WriteStep &step)
{
    const WriteHook &hook = currentHook();
    return hook ? hook(step) : WriteVerdict {};
}

bool EditFile::writeAt(qint64 pos, const QByteArray &bytes)
{
    m_error.clear();
    const WriteStep step { WriteStep::Write, path(), pos, bytes.size() };
    const WriteVerdict verdict = ask(step);
    qint64 n = bytes.size();
    if (verdict.fault != WriteVerdict::None)
        n = qBound<qint64>(0, verdict.bytesWritten, bytes.size());
    if (!m_file.seek(pos))
        return false;
    qint64 done = 0;
    while (done < n) {
        const qint64 w = m_file.write(bytes.constData() + done, n - done);
        if (w <= 0)
            return false;
        done += w;
    }
    bytesWrittenTotal += done;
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
    m_error.clear();
    const WriteStep step { WriteStep::Truncate, path(), length, 0 };
    const WriteVerdict verdict = ask(step);
    if (verdict.fault == WriteVerdict::Crash)
        throw SimulatedCrash { step };
    if (verdict.fault == WriteVerdict::Fail) {
        m_error = QStringLiteral("the file could not be cut");
        return false;
    }
    return m_file.resize(length);
}

bool EditFile::sync()
{
    m_error.clear();
    const WriteStep step { WriteStep::Sync, path(), 0, 0 };
    const WriteVerdict verdict = ask(step);
    if (verdict.fault == WriteVerdict::Crash)
        throw SimulatedCrash { step };
    if (verdict.fault == WriteVerdict::Fail) {
        m_error = QStringLiteral("Input/output error");
        return false;
    }
    if (!m_file.flush())
        return false;
#ifdef Q_OS_WIN
    const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(m_file.handle()));
    if (h == INVALID_HANDLE_VALUE || !FlushFileBuffers(h)) {
        m_error = QStringLiteral("the file could not be flushed to the disk");
        return false;
    }
#else
    if (::fsync(m_file.handle()) != 0) {
        m_error = QStringLiteral("the file could not be flushed to the disk");
        return false;
    }
#endif
    return true;
}

} // namespace kestrune
