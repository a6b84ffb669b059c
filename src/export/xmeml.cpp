#include "xmeml.h"

#include "prefs/savefile.h"

#include "timecode/numtext.h"
#include "timecode/timecode.h"

#include <QDir>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrune {

namespace {

    // Start of the search for the lowest start: 120 days, above any time of day.
    constexpr double kNoStart = 10368000;

    // An element of the document: text or children, never both.
    struct Node {
        QString name;
        QString attrName;
        QString attrValue;
        QString text;
        std::vector<Node> children;

        Node &add(const QString &childName, const QString &childText = QString())
        {
            children.push_back(Node { childName, {}, {}, childText, {} });
            return children.back();
        }
        Node &add(const char *childName, const QString &childText = QString())
        {
            return add(QString::fromLatin1(childName), childText);
        }
        Node &add(const char *childName, qint64 value) { return add(childName, QString::number(value)); }
        void add(Node child) { children.push_back(std::move(child)); }
    };

    Node element(const char *name, const char *attrName = nullptr, const QString &attrValue = QString())
    {
        Node n;
        n.name = QString::fromLatin1(name);
        if (attrName)
            n.attrName = QString::fromLatin1(attrName);
        n.attrValue = attrValue;
        return n;
    }

    QString attrEscape(const QString &text)
    {
        QString s = xmlEscape(text);
        s.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
        return s;
    }

    // One element per line, one tab per level, text on the element's line, an
    // empty element as start and end tag.
    void serialise(QString &out, const Node &n, int depth)
    {
        out.append(QString(depth, QLatin1Char('\t')));
        out.append(QLatin1Char('<'));
        out.append(n.name);
        if (!n.attrName.isEmpty()) {
            out.append(QLatin1Char(' '));
            out.append(n.attrName);
            out.append(QLatin1String("=\""));
            out.append(attrEscape(n.attrValue));
            out.append(QLatin1Char('"'));
        }
        out.append(QLatin1Char('>'));
        if (n.children.empty()) {
            out.append(xmlEscape(n.text.trimmed()));
        } else {
            for (const Node &c : n.children) {
                out.append(QLatin1Char('\n'));
                serialise(out, c, depth + 1);
            }
            out.append(QLatin1Char('\n'));
            out.append(QString(depth, QLatin1Char('\t')));
        }
        out.append(QLatin1String("</"));
        out.append(n.name);
        out.append(QLatin1Char('>'));
    }

    QByteArray documentBytes(const Node &root)
    {
        QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
        serialise(text, root, 0);
        return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    }

    QString boolText(bool v)
    {
        return v ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    }

    Node rateNode(const XmemlRate &r)
    {
        Node n = element("rate");
        n.add("timebase", r.timebase);
        n.add("ntsc", boolText(r.ntsc));
        return n;
    }

    // Frames of `secs` seconds at `rate` (a rate xmemlRate accepts).
    std::optional<qint64> framesOf(const QString &rate, double secs)
    {
        if (!std::isfinite(secs))
            return std::nullopt;
        const double f = Timecode::fromSeconds(rate, secs).frames();
        if (!std::isfinite(f) || std::abs(f) > 9e15)
            return std::nullopt;
        return static_cast<qint64>(f);
    }

    double secondsOf(const QString &rate, qint64 frames)
    {
        return Timecode::fromFrames(rate, static_cast<double>(frames)).secs();
    }

    // The clip's LTC rate; none when it has no LTC (also when it carries the "-1" text).
    std::optional<QString> ltcRate(const ClipInfo &c)
    {
        if (!c.ltcfps || *c.ltcfps == QLatin1String("-1"))
            return std::nullopt;
        return c.ltcfps;
    }

    bool isWav(const ClipInfo &c)
    {
        return c.ext == QLatin1String(".wav");
    }

    // Where a clip stands on the sequence, in seconds of the day.
    double placementStart(const ClipInfo &c, bool ltcClip, bool matchOnLTC)
    {
        // Off the LTC, a slave's own clock is not LTC time; its matched or
        // guessed start is.
        if (!ltcClip && !matchOnLTC && c.newsamasseconds != -1)
            return c.newsamasseconds;
        return ltcRate(c) ? c.ltcSecs : c.range[0];
    }

