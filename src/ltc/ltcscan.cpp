// SPDX-License-Identifier: GPL-3.0-or-later
#include "ltcscan.h"

#include "timecode/numtext.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace kestrune {

namespace {

    constexpr double kDay = 86400;

    double startPosition(const LtcScanInput &in)
    {
        if (in.expectBreaks || in.startfrom.contains(QLatin1String("start")))
            return 0;
        if (in.startfrom.contains(QLatin1String("middle")))
            return in.length / 2;
        double duration = 0;
        if (!parseNumber(in.scanduration, &duration))
            duration = 3;
        return in.length - duration;
    }

    int expectedSegments(double length)
    {
        if (!(length > 0))
            return 0;
        const double whole = std::floor(length / kSegmentSeconds);
        return static_cast<int>(whole) + (length == whole * kSegmentSeconds ? 0 : 1);
    }

    // The clip's name as the temporary files carry it: cut (at a whole character) so that
    // the longest of them, with "_bkwTmp000.wav", keeps to the 255 bytes a file name may
    // have. Each extraction writes into a folder of its own, so a cut name meets no other
    // clip's files.
    QString tempStem(const QString &basename)
    {
        constexpr qsizetype kMaxBytes = 255 - 14;
        QString stem = basename;
        while (stem.toUtf8().size() > kMaxBytes) {
            stem.chop(1);
            if (!stem.isEmpty() && stem.back().isHighSurrogate())
                stem.chop(1);
        }
        return stem;
    }

} // namespace

QString ltcMergeFilter(const QList<ScanStream> &streams)
{
    // Every channel goes through as a mono stream labelled front left, so that the
    // layouts amerge sees all overlap: it then keeps its inputs in order. Merging the
    // streams as they are lets amerge sort channels of disjoint layouts by speaker
    // position (mono FC before stereo FL FR comes out FL, FR, FC), and channel numbers
    // would no longer be the stream order the in-process reader, the waveform and the
    // render's patch count in.
    QString filter;
    QString labels;
    int inputs = 0;
    for (const ScanStream &s : streams) {
        for (int c = 0; c < s.channels; ++c) {
            filter += QStringLiteral("[%1]channelmap=%2-0:channel_layout=0x1[a%3];")
                          .arg(s.spec)
                          .arg(c)
                          .arg(inputs);
            labels += QStringLiteral("[a%1]").arg(inputs);
            ++inputs;
        }
    }
    return filter + labels + QStringLiteral("amerge=inputs=%1,volume=3dB").arg(inputs);
}

LtcScanPlan planLtcScan(const LtcScanInput &in)
{
    LtcScanPlan plan;
    const double ss = startPosition(in);
    if (ss == 0 && (in.expectBreaks || in.startfrom.contains(QLatin1String("start")))) {
        plan.ss = 0;
        plan.ssText = QStringLiteral("0");
    } else if (ss < 0 || std::isnan(ss)) {
        // a clip shorter than the scan duration is scanned from its start
        plan.ss = 0;
        plan.ssText = QStringLiteral("0");
    } else {
        plan.ss = ss;
        plan.ssText = numText(ss);
    }

    const QDir folder(in.tempFolder);
    plan.program = in.ffmpeg;
    plan.arguments = { QStringLiteral("-hide_banner"), QStringLiteral("-ss"), plan.ssText,
        QStringLiteral("-i"), in.fullpath, QStringLiteral("-filter_complex"), ltcMergeFilter(in.streams),
        QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), QStringLiteral("-ar"), QStringLiteral("48000") };
    if (!in.expectBreaks) {
        plan.arguments << QStringLiteral("-t") << in.scanduration;
        plan.outputPath = folder.filePath(tempStem(in.basename) + QStringLiteral("_bkwTmp.wav"));
        plan.tempfiles = QStringList { plan.outputPath };
    } else {
        plan.arguments << QStringLiteral("-f") << QStringLiteral("segment") << QStringLiteral("-segment_time")
                       << QStringLiteral("300");
        // The segment muxer reads every "%" of its file name as the start of a number
        // pattern: a "%" of the clip's name (or of the folder) is written "%%".
        const QString stem = folder.filePath(tempStem(in.basename) + QStringLiteral("_bkwTmp"));
        plan.outputPath
            = QString(stem).replace(QLatin1Char('%'), QLatin1String("%%")) + QStringLiteral("%03d.wav");
        const int n = expectedSegments(in.length);
        for (int k = 0; k < n; ++k)
            plan.tempfiles << stem + QStringLiteral("%1").arg(k, 3, 10, QLatin1Char('0'))
                    + QStringLiteral(".wav");
    }
    plan.arguments << plan.outputPath << QStringLiteral("-y");
    return plan;
}

