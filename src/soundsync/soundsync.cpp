// SPDX-License-Identifier: GPL-3.0-or-later
#include "soundsync.h"

#include "avmedia/mediareader.h"

#include <QHash>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <complex>
#include <fftw3.h>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <condition_variable>
#include <exception>

namespace kestrune {

namespace {

    // One-pole high-pass at about 150 Hz: rumble, wind and DC say nothing about when a
    // sound happened, and differ most between microphones.
    class HighPass {
    public:
        // The coefficient comes from the time constant rc = 1 / (2π · 150) ≈ 0.00106 s. At 48000
        // samples a second that gives 0.00106 / (0.00106 + 0.0000208) ≈ 0.981. It depends on the
        // rate, so a filter made for one rate cuts at another frequency when fed samples at a
        // different one.
        explicit HighPass(int rate = 48000)
        {
            const double rc = 1.0 / (2 * M_PI * 150.0);
            m_a = static_cast<float>(rc / (rc + 1.0 / rate));
        }
        float operator()(float x)
        {
            // The previous input must still be in m_x here, so it is replaced afterwards. For a
            // constant input x - m_x is 0 and the output shrinks by the factor m_a with each
            // sample, which is how DC dies away. The state carries over between calls, so one
            // object serves one continuous signal.
            m_y = m_a * (m_y + x - m_x);
            m_x = x;
            return m_y;
        }

    private:
        float m_a;
        float m_x = 0;
        float m_y = 0;
    };

    // Folds samples at `rate` into the envelope: value k is the mean level of the
    // samples from k / kEnvelopeRate to (k + 1) / kEnvelopeRate seconds.
    class EnvelopeBuilder {
    public:
        explicit EnvelopeBuilder(int rate)
            : m_rate(rate)
            , m_highPass(rate)
        {
        }
        void add(float sample)
        {
            m_sum += std::fabs(m_highPass(sample));
            ++m_count;
            // Whole-number stepping keeps the envelope on time even when the rate is not a
            // multiple of kEnvelopeRate. Were the rates 10 and 4, m_position would run 4, 8, 12
            // and a value would close after samples 3, 5, 8 and 10. The remainder kept by the
            // subtraction stops rounding from adding up over hours.
            m_position += SoundPrint::kEnvelopeRate;
            if (m_position >= m_rate) {
                // Dividing by the samples really counted gives a true mean although neighbouring
                // values may cover one sample more or less. m_count is at least 1 here.
                m_print.envelope.push_back(static_cast<float>(m_sum / m_count));
                m_position -= m_rate;
                m_sum = 0;
                m_count = 0;
            }
        }
        // Samples after the last full envelope value are dropped. The print is moved out, so this
        // is the last call to make on a builder.
        SoundPrint take() { return std::move(m_print); }

    private:
        int m_rate;
        HighPass m_highPass;
        double m_sum = 0;
        int m_count = 0;
        qint64 m_position = 0; // samples read times kEnvelopeRate, less what is folded
        SoundPrint m_print;
    };

    // Calls `each(block, count)` with the sound read, channels mixed, at `rate` samples a
    // second (0: the first stream's own); `seconds` <= 0: to the end. Returns the rate.
    template <typename Each>
    int readMixed(const QString &path, const QList<int> &streams, double from, double seconds, int rate,
        const std::atomic_bool *stop, Each &&each)
    {
        MediaFile file(path, stop);
        // An empty list of streams stands for the file's full set of audio streams, which are then
        // mixed together.
        const QList<int> chosen = streams.isEmpty() ? file.audioStreams() : streams;
        if (chosen.isEmpty())
            throw MediaReadError(QStringLiteral("it has no audio"));
        AudioExtractor audio(file, chosen, std::max(0.0, from), 0, rate);
        const int actual = audio.rate();
        constexpr qint64 kChunk = 8192;
        std::vector<float> buffer(static_cast<size_t>(kChunk));
        // -1 means no limit: it is not 0, and the loop leaves a negative count alone, so only a
        // short read ends it. With a limit, half a second at 48000 is 24000 samples, read as 8192,
        // 8192 and 7616.
        qint64 left = seconds > 0 ? static_cast<qint64>(std::llround(seconds * actual)) : -1;
        while (left != 0) {
            const qint64 want = left < 0 ? kChunk : std::min(kChunk, left);
            const qint64 got = audio.readMono(buffer.data(), want);
            // The callback gets the samples actually read, which may be fewer than wanted in the
            // last block. The buffer is reused, so a callback that needs the samples later has to
            // copy them.
            each(buffer.data(), got, actual);
            if (left > 0)
                left -= got;
            // Fewer samples than asked for means the sound has ended, even if `seconds` promised
            // more. Callers that need a full stretch have to check the length they got.
            if (got < want)
                break;
        }
        return actual;
    }

