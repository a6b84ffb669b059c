// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading media inside the process with FFmpeg's own libraries (libavformat,
// libavcodec, libswresample): what ffprobe would say about a file, and its audio
// as the LTC scan wants it, without starting a program per file.
//
//  - MediaFile opens a file once (local files only: a name is never read as a
//    protocol or a URL) and gives ffprobe's "-show_format -show_streams" JSON for
//    the fields the probe analysis reads.
//  - AudioExtractor decodes chosen audio streams from a position on and hands
//    out their channels merged in stream order, at 48 kHz, 16-bit, with a gain:
//    the samples FFmpeg writes for "-ss S -i FILE -filter_complex GRAPH -c:a
//    pcm_s16le -ar 48000" with the scan's graph (ltcMergeFilter: every channel
//    as a mono stream, merged in stream order, volume=3dB).
//
// Nothing here touches Qt's event loop: both run on worker threads. A stop flag,
// when given, ends a read at the next packet.

#include <QList>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

struct AVFormatContext;

namespace kestrune {

// A file that cannot be opened, read or decoded; the text names the reason as FFmpeg
// gives it ("Invalid data found when processing input").
class MediaReadError : public std::runtime_error {
public:
    explicit MediaReadError(const QString &what)
        : std::runtime_error(what.toStdString())
    {
    }
};

class MediaFile {
public:
    // Opens `path` and reads its stream information. Throws MediaReadError.
    explicit MediaFile(const QString &path, const std::atomic_bool *stop = nullptr);
    ~MediaFile();
    MediaFile(const MediaFile &) = delete;
    MediaFile &operator=(const MediaFile &) = delete;

    // {"streams": [...], "format": {...}} with the members ffprobe prints for them
    // (index, codec_name, codec_type, width, height, r_frame_rate, sample_rate,
    // channels, duration, tags; filename, nb_streams, format_name, duration, tags).
    nlohmann::ordered_json probe() const;

    // The indexes of the audio streams, in file order.
    QList<int> audioStreams() const;

    AVFormatContext *context() const { return m_ctx; }
    const QString &path() const { return m_path; }
    const std::atomic_bool *stopFlag() const { return m_stop; }

private:
    QString m_path;
    AVFormatContext *m_ctx = nullptr;
    const std::atomic_bool *m_stop = nullptr;
    std::unique_ptr<std::atomic_bool> m_noStop;
};

// ffprobe's JSON for one file, read in the process. Throws MediaReadError.
nlohmann::ordered_json probeInProcess(const QString &path, const std::atomic_bool *stop = nullptr);

class AudioExtractor {
public:
    static constexpr int kRate = 48000;

    // Decodes the audio streams `streams` (stream indexes; the channels of each follow
    // those of the one before) of `file` from `seconds` into the file on. `gainDb` is
    // applied before the samples are rounded to 16 bits. Throws MediaReadError when a
    // stream does not exist or has no decoder.
    // `rate`: the samples a second handed out (0: the first stream's own rate, with no
    // resampling for it).
    AudioExtractor(MediaFile &file, const QList<int> &streams, double seconds, double gainDb, int rate = kRate);
    ~AudioExtractor();
    AudioExtractor(const AudioExtractor &) = delete;
    AudioExtractor &operator=(const AudioExtractor &) = delete;

    // channels of the merged audio
    int channels() const;

    // Reads up to `maxFrames` frames (channels() samples each, interleaved) into `out`;
    // with `channel` (0 to channels() - 1) only that channel's samples. Returns how many
    // frames were read; fewer only at the end of the shortest stream. Throws
    // MediaReadError when reading or decoding fails, or when the stop flag is set.
    qint64 read(qint16 *out, qint64 maxFrames, int channel = -1);
    // Reads up to `maxFrames` frames with all channels mixed into one (their mean, in
    // float, without the gain): what a comparison of sounds wants.
    qint64 readMono(float *out, qint64 maxFrames);
    // the samples a second handed out
    int rate() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The audio of `streams` from `seconds` on for `duration` seconds (rounded to whole
// 48 kHz frames), merged, interleaved, with the gain. Throws MediaReadError.
std::vector<qint16> extractAudio(const QString &path, const QList<int> &streams, double seconds,
    double duration, double gainDb, int *channels, const std::atomic_bool *stop = nullptr);

} // namespace kestrune
