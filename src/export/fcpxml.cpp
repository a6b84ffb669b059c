// SPDX-License-Identifier: GPL-3.0-or-later
#include "fcpxml.h"

#include "prefs/savefile.h"

#include "timecode/numtext.h"

#include <QDir>
#include <QSet>
#include <QFileInfo>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

namespace kestrune {

namespace {

    constexpr qint64 kSampleRate = 48000;
    constexpr qint64 kGapStart = 3600; // local start time of a gap, in seconds

    using Int128 = __int128;

    Int128 gcd128(Int128 a, Int128 b)
    {
        if (a < 0)
            a = -a;
        while (b != 0) {
            Int128 t = a % b;
            a = b;
            b = t;
        }
        return a;
    }

    std::string int128Text(Int128 v)
    {
        if (v == 0)
            return "0";
        const bool negative = v < 0;
        std::string s;
        while (v != 0) {
            int d = static_cast<int>(v % 10);
            s.insert(s.begin(), static_cast<char>('0' + (d < 0 ? -d : d)));
            v /= 10;
        }
        if (negative)
            s.insert(s.begin(), '-');
        return s;
    }

    QString fractionText(Int128 num, Int128 den)
    {
        const Int128 g = gcd128(num, den);
        if (g > 1) {
            num /= g;
            den /= g;
        }
        std::string s = int128Text(num);
        if (den != 1)
            s += "/" + int128Text(den);
        s += "s";
        return QString::fromStdString(s);
    }

    // Seconds as a whole number of 48 kHz samples, rounded half to even.
    qint64 toSamples(double seconds)
    {
        // 1e13 s is far beyond any clip; past it a sample count loses its exactness.
        if (!std::isfinite(seconds) || std::fabs(seconds) > 1e13)
            throw std::range_error("the time " + numText(seconds).toStdString() + " s is out of range");
        return static_cast<qint64>(roundHalfEven(seconds * static_cast<double>(kSampleRate)));
    }

    QString timeText(double seconds)
    {
        return sampleFraction(toSamples(seconds));
    }

    // Seconds from `from` to `to`, both first put on the sample grid.
    QString spanText(double from, double to)
    {
        return sampleFraction(toSamples(to) - toSamples(from));
    }

    bool allowedXmlChar(char32_t c)
    {
        if (c == 0x9 || c == 0xA || c == 0xD)
            return true;
        if (c < 0x20)
            return false;
        if (c >= 0xD800 && c <= 0xDFFF)
            return false;
        return c != 0xFFFE && c != 0xFFFF && c <= 0x10FFFF;
    }

    using Attr = std::pair<const char *, QString>;

    // One line: `indent`, a start tag (or an empty element) with its attributes in order.
    QString startTag(const QString &indent, const char *name, const QList<Attr> &attrs, bool empty = false)
    {
        QString line = indent + QLatin1Char('<') + QLatin1String(name);
        for (const auto &[key, value] : attrs)
            line += QLatin1Char(' ') + QLatin1String(key) + QStringLiteral("=\"") + xmlAttribute(value)
                + QLatin1Char('"');
        line += empty ? QStringLiteral("/>\n") : QStringLiteral(">\n");
        return line;
    }

    QString startTag(
        const QString &indent, const char *name, std::initializer_list<Attr> attrs, bool empty = false)
    {
        return startTag(indent, name, QList<Attr>(attrs), empty);
    }

    QString endTag(const QString &indent, const char *name)
    {
        return indent + QStringLiteral("</") + QLatin1String(name) + QStringLiteral(">\n");
    }

    QString tabs(int n)
    {
        return QString(n, QLatin1Char('\t'));
    }

    QString assetRef(int k)
    {
        return QStringLiteral("r") + QString::number(k);
    }

    // A fault in the inputs that ends the document; the message says why.
    struct DocumentError : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    bool isAsciiAlnum(char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    }

