// SPDX-License-Identifier: GPL-3.0-or-later
// WAV and Broadcast WAVE (EBU Tech 3285) reading, and writing of the time
// reference. RIFF integers are little-endian.

#include "clipinfo.h"
#include "container/editfile.h"
#include "container/wav.h"
#include "ixml.h"
#include "prefs/prefs.h"
#include "timecode/numtext.h"
#include "timecode/timecode.h"

#include <QStringDecoder>
#include <cstring>
#include <limits>

namespace kestrune {

namespace {

    constexpr quint32 kRf64Marker = 0xFFFFFFFFu;
    constexpr qint64 kBextSize = 602; // version-0 BWF extension block
    constexpr qint64 kTimeReferenceOffset = 346; // from the chunk's identifier
    constexpr qint64 kMaxIxmlSize = 16 << 20;

    void setWhy(QString *why, const QString &text)
    {
        if (why)
            *why = text;
    }

    // The rate a "speed" or "framerate" description value names; `current` when none.
    QString rateFromDescription(const QString &value, const QString &current)
    {
        QString rate = current;
        if (value.contains(QLatin1String("23")))
            rate = QStringLiteral("23.976");
        if (value.contains(QLatin1String("24")))
            rate = QStringLiteral("24");
        if (value.contains(QLatin1String("25")))
            rate = QStringLiteral("25");
        if (value.contains(QLatin1String("29"))) {
            rate = QStringLiteral("29.97d");
            if (value.contains(QLatin1String("nd")))
                rate = QStringLiteral("29.97");
        }
        if (value.contains(QLatin1String("30")))
            rate = QStringLiteral("30");
        return rate;
    }

    // What a "bext" chunk gives the record: the rate and user bits its description
    // names, and its time reference.
    struct BextFields {
        QString fps;
        std::optional<QString> ub;
        std::optional<qint64> timeReference;
    };

    // `fps` starts as the project rate; a description line "speed=..." or
    // "framerate=..." replaces it, "ubits=..." gives the user bits.
    BextFields readBext(BinaryFile &f, const RiffChunk &bext, const QString &projectRate)
    {
        BextFields out { projectRate, std::nullopt, std::nullopt };
        const qint64 descLen = static_cast<qint64>(std::min<quint64>(256, bext.size));
        if (auto desc = f.bytesAt(bext.position + 8, descLen)) {
            // The description is a NUL-terminated text.
            if (const qsizetype nul = desc->indexOf('\0'); nul >= 0)
                desc->truncate(nul);
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString text = utf8.decode(*desc);
            const QStringList lines = utf8.hasError() ? QStringList() : text.split(QStringLiteral("\r\n"));
            for (const QString &line : lines) {
                const QString lower = line.toLower();
                const QString value = line.section(QLatin1Char('='), 1, 1);
                if (lower.contains(QLatin1String("ubits="))) {
                    const QString bitsText = value.startsWith(QLatin1Char('$')) ? value.mid(1) : value;
                    if (!bitsText.isEmpty())
                        out.ub = bitsText;
                }
                if ((lower.contains(QLatin1String("speed")) || lower.contains(QLatin1String("framerate")))
                    && line.contains(QLatin1Char('=')))
                    out.fps = rateFromDescription(value, out.fps);
            }
        }
        if (bext.size >= static_cast<quint64>(kTimeReferenceOffset)) {
            if (const auto ref = f.le<quint64>(bext.position + kTimeReferenceOffset))
                out.timeReference
                    = static_cast<qint64>(std::min<quint64>(*ref, std::numeric_limits<qint64>::max()));
        }
        return out;
    }

    // The chunk at `c.position` still has identifier `id` and data size `c.size`.
    bool chunkUnchanged(BinaryFile &f, const RiffChunk &c, const char *id)
    {
        const auto header = f.bytesAt(c.position, 8);
        return header && std::memcmp(header->constData(), id, 4) == 0
            && qFromLittleEndian<quint32>(header->constData() + 4) == c.size;
    }

