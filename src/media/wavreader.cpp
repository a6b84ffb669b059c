// SPDX-License-Identifier: GPL-3.0-or-later
// WAV and Broadcast WAVE (EBU Tech 3285) reading, and writing of the time
// reference. RIFF integers are little-endian.

#include "clipinfo.h"
#include "container/editfile.h"
#include "container/wav.h"
#include "ixml.h"
#include "prefs/prefs.h"
#include "recorderinfo.h"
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
    // OriginationDate (10 bytes) and OriginationTime (8 bytes), from the chunk's data
    constexpr qint64 kOriginationOffset = 320;
    constexpr qint64 kMaxIxmlSize = 16 << 20;
    constexpr qint64 kMovedIxmlRoom = 64; // blanks behind a moved iXML text: room to grow in place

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
            // "029.970-ND", "29.97nd", "29.97 NDF": non-drop, whatever the case
            rate = QStringLiteral("29.97d");
            if (value.contains(QLatin1String("nd"), Qt::CaseInsensitive))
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
        QByteArray description; // as stored, up to its NUL
        QByteArray originationDate; // "yyyy-mm-dd", as stored
        QByteArray originationTime; // "hh:mm:ss", as stored
    };

    // `fps` starts as the project rate; a description line "speed=..." or
    // "framerate=..." replaces it, "ubits=..." gives the user bits.
    BextFields readBext(BinaryFile &f, const RiffChunk &bext, const QString &projectRate)
    {
        BextFields out { projectRate, std::nullopt, std::nullopt, {}, {}, {} };
        const qint64 descLen = static_cast<qint64>(std::min<quint64>(256, bext.size));
        if (auto desc = f.bytesAt(bext.position + 8, descLen)) {
            // The description is a NUL-terminated text.
            if (const qsizetype nul = desc->indexOf('\0'); nul >= 0)
                desc->truncate(nul);
            out.description = *desc;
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
        if (bext.size >= static_cast<quint64>(kOriginationOffset + 18)) {
            out.originationDate
                = f.bytesAt(bext.position + 8 + kOriginationOffset, 10).value_or(QByteArray());
            out.originationTime
                = f.bytesAt(bext.position + 8 + kOriginationOffset + 10, 8).value_or(QByteArray());
        }
        if (bext.size >= static_cast<quint64>(kTimeReferenceOffset)) {
            if (const auto ref = f.le<quint64>(bext.position + kTimeReferenceOffset))
                out.timeReference
                    = static_cast<qint64>(std::min<quint64>(*ref, std::numeric_limits<qint64>::max()));
        }
        return out;
    }

    // The data of the "iXML" chunk for the recorder's facts; empty when there is none, it
    // does not lie whole in the file, or it is larger than any recorder writes.
    QByteArray recorderIxml(BinaryFile &f, const QMap<QString, RiffChunk> &chunks)
    {
        const auto it = chunks.constFind(QStringLiteral("iXML"));
        if (it == chunks.cend() || it->size > static_cast<quint64>(kMaxIxmlSize))
            return {};
        return f.bytesAt(it->position + 8, static_cast<qint64>(it->size)).value_or(QByteArray());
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

    // New bytes for the file, with the old ones they replace. An edit at or past the
    // file's length before the rewrite appends: it has no old bytes, and undoing it
    // cuts the file back to that length.
    struct Edit {
        qint64 position;
        QByteArray old;
        QByteArray now;
        const char *what; // "writing the ..."
        bool syncAfter = false; // on the disk before the next edit starts
    };

    // The bytes at `pos` as they will be once `edits` are written: those of the last
    // edit of exactly that place and length, else the file's.
    std::optional<QByteArray> bytesAfter(BinaryFile &f, const std::vector<Edit> &edits, qint64 pos, qint64 n)
    {
        for (auto it = edits.rbegin(); it != edits.rend(); ++it)
            if (it->position == pos && it->now.size() == n)
                return it->now;
        return f.bytesAt(pos, n);
    }

    // The edit that brings the form size up to a file `newLength` bytes long: the
    // 32-bit size at byte 4, or, in an RF64 file whose size there is the marker, the
    // 64-bit RIFF size of its "ds64" chunk. nullopt (and `why`) when there is none to
    // write: a RIFF file that would pass 4 GiB, an RF64 file without "ds64".
    std::optional<Edit> formSizeEdit(
        BinaryFile &f, const WavLayout &wav, const std::vector<Edit> &edits, qint64 newLength, QString *why)
    {
        const auto field = f.le<quint32>(4);
        if (!field) {
            setWhy(why, QStringLiteral("no RIFF header"));
            return std::nullopt;
        }
        if (*field == kRf64Marker && wav.riff.isRf64()) {
            const RiffChunkHeader *ds64 = wav.riff.find("ds64");
            const auto old = ds64 && ds64->inFile && ds64->size >= 8
                ? bytesAfter(f, edits, ds64->payloadPos(), 8)
                : std::nullopt;
            if (!old) {
                setWhy(why, QStringLiteral("an RF64 file without a \"ds64\" chunk to hold its size"));
                return std::nullopt;
            }
            QByteArray now(8, '\0');
            qToLittleEndian<quint64>(static_cast<quint64>(newLength - 8), now.data());
            return Edit { ds64->payloadPos(), *old, now, "updating the RIFF size", true };
        }
        if (newLength - 8 > static_cast<qint64>(std::numeric_limits<quint32>::max())) {
            setWhy(why, QStringLiteral("the file would pass the 4 GiB RIFF limit"));
            return std::nullopt;
        }
        QByteArray now(4, '\0');
        qToLittleEndian<quint32>(static_cast<quint32>(newLength - 8), now.data());
        return Edit { 4, *bytesAfter(f, edits, 4, 4), now, "updating the RIFF size", true };
    }

    // A chunk for the end of the file, after the last chunk of the walk: a zero pad
    // byte first when that chunk is odd-sized and the file ends without its pad
    // byte. nullopt (and `why`) when the walk stops before the end of the file: a
    // chunk put there would never be found (and might land on data still needed).
    std::optional<QByteArray> chunkForTheEnd(
        const WavLayout &wav, qint64 length, const QByteArray &chunk, QString *why)
    {
        if (wav.riff.end != RiffEnd::EndOfFile) {
            setWhy(why,
                QStringLiteral("the chunk list does not reach the end of the file (%1)")
                    .arg(wav.riff.endReason()));
            return std::nullopt;
        }
        const RiffChunkHeader &last = wav.riff.chunks.back(); // "fmt " and "data" at least
        const bool pad = length == wav.riff.fileSize && last.size % 2 == 1
            && last.payloadPos() + static_cast<qint64>(last.size) == length;
        return (pad ? QByteArray(1, '\0') : QByteArray()) + chunk;
    }

    // The iXML chunk at the end of the file with `text` (and room to grow), its form
    // size, and its old place turned into a "JUNK" chunk of the same size: the
    // samples and every other chunk stay where they are. The new chunk reaches the
    // disk before the size counts it, and the size before the old chunk is given up,
    // so that the file reads whole at every step.
    bool planIxmlMove(BinaryFile &f, const WavLayout &wav, const RiffChunk &ixml, const QByteArray &text,
        std::vector<Edit> &edits, qint64 &length, QString *why)
    {
        QByteArray data = trimIxmlPadding(text) + QByteArray(kMovedIxmlRoom, ' ');
        if (data.size() % 2)
            data += ' ';
        QByteArray header("iXML", 4);
        header.append(QByteArray(4, '\0'));
        qToLittleEndian<quint32>(static_cast<quint32>(data.size()), header.data() + 4);
        QString reason;
        const auto chunk = chunkForTheEnd(wav, length, header + data, &reason);
        const auto size = chunk ? formSizeEdit(f, wav, edits, length + chunk->size(), &reason) : std::nullopt;
        const auto oldId = f.bytesAt(ixml.position, 4);
        if (!chunk || !size || !oldId) {
            setWhy(why,
                QStringLiteral("the iXML time stamps need %1 bytes where the chunk holds %2, and the chunk "
                               "cannot move to the end of the file: %3; nothing written")
                    .arg(trimIxmlPadding(text).size())
                    .arg(ixml.size)
                    .arg(oldId ? reason : QStringLiteral("its header cannot be read")));
            return false;
        }
        edits.push_back({ length, {}, *chunk, "writing the iXML chunk at the end of the file", true });
        edits.push_back(*size);
        edits.push_back(
            { ixml.position, *oldId, QByteArray("JUNK"), "turning the old iXML chunk into JUNK" });
        length += chunk->size();
        return true;
    }

    // The iXML time stamps set to `samples`: in the chunk when the new text fits, else
    // in a chunk moved to the end of the file; nothing when there is nothing to change
    // or no time stamp a reader could take. false (and `why`) when a time stamp would
    // go on naming another start (one this rewrite cannot reach) or the text cannot
    // grow.
    bool planIxml(BinaryFile &f, const WavLayout &wav, const RiffChunk &ixml, quint64 samples, qint64 rate,
        std::vector<Edit> &edits, qint64 &length, QString *why)
    {
        if (ixml.size > static_cast<quint64>(kMaxIxmlSize)) {
            setWhy(why, QStringLiteral("the iXML chunk is too large to rewrite (%1 bytes)").arg(ixml.size));
            return false;
        }
        const qint64 at = ixml.position + 8;
        const auto old
            = dataInFile(f, ixml, ixml.size) ? f.bytesAt(at, static_cast<qint64>(ixml.size)) : std::nullopt;
        if (!old) {
            setWhy(why, QStringLiteral("the iXML chunk is cut off"));
            return false;
        }
        const auto text = restampIxml(*old, samples, rate);
        if (const QString wrong = ixmlStampMismatch(text ? *text : *old, samples, rate); !wrong.isEmpty()) {
            setWhy(why,
                QStringLiteral("the iXML time stamps cannot all be rewritten (%1); nothing written")
                    .arg(wrong));
            return false;
        }
        if (!text)
            return true;
        if (const auto fitted = fitIxml(*text, old->size())) {
            edits.push_back({ at, *old, *fitted, "writing the iXML time stamps" });
            return true;
        }
        return planIxmlMove(f, wav, ixml, *text, edits, length, why);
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
        return Edit { at, *old, now, "writing the time reference", true };
    }

    // A version-0 "bext" chunk holding only the time reference, at the end of the
    // file, and the RIFF size that counts it. The chunk reaches the disk before the
    // size is changed.
    bool planBextAppend(BinaryFile &f, const WavLayout &wav, qint64 timeReference, std::vector<Edit> &edits,
        qint64 &length, QString *why)
    {
        const auto header = f.bytesAt(0, 12);
        if (!header) {
            setWhy(why, QStringLiteral("no RIFF header"));
            return false;
        }
        if (!header->startsWith("RIFF")
            || qFromLittleEndian<quint32>(header->constData() + 4) == kRf64Marker) {
            setWhy(why, QStringLiteral("an RF64 file (or not RIFF): no \"bext\" chunk appended"));
            return false;
        }
        QByteArray bext(8 + kBextSize, '\0');
        std::memcpy(bext.data(), "bext", 4);
        qToLittleEndian<quint32>(static_cast<quint32>(kBextSize), bext.data() + 4);
        qToLittleEndian<quint64>(static_cast<quint64>(timeReference), bext.data() + kTimeReferenceOffset);
        QString reason;
        const auto chunk = chunkForTheEnd(wav, length, bext, &reason);
        if (!chunk) {
            setWhy(why, reason + QStringLiteral(": no \"bext\" chunk appended"));
            return false;
        }
        if (length + chunk->size() - 8 > static_cast<qint64>(std::numeric_limits<quint32>::max())) {
            setWhy(why, QStringLiteral("a \"bext\" chunk would take the file past the 4 GiB RIFF limit"));
            return false;
        }
        const auto size = formSizeEdit(f, wav, edits, length + chunk->size(), why);
        if (!size)
            return false;
        edits.push_back({ length, {}, *chunk, "appending the \"bext\" chunk", true });
        edits.push_back(*size);
        length += chunk->size();
        return true;
    }

    // Puts back the old bytes of the first `count` edits, the last first, and cuts
    // the file back to `oldLength`.
    void undoEdits(EditFile &file, const std::vector<Edit> &edits, size_t count, qint64 oldLength)
    {
        for (size_t i = count; i-- > 0;)
            if (edits[i].position < oldLength)
                file.writeAt(edits[i].position, edits[i].old);
        if (file.size() > oldLength)
            file.truncate(oldLength);
        file.sync();
    }

    // Writes the edits in order, each marked one (and the last) synced to the disk
    // before the next. When a step fails, the edits so far are undone (the failed
    // write may have left part of its bytes) and `why` names the step.
    bool writeEdits(EditFile &file, const std::vector<Edit> &edits, qint64 oldLength, QString *why)
    {
        for (size_t i = 0; i < edits.size(); ++i) {
            const Edit &e = edits[i];
            if (!file.writeAt(e.position, e.now)
                || ((e.syncAfter || i + 1 == edits.size()) && !file.sync())) {
                const QString error = file.errorString();
                undoEdits(file, edits, i + 1, oldLength);
                setWhy(why, QStringLiteral("%1 failed (%2)").arg(QLatin1String(e.what), error));
                return false;
            }
        }
        return true;
    }

    // What the file says now, read with the reader intake uses, where it is not what
    // was meant: the samples where they were, the "bext" time reference
    // `timeReference`, and (with `ixmlSamples`) every iXML time stamp that start.
    // Empty when all is as meant; `after` is then the file's layout.
    QString readBackMismatch(BinaryFile &f, const WavLayout &before, quint64 timeReference,
        std::optional<quint64> ixmlSamples, qint64 rate, WavLayout &after)
    {
        WavLayout wav;
        try {
            wav = readWav(f);
        } catch (const RiffError &e) {
            return e.why();
        }
        if (wav.dataOffset != before.dataOffset || wav.dataSize != before.dataSize)
            return QStringLiteral("the samples moved");
        if (wav.riff.end != before.riff.end)
            return QStringLiteral("a chunk list that ends early (%1)").arg(wav.riff.endReason());
        const RiffChunkHeader *bext = wav.riff.find("bext");
        const auto ref = bext && bext->size >= static_cast<quint64>(kTimeReferenceOffset)
            ? f.le<quint64>(bext->headerPos + kTimeReferenceOffset)
            : std::nullopt;
        if (!ref)
            return QStringLiteral("no time reference");
        if (*ref != timeReference)
            return QStringLiteral("the time reference %1, not %2").arg(*ref).arg(timeReference);
        if (ixmlSamples) {
            const RiffChunkHeader *ixml = wav.riff.find("iXML");
            const auto data = ixml && ixml->inFile && ixml->size <= static_cast<quint64>(kMaxIxmlSize)
                ? f.bytesAt(ixml->payloadPos(), static_cast<qint64>(ixml->size))
                : std::nullopt;
            if (!data)
                return QStringLiteral("no readable iXML chunk");
            if (const QString wrong = ixmlStampMismatch(*data, *ixmlSamples, rate); !wrong.isEmpty())
                return QStringLiteral("in the iXML chunk: ") + wrong;
        }
        after = std::move(wav);
        return {};
    }

    // The record's chunk table from a walk: a later chunk of a name replaces an earlier one.
    QMap<QString, RiffChunk> chunkTable(const RiffLayout &riff)
    {
        QMap<QString, RiffChunk> table;
        for (const RiffChunkHeader &c : riff.chunks)
            table.insert(QString::fromLatin1(c.id), { c.headerPos, c.size });
        return table;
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

    rifflist = chunkTable(wav.riff);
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
    QByteArray description, originationDate, originationTime;
    if (rifflist.contains(QStringLiteral("bext"))) {
        const BextFields bext = readBext(f, rifflist.value(QStringLiteral("bext")), colorsystem);
        fps = bext.fps;
        if (bext.ub)
            ub = bext.ub;
        if (bext.timeReference)
            sam = *bext.timeReference;
        description = bext.description;
        originationDate = bext.originationDate;
        originationTime = bext.originationTime;
    }
    const QByteArray ixml = recorderIxml(f, rifflist);
    recorder = recorderInfo(description, ixml, numchan);
    // the recorder's own date beats the file system's
    if (const QDateTime origination = bwfRecordedAt(originationDate, originationTime, ixml);
        origination.isValid()) {
        recordedAt = origination;
        recordedFrom = DateSource::File;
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
    // The time reference written: the new start, or (for a file that receives its first
    // "bext" before any start is known) the start intake gave it. The iXML time stamps
    // receive the same, so that the two never name different starts.
    const quint64 timeReference = haveStart ? newCount : static_cast<quint64>(std::max<qint64>(0, sam));
    const bool writeIxml = rifflist.contains(QStringLiteral("iXML"));

    if (const QString moved = movedChunk(file, rifflist, writeIxml); !moved.isEmpty()) {
        setWhy(why,
            QStringLiteral("the file has changed since it was read (its \"%1\" chunk is not where it "
                           "was); take it in again")
                .arg(moved));
        return false;
    }

    WavLayout before;
    try {
        before = readWav(file);
    } catch (const RiffError &e) {
        setWhy(why, e.why());
        return false;
    }

    // Everything to write is planned first, so that a file that cannot take the new
    // start is refused before its first byte changes. Each write that lands is undone
    // when a later step fails: the file ends with all of the new start or none of it.
    const qint64 oldLength = file.size();
    qint64 grownLength = oldLength;
    std::vector<Edit> edits;
    if (writeIxml
        && !planIxml(file, before, rifflist.value(QStringLiteral("iXML")), timeReference, samrate, edits,
            grownLength, why))
        return false;
    if (hasBext) {
        const auto e = timeReferenceEdit(file, rifflist.value(QStringLiteral("bext")), newCount);
        if (!e) {
            setWhy(why, QStringLiteral("the \"bext\" chunk is too short for a time reference"));
            return false;
        }
        edits.push_back(*e);
    } else if (!planBextAppend(file, before, static_cast<qint64>(timeReference), edits, grownLength, why)) {
        return false;
    }
    if (!writeEdits(file, edits, oldLength, why))
        return false;

    // The file read back as intake reads it: the samples where they were, the time
    // reference and every iXML time stamp the new start. Anything else is undone.
    WavLayout after;
    const QString wrong = readBackMismatch(file, before, timeReference,
        writeIxml ? std::optional<quint64>(timeReference) : std::nullopt, samrate, after);
    if (!wrong.isEmpty()) {
        undoEdits(file, edits, edits.size(), oldLength);
        setWhy(why,
            QStringLiteral("written, but the file read back shows %1; it is put back as it was").arg(wrong));
        return false;
    }
    rifflist = chunkTable(after.riff);
    return true;
}

} // namespace kestrune