    struct ClipNodes {
        Node master;
        std::vector<std::optional<Node>> entries; // 0: video (none for WAV), 1..numchan: audio
    };

    struct ClipNames {
        QString basename;
        QString ext;
        QString fullpath;
        bool changed = false;
    };

    ClipNames cleanNames(const ClipInfo &c)
    {
        ClipNames n { dropControlCharacters(c.basename), dropControlCharacters(c.ext),
            dropControlCharacters(c.fullpath), false };
        n.changed = n.basename != c.basename || n.ext != c.ext || n.fullpath != c.fullpath;
        return n;
    }

    Node fileRef(int number)
    {
        return element("file", "id", QStringLiteral("file-") + QString::number(number));
    }

    // The master clip and track entries of one clip, or nothing when its rate
    // is not a frame rate or its times are not numbers.
    std::optional<ClipNodes> getxml(const ClipInfo &c, const ClipNames &names, int number, qint64 f0,
        const QString &colorsystem, double startSecs)
    {
        const QString clipRate = ltcRate(c).value_or(colorsystem);
        const std::optional<XmemlRate> rate = xmemlRate(clipRate);
        if (!rate || !xmemlRate(colorsystem) || !std::isfinite(c.length))
            return std::nullopt;

        const double d = roundHalfEven(c.length * rate->timebase);
        if (std::abs(d) > 9e15)
            return std::nullopt;
        const qint64 duration = static_cast<qint64>(d);
        qint64 audioEnd = duration;
        const std::optional<qint64> startFrame = framesOf(colorsystem, startSecs);
        if (!startFrame)
            return std::nullopt;
        const qint64 position = *startFrame - f0;

        // Sub-frame offset of a matched WAV clip.
        qint64 ticks = 0;
        const bool wav = isWav(c);
        if (wav && c.newsamasseconds > -1) {
            const double s = c.newsamasseconds;
            const std::optional<qint64> f = framesOf(colorsystem, s);
            if (!f)
                return std::nullopt;
            double remainder = s - secondsOf(colorsystem, *f);
            if (std::abs(remainder) < 0.0001)
                remainder = 0;
            const double t = remainder > 0 ? (secondsOf(colorsystem, 1) - remainder) * kPproTicksPerSecond
                                           : std::abs(remainder) * kPproTicksPerSecond;
            ticks = static_cast<qint64>(t);
            audioEnd = duration - 1;
        }

        const QString masterId = QStringLiteral("masterclip-") + QString::number(number);
        const QString itemName = names.basename + names.ext;
        ClipNodes out;

        Node &m = out.master;
        m = element("clip");
        m.add("masterclipid", masterId);
        m.add("ismasterclip", QStringLiteral("TRUE"));
        m.add("duration", duration);
        m.add(rateNode(*rate));
        m.add("in", 0);
        m.add("out", duration);
        m.add("name", names.basename);
        Node &item = m.add("media").add(wav ? "audio" : "video").add("track").add("clipitem");
        item.add("masterclipid", masterId);
        if (!wav)
            item.add(rateNode(*rate));
        Node file = fileRef(number);
        file.add("pathurl", names.fullpath);
        if (!wav)
            file.add(rateNode(*rate));
        Node &fileMedia = file.add("media");
        if (!wav)
            fileMedia.add("video");
        fileMedia.add("audio").add("channelcount", c.numchan);
        item.add(std::move(file));

        const auto commonItem = [&](qint64 end) {
            Node n = element("clipitem");
            n.add("masterclipid", masterId);
            n.add("name", itemName);
            n.add("enabled", QStringLiteral("TRUE"));
            n.add("duration", duration);
            n.add(rateNode(*rate));
            n.add("start", position);
            n.add("end", position + end);
            n.add("in", 0);
            n.add("out", duration);
            return n;
        };

        if (wav) {
            out.entries.push_back(std::nullopt);
        } else {
            Node v = commonItem(duration);
            v.add("alphatype", QStringLiteral("none"));
            v.add(fileRef(number));
            out.entries.push_back(std::move(v));
        }
        for (int j = 1; j <= c.numchan; ++j) {
            Node a = commonItem(audioEnd);
            a.add("pproTicksIn", ticks);
            a.add(fileRef(number));
            Node &src = a.add("sourcetrack");
            src.add("mediatype", QStringLiteral("audio"));
            src.add("trackindex", j);
            out.entries.push_back(std::move(a));
        }
        return out;
    }

} // namespace

