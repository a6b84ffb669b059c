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

// The name of the rate the "SPEED" time stamps are counted at. When the text
// states one that differs from the file's sample rate, the
// TIMESTAMP_SAMPLES_SINCE_MIDNIGHT elements are counted at the stated rate, so that
// they name the same moment as the "bext" time reference.
inline constexpr const char *kIxmlStampRateName = "TIMESTAMP_SAMPLE_RATE";

// The iXML text (a chunk's data area) with every time-stamp element set to the
// start `samples` (counted at `sampleRate`; 0 when unknown: the "SPEED" stamps then
// take `samples` as they are): the whole text, its trailing padding and a leading
// byte-order mark kept, and possibly longer than `data`. nullopt when there is
// nothing to change or the text cannot be rewritten: not UTF-8, not XML (even with
// the characters other than printable ASCII removed), or nested more than 256
// levels deep.
std::optional<QByteArray> restampIxml(const QByteArray &data, quint64 samples, qint64 sampleRate = 0);

// `text` made exactly `size` bytes long for a chunk's data area: followed by
// blanks, or with its trailing padding (blanks, line ends, NULs) given up for
// room. nullopt when its content does not fit.
std::optional<QByteArray> fitIxml(const QByteArray &text, qsizetype size);

// `text` without its trailing padding.
QByteArray trimIxmlPadding(const QByteArray &text);

// New contents for an iXML chunk's data area (exactly data.size() bytes):
// restampIxml fitted into the chunk with fitIxml; nullopt to leave the chunk as it
// is (nothing to change, a text that cannot be rewritten, or one that no longer fits).
std::optional<QByteArray> rewriteIxml(const QByteArray &data, quint64 samples, qint64 sampleRate = 0);

// Which time stamp of the iXML text `data` does not name the start `samples`
// (counted at `sampleRate`, 0 when unknown) as a reader sees it: every element of
// a time-stamp name anywhere in the tree, whatever its attributes or siblings, that
// holds a text. Empty when all agree, or when the text holds no time stamp a
// reader could take (not XML, no such elements, or only empty ones). Otherwise, for
// instance, "TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO says 172800000, not 2485920004".
QString ixmlStampMismatch(const QByteArray &data, quint64 samples, qint64 sampleRate = 0);

} // namespace kestrune
