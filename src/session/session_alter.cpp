// SPDX-License-Identifier: GPL-3.0-or-later
// The session's commands that write the found starts into the originals.

#include "session.h"

namespace kestrune {

namespace {

    AlterOutcome skipped(const ClipInfo &clip, const QString &why)
    {
        AlterOutcome o { clip.fullpath, {} };
        o.result.why = why;
        return o;
    }

    AlterOutcome skipped(const ClipInfo &clip, const char *why)
    {
        return skipped(clip, QString::fromLatin1(why));
    }

    // An altered file that cannot be taken in again is reported as such. A file that was
    // not altered (and, say, has vanished since) has its reason among the files not altered.
    void notTakenIn(AlterReport &report, const SkippedFile &f)
    {
        for (const AlterOutcome &o : report.outcomes)
            if (o.path == f.path && o.result.altered)
                report.notTakenIn.append({ f.path, { false, QString(), f.why } });
    }

} // namespace

ListClocks Session::listClocks() const
{
    const bool onLtc = m_prefs.flag("matchOnLTC");
    ListClocks c;
    for (const auto &clip : todolist) {
        if (!clip->destructiveChangeAllowed)
            continue;
        if (m_fileClocks.value(clip->fullpath, FileClock::CameraClock) == FileClock::LtcTime)
            ++c.ltcClipsOnLtc;
        else
            ++c.ltcClipsOnCameraClock;
    }
    // a clip to sync that was not altered runs on its own clock: LTC time when matching on LTC
    const FileClock own = onLtc ? FileClock::LtcTime : FileClock::CameraClock;
    for (const auto &clip : otherlist) {
        if (!clip->destructiveChangeAllowed)
            continue;
        if (m_fileClocks.value(clip->fullpath, own) == FileClock::LtcTime)
            ++c.slavesOnLtc;
        else
            ++c.slavesOnCameraClock;
    }
    return c;
}

QString Session::alterClockWarning(AlterKind kind) const
{
    return kestrune::alterClockWarning(kind, m_prefs.flag("matchOnLTC"), listClocks());
}

bool Session::alterable(const ClipInfo &clip, AlterReport &report)
{
    if (!clip.tracklist) {
        report.outcomes.append(skipped(clip, kWhyStillProbing));
        return false;
    }
    if (!clip.destructiveChangeAllowed) {
        report.outcomes.append(skipped(
            clip, clip.notAlterable.isEmpty() ? QString::fromLatin1(kWhyNotAlterable) : clip.notAlterable));
        return false;
    }
    return true;
}

void Session::writeStart(ClipInfo &clip, double start, FileClock clock, AlterReport &report)
{
    Q_EMIT status(QStringLiteral("Writing timecode into ") + clip.fn);
    const TcWriteResult result = clip.setTC(start);
    report.outcomes.append({ clip.fullpath, result });
    if (result.altered)
        m_fileClocks.insert(clip.fullpath, clock);
    Q_EMIT logLine(QStringLiteral("alter %1: %2").arg(clip.fullpath, result.altered ? result.timecode : result.why));
}

AlterReport Session::alterTCclips()
{
    AlterReport report;
    QStringList reload;
    for (const auto &clip : todolist) {
        reload.append(clip->fullpath);
        if (alterable(*clip, report))
            writeStart(*clip, clip->ltcrange[0], FileClock::LtcTime, report);
    }
    if (report.altered() > 0) {
        clearLtcClips();
        for (const SkippedFile &f : takeInLtcClips(reload))
            notTakenIn(report, f);
        displayClips(true);
    }
    return report;
}

AlterReport Session::alterSlaveClips()
{
    AlterReport report;
    QStringList reload;
    // matching on LTC the slaves get the clock the LTC clips' files carry now, else LTC time
    const ListClocks clocks = listClocks();
    const FileClock given = m_prefs.flag("matchOnLTC") && clocks.ltcClipsOnCameraClock > 0
        ? FileClock::CameraClock
        : FileClock::LtcTime;
    for (const auto &clip : otherlist) {
        reload.append(clip->fullpath);
        if (!alterable(*clip, report))
            continue;
        // A slave's new start is `newsamasseconds`: set by the matching, or guessed
        // from its matched neighbours. Without one it is left alone.
        if (clip->newsamasseconds < 0) {
            report.outcomes.append(skipped(*clip, kWhyStartUnknown));
            continue;
        }
        writeStart(*clip, clip->newsamasseconds, given, report);
    }
    if (report.altered() > 0) {
        clearSlaveClips();
        for (const SkippedFile &f : takeInSlaveClips(reload))
            notTakenIn(report, f);
        displayOther(true);
    }
    return report;
}

AlterReport Session::revertClips()
{
    AlterReport report;
    for (const ClipList *list : { &todolist, &otherlist }) {
        for (const auto &clip : *list) {
            if (clip->parsed.hasbackup.isEmpty())
                continue;
            Q_EMIT status(QStringLiteral("Reverting ") + clip->fn);
            report.outcomes.append({ clip->fullpath, clip->revert() });
            if (report.outcomes.last().result.altered)
                m_fileClocks.remove(clip->fullpath); // back on the clock it had before
        }
    }
    clearLtcClips();
    clearSlaveClips();
    matchlist.clear();
    displayClips(true);
    displayOther(true);
    return report;
}

} // namespace kestrune
