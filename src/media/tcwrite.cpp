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

bool writeMxfTimecode(const QString &path, const QList<MxfStartWrite> &writes, QString *why)
{
    auto fail = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    if (writes.isEmpty())
        return fail(QStringLiteral("no start timecode found in the MXF header metadata"));
    EditFile f(path);
    if (!f.isOpen())
        return fail(QStringLiteral("not writable (%1)").arg(f.errorString()));
    // the old bytes, to put back when a write fails part way or the file does not read
    // back as meant
    QList<std::pair<qint64, QByteArray>> old;
    QList<std::pair<qint64, QByteArray>> now;
    for (const MxfStartWrite &w : writes) {
        const auto value = f.bytesAt(w.startPos, 8);
        if (!value)
            return fail(QStringLiteral("a timecode position lies outside the file"));
        QByteArray bytes(8, '\0');
        qToBigEndian<quint64>(static_cast<quint64>(w.start), bytes.data());
        old.append({ w.startPos, *value });
        now.append({ w.startPos, bytes });
        if (w.dropPos) {
            const auto b = f.bytesAt(*w.dropPos, 1);
            if (!b || static_cast<uchar>(b->at(0)) > 1)
                return fail(QStringLiteral("a drop-frame position does not hold a flag"));
            old.append({ *w.dropPos, *b });
            now.append({ *w.dropPos, QByteArray(1, w.drop ? '\1' : '\0') });
        }
    }
    auto putBack = [&](qsizetype upTo) {
        for (qsizetype j = upTo; j >= 0; --j)
            f.writeAt(old[j].first, old[j].second);
        f.sync();
    };
    for (qsizetype k = 0; k < now.size(); ++k) {
        if (!f.writeAt(now[k].first, now[k].second)) {
            const QString error = f.errorString();
            putBack(k);
            return fail(QStringLiteral("writing the %1 failed (%2)")
                            .arg(now[k].second.size() == 1 ? QStringLiteral("drop-frame flag")
                                                           : QStringLiteral("start timecode"),
                                error));
        }
    }
    if (!f.sync()) {
        const QString error = f.errorString();
        putBack(now.size() - 1);
        return fail(QStringLiteral("writing the start timecode failed (%1)").arg(error));
    }
    // read back: every written component holds what was meant
    QString problem;
    try {
        const MxfReader back(path);
        for (const MxfStartWrite &w : writes) {
            const MxfTimecodeComponent *found = nullptr;
            for (const MxfTimecodeComponent &tc : back.timecodes)
                if (tc.startPos == w.startPos)
                    found = &tc;
            if (!found || !found->start || static_cast<qint64>(*found->start) != w.start) {
                problem = QStringLiteral("the start timecode at byte %1 does not read back").arg(w.startPos);
                break;
            }
            if (w.dropPos && (found->dropPos != w.dropPos || found->drop != w.drop)) {
                problem = QStringLiteral("the drop-frame flag at byte %1 does not read back").arg(*w.dropPos);
                break;
            }
        }
    } catch (const ClipError &e) {
        problem = QStringLiteral("the file no longer reads as MXF (%1)").arg(e.why());
    }
    if (!problem.isEmpty()) {
        putBack(now.size() - 1);
        return fail(QStringLiteral("not altered: ") + problem);
    }
    return true;
}

namespace {

    // The rate a QuickTime or MXF file counts at before its own is known: its probed rate,
    // else the project rate.
    QString ownRateOf(const ClipRecord &rec, const QString &projectRate)
    {
        return rec.fps && !rec.fps->isEmpty() && *rec.fps != QLatin1String("unknown") ? *rec.fps : projectRate;
    }

    // QuickTime family: the template first, then the rewrite. The new track counts at the
    // file's own rate, which FFmpeg takes from the video stream.
    TcWriteResult writeQuickTime(const TcWritePlan &plan, std::shared_ptr<ClipRecord> &after)
    {
        const ClipRecord &rec = *plan.record;
        const double start = startForFile(plan.start, plan.masterOffset);
        QString rate = timecodeRateForFile(ownRateOf(rec, plan.projectRate), rec.ltcfps);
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
        QString tempDir = plan.tempFolder;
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
        const RunResult run = runBlocking(plan.ffmpeg,
            qtTemplateArguments(QFileInfo(rec.fullpath).absoluteFilePath(), tcText, rec.basename, templatePath),
            options);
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
        if (!writeQtTimecode(rec.fullpath, static_cast<quint32>(frameNumber), *track, &why))
            return notAltered(why);
        try {
            after = std::make_shared<ClipRecord>(rec);
            after->parsed = Mediaparser(rec.fullpath);
        } catch (const ClipError &) {
            after.reset(); // the file was written; the next intake reads it again
        }
        TcWriteResult r;
        r.altered = true;
        if (const auto shown = readQtTimecode(rec.fullpath, &why))
            r.timecode = *shown;
        else
            r.why = QStringLiteral("written, but its timecode cannot be read back: ") + why;
        return r;
    }

