// SPDX-License-Identifier: GPL-3.0-or-later
#include "fcpxml.h"

#include "prefs/savefile.h"

#include "timecode/numtext.h"

#include <QDir>
#include <QSet>
#include <QFileInfo>
#include <algorithm>
#include <map>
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

    // A clip with a picture: not a sound file, and a picture rate or LTC of its own.
    bool hasPicture(const TimelineClip &c)
    {
        return c.record.ext != QLatin1String(".wav") && c.record.fps.has_value();
    }

    // The audio streams of a file (1 when its streams are not known).
    int audioSources(const ClipRecord &r)
    {
        if (!r.tracklist)
            return 1;
        int n = 0;
        for (const auto &t : *r.tracklist)
            n += t.channels > 0 ? 1 : 0;
        return std::max(1, n);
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

Fcpxml::Fcpxml(TimelineSnapshot snapshot)
    : m_snap(std::move(snapshot))
    , m_tcFormat(m_snap.options.colorsystem.contains(QLatin1Char('d')) ? QStringLiteral("DF") : QStringLiteral("NDF"))
{
    // a format per picture rate other than the project's (which is r1), numbered after
    // the assets
    int next = 3 + static_cast<int>(m_snap.ltcClips.size() + m_snap.slaves.size());
    for (const auto *list : { &m_snap.ltcClips, &m_snap.slaves }) {
        for (const TimelineClip &c : *list) {
            if (!hasPicture(c) || c.placement.rate == m_snap.options.colorsystem || !frameDuration(c.placement.rate))
                continue;
            if (std::none_of(m_formats.begin(), m_formats.end(), [&](const auto &f) { return f.first == c.placement.rate; }))
                m_formats.append({ c.placement.rate, assetRef(next++) });
        }
    }
}

Fcpxml::Fcpxml(const ClipList &ltcClips, const ClipList &slaves, const MatchList &matchlist,
    const QString &colorsystem, bool matchOnLTC)
    : Fcpxml(timelineSnapshot(ltcClips, slaves, matchlist, TimelineOptions { colorsystem, matchOnLTC, true, false }))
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

QString Fcpxml::assetId(const TimelineClip &c) const
{
    return assetRef(3 + c.index + (c.ltcClip ? 0 : static_cast<int>(m_snap.ltcClips.size())));
}

QString Fcpxml::assetLines(const TimelineClip &c) const
{
    const ClipRecord &r = c.record;
    const auto uri = fileUri(r.fullpath);
    if (!uri)
        throw DocumentError(
            QStringLiteral("the clip path \"%1\" is not absolute, so it has no file URI").arg(r.fullpath).toStdString());
    QList<Attr> attrs { { "id", assetId(c) }, { "name", r.basename }, { "src", *uri } };
    if (c.placement.dayStart >= 0) {
        attrs.append({ "start", timeText(c.placement.dayStart) });
        attrs.append({ "duration", timeText(c.placement.length) });
    }
    const bool picture = hasPicture(c);
    attrs.append({ "hasVideo", picture ? QStringLiteral("1") : QStringLiteral("0") });
    if (picture) {
        QString format = QStringLiteral("r1");
        for (const auto &[rate, id] : m_formats)
            if (rate == c.placement.rate)
                format = id;
        if (c.placement.rate == m_snap.options.colorsystem || format != QLatin1String("r1"))
            attrs.append({ "format", format });
    }
    attrs.append({ "hasAudio", r.numchan > 0 ? QStringLiteral("1") : QStringLiteral("0") });
    if (r.numchan > 0) {
        attrs.append({ "audioSources", QString::number(audioSources(r)) });
        attrs.append({ "audioChannels", QString::number(r.numchan) });
        attrs.append({ "audioRate", QString::number(r.samrate > 0 ? r.samrate : kSampleRate) });
    }
    QString out = startTag(tabs(2), "asset", attrs);
    const RecorderInfo &rec = r.recorder;
    const QList<std::pair<const char *, QString>> md {
        { "com.apple.proapps.studio.reel", rec.tape },
        { "com.apple.proapps.studio.scene", rec.scene },
        { "com.apple.proapps.studio.shot", rec.take },
        { "com.apple.proapps.spotlight.kMDItemDescription", rec.note },
    };
    if (std::any_of(md.begin(), md.end(), [](const auto &m) { return !m.second.isEmpty(); })) {
        out += startTag(tabs(3), "metadata", {});
        for (const auto &[key, value] : md)
            if (!value.isEmpty())
                out += startTag(tabs(4), "md", { { "key", QLatin1String(key) }, { "value", value } }, true);
        out += endTag(tabs(3), "metadata");
    }
    out += endTag(tabs(2), "asset");
    return out;
}

QString Fcpxml::makeaudiocliplines(
    int slaveIndex, const QString &indent, std::optional<double> gapStart, const QString &lane) const
{
    const TimelineClip &tc = slave(slaveIndex);
    const ClipRecord &c = tc.record;
    const double s = tc.placement.dayStart;
    const QString start = timeText(s);
    const QString d = timeText(tc.placement.length);
    const QString offset
        = gapStart ? sampleFraction(kGapStart * kSampleRate + toSamples(s) - toSamples(*gapStart)) : start;
    const QString ref = assetId(tc);
    QString out = startTag(indent, "clip",
        QList<Attr> { { "name", timelineClipName(tc, m_snap.options) }, { "lane", lane }, { "offset", offset },
            { "duration", d }, { "start", start }, { "format", QStringLiteral("r2") } });
    out += startTag(indent + QLatin1Char('\t'), "audio",
        { { "offset", start }, { "ref", ref }, { "duration", d }, { "start", start },
            { "role", QStringLiteral("bwf.bwf-1") }, { "srcCh", QStringLiteral("1") },
            { "outCh", QString() } });
    // each further channel on a lane of its own below the first, so that none shares one
    for (int ch = 2; ch <= c.numchan; ++ch)
        out += startTag(indent + QStringLiteral("\t\t"), "audio",
            { { "lane", QString::number(1 - ch) }, { "offset", start }, { "ref", ref }, { "duration", d },
                { "start", start }, { "role", QStringLiteral("bwf.bwf-") + QString::number(ch) },
                { "srcCh", QString::number(ch) }, { "outCh", QString() } },
            true);
    out += endTag(indent + QLatin1Char('\t'), "audio");
    out += endTag(indent, "clip");
    return out;
}

QString Fcpxml::projectClip(const TimelineClip &c, int lane, double at, double length, double into) const
{
    const Placement &p = c.placement;
    const QString start = timeText(at);
    const QString d = timeText(length);
    const bool picture = hasPicture(c);
    // its media from `into` seconds on: the asset starts at the clip's day start
    QList<Attr> attrs { { "name", timelineClipName(c, m_snap.options) }, { "lane", QString::number(lane) },
        { "offset", start }, { "ref", assetId(c) }, { "duration", d },
        { "start", sampleFraction(toSamples(p.dayStart) + toSamples(into)) } };
    if (!picture)
        attrs.append({ "srcEnable", QStringLiteral("audio") });
    if (c.record.numchan > 0)
        attrs.append({ "audioRole", picture ? QStringLiteral("original") : QStringLiteral("dialogue") });
    attrs.append({ "tcFormat", m_tcFormat });
    const RecorderInfo &rec = c.record.recorder;
    QStringList words;
    if (!rec.scene.isEmpty())
        words << QStringLiteral("Scene ") + rec.scene;
    if (!rec.take.isEmpty())
        words << QStringLiteral("Take ") + rec.take;
    if (rec.circled)
        words << QStringLiteral("Circled");
    if (words.isEmpty())
        return startTag(tabs(7), "asset-clip", attrs, true);
    QString out = startTag(tabs(7), "asset-clip", attrs);
    out += startTag(tabs(8), "keyword",
        { { "start", sampleFraction(toSamples(p.dayStart) + toSamples(into)) }, { "duration", d },
            { "value", words.join(QStringLiteral(", ")) } },
        true);
    out += endTag(tabs(7), "asset-clip");
    return out;
}

QString Fcpxml::project(const QString &name) const
{
    // every placed clip once (a clip whose LTC breaks, with "Expect breaks", as its
    // stretches): the LTC clips, then the clips to sync, in time order
    struct Item {
        const TimelineClip *clip;
        double at; // time of day
        double length;
        double into; // seconds into the clip
    };
    std::vector<Item> items;
    for (const auto *list : { &m_snap.ltcClips, &m_snap.slaves }) {
        for (const TimelineClip &c : *list) {
            const Placement &p = c.placement;
            if (p.how == PlacedBy::None || p.dayStart < 0)
                continue;
            if (!m_snap.options.byStretches || p.pieces.empty()) {
                items.push_back({ &c, p.dayStart, p.length, 0 });
                continue;
            }
            for (const Piece &piece : p.pieces)
                items.push_back({ &c, p.pieceDayStart(piece), piece.length, piece.clipStart });
        }
    }
    if (items.empty() || m_snap.ltcClips.empty())
        return {};
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.at < b.at; });
    double dayStart = items.front().at;
    double dayEnd = dayStart;
    for (const Item &it : items)
        dayEnd = std::max(dayEnd, it.at + it.length);

    // pictures on lanes 1, 2, ..., sound files on -1, -2, ...: each on the first lane of its
    // side that is free at its start
    std::vector<qint64> above, below;
    const auto laneFor = [](std::vector<qint64> &ends, qint64 from, qint64 to) {
        size_t lane = 0;
        while (lane < ends.size() && ends[lane] > from)
            ++lane;
        if (lane == ends.size())
            ends.push_back(0);
        ends[lane] = to;
        return static_cast<int>(lane) + 1;
    };
    QString body;
    for (const Item &it : items) {
        const qint64 from = toSamples(it.at);
        const qint64 to = toSamples(it.at + it.length);
        const int lane = hasPicture(*it.clip) ? laneFor(above, from, to) : -laneFor(below, from, to);
        body += projectClip(*it.clip, lane, it.at, it.length, it.into);
    }
    // The spine holds one gap over the whole day whose local time is the time of day;
    // every clip is connected to it at its start.
    QString out = startTag(tabs(3), "project", { { "name", name } });
    out += startTag(tabs(4), "sequence",
        { { "format", QStringLiteral("r1") }, { "duration", spanText(dayStart, dayEnd) },
            { "tcStart", timeText(dayStart) }, { "tcFormat", m_tcFormat } });
    out += startTag(tabs(5), "spine", {});
    out += startTag(tabs(6), "gap",
        { { "name", QStringLiteral("Gap") }, { "offset", timeText(dayStart) },
            { "duration", spanText(dayStart, dayEnd) }, { "start", timeText(dayStart) } });
    out += body;
    out += endTag(tabs(6), "gap");
    out += endTag(tabs(5), "spine");
    out += endTag(tabs(4), "sequence");
    out += endTag(tabs(3), "project");
    return out;
}

