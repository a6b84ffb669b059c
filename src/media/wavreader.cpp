// WAV and Broadcast WAVE (EBU Tech 3285) reading, and writing of the time
// reference. RIFF integers are little-endian.

#include "binaryfile.h"
#include "clipinfo.h"
#include "ixml.h"
#include "prefs/prefs.h"
#include "riff.h"
#include "timecode/numtext.h"
#include "timecode/timecode.h"

#include <QStringDecoder>
#include <cstring>
#include <limits>

namespace kestrune {

namespace {

    constexpr quint64 kRf64Marker = 0xFFFFFFFFu;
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

} // namespace

void ClipInfo::parseWav(const QString &path)
{
    BinaryFile f(path);
    if (!f.isOpen())
        throw ClipError(path, QStringLiteral("cannot be opened (%1)").arg(f.errorString()));

    // Chunk walk from offset 12 (after "RIFF"/"RF64", its size and "WAVE"). A
    // chunk of size 0 ends it: a recording that was cut off leaves a "data" size
    // of 0, and what follows is not trusted.
    rifflist.clear();
    RiffLayout riff;
    try {
        riff = walkRiff(f.file(), RiffWalkOptions { .stopAtEmptyChunk = true });
    } catch (const RiffError &e) {
        throw ClipError(path, e.why());
    }
    for (const RiffChunkHeader &c : riff.chunks)
        rifflist.insert(QString::fromLatin1(c.id), { c.headerPos, c.size });

    auto missing = [&](const QString &why) {
        const QString reason = riff.endReason(); // why the walk ended early, if it did
        return ClipError(
            path, reason.isEmpty() ? why : why + QStringLiteral(" (") + reason + QLatin1Char(')'));
    };
    if (!rifflist.contains(QStringLiteral("fmt ")))
        throw missing(QStringLiteral("no \"fmt \" chunk: not a WAV file"));
    if (!rifflist.contains(QStringLiteral("data")))
        throw missing(QStringLiteral("no \"data\" chunk"));

    const RiffChunk fmt = rifflist.value(QStringLiteral("fmt "));
    const auto channels = f.le<quint16>(fmt.position + 10);
    const auto rate = f.le<quint32>(fmt.position + 12);
    const auto bits = f.le<quint16>(fmt.position + 22);
    if (fmt.size < 16 || !channels || !rate || !bits)
        throw ClipError(path, QStringLiteral("\"fmt \" chunk is cut off"));
    if (*channels == 0 || *rate == 0 || *bits == 0
        || *rate > static_cast<quint32>(std::numeric_limits<int>::max()))
        throw ClipError(path, QStringLiteral("channel count, sample width or sample rate of 0"));
    numchan = *channels;
    samrate = static_cast<int>(*rate);
    bitspersample = *bits;
    tracklist = TrackList { { QStringLiteral("0:0"), numchan } };

    // Duration: the data that the file really holds (a recording cut off early
    // can claim more than is there).
    const RiffChunk data = rifflist.value(QStringLiteral("data"));
    const quint64 held = static_cast<quint64>(std::max<qint64>(0, f.size() - (data.position + 8)));
    const quint64 dataBytes = std::min(data.size, held);
    dursam = static_cast<double>(dataBytes) / (bitspersample / 8.0 * numchan);
    length = dursam / samrate;
    lengthKnown = true;

    const QString colorsystem = host->prefs().text("colorsystem");
    try {
        sam = Timecode(colorsystem, creationtime, std::nullopt, std::nullopt, std::nullopt, samrate).sam();
    } catch (const std::exception &e) {
        throw ClipError(path,
            QStringLiteral("creation time %1 at rate %2: %3")
                .arg(creationtime, colorsystem, QString::fromUtf8(e.what())));
    }

    if (rifflist.contains(QStringLiteral("bext"))) {
        const RiffChunk bext = rifflist.value(QStringLiteral("bext"));
        fps = colorsystem;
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
                        ub = bitsText;
                }
                if ((lower.contains(QLatin1String("speed")) || lower.contains(QLatin1String("framerate")))
                    && line.contains(QLatin1Char('=')))
                    fps = rateFromDescription(value, *fps);
            }
        }
        if (bext.size >= static_cast<quint64>(kTimeReferenceOffset)) {
            if (const auto ref = f.le<quint64>(bext.position + kTimeReferenceOffset))
                sam = static_cast<qint64>(std::min<quint64>(*ref, std::numeric_limits<qint64>::max()));
        }
    } else {
        // No time reference: the start computed from the creation time above is kept
        // in memory. Nothing is written into the file here (only Alter does that).
        fps = colorsystem;
    }

    try {
        tc = Timecode(*fps, QString(), std::nullopt, std::nullopt, static_cast<double>(sam), samrate)
                 .toString();
    } catch (const std::exception &e) {
        throw ClipError(path, QStringLiteral("rate %1: %2").arg(*fps, QString::fromUtf8(e.what())));
    }
    const double start = static_cast<double>(sam) / samrate;
    range = { start, start + dursam / samrate };
    BUrange = range;
    tracklist = TrackList { { QStringLiteral("0:0"), numchan } };
}

