#include "libraryscan.h"

#include "avmedia/mediareader.h"
#include "container/wav.h"

#include <QFile>

#include <algorithm>
#include <memory>

namespace kestrune {

namespace {

    constexpr double kGainDb = 3; // as the FFmpeg command's volume=3dB
    constexpr qint64 kRate = AudioExtractor::kRate;
    constexpr qint64 kSegmentFrames = static_cast<qint64>(kSegmentSeconds) * kRate;
    // what the waveform window may show: it reads from one second in, one frame per pixel
    constexpr qint64 kWaveformFrames = 5 * kRate;

    QString writeWaveformWav(const QString &path, const qint16 *samples, qint64 frames, int channels)
    {
        if (path.isEmpty())
            return {};
        QFile f(path);
        const QByteArray header = pcm16WavHeader(channels, static_cast<int>(kRate), frames);
        const qint64 bytes = frames * channels * 2;
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(header) != header.size()
            || f.write(reinterpret_cast<const char *>(samples), bytes) != bytes)
            return QStringLiteral("%1: cannot write (%2)").arg(path, f.errorString());
        return {};
    }

} // namespace

QList<int> audioStreamIndexes(const QList<ScanStream> &streams)
{
    QList<int> out;
    for (const ScanStream &s : streams)
        if (s.channels > 0)
            out.append(s.spec.section(QLatin1Char(':'), 1).toInt());
    return out;
}

LibraryScan extractScanAudio(const QString &path, const QList<int> &streams, double from, double seconds,
    const QString &waveformPath, const std::atomic_bool &stop)
{
    LibraryScan out;
    try {
        out.samples = extractAudio(path, streams, from, seconds, kGainDb, &out.channels, &stop);
    } catch (const MediaReadError &e) {
        out.why = QString::fromUtf8(e.what());
        return out;
    }
    if (out.samples.empty()) {
        out.why = QStringLiteral("it read no audio (does the clip have audio?)");
        return out;
    }
    // the waveform file is a convenience: the scan goes on without it
    writeWaveformWav(waveformPath, out.samples.data(), static_cast<qint64>(out.samples.size()) / out.channels,
        out.channels);
    return out;
}

LibraryScan scanBreaks(const QString &path, const QList<int> &streams, const LtcDecodeInput &in,
    const QString &waveformPath, const std::atomic_bool &stop)
{
    LibraryScan out;
    File_LTC reader(in.settings);
    reader.ss = 0;
    std::unique_ptr<MediaFile> file;
    std::unique_ptr<AudioExtractor> audio;
    // one 300 s stretch: every channel, or the one decoded (not zeroed: every sample used
    // is read into it first)
    std::unique_ptr<qint16[]> segment;
    size_t segmentSize = 0;
    int held = 1; // channels in `segment`
    qint64 frames = 0; // frames in `segment`
    std::vector<qint16> chunk;
    std::vector<qint16> firstSeconds; // every channel, for the waveform
    bool readAny = false;
    // A clip with one or two channels keeps its first stretch whole (at most 58 MB), so
    // the channel search reads it once; with more, each channel tried reads it again.
    const bool keepFirstWhole = in.numchan <= 2;

    // the next stretch: every channel (`all`), or channel `c` alone
    auto readSegment = [&](int c, bool all) {
        const int n = audio->channels();
        held = all ? n : 1;
        if (segmentSize < static_cast<size_t>(kSegmentFrames) * held) {
            segment.reset();
            segmentSize = static_cast<size_t>(kSegmentFrames) * held;
            segment.reset(new qint16[segmentSize]);
        }
        chunk.resize(static_cast<size_t>(kRate) * n);
        frames = 0;
        while (frames < kSegmentFrames) {
            const qint64 want = std::min<qint64>(kRate, kSegmentFrames - frames);
            qint16 *into = all ? segment.get() + frames * n : chunk.data();
            const qint64 got = audio->read(into, want);
            if (got == 0)
                break;
            readAny = true;
            const qint64 keep = std::min<qint64>(got, kWaveformFrames - static_cast<qint64>(firstSeconds.size()) / n);
            if (keep > 0)
                firstSeconds.insert(firstSeconds.end(), into, into + keep * n);
            if (!all)
                for (qint64 k = 0; k < got; ++k)
                    segment[static_cast<size_t>(frames + k)] = c < n ? into[k * n + c] : 0;
            frames += got;
        }
        return frames;
    };
    auto openAudio = [&] {
        audio.reset();
        file = std::make_unique<MediaFile>(path, &stop);
        audio = std::make_unique<AudioExtractor>(*file, streams, 0, kGainDb);
        out.channels = audio->channels();
    };

    try {
        bool first = true;
        QString readError; // the search takes any failure for "no LTC here": this one is not
        searchLtcChannels(reader, in.preferredTrack, in.numchan, [&](File_LTC &r, int channel) {
            const bool again = first || !keepFirstWhole;
            if (again) {
                firstSeconds.clear();
                try {
                    openAudio();
                    if (channel >= 0 && channel < out.channels)
                        readSegment(channel, keepFirstWhole);
                } catch (const MediaReadError &e) {
                    readError = QString::fromUtf8(e.what());
                    throw;
                }
            }
            first = false;
            if (channel < 0 || channel >= out.channels)
                throw LtcReadError(QStringLiteral("channel %1 does not exist").arg(channel));
            r.decodeSamples(segment.get() + (held > 1 ? channel : 0), static_cast<size_t>(frames),
                static_cast<size_t>(held));
        });
        if (!readError.isEmpty()) {
            out.why = readError;
            return out;
        }
        if (!readAny) {
            out.why = QStringLiteral("it read no audio (does the clip have audio?)");
            return out;
        }
        // the further stretches on the channel found, each at its place in the clip
        if (reader.tcFound && in.settings.expectBreaks) {
            for (;;) {
                const qint64 previous = frames;
                if (readSegment(reader.ltctrack, false) == 0)
                    break;
                reader.secondsToAdd += static_cast<double>(previous) / kRate;
                reader.tracklist = { reader.ltctrack };
                try {
                    reader.decodeSamples(segment.get(), static_cast<size_t>(frames));
                } catch (const std::exception &) {
                    // a stretch without samples adds no runs
                }
            }
        }
    } catch (const MediaReadError &e) {
        out.why = QString::fromUtf8(e.what());
        return out;
    }
    if (out.channels > 0)
        writeWaveformWav(waveformPath, firstSeconds.data(), static_cast<qint64>(firstSeconds.size()) / out.channels,
            out.channels);
    out.decoded = finishLtcDecode(reader, in);
    return out;
}

} // namespace kestrune