// The synchronised clip of match-list entry `entry`: the LTC clip's picture and the
// sound of its matched clips, all on the day's clock.
QString Fcpxml::syncClip(int entry) const
{
    const QList<int> &e = m_snap.matchlist.at(entry);
    const TimelineClip &l = ltcClip(e.at(0));
    const double v = l.placement.dayStart;
    const double vend = l.placement.dayEnd();

    double lowest = v;
    double highest = vend;
    // Slaves that start before the picture sit in a gap before it, the others are
    // connected to the picture; each keeps its entry order within its group. Each gets
    // the first lane below the picture that is free at its start.
    QList<int> early, late; // positions in the entry (1 = first slave)
    std::vector<std::pair<qint64, int>> byStart;
    for (int i = 1; i < e.size(); ++i) {
        const Placement &s = slave(e.at(i)).placement;
        lowest = std::min(lowest, s.dayStart);
        highest = std::max(highest, s.dayEnd());
        (s.dayStart < v ? early : late).append(i);
        byStart.push_back({ toSamples(s.dayStart), i });
    }
    std::stable_sort(byStart.begin(), byStart.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::map<int, QString> lanes;
    std::vector<qint64> ends;
    for (const auto &started : byStart) {
        const qint64 from = started.first; // a plain copy: lambdas below capture it
        const int i = started.second;
        // a clip's further channels take the lanes below its own: the first run of as many
        // lanes as it has channels, all free at its start
        const size_t channels = static_cast<size_t>(std::max(1, slave(e.at(i)).record.numchan));
        const auto freeRun = [&](size_t lane) {
            for (size_t k = lane; k < lane + channels && k < ends.size(); ++k)
                if (ends[k] > from)
                    return false;
            return true;
        };
        size_t lane = 0;
        while (!freeRun(lane))
            ++lane;
        if (ends.size() < lane + channels)
            ends.resize(lane + channels, 0);
        for (size_t k = lane; k < lane + channels; ++k)
            ends[k] = toSamples(slave(e.at(i)).placement.dayEnd());
        lanes[i] = QString::number(-static_cast<int>(lane) - 1);
    }
    const bool soundEarly = std::any_of(
        e.begin() + 1, e.end(), [&](int k) { return slave(k).placement.dayStart <= v; });

    QString out = startTag(tabs(3), "sync-clip",
        { { "name", l.record.basename + QStringLiteral(" SYNCED") }, { "duration", spanText(lowest, highest) },
            { "start", timeText(lowest) }, { "format", QStringLiteral("r1") }, { "tcFormat", m_tcFormat } });
    const auto picture = [&](const QString &indent) {
        return startTag(indent, "asset-clip",
            { { "name", l.record.basename }, { "offset", timeText(v) }, { "ref", assetId(l) },
                { "duration", timeText(l.placement.length) }, { "start", timeText(v) },
                { "audioRole", QStringLiteral("original") }, { "tcFormat", m_tcFormat } });
    };
    if (e.size() == 1) {
        out += picture(QString());
        out += endTag(tabs(3), "asset-clip");
    } else if (!soundEarly) {
        out += picture(tabs(3));
        for (int i : late)
            out += makeaudiocliplines(e.at(i), tabs(4), std::nullopt, lanes[i]);
        out += endTag(tabs(3), "asset-clip");
    } else {
        // The gap runs from the earliest slave start to the picture; its local time
        // 3600 s stands for that start.
        out += startTag(tabs(3), "spine", {});
        out += startTag(tabs(4), "gap",
            { { "name", QStringLiteral("Gap") }, { "offset", timeText(lowest) },
                { "duration", spanText(lowest, v) }, { "start", QStringLiteral("3600s") } });
        for (int i : early)
            out += makeaudiocliplines(e.at(i), tabs(5), lowest, lanes[i]);
        out += endTag(tabs(4), "gap");
        out += picture(tabs(4));
        for (int i : late)
            out += makeaudiocliplines(e.at(i), tabs(5), std::nullopt, lanes[i]);
        out += endTag(tabs(4), "asset-clip");
        out += endTag(tabs(3), "spine");
    }
    out += endTag(tabs(3), "sync-clip");
    return out;
}

FcpxmlDocument Fcpxml::document(const QString &eventName) const
{
    FcpxmlDocument doc;
    const auto fd = frameDuration(m_snap.options.colorsystem);
    if (!fd) {
        doc.error = QStringLiteral("the project frame rate %1 has no FCPXML format "
                                   "(FCPXML takes 23.976, 24, 25, 29.97, 30, 50, 59.94 and 60)")
                        .arg(m_snap.options.colorsystem);
        return doc;
    }
    try {
        // Every index first, so that nothing below reads past a list.
        for (const QList<int> &e : m_snap.matchlist) {
            if (e.isEmpty() || e.at(0) < 0 || static_cast<size_t>(e.at(0)) >= m_snap.ltcClips.size())
                throw DocumentError("the match list names an LTC clip that is not in the list");
            for (int i = 1; i < e.size(); ++i)
                if (e.at(i) < 0 || static_cast<size_t>(e.at(i)) >= m_snap.slaves.size())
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
        // one asset per file: the LTC clips, then the clips to sync (without LTC clips there
        // is no timeline: the event stays empty)
        if (!m_snap.ltcClips.empty()) {
            for (const auto *list : { &m_snap.ltcClips, &m_snap.slaves }) {
                for (const TimelineClip &c : *list) {
                    if (hasDisallowedXmlChars(c.record.basename) && !doc.alteredNames.contains(c.record.fullpath))
                        doc.alteredNames.append(c.record.fullpath);
                    out += assetLines(c);
                }
            }
            for (const auto &[rate, id] : m_formats)
                out += startTag(tabs(2), "format", { { "id", id }, { "frameDuration", *frameDuration(rate) } }, true);
        }
        out += endTag(tabs(1), "resources");
        out += startTag(tabs(1), "library", { { "location", QString() } });
        out += startTag(tabs(2), "event", { { "name", eventName } });
        for (int entry = 0; entry < m_snap.matchlist.size(); ++entry)
            out += syncClip(entry);
        out += project(eventName);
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
