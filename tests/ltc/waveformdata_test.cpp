// SPDX-License-Identifier: GPL-3.0-or-later
// The waveform window's data: decibel levels, the point of each sample in its
// channel strip, and which bytes of a WAV file are read for drawing.
#include "ltc/waveformdata.h"
#include "ltc_test_audio.h"
#include "testfiles.h"

#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace kestrune;
using namespace ltctest;
using kestrune::test::writeFile;

namespace {

// ---------------------------------------------------------------------------
// Levels

struct DbCase {
    int value;
    double db;
};

TEST(WaveformDb, Table)
{
    const DbCase cases[] = {
        { 0, -60.0 }, // silence is -60, not -infinity
        { 32767, 0.0 }, { 16384, -6.020334836919244 }, { -16384, -6.020334836919244 }, // the magnitude counts
        { 32, -60.20573405643586 }, { 1, -90.30873362283398 },
        { -32768, 0.0002650763603796116 }, // a hair above full scale
    };
    for (const DbCase &c : cases)
        EXPECT_NEAR(waveformDb(c.value), c.db, 1e-9) << "value " << c.value;
}

// ---------------------------------------------------------------------------
// Points

QByteArray interleavedBytes(const Samples &s)
{
    QByteArray b(static_cast<qsizetype>(s.size() * 2), '\0');
    for (size_t i = 0; i < s.size(); ++i)
        qToLittleEndian(s[i], b.data() + 2 * i);
    return b;
}

struct CentreCase {
    int height, numchan;
    std::vector<int> rows;
};

TEST(WaveformCentreLine, StripsShareTheHeightAndRowsAreTruncated)
{
    const CentreCase cases[] = {
        { 200, 2, { 50, 150 } }, // a quarter and three quarters
        { 101, 2, { 25, 75 } }, // c = 50.5: 25.25 and 75.75
        { 200, 3, { 33, 100, 166 } },
        { 200, 1, { 100 } },
    };
    for (const CentreCase &c : cases)
        for (int i = 0; i < c.numchan; ++i)
            EXPECT_EQ(waveformCentreLine(c.height, c.numchan, i), c.rows[static_cast<size_t>(i)])
                << c.height << " px, " << c.numchan << " channels, channel " << i;
}

struct PointCase {
    const char *what;
    int channel;
    qint16 sample;
    int y;
};

TEST(WaveformTrace, PointOfEachSampleInTwoChannels)
{
    // 200 px high, two channels: strips of 100 px, centre lines at 50 and 150;
    // full scale lies 50 px from the line
    const PointCase cases[] = {
        { "full scale, half a strip above", 0, 32767, 0 },
        { "-32767, half a strip below", 0, -32767, 100 },
        { "-32768 stays in its strip", 0, -32768, 99 },
        { "16384, 0.45 strip above", 0, 16384, 5 }, // 50 - 44.98
        { "-16384, 0.45 strip below", 0, -16384, 94 }, // 50 + 44.98
        { "32 is -60 dB, on the line", 0, 32, 50 },
        { "-32 on the line", 0, -32, 50 },
        { "33 lies a fraction above: the row is truncated", 0, 33, 49 }, // 49.95
        { "-33 lies a fraction below", 0, -33, 50 }, // 50.05
        { "full scale on the second channel", 1, 32767, 100 },
        { "16384 on the second channel", 1, 16384, 105 },
        { "-16384 on the second channel", 1, -16384, 194 },
        { "-32767 on the second channel, at the bottom", 1, -32767, 200 },
    };
    // one frame per case, the other channel silent
    Samples interleaved;
    for (const PointCase &c : cases) {
        interleaved.push_back(c.channel == 0 ? c.sample : qint16(0));
        interleaved.push_back(c.channel == 1 ? c.sample : qint16(0));
    }
    const QByteArray ba = interleavedBytes(interleaved);
    const QList<QPoint> trace[2] = { waveformTrace(ba, 2, 0, 1000, 200), waveformTrace(ba, 2, 1, 1000, 200) };
    const int lines[2] = { 50, 150 };
    const qsizetype n = static_cast<qsizetype>(std::size(cases));
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(trace[i].size(), n + 1) << "channel " << i;
        EXPECT_EQ(trace[i][0], QPoint(-1, lines[i])) << "the trace starts left of the picture";
    }
    for (qsizetype k = 0; k < n; ++k) {
        const PointCase &c = cases[k];
        EXPECT_EQ(trace[c.channel][k + 1], QPoint(static_cast<int>(k), c.y)) << c.what;
        EXPECT_EQ(trace[1 - c.channel][k + 1], QPoint(static_cast<int>(k), lines[1 - c.channel]))
            << c.what << ": the silent channel";
    }
}

