// SPDX-License-Identifier: GPL-3.0-or-later
// Speed of what "Render new" computes itself, next to FFmpeg's encoding:
//
//  BM_RenderJobs1000/fx:0   for 1,000 match-list entries (camera LTC clips with one
//                           stereo stream, each with 1-3 matched stereo 24-bit WAV
//                           recordings): the roles, the sound plan (planSound), the
//                           concat list of a joined plan and the render job
//                           (createclipJob: arguments, 16-slot patch graph, output
//                           path), preset "H264 default AAC", default patch.
//  BM_RenderJobs1000/fx:1   the same with rotation "90" and burn-in.
//  BM_SoundPlans1000        the sound plans alone.
//  BM_ProgressLines/100000  100,000 FFmpeg progress lines, each through progressText
//                           and progressSeconds as the chain handles them; one line in
//                           fifty is not a progress line. FFmpeg writes about two
//                           progress lines per second of encoding.
//
// The clip records are built once from one small WAV file and given their fields.

#include "mediabytes.h"

#include "matching/matching.h"
#include "media/clipinfo.h"
#include "prefs/prefs.h"
#include "render/catsound.h"
#include "render/renderchain.h"
#include "render/renderjob.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>

using namespace kestrune;
using namespace kestrune::test;

namespace {

constexpr int kEntries = 1000;

using Clock = std::chrono::steady_clock;

// The mean wall time of one of `per` items over all iterations, in `unit` (1e6: µs).
double perItem(Clock::duration total, benchmark::IterationCount iterations, int per, double unit)
{
    return std::chrono::duration<double>(total).count() * unit / (static_cast<double>(iterations) * per);
}

class Host : public ClipHost {
public:
    explicit Host(const QString &dir)
        : m_prefs(QStringLiteral("6.4.4"), dir)
    {
        m_prefs.setText("colorsystem", QStringLiteral("25"));
    }
    Prefs &prefs() override { return m_prefs; }

private:
    Prefs m_prefs;
};

// 1,000 LTC clips A0000.mov ... (60 s each, 100 s apart, LTC from 10:00:00:00, own clock
// an hour earlier) and their recordings: entry i has 1 + i % 3 of them:
//   1: one recording from 1.5 s before the picture to after it (no join),
//   2: two with a gap, the first starting 5 s in (leading silence, gap, end pad),
//   3: three, the second overlapping the first by 2 s (cut with an inpoint).
struct ClipSet {
    QTemporaryDir dir;
    std::unique_ptr<Host> host;
    ClipList ltcClips;
    ClipList recordings;
    MatchList matchlist;
    int recordingCount = 0;

