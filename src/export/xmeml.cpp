// SPDX-License-Identifier: GPL-3.0-or-later
#include "xmeml.h"

#include "prefs/savefile.h"

#include "timecode/numtext.h"
#include "timecode/timecode.h"

#include <QDir>
#include <QUrl>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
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
        Node *child(const char *childName)
        {
            for (Node &c : children)
                if (c.name == QLatin1String(childName))
                    return &c;
            return nullptr;
        }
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

    bool isWav(const ClipRecord &c)
    {
        return c.ext == QLatin1String(".wav");
    }

    struct ClipNodes {
        Node master;
        std::vector<std::optional<Node>> entries; // 0: video (none for WAV), 1..numchan: audio
        qint64 start = 0; // sequence frames: where the clip's items start and end
        qint64 end = 0;
    };

    struct ClipNames {
        QString basename;
        QString ext;
        QString fullpath;
        bool changed = false;
    };

    ClipNames cleanNames(const ClipRecord &c)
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

    // Readers abort on a track without these.
    void closeTrack(Node &track)
    {
        track.add("enabled", QStringLiteral("TRUE"));
        track.add("locked", QStringLiteral("FALSE"));
    }

    // The file's location as <pathurl> carries it: the plain path, which every reader takes
    // (OpenShot needs it), unless the path holds "#", "%" or "?", which readers that take
    // the text as a URL cut or decode; then the file://localhost/ URL that Final Cut Pro 7
    // and Premiere write, percent-encoded.
    QString pathUrl(const QString &path)
    {
        if (!path.contains(QLatin1Char('#')) && !path.contains(QLatin1Char('%')) && !path.contains(QLatin1Char('?')))
            return path;
        QString url = QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded(QUrl::FullyEncoded));
        if (url.startsWith(QLatin1String("file:///")))
            url = QStringLiteral("file://localhost/") + url.mid(8);
        return url;
    }

    // The master clip and track entries of one clip, or nothing when its rate
    // is not a frame rate or its times are not numbers.
    // `p` is the clip's placement: where it stands (its day start) and the rate it is declared
    // at (its own picture rate; the LTC rate when it has no picture; the project rate for
    // sound files).
    // What the recorder logged, as FCP7 writes it.
    std::optional<Node> loggingInfo(const RecorderInfo &r)
    {
        if (r.scene.isEmpty() && r.take.isEmpty() && r.note.isEmpty() && !r.circled)
            return std::nullopt;
        Node n = element("logginginfo");
        n.add("scene", dropControlCharacters(r.scene));
        n.add("shottake", dropControlCharacters(r.take));
        n.add("lognote", dropControlCharacters(r.note));
        n.add("good", r.circled ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
        return n;
    }

    std::optional<ClipNodes> getxml(const TimelineClip &tc, const TimelineOptions &options, const ClipNames &names,
        int number, qint64 f0)
    {
        const ClipRecord &c = tc.record;
        const Placement &p = tc.placement;
        const QString &colorsystem = options.colorsystem;
        const double startSecs = p.dayStart;
        const QString clipRate = p.rate;
        const std::optional<XmemlRate> rate = xmemlRate(clipRate);
        if (!rate || !xmemlRate(colorsystem) || !std::isfinite(c.length))
            return std::nullopt;

        // the clip's own frames at its real rate: a 29.97 clip of 30.03 s has 900, not 901
        const double framesPerSecond = rate->ntsc ? rate->timebase * 1000.0 / 1001.0 : rate->timebase;
        const double d = roundHalfEven(c.length * framesPerSecond);
        if (std::abs(d) > 9e15)
            return std::nullopt;
        const qint64 duration = static_cast<qint64>(d);
        const std::optional<qint64> startFrame = framesOf(colorsystem, startSecs);
        // the clip's length on the sequence, in sequence frames
        const std::optional<qint64> endFrame = framesOf(colorsystem, startSecs + c.length);
        if (!startFrame || !endFrame)
            return std::nullopt;
        const qint64 position = *startFrame - f0;
        const qint64 seqEnd = *endFrame - f0;

        // Sub-frame offset of a matched WAV clip.
        qint64 ticks = 0;
        const bool wav = isWav(c);
        if (wav && p.newStart > -1) {
            const double s = p.newStart;
            const std::optional<qint64> f = framesOf(colorsystem, s);
            if (!f)
                return std::nullopt;
            double remainder = s - secondsOf(colorsystem, *f);
            if (std::abs(remainder) < 0.0001)
                remainder = 0;
            const double t = remainder > 0 ? (secondsOf(colorsystem, 1) - remainder) * kPproTicksPerSecond
                                           : std::abs(remainder) * kPproTicksPerSecond;
            ticks = static_cast<qint64>(t);
        }

        const QString masterId = QStringLiteral("masterclip-") + QString::number(number);
        // with scene/take names a recording is named by them; otherwise by its file
        const QString clipName = options.sceneTakeNames ? dropControlCharacters(timelineClipName(tc, options)) : names.basename;
        const QString itemName = clipName == names.basename ? names.basename + names.ext : clipName;
        const std::optional<Node> logging = loggingInfo(c.recorder);
        ClipNodes out;

        Node &m = out.master;
        m = element("clip");
        m.add("masterclipid", masterId);
        m.add("ismasterclip", QStringLiteral("TRUE"));
        m.add("duration", duration);
        m.add(rateNode(*rate));
        m.add("in", 0);
        m.add("out", duration);
        m.add("name", clipName);
        Node &masterTrack = m.add("media").add(wav ? "audio" : "video").add("track");
        Node &item = masterTrack.add("clipitem");
        item.add("masterclipid", masterId);
        if (!wav)
            item.add(rateNode(*rate));
        // Every reference carries the whole definition; all but the first in document
        // order are cut back to the reference when the document is assembled.
        Node file = fileRef(number);
        file.add("name", names.basename + names.ext);
        file.add("pathurl", pathUrl(names.fullpath));
        file.add(rateNode(*rate)); // a sound file's: the project rate its frames are counted at
        file.add("duration", duration);
        Node &fileMedia = file.add("media");
        if (!wav)
            fileMedia.add("video");
        fileMedia.add("audio").add("channelcount", c.numchan);
        item.add(file);
        closeTrack(masterTrack);
        if (logging)
            m.add(*logging);

        const auto commonItem = [&]() {
            Node n = element("clipitem");
            n.add("masterclipid", masterId);
            n.add("name", itemName);
            n.add("enabled", QStringLiteral("TRUE"));
            n.add("duration", duration);
            n.add(rateNode(*rate));
            n.add("start", position);
            n.add("end", seqEnd);
            n.add("in", 0);
            n.add("out", duration);
            return n;
        };

        out.start = position;
        out.end = seqEnd;
        if (wav) {
            out.entries.push_back(std::nullopt);
        } else {
            Node v = commonItem();
            v.add("alphatype", QStringLiteral("none"));
            v.add(file);
            out.entries.push_back(std::move(v));
        }
        for (int j = 1; j <= c.numchan; ++j) {
            Node a = commonItem();
            a.add("pproTicksIn", ticks);
            a.add(file);
            Node &src = a.add("sourcetrack");
            src.add("mediatype", QStringLiteral("audio"));
            src.add("trackindex", j);
            // the recorder's name for the channel ("Boom", "Lav 1")
            const QString track = j <= c.recorder.trackNames.size() ? dropControlCharacters(c.recorder.trackNames.at(j - 1)) : QString();
            if (Node *name = a.child("name"); name && !track.isEmpty())
                name->text = itemName + QStringLiteral(" ") + track;
            if (logging)
                a.add(*logging);
            out.entries.push_back(std::move(a));
        }
        return out;
    }

    // Cuts every "file" element but the first of each id, in document order, back to
    // its reference (the element with its id and no content).
    void keepFirstFileDefinitions(Node &n, QSet<QString> &defined)
    {
        if (n.name == QLatin1String("file") && !n.attrValue.isEmpty()) {
            if (defined.contains(n.attrValue))
                n.children.clear();
            else
                defined.insert(n.attrValue);
            return;
        }
        for (Node &c : n.children)
            keepFirstFileDefinitions(c, defined);
    }

    // A track of the sequence: its items in time order, and where its last item ends.
    struct TrackFill {
        Node track = element("track");
        qint64 end = std::numeric_limits<qint64>::min();
    };

    // Puts an item on the first track of `tracks` from `first` on that is free from
    // `start` on and not in `taken`, or on a new track; returns the track's index.
    size_t placeItem(std::vector<TrackFill> &tracks, size_t first, const std::vector<size_t> &taken, qint64 start,
        qint64 end, Node item)
    {
        size_t t = first;
        while (t < tracks.size()
            && (tracks[t].end > start || std::find(taken.begin(), taken.end(), t) != taken.end()))
            ++t;
        if (t == tracks.size())
            tracks.emplace_back();
        tracks[t].track.add(std::move(item));
        tracks[t].end = std::max(tracks[t].end, end);
        return t;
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
    return makeXmeml(timelineSnapshot(in.ltcClips, in.slaveClips, {},
        TimelineOptions { in.colorsystem, in.matchOnLTC, true, false }));
}

XmemlDocument makeXmeml(const TimelineSnapshot &snapshot)
{
    XmemlDocument doc;
    const QString &colorsystem = snapshot.options.colorsystem;
    if (snapshot.ltcClips.empty()) {
        doc.error = QString::fromLatin1(kXmemlNoLtcClips);
        return doc;
    }
    const std::optional<XmemlRate> seqRate = xmemlRate(colorsystem);
    if (!seqRate) {
        doc.error = QStringLiteral("The project frame rate \"%1\" is not a frame rate the XML file can hold.")
                        .arg(colorsystem);
        return doc;
    }

    // The earliest start of any clip, counted at the project rate like every position.
    double lowest = kNoStart;
    for (const auto *list : { &snapshot.ltcClips, &snapshot.slaves })
        for (const TimelineClip &c : *list)
            lowest = std::min(lowest, c.placement.dayStart);
    qint64 f0 = 0;
    if (const std::optional<qint64> f = framesOf(colorsystem, lowest))
        f0 = *f;
    else
        doc.log << QStringLiteral("Seqstart failed, set to 0");

    Node ltcBin = element("bin");
    ltcBin.add("name", QStringLiteral("LTCclips"));
    Node &ltcBinChildren = ltcBin.add("children");
    std::vector<ClipNodes> ltcNodes;
    std::vector<ClipNodes> slaveNodes;
    Node slaveBin = element("bin");
    slaveBin.add("name", QStringLiteral("Slaveclips"));
    Node &slaveBinChildren = slaveBin.add("children");

    int number = 1;
    const auto convert
        = [&](const std::vector<TimelineClip> &list, bool ltcClip, Node &bin, std::vector<ClipNodes> &held) {
        for (size_t row = 0; row < list.size(); ++row) {
            const ClipRecord &c = list[row].record;
            ++number;
            const ClipNames names = cleanNames(c);
            std::optional<ClipNodes> nodes = getxml(list[row], snapshot.options, names, number, f0);
            if (!nodes) {
                doc.log << (ltcClip ? QStringLiteral("getXML failed for LTCclip ")
                                    : QStringLiteral("getXML failed for otherclip "))
                        + c.fullpath;
                continue;
            }
            if (names.changed)
                doc.cleaned << CleanedClip { ltcClip, static_cast<int>(row), names.fullpath };
            bin.add(std::move(nodes->master));
            const Placement &place = list[row].placement;
            if (!snapshot.options.byStretches || place.pieces.empty()) {
                held.push_back(std::move(*nodes));
                continue;
            }
            // a clip whose LTC breaks: one item per stretch, each at its own LTC time, its
            // in and out points the stretch's frames of the clip
            const std::optional<XmemlRate> own = xmemlRate(place.rate);
            const double perSecond = own->ntsc ? own->timebase * 1000.0 / 1001.0 : own->timebase;
            for (const Piece &piece : place.pieces) {
                const double at = place.pieceDayStart(piece);
                const std::optional<qint64> from = framesOf(colorsystem, at);
                const std::optional<qint64> to = framesOf(colorsystem, at + piece.length);
                if (!from || !to)
                    continue;
                ClipNodes part;
                part.start = *from - f0;
                part.end = *to - f0;
                const auto in = static_cast<qint64>(roundHalfEven(piece.clipStart * perSecond));
                const auto out = static_cast<qint64>(roundHalfEven((piece.clipStart + piece.length) * perSecond));
                for (const std::optional<Node> &entry : nodes->entries) {
                    if (!entry) {
                        part.entries.push_back(std::nullopt);
                        continue;
                    }
                    Node item = *entry;
                    for (const auto &[name, value] : { std::pair { "start", part.start }, std::pair { "end", part.end },
                             std::pair { "in", in }, std::pair { "out", out } })
                        if (Node *n = item.child(name))
                            n->text = QString::number(value);
                    part.entries.push_back(std::move(item));
                }
                held.push_back(std::move(part));
            }
        }
    };
    convert(snapshot.ltcClips, true, ltcBinChildren, ltcNodes);
    convert(snapshot.slaves, false, slaveBinChildren, slaveNodes);

    // The sequence comes first: readers that read only the sequence find every file
    // defined there. Within a track the items stand in time order and never overlap;
    // an item that would overlap goes to the next track of its kind.
    Node root = element("xmeml", "version", QStringLiteral("4"));
    Node &children = root.add("children");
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

    // clips by their start (list order among equal starts)
    const auto inTimeOrder = [](std::vector<ClipNodes> &held) {
        std::vector<ClipNodes *> order;
        for (ClipNodes &n : held)
            order.push_back(&n);
        std::stable_sort(
            order.begin(), order.end(), [](const ClipNodes *a, const ClipNodes *b) { return a->start < b->start; });
        return order;
    };
    std::vector<ClipNodes *> ltcOrder = inTimeOrder(ltcNodes);
    std::vector<ClipNodes *> slaveOrder = inTimeOrder(slaveNodes);
    std::vector<ClipNodes *> everyClip = ltcOrder;
    everyClip.insert(everyClip.end(), slaveOrder.begin(), slaveOrder.end());
    std::stable_sort(everyClip.begin(), everyClip.end(),
        [](const ClipNodes *a, const ClipNodes *b) { return a->start < b->start; });

    std::vector<TrackFill> videoTracks;
    for (ClipNodes *n : everyClip)
        if (n->entries.at(0))
            placeItem(videoTracks, 0, {}, n->start, n->end, std::move(*n->entries.at(0)));
    if (videoTracks.empty())
        videoTracks.emplace_back();
    for (TrackFill &t : videoTracks) {
        closeTrack(t.track);
        video.add(std::move(t.track));
    }

    // the LTC clips' channels first, then the slaves'; channel k of a clip on its k-th
    // track where that is free
    Node &audio = media.add("audio");
    for (const std::vector<ClipNodes *> *order : { &ltcOrder, &slaveOrder }) {
        std::vector<TrackFill> tracks;
        for (ClipNodes *n : *order) {
            std::vector<size_t> taken; // the tracks this clip's channels are on
            for (size_t k = 1; k < n->entries.size(); ++k) {
                if (!n->entries[k])
                    continue;
                const size_t own = k - 1;
                const bool ownFree = own < tracks.size() && tracks[own].end <= n->start
                    && std::find(taken.begin(), taken.end(), own) == taken.end();
                taken.push_back(
                    placeItem(tracks, ownFree ? own : 0, taken, n->start, n->end, std::move(*n->entries[k])));
            }
        }
        for (TrackFill &t : tracks) {
            closeTrack(t.track);
            audio.add(std::move(t.track));
        }
    }
    children.add(std::move(ltcBin));
    children.add(std::move(slaveBin));

    QSet<QString> defined;
    keepFirstFileDefinitions(root, defined);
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