    TcWriteResult writeMxf(const TcWritePlan &plan)
    {
        const ClipRecord &rec = *plan.record;
        if (plan.start < 0)
            return notAltered(QString::fromLatin1(kWhyStartUnknown));
        // the drop-frame flag comes from the clip's own rate, known once it is probed
        if (rec.fps == QLatin1String("unknown"))
            return notAltered(QString::fromLatin1(kWhyStillProbing));
        const QString ownRate = rec.fps ? *rec.fps : plan.projectRate;
        std::optional<MxfReader> mxf;
        try {
            // The positions were found when the clip was read; the file must still hold its
            // timecode there.
            const Mediaparser fresh(rec.fullpath);
            if (fresh.mxftcpos != rec.mxftcpos || fresh.mxfdroppos != rec.mxfdroppos)
                return notAltered(QStringLiteral("the file has changed since it was read; take it in again"));
            mxf.emplace(rec.fullpath);
        } catch (const ClipError &e) {
            return notAltered(e.why());
        }
        if (rec.mxftcpos.isEmpty())
            return notAltered(QStringLiteral("no start timecode found in the MXF header metadata"));
        // The start is counted at the rate of the timecode the readers show as the file's
        // start: a frame count at another rate would be another time of day.
        const MxfTimecodeComponent *ref = nullptr;
        for (int copy = 0; copy < mxf->copies.size() && !ref; ++copy)
            ref = mxf->reference(copy);
        if (!ref)
            return notAltered(QStringLiteral("no start timecode found in the MXF header metadata"));
        QString rate;
        qint64 frames = 0;
        try {
            QString fileRate = ownRate;
            if (ref->roundedBase) {
                fileRate = mxfTimecodeRate(*ref->roundedBase, ownRate).value_or(QString());
                if (fileRate.isEmpty())
                    return notAltered(
                        QStringLiteral("its timecode counts %1 frames a second, which is no frame rate "
                                       "this program knows")
                            .arg(*ref->roundedBase));
            }
            rate = timecodeRateForFile(fileRate, rec.ltcfps);
            frames = Timecode::fromSeconds(rate, startForFile(plan.start, plan.masterOffset)).frame_number();
        } catch (const std::exception &e) {
            return notAltered(QString::fromUtf8(e.what()));
        }
        const bool drop = rate.contains(QLatin1Char('d'));
        QString why;
        const auto writes = mxf->planStart(frames, drop, &why);
        if (!writes)
            return notAltered(why);
        TcWriteResult r;
        r.altered = writeMxfTimecode(rec.fullpath, *writes, &r.why);
        if (!r.altered)
            return r;
        // what the file shows now
        try {
            const MxfReader back(rec.fullpath);
            const MxfTimecodeComponent *shown = nullptr;
            for (int copy = 0; copy < back.copies.size() && !shown; ++copy)
                shown = back.reference(copy);
            if (!shown)
                throw ClipError(rec.fullpath, QStringLiteral("no start timecode"));
            QString shownRate = rate;
            if (shown->drop && *shown->drop != drop)
                shownRate = *shown->drop ? rate + QLatin1Char('d') : rate.chopped(1);
            r.timecode = Timecode::fromFrames(shownRate, static_cast<double>(*shown->shown())).toString();
        } catch (const std::exception &e) {
            r.why = QStringLiteral("written, but its timecode cannot be read back: ")
                + QString::fromUtf8(e.what());
        }
        return r;
    }

    // The host of a record of its own that a WAV write works on: the project rate as
    // planned, nothing else.
    class PlannedHost : public ClipHost {
    public:
        explicit PlannedHost(const TcWritePlan &plan)
            : m_prefs(QString::fromLatin1(kProgramVersion),
                  plan.tempFolder.isEmpty() ? QDir::tempPath() : plan.tempFolder)
        {
            m_prefs.setText(prefkey::colorsystem, plan.projectRate);
        }
        Prefs &prefs() override { return m_prefs; }

    private:
        Prefs m_prefs;
    };

    // The BWF writer works on a record: one of the write's own with the facts of the
    // planned record (the chunk table it was read with among them, so that a file changed
    // since is refused).
    TcWriteResult writeWave(const TcWritePlan &plan, std::shared_ptr<ClipRecord> &after)
    {
        PlannedHost host(plan);
        const auto own = std::make_unique<ClipInfo>(host, *plan.record);
        TcWriteResult r;
        r.altered = own->setsam(plan.start, &r.why);
        if (r.altered) {
            if (const auto shown = own->readBackTimeReference(&r.why))
                r.timecode = *shown;
        }
        after = std::make_shared<ClipRecord>(static_cast<const ClipRecord &>(*own));
        return r;
    }

