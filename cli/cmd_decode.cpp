// SPDX-License-Identifier: GPL-3.0-or-later
// kestrune-cli decode: read LTC from a 48 kHz 16-bit WAV file with the same
// decoder the scan uses, trying the channels in the scan's order.

#include "commands.h"

#include "ltc/file_ltc.h"
#include "ltc/ltcscan.h"
#include "prefs/prefkeys.h"
#include "timecode/timecode.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <limits>
#include <optional>

namespace kestrune::cli {

namespace {

    // The command's work, once the options are declared and parsed.
    int decode(const CommandArgs &cl)
    {
        LtcSettings settings;
        // The upper limit is int's own, so the cast cannot overflow. Options not given leave the
        // defaults of LtcSettings in place here and below.
        const int channel
            = static_cast<int>(cl.wholeNumber(QStringLiteral("channel"), 0, std::numeric_limits<int>::max(),
                                     QStringLiteral("a channel number (0, 1, ...)"))
                                   .value_or(0));
        settings.ltcfps
            = cl.oneOf(QStringLiteral("ltc-fps"), tableTexts(kLtcRates)).value_or(settings.ltcfps);
        settings.colorsystem = cl.projectRate(QStringLiteral("rate")).value_or(settings.colorsystem);
        settings.expectBreaks = cl.isSet(QStringLiteral("expect-breaks"));
        const QStringList files = cl.positionals();
        // run() refuses positionals only for commands that declare none, so the count is checked
        // here; fail() throws back to run(), which gives status 2.
        if (files.isEmpty())
            cl.fail(QStringLiteral("no WAV file given"));
        if (files.size() > 1)
            cl.fail(QStringLiteral("give one WAV file (got \"%1\" and \"%2\")").arg(files[0], files[1]));
        const QString path = files.first();

        WavLayout wav;
        try {
            wav = readWavLayout(path);
        } catch (const LtcReadError &e) {
            // Status 2 keeps an unreadable file apart from a readable one without LTC, which gives
            // 1.
            return cl.error(QString::fromUtf8(e.what()));
        }
        // Tested before any decoding; the length computed for the breaks further down also relies
        // on two bytes per sample and this rate.
        if (wav.bitsPerSample != 16 || wav.sampleRate != File_LTC::kSampleRate) {
            return cl.error(QStringLiteral("%1: %2-bit samples at %3 Hz; a 16-bit WAV at 48000 Hz is needed")
                                .arg(path)
                                .arg(wav.bitsPerSample)
                                .arg(wav.sampleRate));
        }

        // The scan's own channel search, so that both give the same answer
        std::optional<File_LTC> found(std::in_place, settings);
        if (!searchLtcChannels(*found, path, channel, wav.channels))
            found.reset();

        // The ordered type keeps keys in the order they are added, so both branches must add the
        // same keys in the same order for the output to keep one shape.
        nlohmann::ordered_json out;
        if (!found) {
            // No code found is still a result: a full JSON line goes to standard output with
            // placeholder values, and the exit status is 1.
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
        // Stays an empty array unless --expect-breaks was given.
        json breaks = json::array();
        try {
            if (settings.expectBreaks) {
                // One frame is a 2-byte sample for each channel. A stereo file with 1,920,000
                // bytes of data has 1,920,000 / 4 = 480,000 frames, which at 48000 Hz is 10
                // seconds.
                const qint64 frames = wav.dataSize / (2 * static_cast<qint64>(wav.channels));
                // Given the file's whole length before the list is exported; the cast to double
                // keeps fractions of a second.
                ltc.finishBreaks(static_cast<double>(frames) / File_LTC::kSampleRate);
                breaks = ltc.exportbreaks();
            }
            out["tcAsSeconds"] = ltc._tcAsSeconds;
            out["tc"] = Timecode::fromSeconds(ltc.fps, ltc._tcAsSeconds).toString().toStdString();
        } catch (const std::exception &e) {
            // printLine() has not run yet, so a failure here leaves standard output empty and
            // gives status 2.
            return cl.error(QString::fromUtf8(e.what()));
        }
        out["fps"] = ltc.fps.toStdString();
        // Without user bits the field is the number -1, otherwise a string, so a reader of the
        // JSON must accept both types.
        out["ub"] = isNone(ltc.ub) ? json(-1) : json(ltc.ub.toStdString());
        out["track"] = ltc.ltctrack;
        out["fpsMismatch"] = ltc.ltcfpsmismatch;
        out["breaks"] = breaks;
        printLine(QByteArray::fromStdString(out.dump()));
        return 0;
    }

} // namespace

int runDecode(const QStringList &args)
{
    CommandArgs cl(QStringLiteral("decode"),
        QStringLiteral("Decode LTC from a 48 kHz 16-bit WAV file, trying the channels in the scan's order;\n"
                       "prints the result as JSON. Exit status 1 when the file holds no LTC."));
    // The names declared here must match the strings decode() asks for, since the getters look
    // options up by name.
    cl.addOption(QStringLiteral("channel"), QStringLiteral("N"),
        QStringLiteral("Channel tried first, counted from 0 (default 0)."));
    cl.addOption(QStringLiteral("ltc-fps"), QStringLiteral("RATE"),
        QStringLiteral("The LTC rate expected: %1 (default %2).")
            .arg(tableTexts(kLtcRates).join(QLatin1Char(' ')), QLatin1String(kDefaultLtcRate)));
    cl.addOption(QStringLiteral("rate"), QStringLiteral("RATE"),
        QStringLiteral("Project frame rate: %1 (default %2).")
            .arg(tableTexts(kProjectRates).join(QLatin1Char(' ')), QLatin1String(kDefaultProjectRate)));
    cl.addFlag(QStringLiteral("expect-breaks"), QStringLiteral("Report every run of code and every gap."));
    cl.addPositional(QStringLiteral("FILE.wav"), QStringLiteral("The WAV file."), QStringLiteral("FILE.wav"));

    // Capturing `cl` by reference is sound because run() calls the body before it returns, and
    // only after parsing, so the getters in decode() see the parsed values.
    return cl.run(args, [&] { return decode(cl); });
}

} // namespace kestrune::cli
