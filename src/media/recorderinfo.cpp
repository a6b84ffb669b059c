// SPDX-License-Identifier: GPL-3.0-or-later
#include "recorderinfo.h"

#include <QMap>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <utility>

namespace kestrune {

namespace {

    // What one of the two places says; an unset field says nothing.
    struct Said {
        std::optional<QString> scene;
        std::optional<QString> take;
        std::optional<QString> tape;
        std::optional<QString> note;
        std::optional<bool> circled;
        QMap<int, QString> tracks; // channel of the file (from 1) → name
    };

    void keep(std::optional<QString> &field, const QString &value)
    {
        if (!value.isEmpty())
            field = value;
    }

    std::optional<bool> yesNo(const QString &value)
    {
        const QString v = value.trimmed().toUpper();
        if (v == QLatin1String("TRUE") || v == QLatin1String("YES") || v == QLatin1String("1"))
            return true;
        if (v == QLatin1String("FALSE") || v == QLatin1String("NO") || v == QLatin1String("0"))
            return false;
        return std::nullopt;
    }

    // A value as a table shows it: without control characters (a recorder's stray
    // bytes), line breaks and tabs kept, surrounding white space removed.
    QString clean(QString value)
    {
        value.removeIf([](QChar c) {
            return (c.unicode() < 0x20 && c != QLatin1Char('\n') && c != QLatin1Char('\t'))
                || c.unicode() == 0x7F;
        });
        return value.trimmed();
    }

    // One description line as text: UTF-8, or Latin-1 when it is not (older recorders,
    // or a character cut in two at the end of the 256 bytes).
    QString lineText(const QByteArray &line)
    {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(line);
        return utf8.hasError() ? QString::fromLatin1(line) : text;
    }

    // "sSCENE=12" and "SCENE=12" alike: the key without the recorders' "s" for "string".
    QString bareKey(QString key)
    {
        key = key.trimmed();
        if (key.size() > 1 && key[0] == QLatin1Char('s') && key[1].isUpper())
            key.remove(0, 1);
        return key.toUpper();
    }

    Said fromDescription(QByteArray description, int channels)
    {
        Said said;
        if (const qsizetype nul = description.indexOf('\0'); nul >= 0)
            description.truncate(nul);
        description.replace("\r\n", "\n");
        description.replace('\r', '\n');
        for (const QByteArray &raw : description.split('\n')) {
            const QString line = lineText(raw);
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq <= 0)
                continue;
            const QString key = bareKey(line.left(eq));
            const QString value = clean(line.mid(eq + 1));
            if (key == QLatin1String("SCENE"))
                keep(said.scene, value);
            else if (key == QLatin1String("TAKE"))
                keep(said.take, value);
            else if (key == QLatin1String("TAPE"))
                keep(said.tape, value);
            else if (key == QLatin1String("NOTE"))
                keep(said.note, value);
            else if (key == QLatin1String("CIRCLED")) {
                if (const auto c = yesNo(value))
                    said.circled = c;
            } else if (key.startsWith(QLatin1String("TRK")) && !value.isEmpty()) {
                bool ok = false;
                const int channel = key.mid(3).toInt(&ok);
                if (ok && channel >= 1 && channel <= channels)
                    said.tracks.insert(channel, value);
            }
        }
        return said;
    }

    // The element's own text (its text and CDATA children).
    QString ownText(const pugi::xml_node &n)
    {
        std::string text;
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
                text += c.value();
        return clean(QString::fromStdString(text));
    }

    bool isUtf16(const QByteArray &data)
    {
        return data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF");
    }

    bool load(pugi::xml_document &doc, const QByteArray &data, pugi::xml_encoding encoding)
    {
        return doc.load_buffer(
                   data.constData(), static_cast<size_t>(data.size()), pugi::parse_default, encoding)
            && doc.document_element();
    }

