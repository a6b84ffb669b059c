// SPDX-License-Identifier: GPL-3.0-or-later
#include "mediareader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

namespace kestrune {

using json = nlohmann::ordered_json;

namespace {

    QString avError(int code)
    {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(code, text, sizeof text);
        return QString::fromUtf8(text);
    }

    int stopRequested(void *flag)
    {
        return static_cast<const std::atomic_bool *>(flag)->load(std::memory_order_relaxed) ? 1 : 0;
    }

    // The number forms ffprobe prints.
    std::string secondsText(double seconds)
    {
        char text[64];
        std::snprintf(text, sizeof text, "%f", seconds);
        return text;
    }

    std::string rationalText(AVRational r)
    {
        return std::to_string(r.num) + "/" + std::to_string(r.den);
    }

    json tagsOf(const AVDictionary *dict)
    {
        json tags = json::object();
        const AVDictionaryEntry *e = nullptr;
        while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)))
            tags[e->key] = e->value;
        return tags;
    }

    json streamJson(const AVStream *st)
    {
        const AVCodecParameters *par = st->codecpar;
        json s = json::object();
        s["index"] = st->index;
        if (const AVCodecDescriptor *desc = avcodec_descriptor_get(par->codec_id))
            s["codec_name"] = desc->name;
        const char *type = av_get_media_type_string(par->codec_type);
        s["codec_type"] = type ? type : "unknown";
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            s["width"] = par->width;
            s["height"] = par->height;
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            s["sample_rate"] = std::to_string(par->sample_rate);
            s["channels"] = par->ch_layout.nb_channels;
        }
        s["r_frame_rate"] = rationalText(st->r_frame_rate);
        s["avg_frame_rate"] = rationalText(st->avg_frame_rate);
        s["time_base"] = rationalText(st->time_base);
        if (st->duration != AV_NOPTS_VALUE)
            s["duration"] = secondsText(static_cast<double>(st->duration) * av_q2d(st->time_base));
        if (st->metadata)
            s["tags"] = tagsOf(st->metadata);
        return s;
    }

    // lrintf (round to nearest, ties to even) clipped to 16 bits; inline on x86-64, where
    // the library call would cost more than the rest of the conversion
    inline qint16 roundToS16(float v)
    {
#if defined(__x86_64__) || defined(_M_X64)
        const long long r = _mm_cvtss_si64(_mm_set_ss(v));
#else
        const long long r = lrintf(v);
#endif
        return static_cast<qint16>(std::clamp<long long>(r, -32768, 32767));
    }

} // namespace

// ---------------------------------------------------------------- MediaFile

