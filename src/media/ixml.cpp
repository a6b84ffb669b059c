// SPDX-License-Identifier: GPL-3.0-or-later
#include "ixml.h"

#include "timecode/numtext.h"

#include <QStringDecoder>
#include <pugixml.hpp>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrune {

namespace {

    bool isMap(const pugi::xml_node &n)
    {
        if (n.first_attribute())
            return true;
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element)
                return true;
        return false;
    }

    // The element's own text (its text and CDATA children), surrounding white space removed.
    QString ownText(const pugi::xml_node &n)
    {
        std::string text;
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
                text += c.value();
        return QString::fromStdString(text).trimmed();
    }

    XmlValue valueOf(const pugi::xml_node &n)
    {
        if (isMap(n))
            return { XmlValue::Map, {} };
        const QString t = ownText(n);
        if (t.isEmpty())
            return { XmlValue::Empty, {} };
        return { XmlValue::Text, t };
    }

    // Real iXML nests a handful of levels. The lookup recurses once per level, so a
    // document nested deeper than this is not looked into past it (a hostile chunk of
    // a few hundred kilobytes of "<a>" would otherwise overflow the stack).
    constexpr int kMaxDepth = 256;

    void collect(const pugi::xml_node &map, const std::string &name, QList<XmlValue> &out, int depth)
    {
        if (depth > kMaxDepth)
            return;
        // the children as a dictionary: names in order of first appearance
        std::vector<std::pair<std::string, std::vector<pugi::xml_node>>> entries;
        std::unordered_map<std::string, size_t> index;
        for (pugi::xml_node c = map.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element)
                continue;
            const std::string key = c.name();
            auto [it, added] = index.try_emplace(key, entries.size());
            if (added)
                entries.push_back({ key, {} });
            entries[it->second].second.push_back(c);
        }
        for (const auto &[key, nodes] : entries) {
            if (key == name) {
                out.append(nodes.size() > 1 ? XmlValue { XmlValue::List, {} } : valueOf(nodes.front()));
                continue;
            }
            for (const pugi::xml_node &n : nodes)
                if (isMap(n))
                    collect(n, name, out, depth + 1);
        }
    }

    // Whether an element lies deeper than the lookup goes: more than `limit` levels
    // below the top element of `root` (pugixml walks the tree without recursion).
    bool nestedDeeperThan(const pugi::xml_node &root, int limit)
    {
        struct Walker : pugi::xml_tree_walker {
            int limit = 0;
            bool deep = false;
            bool for_each(pugi::xml_node &node) override
            {
                deep = node.type() == pugi::node_element && depth() > limit;
                return !deep;
            }
        } walker;
        walker.limit = limit;
        pugi::xml_node start = root;
        start.traverse(walker);
        return walker.deep;
    }

    // Every element named `name` anywhere in the tree, whatever its attributes,
    // children or siblings, with its own text, in document order (pugixml walks the
    // tree without recursion, so any depth is safe).
    QList<std::pair<pugi::xml_node, QString>> everyElement(const pugi::xml_node &root, const char *name)
    {
        struct Walker : pugi::xml_tree_walker {
            std::string name;
            QList<std::pair<pugi::xml_node, QString>> found;
            bool for_each(pugi::xml_node &node) override
            {
                if (node.type() == pugi::node_element && name == node.name())
                    found.append({ node, ownText(node) });
                return true;
            }
        } walker;
        walker.name = name;
        pugi::xml_node start = root;
        if (start.type() == pugi::node_element && walker.name == start.name())
            walker.found.append({ start, ownText(start) });
        start.traverse(walker);
        return walker.found;
    }

    // The rate the "SPEED" time stamps are counted at: the first TIMESTAMP_SAMPLE_RATE
    // holding a positive number; 0 when there is none.
    double statedStampRate(const pugi::xml_node &root)
    {
        for (const auto &[node, text] : everyElement(root, kIxmlStampRateName)) {
            double rate = 0;
            if (parseNumber(text, &rate) && rate > 0 && rate < 1e7)
                return rate;
        }
        return 0;
    }

    // The "SPEED" stamp for a start of `samples` at the file's `sampleRate`: the
    // same count, or the count at the rate the text states when that differs.
    quint64 speedSamples(quint64 samples, qint64 sampleRate, double stated)
    {
        if (sampleRate <= 0 || stated <= 0 || stated == static_cast<double>(sampleRate))
            return samples;
        return static_cast<quint64>(
            roundHalfEven(static_cast<double>(samples) * stated / static_cast<double>(sampleRate)));
    }

    bool isSpeedStamp(const char *name)
    {
        return QByteArrayView(name).startsWith("TIMESTAMP_SAMPLES_SINCE_MIDNIGHT");
    }

    bool parses(pugi::xml_document &doc, const QByteArray &utf8)
    {
        return doc.load_buffer(
            utf8.constData(), static_cast<size_t>(utf8.size()), pugi::parse_default, pugi::encoding_utf8);
    }

    // Keeps letters, digits, punctuation, blank, tab, LF, CR, VT and FF.
    QByteArray printableAscii(const QByteArray &in)
    {
        QByteArray out;
        out.reserve(in.size());
        for (char ch : in) {
            const auto c = static_cast<unsigned char>(ch);
            if ((c >= 0x20 && c < 0x7f) || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
                out += ch;
        }
        return out;
    }

} // namespace

