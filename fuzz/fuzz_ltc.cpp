// SPDX-License-Identifier: GPL-3.0-or-later
// The LTC decoder on arbitrary audio: the input after a two-byte header is 16-bit
// little-endian PCM at 48 kHz, read as interleaved channels; the decoder reads one
// of them (File_LTC::decodeSamples), and in expect-breaks mode the break list is
// finished and both break reports are made, as a scan does.
//
// Header: byte 0 = LTC rate preference (bits 0-2), project rate (bits 3-6),
// expect breaks (bit 7); byte 1 = channel count 1-4 (bits 0-1), channel (bits 2-3),
// start of the scanned audio within the clip (bits 4-7, in 30-second steps).
//
// Checked besides crashes: every entry of a finished break list ends after it starts
// and the list ends at the clip's end; the XML report is well-formed and the JSON
// report reads back as what was written.

#include "fuzzsupport.h"

#include "ltc/file_ltc.h"
#include "timecode/timecode.h"

#include <cmath>
#include <vector>

using namespace kestrune;

namespace {

void checkBreaks(const LtcBreakList &list, double clipLength)
{
    if (list.empty())
        return;
    fuzz::require(list.back().endPos.value == clipLength, "the break list does not end at the clip's end");
    for (size_t i = 0; i < list.size(); ++i)
        fuzz::require(std::isfinite(list[i].startPos.value) && list[i].startPos.value <= list[i].endPos.value,
            "a break-list entry ends before it starts",
            QStringLiteral("entry %1: %2 to %3")
                .arg(i)
                .arg(list[i].startPos.value)
                .arg(list[i].endPos.value));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    LtcSettings settings;
    settings.ltcfps = QString::fromLatin1(kLtcRates[(data[0] & 7) % kLtcRates.size()]);
    settings.colorsystem = QString::fromLatin1(kProjectRates[((data[0] >> 3) & 15) % kProjectRates.size()]);
    settings.expectBreaks = (data[0] & 0x80) != 0;
    const size_t channels = (data[1] & 3) + 1;
    const size_t channel = ((data[1] >> 2) & 3) % channels;
    const double scannedFrom = 30.0 * (data[1] >> 4);

    const size_t total = (size - 2) / 2;
    std::vector<qint16> samples(total);
    for (size_t i = 0; i < total; ++i)
        samples[i] = static_cast<qint16>(data[2 + 2 * i] | (data[3 + 2 * i] << 8));
    if (total <= channel)
        return 0;
    const size_t count = (total - channel - 1) / channels + 1;

    File_LTC ltc(settings);
    ltc.tracklist = { static_cast<int>(channel) };
    ltc.ss = settings.expectBreaks ? 0 : scannedFrom;
    ltc.secondsToAdd = settings.expectBreaks ? scannedFrom : 0;
    try {
        if (ltc.decodeSamples(samples.data() + channel, count, channels) < 0)
            return 0;
    } catch (const LtcReadError &) {
        return 0;
    }
    const LtcScanResult found = ltc.getInfo();
    if (found.tcAsSeconds != kNoTime)
        fuzz::require(std::isfinite(found.tcAsSeconds) && found.ub.size() == 8,
            "a timecode was found without a finite start and user bits");
    if (!settings.expectBreaks)
        return 0;

    const double clipLength = scannedFrom + static_cast<double>(count) / File_LTC::kSampleRate;
    try {
        ltc.finishBreaks(clipLength);
    } catch (const TimecodeError &e) {
        fuzz::fail("the decoder's own labels and rates cannot be read", QString::fromUtf8(e.what()));
    }
    checkBreaks(ltc.breaklist, clipLength);
    json records;
    try {
        records = ltc.exportbreaks();
    } catch (const TimecodeError &e) {
        fuzz::fail("the break report cannot be made", QString::fromUtf8(e.what()));
    }
    const QByteArray jsonText = breakReportJson(records);
    const json back
        = json::parse(jsonText.constData(), jsonText.constData() + jsonText.size(), nullptr, false);
    fuzz::require(back == records, "the JSON break report does not read back");
    fuzz::requireWellFormedXml(breakReportXml(records), "the XML break report");
    return 0;
}