std::optional<XmemlRate> xmemlRate(const QString &rate)
{
    struct Entry {
        const char *text;
        int timebase;
    };
    static const Entry table[]
        = { { "23.976", 24 }, { "24", 24 }, { "25", 25 }, { "29.97", 30 }, { "30", 30 }, { "47.952", 48 },
              { "48", 48 }, { "50", 50 }, { "59.94", 60 }, { "60", 60 }, { "29.97d", 30 }, { "59.94d", 60 } };
    for (const Entry &e : table) {
        if (rate == QLatin1String(e.text))
            return XmemlRate { e.timebase, rate.contains(QLatin1Char('.')), rate.contains(QLatin1Char('d')) };
    }
    return std::nullopt;
}

QString xmlEscape(const QString &text)
{
    QString s = text;
    s.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    s.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    s.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return s;
}

QString dropControlCharacters(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        const char16_t u = ch.unicode();
        if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += ch;
            out += text.at(++i);
            continue;
        }
        if (ch.isSurrogate() || u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0xFFFE || u == 0xFFFF)
            continue;
        out += ch;
    }
    return out;
}

bool clipRateDiffers(const ClipList &ltcClips, const QString &colorsystem)
{
    return std::any_of(ltcClips.begin(), ltcClips.end(),
        [&](const std::unique_ptr<ClipInfo> &c) { return !c->fps || *c->fps != colorsystem; });
}

QString fcpxmlPathFor(const QString &chosen)
{
    const qsizetype slash
        = std::max(chosen.lastIndexOf(QLatin1Char('/')), chosen.lastIndexOf(QLatin1Char('\\')));
    const qsizetype nameStart = slash + 1;
    // leading dots belong to the name (".cut" has no extension)
    qsizetype firstReal = nameStart;
    while (firstReal < chosen.size() && chosen.at(firstReal) == QLatin1Char('.'))
        ++firstReal;
    const qsizetype dot = chosen.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > firstReal ? chosen.left(dot) : chosen;
    return stem + QStringLiteral(".fcpxml");
}