    // The print of what readMixed reads at the file's own rate.
    SoundPrint readPrint(const QString &path, const QList<int> &streams, double from, double seconds,
        const std::atomic_bool *stop)
    {
        // The file's rate is known only once it has been opened, so the builder is made on the
        // first block. If no block arrives, the print returned is empty.
        std::unique_ptr<EnvelopeBuilder> builder;
        readMixed(path, streams, from, seconds, 0, stop, [&](const float *block, qint64 count, int rate) {
            if (!builder)
                builder = std::make_unique<EnvelopeBuilder>(rate);
            for (qint64 i = 0; i < count; ++i)
                builder->add(block[i]);
        });
        return builder ? builder->take() : SoundPrint {};
    }

    // FFTW's planner is not thread-safe; running the plans is.
    std::mutex g_planner;

    // Owns the two buffers and the two plans bound to them. The real buffer is input of the
    // forward transform and output of the backward one, and the spectrum the reverse, so each run
    // overwrites what the last one left.
    struct FftPlans {
        int size = 0;
        float *real = nullptr;
        fftwf_complex *spectrum = nullptr;
        fftwf_plan forward = nullptr;
        fftwf_plan backward = nullptr;

        explicit FftPlans(int n)
            : size(n)
        {
            real = fftwf_alloc_real(static_cast<size_t>(n));
            // The transform of n real values has n / 2 + 1 distinct bins, the rest being their
            // mirror image.
            spectrum = fftwf_alloc_complex(static_cast<size_t>(n / 2 + 1));
            // Both buffers exist before planning because a plan is tied to the addresses it was
            // made with. FFTW_ESTIMATE picks a plan without timing trial runs, which suits plans
            // used just a few times, and keeps the lock short.
            const std::lock_guard lock(g_planner);
            forward = fftwf_plan_dft_r2c_1d(n, real, spectrum, FFTW_ESTIMATE);
            backward = fftwf_plan_dft_c2r_1d(n, spectrum, real, FFTW_ESTIMATE);
        }
        ~FftPlans()
        {
            {
                // Destroying a plan touches the planner's shared data too, so it takes the same
                // lock as making one.
                const std::lock_guard lock(g_planner);
                fftwf_destroy_plan(forward);
                fftwf_destroy_plan(backward);
            }
            fftwf_free(real);
            fftwf_free(spectrum);
        }
        // A copy would hold the same pointers and free them a second time.
        FftPlans(const FftPlans &) = delete;
        FftPlans &operator=(const FftPlans &) = delete;
    };

    // Rounds up to a power of two, a size FFTW handles fast, from 1024 upwards: 5000 gives 8192,
    // and 4096 stays 4096.
    int fftSize(size_t atLeast)
    {
        int n = 1024;
        while (static_cast<size_t>(n) < atLeast)
            n *= 2;
        return n;
    }

    // x[j] = sum_i a[i] * b[i + j] for j in [0, lags): a is the shorter, b holds
    // a.size() + lags - 1 values.
    std::vector<double> crossCorrelate(const std::vector<float> &a, const std::vector<float> &b, size_t lags)
    {
        // A transform works in a circle, so sums running past n would wrap to the front. For j <
        // lags the highest index used is a.size() + lags - 2, the last one of b, so no wanted lag
        // wraps and the size of b is room enough. Larger lags could wrap and are not copied out.
        const int n = fftSize(b.size());
        FftPlans plans(n);
        // The plans have one spectrum buffer, so a's spectrum is set aside before b's transform
        // overwrites it.
        std::vector<std::complex<float>> aSpectrum(static_cast<size_t>(n / 2 + 1));
        std::fill(plans.real, plans.real + n, 0.0f);
        std::copy(a.begin(), a.end(), plans.real);
        fftwf_execute(plans.forward);
        for (int k = 0; k <= n / 2; ++k)
            aSpectrum[static_cast<size_t>(k)] = { plans.spectrum[k][0], plans.spectrum[k][1] };
        std::fill(plans.real, plans.real + n, 0.0f);
        std::copy(b.begin(), b.end(), plans.real);
        fftwf_execute(plans.forward);
        for (int k = 0; k <= n / 2; ++k) {
            // Conjugating a's spectrum turns the product into a correlation instead of a
            // convolution. For a = {1, 2}, b = {0, 1, 2, 0} and 3 lags the result is {2, 5, 2},
            // with its peak at lag 1, where a lies on its own copy in b.
            const std::complex<float> product = std::conj(aSpectrum[static_cast<size_t>(k)])
                * std::complex<float>(plans.spectrum[k][0], plans.spectrum[k][1]);
            plans.spectrum[k][0] = product.real();
            plans.spectrum[k][1] = product.imag();
        }
        fftwf_execute(plans.backward);
        // FFTW does not scale: forward and backward together multiply by n, which is divided out
        // here.
        std::vector<double> out(lags);
        for (size_t j = 0; j < lags; ++j)
            out[j] = static_cast<double>(plans.real[j]) / n;
        return out;
    }