    bool make()
    {
        if (!dir.isValid())
            return false;
        host = std::make_unique<Host>(dir.filePath(QStringLiteral("prefs")));
        const QString wav = dir.filePath(QStringLiteral("clip.wav"));
        QFile f(wav);
        const QByteArray bytes = riff(
            fmtChunk(1, 48000, 16) + bextChunk(QByteArray(), 0) + chunk("data", QByteArray(9600, '\0')));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return false;
        f.close();
        auto record = [&](ClipList &list, const QString &path) -> ClipInfo & {
            list.push_back(std::make_unique<ClipInfo>(*host, wav));
            ClipInfo &c = *list.back();
            const QFileInfo fi(path);
            c.fullpath = path;
            c.folder = fi.path();
            c.fn = fi.fileName();
            c.basename = fi.completeBaseName();
            c.ext = QLatin1Char('.') + fi.suffix().toLower();
            return c;
        };
        for (int i = 0; i < kEntries; ++i) {
            ClipInfo &c = record(ltcClips,
                QStringLiteral("/Shoot/Day1/Cam%1/A%2.mov").arg(i % 4).arg(i, 4, 10, QLatin1Char('0')));
            const double start = 36000 + 100.0 * i;
            c.tracklist = TrackList { { QStringLiteral("0:0"), 0 }, { QStringLiteral("0:1"), 2 } };
            c.numchan = 2;
            c.res = QStringLiteral("1920x1080");
            c.fps = QStringLiteral("25");
            c.length = 60;
            c.lengthKnown = true;
            c.range = { start - 3600, start - 3600 + 60 };
            c.ltcrange = { start, start + 60 };
            c.ltcSecs = start;
            c.ltcfps = QStringLiteral("25");

            QList<Range> spans;
            switch (i % 3) {
            case 0:
                spans = { Range { start - 1.5, start + 62 } };
                break;
            case 1:
                spans = { Range { start + 5, start + 30 }, Range { start + 40, start + 55 } };
                break;
            default:
                spans = { Range { start - 2, start + 20 }, Range { start + 18, start + 40 },
                    Range { start + 45, start + 58 } };
                break;
            }
            QList<int> entry { i };
            for (const Range &span : spans) {
                ClipInfo &r = record(recordings,
                    QStringLiteral("/Shoot/Day1/Sound/S%1.wav").arg(recordingCount, 5, 10, QLatin1Char('0')));
                r.tracklist = TrackList { { QStringLiteral("0:0"), 2 } };
                r.numchan = 2;
                r.samrate = 48000;
                r.bitspersample = 24;
                r.fps = std::nullopt;
                r.range = span;
                r.BUrange = span;
                entry << recordingCount++;
            }
            matchlist.append(entry);
        }
        return true;
    }
};

RenderSettings settings(bool fx)
{
    RenderSettings s;
    s.videoCodec = { "-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "fast", "-crf", "23" };
    s.audioCodec = { "-c:a", "aac", "-strict", "-2", "-ab", "64k", "-ar", "32000" };
    s.lastoutputloc = QStringLiteral("/Out");
    s.ffmpeg = QStringLiteral("/usr/bin/ffmpeg");
    s.fontPath = QStringLiteral("/opt/kestrune/courbd.ttf");
    s.windows = false;
    if (fx) {
        s.rotate = QStringLiteral("90");
        s.burnin = true;
    }
    return s;
}

QList<const ClipRecord *> slavesOf(const ClipSet &set, const QList<int> &entry)
{
    QList<const ClipRecord *> slaves;
    for (qsizetype k = 1; k < entry.size(); ++k)
        slaves.append(set.recordings[entry[k]].get());
    return slaves;
}

void BM_RenderJobs1000(benchmark::State &state)
{
    ClipSet set;
    if (!set.make()) {
        state.SkipWithError("cannot make the clip records");
        return;
    }
    const RenderSettings s = settings(state.range(0) != 0);
    const QString temp = set.dir.filePath(QStringLiteral("render-1"));
    qint64 argumentChars = 0;
    int joins = 0;
    Clock::duration total {};
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        argumentChars = 0;
        joins = 0;
        for (const QList<int> &entry : std::as_const(set.matchlist)) {
            const RenderRoles roles = renderRoles(set.ltcClips, set.recordings, entry);
            const SoundPlan plan = planSound(*roles.ltc, slavesOf(set, entry), true);
            SoundInput sound { plan.seek, plan.sounds.front().path };
            if (plan.join) {
                const QString list = concatListText(plan, temp);
                benchmark::DoNotOptimize(list);
                sound.path = temp + QStringLiteral("/_tmpCatted.wav");
                ++joins;
            }
            const RenderJob job = createclipJob(*roles.ltc, roles.picture, roles.sound, sound, s);
            for (const QString &a : job.arguments)
                argumentChars += a.size();
        }
        total += Clock::now() - t0;
    }
    state.counters["us_per_entry"] = perItem(total, state.iterations(), kEntries, 1e6);
    state.counters["joined_plans"] = joins;
    state.counters["argument_chars_per_job"] = static_cast<double>(argumentChars) / kEntries;
}
BENCHMARK(BM_RenderJobs1000)->ArgName("fx")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SoundPlans1000(benchmark::State &state)
{
    ClipSet set;
    if (!set.make()) {
        state.SkipWithError("cannot make the clip records");
        return;
    }
    int entries = 0;
    Clock::duration total {};
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        entries = 0;
        for (const QList<int> &entry : std::as_const(set.matchlist)) {
            const SoundPlan plan = planSound(*set.ltcClips[entry[0]], slavesOf(set, entry), true);
            entries += static_cast<int>(plan.entries.size());
            benchmark::DoNotOptimize(plan);
        }
        total += Clock::now() - t0;
    }
    state.counters["us_per_entry"] = perItem(total, state.iterations(), kEntries, 1e6);
    state.counters["list_entries"] = entries;
}
BENCHMARK(BM_SoundPlans1000)->Unit(benchmark::kMillisecond);

void BM_ProgressLines(benchmark::State &state)
{
    const auto count = static_cast<int>(state.range(0));
    QStringList lines;
    lines.reserve(count);
    for (int n = 0; n < count; ++n) {
        if (n % 50 == 49) {
            lines << QStringLiteral("[libx264 @ 0x55d0c8a4e2c0] frame I:%1 Avg QP:20.13 size: 41234").arg(n);
            continue;
        }
        const int centis = n * 50; // a line every half second of output
        const int secs = centis / 100;
        lines << QStringLiteral("frame=%1 fps= 61 q=28.0 size=%2kB time=%3:%4:%5.%6 bitrate=1843.2kbits/s "
                                "speed=2.44x    ")
                     .arg(n * 12, 5)
                     .arg(n * 112, 8)
                     .arg(secs / 3600, 2, 10, QLatin1Char('0'))
                     .arg(secs / 60 % 60, 2, 10, QLatin1Char('0'))
                     .arg(secs % 60, 2, 10, QLatin1Char('0'))
                     .arg(centis % 100, 2, 10, QLatin1Char('0'));
    }
    const QString clip = QStringLiteral("A0001.mov");
    int shown = 0;
    double last = -1;
    Clock::duration total {};
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        shown = 0;
        for (const QString &line : std::as_const(lines)) {
            const QString text = RenderChain::progressText(clip, line);
            const double secs = RenderChain::progressSeconds(line);
            if (!text.isEmpty()) {
                ++shown;
                last = secs;
            }
            benchmark::DoNotOptimize(text);
        }
        total += Clock::now() - t0;
    }
    if (last < 0) {
        state.SkipWithError("no progress line was read");
        return;
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["us_per_line"] = perItem(total, state.iterations(), count, 1e6);
    state.counters["status_lines"] = shown;
}
BENCHMARK(BM_ProgressLines)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
