#pragma once
// Shared helpers of the media tests: a clip host, byte builders for hand-made
// WAV, QuickTime and MXF fixtures, and an FFmpeg runner for real files.

#include "mediabytes.h"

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

// -- files ---------------------------------------------------------------------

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