    // Normalised correlation of `a` (zero mean, energy `aEnergy`) with each window of `b`.
    std::vector<double> normalised(const std::vector<double> &raw, const std::vector<float> &b, size_t n,
        double aEnergy)
    {
        // Running totals make the sum of any window a difference of two entries, so the cost per
        // lag does not grow with n. Entry i covers the values before i, hence the extra element. b
        // must hold at least raw.size() + n - 1 values, or the window at the last lag would run
        // off the end.
        std::vector<double> sum(b.size() + 1, 0.0);
        std::vector<double> squares(b.size() + 1, 0.0);
        for (size_t i = 0; i < b.size(); ++i) {
            sum[i + 1] = sum[i] + b[i];
            squares[i + 1] = squares[i] + static_cast<double>(b[i]) * b[i];
        }
        std::vector<double> out(raw.size(), 0.0);
        for (size_t j = 0; j < raw.size(); ++j) {
            const double s1 = sum[j + n] - sum[j];
            // The window's energy about its own mean. For {1, 2} it is 5 - 9 / 2 = 0.5. With a =
            // {-0.5, 0.5}, energy 0.5, raw is 0.5 and the result 0.5 / sqrt(0.5 · 0.5) = 1, a
            // perfect match. raw needs no such correction because a has zero mean, which cancels
            // any constant in b.
            const double variance = (squares[j + n] - squares[j]) - s1 * s1 / static_cast<double>(n);
            // A flat window has no shape to match, and rounding may even push its variance
            // slightly below zero. Such lags keep the 0 they were given.
            if (variance > 1e-12 && aEnergy > 0)
                out[j] = raw[j] / std::sqrt(aEnergy * variance);
        }
        return out;
    }

    // Where between its neighbours a peak at `j` lies (-0.5 to 0.5).
    double parabolic(const std::vector<double> &v, size_t j)
    {
        // At either end a neighbour is missing, so the peak stays on its whole index.
        if (j == 0 || j + 1 >= v.size())
            return 0;
        const double l = v[j - 1], c = v[j], r = v[j + 1];
        // The vertex of the parabola through the three points. For 0.6, 0.9, 0.8, d is -0.4 and
        // the result 0.5 · (-0.2) / -0.4 = 0.25, a quarter step towards the higher neighbour. A d
        // of 0 or more means the points do not form a peak.
        const double d = l - 2 * c + r;
        return d < 0 ? std::clamp(0.5 * (l - r) / d, -0.5, 0.5) : 0.0;
    }

    QString number(double v)
    {
        return QString::number(v, 'f', 2);
    }

    // Copies part of a print, with both ends clamped to it. A stretch wholly outside gives an
    // empty print, which findOffset then turns down as too short.
    SoundPrint slice(const SoundPrint &p, double fromSeconds, double seconds)
    {
        const auto first = static_cast<size_t>(std::clamp(fromSeconds, 0.0, p.seconds()) * SoundPrint::kEnvelopeRate);
        const auto last
            = static_cast<size_t>(std::clamp(fromSeconds + seconds, 0.0, p.seconds()) * SoundPrint::kEnvelopeRate);
        SoundPrint s;
        s.envelope.assign(p.envelope.begin() + static_cast<std::ptrdiff_t>(first),
            p.envelope.begin() + static_cast<std::ptrdiff_t>(std::max(first, last)));
        return s;
    }

