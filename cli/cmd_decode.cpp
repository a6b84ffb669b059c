// kestrune-cli decode: read LTC from a 48 kHz 16-bit WAV file with the same
// decoder the scan uses, trying the channels in the scan's order.

#include "commands.h"

#include "ltc/file_ltc.h"
#include "timecode/timecode.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>

namespace kestrune::cli {

namespace {

    const QStringList kLtcRates { "23.976", "24", "25", "29.97", "30" };
    const QStringList kProjectRates { "23.976", "24", "25", "29.97", "29.97d", "30", "47.952", "48", "50",
        "59.94", "59.94d", "60" };

} // namespace

int runDecode(const QStringList &args)
{
    int channel = 0;
    LtcSettings settings;
    QString path;

    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--expect-breaks")) {
            settings.expectBreaks = true;
            continue;
        }
        if (a == QLatin1String("--channel") || a == QLatin1String("--ltc-fps")
            || a == QLatin1String("--rate")) {
            if (i + 1 >= args.size()) {
                printError(QStringLiteral("decode: %1 needs a value").arg(a));
                return 2;
            }
            const QString v = args[++i];
            if (a == QLatin1String("--channel")) {
                bool ok = false;
                channel = v.toInt(&ok);
                if (!ok || channel < 0) {
                    printError(QStringLiteral("decode: --channel \"%1\" is not a channel number (0, 1, ...)")
                                   .arg(v));
                    return 2;
                }
            } else if (a == QLatin1String("--ltc-fps")) {
                if (!kLtcRates.contains(v)) {
                    printError(QStringLiteral("decode: --ltc-fps \"%1\" is not one of %2")
                                   .arg(v, kLtcRates.join(' ')));
                    return 2;
                }
                settings.ltcfps = v;
            } else {
                if (!kProjectRates.contains(v)) {
                    printError(QStringLiteral("decode: --rate \"%1\" is not one of %2")
                                   .arg(v, kProjectRates.join(' ')));
                    return 2;
                }
                settings.colorsystem = v;
            }
            continue;
        }
        if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            printError(QStringLiteral("decode: unknown option \"%1\"").arg(a));
            return 2;
        }
        if (!path.isEmpty()) {
            printError(QStringLiteral("decode: give one WAV file (got \"%1\" and \"%2\")").arg(path, a));
            return 2;
        }
        path = a;
    }
    if (path.isEmpty()) {
        printError(QStringLiteral("decode: no WAV file given"));
        return 2;
    }

    WavLayout wav;
    try {
        wav = readWavLayout(path);
    } catch (const LtcReadError &e) {
        printError(QStringLiteral("decode: %1").arg(QString::fromUtf8(e.what())));
        return 2;
    }
    if (wav.bitsPerSample != 16 || wav.sampleRate != File_LTC::kSampleRate) {
        printError(QStringLiteral("decode: %1: %2-bit samples at %3 Hz; a 16-bit WAV at 48000 Hz is needed")
                       .arg(path)
                       .arg(wav.bitsPerSample)
                       .arg(wav.sampleRate));
        return 2;
    }

    // The channels in the scan's order; the first with a timecode above -1 wins.
    std::optional<File_LTC> found;
    for (int c : ltcChannelOrder(channel, wav.channels)) {
        File_LTC ltc(settings);
        ltc.tracklist = { c };
        try {
            ltc.getFiletc(path);
        } catch (const std::exception &) {
            continue; // no LTC on this channel
        }
        if (ltc._tcAsSeconds > -1) {
            ltc.ltctrack = c;
            found = std::move(ltc);
            break;
        }
    }

    nlohmann::ordered_json out;
    if (!found) {
        out["tcAsSeconds"] = -1;
        out["tc"] = nullptr;
        out["fps"] = -1;
        out["ub"] = -1;
        out["track"] = -1;
        out["fpsMismatch"] = false;
        out["breaks"] = nlohmann::ordered_json::array();
        printLine(QByteArray::fromStdString(out.dump()));
        return 1;
    }

    File_LTC &ltc = *found;
    json breaks = json::array();
    try {
        if (settings.expectBreaks) {
            const qint64 frames = wav.dataSize / (2 * static_cast<qint64>(wav.channels));
            ltc.finishBreaks(static_cast<double>(frames) / File_LTC::kSampleRate);
            breaks = ltc.exportbreaks();
        }
        out["tcAsSeconds"] = ltc._tcAsSeconds;
        out["tc"] = Timecode::fromSeconds(ltc.fps, ltc._tcAsSeconds).toString().toStdString();
    } catch (const std::exception &e) {
        printError(QStringLiteral("decode: %1").arg(QString::fromUtf8(e.what())));
        return 2;
    }
    out["fps"] = ltc.fps.toStdString();
    out["ub"] = isNone(ltc.ub) ? json(-1) : json(ltc.ub.toStdString());
    out["track"] = ltc.ltctrack;
    out["fpsMismatch"] = ltc.ltcfpsmismatch;
    out["breaks"] = breaks;
    printLine(QByteArray::fromStdString(out.dump()));
    return 0;
}

} // namespace kestrune::cli