TEST(WaveformTrace, OnePointPerColumnWhileTheBytesLast)
{
    // 3 frames of 2 channels, then the first sample of a fourth frame
    const QByteArray ba = interleavedBytes({ 1, 2, 3, 4, 5, 6, 7 });
    struct Case {
        int channel, width;
        qsizetype points; // the start point included
    } cases[] = {
        { 0, 100, 5 }, // 4 samples
        { 1, 100, 4 }, // the fourth frame stops before its channel-1 sample
        { 0, 2, 3 }, // only as many as the picture is wide
        { 0, 0, 1 }, { 2, 100, 0 }, // no such channel
    };
    for (const Case &c : cases) {
        const QList<QPoint> p = waveformTrace(ba, 2, c.channel, c.width, 100);
        ASSERT_EQ(p.size(), c.points) << "channel " << c.channel << ", width " << c.width;
        for (qsizetype k = 1; k < p.size(); ++k)
            EXPECT_EQ(p[k].x(), k - 1);
    }
    EXPECT_TRUE(waveformTrace(QByteArray(), 2, 0, 100, 100).size() == 1);
    EXPECT_TRUE(waveformTrace(ba, 0, 0, 100, 100).isEmpty());
}

// ---------------------------------------------------------------------------
// Reading

// Two channels at 48 kHz; frame f holds f & 0x7fff on channel 0 and -(f & 0x7fff) on channel 1.
Samples rampFrames(int frames)
{
    Samples s;
    for (int f = 0; f < frames; ++f) {
        s.push_back(static_cast<qint16>(f & 0x7fff));
        s.push_back(static_cast<qint16>(-(f & 0x7fff)));
    }
    return s;
}

TEST(WaveformRead, StartsOneSecondInAndReadsOnlyWhatCanBeDrawn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Samples all = rampFrames(72000); // 1.5 s
    const QString path = dir.filePath("clip_bkwTmp.wav");
    writeWav(path, all, 2);

    struct Case {
        qint64 maxFrames;
        qint64 frames;
    } cases[] = {
        { 500, 500 }, // a 500 px window reads 500 frames, not the 24000 left
        { 24000, 24000 },
        { 100000, 24000 }, // up to the end of the payload
        { 0, 0 },
    };
    for (const Case &c : cases) {
        const WaveformSamples s = readWaveformSamples(path, c.maxFrames);
        EXPECT_EQ(s.numchan, 2);
        ASSERT_EQ(s.ba.size(), c.frames * 4) << "at most " << c.maxFrames << " frames";
        const Samples expected(all.begin() + 96000, all.begin() + 96000 + c.frames * 2);
        EXPECT_EQ(s.ba, interleavedBytes(expected)) << "at most " << c.maxFrames << " frames";
    }
}

TEST(WaveformRead, OneSecondOrLessGivesNoSamples)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int frames : { 0, 47999, 48000 }) {
        const QString path = dir.filePath(QStringLiteral("short%1.wav").arg(frames));
        writeWav(path, rampFrames(frames), 2);
        const WaveformSamples s = readWaveformSamples(path, 500);
        EXPECT_EQ(s.numchan, 2) << frames << " frames";
        EXPECT_TRUE(s.ba.isEmpty()) << frames << " frames";
    }
}

TEST(WaveformRead, UnreadableFilesAreErrors)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString missing = dir.filePath("missing.wav");
    try {
        readWaveformSamples(missing, 500);
        ADD_FAILURE() << "a missing file was read";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find(missing.toStdString()), std::string::npos) << e.what();
    }
    const QString text = dir.filePath("text.wav");
    ASSERT_TRUE(writeFile(text, QByteArray("not a WAV file at all, only some text")));
    EXPECT_THROW(readWaveformSamples(text, 500), std::runtime_error);
}

} // namespace