    // The start (seconds into `p`, within [from, to - seconds]) of its loudest stretch of
    // `seconds`: the refinement reads the sound where there is most to compare.
    double loudest(const SoundPrint &p, double from, double to, double seconds)
    {
        const auto n = static_cast<size_t>(seconds * SoundPrint::kEnvelopeRate);
        const auto first = static_cast<size_t>(std::max(0.0, from) * SoundPrint::kEnvelopeRate);
        const auto last = std::min(p.envelope.size(), static_cast<size_t>(std::max(0.0, to) * SoundPrint::kEnvelopeRate));
        // The span is shorter than the stretch wanted, so there is nothing to choose between and
        // its start is returned.
        if (last < first + n)
            return std::max(0.0, from);
        double window = 0;
        for (size_t i = first; i < first + n; ++i)
            window += static_cast<double>(p.envelope[i]) * p.envelope[i];
        double best = window;
        size_t at = first;
        // The window slides one value at a time, adding the square that enters and taking off the
        // one that leaves. A window ending at i starts at i - n + 1: with n = 3 and i = 5 it
        // covers 3, 4 and 5. Among equally loud stretches the earliest wins.
        for (size_t i = first + n; i < last; ++i) {
            window += static_cast<double>(p.envelope[i]) * p.envelope[i]
                - static_cast<double>(p.envelope[i - n]) * p.envelope[i - n];
            if (window > best) {
                best = window;
                at = i - n + 1;
            }
        }
        return static_cast<double>(at) / SoundPrint::kEnvelopeRate;
    }

} // namespace

// The samples must be mono at 48000 a second, since nothing here can check the rate. They go
// through the same folding as files do, so the print can be compared with one from readSoundPrint.
SoundPrint soundPrintOf(const std::vector<float> &mono48k)
{
    EnvelopeBuilder builder(48000);
    for (float s : mono48k)
        builder.add(s);
    return builder.take();
}

// Reads from the start to the end at the file's own rate. No resampling is needed because envelope
// values are spaced in time, whatever the sample rate.
SoundPrint readSoundPrint(const QString &path, const QList<int> &streams, const std::atomic_bool *stop)
{
    return readPrint(path, streams, 0, 0, stop);
}

// A common rate lets samples of two files be compared index by index. The result is shorter than
// asked for when the sound ends early, so callers check its size.
std::vector<float> readMono48k(const QString &path, const QList<int> &streams, double from, double seconds)
{
    std::vector<float> out;
    out.reserve(static_cast<size_t>(seconds * 48000) + 1);
    readMixed(path, streams, from, seconds, 48000, nullptr,
        [&](const float *block, qint64 count, int) { out.insert(out.end(), block, block + count); });
    return out;
}

// The offset found is where the target's start lies in the reference: second t of the target is
// second t + offset of the reference, and a negative offset means the target starts first. When
// the search fails, `why` says so, and after a full search confidence and runnerUp are still
// filled in, which placeBySound uses to pick the most telling reason.
SoundOffset findOffset(const SoundPrint &target, const SoundPrint &reference, double minOffset, double maxOffset)
{
    constexpr int rate = SoundPrint::kEnvelopeRate;
    SoundOffset result;
    const size_t n = target.envelope.size();
    const auto m = static_cast<qint64>(reference.envelope.size());
    if (n < static_cast<size_t>(rate)) {
        result.why = QStringLiteral("it is too short to compare by sound (under a second)");
        return result;
    }
    // The mean is removed because normalised expects a signal of zero mean.
    const double mean = std::accumulate(target.envelope.begin(), target.envelope.end(), 0.0) / static_cast<double>(n);
    std::vector<float> centred(n);
    double energy = 0;
    for (size_t i = 0; i < n; ++i) {
        centred[i] = static_cast<float>(target.envelope[i] - mean);
        energy += static_cast<double>(centred[i]) * centred[i];
    }
    const double deviation = std::sqrt(energy / static_cast<double>(n));
    // The second test compares the spread with the level: at a mean of 0.1, a deviation under
    // 0.005 counts as even. A nearly flat envelope would otherwise match on noise alone.
    if (mean < 1e-6 || deviation < 0.05 * mean) {
        result.why = QStringLiteral("its sound is too even to compare (silence or a steady tone)");
        return result;
    }

    // lags k: target[i] lies on reference[i + k]; at least half the target within it
    const auto half = static_cast<qint64>(n / 2);
    // The limits are rounded outwards so that the span asked for is fully searched. With 400
    // target values and 1000 reference values, k stays within -200 to 800: at -200 the target's
    // second half lies on the reference's start, at 800 its first half on the reference's end.
    const qint64 kmin = std::max(static_cast<qint64>(std::floor(minOffset * rate)), -half);
    const qint64 kmax = std::min(static_cast<qint64>(std::ceil(maxOffset * rate)), m - half);
    if (kmin > kmax) {
        result.why = QStringLiteral("the sound it is compared with does not reach the span searched");
        return result;
    }
    const auto lags = static_cast<size_t>(kmax - kmin + 1);
    // Index 0 of the segment is reference value kmin, so lag j of the correlation means k = kmin +
    // j. Places before or after the reference stay 0, which lets the target hang over either end.
    // The length is what crossCorrelate needs for this many lags.
    std::vector<float> segment(lags + n - 1, 0.0f);
    for (size_t i = 0; i < segment.size(); ++i) {
        const qint64 r = kmin + static_cast<qint64>(i);
        if (r >= 0 && r < m)
            segment[i] = reference.envelope[static_cast<size_t>(r)];
    }
    const std::vector<double> ncc = normalised(crossCorrelate(centred, segment, lags), segment, n, energy);

    const size_t best = static_cast<size_t>(std::max_element(ncc.begin(), ncc.end()) - ncc.begin());
    const size_t exclusion = rate / 5; // 0.2 s: the width of one peak of an envelope
    double runnerUp = 0;
    // The best match elsewhere, leaving out the slopes of the peak itself. Both tests add instead
    // of subtracting because the indices are unsigned and best - exclusion could wrap below zero.
    for (size_t j = 0; j < ncc.size(); ++j)
        if (j + exclusion < best || j > best + exclusion)
            runnerUp = std::max(runnerUp, ncc[j]);
    // The correlation can be negative, or exceed 1 by rounding, so it is brought into range.
    result.confidence = std::clamp(ncc[best], 0.0, 1.0);
    result.runnerUp = std::clamp(runnerUp, 0.0, 1.0);
    result.offset = (static_cast<double>(kmin) + static_cast<double>(best) + parabolic(ncc, best)) / rate;
    if (result.confidence < kMinConfidence) {
        result.why = QStringLiteral("no part of the sound compared matches it well enough (best %1)")
                         .arg(number(result.confidence));
        return result;
    }
    // Repeating sound, such as a looped beat, fits in several places. A clear winner is demanded,
    // because a wrong place would look as well matched as the right one.
    if (result.runnerUp > kMaxRunnerUpShare * result.confidence) {
        result.why = QStringLiteral("two places match its sound almost equally (%1 and %2)")
                         .arg(number(result.confidence), number(result.runnerUp));
        return result;
    }
    result.found = true;
    return result;
}

// Sharpens an offset already known to within `slack`. It reads `seconds` of the target from `at`
// and the matching stretch of the reference, widened by `slack` on both sides, then correlates the
// waveforms themselves. No value means it could not be confirmed, and the caller decides whether
// the rough offset will do.
std::optional<double> refineOffset(const QString &targetPath, const QList<int> &targetStreams,
    const QString &referencePath, const QList<int> &referenceStreams, double offset, double at, double seconds,
    double slack)
{
    // A start before the reference's beginning is refused: readMixed would move it to 0, and the
    // lags would then be counted from the wrong place.
    const double from = at + offset - slack;
    if (from < 0)
        return std::nullopt;
    std::vector<float> a;
    std::vector<float> b;
    try {
        a = readMono48k(targetPath, targetStreams, at, seconds);
        b = readMono48k(referencePath, referenceStreams, from, seconds + 2 * slack);
    } catch (const MediaReadError &) {
        return std::nullopt;
    }
    // Both ends of the range count. A slack of 0.1 s gives 9601 lags, and index 4800 means the
    // offset was right already.
    const auto lags = static_cast<size_t>(std::llround(2 * slack * 48000)) + 1;
    // Less than 0.1 s of target is too little to judge by, and a short b means the reference ended
    // before the last lag could be tested in full.
    if (a.size() < 4800 || b.size() < a.size() + lags - 1)
        return std::nullopt;
    // One filter per signal, since each remembers its last sample.
    HighPass ha(48000);
    HighPass hb(48000);
    for (float &s : a)
        s = ha(s);
    for (float &s : b)
        s = hb(s);
    const double mean = std::accumulate(a.begin(), a.end(), 0.0) / static_cast<double>(a.size());
    double energy = 0;
    for (float &s : a) {
        s = static_cast<float>(s - mean);
        energy += static_cast<double>(s) * s;
    }
    // Cut to exactly the length both functions below expect for this many lags.
    b.resize(a.size() + lags - 1);
    const std::vector<double> raw = crossCorrelate(a, b, lags);
    const std::vector<double> ncc = normalised(raw, b, a.size(), energy);
    // A peak on the first or last lag is turned down below: the true one may lie outside the
    // range, and there is no neighbour to interpolate with.
    const size_t best = static_cast<size_t>(std::max_element(ncc.begin(), ncc.end()) - ncc.begin());
    // the waveforms must agree: two microphones far apart tell the envelope, not the sample
    if (ncc[best] < 0.3 || best == 0 || best + 1 == lags)
        return std::nullopt;
    // Lag 0 stands for offset - slack. With offset 12, slack 0.1 and a peak at 4860, the result is
    // 12 - 0.1 + 0.10125 = 12.00125 s.
    return offset - slack + (static_cast<double>(best) + parabolic(ncc, best)) / 48000.0;
}

// ---------------------------------------------------------------- many clips

namespace {