    QString percentEncode(const QString &path)
    {
        static const char hex[] = "0123456789ABCDEF";
        QString out;
        const QByteArray utf8 = path.toUtf8();
        for (char c : utf8) {
            if (isAsciiAlnum(c) || c == '_' || c == '.' || c == '-' || c == '/') {
                out += QLatin1Char(c);
            } else {
                const auto b = static_cast<unsigned char>(c);
                out += QLatin1Char('%');
                out += QLatin1Char(hex[b >> 4]);
                out += QLatin1Char(hex[b & 0xF]);
            }
        }
        return out;
    }

} // namespace

QString getfraction(double seconds)
{
    if (!std::isfinite(seconds))
        throw std::range_error("the time " + numText(seconds).toStdString() + " s has no fraction");
    if (seconds == 0)
        return QStringLiteral("0s");
    // The shortest round-trip digits d.dddde±x, read exactly as digits × 10^p.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::scientific);
    const std::string sci(buf, res.ptr);
    const auto epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos))
        if (c >= '0' && c <= '9')
            digits.push_back(c);
    const int p = std::stoi(sci.substr(epos + 1)) - static_cast<int>(digits.size() - 1);
    // 10^36 keeps every product below 2^127.
    if (p > 18 || p < -36)
        throw std::range_error("the time " + numText(seconds).toStdString() + " s has no 128-bit fraction");
    Int128 num = 0;
    for (char c : digits)
        num = num * 10 + (c - '0');
    Int128 den = 1;
    for (int i = 0; i < (p < 0 ? -p : p); ++i)
        (p < 0 ? den : num) *= 10;
    if (seconds < 0)
        num = -num;
    return fractionText(num, den);
}

QString sampleFraction(qint64 samples)
{
    return fractionText(samples, kSampleRate);
}

std::optional<QString> frameDuration(const QString &colorsystem)
{
    static const std::pair<const char *, const char *> table[] = {
        { "23", "1001/24000s" },
        { "24", "100/2400s" },
        { "25", "100/2500s" },
        { "29", "1001/30000s" },
        { "30", "100/3000s" },
        { "50", "100/5000s" },
        { "59", "1001/60000s" },
        { "60", "100/6000s" },
    };
    for (const auto &[key, duration] : table)
        if (colorsystem.contains(QLatin1String(key)))
            return QString::fromLatin1(duration);
    return std::nullopt;
}

