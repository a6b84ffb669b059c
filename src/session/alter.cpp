// SPDX-License-Identifier: GPL-3.0-or-later
#include "alter.h"

#include <QFileInfo>

namespace kestrune {

// With matching on LTC the slaves get the clock the LTC clips' files carry now, hence the "OnTc"
// text; without it they get LTC time. The constants are named after the clock given, not the one
// matched on.
QString alterSlavesQuestion(bool matchOnLTC)
{
    return QString::fromLatin1(matchOnLTC ? kAlterSlavesOnTcQuestion : kAlterSlavesOnLtcQuestion);
}

// Judges by the counts in `now` alone and writes nothing. An empty result means there is nothing
// to warn about, and withClockWarning then leaves the question bare.
QString alterClockWarning(AlterKind kind, bool matchOnLTC, const ListClocks &now)
{
    // The verb is part of both forms, so number and verb agree: 1 gives "1 clip to sync carries",
    // 3 gives "3 clips to sync carry".
    auto clips = [](int n, const char *one, const char *many) {
        return n == 1 ? QStringLiteral("1 ") + QLatin1String(one) : QStringLiteral("%1 ").arg(n) + QLatin1String(many);
    };
    if (kind == AlterKind::LtcClips) {
        // A gap opens only if sound stays on the cameras' clock while some LTC clip leaves it.
        // With 3 such slaves but no LTC clip left to alter, the command moves nothing.
        if (now.slavesOnCameraClock == 0 || now.ltcClipsOnCameraClock == 0)
            return {};
        QString text = clips(now.slavesOnCameraClock, "clip to sync carries", "clips to sync carry")
            + QStringLiteral(" the cameras' own clock: once the LTC clips carry LTC time, picture and sound "
                             "no longer line up by timecode.");
        // The advice depends on the matching: on LTC, "Alter Slave clips" would give the cameras'
        // clock again, so only a revert helps.
        text += matchOnLTC
            ? QStringLiteral(" They were given that clock by \"Alter Slave clips\"; \"Revert Video TC\" "
                             "brings their QuickTime files back.")
            : QStringLiteral(" Run \"Alter Slave clips\" first: it gives them LTC time while they are still "
                             "matched on the cameras' clock.");
        return text;
    }
    if (matchOnLTC)
        return {}; // they follow the clock the LTC clips' files carry now
    QString text;
    // Tested first, so a mixed list (1 LTC clip on LTC, 4 on the cameras' clock) gets this warning
    // alone: the starts found are already wrong.
    if (now.ltcClipsOnLtc > 0)
        text = clips(now.ltcClipsOnLtc, "LTC clip carries", "LTC clips carry")
            + QStringLiteral(" LTC time already, so the clips to sync are no longer matched on the cameras' "
                             "clock: the starts found for them are wrong. Match on LTC instead.");
    else if (now.ltcClipsOnCameraClock > 0)
        text = QStringLiteral("The LTC clips still carry the cameras' own clock: picture and sound are apart "
                              "by timecode until \"Alter LTC clips\" gives them LTC time too.");
    return text;
}

QString withClockWarning(const QString &warning, const QString &question)
{
    return warning.isEmpty() ? question : warning + QStringLiteral("\n\n") + question;
}

QString alterBothRefusal(bool matchOnLTC)
{
    if (!matchOnLTC)
        return {};
    return QStringLiteral("--alter-ltc and --alter-slaves together would leave picture and sound on different "
                          "clocks when matching on LTC: the clips to sync would get the cameras' clock and the "
                          "cameras LTC time. Use --alter-ltc alone (both then carry LTC time), or "
                          "--alter-slaves alone (both keep the cameras' clock), or --match-on-ltc off.");
}

int AlterReport::altered() const
{
    int n = 0;
    for (const AlterOutcome &o : outcomes)
        n += o.result.altered ? 1 : 0;
    return n;
}

// Splits on the same flag as altered(), so the two counts add up to the number of outcomes.
QList<AlterOutcome> AlterReport::notAltered() const
{
    QList<AlterOutcome> out;
    for (const AlterOutcome &o : outcomes)
        if (!o.result.altered)
            out.append(o);
    return out;
}

QString alterMessage(const QString &text, const AlterReport &report)
{
    QString out = text;
    auto section = [&out](const char *heading, const QList<AlterOutcome> &list) {
        if (list.isEmpty())
            return;
        out += QStringLiteral("\n\n") + QLatin1String(heading);
        for (const AlterOutcome &o : list)
            out += QStringLiteral("\n") + QFileInfo(o.path).fileName() + QStringLiteral(": ") + o.result.why;
    };
    // section() prints `why`, so these copies carry the timecode in that place. An altered file
    // without a timecode read back gets no line here.
    QList<AlterOutcome> shown;
    for (const AlterOutcome &o : report.outcomes)
        if (o.result.altered && !o.result.timecode.isEmpty())
            shown.append({ o.path, { true, o.result.timecode, o.result.timecode } });
    section("The files show now:", shown);
    section("Not altered:", report.notAltered());
    // These files were altered, so one may also stand under "The files show now:".
    section("Altered, but not taken in again:", report.notTakenIn);
    return out;
}

} // namespace kestrune