    // Runs work(i) for i in [0, count): on the calling thread and on as many spare threads
    // of `threads` as it has free (none: the calling thread alone). The calling thread
    // works too, so nothing ever waits for a thread the pool cannot give.
    void parallelFor(QThreadPool *threads, size_t count, const std::function<void(size_t)> &work)
    {
        // Threads take the next index from this one counter, so no index runs twice and a slow
        // item does not hold up the rest.
        std::atomic_size_t next { 0 };
        std::mutex lock;
        std::condition_variable ended;
        int helpers = 0;
        std::exception_ptr failure;
        // The loop shared by the caller and the helpers. Exceptions are caught here so that none
        // escapes on a pool thread. The first is kept for the caller and later ones are dropped.
        const auto drain = [&] {
            try {
                for (size_t i = next++; i < count; i = next++)
                    work(i);
            } catch (...) {
                next = count; // the others stop taking work
                const std::lock_guard guard(lock);
                if (!failure)
                    failure = std::current_exception();
            }
        };
        for (size_t t = 1; threads && t < count; ++t) {
            {
                const std::lock_guard guard(lock);
                // The helper is counted before it starts; otherwise the caller could see 0 and
                // return while one was about to run.
                ++helpers;
            }
            const bool started = threads->tryStart([&] {
                drain();
                // The count changes and the signal is sent under the lock, so the caller cannot
                // wake, return and destroy `ended` between the two.
                const std::lock_guard guard(lock);
                --helpers;
                ended.notify_all();
            });
            // The pool has no thread free, so the helper is taken off the count again and no more
            // are asked for.
            if (!started) {
                const std::lock_guard guard(lock);
                --helpers;
                break;
            }
        }
        drain();
        // The helpers use variables on this stack frame, so the function has to wait for them even
        // after a failure. The exception is passed on after that.
        std::unique_lock wait(lock);
        ended.wait(wait, [&] { return helpers == 0; });
        if (failure)
            std::rethrow_exception(failure);
    }

