// SPDX-License-Identifier: GPL-3.0-or-later
#include "probe.h"

#include "timecode/numtext.h"
#include "timecode/timecode.h"

#include <QRegularExpression>

namespace kestrune {

using json = nlohmann::ordered_json;

namespace {

    const QString kZeroTc = QStringLiteral("00:00:00:00");
    // Audio channels of a clip, all streams together: far above any real file, and
    // small enough for every count and sum made from it.
    constexpr qint64 kMaxChannels = 65535;

    QString qs(const std::string &s)
    {
        return QString::fromStdString(s);
    }

    // A tag's text, or nullopt when the object has no such member.
    std::optional<QString> tagText(const json &tags, const char *key)
    {
        if (!tags.is_object())
            return std::nullopt;
        const auto it = tags.find(key);
        if (it == tags.end())
            return std::nullopt;
        if (it->is_string())
            return qs(it->get<std::string>());
        return qs(it->dump());
    }

    // The text between the first "=" and the next "=" (or the end).
    QString afterEquals(const QString &s)
    {
        return s.section(QLatin1Char('='), 1, 1);
    }

    qint64 integerMember(const json &obj, const char *key, const char *what)
    {
        const auto it = obj.find(key);
        if (it == obj.end() || !it->is_number_integer())
            throw ProbeError(
                QStringLiteral("%1 without an integer \"%2\"").arg(QLatin1String(what), QLatin1String(key)));
        return it->get<qint64>();
    }

    // A rate text whose value is whole ("120.0") counts frames at that whole rate;
    // only the 1000/1001 rates carry a decimal point into the timecode arithmetic.
    QString secondsRate(const QString &fps)
    {
        QString r = fps;
        const bool drop = r.endsWith(QLatin1Char('d'));
        if (drop)
            r.chop(1);
        if (r.endsWith(QLatin1String(".0")))
            r.chop(2);
        return drop ? r + QLatin1Char('d') : r;
    }

} // namespace

QString rateFromFraction(qint64 numerator, qint64 denominator)
{
    if (denominator == 0)
        throw ProbeError(QStringLiteral("frame rate %1/0 has a denominator of 0").arg(numerator));
    const QString text
        = numText(roundTo(static_cast<double>(numerator) / static_cast<double>(denominator), 3));
    static const std::pair<const char *, const char *> table[] = {
        { "23", "23.976" },
        { "24", "24" },
        { "25", "25" },
        { "29", "29.97" },
        { "30", "30" },
        { "47", "47.952" },
        { "48", "48" },
        { "50", "50" },
        { "59", "59.94" },
        { "60", "60" },
    };
    for (const auto &[needle, rate] : table)
        if (text.contains(QLatin1String(needle)))
            return QLatin1String(rate);
    return text;
}

namespace {

    // The container's start timecode: the format's "timecode" tag, or for tagged files
    // the text after "=" in "artist" (and then the rate text after "=" in "album").
    struct ContainerTimecode {
        bool tagged = false;
        QString tagRate;
    };

    ContainerTimecode readContainerTimecode(const json &tags, ProbeFields &out)
    {
        ContainerTimecode c;
        if (const auto t = tagText(tags, "timecode")) {
            out.tc = *t;
            out.tcFound = true;
        }
        const auto title = tagText(tags, "title");
        const auto album = tagText(tags, "album");
        const auto artist = tagText(tags, "artist");
        if (title && album && artist && artist->contains(QLatin1Char('='))) {
            out.tc = afterEquals(*artist);
            out.tcFound = true;
            if (album->contains(QLatin1Char('='))) {
                c.tagged = true;
                c.tagRate = afterEquals(*album);
            }
        }
        return c;
    }

    // The hex digits of a text, upper case ("060e2b34.04010102" -> "060E2B3404010102").
    QString hexDigits(const QString &text)
    {
        QString out;
        for (const QChar ch : text)
            if (ch.isDigit() || (ch.toLower() >= QLatin1Char('a') && ch.toLower() <= QLatin1Char('f')))
                out.append(ch.toUpper());
        return out;
    }

    // The operational pattern label 06.0E.2B.34.04.01.01.xx.0D.01.02.01.10.xx.xx.xx: OP-Atom.
    bool isOpAtomLabel(const QString &label)
    {
        const QString hex = hexDigits(label);
        return hex.size() == 32 && hex.startsWith(QLatin1String("060E2B3404")) && hex.mid(16, 10) == QLatin1String("0D01020110");
    }