    // The iXML tree, or false. Recorders pad the chunk with NULs or blanks; some write
    // stray bytes (a NUL or another control character inside the text), which a second
    // reading with only printable ASCII gets past.
    bool parseIxml(QByteArray data, pugi::xml_document &doc)
    {
        const qsizetype unit = isUtf16(data) ? 2 : 1;
        qsizetype end = data.size() - data.size() % unit;
        while (end >= unit && data[end - 1] == '\0' && data[end - unit] == '\0')
            end -= unit;
        data.truncate(end);
        if (load(doc, data, pugi::encoding_auto))
            return true;
        if (unit == 2)
            return false;
        QByteArray printable;
        printable.reserve(data.size());
        for (const char c : std::as_const(data)) {
            const auto u = static_cast<unsigned char>(c);
            if ((u >= 0x20 && u < 0x7F) || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
                printable += c;
        }
        doc.reset();
        return load(doc, printable, pugi::encoding_utf8);
    }

    Said fromIxml(const QByteArray &data, int channels)
    {
        Said said;
        pugi::xml_document doc;
        if (!parseIxml(data, doc))
            return said;
        const pugi::xml_node root = doc.document_element(); // BWFXML
        keep(said.scene, ownText(root.child("SCENE")));
        keep(said.take, ownText(root.child("TAKE")));
        keep(said.tape, ownText(root.child("TAPE")));
        keep(said.note, ownText(root.child("NOTE")));
        said.circled = yesNo(ownText(root.child("CIRCLED")));

        int place = 0;
        for (const pugi::xml_node track : root.child("TRACK_LIST").children("TRACK")) {
            ++place;
            const QString name = ownText(track.child("NAME"));
            const QString interleave = ownText(track.child("INTERLEAVE_INDEX"));
            bool ok = interleave.isEmpty();
            const int channel = ok ? place : interleave.toInt(&ok);
            if (!ok || name.isEmpty() || channel < 1 || channel > channels || said.tracks.contains(channel))
                continue;
            said.tracks.insert(channel, name);
        }
        return said;
    }

} // namespace

RecorderInfo recorderInfo(const QByteArray &bextDescription, const QByteArray &ixmlText, int channels)
{
    channels = std::clamp(channels, 0, 65535);
    RecorderInfo info;
    try {
        const Said bext = fromDescription(bextDescription, channels);
        const Said ixml = fromIxml(ixmlText, channels);
        info.scene = ixml.scene.value_or(bext.scene.value_or(QString()));
        info.take = ixml.take.value_or(bext.take.value_or(QString()));
        info.tape = ixml.tape.value_or(bext.tape.value_or(QString()));
        info.note = ixml.note.value_or(bext.note.value_or(QString()));
        info.circled = ixml.circled.value_or(bext.circled.value_or(false));
        QMap<int, QString> tracks = bext.tracks;
        tracks.insert(ixml.tracks); // iXML's name where both name a channel
        if (!tracks.isEmpty()) {
            info.trackNames = QStringList(channels, QString());
            for (auto it = tracks.cbegin(); it != tracks.cend(); ++it)
                info.trackNames[it.key() - 1] = it.value();
        }
    } catch (const std::exception &) {
        // out of memory on a hostile chunk: the recorder's facts are a courtesy, the
        // file is still read
        return {};
    }
    return info;
}

QDateTime originationDateTime(const QString &date, const QString &time)
{
    auto trimmed = [](const QString &text) {
        QString t = text;
        t.replace(QChar(0), QLatin1Char(' '));
        return t.trimmed();
    };
    static const QRegularExpression dateForm(QStringLiteral(R"(^(\d{4})[-:/.](\d{2})[-:/.](\d{2})$)"));
    static const QRegularExpression timeForm(QStringLiteral(R"(^(\d{2})[-:.](\d{2})[-:.](\d{2})$)"));
    const QRegularExpressionMatch d = dateForm.match(trimmed(date));
    if (!d.hasMatch())
        return {};
    const QDate day(d.captured(1).toInt(), d.captured(2).toInt(), d.captured(3).toInt());
    if (!day.isValid())
        return {};
    QTime at(0, 0);
    if (const QRegularExpressionMatch t = timeForm.match(trimmed(time)); t.hasMatch()) {
        const QTime read(t.captured(1).toInt(), t.captured(2).toInt(), t.captured(3).toInt());
        if (read.isValid())
            at = read;
    }
    return QDateTime(day, at);
}

QDateTime bwfRecordedAt(
    const QByteArray &bextDate, const QByteArray &bextTime, const QByteArray &ixmlText, const QDateTime &now)
{
    try {
        const QDateTime fromBext
            = originationDateTime(QString::fromLatin1(bextDate), QString::fromLatin1(bextTime));
        if (plausibleRecordingDate(fromBext, now))
            return fromBext;
        pugi::xml_document doc;
        if (ixmlText.isEmpty() || !parseIxml(ixmlText, doc))
            return {};
        const pugi::xml_node bext = doc.document_element().child("BEXT");
        const QDateTime fromIxml = originationDateTime(
            ownText(bext.child("BWF_ORIGINATION_DATE")), ownText(bext.child("BWF_ORIGINATION_TIME")));
        if (plausibleRecordingDate(fromIxml, now))
            return fromIxml;
    } catch (const std::exception &) {
        // out of memory on a hostile chunk: no date, the file is still read
    }
    return {};
}

} // namespace kestrune
