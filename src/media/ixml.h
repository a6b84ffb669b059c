// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// iXML (the XML text of a WAV file's "iXML" chunk): element lookup and the
// rewrite of the time-stamp elements.

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace pugi {
class xml_node;
}

namespace kestrune {

// An element's value as a dictionary view of the XML tree sees it: an element
// with only text is its text (surrounding white space removed), an empty element
// has no value, an element with attributes or child elements is a map, and
// sibling elements sharing a name together are a list.
struct XmlValue {
    enum Kind { Empty, Text, Map, List };
    Kind kind = Empty;
    QString text; // for Text
    bool operator==(const XmlValue &o) const = default;
};

// The values of all elements named `name` in the tree, depth-first in document
// order. A matching entry's value is taken whole and not looked into; other
// entries are looked into when they are maps, or lists (at their map items).
// Elements more than 256 levels below `tree` are not looked into.
QList<XmlValue> get_recursevely(const pugi::xml_node &tree, const QString &name);

// Element names of the time stamp: the low parts receive the low 32 bits of the
// sample count, the high parts the bits above.
inline constexpr const char *kIxmlLowNames[]
    = { "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO", "BWF_TIME_REFERENCE_LOW" };
inline constexpr const char *kIxmlHighNames[]
    = { "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI", "BWF_TIME_REFERENCE_HIGH" };

// New contents for an iXML chunk's data area (exactly data.size() bytes) with
// every time-stamp element set to `samples`; nullopt to leave the chunk as it
// is: text that is not UTF-8 or cannot be parsed as XML (even with the
// characters other than printable ASCII removed), a tree nested more than 256
// levels deep, nothing to change, or a text that no longer fits. A shorter text
// is followed by blanks. A leading byte-order mark is kept when the chunk had one.
std::optional<QByteArray> rewriteIxml(const QByteArray &data, quint64 samples);

} // namespace kestrune
