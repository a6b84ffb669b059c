// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the waveform window draws: the first samples one second into the LTC
// reader's temporary WAV file, one horizontal strip per channel, each sample on a
// decibel scale.
//
// Geometry of a w x h picture with n channels: a strip is c = h / n pixels high
// (a real number); the centre line of channel i lies at trunc(c / 2 + c * i). A
// sample s is drawn at column k (its index) and at a distance
// d = (60 - min(|db(s)|, 60)) * c / 120 from the centre line, above it when s is
// positive, below it otherwise; the row is truncated to an integer. Full scale
// lies half a strip from the line, -60 dB (|s| <= 32) on it.
//
// Samples are 16-bit signed little-endian, interleaved: sample k of channel i is
// at byte 2i + 2nk.

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QString>
#include <QtGlobal>

namespace kestrune {

// The samples of one WAV file as the window holds them.
struct WaveformSamples {
    int numchan = 0; // channel count of the "fmt " chunk
    // "data" payload bytes from one byte-rate's worth (one second) after its start;
    // empty when the payload is no longer than that
    QByteArray ba;
};

// Reads at most `maxFrames` sample frames (2 * channels bytes each) starting one
// byte rate after the start of the "data" payload of the WAV file at `path`, never
// the rest of the file. Throws LtcReadError (a std::runtime_error naming the file)
// when the file cannot be opened or read as WAV.
WaveformSamples readWaveformSamples(const QString &path, qint64 maxFrames);

// Level of a sample in decibels relative to full scale (32767): -60 for 0,
// otherwise 20 * log10(|value| / 32767).
double waveformDb(int value);

// Row of the centre line of `channel` in a picture `height` pixels high.
int waveformCentreLine(int height, int numchan, int channel);

// The trace of `channel` as a polyline: (-1, centre line) first, then one point
// per sample k = 0, 1, ... while k < width and the sample's bytes lie within `ba`.
// Empty when numchan or channel are out of range.
QList<QPoint> waveformTrace(const QByteArray &ba, int numchan, int channel, int width, int height);

} // namespace kestrune