std::optional<double> extractedSeconds(const QString &path)
{
    try {
        const WavLayout w = readWavLayout(path);
        if (w.channels <= 0)
            return std::nullopt;
        const qint64 frames = w.dataSize / (2 * static_cast<qint64>(w.channels));
        return static_cast<double>(frames) / File_LTC::kSampleRate;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

bool searchLtcChannels(File_LTC &reader, const QString &path, int preferred, int numchan,
    const std::function<void()> &beforeEach)
{
    return searchLtcChannels(
        reader, preferred, numchan, [&path](File_LTC &r, int) { r.getFiletc(path); }, beforeEach);
}

bool searchLtcChannels(File_LTC &reader, int preferred, int numchan,
    const std::function<void(File_LTC &, int channel)> &decode, const std::function<void()> &beforeEach)
{
    std::vector<int> order = ltcChannelOrder(preferred, numchan);
    while (!order.empty()) {
        if (beforeEach)
            beforeEach();
        reader.tracklist = order;
        const int channel = order.front();
        bool found = false;
        try {
            decode(reader, channel);
            found = reader.tcFound;
        } catch (const std::exception &) {
            found = false; // a channel that cannot be decoded carries no LTC
        }
        if (found) {
            reader.ltctrack = channel;
            break;
        }
        order.erase(order.begin());
    }
    if (reader.tcFound && reader._tcAsSeconds < 0)
        reader._tcAsSeconds += kDay; // the previous day's time, before midnight
    return reader.tcFound;
}

LtcDecodeOutcome finishLtcDecode(
    File_LTC &reader, const LtcDecodeInput &in, const std::function<void(const QString &)> &status)
{
    auto say = [&status](const QString &text) {
        if (status)
            status(text);
    };
    LtcDecodeOutcome out;
    if (in.settings.expectBreaks && !reader.breaklist.empty()) {
        try {
            reader.finishBreaks(in.clipLength);
            say(QStringLiteral("This clip should be analyzed"));
            const QString error = reader.writeBreakReports(in.reportFolder, in.reportBasename);
            if (!error.isEmpty()) {
                out.reportError = error;
                say(QStringLiteral("The break reports could not be written: ") + error);
            }
        } catch (const std::exception &e) {
            out.reportError = QString::fromUtf8(e.what());
            say(QStringLiteral("The break reports could not be written: ") + out.reportError);
        }
    }
    out.result = reader.getInfo();
    return out;
}

LtcDecodeOutcome decodeLtcSamples(const qint16 *samples, qint64 frames, int channels, const LtcDecodeInput &in)
{
    File_LTC reader(in.settings);
    reader.ss = in.ss;
    searchLtcChannels(reader, in.preferredTrack, in.numchan, [&](File_LTC &r, int channel) {
        if (channel < 0 || channel >= channels)
            throw LtcReadError(QStringLiteral("channel %1 does not exist (the audio has %2)").arg(channel).arg(channels));
        r.decodeSamples(samples + channel, static_cast<size_t>(std::max<qint64>(frames, 0)), static_cast<size_t>(channels));
    });
    return finishLtcDecode(reader, in);
}

LtcScanDecoder::LtcScanDecoder(const LtcDecodeInput &in, std::function<void(const QString &)> status)
    : m_in(in)
    , m_status(std::move(status))
    , m_reader(in.settings)
{
    m_reader.ss = in.ss;
}

void LtcScanDecoder::say(const QString &text) const
{
    if (m_status)
        m_status(text);
}

void LtcScanDecoder::decodeFile(const QStringList &tempfiles, qsizetype k)
{
    const QString count = QString::number(tempfiles.size());
    if (k == 0) {
        // channel search on the first file
        if (tempfiles.isEmpty()) {
            say(QStringLiteral("Scanning tempfile 1 of ") + count + QStringLiteral(" temp files."));
            return;
        }
        searchLtcChannels(m_reader, tempfiles.first(), m_in.preferredTrack, m_in.numchan,
            [&] { say(QStringLiteral("Scanning tempfile 1 of ") + count + QStringLiteral(" temp files.")); });
        return;
    }
    // a further segment file, on the channel found, at its real position
    m_reader.secondsToAdd += extractedSeconds(tempfiles[k - 1]).value_or(kSegmentSeconds);
    say(QStringLiteral("Scanning tempfile ") + QString::number(k + 1) + QStringLiteral(" of ") + count
        + QStringLiteral(" temp files."));
    m_reader.tracklist = { m_reader.ltctrack };
    try {
        m_reader.getFiletc(tempfiles[k]);
    } catch (const std::exception &) {
        // a segment that cannot be read adds no runs; the gap shows in the report
    }
}

bool LtcScanDecoder::wants(const QStringList &tempfiles, qsizetype k) const
{
    if (k == 0)
        return true;
    return m_reader.tcFound && m_in.settings.expectBreaks && k < tempfiles.size();
}

void LtcScanDecoder::decodeCompleted(const QStringList &tempfiles)
{
    // file k is complete once file k + 1 exists
    while (
        m_next + 1 < tempfiles.size() && wants(tempfiles, m_next) && QFileInfo::exists(tempfiles[m_next + 1]))
        decodeFile(tempfiles, m_next++);
}

LtcDecodeOutcome LtcScanDecoder::finish(QStringList &tempfiles)
{
    if (!tempfiles.isEmpty() && !QFileInfo::exists(tempfiles.last()))
        tempfiles.removeLast();
    if (m_next == 0) {
        decodeFile(tempfiles, 0);
        m_next = 1;
    }
    for (; wants(tempfiles, m_next); ++m_next)
        decodeFile(tempfiles, m_next);

    return finishLtcDecode(m_reader, m_in, m_status);
}

LtcDecodeOutcome decodeLtcScan(
    QStringList &tempfiles, const LtcDecodeInput &in, const std::function<void(const QString &)> &status)
{
    LtcScanDecoder decoder(in, status);
    return decoder.finish(tempfiles);
}

} // namespace kestrune