    // The prints of the files taking part. A long recording is read in pieces of four
    // minutes on all cores (each piece seeks to its start; its envelope values follow the
    // piece before's), so that a two-hour recorder file is not read by one core alone.
    class PrintCache {
    public:
        // Call this before get or error and let it finish. Those two only look things up, so many
        // threads may then use them at once without a lock.
        void read(const std::vector<std::pair<QString, QList<int>>> &files, const std::atomic_bool *stop, QThreadPool *threads)
        {
            struct Piece {
                size_t file;
                double from;
                double seconds; // <= 0: to the end
            };
            std::vector<Piece> pieces;
            m_pieces.assign(files.size(), {});
            for (size_t f = 0; f < files.size(); ++f) {
                double duration = 0;
                try {
                    const MediaFile file(files[f].first, stop);
                    bool ok = false;
                    // Without a readable duration the file counts as 0 seconds long and becomes a
                    // single piece read to its end.
                    duration = QString::fromStdString(file.probe()["format"].value("duration", std::string()))
                                   .toDouble(&ok);
                    if (!ok)
                        duration = 0;
                } catch (const std::exception &e) {
                    m_errors[files[f].first] = QString::fromUtf8(e.what());
                    continue;
                }
                // A file of 500 s gives three pieces, from 0, 240 and 480. The last has no length
                // and reads to the end, so sound beyond the stated duration is not lost.
                const int count = std::max(1, static_cast<int>(std::ceil(duration / kPieceSeconds)));
                m_pieces[f].resize(static_cast<size_t>(count));
                for (int k = 0; k < count; ++k)
                    pieces.push_back({ f, k * kPieceSeconds, k + 1 < count ? kPieceSeconds : 0.0 });
            }
            std::mutex errors;
            // The slots were sized above, so each piece writes to its own element and needs no
            // lock. The error map is shared and does need one.
            parallelFor(threads, pieces.size(), [&](size_t i) {
                const Piece &piece = pieces[i];
                if (stop && stop->load())
                    return;
                try {
                    // The slot follows from the start time: 480 / 240 is piece 2.
                    m_pieces[piece.file][static_cast<size_t>(std::llround(piece.from / kPieceSeconds))]
                        = readPrint(files[piece.file].first, files[piece.file].second, piece.from, piece.seconds, stop);
                } catch (const std::exception &e) {
                    const std::lock_guard guard(errors);
                    m_errors[files[piece.file].first] = QString::fromUtf8(e.what());
                }
            });
            for (size_t f = 0; f < files.size(); ++f) {
                // If one piece failed, the file gets no print at all: a gap would shift all values
                // after it and give wrong offsets. The stop flag is checked again because pieces
                // skipped on stopping are empty.
                if (m_errors.count(files[f].first) || (stop && stop->load()))
                    continue;
                auto print = std::make_shared<SoundPrint>();
                for (const SoundPrint &piece : m_pieces[f])
                    print->envelope.insert(print->envelope.end(), piece.envelope.begin(), piece.envelope.end());
                m_prints[files[f].first] = std::move(print);
            }
            // The joined prints hold copies, so the pieces can go.
            m_pieces.clear();
        }
        std::shared_ptr<const SoundPrint> get(const QString &path) const
        {
            const auto it = m_prints.find(path);
            return it == m_prints.end() ? nullptr : it->second;
        }
        QString error(const QString &path) const
        {
            const auto it = m_errors.find(path);
            // A file that was asked for but has neither a print nor an error was cut short by the
            // stop flag.
            return it == m_errors.end() ? QStringLiteral("stopped") : it->second;
        }

