// SPDX-License-Identifier: GPL-3.0-or-later
#include "tcwrite.h"

#include "clipinfo.h"
#include "mediakind.h"
#include "container/editfile.h"
#include "mediaparser.h"
#include "mxfreader.h"
#include "qtrewrite.h"

#include "prefs/prefkeys.h"
#include "prefs/prefs.h"
#include "timecode/timecode.h"
#include "tools/ffrun.h"
#include "tools/processjob.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>
#include <memory>

namespace kestrune {

namespace {

    constexpr int kTemplateTimeoutMs = 120000;
    constexpr double kDay = 86400.0;

    TcWriteResult notAltered(const QString &why)
    {
        TcWriteResult r;
        r.why = why;
        return r;
    }

} // namespace

QString timecodeRateForFile(const QString &ownRate, const std::optional<QString> &ltcRate)
{
    auto speed = [](QString r) { return r.endsWith(QLatin1Char('d')) ? r.chopped(1) : r; };
    if (ltcRate && speed(*ltcRate) == speed(ownRate) && speed(ownRate).contains(QLatin1Char('.')))
        return *ltcRate;
    return ownRate;
}

std::optional<QString> mxfTimecodeRate(int roundedBase, const QString &ownRate)
{
    const bool drop = ownRate.endsWith(QLatin1Char('d'));
    const QString speed = drop ? ownRate.chopped(1) : ownRate;
    struct Slowed {
        int base;
        const char *text;
        bool dropAllowed;
    };
    static constexpr Slowed slowed[] = { { 24, "23.976", false }, { 30, "29.97", true }, { 48, "47.952", false },
        { 60, "59.94", true } };
    for (const Slowed &s : slowed)
        if (s.base == roundedBase && speed == QLatin1String(s.text))
            return QString::fromLatin1(s.text) + (drop && s.dropAllowed ? QStringLiteral("d") : QString());
    switch (roundedBase) {
    case 24:
    case 25:
    case 30:
    case 48:
    case 50:
    case 60:
        return QString::number(roundedBase);
    default:
        return std::nullopt;
    }
}

double startForFile(double start, double offset)
{
    if (start < 0)
        return -1;
    double s = std::fmod(start + offset, kDay);
    if (s < 0)
        s += kDay;
    return s;
}

bool writeMxfTimecode(const QString &path, quint64 frames, bool drop, const QList<qint64> &tcPositions,
    const QList<qint64> &dropPositions, QString *why)
{
    auto fail = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    if (tcPositions.isEmpty())
        return fail(QStringLiteral("no start timecode found in the MXF header"));
    // The positions were found when the clip was read; the file must still hold its
    // timecode there.
    try {
        const Mediaparser fresh(path);
        if (fresh.mxftcpos != tcPositions || fresh.mxfdroppos != dropPositions)
            return fail(QStringLiteral("the file has changed since it was read; take it in again"));
    } catch (const ClipError &e) {
        return fail(e.why());
    }
    EditFile f(path);
    if (!f.isOpen())
        return fail(QStringLiteral("not writable (%1)").arg(f.errorString()));
    for (qint64 p : tcPositions)
        if (!f.be<quint64>(p))
            return fail(QStringLiteral("a timecode position lies outside the file"));
    for (qint64 p : dropPositions) {
        const auto b = f.bytesAt(p, 1);
        if (!b || static_cast<uchar>(b->at(0)) > 1)
            return fail(QStringLiteral("a drop-frame position does not hold a flag"));
    }
    QByteArray value(8, '\0');
    qToBigEndian<quint64>(frames, value.data());
    const QByteArray flag(1, drop ? '\1' : '\0');
    // the old bytes, to put back when a write fails part way: the header and footer
    // copies never disagree
    QList<std::pair<qint64, QByteArray>> old;
    for (qint64 p : tcPositions)
        old.append({ p, *f.bytesAt(p, 8) });
    for (qint64 p : dropPositions)
        old.append({ p, *f.bytesAt(p, 1) });
    for (int k = 0; k < old.size(); ++k) {
        const bool isFlag = k >= tcPositions.size();
        if (!f.writeAt(old[k].first, isFlag ? flag : value)) {
            const QString error = f.errorString();
            for (int j = k; j >= 0; --j)
                f.writeAt(old[j].first, old[j].second);
            f.sync();
            return fail(
                QStringLiteral("writing the %1 failed (%2)")
                    .arg(isFlag ? QStringLiteral("drop-frame flag") : QStringLiteral("start timecode"),
                        error));
        }
    }
    if (!f.sync())
        return fail(QStringLiteral("writing the start timecode failed (%1)").arg(f.errorString()));
    return true;
}

TcWriteResult ClipInfo::setTC(double newStart)
{
    if (!destructiveChangeAllowed)
        return notAltered(notAlterable.isEmpty() ? QString::fromLatin1(kWhyNotAlterable) : notAlterable);
    if (newStart < 0)
        return notAltered(QString::fromLatin1(kWhyStartUnknown));
    const MediaKind *kind = mediaKindOf(ext);
    if (!kind || !kind->alterable)
        return notAltered(kindRefusal(ext));
    if (kind->container == Container::Mxf)
        return setmxf(newStart);

    Prefs &prefs = host->prefs();
    const QString projectRate = prefs.text(prefkey::colorsystem);
    if (kind->container == Container::Wave) {
        TcWriteResult r;
        r.altered = setsam(newStart, &r.why);
        if (r.altered) {
            if (const auto shown = readBackTimeReference(&r.why))
                r.timecode = *shown;
        }
        return r;
    }

    // QuickTime family: the template first, then the rewrite. The new track counts at
    // the file's own rate, which FFmpeg takes from the video stream.
    const double start = startForFile(newStart, prefs.number(prefkey::masteroffset));
    const QString ownRate
        = fps && !fps->isEmpty() && *fps != QLatin1String("unknown") ? *fps : projectRate;
    QString rate = timecodeRateForFile(ownRate, ltcfps);
    QString tcText;
    qint64 frameNumber = 0;
    try {
        const Timecode newTc = Timecode::fromSeconds(rate, start);
        tcText = newTc.toString();
        frameNumber = newTc.frame_number();
    } catch (const std::exception &e) {
        return notAltered(QString::fromUtf8(e.what()));
    }
    std::unique_ptr<QTemporaryDir> ownDir;
    QString tempDir = host->tempFolder();
    if (tempDir.isEmpty()) {
        ownDir = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("kestrune-XXXXXX")));
        if (!ownDir->isValid())
            return notAltered(QStringLiteral("template failed: no temporary folder"));
        tempDir = ownDir->path();
    }
    const QString templatePath = QDir(tempDir).filePath(QStringLiteral("temptrashdeleteme.mov"));
    QFile::remove(templatePath); // a template left from another clip must never be read
    RunOptions options;
    options.hideWindow = true;
    options.timeoutMs = kTemplateTimeoutMs;
    options.captureStdout = false;
    const RunResult run = runBlocking(prefs.text(prefkey::FFmpeg),
        qtTemplateArguments(QFileInfo(fullpath).absoluteFilePath(), tcText, basename, templatePath), options);
    if (!QFileInfo(templatePath).isFile() || QFileInfo(templatePath).size() == 0) {
        QString detail
            = run.started ? logTail(run.errorText()) : QStringLiteral("FFmpeg could not be started");
        return notAltered(QStringLiteral("template failed")
            + (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail));
    }
    QString why;
    const std::optional<QtTemplateTrack> track = readTemplateTrack(templatePath, &why);
    if (!track)
        return notAltered(why);
    if (track->rate.isEmpty())
        return notAltered(QStringLiteral("the new timecode track would count at a rate this program does not "
                                         "know"));
    if (track->rate != rate) {
        // FFmpeg counts at the picture's real rate where the probe saw another one
        rate = track->rate;
        try {
            frameNumber = Timecode::fromSeconds(rate, start).frame_number();
        } catch (const std::exception &e) {
            return notAltered(QString::fromUtf8(e.what()));
        }
    }
    if (!writeQtTimecode(fullpath, static_cast<quint32>(frameNumber), *track, &why))
        return notAltered(why);
    try {
        parsed = Mediaparser(fullpath);
    } catch (const ClipError &) {
        // the file was written; the next intake reads it again
    }
    TcWriteResult r;
    r.altered = true;
    if (const auto shown = readQtTimecode(fullpath, &why))
        r.timecode = *shown;
    else
        r.why = QStringLiteral("written, but its timecode cannot be read back: ") + why;
    return r;
}

