// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Sound for the sync-by-sound tests, made at run time from a seed: a recorder's day of
// room noise with speech-like bursts (syllables of filtered noise in words and pauses)
// and claps, and what a camera's scratch microphone made of a stretch of it (the same
// sound, quieter, with the camera's own noise, at its own sample rate, on a clock that
// may run fast). Written as 16-bit WAV files.

#include "mediabytes.h"
#include "testfiles.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace kestrune::test::sound {

inline constexpr int kRate = 48000;

struct SceneOptions {
    double seconds = 60;
    bool speech = true; // words of syllables, with pauses
    bool claps = true; // a clap every 15 to 25 s
    double noiseLevel = 0.003; // room noise (linear, full scale 1)
    unsigned seed = 1;
};

// The recorder's sound at 48 kHz.
inline std::vector<float> scene(const SceneOptions &o)
{
    std::mt19937 random(o.seed);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const auto n = static_cast<size_t>(o.seconds * kRate);
    std::vector<float> out(n);
    // room noise, slightly low-passed
    float low = 0;
    for (float &s : out) {
        low = 0.7f * low + 0.3f * gauss(random);
        s = static_cast<float>(o.noiseLevel) * low;
    }
    if (o.speech) {
        double t = 0.3;
        while (t < o.seconds) {
            // a word of 1 to 4 syllables, then a pause
            const int syllables = 1 + static_cast<int>(uniform(random) * 4);
            for (int k = 0; k < syllables && t < o.seconds; ++k) {
                const double length = 0.08 + 0.2 * uniform(random);
                const double level = 0.05 + 0.25 * uniform(random);
                const double pitch = 120 + 120 * uniform(random);
                const auto first = static_cast<size_t>(t * kRate);
                const auto count = static_cast<size_t>(length * kRate);
                float band = 0;
                for (size_t i = 0; i < count && first + i < n; ++i) {
                    const double x = static_cast<double>(i) / static_cast<double>(count);
                    const double shape = std::sin(M_PI * x);
                    band = 0.5f * band + 0.5f * gauss(random);
                    const double voiced = std::sin(2 * M_PI * pitch * static_cast<double>(i) / kRate);
                    out[first + i] += static_cast<float>(level * shape * (0.6 * voiced + 0.4 * band));
                }
                t += length + 0.02 + 0.06 * uniform(random);
            }
            t += 0.15 + 1.2 * uniform(random);
        }
    }
    if (o.claps) {
        double t = 2 + 5 * uniform(random);
        while (t < o.seconds) {
            const auto first = static_cast<size_t>(t * kRate);
            for (size_t i = 0; i < static_cast<size_t>(0.08 * kRate) && first + i < n; ++i)
                out[first + i] += static_cast<float>(0.7 * std::exp(-static_cast<double>(i) / (0.008 * kRate)))
                    * gauss(random) * 0.5f;
            t += 15 + 10 * uniform(random);
        }
    }
    for (float &s : out)
        s = std::clamp(s, -1.0f, 1.0f);
    return out;
}

struct Scratch {
    double from = 0; // seconds into the scene where the camera starts
    double seconds = 20;
    double gain = 0.3;
    double noiseLevel = 0.004; // the camera's own noise
    int rate = 32000; // the camera's sample rate
    double speed = 1.0; // the camera's clock against the recorder's (1.0001: 0.01 % fast)
    unsigned seed = 99;
};

// What the camera recorded of `scene`, at s.rate: sample k of the camera lies at
// s.from + k * speed / rate seconds of the scene.
inline std::vector<float> scratch(const std::vector<float> &scene, const Scratch &s)
{
    std::mt19937 random(s.seed);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    const auto n = static_cast<size_t>(s.seconds * s.rate);
    std::vector<float> out(n);
    // a crude anti-alias filter before the scene is read at the camera's rate
    std::vector<float> smooth(scene.size());
    float a = 0;
    for (size_t i = 0; i < scene.size(); ++i) {
        a = 0.6f * a + 0.4f * scene[i];
        smooth[i] = a;
    }
    for (size_t k = 0; k < n; ++k) {
        const double at = (s.from + static_cast<double>(k) * s.speed / s.rate) * kRate;
        const auto i = static_cast<size_t>(at);
        const double f = at - static_cast<double>(i);
        float v = 0;
        if (i + 1 < smooth.size())
            v = static_cast<float>((1 - f) * smooth[i] + f * smooth[i + 1]);
        out[k] = std::clamp(static_cast<float>(s.gain) * v + static_cast<float>(s.noiseLevel) * gauss(random), -1.0f, 1.0f);
    }
    return out;
}

// A pure tone or silence, for what must never be placed.
inline std::vector<float> tone(double seconds, double hz, double level, int rate = kRate)
{
    std::vector<float> out(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(level * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
    return out;
}

// A mono 16-bit WAV file; with `timeReference` (samples since midnight) a "bext" chunk.
inline bool writeWav(const QString &path, const std::vector<float> &samples, int rate = kRate,
    std::optional<quint64> timeReference = std::nullopt)
{
    std::vector<qint16> pcm(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        pcm[i] = static_cast<qint16>(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
    return writeFile(path,
        wavBytes({ .sampleRate = static_cast<quint32>(rate), .timeReference = timeReference, .data = pcm16(pcm) }));
}

} // namespace kestrune::test::sound
