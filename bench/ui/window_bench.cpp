// SPDX-License-Identifier: GPL-3.0-or-later
// The window on a shoot day: the cameras and recorders of the day benchmark (made by
// day_bench into $KESTRUNE_BENCH_DAY, default /tmp/kestrune-bench-day-1000) taken in
// through the window's own operations and scanned, on the offscreen platform. A 10 ms
// timer beside it measures the longest time the event loop did not run.
// KESTRUNE_BENCH_DAY may name any folder with "cameras" and "recorders" in it;
// KESTRUNE_BENCH_SHOT=FILE.png saves a picture of the window at the end.
//
// BM_WeekWindowIntake does the same with the week of day_bench's BM_WeekSync ($KESTRUNE_BENCH_WEEK,
// default /tmp/kestrune-bench-week-<KESTRUNE_BENCH_WEEK_CAMERAS>, 10000 cameras), then times
// sorting, filtering and selecting a row in its tables.
//
//   build/bin/day_bench --benchmark_filter=libraries    # makes the day once
//   build/bin/day_bench --benchmark_filter=Week         # makes the week once
//   build/bin/window_bench
#include "ui/mywindow.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTableWidget>
#include <QTimer>

#include <benchmark/benchmark.h>

using namespace kestrune;

namespace {

// a window that answers its questions itself
class BenchWindow : public Mywindow {
public:
    using Mywindow::Mywindow;
    void warnuser(const QString &, const QString &) override { }
    bool askuser(const QString &, const QString &, const QString &) override { return true; }
};

// the longest gap between two ticks of a 10 ms timer while it runs
class LoopWatch {
public:
    LoopWatch()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_since.restart());
        });
        m_since.start();
        m_timer.start();
    }
    double longestMs() const { return static_cast<double>(std::max(m_longest, m_since.elapsed())); }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

