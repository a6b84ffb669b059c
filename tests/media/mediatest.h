// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shared helpers of the media tests: a clip host, and what they take from tests/support
// (byte builders for hand-made WAV and QuickTime fixtures, the file writer, FFmpeg for
// real files).

#include "fftools.h"
#include "mediabytes.h"
#include "testfiles.h"

#include "media/clipinfo.h"
#include "prefs/prefs.h"
#include "qt_printers.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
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
        m_prefs.setText("FFprobe", ffprobeProgram());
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

// -- FFmpeg's test picture and tone (see ffmpeg() in fftools.h) ----------------------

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