    // The chunk's first `bytes` data bytes lie within the file.
    bool dataInFile(const BinaryFile &f, const RiffChunk &c, quint64 bytes)
    {
        return bytes <= static_cast<quint64>(f.size())
            && f.inside(c.position + 8, static_cast<qint64>(bytes));
    }

    // The first of the chunks about to be written ("bext", and "iXML" with
    // `withIxml`) that is no longer what the record says: the same identifier and
    // data size at the same place. Someone else may have written the file since.
    // Empty when none.
    QString movedChunk(BinaryFile &f, const QMap<QString, RiffChunk> &chunks, bool withIxml)
    {
        for (const char *id : { "bext", "iXML" }) {
            const QString name = QLatin1String(id);
            if (!chunks.contains(name) || (name == QLatin1String("iXML") && !withIxml))
                continue;
            if (!chunkUnchanged(f, chunks.value(name), id))
                return name;
        }
        return {};
    }

    // New bytes for the file, with the old ones they replace.
    struct Edit {
        qint64 position;
        QByteArray old;
        QByteArray now;
        const char *what; // "writing the ..."
    };

    // The iXML time stamps set to `samples`: the whole data area, or nothing (a chunk
    // too large, cut off, or whose text rewriteIxml leaves as it is).
    std::optional<Edit> ixmlEdit(BinaryFile &f, const RiffChunk &ixml, quint64 samples)
    {
        if (ixml.size > static_cast<quint64>(kMaxIxmlSize) || !dataInFile(f, ixml, ixml.size))
            return std::nullopt;
        const qint64 at = ixml.position + 8;
        const auto old = f.bytesAt(at, static_cast<qint64>(ixml.size));
        const auto updated = old ? rewriteIxml(*old, samples) : std::nullopt;
        if (!updated)
            return std::nullopt;
        return Edit { at, *old, *updated, "writing the iXML time stamps" };
    }

    // The "bext" time reference set to `samples`; nullopt when the chunk is too short for one.
    std::optional<Edit> timeReferenceEdit(BinaryFile &f, const RiffChunk &bext, quint64 samples)
    {
        const qint64 at = bext.position + kTimeReferenceOffset;
        const auto old = bext.size >= static_cast<quint64>(kTimeReferenceOffset)
                && dataInFile(f, bext, kTimeReferenceOffset)
            ? f.bytesAt(at, 8)
            : std::nullopt;
        if (!old)
            return std::nullopt;
        QByteArray now(8, '\0');
        qToLittleEndian<quint64>(samples, now.data());
        return Edit { at, *old, now, "writing the time reference" };
    }

    // Puts back the old bytes of the first `count` edits, the last first.
    void undoEdits(EditFile &file, const std::vector<Edit> &edits, size_t count)
    {
        for (size_t i = count; i-- > 0;)
            file.writeAt(edits[i].position, edits[i].old);
        file.sync();
    }

    // Writes the edits in order. When one fails, it and the ones before it are undone
    // (the failed write may have left part of its bytes) and `why` names it.
    bool writeEdits(EditFile &file, const std::vector<Edit> &edits, QString *why)
    {
        for (size_t i = 0; i < edits.size(); ++i) {
            if (!file.writeAt(edits[i].position, edits[i].now)) {
                const QString error = file.errorString();
                undoEdits(file, edits, i + 1);
                setWhy(why, QStringLiteral("%1 failed (%2)").arg(QLatin1String(edits[i].what), error));
                return false;
            }
        }
        return true;
    }