std::optional<QString> fileUri(const QString &path, bool windows)
{
    QString p = windows ? QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')) : path;
    const auto isDriveLetter = [](QChar c) {
        return (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
    };
    if (windows && p.size() >= 3 && isDriveLetter(p[0]) && p[1] == QLatin1Char(':')
        && p[2] == QLatin1Char('/'))
        return QStringLiteral("file:///") + p.left(2) + percentEncode(p.mid(2));
    if (windows && p.startsWith(QLatin1String("//"))) {
        // A UNC path //server/share/...: the server becomes the URI's host.
        const int slash = p.indexOf(QLatin1Char('/'), 2);
        if (slash <= 2)
            return std::nullopt;
        return QStringLiteral("file://") + percentEncode(p.mid(2, slash - 2)) + percentEncode(p.mid(slash));
    }
    if (!windows && p.startsWith(QLatin1Char('/')))
        return QStringLiteral("file://") + percentEncode(p);
    return std::nullopt;
}

QString xmlAttribute(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (char32_t c : text.toUcs4()) {
        switch (c) {
        case '&':
            out += QStringLiteral("&amp;");
            break;
        case '<':
            out += QStringLiteral("&lt;");
            break;
        case '>':
            out += QStringLiteral("&gt;");
            break;
        case '"':
            out += QStringLiteral("&quot;");
            break;
        case '\t':
            out += QStringLiteral("&#9;");
            break;
        case '\n':
            out += QStringLiteral("&#10;");
            break;
        case '\r':
            out += QStringLiteral("&#13;");
            break;
        default:
            if (allowedXmlChar(c))
                out += QString::fromUcs4(&c, 1);
        }
    }
    return out;
}

bool hasDisallowedXmlChars(const QString &text)
{
    for (char32_t c : text.toUcs4())
        if (!allowedXmlChar(c))
            return true;
    return false;
}

Fcpxml::Fcpxml(const ClipList &ltcClips, const ClipList &slaves, const MatchList &matchlist,
    const QString &colorsystem, bool matchOnLTC)
    : m_ltcClips(ltcClips)
    , m_slaves(slaves)
    , m_matchlist(matchlist)
    , m_colorsystem(colorsystem)
    , m_matchOnLTC(matchOnLTC)
{
}

QString Fcpxml::fcpxmlPath(const QString &chosenPath)
{
    const QFileInfo info(chosenPath);
    const QString name = info.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString folderPart = chosenPath.left(chosenPath.size() - name.size());
    return folderPart + stem + QStringLiteral(".fcpxml");
}

QString Fcpxml::makeaudiocliplines(int slaveIndex, int asset, const QString &indent,
    std::optional<double> gapStart, const QString &lane) const
{
    const ClipInfo &c = *m_slaves.at(static_cast<size_t>(slaveIndex));
    const double s = c.range[0];
    const QString start = timeText(s);
    const QString d = timeText(c.length);
    const QString offset
        = gapStart ? sampleFraction(kGapStart * kSampleRate + toSamples(s) - toSamples(*gapStart)) : start;
    const QString ref = assetRef(asset);
    QString out = startTag(indent, "clip",
        QList<Attr> { { "name", c.basename }, { "lane", lane }, { "offset", offset }, { "duration", d },
            { "start", start }, { "format", QStringLiteral("r2") } });
    out += startTag(indent + QLatin1Char('\t'), "audio",
        { { "offset", start }, { "ref", ref }, { "duration", d }, { "start", start },
            { "role", QStringLiteral("bwf.bwf-1") }, { "srcCh", QStringLiteral("1") },
            { "outCh", QString() } });
    for (int ch = 2; ch <= c.numchan; ++ch)
        out += startTag(indent + QStringLiteral("\t\t"), "audio",
            { { "lane", QStringLiteral("-1") }, { "offset", start }, { "ref", ref }, { "duration", d },
                { "start", start }, { "role", QStringLiteral("bwf.bwf-") + QString::number(ch) },
                { "srcCh", QString::number(ch) }, { "outCh", QString() } },
            true);
    out += endTag(indent + QLatin1Char('\t'), "audio");
    out += endTag(indent, "clip");
    return out;
}

std::pair<double, double> Fcpxml::entrySpan(int entry) const
{
    const QList<int> &e = m_matchlist.at(entry);
    const ClipInfo &l = *m_ltcClips.at(static_cast<size_t>(e.at(0)));
    double lowest = m_matchOnLTC ? l.ltcrange[0] : l.range[0];
    double highest = m_matchOnLTC ? l.ltcrange[1] : l.range[1];
    for (int i = 1; i < e.size(); ++i) {
        const ClipInfo &s = *m_slaves.at(static_cast<size_t>(e.at(i)));
        lowest = std::min(lowest, s.range[0]);
        highest = std::max(highest, s.range[1]);
    }
    return { lowest, highest };
}

QString Fcpxml::project(const QString &name, const QList<int> &unmatched, int firstUnmatchedAsset) const
{
    // what goes on the timeline: the synchronised clips, then the clips to sync that
    // belong to none, each with its span and its first asset
    struct Item {
        double start = 0;
        double end = 0;
        int entry = -1; // a match-list entry, or
        int slave = -1; // an unmatched clip to sync
        int asset = 0;
        int lane = 0;
    };
    std::vector<Item> items;
    int k = 3;
    for (int entry = 0; entry < m_matchlist.size(); ++entry) {
        const auto [from, to] = entrySpan(entry);
        items.push_back({ from, to, entry, -1, k, 0 });
        k += static_cast<int>(m_matchlist.at(entry).size());
    }
    k = firstUnmatchedAsset;
    for (int slave : unmatched) {
        const ClipInfo &c = *m_slaves.at(static_cast<size_t>(slave));
        items.push_back({ c.range[0], c.range[0] + c.length, -1, slave, k++, 0 });
    }
    if (items.empty())
        return {};
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.start < b.start; });
    // lanes 1, 2, ...: each item on the first lane free at its start (no lane holds two at once)
    std::vector<qint64> laneEnds;
    double dayStart = items.front().start;
    double dayEnd = items.front().end;
    for (Item &it : items) {
        const qint64 from = toSamples(it.start);
        size_t lane = 0;
        while (lane < laneEnds.size() && laneEnds[lane] > from)
            ++lane;
        if (lane == laneEnds.size())
            laneEnds.push_back(0);
        laneEnds[lane] = toSamples(it.end);
        it.lane = static_cast<int>(lane) + 1;
        dayEnd = std::max(dayEnd, it.end);
    }
    const QString t = m_colorsystem.contains(QLatin1Char('d')) ? QStringLiteral("DF") : QStringLiteral("NDF");
    // The spine holds one gap over the whole day whose local time is the time of day;
    // every clip is connected to it at its start.
    QString out = startTag(tabs(3), "project", { { "name", name } });
    out += startTag(tabs(4), "sequence",
        { { "format", QStringLiteral("r1") }, { "duration", spanText(dayStart, dayEnd) },
            { "tcStart", timeText(dayStart) }, { "tcFormat", t } });
    out += startTag(tabs(5), "spine", {});
    out += startTag(tabs(6), "gap",
        { { "name", QStringLiteral("Gap") }, { "offset", timeText(dayStart) },
            { "duration", spanText(dayStart, dayEnd) }, { "start", timeText(dayStart) } });
    for (const Item &it : items) {
        if (it.entry >= 0)
            out += syncClip(it.entry, it.asset, 7, QString::number(it.lane));
        else
            out += makeaudiocliplines(it.slave, it.asset, tabs(7), std::nullopt, QString::number(it.lane));
    }
    out += endTag(tabs(6), "gap");
    out += endTag(tabs(5), "spine");
    out += endTag(tabs(4), "sequence");
    out += endTag(tabs(3), "project");
    return out;
}