    TcWriteResult revertFile(const TcWritePlan &plan, std::shared_ptr<ClipRecord> &after)
    {
        const QString &path = plan.record->fullpath;
        TcWriteResult r;
        r.altered = revertQtMovie(path, &r.why);
        if (r.altered)
            r.timecode = readQtTimecode(path).value_or(QString()); // a movie without timecode shows none
        try {
            auto changed = std::make_shared<ClipRecord>(*plan.record);
            changed->parsed = Mediaparser(path);
            after = std::move(changed);
        } catch (const ClipError &) {
        }
        return r;
    }

} // namespace

TcWriteDone runTcWrite(const TcWritePlan &plan)
{
    TcWriteDone done;
    if (plan.step == TcWritePlan::Step::Refused || !plan.record) {
        done.result = notAltered(plan.why);
        return done;
    }
    try {
        switch (plan.step) {
        case TcWritePlan::Step::QuickTime:
            done.result = writeQuickTime(plan, done.after);
            break;
        case TcWritePlan::Step::Mxf:
            done.result = writeMxf(plan);
            break;
        case TcWritePlan::Step::Wave:
            done.result = writeWave(plan, done.after);
            break;
        case TcWritePlan::Step::Revert:
            done.result = revertFile(plan, done.after);
            break;
        case TcWritePlan::Step::Refused:
            break;
        }
    } catch (const std::exception &e) {
        // the writers undo their own work before they give up; what escapes them (memory
        // running out, say) is this file's outcome, not the end of the batch
        done = TcWriteDone {};
        done.result = notAltered(QString::fromLocal8Bit(e.what()));
    }
    return done;
}

ClipInfo::ClipInfo(ClipHost &clipHost, const ClipRecord &record)
    : ClipRecord(record)
    , host(&clipHost)
{
}

TcWritePlan ClipInfo::planWrite(TcWritePlan::Step step, double start)
{
    TcWritePlan plan;
    plan.step = step;
    plan.start = start;
    Prefs &prefs = host->prefs();
    plan.projectRate = prefs.text(prefkey::colorsystem);
    plan.masterOffset = prefs.number(prefkey::masteroffset);
    if (step == TcWritePlan::Step::QuickTime) {
        plan.ffmpeg = prefs.text(prefkey::FFmpeg);
        plan.tempFolder = host->tempFolder();
    }
    plan.record = std::make_shared<const ClipRecord>(static_cast<const ClipRecord &>(*this));
    return plan;
}

TcWritePlan ClipInfo::planTC(double newStart)
{
    auto refused = [](const QString &why) {
        TcWritePlan plan;
        plan.why = why;
        return plan;
    };
    if (!destructiveChangeAllowed)
        return refused(notAlterable.isEmpty() ? QString::fromLatin1(kWhyNotAlterable) : notAlterable);
    if (newStart < 0)
        return refused(QString::fromLatin1(kWhyStartUnknown));
    const MediaKind *kind = mediaKindOf(ext);
    if (!kind || !kind->alterable)
        return refused(kindRefusal(ext));
    switch (kind->container) {
    case Container::Mxf:
        return planWrite(TcWritePlan::Step::Mxf, newStart);
    case Container::Wave:
        return planWrite(TcWritePlan::Step::Wave, newStart);
    default:
        return planWrite(TcWritePlan::Step::QuickTime, newStart);
    }
}

TcWritePlan ClipInfo::planRevert()
{
    return planWrite(TcWritePlan::Step::Revert, -1);
}

void ClipInfo::applyTcWrite(const TcWritePlan &plan, const TcWriteDone &done)
{
    if (!done.after)
        return;
    switch (plan.step) {
    case TcWritePlan::Step::QuickTime:
    case TcWritePlan::Step::Revert:
        parsed = done.after->parsed;
        break;
    case TcWritePlan::Step::Wave:
        newsamasseconds = done.after->newsamasseconds;
        rifflist = done.after->rifflist;
        break;
    default:
        break;
    }
}

TcWriteResult ClipInfo::setTC(double newStart)
{
    const TcWritePlan plan = planTC(newStart);
    const TcWriteDone done = runTcWrite(plan);
    applyTcWrite(plan, done);
    return done.result;
}

TcWriteResult ClipInfo::setmxf(double newStart)
{
    return runTcWrite(planWrite(TcWritePlan::Step::Mxf, newStart)).result;
}

TcWriteResult ClipInfo::revert()
{
    const TcWritePlan plan = planRevert();
    const TcWriteDone done = runTcWrite(plan);
    applyTcWrite(plan, done);
    return done.result;
}

} // namespace kestrune