template <typename Done> bool waitFor(Done done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void BM_WindowDay(benchmark::State &state)
{
    const QString root = qEnvironmentVariable("KESTRUNE_BENCH_DAY", QStringLiteral("/tmp/kestrune-bench-day-1000"));
    const QDir cams(root + QStringLiteral("/cameras")), recs(root + QStringLiteral("/recorders"));
    QStringList camFiles, recFiles;
    for (const QString &f : cams.entryList(QDir::Files, QDir::Name))
        camFiles << cams.filePath(f);
    for (const QString &f : recs.entryList(QDir::Files, QDir::Name))
        recFiles << recs.filePath(f);
    if (camFiles.isEmpty()) {
        state.SkipWithError("no day: run day_bench first");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir data;
        WindowOptions options;
        options.dataDir = data.path();
        options.checkTools = false;
        BenchWindow w(options);
        w.show();
        QElapsedTimer t;
        t.start();
        LoopWatch intakeWatch;
        w.pick_ltc_source(camFiles);
        w.pick_other_clips(recFiles);
        const double intakeCall = static_cast<double>(t.elapsed()) / 1000;
        if (!waitFor([&] { return !w.session.probesRunning(); }, 600000)) {
            state.SkipWithError("probes did not finish");
            return;
        }
        const double intake = static_cast<double>(t.elapsed()) / 1000;
        const double intakeBlock = intakeWatch.longestMs();

        bool finished = false;
        QObject::connect(&w.session, &Session::scanFinished, [&finished](bool) { finished = true; });
        t.restart();
        LoopWatch scanWatch;
        w.scanLtc();
        if (!waitFor([&] { return finished; }, 600000)) {
            state.SkipWithError("scan did not finish");
            return;
        }
        QCoreApplication::processEvents();
        state.SetIterationTime(intake + static_cast<double>(t.elapsed()) / 1000);
        state.counters["intake_s"] = intake;
        state.counters["intake_call_s"] = intakeCall;
        state.counters["scan_s"] = static_cast<double>(t.elapsed()) / 1000;
        state.counters["longest_block_intake_ms"] = intakeBlock;
        state.counters["longest_block_scan_ms"] = scanWatch.longestMs();
        state.counters["rows"] = w.ui.tableWidget->rowCount() + w.ui.tableWidget_2->rowCount();
        // KESTRUNE_BENCH_SHOT=FILE.png: the window as the day left it
        if (const QString shot = qEnvironmentVariable("KESTRUNE_BENCH_SHOT"); !shot.isEmpty())
            w.grab().save(shot);
    }
}
BENCHMARK(BM_WindowDay)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// every media file below `root`'s day folders' `kind` folders ("cameras", "recorders"), sorted
QStringList weekFiles(const QString &root, const QString &kind)
{
    QStringList files;
    for (const QString &day : QDir(root).entryList({ QStringLiteral("day*") }, QDir::Dirs, QDir::Name)) {
        QDirIterator it(root + QLatin1Char('/') + day + QLatin1Char('/') + kind, QDir::Files);
        while (it.hasNext())
            files << it.next();
    }
    files.sort();
    return files;
}

// the milliseconds `step` takes with the events it posts handled
template <typename Step> double timedMs(Step step)
{
    QElapsedTimer t;
    t.start();
    step();
    QCoreApplication::processEvents();
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

void BM_WeekWindowIntake(benchmark::State &state)
{
    bool ok = false;
    const int cameras = qEnvironmentVariableIntValue("KESTRUNE_BENCH_WEEK_CAMERAS", &ok);
    const QString root = qEnvironmentVariable(
        "KESTRUNE_BENCH_WEEK", QStringLiteral("/tmp/kestrune-bench-week-%1").arg(ok && cameras > 0 ? cameras : 10000));
    const QStringList camFiles = weekFiles(root, QStringLiteral("cameras"));
    const QStringList recFiles = weekFiles(root, QStringLiteral("recorders"));
    if (camFiles.isEmpty()) {
        state.SkipWithError("no week: run day_bench --benchmark_filter=Week first");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir data;
        WindowOptions options;
        options.dataDir = data.path();
        options.checkTools = false;
        BenchWindow w(options);
        w.show();
        QElapsedTimer t;
        t.start();
        LoopWatch watch; // over intake and scan together
        w.pick_ltc_source(camFiles);
        w.pick_other_clips(recFiles);
        if (!waitFor([&] { return !w.session.probesRunning(); }, 3600000)) {
            state.SkipWithError("probes did not finish");
            return;
        }
        const double intake = static_cast<double>(t.elapsed()) / 1000;
        bool finished = false;
        QObject::connect(&w.session, &Session::scanFinished, [&finished](bool) { finished = true; });
        w.scanLtc();
        if (!waitFor([&] { return finished; }, 3600000)) {
            state.SkipWithError("scan did not finish");
            return;
        }
        QCoreApplication::processEvents();
        const double total = static_cast<double>(t.elapsed()) / 1000;
        state.SetIterationTime(total);
        state.counters["intake_s"] = intake;
        state.counters["scan_s"] = total - intake;
        state.counters["longest_stall_ms"] = watch.longestMs();

        // the tables as a user handles them: sorted by timecode, narrowed to one day, a row picked
        QTableWidget *ltc = w.ui.tableWidget;
        QTableWidget *slaves = w.ui.tableWidget_2;
        state.counters["rows"] = ltc->rowCount() + slaves->rowCount();
        state.counters["sort_ms"] = timedMs([&] {
            w.sortTable(ltc, 1);
            w.sortTable(slaves, 1);
        });
        state.counters["filter_ms"] = timedMs([&] { w.ui.lineEdit_filter->setText(QStringLiteral("A003")); });
        state.counters["unfilter_ms"] = timedMs([&] { w.ui.lineEdit_filter->clear(); });
        const int row = ltc->rowCount() / 2;
        state.counters["select_ms"] = timedMs([&] {
            ltc->setCurrentCell(row, 0);
            Q_EMIT ltc->cellClicked(row, 0);
        });
    }
}
BENCHMARK(BM_WeekWindowIntake)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
