// SPDX-License-Identifier: GPL-3.0-or-later
// kestrune-cli tc: convert between timecode text, frames, seconds and samples.

#include "commands.h"

#include "prefs/prefkeys.h"
#include "timecode/timecode.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace kestrune::cli {

// Turns one time, given as text, frames, seconds or samples, into all four forms and prints them
// as one line of JSON. The options are declared on cl first; the lambda handed to cl.run then
// reads them, checks the combination and builds a single Timecode. Each output field is read from
// that one object, and a TimecodeError ends in cl.error instead of output.
int runTc(const QStringList &args)
{
    CommandArgs cl(QStringLiteral("tc"),
        QStringLiteral(
            "Convert a time at a frame rate; prints {\"tc\", \"frames\", \"secs\", \"sam\"} as JSON.\n"
            "Give --rate and exactly one of --tc, --frames, --seconds, --samples."));
    cl.addOption(QStringLiteral("rate"), QStringLiteral("RATE"),
        QStringLiteral("Frame rate: %1.").arg(tableTexts(kProjectRates).join(QLatin1Char(' '))));
    cl.addOption(QStringLiteral("tc"), QStringLiteral("TEXT"),
        QStringLiteral(
            "Timecode text: hh:mm:ss:ff, hh:mm:ss;ff, or hh:mm:ss.fff for a fraction of a second."));
    cl.addOption(QStringLiteral("frames"), QStringLiteral("N"), QStringLiteral("Frames since 00:00:00:00."));
    cl.addOption(QStringLiteral("seconds"), QStringLiteral("S"), QStringLiteral("Seconds since midnight."));
    cl.addOption(QStringLiteral("samples"), QStringLiteral("N"),
        QStringLiteral("Sample number (sample 1 is frame 0)."));
    cl.addOption(QStringLiteral("samrate"), QStringLiteral("HZ"),
        QStringLiteral("Sample rate of --samples and of \"sam\" (default 48000)."));

    return cl.run(args, [&] {
        const std::optional<QString> rate = cl.value(QStringLiteral("rate"));
        const std::optional<QString> text = cl.value(QStringLiteral("tc"));
        const std::optional<double> frames = cl.number(QStringLiteral("frames"));
        const std::optional<double> seconds = cl.number(QStringLiteral("seconds"));
        const std::optional<double> samples = cl.number(QStringLiteral("samples"));
        const qint64 samrate
            = cl.wholeNumber(QStringLiteral("samrate"), 1, 10000000, QStringLiteral("a sample rate"))
                  .value_or(48000);
        // An empty rate counts as missing. The constructor call below dereferences rate without
        // another check, so it relies on fail not returning here.
        if (!rate || rate->isEmpty())
            cl.fail(QStringLiteral("--rate is required"));
        // Counts which options are present, not their values: --frames 0 alone gives 1 and passes,
        // --tc with --seconds gives 2 and is refused.
        const int sources = int(text.has_value()) + int(frames.has_value()) + int(seconds.has_value())
            + int(samples.has_value());
        if (sources != 1)
            cl.fail(QStringLiteral("give exactly one of --tc, --frames, --seconds, --samples"));

        try {
            const Timecode tc(
                *rate, text.value_or(QString()), seconds, frames, samples, static_cast<int>(samrate));
            // ordered_json keeps insertion order, so the keys print in the order the help text
            // shows; plain json would sort them by name.
            nlohmann::ordered_json out;
            out["tc"] = tc.toString().toStdString();
            const double f = tc.frames();
            // Whole frame counts print as integers, so 50.0 becomes 50 while 12.5 stays a
            // fraction. The limit lies just under 2^53, where doubles still hold whole numbers
            // exactly, and keeps the cast within qint64. NaN fails the first test and infinity the
            // second.
            if (f == std::trunc(f) && std::fabs(f) < 9e15)
                out["frames"] = static_cast<qint64>(f);
            else
                out["frames"] = f;
            out["secs"] = tc.secs();
            out["sam"] = tc.sam();
            printLine(QByteArray::fromStdString(out.dump()));
            return 0;
        } catch (const TimecodeError &e) {
            return cl.error(QString::fromUtf8(e.what()));
        }
    });
}

} // namespace kestrune::cli