    // Appends a version-0 "bext" chunk holding only the time reference, and returns
    // where it went. The chunk is written and synced before the RIFF size is updated;
    // on any failure the file gets back its old length and size.
    std::optional<qint64> appendBext(EditFile &file, qint64 timeReference, QString *why)
    {
        const qint64 oldLength = file.size();
        const auto header = file.bytesAt(0, 12);
        if (!header) {
            setWhy(why, QStringLiteral("no RIFF header"));
            return std::nullopt;
        }
        const QByteArray oldRiffSize = header->mid(4, 4);
        if (!header->startsWith("RIFF")
            || qFromLittleEndian<quint32>(oldRiffSize.constData()) == kRf64Marker) {
            setWhy(why, QStringLiteral("an RF64 file (or not RIFF): no \"bext\" chunk appended"));
            return std::nullopt;
        }
        if (oldLength + kBextSize > static_cast<qint64>(std::numeric_limits<quint32>::max())) {
            setWhy(why, QStringLiteral("a \"bext\" chunk would take the file past the 4 GiB RIFF limit"));
            return std::nullopt;
        }
        // The chunk goes where the chunk walk ends. A walk that stops before the end of the
        // file (a chunk cut off or running past it, bytes that are no chunk, a "data" chunk
        // of size 0 whose samples run to the end) would never find it: every intake would
        // append one more, onto data that may still be needed.
        try {
            const WavLayout wav = readWav(file);
            if (wav.riff.end != RiffEnd::EndOfFile) {
                setWhy(why,
                    QStringLiteral("the chunk list does not reach the end of the file (%1): no \"bext\" "
                                   "chunk appended")
                        .arg(wav.riff.endReason()));
                return std::nullopt;
            }
        } catch (const RiffError &e) {
            setWhy(why, e.why());
            return std::nullopt;
        }

        QByteArray chunk(8 + kBextSize, '\0');
        std::memcpy(chunk.data(), "bext", 4);
        qToLittleEndian<quint32>(static_cast<quint32>(kBextSize), chunk.data() + 4);
        qToLittleEndian<quint64>(static_cast<quint64>(timeReference), chunk.data() + kTimeReferenceOffset);
        if (!file.writeAt(oldLength, chunk) || !file.sync()) {
            const QString error = file.errorString();
            file.truncate(oldLength);
            setWhy(why, QStringLiteral("appending the \"bext\" chunk failed (%1)").arg(error));
            return std::nullopt;
        }
        QByteArray size(4, '\0');
        qToLittleEndian<quint32>(static_cast<quint32>(oldLength + kBextSize), size.data());
        if (!file.writeAt(4, size) || !file.sync()) {
            const QString error = file.errorString();
            file.writeAt(4, oldRiffSize);
            file.truncate(oldLength);
            file.sync();
            setWhy(why, QStringLiteral("updating the RIFF size failed (%1)").arg(error));
            return std::nullopt;
        }
        return oldLength;
    }

} // namespace

void ClipInfo::parseWav(const QString &path)
{
    BinaryFile f(path);
    if (!f.isOpen())
        throw ClipError(path, QStringLiteral("cannot be opened (%1)").arg(f.errorString()));
    WavLayout wav;
    try {
        wav = readWav(f);
    } catch (const RiffError &e) {
        throw ClipError(path, e.why());
    }

    rifflist.clear();
    for (const RiffChunkHeader &c : wav.riff.chunks)
        rifflist.insert(QString::fromLatin1(c.id), { c.headerPos, c.size });
    numchan = wav.channels;
    samrate = static_cast<int>(wav.sampleRate);
    bitspersample = wav.bitsPerSample;
    tracklist = TrackList { { QStringLiteral("0:0"), numchan } };
    dursam = static_cast<double>(wav.dataSize) / (bitspersample / 8.0 * numchan);
    length = dursam / samrate;
    lengthKnown = true;

    // The start: the "bext" time reference, else the file's creation time of day. A
    // file without one is not written here (only Alter does that).
    const QString colorsystem = host->prefs().text("colorsystem");
    try {
        sam = Timecode(colorsystem, creationtime, std::nullopt, std::nullopt, std::nullopt, samrate).sam();
    } catch (const std::exception &e) {
        throw ClipError(path,
            QStringLiteral("creation time %1 at rate %2: %3")
                .arg(creationtime, colorsystem, QString::fromUtf8(e.what())));
    }
    fps = colorsystem;
    if (rifflist.contains(QStringLiteral("bext"))) {
        const BextFields bext = readBext(f, rifflist.value(QStringLiteral("bext")), colorsystem);
        fps = bext.fps;
        if (bext.ub)
            ub = bext.ub;
        if (bext.timeReference)
            sam = *bext.timeReference;
    }

    try {
        tc = Timecode(*fps, QString(), std::nullopt, std::nullopt, static_cast<double>(sam), samrate)
                 .toString();
        tcFound = true;
    } catch (const std::exception &e) {
        throw ClipError(path, QStringLiteral("rate %1: %2").arg(*fps, QString::fromUtf8(e.what())));
    }
    const double start = static_cast<double>(sam) / samrate;
    range = { start, start + dursam / samrate };
    BUrange = range;
}

std::optional<QString> ClipInfo::readBackTimeReference(QString *why) const
{
    BinaryFile file(fullpath);
    const auto ref = rifflist.contains(QStringLiteral("bext"))
        ? file.le<quint64>(rifflist.value(QStringLiteral("bext")).position + kTimeReferenceOffset)
        : std::nullopt;
    if (!ref) {
        setWhy(why, QStringLiteral("written, but its time reference cannot be read back"));
        return std::nullopt;
    }
    try {
        return Timecode(fps && *fps != QLatin1String("unknown") ? *fps : host->prefs().text("colorsystem"),
            QString(), std::nullopt, std::nullopt, static_cast<double>(*ref), samrate)
            .toString();
    } catch (const std::exception &e) {
        setWhy(why,
            QStringLiteral("written, but its time reference cannot be shown: ")
                + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

bool ClipInfo::setsam(double newStart, QString *why)
{
    if (samrate <= 0) {
        setWhy(why, QStringLiteral("not a WAV record"));
        return false;
    }
    const bool haveStart = newStart >= 0;
    quint64 newCount = 0;
    if (haveStart) {
        newsamasseconds = newStart;
        newCount = static_cast<quint64>(roundHalfEven(newsamasseconds * samrate));
    }

    EditFile file(fullpath);
    if (!file.isOpen()) {
        setWhy(why, QStringLiteral("%1 cannot be opened for writing (%2)").arg(fullpath, file.errorString()));
        return false;
    }
    const bool hasBext = rifflist.contains(QStringLiteral("bext"));
    if (hasBext && !haveStart) {
        setWhy(why, QStringLiteral("no new start to write"));
        return false;
    }
    const bool writeIxml = haveStart && rifflist.contains(QStringLiteral("iXML"));

    if (const QString moved = movedChunk(file, rifflist, writeIxml); !moved.isEmpty()) {
        setWhy(why,
            QStringLiteral("the file has changed since it was read (its \"%1\" chunk is not where it "
                           "was); take it in again")
                .arg(moved));
        return false;
    }

    // Each write that lands is undone when a later step fails: the file ends with all
    // of the new start or none of it.
    std::vector<Edit> edits;
    if (writeIxml) {
        if (auto e = ixmlEdit(file, rifflist.value(QStringLiteral("iXML")), newCount))
            edits.push_back(*e);
    }
    if (hasBext) {
        const auto e = timeReferenceEdit(file, rifflist.value(QStringLiteral("bext")), newCount);
        if (!e) {
            setWhy(why, QStringLiteral("the \"bext\" chunk is too short for a time reference"));
            return false;
        }
        edits.push_back(*e);
    }
    if (!writeEdits(file, edits, why))
        return false;
    if (!hasBext) {
        const auto at = appendBext(file, haveStart ? static_cast<qint64>(newCount) : sam, why);
        if (!at) {
            undoEdits(file, edits, edits.size());
            return false;
        }
        rifflist.insert(QStringLiteral("bext"), { *at, static_cast<quint64>(kBextSize) });
        return true;
    }
    if (!file.sync()) {
        const QString error = file.errorString();
        undoEdits(file, edits, edits.size());
        setWhy(why, QStringLiteral("writing the time reference failed (%1)").arg(error));
        return false;
    }
    return true;
}

} // namespace kestrune
