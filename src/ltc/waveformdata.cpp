// SPDX-License-Identifier: GPL-3.0-or-later
#include "waveformdata.h"

#include "ltcdecoder.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace kestrune {

WaveformSamples readWaveformSamples(const QString &path, qint64 maxFrames)
{
    const WavLayout layout = readWavLayout(path);
    WaveformSamples s;
    s.numchan = layout.channels;

    const qint64 frameBytes = 2 * static_cast<qint64>(layout.channels);
    const qint64 available = layout.dataSize - layout.byteRate;
    const qint64 wanted = std::max<qint64>(0, maxFrames) * frameBytes;
    const qint64 count = std::min(available, wanted);
    if (count <= 0)
        return s;

    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw LtcReadError(QStringLiteral("%1: cannot open the file (%2)").arg(path, f.errorString()));
    const qint64 start = layout.dataOffset + layout.byteRate;
    s.ba.resize(static_cast<qsizetype>(count));
    if (!f.seek(start) || f.read(s.ba.data(), count) != count)
        throw LtcReadError(QStringLiteral("%1: read error at byte %2").arg(path).arg(start));
    return s;
}

double waveformDb(int value)
{
    if (value == 0)
        return -60.0;
    return 20.0 * std::log10(std::abs(static_cast<double>(value)) / 32767.0);
}

namespace {

    double stripHeight(int height, int numchan)
    {
        return static_cast<double>(height) / numchan;
    }

    int centreLine(double c, int channel)
    {
        return static_cast<int>(c / 2 + c * channel);
    }

} // namespace

int waveformCentreLine(int height, int numchan, int channel)
{
    if (numchan <= 0)
        return 0;
    return centreLine(stripHeight(height, numchan), channel);
}

QList<QPoint> waveformTrace(const QByteArray &ba, int numchan, int channel, int width, int height)
{
    QList<QPoint> points;
    if (numchan <= 0 || channel < 0 || channel >= numchan)
        return points;
    const double c = stripHeight(height, numchan);
    const int yi = centreLine(c, channel);
    const qint64 step = 2 * static_cast<qint64>(numchan);
    const qint64 first = 2 * static_cast<qint64>(channel);
    const qint64 bytes = ba.size();
    const qint64 frames = first + 2 <= bytes ? (bytes - first - 2) / step + 1 : 0;
    const qint64 n = std::min<qint64>(std::max(width, 0), frames);

    points.reserve(static_cast<qsizetype>(n + 1));
    points.append(QPoint(-1, yi));
    for (qint64 k = 0; k < n; ++k) {
        const qint16 sample = qFromLittleEndian<qint16>(ba.constData() + first + step * k);
        const double a = std::min(std::abs(waveformDb(sample)), 60.0);
        const double d = (60.0 - a) * c / 120.0;
        const double y = sample > 0 ? yi - d : yi + d;
        points.append(QPoint(static_cast<int>(k), static_cast<int>(y)));
    }
    return points;
}

} // namespace kestrune
