#include "clipinfo.h"

#include "prefs/prefs.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTimer>
#include <cmath>

namespace kestrune {

QString creationTimeOfDay(double secondsSinceEpoch)
{
    const auto secs = static_cast<qint64>(std::floor(secondsSinceEpoch));
    return QDateTime::fromSecsSinceEpoch(secs).toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(":00");
}

ClipInfo::ClipInfo(ClipHost &clipHost, const QString &path)
    : host(&clipHost)
    , fullpath(path)
{
    const QFileInfo fi(path);
    fn = fi.fileName();
    folder = fi.path();
    const qsizetype dot = fn.lastIndexOf(QLatin1Char('.'));
    basename = dot > 0 ? fn.left(dot) : fn;
    ext = dot > 0 ? fn.mid(dot).toLower() : QString();

    parsed = Mediaparser(path);

    creationtime = creationTimeOfDay(host->creation_date(path));
    destructiveChangeAllowed = false;
    tracklist.reset();

    if (ext == QLatin1String(".wav")) {
        destructiveChangeAllowed = true;
        parseWav(path);
        isbusy = false;
        processed = true;
    } else if (ext == QLatin1String(".mov") || ext == QLatin1String(".mp4") || ext == QLatin1String(".mxf")
        || ext == QLatin1String(".braw") || ext == QLatin1String(".crm")) {
        destructiveChangeAllowed = true;
    }

    mxftcpos.clear();
    mxfdroppos.clear();
    if (ext == QLatin1String(".mxf")) {
        mxftcpos = parsed.mxftcpos;
        mxfdroppos = parsed.mxfdroppos;
        if (mxftcpos.isEmpty())
            destructiveChangeAllowed = false;
    }
}

ClipInfo::~ClipInfo()
{
    if (QProcess *p = m_process) {
        p->disconnect(this);
        if (p->parent() != this) {
            // owned by the host: stop it and let it go once it has ended
            if (p->state() == QProcess::NotRunning) {
                p->deleteLater();
            } else {
                QObject::connect(p, &QProcess::finished, p, &QObject::deleteLater);
                p->kill();
            }
        } else if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(3000);
        }
    }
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
    if (QProcess *old = m_process) {
        old->disconnect(this);
        QObject::connect(old, &QProcess::finished, old, &QObject::deleteLater);
        old->kill();
        m_process = nullptr;
    }
    processed = false;
    isbusy = true;
    probeError.clear();
    m_probeBuffer.clear();

    QObject *owner = host->processOwner();
    auto *p = new QProcess(owner ? owner : this);
    m_process = p;
    QPointer<QProcess> pp(p);
    p->setStandardErrorFile(QProcess::nullDevice());
    connect(p, &QProcess::readyReadStandardOutput, this, [this, pp] {
        if (pp && pp == m_process)
            readStdOutput();
    });
    connect(p, &QProcess::finished, this, [this, pp](int exitCode, QProcess::ExitStatus status) {
        if (!pp)
            return;
        pp->deleteLater();
        if (pp != m_process)
            return;
        renderdone(exitCode, status);
    });
    // A process that cannot be started never finishes; handled from the event
    // loop so that a host refresh never runs inside the call that started it.
    connect(
        p, &QProcess::errorOccurred, this,
        [this, pp](QProcess::ProcessError error) {
            if (!pp || error != QProcess::FailedToStart || pp->state() != QProcess::NotRunning)
                return;
            pp->deleteLater();
            if (pp == m_process)
                probeStartFailed();
        },
        Qt::QueuedConnection);
    QTimer::singleShot(probeTimeoutMs, p, [p] {
        if (p->state() != QProcess::NotRunning) {
            p->setProperty("kestruneTimedOut", true);
            p->kill();
        }
    });
    p->start(host->prefs().text("FFprobe"), probeArguments(target));
}

void ClipInfo::readStdOutput()
{
    if (m_process)
        m_probeBuffer += m_process->readAllStandardOutput();
}

void ClipInfo::renderdone(int exitCode, QProcess::ExitStatus exitStatus)
{
    (void)exitCode;
    readStdOutput();
    QString runError;
    if (m_process && m_process->property("kestruneTimedOut").toBool())
        runError = QStringLiteral("ffprobe did not finish within %1 ms").arg(probeTimeoutMs);
    else if (exitStatus == QProcess::CrashExit && m_probeBuffer.isEmpty())
        runError = QStringLiteral("ffprobe crashed or was stopped");
    m_process = nullptr;
    finishProbe(m_probeBuffer, runError);
}

void ClipInfo::probeStartFailed()
{
    const QString program = host->prefs().text("FFprobe");
    const QString why = m_process ? m_process->errorString() : QString();
    m_process = nullptr;
    finishProbe({}, QStringLiteral("ffprobe (%1) could not be started: %2").arg(program, why));
}

bool ClipInfo::probeBlocking(int timeoutMs)
{
    if (ext == QLatin1String(".wav"))
        return true;
    processed = false;
    isbusy = true;
    probeError.clear();
    m_probeBuffer.clear();
    const QString program = host->prefs().text("FFprobe");
    QProcess p;
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, probeArguments(fullpath));
    if (!p.waitForStarted(timeoutMs))
        return finishProbe(
            {}, QStringLiteral("ffprobe (%1) could not be started: %2").arg(program, p.errorString()));
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(3000);
        return finishProbe({}, QStringLiteral("ffprobe did not finish within %1 ms").arg(timeoutMs));
    }
    m_probeBuffer = p.readAllStandardOutput();
    return finishProbe(m_probeBuffer,
        p.exitStatus() == QProcess::CrashExit && m_probeBuffer.isEmpty() ? QStringLiteral("ffprobe crashed")
                                                                         : QString());
}

bool ClipInfo::finishProbe(const QByteArray &output, const QString &runError)
{
    QString why = runError;
    if (why.isEmpty()) {
        try {
            analyseprobe(parseProbeOutput(output));
        } catch (const ProbeError &e) {
            why = QString::fromUtf8(e.what());
        }
    }
    const bool ok = why.isEmpty();
    if (!ok) {
        resetProbeFields();
        probeError = why;
    }
    m_probeBuffer.clear();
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
    fps = f.fps;
    length = f.length;
    lengthKnown = f.lengthKnown;
    numchan = f.numchan;
    tracklist = f.tracklist;
    res = f.res;
    range = f.range;
    BUrange = f.BUrange;
}

void ClipInfo::resetProbeFields()
{
    applyProbeFields(ProbeFields());
}

} // namespace kestrune
