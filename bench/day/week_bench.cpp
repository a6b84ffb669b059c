// SPDX-License-Identifier: GPL-3.0-or-later
// A production week through the core, the way kestrune-cli sync --xml goes: intake of the
// five days' cameras and recorders, the probes, the LTC scan, the matching, and both
// timelines written by writeTimelines. It runs in the same program as BM_DaySync, so the
// week's time over the day's can be read off one report.
//
//   KESTRUNE_BENCH_WEEK_CAMERAS=1000 KESTRUNE_BENCH_CAMERAS=100 build/bin/day_bench
//       --benchmark_filter='DaySync/libraries|WeekSync'
#include "week.h"

#include "export/timelines.h"
#include "media/intake.h"
#include "prefs/prefkeys.h"
#include "prefs/prefs.h"
#include "session/session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <set>

using namespace kestrune;

namespace {

// The process's peak resident memory in MB since the last resetPeakMemory().
double peakMemoryMb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return -1;
}

// Lets the next peak be this benchmark's own (Linux: "5" to clear_refs resets VmHWM).
void resetPeakMemory()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

bool allProbed(const Session &s)
{
    for (const ClipList *list : { &s.todolist, &s.otherlist })
        for (const auto &clip : *list)
            if (!clip->processed)
                return false;
    return true;
}

// Runs the event loop until `done`, or for at most `timeoutMs`; false on the timeout.
template <typename Done> bool runUntil(Done done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

struct SyncOutcome {
    QString error; // empty when every step ended well
    int ltcClips = 0, slaves = 0;
    int wrong = 0; // LTC clips whose LTC start is not the one they were made with
    int unmatched = 0; // slaves in no LTC clip's match
    int matchedAcrossDays = 0; // slaves matched to an LTC clip recorded on another date
};

SyncOutcome syncWeek(const bench::Week &w, const QString &xml)
{
    SyncOutcome o;
    QTemporaryDir data;
    Prefs prefs(QString::fromLatin1(kProgramVersion), data.path());
    prefs.data = prefs.defaults();
    Session s(prefs);
    const auto ltcFiles = getfiles(w.cameraFolders, true);
    const auto slaveFiles = getfiles(w.recorderFolders, true);
    if (!ltcFiles || !slaveFiles) {
        o.error = QStringLiteral("no week");
        return o;
    }
    if (!s.takeInLtcClips(ltcFiles->files).isEmpty() || !s.takeInSlaveClips(slaveFiles->files).isEmpty()) {
        o.error = QStringLiteral("clips were skipped at intake");
        return o;
    }
    s.scheduleProbes();
    if (!runUntil([&s] { return allProbed(s); }, 3600000)) {
        o.error = QStringLiteral("probes did not finish");
        return o;
    }
    s.applyOffset();
    bool scanned = false;
    QObject::connect(&s, &Session::scanFinished, [&scanned](bool) { scanned = true; });
    if (!s.scanLtc() || !runUntil([&scanned] { return scanned; }, 3600000)) {
        o.error = QStringLiteral("the scan did not finish");
        return o;
    }
    const QString rate = prefs.text(prefkey::colorsystem);
    const TimelineOptions options { rate, prefs.flag(prefkey::matchOnLTC), prefs.flag(prefkey::ltcForTC),
        prefs.flag(prefkey::sceneTakeNames) };
    const TimelineResult written
        = writeTimelines(timelineSnapshot(s.todolist, s.otherlist, s.matchlist, options), TimelineTargets { xml, QString(), QString() });
    if (!written.ok())
        o.error = written.errors().join(QLatin1Char(' '));

    // what the week's files were made with against what the session found
    QHash<QString, qint64> startOf;
    QHash<QString, QDate> dateOf; // of the take's start, as its file says
    for (const bench::CameraTake &c : w.cameras) {
        startOf.insert(c.path, c.start);
        dateOf.insert(c.path, bench::wallClock(*c.day, c.start).date());
    }
    for (const bench::RecorderTake &r : w.recorders)
        dateOf.insert(r.path, bench::wallClock(*r.day, r.start).date());
    o.ltcClips = static_cast<int>(s.todolist.size());
    o.slaves = static_cast<int>(s.otherlist.size());
    for (const auto &clip : s.todolist) {
        const qint64 start = startOf.value(clip->fullpath, -1);
        const double expected = static_cast<double>(start % bench::kDayFrames) / bench::kFps;
        o.wrong += start < 0 || std::abs(clip->ltcSecs - expected) > 0.5 / bench::kFps;
    }
    std::set<int> matched, acrossDays;
    for (const QList<int> &entry : s.matchlist) {
        const QDate ltcDate = dateOf.value(s.todolist[static_cast<size_t>(entry.first())]->fullpath);
        for (qsizetype k = 1; k < entry.size(); ++k) {
            matched.insert(entry[k]);
            if (dateOf.value(s.otherlist[static_cast<size_t>(entry[k])]->fullpath) != ltcDate)
                acrossDays.insert(entry[k]);
        }
    }
    o.unmatched = o.slaves - static_cast<int>(matched.size());
    o.matchedAcrossDays = static_cast<int>(acrossDays.size());
    return o;
}

void BM_WeekSync(benchmark::State &state)
{
    const bench::Week &w = bench::week();
    QTemporaryDir out;
    for (auto _ : state) {
        resetPeakMemory();
        QElapsedTimer t;
        t.start();
        const SyncOutcome o = syncWeek(w, out.filePath(QStringLiteral("week.xml")));
        const double seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
        if (!o.error.isEmpty()) {
            state.SkipWithError(qPrintable(o.error));
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["seconds"] = seconds;
        state.counters["peak_MB"] = peakMemoryMb();
        state.counters["clips"] = o.ltcClips + o.slaves;
        state.counters["wrong"] = o.wrong + (w.cameraCount() - o.ltcClips);
        state.counters["unmatched"] = o.unmatched;
        state.counters["matched_across_days"] = o.matchedAcrossDays;
    }
}
BENCHMARK(BM_WeekSync)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
