// SPDX-License-Identifier: GPL-3.0-or-later
#include "libraryscan.h"

#include "avmedia/mediareader.h"
#include "container/wav.h"

#include <QFile>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

namespace kestrune {

namespace {

    constexpr double kGainDb = 3; // as the FFmpeg command's volume=3dB
    constexpr qint64 kRate = AudioExtractor::kRate;
    constexpr qint64 kSegmentFrames = static_cast<qint64>(kSegmentSeconds) * kRate;
    // what the waveform window may show: it reads from one second in, one frame per pixel
    // of its width (far below 16384); the rest of the scanned audio is not written
    constexpr qint64 kWaveformFrames = kRate + 16384;

    // A buffer of a whole stretch (tens of MB) that is filled once: on Linux in huge
    // pages where the system lends them, which spares the ten thousand page faults of
    // touching it for the first time. Not zeroed.
    struct FreeDeleter {
        void operator()(qint16 *p) const { std::free(p); }
    };
    using StretchBuffer = std::unique_ptr<qint16[], FreeDeleter>;

    StretchBuffer stretchBuffer(size_t samples)
    {
        constexpr size_t kHuge = size_t(2) << 20;
        const size_t bytes = (samples * sizeof(qint16) + kHuge - 1) / kHuge * kHuge;
        void *p = std::aligned_alloc(kHuge, bytes);
        if (!p)
            throw std::bad_alloc();
#ifdef __linux__
        madvise(p, bytes, MADV_HUGEPAGE); // a hint: without it the buffer works all the same
#endif
        return StretchBuffer(static_cast<qint16 *>(p));
    }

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
    const qint64 frames = std::min<qint64>(static_cast<qint64>(out.samples.size()) / out.channels, kWaveformFrames);
    writeWaveformWav(waveformPath, out.samples.data(), frames, out.channels);
    return out;
}

namespace {

    // The clip streamed through the decoder in 300 s stretches.
    class BreaksScan {
    public:
        BreaksScan(const QString &path, const QList<int> &streams, const LtcDecodeInput &in,
            const std::atomic_bool &stop)
            : m_path(path)
            , m_streams(streams)
            , m_in(in)
            , m_stop(stop)
            , m_reader(in.settings)
        {
        }

        LibraryScan run(const QString &waveformPath)
        {
            try {
                if (!searchFirstStretch())
                    return std::move(m_out);
                if (m_reader.tcFound && m_in.settings.expectBreaks)
                    decodeTheRest();
            } catch (const MediaReadError &e) {
                m_out.why = QString::fromUtf8(e.what());
                return std::move(m_out);
            }
            if (m_out.channels > 0)
                writeWaveformWav(waveformPath, m_firstSeconds.data(),
                    static_cast<qint64>(m_firstSeconds.size()) / m_out.channels, m_out.channels);
            m_out.decoded = finishLtcDecode(m_reader, m_in);
            return std::move(m_out);
        }

    private:
        void openAudio()
        {
            m_audio.reset();
            m_file = std::make_unique<MediaFile>(m_path, &m_stop);
            m_audio = std::make_unique<AudioExtractor>(*m_file, m_streams, 0, kGainDb);
            m_out.channels = m_audio->channels();
        }

        // The next stretch of channel `c`. The first seconds of every channel are kept
        // for the waveform on the way.
        qint64 readSegment(int c)
        {
            const int n = m_audio->channels();
            if (!m_segment) {
                m_segment = stretchBuffer(static_cast<size_t>(kSegmentFrames));
                m_chunk.resize(static_cast<size_t>(kRate) * n);
            }
            m_frames = 0;
            while (m_frames < kSegmentFrames) {
                const qint64 want = std::min<qint64>(kRate, kSegmentFrames - m_frames);
                if (static_cast<qint64>(m_firstSeconds.size()) >= kWaveformFrames * n) {
                    // the one channel straight into the stretch
                    const qint64 got = m_audio->read(m_segment.get() + m_frames, want, c);
                    if (got == 0)
                        break;
                    m_readAny = true;
                    m_frames += got;
                    continue;
                }
                m_chunk.resize(static_cast<size_t>(want) * n);
                const qint64 got = m_audio->read(m_chunk.data(), want);
                if (got == 0)
                    break;
                m_readAny = true;
                const qint64 keep
                    = std::min<qint64>(got, kWaveformFrames - static_cast<qint64>(m_firstSeconds.size()) / n);
                if (keep > 0)
                    m_firstSeconds.insert(m_firstSeconds.end(), m_chunk.begin(), m_chunk.begin() + keep * n);
                for (qint64 k = 0; k < got; ++k)
                    m_segment[static_cast<size_t>(m_frames + k)] = m_chunk[static_cast<size_t>(k * n + c)];
                m_frames += got;
            }
            return m_frames;
        }

        // The channel search on the first stretch, the preferred channel first. false (and
        // `why`) when the audio could not be read.
        bool searchFirstStretch()
        {
            QString readError; // the search takes any failure for "no LTC here": this one is not
            // each channel tried reads the first stretch again: the preferred one, the
            // channel the clip before carried, is almost always the one, and one channel of
            // 300 s is all that is held
            searchLtcChannels(m_reader, m_in.preferredTrack, m_in.numchan, [&](File_LTC &r, int channel) {
                m_firstSeconds.clear();
                try {
                    openAudio();
                    if (channel >= 0 && channel < m_out.channels)
                        readSegment(channel);
                } catch (const MediaReadError &e) {
                    readError = QString::fromUtf8(e.what());
                    throw;
                }
                if (channel < 0 || channel >= m_out.channels)
                    throw LtcReadError(QStringLiteral("channel %1 does not exist").arg(channel));
                r.decodeSamples(m_segment.get(), static_cast<size_t>(m_frames));
            });
            if (readError.isEmpty() && !m_readAny)
                readError = QStringLiteral("it read no audio (does the clip have audio?)");
            m_out.why = readError;
            return readError.isEmpty();
        }

        // The further stretches on the channel found, each at its place in the clip.
        void decodeTheRest()
        {
            for (;;) {
                const qint64 previous = m_frames;
                if (readSegment(m_reader.ltctrack) == 0)
                    return;
                m_reader.secondsToAdd += static_cast<double>(previous) / kRate;
                m_reader.tracklist = { m_reader.ltctrack };
                try {
                    m_reader.decodeSamples(m_segment.get(), static_cast<size_t>(m_frames));
                } catch (const std::exception &) {
                    // a stretch without samples adds no runs
                }
            }
        }

        const QString &m_path;
        const QList<int> &m_streams;
        const LtcDecodeInput &m_in;
        const std::atomic_bool &m_stop;
        File_LTC m_reader;
        LibraryScan m_out;
        std::unique_ptr<MediaFile> m_file;
        std::unique_ptr<AudioExtractor> m_audio;
        // one stretch of the channel decoded (not zeroed: every sample used is read into it
        // first)
        StretchBuffer m_segment;
        qint64 m_frames = 0; // frames in `m_segment`
        std::vector<qint16> m_chunk;
        std::vector<qint16> m_firstSeconds; // every channel, for the waveform
        bool m_readAny = false;
    };

} // namespace

LibraryScan scanBreaks(const QString &path, const QList<int> &streams, const LtcDecodeInput &in,
    const QString &waveformPath, const std::atomic_bool &stop)
{
    return BreaksScan(path, streams, in, stop).run(waveformPath);
}

} // namespace kestrune