XmemlDocument makeXmeml(const XmemlInput &in)
{
    XmemlDocument doc;
    if (in.ltcClips.empty()) {
        doc.error = QString::fromLatin1(kXmemlNoLtcClips);
        return doc;
    }
    const std::optional<XmemlRate> seqRate = xmemlRate(in.colorsystem);
    if (!seqRate) {
        doc.error = QStringLiteral("The project frame rate \"%1\" is not a frame rate the XML file can hold.")
                        .arg(in.colorsystem);
        return doc;
    }

    // The earliest start of any clip, counted at the project rate like every position.
    double lowest = kNoStart;
    for (const auto &c : in.ltcClips)
        lowest = std::min(lowest, placementStart(*c, true, in.matchOnLTC));
    for (const auto &c : in.slaveClips)
        lowest = std::min(lowest, placementStart(*c, false, in.matchOnLTC));
    qint64 f0 = 0;
    if (const std::optional<qint64> f = framesOf(in.colorsystem, lowest))
        f0 = *f;
    else
        doc.log << QStringLiteral("Seqstart failed, set to 0");

    Node root = element("xmeml", "version", QStringLiteral("4"));
    Node &children = root.add("children");
    Node &ltcBin = children.add("bin");
    ltcBin.add("name", QStringLiteral("LTCclips"));
    Node &ltcBinChildren = ltcBin.add("children");
    std::vector<ClipNodes> ltcNodes;
    std::vector<ClipNodes> slaveNodes;
    Node slaveBin = element("bin");
    slaveBin.add("name", QStringLiteral("Slaveclips"));
    Node &slaveBinChildren = slaveBin.add("children");

    int number = 1;
    const auto convert = [&](const ClipList &list, bool ltcClip, Node &bin, std::vector<ClipNodes> &held) {
        for (size_t row = 0; row < list.size(); ++row) {
            const ClipInfo &c = *list[row];
            ++number;
            const ClipNames names = cleanNames(c);
            std::optional<ClipNodes> nodes
                = getxml(c, names, number, f0, in.colorsystem, placementStart(c, ltcClip, in.matchOnLTC));
            if (!nodes) {
                doc.log << (ltcClip ? QStringLiteral("getXML failed for LTCclip ")
                                    : QStringLiteral("getXML failed for otherclip "))
                        + c.fullpath;
                continue;
            }
            if (names.changed)
                doc.cleaned << CleanedClip { ltcClip, static_cast<int>(row), names.fullpath };
            bin.add(std::move(nodes->master));
            held.push_back(std::move(*nodes));
        }
    };
    convert(in.ltcClips, true, ltcBinChildren, ltcNodes);
    convert(in.slaveClips, false, slaveBinChildren, slaveNodes);
    children.add(std::move(slaveBin));

    Node &seq = children.add("sequence");
    seq.add(rateNode(*seqRate));
    seq.add("name", QStringLiteral("Synced_clips"));
    Node &tc = seq.add("timecode");
    tc.add(rateNode(*seqRate));
    tc.add("frame", f0);
    tc.add("displayformat", seqRate->dropFrame ? QStringLiteral("DF") : QStringLiteral("NDF"));
    Node &media = seq.add("media");
    Node &video = media.add("video");
    Node &chars = video.add("format").add("samplecharacteristics");
    chars.add(rateNode(*seqRate));
    chars.add("width", QStringLiteral("1920"));
    chars.add("height", QStringLiteral("1080"));
    chars.add("anamorphic", QStringLiteral("FALSE"));
    chars.add("pixelaspectratio", QStringLiteral("square"));
    chars.add("fielddominance", QStringLiteral("none"));
    chars.add("colordepth", QStringLiteral("24"));
    Node &videoTrack = video.add("track");
    for (std::vector<ClipNodes> *held : { &ltcNodes, &slaveNodes }) {
        for (ClipNodes &n : *held) {
            if (n.entries.at(0))
                videoTrack.add(std::move(*n.entries.at(0)));
        }
    }
    Node &audio = media.add("audio");
    for (std::vector<ClipNodes> *held : { &ltcNodes, &slaveNodes }) {
        size_t count = 0;
        for (const ClipNodes &n : *held)
            count = std::max(count, n.entries.size());
        for (size_t k = 1; k < count; ++k) {
            Node &track = audio.add("track");
            for (ClipNodes &n : *held) {
                if (k < n.entries.size() && n.entries[k])
                    track.add(std::move(*n.entries[k]));
            }
        }
    }

    doc.bytes = documentBytes(root);
    return doc;
}

QString writeXmemlFile(const QString &path, const QByteArray &bytes)
{
    const QString why = saveWholeFile(path, bytes);
    if (why.isEmpty())
        return QString();
    return QStringLiteral("The XML file \"%1\" could not be written: %2").arg(QDir::toNativeSeparators(path), why);
}

QString cleanedClipsMessage(const QList<CleanedClip> &cleaned)
{
    if (cleaned.isEmpty())
        return QString();
    QString msg = QStringLiteral(
        "Characters that an XML file cannot hold were left out of the names and paths of these clips:");
    for (const CleanedClip &c : cleaned)
        msg += QLatin1Char('\n') + (c.ltcClip ? QStringLiteral("LTC clip ") : QStringLiteral("slave clip "))
            + QDir::toNativeSeparators(c.fullpath);
    return msg;
}

} // namespace kestrune