std::optional<QString> ClipInfo::readBackTimeReference(QString *why) const
{
    QFile file(fullpath);
    const RiffChunk bext = rifflist.value(QStringLiteral("bext"));
    uchar ref[8];
    if (!rifflist.contains(QStringLiteral("bext")) || !file.open(QIODevice::ReadOnly)
        || !file.seek(bext.position + kTimeReferenceOffset)
        || file.read(reinterpret_cast<char *>(ref), 8) != 8) {
        setWhy(why, QStringLiteral("written, but its time reference cannot be read back"));
        return std::nullopt;
    }
    try {
        return Timecode(fps && *fps != QLatin1String("unknown") ? *fps : host->prefs().text("colorsystem"),
            QString(), std::nullopt, std::nullopt, static_cast<double>(qFromLittleEndian<quint64>(ref)), samrate)
            .toString();
    } catch (const std::exception &e) {
        setWhy(why, QStringLiteral("written, but its time reference cannot be shown: ") + QString::fromUtf8(e.what()));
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

    QFile file(fullpath);
    if (!file.open(QIODevice::ReadWrite)) {
        setWhy(why, QStringLiteral("%1 cannot be opened for writing (%2)").arg(fullpath, file.errorString()));
        return false;
    }
    const qint64 fileSize = file.size();
    auto inFile = [&](const RiffChunk &c, quint64 bytes) {
        return bytes <= static_cast<quint64>(fileSize) && c.position >= 0
            && c.position + 8 <= fileSize - static_cast<qint64>(bytes);
    };
    const bool hasBext = rifflist.contains(QStringLiteral("bext"));
    if (hasBext && !haveStart) {
        setWhy(why, QStringLiteral("no new start to write"));
        return false;
    }
    const bool writeIxml = haveStart && rifflist.contains(QStringLiteral("iXML"));

    // The chunks about to be written must still be what they were when the file was
    // read: the same identifier and data size at the same place. Someone else may
    // have written the file since; then nothing is written.
    for (const char *id : { "bext", "iXML" }) {
        const QString name = QLatin1String(id);
        if (!rifflist.contains(name) || (name == QLatin1String("iXML") && !writeIxml))
            continue;
        const RiffChunk c = rifflist.value(name);
        char header[8];
        const bool same = c.position >= 0 && c.position <= fileSize - 8 && file.seek(c.position)
            && file.read(header, 8) == 8 && std::memcmp(header, id, 4) == 0
            && qFromLittleEndian<quint32>(header + 4) == c.size;
        if (!same) {
            setWhy(why,
                QStringLiteral("the file has changed since it was read (its \"%1\" chunk is not where it "
                               "was); take it in again")
                    .arg(name));
            return false;
        }
    }
    RiffChunk bext;
    if (hasBext) {
        bext = rifflist.value(QStringLiteral("bext"));
        if (bext.size < static_cast<quint64>(kTimeReferenceOffset) || !inFile(bext, kTimeReferenceOffset)) {
            setWhy(why, QStringLiteral("the \"bext\" chunk is too short for a time reference"));
            return false;
        }
    }

    // iXML time stamps: the whole data area is rewritten, or nothing.
    if (writeIxml) {
        const RiffChunk ixml = rifflist.value(QStringLiteral("iXML"));
        if (ixml.size <= static_cast<quint64>(kMaxIxmlSize) && inFile(ixml, ixml.size)
            && file.seek(ixml.position + 8)) {
            const QByteArray old = file.read(static_cast<qint64>(ixml.size));
            if (old.size() == static_cast<qsizetype>(ixml.size)) {
                if (const auto updated = rewriteIxml(old, newCount)) {
                    if (!file.seek(ixml.position + 8) || file.write(*updated) != updated->size()
                        || !file.flush()) {
                        // put the old text back, so that the chunk is never left half written
                        if (file.seek(ixml.position + 8))
                            file.write(old);
                        file.flush();
                        setWhy(why,
                            QStringLiteral("writing the iXML time stamps failed (%1)")
                                .arg(file.errorString()));
                        return false;
                    }
                }
            }
        }
    }

    if (hasBext) {
        uchar ref[8];
        qToLittleEndian<qint64>(static_cast<qint64>(newCount), ref);
        if (!file.seek(bext.position + kTimeReferenceOffset)
            || file.write(reinterpret_cast<char *>(ref), 8) != 8 || !file.flush()) {
            setWhy(why, QStringLiteral("writing the time reference failed (%1)").arg(file.errorString()));
            return false;
        }
        return true;
    }
    return appendBext(file, haveStart ? static_cast<qint64>(newCount) : sam, why);
}

// Appends a version-0 "bext" chunk holding only the time reference. The chunk is
// written and flushed before the RIFF size is updated; on any failure the file
// gets back its old length and size.
bool ClipInfo::appendBext(QFile &file, qint64 timeReference, QString *why)
{
    const qint64 oldLength = file.size();
    QByteArray header(12, '\0');
    if (!file.seek(0) || file.read(header.data(), 12) != 12) {
        setWhy(why, QStringLiteral("no RIFF header"));
        return false;
    }
    const quint32 riffSize = qFromLittleEndian<quint32>(header.constData() + 4);
    if (!header.startsWith("RIFF") || riffSize == kRf64Marker) {
        setWhy(why, QStringLiteral("an RF64 file (or not RIFF): no \"bext\" chunk appended"));
        return false;
    }
    if (oldLength + kBextSize > static_cast<qint64>(std::numeric_limits<quint32>::max())) {
        setWhy(why, QStringLiteral("a \"bext\" chunk would take the file past the 4 GiB RIFF limit"));
        return false;
    }
    // The chunk goes where the chunk walk ends. A walk that stops before the end of the
    // file (a chunk cut off or running past it, bytes that are no chunk, a "data" chunk
    // of size 0) would never find it: every intake would append one more, onto data
    // that may still be needed.
    try {
        const RiffLayout layout = walkRiff(file, RiffWalkOptions { .stopAtEmptyChunk = true });
        if (layout.end != RiffEnd::EndOfFile) {
            setWhy(why,
                QStringLiteral("the chunk list does not reach the end of the file (%1): no \"bext\" chunk "
                               "appended")
                    .arg(layout.endReason()));
            return false;
        }
    } catch (const RiffError &e) {
        setWhy(why, e.why());
        return false;
    }

    QByteArray chunk(8 + kBextSize, '\0');
    std::memcpy(chunk.data(), "bext", 4);
    qToLittleEndian<quint32>(static_cast<quint32>(kBextSize), chunk.data() + 4);
    qToLittleEndian<quint64>(static_cast<quint64>(timeReference), chunk.data() + kTimeReferenceOffset);
    if (!file.seek(oldLength) || file.write(chunk) != chunk.size() || !file.flush()) {
        const QString error = file.errorString();
        file.resize(oldLength);
        setWhy(why, QStringLiteral("appending the \"bext\" chunk failed (%1)").arg(error));
        return false;
    }
    uchar size[4];
    qToLittleEndian<quint32>(static_cast<quint32>(oldLength + kBextSize), size);
    if (!file.seek(4) || file.write(reinterpret_cast<char *>(size), 4) != 4 || !file.flush()) {
        const QString error = file.errorString();
        if (file.seek(4))
            file.write(header.constData() + 4, 4);
        file.flush();
        file.resize(oldLength);
        setWhy(why, QStringLiteral("updating the RIFF size failed (%1)").arg(error));
        return false;
    }
    rifflist.insert(QStringLiteral("bext"), { oldLength, static_cast<quint64>(kBextSize) });
    return true;
}

} // namespace kestrune
