#pragma once
// Shared helpers of the media tests: a clip host, byte builders for hand-made
// WAV, QuickTime and MXF fixtures, and an FFmpeg runner for real files.

#include "media/clipinfo.h"
#include "prefs/prefs.h"
#include "qt_printers.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

namespace kestrune::test {

inline QCoreApplication *app()
{
    static int argc = 1;
    static char name[] = "media_test";
    static char *argv[] = { name, nullptr };
    static QCoreApplication *a
        = QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return a;
}

class TestHost : public ClipHost {
public:
    explicit TestHost(const QString &dataDir)
        : m_prefs(QStringLiteral("6.4.4"), dataDir)
    {
        m_prefs.setText("colorsystem", QStringLiteral("25"));
        m_prefs.setText("FFprobe", QStringLiteral("/usr/bin/ffprobe"));
    }
    Prefs &prefs() override { return m_prefs; }
    double creation_date(const QString &path) override
    {
        return creation >= 0 ? creation : ClipHost::creation_date(path);
    }
    void findmatches() override { ++matches; }
    void displayClips(bool) override { ++clipRefreshes; }
    void displayOther(bool) override { ++otherRefreshes; }
    QObject *processOwner() override { return owner; }
    void probeFailed(ClipInfo &clip, const QString &why) override
    {
        failures.append(clip.fn + QStringLiteral(": ") + why);
    }

    double creation = -1; // seconds since the epoch; < 0: the file's own
    QObject *owner = nullptr;
    int matches = 0;
    int clipRefreshes = 0;
    int otherRefreshes = 0;
    QStringList failures;

private:
    Prefs m_prefs;
};

// Names parameterised cases by their `name` member.
struct ByName {
    template <class T> std::string operator()(const ::testing::TestParamInfo<T> &p) const
    {
        return p.param.name;
    }
};

// -- bytes ---------------------------------------------------------------------

inline QByteArray le16(quint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}
inline QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}
inline QByteArray le64(quint64 v)
{
    QByteArray b(8, '\0');
    qToLittleEndian(v, b.data());
    return b;
}
inline QByteArray be16(quint16 v)
{
    QByteArray b(2, '\0');
    qToBigEndian(v, b.data());
    return b;
}
inline QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}
inline QByteArray be64(quint64 v)
{
    QByteArray b(8, '\0');
    qToBigEndian(v, b.data());
    return b;
}
inline QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}
inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// -- WAV -----------------------------------------------------------------------

// A chunk: identifier, data and (when the data size is odd) a pad byte.
inline QByteArray chunk(
    const char *id, const QByteArray &data, bool pad = true, std::optional<quint32> size = {})
{
    QByteArray c = QByteArray(id, 4) + le32(size ? *size : static_cast<quint32>(data.size())) + data;
    if (pad && data.size() % 2)
        c += '\0';
    return c;
}
inline QByteArray fmtChunk(quint16 channels, quint32 rate, quint16 bits)
{
    const quint16 align = static_cast<quint16>(channels * bits / 8);
    return chunk(
        "fmt ", le16(1) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits));
}
// A version-0 "bext" chunk: description text and time reference.
inline QByteArray bextChunk(const QByteArray &description, quint64 timeReference)
{
    QByteArray data(602, '\0');
    data.replace(0, std::min<qsizetype>(256, description.size()), description.left(256));
    data.replace(338, 8, le64(timeReference));
    return chunk("bext", data);
}
inline QByteArray riff(const QByteArray &chunks, const char *form = "RIFF")
{
    return QByteArray(form, 4) + le32(static_cast<quint32>(4 + chunks.size())) + "WAVE" + chunks;
}

// -- QuickTime -----------------------------------------------------------------

inline QByteArray atom(const char *type, const QByteArray &content)
{
    return be32(static_cast<quint32>(8 + content.size())) + QByteArray(type, 4) + content;
}
inline QByteArray atom64(const char *type, const QByteArray &content)
{
    return be32(1) + QByteArray(type, 4) + be64(static_cast<quint64>(16 + content.size())) + content;
}
// hdlr with its handler subtype at offset 16 of the atom
inline QByteArray hdlr(const char *kind)
{
    return atom("hdlr", QByteArray(8, '\0') + QByteArray(kind, 4) + QByteArray(12, '\0'));
}
// version-0 tkhd with the track duration at offset 28 of the atom
inline QByteArray tkhd(quint32 duration)
{
    QByteArray c(84, '\0');
    c.replace(20, 4, be32(duration));
    return atom("tkhd", c);
}
// version-0 mdhd: time scale at offset 20, duration at 24
inline QByteArray mdhd(quint32 scale, quint32 duration)
{
    QByteArray c(24, '\0');
    c.replace(12, 4, be32(scale));
    c.replace(16, 4, be32(duration));
    return atom("mdhd", c);
}
inline QByteArray trak(
    const char *kind, quint32 trackDuration = 0, quint32 scale = 0, quint32 mediaDuration = 0)
{
    return atom("trak", tkhd(trackDuration) + atom("mdia", mdhd(scale, mediaDuration) + hdlr(kind)));
}
inline QByteArray movie(const QByteArray &tracks)
{
    return atom("moov", atom("mvhd", QByteArray(100, '\0')) + tracks);
}

// -- FFmpeg ----------------------------------------------------------------------

// Runs /usr/bin/ffmpeg with the arguments (quiet, overwriting); true when it
// succeeded. The error output is put into `error`.
inline bool ffmpeg(const QStringList &args, QString *error = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/ffmpeg"),
        QStringList { QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error") }
            + args + QStringList { QStringLiteral("-y") });
    if (!p.waitForFinished(60000))
        return false;
    if (error)
        *error = QString::fromUtf8(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

inline QStringList lavfiVideo(const char *rate = "25")
{
    return { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc=size=64x48:rate=%1").arg(QLatin1String(rate)) };
}
inline QStringList lavfiAudio(int rate = 48000, int channels = 1)
{
    return { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("sine=r=%1,aformat=channel_layouts=%2")
            .arg(rate)
            .arg(channels == 2 ? QStringLiteral("stereo") : QStringLiteral("mono")) };
}

} // namespace kestrune::test