    double formatDuration(const json &fmt)
    {
        const auto dur = fmt.find("duration");
        if (dur == fmt.end())
            throw ProbeError(QStringLiteral("ffprobe output has no \"format\" \"duration\""));
        double length = 0;
        if (dur->is_number())
            length = dur->get<double>();
        else if (!dur->is_string() || !parseNumber(qs(dur->get<std::string>()), &length))
            throw ProbeError(QStringLiteral("\"duration\" is not a number"));
        return length;
    }

    // A video stream: its picture size, its rate (drop-frame when the timecode or the
    // tagged rate says so) and the spans its timecode gives.
    void readVideoStream(const json &s, const ContainerTimecode &container, ProbeFields &out)
    {
        const qint64 index = integerMember(s, "index", "a video stream");
        out.tracklist.append({ QStringLiteral("0:%1").arg(index), 0 });
        const qint64 w = integerMember(s, "width", "a video stream");
        const qint64 h = integerMember(s, "height", "a video stream");
        out.res = QStringLiteral("%1x%2").arg(w).arg(h);
        const auto rate = s.find("r_frame_rate");
        if (rate == s.end() || !rate->is_string())
            throw ProbeError(QStringLiteral("a video stream without \"r_frame_rate\""));
        const QString r = qs(rate->get<std::string>());
        const QStringList parts = r.split(QLatin1Char('/'));
        bool okN = false, okD = false;
        const qint64 num = parts.value(0).toLongLong(&okN);
        const qint64 den = parts.size() == 2 ? parts[1].toLongLong(&okD) : 0;
        if (parts.size() != 2 || !okN || !okD)
            throw ProbeError(QStringLiteral("frame rate \"%1\" is not a fraction").arg(r));
        QString fps = rateFromFraction(num, den);
        if (container.tagged ? container.tagRate.toLower().contains(QLatin1String("-d"))
                             : out.tc.contains(QLatin1Char(';')))
            fps += QLatin1Char('d');
        out.fps = fps;
        double start = 0;
        try {
            start = Timecode(secondsRate(fps), out.tc).secs();
        } catch (const std::exception &e) {
            throw ProbeError(QStringLiteral("timecode \"%1\" cannot be read at %2 (%3)")
                                 .arg(out.tc, fps, QString::fromUtf8(e.what())));
        }
        out.range = { start, start + out.length };
        out.BUrange = out.range;
    }

    void readAudioStream(const json &s, ProbeFields &out)
    {
        const qint64 index = integerMember(s, "index", "an audio stream");
        const qint64 ch = integerMember(s, "channels", "an audio stream");
        if (ch < 0 || ch > kMaxChannels - out.numchan)
            throw ProbeError(QStringLiteral("an audio stream with %1 channels (%2 in the streams "
                                            "before it; at most %3 are read)")
                                 .arg(ch)
                                 .arg(out.numchan)
                                 .arg(kMaxChannels));
        out.tracklist.append({ QStringLiteral("0:%1").arg(index), static_cast<int>(ch) });
        out.numchan += static_cast<int>(ch);
    }

} // namespace

bool plausibleRecordingDate(const QDateTime &t, const QDateTime &now)
{
    static const QDateTime earliest(QDate(1980, 1, 1), QTime(0, 0), Qt::UTC);
    return t.isValid() && t >= earliest && t <= now.addDays(1);
}

QDateTime parseContainerDate(const QString &text)
{
    static const QRegularExpression re(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?\s*(Z|[+-]\d{2}(?::?\d{2})?)?$)"));
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch())
        return {};
    auto num = [&m](int group) { return m.captured(group).toInt(); };
    const QDate date(num(1), num(2), num(3));
    const int msecs
        = m.captured(7).isEmpty() ? 0 : m.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
    const QTime time(num(4), num(5), num(6), msecs);
    if (!date.isValid() || !time.isValid())
        return {};
    const QString zone = m.captured(8);
    if (zone.isEmpty())
        return QDateTime(date, time);
    if (zone == QLatin1String("Z"))
        return QDateTime(date, time, Qt::UTC);
    QString digits = zone.mid(1);
    digits.remove(QLatin1Char(':'));
    const int hours = digits.left(2).toInt();
    const int minutes = digits.size() > 2 ? digits.mid(2).toInt() : 0;
    if (hours > 14 || minutes > 59)
        return {};
    const int offset = (zone.startsWith(QLatin1Char('-')) ? -1 : 1) * (hours * 3600 + minutes * 60);
    return QDateTime(date, time, Qt::OffsetFromUTC, offset);
}

