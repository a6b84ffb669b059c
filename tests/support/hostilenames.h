// SPDX-License-Identifier: GPL-3.0-or-later
// File and folder names that have tripped a shell, a URI, XML, a filter graph or a format
// pattern, and paths near the system's limits: the tree both hostile-name tests (the
// command-line front and the window) put their clips in.
#pragma once

#include "fftools.h"

#include <QDir>
#include <QDirIterator>
#include <QString>
#include <QStringList>

#include <cmath>
#include <set>

namespace kestrune::test::hostile {

inline const QString kHostile = QStringLiteral("it's \"so\" & <b> 100%41 #1 é ß 日本");

// A name of exactly `bytes` UTF-8 bytes: `head`, the hostile text, then "x" up to the length.
inline QString padded(const QString &head, qsizetype bytes)
{
    QString name = head + kHostile + QLatin1Char(' ');
    while (name.toUtf8().size() < bytes)
        name += QLatin1Char('x');
    return name;
}

// Twelve nested folders of 240 bytes each (about 2900 bytes), then a 250-byte file name
// (255 is the limit).
inline QString longPath(const QString &ext)
{
    QStringList parts;
    for (int k = 1; k <= 12; ++k)
        parts << padded(QStringLiteral("%1 ").arg(k), 240);
    return parts.join(QLatin1Char('/')) + QLatin1Char('/') + padded(QString(), 250 - ext.size()) + ext;
}

// The clips, relative to the tree's root: a camera "-i.mov" in a folder "-y", one on the long
// path, recorders "-y.wav" and one on the long path, and a camera clip to sync.
inline const QString kCam = QStringLiteral("ltc/-y/") + kHostile + QStringLiteral("/-i.mov");
inline const QString kLongCam = QStringLiteral("ltc/") + longPath(QStringLiteral(".mov"));
inline const QString kRec = QStringLiteral("rec/-y.wav");
inline const QString kLongRec = QStringLiteral("rec/") + longPath(QStringLiteral(".wav"));
inline const QString kSlave
    = QStringLiteral("rec/-y/") + kHostile + QLatin1Char('/') + kHostile + QStringLiteral(".mov");

// Every file below `folder`, by its path relative to it (to find files a run left behind).
inline std::set<QString> filesBelow(const QString &folder)
{
    std::set<QString> out;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.insert(root.relativeFilePath(it.next()));
    return out;
}

// The root mean square of the second channel of a file's sound (decoded by FFmpeg, as
// stereo at 48 kHz) from `from` to `to` seconds: where a joined recording lies.
inline double secondChannelRms(const QString &path, double from, double to)
{
    const ToolRun r = runFfmpeg(
        { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-map"),
            QStringLiteral("0:a:0"), QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-ar"),
            QStringLiteral("48000"), QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-") });
    const auto *v = reinterpret_cast<const float *>(r.out.constData());
    const qsizetype frames = r.out.size() / qsizetype(2 * sizeof(float));
    double sum = 0;
    int n = 0;
    for (qsizetype i = qsizetype(from * 48000); i < qsizetype(to * 48000) && i < frames; ++i, ++n)
        sum += double(v[2 * i + 1]) * v[2 * i + 1];
    return n ? std::sqrt(sum / n) : 0.0;
}

} // namespace kestrune::test::hostile
