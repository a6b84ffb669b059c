// The session's commands that write the found starts into the originals.

#include "session.h"

namespace kestrune {

namespace {

    AlterOutcome skipped(const ClipInfo &clip, const char *why)
    {
        AlterOutcome o { clip.fullpath, {} };
        o.result.why = QString::fromLatin1(why);
        return o;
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

AlterReport Session::alterTCclips()
{
    AlterReport report;
    QStringList reload;
    for (const auto &clip : todolist) {
        reload.append(clip->fullpath);
        if (!clip->tracklist) {
            report.outcomes.append(skipped(*clip, kWhyStillProbing));
            continue;
        }
        if (!clip->destructiveChangeAllowed) {
            report.outcomes.append(skipped(*clip, kWhyNotAlterable));
            continue;
        }
        Q_EMIT status(QStringLiteral("Writing timecode into ") + clip->fn);
        report.outcomes.append({ clip->fullpath, clip->setTC() });
        Q_EMIT logLine(QStringLiteral("alter %1: %2")
                           .arg(clip->fullpath,
                               report.outcomes.last().result.altered ? report.outcomes.last().result.timecode
                                                                     : report.outcomes.last().result.why));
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
    for (const auto &clip : otherlist) {
        reload.append(clip->fullpath);
        if (!clip->tracklist) {
            report.outcomes.append(skipped(*clip, kWhyStillProbing));
            continue;
        }
        if (!clip->destructiveChangeAllowed) {
            report.outcomes.append(skipped(*clip, kWhyNotAlterable));
            continue;
        }
        // A slave's new start is `newsamasseconds`: set by the matching, or guessed
        // from its matched neighbours. Without one it is left alone.
        if (clip->newsamasseconds < 0) {
            report.outcomes.append(skipped(*clip, kWhyStartUnknown));
            continue;
        }
        clip->ltcrange = { clip->newsamasseconds, clip->newsamasseconds + (clip->range[1] - clip->range[0]) };
        Q_EMIT status(QStringLiteral("Writing timecode into ") + clip->fn);
        report.outcomes.append({ clip->fullpath, clip->setTC() });
        Q_EMIT logLine(QStringLiteral("alter %1: %2")
                           .arg(clip->fullpath,
                               report.outcomes.last().result.altered ? report.outcomes.last().result.timecode
                                                                     : report.outcomes.last().result.why));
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
    for (const auto &clip : todolist) {
        if (clip->parsed.hasbackup.isEmpty())
            continue;
        Q_EMIT status(QStringLiteral("Reverting ") + clip->fn);
        report.outcomes.append({ clip->fullpath, clip->revert() });
    }
    clearLtcClips();
    clearSlaveClips();
    matchlist.clear();
    displayClips(true);
    displayOther(true);
    return report;
}

} // namespace kestrune
