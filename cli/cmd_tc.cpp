// kestrune-cli tc: convert between timecode text, frames, seconds and samples.

#include "commands.h"

#include "timecode/numtext.h"
#include "timecode/timecode.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>

namespace kestrune::cli {

namespace {

bool takeValue(const QStringList &args, int &i, QString *out)
{
    if (i + 1 >= args.size())
        return false;
    *out = args[++i];
    return true;
}

} // namespace

int runTc(const QStringList &args)
{
    QString rate, text;
    std::optional<double> frames, seconds, samples;
    int samrate = 48000;
    int sources = 0;

    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        QString v;
        if (a == QLatin1String("--rate") || a == QLatin1String("--tc") || a == QLatin1String("--frames")
            || a == QLatin1String("--seconds") || a == QLatin1String("--samples") || a == QLatin1String("--samrate")) {
            if (!takeValue(args, i, &v)) {
                printError(QStringLiteral("tc: %1 needs a value").arg(a));
                return 2;
            }
        } else {
            printError(QStringLiteral("tc: unknown argument \"%1\"").arg(a));
            return 2;
        }
        double num = 0;
        const bool isNumber = parseNumber(v, &num) && std::isfinite(num);
        if (a == QLatin1String("--rate")) {
            rate = v;
            continue;
        }
        if (a == QLatin1String("--tc")) {
            text = v;
            ++sources;
            continue;
        }
        if (!isNumber) {
            printError(QStringLiteral("tc: %1 \"%2\" is not a number").arg(a, v));
            return 2;
        }
        if (a == QLatin1String("--frames")) {
            frames = num;
            ++sources;
        } else if (a == QLatin1String("--seconds")) {
            seconds = num;
            ++sources;
        } else if (a == QLatin1String("--samples")) {
            samples = num;
            ++sources;
        } else {
            if (num <= 0 || num != std::trunc(num) || num > 10000000) {
                printError(QStringLiteral("tc: --samrate \"%1\" is not a sample rate").arg(v));
                return 2;
            }
            samrate = static_cast<int>(num);
        }
    }
    if (rate.isEmpty()) {
        printError(QStringLiteral("tc: --rate is required"));
        return 2;
    }
    if (sources != 1) {
        printError(QStringLiteral("tc: give exactly one of --tc, --frames, --seconds, --samples"));
        return 2;
    }

    try {
        const Timecode tc(rate, text, seconds, frames, samples, samrate);
        nlohmann::ordered_json out;
        out["tc"] = tc.toString().toStdString();
        const double f = tc.frames();
        if (f == std::trunc(f) && std::fabs(f) < 9e15)
            out["frames"] = static_cast<qint64>(f);
        else
            out["frames"] = f;
        out["secs"] = tc.secs();
        out["sam"] = tc.sam();
        printLine(QByteArray::fromStdString(out.dump()));
        return 0;
    } catch (const TimecodeError &e) {
        printError(QStringLiteral("tc: %1").arg(QString::fromUtf8(e.what())));
        return 2;
    }
}

} // namespace kestrune::cli