MediaFile::MediaFile(const QString &path, const std::atomic_bool *stop)
    : m_path(path)
    , m_stop(stop)
{
    // the libraries' own complaints would go to standard error, one line per damaged
    // packet; what matters reaches the caller as the error's text
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    if (!m_stop) {
        m_noStop = std::make_unique<std::atomic_bool>(false);
        m_stop = m_noStop.get();
    }
    m_ctx = avformat_alloc_context();
    if (!m_ctx)
        throw MediaReadError(QStringLiteral("%1: out of memory").arg(path));
    m_ctx->interrupt_callback.callback = stopRequested;
    m_ctx->interrupt_callback.opaque = const_cast<std::atomic_bool *>(m_stop);
    // The name is a local file's, whatever it looks like ("concat:", "http://...", "-i"):
    // the "file:" prefix and a protocol list of that one protocol see to it, also for
    // files that name further files (playlists, references).
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const QByteArray url = QByteArrayLiteral("file:") + path.toUtf8();
    const int rc = avformat_open_input(&m_ctx, url.constData(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) {
        m_ctx = nullptr; // freed by avformat_open_input
        throw MediaReadError(QStringLiteral("%1: %2").arg(path, avError(rc)));
    }
    const int info = avformat_find_stream_info(m_ctx, nullptr);
    if (info < 0) {
        avformat_close_input(&m_ctx);
        throw MediaReadError(QStringLiteral("%1: could not find codec parameters (%2)").arg(path, avError(info)));
    }
}

MediaFile::~MediaFile()
{
    if (m_ctx)
        avformat_close_input(&m_ctx);
}

json MediaFile::probe() const
{
    json streams = json::array();
    for (unsigned i = 0; i < m_ctx->nb_streams; ++i)
        streams.push_back(streamJson(m_ctx->streams[i]));
    json format = json::object();
    format["filename"] = m_path.toStdString();
    format["nb_streams"] = m_ctx->nb_streams;
    format["format_name"] = m_ctx->iformat ? m_ctx->iformat->name : "";
    if (m_ctx->start_time != AV_NOPTS_VALUE)
        format["start_time"] = secondsText(static_cast<double>(m_ctx->start_time) / AV_TIME_BASE);
    if (m_ctx->duration != AV_NOPTS_VALUE)
        format["duration"] = secondsText(static_cast<double>(m_ctx->duration) / AV_TIME_BASE);
    if (m_ctx->metadata)
        format["tags"] = tagsOf(m_ctx->metadata);
    json out = json::object();
    out["streams"] = std::move(streams);
    out["format"] = std::move(format);
    return out;
}

QList<int> MediaFile::audioStreams() const
{
    QList<int> out;
    for (unsigned i = 0; i < m_ctx->nb_streams; ++i)
        if (m_ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            out.append(static_cast<int>(i));
    return out;
}

json probeInProcess(const QString &path, const std::atomic_bool *stop)
{
    return MediaFile(path, stop).probe();
}

// ---------------------------------------------------------------- AudioExtractor

namespace {

    // Interleaved float samples waiting to be merged: appended at the end, taken from the
    // front, never zeroed (everything appended is written first).
    class SampleQueue {
    public:
        size_t size() const { return m_end - m_head; }
        const float *data() const { return m_buf.get() + m_head; }
        // room for `count` more samples at the end; commit() then says how many were written
        float *reserve(size_t count)
        {
            if (m_end + count > m_cap) {
                const size_t live = size();
                if (live + count <= m_cap && m_head > 0) {
                    std::memmove(m_buf.get(), m_buf.get() + m_head, live * sizeof(float));
                } else {
                    const size_t cap = std::max(2 * m_cap, live + count);
                    std::unique_ptr<float[]> bigger(new float[cap]);
                    if (live)
                        std::memcpy(bigger.get(), m_buf.get() + m_head, live * sizeof(float));
                    m_buf = std::move(bigger);
                    m_cap = cap;
                }
                m_head = 0;
                m_end = live;
            }
            return m_buf.get() + m_end;
        }
        void commit(size_t count) { m_end += count; }
        void consume(size_t count)
        {
            m_head += count;
            if (m_head == m_end)
                m_head = m_end = 0;
        }

    private:
        std::unique_ptr<float[]> m_buf;
        size_t m_cap = 0, m_head = 0, m_end = 0;
    };

    // One audio stream on its way to 48 kHz float samples.
    struct StreamDecoder {
        AVStream *st = nullptr;
        AVCodecContext *dec = nullptr;
        SwrContext *swr = nullptr;
        int channels = 0;
        SampleQueue fifo; // interleaved, 48 kHz
        bool started = false; // the first kept sample has been met
        bool ended = false;

        ~StreamDecoder()
        {
            swr_free(&swr);
            avcodec_free_context(&dec);
        }
        qint64 available() const { return static_cast<qint64>(fifo.size() / channels); }
    };

} // namespace

struct AudioExtractor::Impl {
    MediaFile &file;
    std::vector<std::unique_ptr<StreamDecoder>> streams;
    double from = 0; // seconds on the streams' clock where the audio begins
    int rate = kRate; // the samples a second handed out
    float gain = 1;
    int channels = 0;
    bool eof = false;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;

    explicit Impl(MediaFile &f)
        : file(f)
    {
    }
    ~Impl()
    {
        av_packet_free(&packet);
        av_frame_free(&frame);
    }

    [[noreturn]] void fail(const QString &why) const
    {
        throw MediaReadError(QStringLiteral("%1: %2").arg(file.path(), why));
    }

    void checkStop() const
    {
        if (file.stopFlag()->load(std::memory_order_relaxed))
            fail(QStringLiteral("stopped"));
    }

    void openStream(int index)
    {
        AVFormatContext *ctx = file.context();
        if (index < 0 || static_cast<unsigned>(index) >= ctx->nb_streams
            || ctx->streams[index]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            fail(QStringLiteral("stream %1 is not an audio stream").arg(index));
        auto s = std::make_unique<StreamDecoder>();
        s->st = ctx->streams[index];
        const AVCodec *codec = avcodec_find_decoder(s->st->codecpar->codec_id);
        if (!codec)
            fail(QStringLiteral("no decoder for the audio codec \"%1\" of stream %2")
                     .arg(QString::fromUtf8(avcodec_get_name(s->st->codecpar->codec_id)))
                     .arg(index));
        s->dec = avcodec_alloc_context3(codec);
        if (!s->dec || avcodec_parameters_to_context(s->dec, s->st->codecpar) < 0)
            fail(QStringLiteral("cannot set up the decoder of stream %1").arg(index));
        s->dec->pkt_timebase = s->st->time_base;
        s->dec->thread_count = 1; // clips are read side by side; one thread each
        if (const int rc = avcodec_open2(s->dec, codec, nullptr); rc < 0)
            fail(QStringLiteral("cannot open the decoder of stream %1 (%2)").arg(index).arg(avError(rc)));
        s->channels = s->st->codecpar->ch_layout.nb_channels;
        if (s->channels <= 0)
            fail(QStringLiteral("audio stream %1 has no channels").arg(index));
        channels += s->channels;
        s->st->discard = AVDISCARD_DEFAULT;
        streams.push_back(std::move(s));
    }

    StreamDecoder *streamOf(int index) const
    {
        for (const auto &s : streams)
            if (s->st->index == index)
                return s.get();
        return nullptr;
    }

    void makeResampler(StreamDecoder &s, const AVFrame *f)
    {
        if (f->ch_layout.nb_channels != s.channels)
            fail(QStringLiteral("stream %1 changes from %2 to %3 channels")
                     .arg(s.st->index)
                     .arg(s.channels)
                     .arg(f->ch_layout.nb_channels));
        if (s.swr)
            return;
        // the channels stay as they are, each one on its own: no remixing
        AVChannelLayout layout;
        av_channel_layout_default(&layout, s.channels);
        AVChannelLayout inLayout;
        av_channel_layout_default(&inLayout, s.channels);
        const int rc = swr_alloc_set_opts2(&s.swr, &layout, AV_SAMPLE_FMT_FLT, rate, &inLayout,
            static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&layout);
        av_channel_layout_uninit(&inLayout);
        if (rc < 0 || swr_init(s.swr) < 0)
            fail(QStringLiteral("cannot convert the audio of stream %1").arg(s.st->index));
    }

    // Converts `count` samples of `f` from sample `skip` on (nullptr: flushes) into the
    // stream's queue.
    void convert(StreamDecoder &s, const AVFrame *f, int skip)
    {
        const uint8_t *in[64] = {};
        int count = 0;
        if (f) {
            const auto fmt = static_cast<AVSampleFormat>(f->format);
            const int bytes = av_get_bytes_per_sample(fmt);
            const bool planar = av_sample_fmt_is_planar(fmt);
            const int planes = planar ? s.channels : 1;
            if (planes > 64)
                fail(QStringLiteral("stream %1 has too many channels").arg(s.st->index));
            for (int p = 0; p < planes; ++p)
                in[p] = f->extended_data[p] + static_cast<size_t>(skip) * bytes * (planar ? 1 : s.channels);
            count = f->nb_samples - skip;
        }
        if (!s.swr)
            return;
        const int room = swr_get_out_samples(s.swr, count);
        if (room <= 0)
            return;
        uint8_t *out[1] = { reinterpret_cast<uint8_t *>(s.fifo.reserve(static_cast<size_t>(room) * s.channels)) };
        const int got = swr_convert(s.swr, out, room, f ? in : nullptr, count);
        if (got < 0)
            fail(QStringLiteral("cannot convert the audio of stream %1").arg(s.st->index));
        s.fifo.commit(static_cast<size_t>(got) * s.channels);
    }

    // A decoded frame: the samples before the start are dropped (FFmpeg's accurate seek),
    // the rest converted.
    void take(StreamDecoder &s, const AVFrame *f)
    {
        makeResampler(s, f);
        int skip = 0;
        if (!s.started) {
            const int64_t pts = f->best_effort_timestamp;
            if (pts != AV_NOPTS_VALUE) {
                const double at = static_cast<double>(pts) * av_q2d(s.st->time_base);
                const double before = (from - at) * f->sample_rate;
                if (before > 0) {
                    const qint64 drop = std::llround(before);
                    if (drop >= f->nb_samples)
                        return;
                    skip = static_cast<int>(drop);
                }
            }
            s.started = true;
        }
        convert(s, f, skip);
    }

    void drain(StreamDecoder &s)
    {
        for (;;) {
            const int rc = avcodec_receive_frame(s.dec, frame);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return;
            if (rc < 0)
                fail(QStringLiteral("cannot decode the audio of stream %1 (%2)").arg(s.st->index).arg(avError(rc)));
            take(s, frame);
            av_frame_unref(frame);
        }
    }

    void finishStream(StreamDecoder &s)
    {
        if (s.ended)
            return;
        avcodec_send_packet(s.dec, nullptr);
        drain(s);
        if (s.swr)
            convert(s, nullptr, 0);
        s.ended = true;
    }

    // Reads one packet and decodes it; at the end of the file every stream is finished.
    void pump()
    {
        checkStop();
        if (eof) {
            for (auto &s : streams)
                finishStream(*s);
            return;
        }
        const int rc = av_read_frame(file.context(), packet);
        if (rc < 0) {
            checkStop();
            // as FFmpeg does, a read error ends the input (a cut file gives what it holds)
            eof = true;
            for (auto &s : streams)
                finishStream(*s);
            return;
        }
        if (StreamDecoder *s = streamOf(packet->stream_index); s && !s->ended) {
            const int sent = avcodec_send_packet(s->dec, packet);
            // a damaged packet is skipped, as FFmpeg does, and decoding goes on
            if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN))
                fail(QStringLiteral("cannot decode the audio of stream %1 (%2)").arg(s->st->index).arg(avError(sent)));
            drain(*s);
        }
        av_packet_unref(packet);
    }

    qint64 ready() const
    {
        qint64 n = std::numeric_limits<qint64>::max();
        for (const auto &s : streams)
            n = std::min(n, s->available());
        return n;
    }

    // Frames ready in every stream, decoding until there are some (at most `want`); 0 at
    // the end.
    qint64 available(qint64 want)
    {
        for (;;) {
            if (const qint64 n = ready(); n > 0)
                return std::min(n, want);
            if (exhausted())
                return 0;
            pump();
        }
    }

    bool exhausted() const
    {
        for (const auto &s : streams)
            if (s->ended && s->available() == 0)
                return true;
        return false;
    }
};

AudioExtractor::AudioExtractor(MediaFile &file, const QList<int> &streams, double seconds, double gainDb, int rate)
    : d(std::make_unique<Impl>(file))
{
    AVFormatContext *ctx = file.context();
    if (streams.isEmpty())
        d->fail(QStringLiteral("no audio stream to read"));
    if (rate <= 0 && streams.first() >= 0 && streams.first() < static_cast<int>(ctx->nb_streams))
        rate = ctx->streams[streams.first()]->codecpar->sample_rate;
    d->rate = rate > 0 ? rate : kRate;
    // the clock of the streams: the file's own start plus the position asked for
    const double start = ctx->start_time != AV_NOPTS_VALUE ? static_cast<double>(ctx->start_time) / AV_TIME_BASE : 0;
    d->from = start + std::max(0.0, seconds);
    // before any stream is set aside, as FFmpeg does: the seek then goes by the picture
    // (its key frame), and the audio decoders start where FFmpeg's would
    if (seconds > 0) {
        int64_t ts = std::llround(d->from * AV_TIME_BASE);
        // a picture stream with frames out of order: FFmpeg seeks a little earlier
        if (!(ctx->iformat->flags & AVFMT_SEEK_TO_PTS))
            for (unsigned i = 0; i < ctx->nb_streams; ++i)
                if (ctx->streams[i]->codecpar->video_delay) {
                    ts -= 3 * AV_TIME_BASE / 23;
                    break;
                }
        // a seek that fails reads from the start, the samples before the position being
        // dropped all the same
        avformat_seek_file(ctx, -1, std::numeric_limits<int64_t>::min(), ts, ts, 0);
    }
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        ctx->streams[i]->discard = AVDISCARD_ALL; // only the chosen streams are read
    for (int index : streams)
        d->openStream(index);
    d->gain = static_cast<float>(std::pow(10.0, gainDb / 20.0));
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    if (!d->packet || !d->frame)
        d->fail(QStringLiteral("out of memory"));
}

AudioExtractor::~AudioExtractor() = default;

int AudioExtractor::channels() const
{
    return d->channels;
}

int AudioExtractor::rate() const
{
    return d->rate;
}

qint64 AudioExtractor::readMono(float *out, qint64 maxFrames)
{
    const float scale = 1.0f / static_cast<float>(std::max(1, d->channels));
    qint64 done = 0;
    while (done < maxFrames) {
        const qint64 n = d->available(maxFrames - done);
        if (n == 0)
            break;
        for (qint64 k = 0; k < n; ++k) {
            float sum = 0;
            for (const auto &s : d->streams) {
                const float *src = s->fifo.data() + static_cast<size_t>(k) * s->channels;
                for (int c = 0; c < s->channels; ++c)
                    sum += src[c];
            }
            out[k] = sum * scale;
        }
        out += n;
        for (const auto &s : d->streams)
            s->fifo.consume(static_cast<size_t>(n) * s->channels);
        done += n;
    }
    return done;
}

namespace {

    // `count` samples times `gain`, scaled to 16 bits and rounded as roundToS16 does; four
    // at a time where SSE2 is there (the float is clamped first, so the saturating pack
    // gives what the clamp after lrintf gives).
    void convertToS16(const float *src, size_t count, float gain, qint16 *out)
    {
        size_t k = 0;
#if defined(__x86_64__) || defined(_M_X64)
        const __m128 g = _mm_set1_ps(gain);
        const __m128 scale = _mm_set1_ps(32768.0f);
        const __m128 lo = _mm_set1_ps(-32768.5f);
        const __m128 hi = _mm_set1_ps(32767.5f);
        for (; k + 8 <= count; k += 8) {
            __m128 a = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(src + k), g), scale);
            __m128 b = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(src + k + 4), g), scale);
            a = _mm_min_ps(_mm_max_ps(a, lo), hi);
            b = _mm_min_ps(_mm_max_ps(b, lo), hi);
            const __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), packed);
        }