    private:
        static constexpr double kPieceSeconds = 240; // a whole number of envelope values
        std::vector<std::vector<SoundPrint>> m_pieces;
        std::map<QString, std::shared_ptr<const SoundPrint>> m_prints;
        std::map<QString, QString> m_errors;
    };

    // Tells whether the clip, moved by up to `window` either way, could overlap the reference.
    // Both starts are taken on the clip's line so that they compare. A clip at 100 of length 10
    // with a window of 5 may lie in 95 to 115; a reference running from 20 to 95 only touches that
    // and is left out.
    bool mayHold(const SoundClip &clip, const SoundClip &reference, const SoundSearch &search)
    {
        if (search.window <= 0)
            return true;
        const int line = clip.line;
        const double from = clip.start[line] - search.window;
        const double to = clip.start[line] + clip.length + search.window;
        return reference.start[line] < to && reference.start[line] + reference.length > from;
    }

    // Offset at a stretch of the clip (seconds from `at`, `seconds` long) near `offset`:
    // the envelope first, then the sample. With the time into the clip it was measured at.
    std::optional<std::pair<double, double>> offsetAt(const SoundClip &clip, const SoundPrint &print,
        const SoundClip &reference, const SoundPrint &referencePrint, double offset, double at, double seconds)
    {
        const SoundPrint piece = slice(print, at, seconds);
        // the piece's offset is the clip's offset plus `at`
        const SoundOffset near = findOffset(piece, referencePrint, offset + at - 0.5, offset + at + 0.5);
        if (!near.found)
            return std::nullopt;
        const double local = near.offset - at;
        // The loudest second within this stretch is the one compared by waveform.
        const double loud = loudest(print, at, at + seconds, 1.0);
        const std::optional<double> refined
            = refineOffset(clip.path, clip.streams, reference.path, reference.streams, local, loud);
        // The envelope's offset is no substitute here: the drift is a tiny difference between two
        // offsets and would drown in its error.
        if (!refined)
            return std::nullopt;
        // The middle of the loud second stands for the time of the measurement.
        return std::pair { loud + 0.5, *refined };
    }

} // namespace

// Finds candidate references for each clip, reads the files needed, then matches the clips in
// parallel. result[i] belongs to clips[i]; a clip that could not be placed keeps its reason in
// `why`. Progress calls come from whichever thread finished a clip, one at a time.
std::vector<SoundPlacement> placeBySound(const std::vector<SoundClip> &clips, const std::vector<SoundClip> &references,
    const SoundSearch &search, const std::atomic_bool *stop, const std::function<void(int, int)> &progress,
    QThreadPool *threads)
{
    std::vector<SoundPlacement> result(clips.size());
    std::vector<std::vector<size_t>> candidates(clips.size());
    std::vector<std::pair<QString, QList<int>>> files;
    std::map<QString, bool> listed;
    const auto need = [&](const SoundClip &c) {
        if (!listed[c.path]) {
            listed[c.path] = true;
            files.emplace_back(c.path, c.streams);
        }
    };
    for (size_t i = 0; i < clips.size(); ++i) {
        // A reference from the clip's own file is passed over, as it would match itself perfectly
        // and say nothing about time. Clips left without candidates are not read.
        for (size_t r = 0; r < references.size(); ++r)
            if (references[r].path != clips[i].path && mayHold(clips[i], references[r], search))
                candidates[i].push_back(r);
        if (candidates[i].empty())
            continue;
        need(clips[i]);
        for (size_t r : candidates[i])
            need(references[r]);
    }

    // every file read once, on the threads given
    PrintCache cache;
    cache.read(files, stop, threads);

    std::mutex progressLock;
    int done = 0;
    // Each run writes to its own placement and otherwise reads shared data, so only the progress
    // count needs a lock.
    parallelFor(threads, clips.size(), [&](size_t i) {
        SoundPlacement &placement = result[i];
        const SoundClip &clip = clips[i];
        // Called on each way out, failures included, so the count reaches the number of clips.
        const auto finish = [&] {
            if (!progress)
                return;
            const std::lock_guard guard(progressLock);
            progress(++done, static_cast<int>(clips.size()));
        };
        if (stop && stop->load()) {
            placement.why = QStringLiteral("stopped");
            return finish();
        }
        if (candidates[i].empty()) {
            placement.why = QStringLiteral("no clip with a known time runs near its guessed time");
            return finish();
        }
        const std::shared_ptr<const SoundPrint> print = cache.get(clip.path);
        if (!print) {
            placement.why = QStringLiteral("its sound could not be read: ") + cache.error(clip.path);
            return finish();
        }
        SoundOffset best;
        int bestReference = -1;
        QString why;
        // Starting below 0 lets a failure with confidence 0 still supply its reason.
        double bestFailed = -1;
        for (size_t r : candidates[i]) {
            const SoundClip &reference = references[r];
            const std::shared_ptr<const SoundPrint> referencePrint = cache.get(reference.path);
            if (!referencePrint)
                continue;
            const int line = clip.line;
            const double guessed = clip.start[line] - reference.start[line];
            // Without a window the limits span any overlap at all, and findOffset narrows them to
            // half the clip. Otherwise they surround the guess: a clip guessed at 130 against a
            // reference at 100, window 10, is searched from 20 to 40.
            const double low = search.window <= 0 ? -clip.length : guessed - search.window;
            const double high = search.window <= 0 ? reference.length : guessed + search.window;
            const SoundOffset found = findOffset(*print, *referencePrint, low, high);
            // The most confident match among the references wins. If none matches, the reason
            // comes from the reference that came closest.
            if (found.found && found.confidence > best.confidence) {
                best = found;
                bestReference = static_cast<int>(r);
            } else if (!found.found && found.confidence > bestFailed) {
                bestFailed = found.confidence;
                why = found.why;
            }
        }
        if (bestReference < 0) {
            placement.why = why.isEmpty() ? QStringLiteral("no sound with a known time could be read near it") : why;
            return finish();
        }
        const SoundClip &reference = references[static_cast<size_t>(bestReference)];
        const SoundPrint &referencePrint = *cache.get(reference.path);
        double offset = best.offset;
        // to the sample, on the loudest second the two share
        const double sharedFrom = std::max(0.0, -offset);
        // The shared stretch in seconds of the clip. At offset -5 it starts at 5, where the
        // reference begins; at offset 40 in a reference of 60 s it ends at 20 at the latest.
        const double sharedTo = std::min(print->seconds(), referencePrint.seconds() - offset);
        // If the waveforms cannot confirm it, the envelope's offset stands and the clip is still
        // placed.
        const double at = loudest(*print, sharedFrom, sharedTo, 1.0);
        if (const std::optional<double> refined
            = refineOffset(clip.path, clip.streams, reference.path, reference.streams, offset, at))
            offset = *refined;
        placement.placed = true;
        placement.reference = bestReference;
        placement.confidence = best.confidence;
        placement.start = reference.start[clip.line] + offset;

        // a long clip: does the offset hold from its start to its end?
        if (sharedTo - sharedFrom >= 60) {
            // With at least 60 s shared, the 20 s at the start and the 20 s at the end cannot
            // overlap.
            const double piece = 20;
            const auto early = offsetAt(clip, *print, reference, referencePrint, offset, sharedFrom, piece);
            // Points over 30 s apart are required below, since measuring errors weigh more the
            // closer they lie. Offsets of 5.0000 at 10.5 s and 5.0358 at 3590.5 s give 0.0358 /
            // 3580 = 0.00001 per second, so 0.036 s over a shared hour. A positive drift means the
            // offset grows towards the clip's end.
            const auto late = offsetAt(clip, *print, reference, referencePrint, offset, sharedTo - piece, piece);
            // measured where the sound was loudest near either end: the rate between the
            // two, over the whole stretch the clip shares with the reference
            if (early && late && late->first - early->first > 30)
                placement.drift = (late->second - early->second) / (late->first - early->first) * (sharedTo - sharedFrom);
        }
        finish();
    });
    return result;
}

} // namespace kestrune
