// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The media of a generated shoot, shared by the day and the week benchmarks: camera clips
// with LTC on the second channel of their sound (FFmpeg and libltc) and recorders with a
// Broadcast WAVE time reference, each dated like a real card's files: the QuickTime
// creation_time, the BWF origination date and time, and the file's modification time.
//
// Times are frames at 25 fps counted from the midnight that begins the shoot day; a
// night shoot runs past 86400 s, and its labels and time references wrap at midnight
// while its dates move on to the next day.

#include "fftools.h"
#include "ltc_test_audio.h"
#include "mediabytes.h"

#include <QDate>
#include <QDateTime>
#include <QFile>

#include <cstdio>
#include <exception>
#include <optional>

namespace kestrune::bench {

inline constexpr int kFps = 25;
inline constexpr int kDayFrames = 86400 * kFps;

// "hh:mm:ss:ff" of a frame count since some midnight, wrapped into the day
inline QString tcText(qint64 frames)
{
    const qint64 f = ((frames % kDayFrames) + kDayFrames) % kDayFrames;
    const qint64 s = f / kFps;
    return QStringLiteral("%1:%2:%3:%4")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'))
        .arg(f % kFps, 2, 10, QLatin1Char('0'));
}

inline ltctest::Label labelOf(qint64 frames)
{
    const qint64 f = ((frames % kDayFrames) + kDayFrames) % kDayFrames;
    const qint64 s = f / kFps;
    return { static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60), static_cast<int>(s % 60),
        static_cast<int>(f % kFps) };
}

// The wall-clock time of a frame of the shoot day that begins at `day` (UTC throughout).
inline QDateTime wallClock(const QDate &day, qint64 frames)
{
    return QDateTime(day, QTime(0, 0), Qt::UTC).addMSecs(frames * 1000 / kFps);
}

// The file's modification time, as a recorder leaves it when the take ends.
inline bool setModified(const QString &path, const QDateTime &when)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.setFileTime(when, QFileDevice::FileModificationTime);
}

struct CameraTake {
    QString path;
    qint64 start = 0; // LTC of the first frame, frames since the shoot day's midnight
    double seconds = 8;
    qint64 jumpAt = -1; // frames into the clip where the LTC jumps, -1: it runs on
    qint64 jumpBy = 0; // how far it jumps, frames
    quint64 seed = 1; // of the room noise on the first channel
    std::optional<QDate> day; // the shoot day; none: the file is not dated
    bool pcm24 = true; // 24-bit sound, else 16-bit
};

// A camera clip: a tiny picture, room noise on the first channel and LTC on the second; the
// camera's own clock runs 37 s ahead of the LTC. `scratch` is a WAV file it may overwrite.
inline bool makeCamera(const CameraTake &take, const QString &scratch)
{
    ltctest::LibltcSpec spec;
    spec.fps = kFps;
    spec.start = labelOf(take.start);
    spec.frames = static_cast<int>(take.seconds * kFps) + 2;
    if (take.jumpAt >= 0) {
        spec.jumpAt = static_cast<int>(take.jumpAt);
        spec.jumpTo = labelOf(take.start + take.jumpAt + take.jumpBy);
    }
    ltctest::Samples ltc = ltctest::encodeLtc(spec).samples;
    ltc.resize(static_cast<size_t>(take.seconds * 48000));
    ltctest::Samples room(ltc.size(), 0);
    ltctest::addWhiteNoise(room, 300, take.seed);
    try {
        ltctest::writeWav(scratch, ltctest::interleave({ room, ltc }), 2);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
    QStringList args { "-v", "error", "-y", "-threads", "1", "-f", "lavfi", "-i",
        QStringLiteral("testsrc=size=32x24:rate=25:duration=%1").arg(take.seconds), "-i", scratch, "-map", "0:v",
        "-map", "1:a", "-c:v", "mpeg4", "-c:a", take.pcm24 ? "pcm_s24le" : "pcm_s16le", "-timecode",
        tcText(take.start + 37 * kFps) };
    if (take.day)
        args << "-metadata"
             << QStringLiteral("creation_time=%1")
                    .arg(wallClock(*take.day, take.start).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")));
    args << take.path;
    const auto r = test::runTool(test::ffmpegProgram(), args);
    if (!r.ok) {
        std::fprintf(stderr, "%s\n", r.err.constData());
        return false;
    }
    return !take.day || setModified(take.path, wallClock(*take.day, take.start + qint64(take.seconds * kFps)));
}

struct RecorderTake {
    QString path;
    qint64 start = 0; // frames since the shoot day's midnight
    double seconds = 10;
    std::optional<QDate> day; // none: no origination date or time, the file is not dated
};

// A mono 16-bit 48 kHz recorder of silence with its start as the BWF time reference, and
// (when dated) the origination date and time of the take's start.
inline bool makeRecorder(const RecorderTake &take)
{
    const quint64 samplesFromMidnight
        = static_cast<quint64>(((take.start % kDayFrames) + kDayFrames) % kDayFrames) * 48000 / kFps;
    if (!take.day) {
        const ltctest::Samples quiet(static_cast<size_t>(take.seconds * 48000), 0);
        try {
            ltctest::writeWav(take.path, quiet, 1, samplesFromMidnight);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s\n", e.what());
            return false;
        }
        return true;
    }
    QByteArray bext = test::bextChunk("Kestrune bench recorder", samplesFromMidnight);
    const QDateTime at = wallClock(*take.day, take.start);
    bext.replace(8 + 320, 10, at.date().toString(Qt::ISODate).toLatin1()); // OriginationDate
    bext.replace(8 + 330, 8, at.time().toString(QStringLiteral("HH:mm:ss")).toLatin1()); // OriginationTime
    const QByteArray data(static_cast<qsizetype>(take.seconds * 48000) * 2, '\0');
    QFile f(take.path);
    if (!f.open(QIODevice::WriteOnly)
        || f.write(test::riff(test::fmtChunk(1, 48000, 16) + bext + test::chunk("data", data))) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(take.path));
        return false;
    }
    f.close();
    return setModified(take.path, wallClock(*take.day, take.start + qint64(take.seconds * kFps)));
}

} // namespace kestrune::bench
