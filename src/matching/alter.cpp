#include "alter.h"

#include <QFileInfo>

namespace kestrune {

QString alterSlavesQuestion(bool matchOnLTC)
{
    return QString::fromLatin1(matchOnLTC ? kAlterSlavesOnTcQuestion : kAlterSlavesOnLtcQuestion);
}

int AlterReport::altered() const
{
    int n = 0;
    for (const AlterOutcome &o : outcomes)
        n += o.result.altered ? 1 : 0;
    return n;
}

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
    section("Not altered:", report.notAltered());
    section("Altered, but not taken in again:", report.notTakenIn);
    return out;
}

} // namespace kestrune