QDateTime containerRecordedAt(const json &tags, const QDateTime &now)
{
    struct Source {
        const char *key;
        bool toLocal;
    };
    static constexpr Source sources[] = {
        { "com.apple.quicktime.creationdate", false },
        { "creation_time", true },
        { "modification_date", true },
    };
    for (const Source &source : sources) {
        const auto text = tagText(tags, source.key);
        if (!text)
            continue;
        const QDateTime t = parseContainerDate(*text);
        if (plausibleRecordingDate(t, now))
            return source.toLocal ? t.toLocalTime() : t;
    }
    return {};
}

MxfPackage mxfPackageFromTags(const json &tags)
{
    MxfPackage p;
    if (const auto umid = tagText(tags, "material_package_umid")) {
        QString hex = umid->trimmed();
        if (hex.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            hex = hex.mid(2);
        hex = hex.toUpper();
        // a basic UMID: 12 bytes of label, a length, 3 bytes of instance number and the
        // 16-byte material number that tells one piece of material from another
        static const QRegularExpression basic(QStringLiteral("^[0-9A-F]{64}$"));
        const bool wellFormed = basic.match(hex).hasMatch();
        const bool noMaterial = wellFormed && hex.mid(32).count(QLatin1Char('0')) == 32;
        if (wellFormed && !noMaterial)
            p.umid = QStringLiteral("0x") + hex;
    }
    if (const auto name = tagText(tags, "material_package_name"))
        p.name = *name;
    if (const auto op = tagText(tags, "operational_pattern_ul"))
        p.opAtom = isOpAtomLabel(*op);
    return p;
}

ProbeFields analyseprobe(const json &probe)
{
    ProbeFields out;
    try {
        if (!probe.is_object())
            throw ProbeError(QStringLiteral("ffprobe output is not a JSON object"));
        const auto fmt = probe.find("format");
        if (fmt == probe.end() || !fmt->is_object())
            throw ProbeError(QStringLiteral("ffprobe output has no \"format\""));
        const json formatTags = fmt->value("tags", json::object());
        const ContainerTimecode container = readContainerTimecode(formatTags, out);
        out.package = mxfPackageFromTags(formatTags);
        out.recordedAt = containerRecordedAt(formatTags);
        out.length = formatDuration(*fmt);
        out.lengthKnown = true;

        const json streams = probe.value("streams", json::array());
        if (!streams.is_array())
            throw ProbeError(QStringLiteral("\"streams\" is not a list"));
        // without a container timecode, the first stream that has one gives it
        for (const json &s : streams) {
            if (out.tc != kZeroTc)
                break;
            if (s.is_object())
                if (const auto t = tagText(s.value("tags", json::object()), "timecode")) {
                    out.tc = *t;
                    out.tcFound = true;
                }
        }
        for (const json &s : streams) {
            if (!s.is_object())
                continue;
            const std::string type = s.value("codec_type", std::string());
            if (type == "video")
                readVideoStream(s, container, out);
            else if (type == "audio")
                readAudioStream(s, out);
        }
    } catch (const json::exception &e) {
        throw ProbeError(QStringLiteral("unexpected ffprobe output (%1)").arg(QString::fromUtf8(e.what())));
    }
    return out;
}

json parseProbeOutput(const QByteArray &output)
{
    if (output.trimmed().isEmpty())
        throw ProbeError(QStringLiteral("ffprobe printed nothing"));
    // ffprobe's output nests four levels; a deeper document (copied and compared
    // recursively by the JSON library) is refused as it is read.
    constexpr int kMaxDepth = 100;
    struct NestedTooDeep { };
    json j;
    try {
        j = json::parse(output.constData(), output.constData() + output.size(),
            [](int depth, json::parse_event_t, json &) {
                if (depth >= kMaxDepth)
                    throw NestedTooDeep();
                return true;
            });
    } catch (const json::exception &) {
        throw ProbeError(QStringLiteral("ffprobe output is not JSON"));
    } catch (const NestedTooDeep &) {
        throw ProbeError(QStringLiteral("ffprobe output is nested more than %1 levels deep").arg(kMaxDepth));
    }
    return j;
}

} // namespace kestrune
