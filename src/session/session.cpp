// SPDX-License-Identifier: GPL-3.0-or-later
#include "session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>

namespace kestrune {

namespace {

    // The list is replaced by a new empty one. The records go once control is back in the
    // event loop: a clear that runs from an event pump inside a record's own callback (a
    // probe completion that refreshes the tables) must not destroy that record under it.
    void discard(ClipList &list)
    {
        ClipList old;
        old.swap(list);
        for (auto &clip : old)
            clip.release()->deleteLater();
    }

} // namespace

Session::Session(Prefs &prefs, QObject *parent)
    : QObject(parent)
    , scanParallel(std::max(2, QThread::idealThreadCount()))
    , m_prefs(prefs)
{
    // the comparisons of a placement by sound take every core the machine has
    m_jobs.setCap(JobKind::Sound, std::max(1, QThread::idealThreadCount()));
    m_segmentPoll.setInterval(250);
    connect(&m_segmentPoll, &QTimer::timeout, this, &Session::decodeFinishedSegments);
}

Session::~Session()
{
    m_tasks.clear(); // running extractions are killed, the pool's work is told to stop
    m_soundJob.reset();
    // the work still on the pool ends before the temporary folder it may write into goes
    m_jobs.waitForPools();
    // the records go before the session that hosts them and owns their probe processes
    todolist.clear();
    otherlist.clear();
}

// ---------------------------------------------------------------- host of the records

void Session::findmatches()
{
    // While probes complete one after the other (a day's intake), each asks for the
    // matching; it runs once the last of them is in (see displayClips), not a thousand times.
    int busy = 0;
    for (const ClipList *list : { &todolist, &otherlist })
        for (const auto &clip : *list)
            busy += clip->isbusy ? 1 : 0;
    if (busy > 1) {
        m_matchDue = true;
        return;
    }
    m_matchDue = false;
    MatchOptions options;
    options.matchOnLTC = m_prefs.flag("matchOnLTC");
    options.userbitsMustMatch = m_prefs.flag("userbitsMustMatch");
    options.byStretches = m_prefs.flag("expectBreaks");
    matchlist = kestrune::findmatches(todolist, otherlist, options);
    if (!todolist.empty())
        Q_EMIT ltcTableChanged(false);
}

void Session::displayClips(bool force)
{
    if (m_matchDue && !probesRunning())
        findmatches();
    scheduleProbes();
    if (m_scanning) {
        startExtractions(); // a clip whose probe has just finished may now be extracted
        decodeReady();
    }
    Q_EMIT ltcTableChanged(force);
}

void Session::displayOther(bool force)
{
    Q_EMIT slaveTableChanged(force);
}

void Session::probeFailed(ClipInfo &clip, const QString &why)
{
    Q_EMIT probeFailedFor(&clip, why);
}

int Session::scheduleProbes()
{
    // Which records are probed next is decided here, LTC clips first, up to probeCap in
    // flight; the queue gives them their threads (in process) with the same cap, so a
    // probe handed over never waits there behind another.
    m_jobs.setCap(JobKind::Probe, probeCap);
    return kestrune::scheduleProbes(todolist, otherlist, probeCap);
}

bool Session::probesRunning() const
{
    for (const ClipList *list : { &todolist, &otherlist })
        for (const auto &clip : *list)
            if (clip->isbusy)
                return true;
    return false;
}

// ---------------------------------------------------------------- intake

QList<SkippedFile> Session::takeInLtcClips(
    const QStringList &files, const std::function<void(int, const QString &)> &progress)
{
    const QList<SkippedFile> skipped = takeIn(*this, todolist, files, progress);
    applyOffset();
    rematch();
    return skipped;
}

QList<SkippedFile> Session::takeInSlaveClips(
    const QStringList &files, const std::function<void(int, const QString &)> &progress)
{
    const QList<SkippedFile> skipped = takeIn(*this, otherlist, files, progress);
    applyOffset();
    findmatches();
    guessOthers();
    return skipped;
}

void Session::clearLtcClips()
{
    if (m_scanning)
        stopScan();
    cleanupTempfiles();
    discard(todolist);
    findmatches();
}

void Session::clearSlaveClips()
{
    discard(otherlist);
    findmatches();
}

bool Session::removeClips(bool ltcList, const QList<int> &indices)
{
    if (m_scanning || isAltering())
        return false;
    ClipList &list = ltcList ? todolist : otherlist;
    ClipList gone;
    ClipList kept;
    for (size_t i = 0; i < list.size(); ++i)
        (indices.contains(static_cast<int>(i)) ? gone : kept).push_back(std::move(list[i]));
    if (gone.empty()) {
        list.swap(kept);
        return true;
    }
    for (const auto &clip : gone)
        for (const QString &path : clip->tempfile)
            QFile::remove(path);
    list.swap(kept);
    discard(gone);
    if (ltcList)
        guessLTC();
    findmatches();
    guessOthers();
    Q_EMIT ltcTableChanged(false);
    Q_EMIT slaveTableChanged(false);
    return true;
}

bool Session::moveToSlaves(const QList<int> &indices, QList<SkippedFile> *skipped)
{
    if (m_scanning || isAltering())
        return false;
    QStringList paths;
    for (int i : indices)
        if (i >= 0 && i < static_cast<int>(todolist.size()))
            paths << todolist[static_cast<size_t>(i)]->fullpath;
    removeClips(true, indices);
    const QList<SkippedFile> notTaken = takeInSlaveClips(paths);
    if (skipped)
        *skipped = notTaken;
    return true;
}

// ---------------------------------------------------------------- matching

void Session::guessLTC()
{
    kestrune::guessLTC(todolist);
}

void Session::guessOthers()
{
    if (otherlist.empty())
        return;
    kestrune::guessOthers(otherlist);
    Q_EMIT ltcTableChanged(false);
    Q_EMIT slaveTableChanged(false);
}

void Session::resetltc()
{
    kestrune::resetltc(todolist);
    Q_EMIT ltcTableChanged(false);
}

void Session::applyOffset()
{
    applySlaveOffset(otherlist, m_prefs.number("offset"));
}

void Session::applyMasterOffset()
{
    kestrune::applyMasterOffset(todolist, m_prefs.number("masteroffset"));
}

void Session::rematch()
{
    guessLTC();
    findmatches();
    guessOthers();
}

// ---------------------------------------------------------------- temporary files

QString Session::tempFolder()
{
    if (!m_tempDirTried) {
        m_tempDirTried = true;
        auto dir = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("kestrune-XXXXXX")));
        if (dir->isValid())
            m_tempDir = std::move(dir);
    }
    return m_tempDir ? m_tempDir->path() : QString();
}

void Session::cleanupTempfiles()
{
    for (const auto &clip : todolist)
        for (const QString &path : clip->tempfile)
            if (QFile::exists(path))
                QFile::remove(path);
}

} // namespace kestrune
