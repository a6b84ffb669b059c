// SPDX-License-Identifier: GPL-3.0-or-later
#include "ixml.h"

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

    XmlValue valueOf(const pugi::xml_node &n)
    {
        if (isMap(n))
            return { XmlValue::Map, {} };
        std::string text;
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
                text += c.value();
        const QString t = QString::fromStdString(text).trimmed();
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

std::optional<QByteArray> rewriteIxml(const QByteArray &data, quint64 samples)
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

    const QString low = QString::number(samples & 0xFFFFFFFFu);
    const QString high = QString::number(samples >> 32);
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
        replaceAll(n, low);
    for (const char *n : kIxmlHighNames)
        replaceAll(n, high);
    if (text == original)
        return std::nullopt;

    auto encode = [&](const QString &t) { return (hadBom ? bom : QByteArray()) + t.toUtf8(); };
    QByteArray out = encode(text);
    if (out.size() > data.size()) {
        // Trailing padding (blanks, line ends, NULs) is not content: give it up for room.
        qsizetype end = text.size();
        while (end > 0 && (text.at(end - 1).isSpace() || text.at(end - 1) == QChar(0)))
            --end;
        out = encode(text.left(end));
        if (out.size() > data.size())
            return std::nullopt;
    }
    out.append(QByteArray(data.size() - out.size(), ' '));
    return out;
}

} // namespace kestrune