TcWriteResult ClipInfo::setmxf(double newStart)
{
    if (newStart < 0)
        return notAltered(QString::fromLatin1(kWhyStartUnknown));
    // the drop-frame flag comes from the clip's own rate, known once it is probed
    if (fps == QLatin1String("unknown"))
        return notAltered(QString::fromLatin1(kWhyStillProbing));
    Prefs &prefs = host->prefs();
    const QString ownRate = fps ? *fps : prefs.text(prefkey::colorsystem);
    TcWriteResult r;
    qint64 frames = 0;
    QString rate;
    try {
        // The start is counted at the rate of the file's own timecode components: a
        // frame count at another rate would be another time of day.
        const MxfReader mxf(fullpath);
        std::optional<int> base;
        for (const MxfTimecodeComponent &c : mxf.timecodes) {
            if (!c.roundedBase)
                continue;
            if (base && *base != *c.roundedBase)
                return notAltered(QStringLiteral("its timecode components count at %1 and %2 frames a second")
                                      .arg(*base)
                                      .arg(*c.roundedBase));
            base = *c.roundedBase;
        }
        const QString fileRate = base ? mxfTimecodeRate(*base, ownRate).value_or(QString()) : ownRate;
        if (fileRate.isEmpty())
            return notAltered(QStringLiteral("its timecode counts %1 frames a second, which is no frame rate this "
                                             "program knows")
                                  .arg(*base));
        rate = timecodeRateForFile(fileRate, ltcfps);
        frames = Timecode::fromSeconds(rate, startForFile(newStart, prefs.number(prefkey::masteroffset)))
                     .frame_number();
    } catch (const std::exception &e) {
        return notAltered(QString::fromUtf8(e.what()));
    }
    const bool drop = rate.contains(QLatin1Char('d'));
    r.altered = writeMxfTimecode(fullpath, static_cast<quint64>(frames), drop, mxftcpos, mxfdroppos, &r.why);
    if (!r.altered)
        return r;
    // what the file holds now
    try {
        const MxfReader fresh(fullpath);
        if (fresh.timecodes.isEmpty() || !fresh.timecodes.first().start)
            throw ClipError(fullpath, QStringLiteral("no start timecode"));
        const MxfTimecodeComponent &c = fresh.timecodes.first();
        QString shownRate = rate;
        if (c.drop && *c.drop != drop)
            shownRate = *c.drop ? rate + QLatin1Char('d') : rate.chopped(1);
        r.timecode = Timecode::fromFrames(shownRate, static_cast<double>(*c.start)).toString();
    } catch (const std::exception &e) {
        r.why = QStringLiteral("written, but its timecode cannot be read back: ") + QString::fromUtf8(e.what());
    }
    return r;
}

TcWriteResult ClipInfo::revert()
{
    TcWriteResult r;
    r.altered = revertQtMovie(fullpath, &r.why);
    if (r.altered)
        r.timecode = readQtTimecode(fullpath).value_or(QString()); // a movie without timecode shows none
    try {
        parsed = Mediaparser(fullpath);
    } catch (const ClipError &) {
    }
    return r;
}

} // namespace kestrune
