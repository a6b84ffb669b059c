// SPDX-License-Identifier: GPL-3.0-or-later
#include "clipinfo.h"
#include "mediakind.h"

#include "prefs/prefs.h"
#include "tools/jobqueue.h"
#include "tools/processjob.h"
#include "tools/workerjob.h"

#include "avmedia/mediareader.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>

namespace kestrune {

namespace {

    // ffprobe reads nothing from standard input, so a stopped probe needs no long grace
    constexpr int kProbeStopGraceMs = 500;

    // The file system's moment of the file (local time), when it is a plausible recording
    // date; invalid otherwise.
    QDateTime fileSystemDate(double secondsSinceEpoch)
    {
        if (!std::isfinite(secondsSinceEpoch) || std::fabs(secondsSinceEpoch) > 1e14)
            return {};
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(std::llround(secondsSinceEpoch * 1000));
        return plausibleRecordingDate(t) ? t : QDateTime();
    }

} // namespace

QString creationTimeOfDay(double secondsSinceEpoch)
{
    const auto secs = static_cast<qint64>(std::floor(secondsSinceEpoch));
    return QDateTime::fromSecsSinceEpoch(secs).toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(":00");
}

ClipInfo::ClipInfo(ClipHost &clipHost, const QString &path)
    : host(&clipHost)
{
    fullpath = path;
    const QFileInfo fi(path);
    fn = fi.fileName();
    folder = fi.path();
    const qsizetype dot = fn.lastIndexOf(QLatin1Char('.'));
    basename = dot > 0 ? fn.left(dot) : fn;
    ext = dot > 0 ? fn.mid(dot).toLower() : QString();

    parsed = Mediaparser(path);
    // A movie atom cut off by the end of the file has lost tracks and sample tables that
    // readers would silently do without (a copy or a recording cut short).
    if (const Atom *moov = parsed.atomdict.child(u"moov");
        moov && moov->size > parsed.atomdict.size - moov->position)
        throw ClipError(path,
            QStringLiteral("the \"moov\" atom is cut off by the end of the file: the file is incomplete"));

    const double created = host->creation_date(path);
    creationtime = creationTimeOfDay(created);
    // the file system's date until the file's own metadata gives a better one
    recordedAt = fileSystemDate(created);
    recordedFrom = recordedAt.isValid() ? DateSource::FileSystem : DateSource::None;
    tracklist.reset();

    const MediaKind *kind = mediaKindOf(ext);
    notAlterable = kindRefusal(ext);
    destructiveChangeAllowed = notAlterable.isEmpty();
    if (kind && kind->container == Container::Wave) {
        parseWav(path);
        isbusy = false;
        processed = true;
    }

    mxftcpos.clear();
    mxfdroppos.clear();
    if (kind && kind->container == Container::Mxf) {
        mxftcpos = parsed.mxftcpos;
        mxfdroppos = parsed.mxfdroppos;
        if (mxftcpos.isEmpty() && destructiveChangeAllowed) {
            destructiveChangeAllowed = false;
            notAlterable = QStringLiteral("it has no timecode track to rewrite");
        }
    }
}

ClipInfo::~ClipInfo()
{
    dropProbe();
}

// -- ffprobe ------------------------------------------------------------------

QStringList ClipInfo::probeArguments(const QString &path)
{
    // An absolute path, so that a file name can never read as an option or a protocol.
    const QString target = QFileInfo(path).isRelative() ? QFileInfo(path).absoluteFilePath() : path;
    return { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
        QStringLiteral("json"), QStringLiteral("-show_format"), QStringLiteral("-show_streams"), target };
}

void ClipInfo::ffprobe(const QString &path)
{
    if (ext == QLatin1String(".wav"))
        return;
    const QString target = path.isEmpty() ? fullpath : path;
    dropProbe();
    processed = false;
    isbusy = true;
    probeError.clear();
    if (!host->prefs().readsWithFFmpegPrograms()) {
        probeWithLibraries(target);
        return;
    }

    QObject *owner = host->processOwner();
    auto *job = new ProcessJob(host->prefs().text("FFprobe"), probeArguments(target), owner ? owner : this);
    job->timeoutMs = probeTimeoutMs;
    job->stopGraceMs = kProbeStopGraceMs;
    m_probe = job;
    // The context object drops the callback when the record goes first; a job that cannot
    // start reports from the event loop, so a host refresh never runs inside this call.
    connect(job, &ProcessJob::finished, this, [this, job](const JobOutcome &outcome) {
        job->deleteLater();
        if (job != m_probe)
            return;
        m_probe = nullptr;
        renderdone(outcome);
    });
    if (JobQueue *queue = host->jobQueue())
        queue->submit(JobKind::Probe, job);
    else
        job->start();
}

void ClipInfo::probeWithLibraries(const QString &target)
{
    struct Result {
        nlohmann::ordered_json probe;
        QString why;
    };
    auto result = std::make_shared<Result>();
    const QString file = QFileInfo(target).isRelative() ? QFileInfo(target).absoluteFilePath() : target;
    QObject *owner = host->processOwner();
    auto *job = new WorkerJob(
        [file, result](const std::atomic_bool &stop) {
            try {
                result->probe = probeInProcess(file, &stop);
            } catch (const MediaReadError &e) {
                result->why = QString::fromUtf8(e.what());
            }
        },
        owner ? owner : this);
    m_probe = job;
    connect(job, &WorkerJob::finished, this, [this, job, result] {
        job->deleteLater();
        if (job != m_probe)
            return;
        m_probe = nullptr;
        if (job->outcome() == WorkerJob::Outcome::Failed)
            result->why = job->failure(); // whatever the reading threw, the record is read
        finishProbe(result->why.isEmpty() ? &result->probe : nullptr, result->why);
    });
    if (JobQueue *queue = host->jobQueue())
        queue->submit(JobKind::Probe, job);
    else
        job->start();
}

void ClipInfo::dropProbe()
{
    // Stopped at once and without a callback: the record no longer wants its result.
    if (QObject *job = m_probe) {
        m_probe = nullptr;
        job->disconnect(this);
        delete job;
    }
}

void ClipInfo::renderdone(const JobOutcome &outcome)
{
    finishProbe(outcome, probeTimeoutMs);
}

bool ClipInfo::probeBlocking(int timeoutMs)
{
    if (ext == QLatin1String(".wav"))
        return true;
    dropProbe();
    processed = false;
    isbusy = true;
    probeError.clear();
    if (!host->prefs().readsWithFFmpegPrograms()) {
        try {
            const nlohmann::ordered_json probe = probeInProcess(fullpath);
            return finishProbe(&probe, QString());
        } catch (const MediaReadError &e) {
            return finishProbe(nullptr, QString::fromUtf8(e.what()));
        }
    }
    ProcessJob job(host->prefs().text("FFprobe"), probeArguments(fullpath));
    job.timeoutMs = timeoutMs;
    job.stopGraceMs = kProbeStopGraceMs;
    return finishProbe(job.run(), timeoutMs);
}

bool ClipInfo::finishProbe(const JobOutcome &outcome, int timeoutMs)
{
    // The exit code is not judged: whatever ffprobe printed is read. Only a run that gave
    // nothing to read (never started, ran too long, crashed or was stopped before printing)
    // fails for its own sake.
    QString why;
    if (outcome.timedOut)
        why = QStringLiteral("ffprobe did not finish within %1 ms").arg(timeoutMs);
    else if (outcome.kind == JobOutcome::Stopped && outcome.standardOutput.isEmpty())
        why = QStringLiteral("ffprobe was stopped");
    else if (!outcome.ok() && outcome.exitCode == -1 && outcome.standardOutput.isEmpty())
        why = QStringLiteral("ffprobe ") + outcome.why;
    if (why.isEmpty()) {
        try {
            const nlohmann::ordered_json probe = parseProbeOutput(outcome.standardOutput);
            return finishProbe(&probe, QString());
        } catch (const ProbeError &e) {
            why = QString::fromUtf8(e.what());
            // ffprobe's own complaint ("Invalid data found when processing input") says more
            const QString said = logTail(outcome.logText());
            if (!said.isEmpty())
                why += QStringLiteral(" (ffprobe: %1)").arg(said);
        }
    }
    return finishProbe(nullptr, why);
}

// Applies a probe's JSON (nullptr: the probe failed for `why`) and tells the host.
bool ClipInfo::finishProbe(const nlohmann::ordered_json *probe, QString why)
{
    if (probe) {
        try {
            analyseprobe(*probe);
        } catch (const ProbeError &e) {
            why = QString::fromUtf8(e.what());
        }
    }
    const bool ok = why.isEmpty();
    if (!ok) {
        resetProbeFields();
        probeError = why;
    }
    processed = true;
    isbusy = false;
    if (!ok)
        host->probeFailed(*this, why);
    host->displayClips();
    host->displayOther();
    Q_EMIT probeFinished(this, ok);
    return ok;
}

void ClipInfo::analyseprobe(const nlohmann::ordered_json &probe)
{
    resetProbeFields();
    applyProbeFields(kestrune::analyseprobe(probe));
    host->findmatches();
}

void ClipInfo::applyProbeFields(const ProbeFields &f)
{
    tc = f.tc;
    tcFound = f.tcFound;
    fps = f.fps;
    length = f.length;
    lengthKnown = f.lengthKnown;
    numchan = f.numchan;
    tracklist = f.tracklist;
    res = f.res;
    range = f.range;
    BUrange = f.BUrange;
    package = f.package;
    if (f.recordedAt.isValid()) {
        recordedAt = f.recordedAt;
        recordedFrom = DateSource::File;
    } else if (const MediaKind *kind = mediaKindOf(ext);
               recordedFrom == DateSource::File && !(kind && kind->container == Container::Wave)) {
        // a container date an earlier probe found is gone with it (a WAV file's own date
        // comes from its chunks, not from the probe)
        recordedAt = fileSystemDate(host->creation_date(fullpath));
        recordedFrom = recordedAt.isValid() ? DateSource::FileSystem : DateSource::None;
    }
}

void ClipInfo::resetProbeFields()
{
    applyProbeFields(ProbeFields());
}

} // namespace kestrune