QList<XmlValue> get_recursevely(const pugi::xml_node &tree, const QString &name)
{
    QList<XmlValue> out;
    collect(tree, name.toStdString(), out, 0);
    return out;
}

std::optional<QByteArray> restampIxml(const QByteArray &data, quint64 samples, qint64 sampleRate)
{
    static const QByteArray bom("\xEF\xBB\xBF");
    const bool hadBom = data.startsWith(bom);
    const QByteArray body = hadBom ? data.mid(bom.size()) : data;

    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(body);
    if (utf8.hasError())
        return std::nullopt;

    pugi::xml_document doc;
    if (!parses(doc, body) && !parses(doc, printableAscii(body)))
        return std::nullopt;
    // the lookup would not see every time stamp of a deeper tree
    if (nestedDeeperThan(doc, kMaxDepth))
        return std::nullopt;

    const quint64 speed = speedSamples(samples, sampleRate, statedStampRate(doc));
    const QString original = text;
    auto replaceAll = [&](const char *element, const QString &value) {
        const QString name = QLatin1String(element);
        for (const XmlValue &v : get_recursevely(doc, name)) {
            if (v.kind != XmlValue::Text && v.kind != XmlValue::Empty)
                continue; // not plain text: left alone
            // "<NAME>old<": the opening tag, so that a closing tag followed by
            // the next element ("</NAME><") is never taken for an empty value
            text.replace(QLatin1Char('<') + name + QLatin1Char('>') + v.text + QLatin1Char('<'),
                QLatin1Char('<') + name + QLatin1Char('>') + value + QLatin1Char('<'));
        }
    };
    for (const char *n : kIxmlLowNames)
        replaceAll(n, QString::number((isSpeedStamp(n) ? speed : samples) & 0xFFFFFFFFu));
    for (const char *n : kIxmlHighNames)
        replaceAll(n, QString::number((isSpeedStamp(n) ? speed : samples) >> 32));
    if (text == original)
        return std::nullopt;
    return (hadBom ? bom : QByteArray()) + text.toUtf8();
}

QByteArray trimIxmlPadding(const QByteArray &text)
{
    qsizetype end = text.size();
    while (end > 0) {
        const char c = text.at(end - 1);
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f' && c != '\0')
            break;
        --end;
    }
    return text.left(end);
}

std::optional<QByteArray> fitIxml(const QByteArray &text, qsizetype size)
{
    // Trailing padding (blanks, line ends, NULs) is not content: give it up for room.
    QByteArray out = text.size() > size ? trimIxmlPadding(text) : text;
    if (out.size() > size)
        return std::nullopt;
    out.append(QByteArray(size - out.size(), ' '));
    return out;
}

std::optional<QByteArray> rewriteIxml(const QByteArray &data, quint64 samples, qint64 sampleRate)
{
    const auto text = restampIxml(data, samples, sampleRate);
    return text ? fitIxml(*text, data.size()) : std::nullopt;
}

QString ixmlStampMismatch(const QByteArray &data, quint64 samples, qint64 sampleRate)
{
    static const QByteArray bom("\xEF\xBB\xBF");
    const QByteArray body = data.startsWith(bom) ? data.mid(bom.size()) : data;
    pugi::xml_document doc;
    if (!parses(doc, body) && !parses(doc, printableAscii(body)))
        return {};
    const quint64 speed = speedSamples(samples, sampleRate, statedStampRate(doc));
    auto check = [&](const char *name, quint64 value) -> QString {
        const QString want = QString::number(value);
        for (const auto &[node, text] : everyElement(doc, name)) {
            bool number = false;
            if (!text.isEmpty() && (text.toULongLong(&number) != value || !number))
                return QStringLiteral("%1 says %2, not %3").arg(QLatin1String(name), text, want);
        }
        return {};
    };
    for (const char *n : kIxmlLowNames)
        if (QString m = check(n, (isSpeedStamp(n) ? speed : samples) & 0xFFFFFFFFu); !m.isEmpty())
            return m;
    for (const char *n : kIxmlHighNames)
        if (QString m = check(n, (isSpeedStamp(n) ? speed : samples) >> 32); !m.isEmpty())
            return m;
    return {};
}

} // namespace kestrune
