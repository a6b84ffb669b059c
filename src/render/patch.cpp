// SPDX-License-Identifier: GPL-3.0-or-later
#include "patch.h"

#include <algorithm>

namespace kestrune {

namespace {

    const QLatin1String kVideo("video");
    const QLatin1String kBwf("BWF");

    // "kind n" split at its space; n is 0 when the text has no number there.
    struct SlotSource {
        QString kind;
        int channel = 0;
    };

    SlotSource slotSource(const QString &text)
    {
        const QStringList words = text.split(QLatin1Char(' '));
        SlotSource s;
        s.kind = words.value(0);
        if (words.size() == 2) {
            bool ok = false;
            const int n = words[1].toInt(&ok);
            if (ok)
                s.channel = n;
        }
        return s;
    }

    QString mono(const QString &input, int channel, int k)
    {
        return input + QStringLiteral("channelmap=") + QString::number(channel)
            + QStringLiteral("-0:channel_layout=0x1[a") + QString::number(k) + QStringLiteral("];");
    }

    // Channel n (from 1) of the picture clip: the first stream whose channels, with
    // those of the streams before it, reach n. Empty when none does.
    QString videoChannel(const TrackList &picture, int n, int k)
    {
        int before = 0;
        for (const TrackEntry &t : picture) {
            if (before + t.channels >= n)
                return mono(QLatin1Char('[') + t.spec + QLatin1Char(']'), n - 1 - before, k);
            before += t.channels;
        }
        return QString();
    }

    // Channel n (from 1) of the sound input. That input is one stream: the sound clip's
    // own WAV file, or its channels brought into one WAV file in stream order (catsound),
    // so n counts across the clip's streams as "video n" does; there is a channel n when
    // the streams hold n channels between them.
    QString bwfChannel(const TrackList &sound, int n, int k)
    {
        int channels = 0;
        for (const TrackEntry &t : sound)
            channels += t.channels;
        if (channels >= n)
            return mono(QStringLiteral("[1:a]"), n - 1, k);
        return QString();
    }

} // namespace

QStringList patchChoices()
{
    QStringList items;
    for (int n = 1; n <= kPatchSlots; ++n)
        items << QStringLiteral("video ") + QString::number(n);
    for (int n = 1; n <= kPatchSlots; ++n)
        items << QStringLiteral("BWF ") + QString::number(n);
    items << QString::fromLatin1(kOmit);
    return items;
}

int patchItem(const QString &entry)
{
    const QStringList words = entry.split(QLatin1Char(' '));
    if (words.size() == 2) {
        bool ok = false;
        const int n = words[1].toInt(&ok);
        if (ok && n >= 1 && n <= kPatchSlots) {
            if (words[0] == kVideo)
                return n - 1;
            if (words[0] == kBwf)
                return 15 + n;
        }
    }
    return kOmitItem;
}

QStringList defaultPatchlist()
{
    QStringList list;
    for (int n = 1; n <= 8; ++n)
        list << QStringLiteral("video ") + QString::number(n);
    for (int n = 1; n <= 8; ++n)
        list << QStringLiteral("BWF ") + QString::number(n);
    return list;
}

QStringList cascadeOmit(const QStringList &slots)
{
    QStringList out;
    bool omitted = false;
    for (int slot = 0; slot < kPatchSlots; ++slot) {
        if (!omitted && slot < slots.size() && slots[slot] != QLatin1String(kOmit))
            out << slots[slot];
        else {
            omitted = true;
            out << QString::fromLatin1(kOmit);
        }
    }
    return out;
}

QList<int> silentPatchOutputs(
    const QStringList &patchlist, const QList<TrackList> &pictures, const QList<TrackList> &sounds)
{
    auto most = [](const QList<TrackList> &layouts) {
        int n = 0;
        for (const TrackList &t : layouts) {
            int sum = 0;
            for (const TrackEntry &e : t)
                sum += e.channels;
            n = std::max(n, sum);
        }
        return n;
    };
    const int video = most(pictures);
    const int bwf = most(sounds);
    QList<int> silent;
    const QStringList slots = cascadeOmit(patchlist);
    for (int slot = 0; slot < kPatchSlots && slots[slot] != QLatin1String(kOmit); ++slot) {
        const int item = patchItem(slots[slot]);
        const bool fed = item < kPatchSlots ? item + 1 <= video : item - kPatchSlots + 1 <= bwf;
        if (!fed)
            silent << slot + 1;
    }
    return silent;
}

QString outputNumbersText(const QList<int> &outputs)
{
    QStringList parts;
    for (qsizetype i = 0; i < outputs.size();) {
        qsizetype j = i;
        while (j + 1 < outputs.size() && outputs[j + 1] == outputs[j] + 1)
            ++j;
        if (j - i >= 2)
            parts << QStringLiteral("%1 to %2").arg(outputs[i]).arg(outputs[j]);
        else
            for (qsizetype k = i; k <= j; ++k)
                parts << QString::number(outputs[k]);
        i = j + 1;
    }
    if (parts.size() <= 1)
        return parts.join(QString());
    return parts.mid(0, parts.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + parts.last();
}

QList<bool> duplicateSlots(const QStringList &patchlist)
{
    QList<bool> marked(patchlist.size(), false);
    for (qsizetype i = 0; i < patchlist.size(); ++i) {
        if (patchlist[i] == QLatin1String(kOmit))
            continue;
        for (qsizetype j = i + 1; j < patchlist.size(); ++j)
            if (patchlist[j] == patchlist[i])
                marked[i] = marked[j] = true;
    }
    return marked;
}

QList<PatchRgb> patchColours(const QStringList &patchlist)
{
    const QList<bool> marked = duplicateSlots(patchlist);
    QList<PatchRgb> colours;
    colours.reserve(patchlist.size());
    for (qsizetype i = 0; i < patchlist.size(); ++i) {
        PatchRgb c = kPatchNormalRgb;
        if (marked[i])
            c = kPatchSameSourceRgb;
        if (patchlist[i] == QLatin1String(kOmit))
            c = kPatchOmitRgb;
        colours << c;
    }
    return colours;
}

AudioGraph resolvePatch(const QStringList &patchlist, const TrackList &picture, const TrackList *sound,
    const QString &silenceLabel, QStringList &arguments)
{
    QString fragments;
    int k = 0;
    for (const QString &text : patchlist) {
        if (text == QLatin1String(kOmit))
            break;
        const SlotSource src = slotSource(text);
        const QString kind = src.kind.toLower();
        QString fragment;
        // a channel number below 1 names no channel (a hand-edited preferences file)
        if (src.channel >= 1) {
            if (kind == kVideo)
                fragment = videoChannel(picture, src.channel, k);
            else if (kind == QLatin1String("bwf") && sound)
                fragment = bwfChannel(*sound, src.channel, k);
        }
        if (fragment.isEmpty()) {
            if (!arguments.contains(QLatin1String("lavfi")))
                arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                          << QString::fromLatin1(kSilenceSource);
            fragment = mono(silenceLabel, 0, k);
        }
        fragments += fragment;
        ++k;
    }

    AudioGraph out;
    out.channels = k;
    if (k == 0)
        return out;
    for (int i = 0; i < k; ++i)
        fragments += QStringLiteral("[a") + QString::number(i) + QLatin1Char(']');
    out.graph = fragments + QStringLiteral("amerge=inputs=") + QString::number(k) + QStringLiteral("[out]");
    return out;
}

} // namespace kestrune