#endif
        for (; k < count; ++k)
            out[k] = roundToS16(src[k] * gain * 32768.0f);
    }

} // namespace

qint64 AudioExtractor::read(qint16 *out, qint64 maxFrames, int channel)
{
    if (channel >= d->channels)
        d->fail(QStringLiteral("channel %1 does not exist (the audio has %2)").arg(channel).arg(d->channels));
    qint64 done = 0;
    while (done < maxFrames) {
        const qint64 n = d->available(maxFrames - done);
        if (n == 0)
            break;
        // the gain and the rounding in single precision, as FFmpeg's volume filter and its
        // float to 16-bit conversion do
        const float g = d->gain;
        if (channel >= 0) {
            // the one channel: find its stream
            int first = 0;
            for (const auto &s : d->streams) {
                if (channel < first + s->channels) {
                    // gathered in blocks, then converted four at a time
                    const float *src = s->fifo.data() + (channel - first);
                    float block[1024];
                    for (qint64 k = 0; k < n;) {
                        const qint64 m = std::min<qint64>(n - k, 1024);
                        for (qint64 j = 0; j < m; ++j)
                            block[j] = src[static_cast<size_t>(k + j) * s->channels];
                        convertToS16(block, static_cast<size_t>(m), g, out);
                        out += m;
                        k += m;
                    }
                    break;
                }
                first += s->channels;
            }
        } else if (d->streams.size() == 1) {
            const StreamDecoder &s = *d->streams.front();
            const size_t count = static_cast<size_t>(n) * s.channels;
            convertToS16(s.fifo.data(), count, g, out);
            out += count;
        } else {
            for (qint64 k = 0; k < n; ++k)
                for (const auto &s : d->streams) {
                    const float *src = s->fifo.data() + static_cast<size_t>(k) * s->channels;
                    for (int c = 0; c < s->channels; ++c)
                        *out++ = roundToS16(src[c] * g * 32768.0f);
                }
        }
        for (const auto &s : d->streams)
            s->fifo.consume(static_cast<size_t>(n) * s->channels);
        done += n;
    }
    return done;
}

std::vector<qint16> extractAudio(const QString &path, const QList<int> &streams, double seconds,
    double duration, double gainDb, int *channels, const std::atomic_bool *stop)
{
    MediaFile file(path, stop);
    AudioExtractor audio(file, streams, seconds, gainDb);
    if (channels)
        *channels = audio.channels();
    const qint64 frames = std::max<qint64>(0, std::llround(duration * AudioExtractor::kRate));
    std::vector<qint16> samples(static_cast<size_t>(frames) * audio.channels());
    const qint64 got = audio.read(samples.data(), frames);
    samples.resize(static_cast<size_t>(got) * audio.channels());
    return samples;
}

} // namespace kestrune
