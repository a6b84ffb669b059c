// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers of the timecode-rewrite tests: what the outside tools (ffprobe,
// MediaInfo, FFmpeg's decoder) read back from a file.

#include "mediatest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

namespace kestrune::test {

// What ffprobe reads: every "timecode" tag (format and streams, in that order,
// without repeats) and the first "reel_name" tag of any stream.
struct ProbedTimecode {
    QStringList timecodes;
    QString reelName;
};

inline ProbedTimecode ffprobeTimecode(const QString &path)
{
    const ToolRun r
        = runFfprobe({ QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
            QStringLiteral("json"), QStringLiteral("-show_format"), QStringLiteral("-show_streams"), path });
    ProbedTimecode p;
    const QJsonObject root = QJsonDocument::fromJson(r.out).object();
    auto take = [&](const QJsonObject &tags) {
        const QString tc = tags.value(QStringLiteral("timecode")).toString();
        if (!tc.isEmpty() && !p.timecodes.contains(tc))
            p.timecodes.append(tc);
        if (p.reelName.isEmpty())
            p.reelName = tags.value(QStringLiteral("reel_name")).toString();
    };
    take(root.value(QStringLiteral("format")).toObject().value(QStringLiteral("tags")).toObject());
    for (const QJsonValue &s : root.value(QStringLiteral("streams")).toArray())
        take(s.toObject().value(QStringLiteral("tags")).toObject());
    return p;
}

// The format tags ffprobe reads in a file.
inline QJsonObject ffprobeFormatTags(const QString &path)
{
    const ToolRun r = runFfprobe({ QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
        QStringLiteral("json"), QStringLiteral("-show_format"), path });
    return QJsonDocument::fromJson(r.out)
        .object()
        .value(QStringLiteral("format"))
        .toObject()
        .value(QStringLiteral("tags"))
        .toObject();
}

// The tracks MediaInfo reads in a file (its JSON output's "media" → "track").
inline QJsonArray mediainfoTracks(const QString &path)
{
    const ToolRun r = runTool(QStringLiteral("mediainfo"), { QStringLiteral("--Output=JSON"), path });
    return QJsonDocument::fromJson(r.out)
        .object()
        .value(QStringLiteral("media"))
        .toObject()
        .value(QStringLiteral("track"))
        .toArray();
}

// MediaInfo's "TimeCode_FirstFrame" of the timecode tracks of the MXF packages
// ("Material Package", "Source Package"), in track order. The essence carries
// timecodes of its own (MPEG-2 GOP headers, the system item) that the header
// rewrite does not reach; those are not listed. MediaInfo shows each component's own
// start, without the source clip's start position.
inline QStringList mediainfoPackageTimecodes(const QString &path)
{
    QStringList out;
    for (const QJsonValue &t : mediainfoTracks(path)) {
        const QJsonObject o = t.toObject();
        if (o.value(QStringLiteral("TimeCode_Settings")).toString().endsWith(QLatin1String("Package")))
            out.append(o.value(QStringLiteral("TimeCode_FirstFrame")).toString());
    }
    return out;
}

// A rewrite test's folder and clip host (FFmpeg known, the project at 25 fps).
class RewriteFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        app();
        ASSERT_TRUE(dir.isValid());
        host = std::make_unique<TestHost>(dir.filePath(QStringLiteral("data")));
        host->prefs().setText("FFmpeg", ffmpegProgram());
    }

    QTemporaryDir dir;
    std::unique_ptr<TestHost> host;
};

// MediaInfo's "TimeCode_FirstFrame" values of every track, without repeats.
inline QStringList mediainfoTimecodes(const QString &path)
{
    QStringList out;
    for (const QJsonValue &t : mediainfoTracks(path)) {
        const QString tc = t.toObject().value(QStringLiteral("TimeCode_FirstFrame")).toString();
        if (!tc.isEmpty() && !out.contains(tc))
            out.append(tc);
    }
    return out;
}

// FFmpeg decodes every stream of the file to the end without a word on its error
// output: "" when it does, its complaint otherwise.
inline QString decodeComplaint(const QString &path)
{
    const ToolRun r = runFfmpeg({ QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
        QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-") });
    if (r.ok && r.err.trimmed().isEmpty())
        return {};
    return QStringLiteral("ffmpeg: ") + QString::fromUtf8(r.err.isEmpty() ? QByteArray("failed") : r.err);
}

// The BWF time reference (samples since midnight) ffprobe reads; 0 when there is none.
inline quint64 ffprobeTimeReference(const QString &path)
{
    const ToolRun r = runFfprobe({ QStringLiteral("-v"), QStringLiteral("error"),
        QStringLiteral("-show_entries"), QStringLiteral("format_tags=time_reference"), QStringLiteral("-of"),
        QStringLiteral("default=nw=1:nk=1"), path });
    return r.out.trimmed().toULongLong();
}

// The channels of the first audio stream as ffprobe reads them; -1 when it fails.
inline int ffprobeAudioChannels(const QString &path)
{
    const ToolRun r = runFfprobe({ QStringLiteral("-v"), QStringLiteral("error"),
        QStringLiteral("-select_streams"), QStringLiteral("a"), QStringLiteral("-show_entries"),
        QStringLiteral("stream=channels"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), path });
    return r.ok ? r.out.trimmed().toInt() : -1;
}

} // namespace kestrune::test