// The synchronised clip of match-list entry `entry`, whose LTC clip has asset
// number `firstAsset` and whose slaves follow it.
QString Fcpxml::syncClip(int entry, int firstAsset, int depth, const std::optional<QString> &lane) const
{
    const int d = depth - 3; // the event's clips stand at depth 3
    const auto ind = [d](int n) { return QString(n + d, QLatin1Char('\t')); };
    const QList<int> &e = m_matchlist.at(entry);
    const ClipInfo &l = *m_ltcClips.at(static_cast<size_t>(e.at(0)));
    const QString t = m_colorsystem.contains(QLatin1Char('d')) ? QStringLiteral("DF") : QStringLiteral("NDF");
    const double v = m_matchOnLTC ? l.ltcrange[0] : l.range[0];
    const double vend = m_matchOnLTC ? l.ltcrange[1] : l.range[1];

    double lowest = v;
    double highest = vend;
    // Slaves that start at or before the picture sit in a gap before it, the others
    // are connected to the picture; each keeps its entry order within its group.
    QList<int> early, late; // positions in the entry (1 = first slave)
    for (int i = 1; i < e.size(); ++i) {
        const ClipInfo &s = *m_slaves.at(static_cast<size_t>(e.at(i)));
        lowest = std::min(lowest, s.range[0]);
        highest = std::max(highest, s.range[1]);
        (s.range[0] < v ? early : late).append(i);
    }
    const bool soundEarly = std::any_of(
        e.begin() + 1, e.end(), [&](int k) { return m_slaves.at(static_cast<size_t>(k))->range[0] <= v; });

    // In the event a synchronised clip has no place in time (no `lane`); on the project's
    // timeline it stands at its start (offset = start, so that its local time is the time
    // of day), in the spine (an empty lane) or connected in lane `lane`.
    QList<Attr> attrs;
    if (lane && !lane->isEmpty())
        attrs.append({ "lane", *lane });
    if (lane)
        attrs.append({ "offset", timeText(lowest) });
    attrs.append({ "name", l.basename + QStringLiteral(" SYNCED") });
    attrs.append({ "duration", spanText(lowest, highest) });
    attrs.append({ "start", timeText(lowest) });
    attrs.append({ "format", QStringLiteral("r1") });
    attrs.append({ "tcFormat", t });
    QString out = startTag(ind(3), "sync-clip", attrs);
    const auto picture = [&](const QString &indent) {
        return startTag(indent, "asset-clip",
            { { "name", l.basename }, { "offset", timeText(v) }, { "ref", assetRef(firstAsset) },
                { "duration", timeText(l.length) }, { "start", timeText(v) },
                { "audioRole", QStringLiteral("original") }, { "tcFormat", t } });
    };
    if (e.size() == 1) {
        out += picture(d == 0 ? QString() : ind(3));
        out += endTag(ind(3), "asset-clip");
    } else if (!soundEarly) {
        out += picture(ind(3));
        for (int i : late)
            out += makeaudiocliplines(e.at(i), firstAsset + i, ind(4));
        out += endTag(ind(3), "asset-clip");
    } else {
        // The gap runs from the earliest slave start to the picture; its local time
        // 3600 s stands for that start.
        out += startTag(ind(3), "spine", {});
        out += startTag(ind(4), "gap",
            { { "name", QStringLiteral("Gap") }, { "offset", timeText(lowest) },
                { "duration", spanText(lowest, v) }, { "start", QStringLiteral("3600s") } });
        for (int i : early)
            out += makeaudiocliplines(e.at(i), firstAsset + i, ind(5), lowest);
        out += endTag(ind(4), "gap");
        out += picture(ind(4));
        for (int i : late)
            out += makeaudiocliplines(e.at(i), firstAsset + i, ind(5));
        out += endTag(ind(4), "asset-clip");
        out += endTag(ind(3), "spine");
    }
    out += endTag(ind(3), "sync-clip");
    return out;
}

FcpxmlDocument Fcpxml::document(const QString &eventName) const
{
    FcpxmlDocument doc;
    const auto fd = frameDuration(m_colorsystem);
    if (!fd) {
        doc.error = QStringLiteral("the project frame rate %1 has no FCPXML format "
                                   "(FCPXML takes 23.976, 24, 25, 29.97, 30, 50, 59.94 and 60)")
                        .arg(m_colorsystem);
        return doc;
    }
    try {
        // Every index first, so that nothing below reads past a list.
        for (const QList<int> &e : m_matchlist) {
            if (e.isEmpty() || e.at(0) < 0 || static_cast<size_t>(e.at(0)) >= m_ltcClips.size())
                throw DocumentError("the match list names an LTC clip that is not in the list");
            for (int i = 1; i < e.size(); ++i)
                if (e.at(i) < 0 || static_cast<size_t>(e.at(i)) >= m_slaves.size())
                    throw DocumentError("the match list names a slave clip that is not in the list");
        }

        QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n");
        out += startTag(QString(), "fcpxml", { { "version", QStringLiteral("1.8") } });
        out += startTag(tabs(1), "resources", {});
        out += startTag(
            tabs(2), "format", { { "id", QStringLiteral("r1") }, { "frameDuration", *fd } }, true);
        out += startTag(tabs(2), "format",
            { { "id", QStringLiteral("r2") }, { "name", QStringLiteral("FFVideoFormatRateUndefined") } },
            true);
        int k = 3;
        const auto asset = [&](const ClipInfo &c) {
            const auto uri = fileUri(c.fullpath);
            if (!uri)
                throw DocumentError(
                    QStringLiteral("the clip path \"%1\" is not absolute, so it has no file URI")
                        .arg(c.fullpath)
                        .toStdString());
            if (hasDisallowedXmlChars(c.basename) && !doc.alteredNames.contains(c.fullpath))
                doc.alteredNames.append(c.fullpath);
            out += startTag(
                tabs(2), "asset", { { "id", assetRef(k++) }, { "name", c.basename }, { "src", *uri } });
            out += endTag(tabs(2), "asset");
        };
        QSet<int> matched;
        for (const QList<int> &e : m_matchlist) {
            asset(*m_ltcClips.at(static_cast<size_t>(e.at(0))));
            for (int i = 1; i < e.size(); ++i) {
                asset(*m_slaves.at(static_cast<size_t>(e.at(i))));
                matched.insert(e.at(i));
            }
        }
        // the clips to sync that belong to no LTC clip: on the project's timeline only
        // (without LTC clips there is no timeline: the event stays empty)
        const int firstUnmatched = k;
        QList<int> unmatched;
        for (size_t i = 0; !m_matchlist.isEmpty() && i < m_slaves.size(); ++i) {
            if (!matched.contains(static_cast<int>(i))) {
                unmatched.append(static_cast<int>(i));
                asset(*m_slaves[i]);
            }
        }
        out += endTag(tabs(1), "resources");
        out += startTag(tabs(1), "library", { { "location", QString() } });
        out += startTag(tabs(2), "event", { { "name", eventName } });
        k = 3;
        for (int entry = 0; entry < m_matchlist.size(); ++entry) {
            out += syncClip(entry, k);
            k += static_cast<int>(m_matchlist.at(entry).size());
        }
        out += project(eventName, unmatched, firstUnmatched);
        out += endTag(tabs(2), "event");
        out += endTag(tabs(1), "library");
        out += QStringLiteral("</fcpxml>");
        doc.text = out;
    } catch (const std::exception &ex) {
        doc.text.clear();
        doc.error = QString::fromStdString(ex.what());
    }
    return doc;
}

QString Fcpxml::makeFCPxml(const QString &path, QStringList *alteredNames) const
{
    const auto failed = [&](const QString &why) {
        return QStringLiteral("FCP XML saving failed for %1: %2").arg(QDir::toNativeSeparators(path), why);
    };
    const FcpxmlDocument doc = document(QFileInfo(path).completeBaseName());
    if (alteredNames)
        *alteredNames = doc.alteredNames;
    if (!doc.error.isEmpty())
        return failed(doc.error);

    QByteArray bytes("\xEF\xBB\xBF");
    bytes += doc.text.toUtf8();
    const QString why = saveWholeFile(path, bytes);
    return why.isEmpty() ? QString() : failed(why);
}

} // namespace kestrune
