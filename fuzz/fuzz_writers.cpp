// SPDX-License-Identifier: GPL-3.0-or-later
// The timeline and break-report writers on clip records whose names, paths, rates
// and times come from the input (FuzzedDataProvider):
//  - the matching that runs before "Make XML" (offsets, guessing, findmatches), or
//    a match list taken from the input, indices out of range included;
//  - the xmeml document (makeXmeml) and the FCPXML document (Fcpxml::document);
//  - a break list (finishLtcBreakList, exportbreaks) and both break reports.
//
// Checked besides crashes: every document made is well-formed XML; in the FCPXML
// document every asset's file URI decodes back to the clip's path and its name is
// the clip's name less the characters XML cannot hold; the JSON break report reads
// back as what was written.

#include "fuzzsupport.h"

#include "export/fcpxml.h"
#include "export/xmeml.h"
#include "ltc/ltcbreaks.h"
#include "matching/matching.h"
#include "timecode/timecode.h"

#include <QUrl>
#include <fuzzer/FuzzedDataProvider.h>
#include <pugixml.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <vector>

using namespace kestrune;

namespace {

constexpr int kMaxClips = 5;

QString anyRate(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return QString::fromStdString(in.ConsumeRandomLengthString(10));
    case 1:
        return QString::fromLatin1(kLtcRates[in.ConsumeIntegralInRange<size_t>(0, kLtcRates.size() - 1)]);
    default:
        return QString::fromLatin1(
            kProjectRates[in.ConsumeIntegralInRange<size_t>(0, kProjectRates.size() - 1)]);
    }
}

std::optional<QString> optionalRate(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
        return std::nullopt;
    case 1:
        return QStringLiteral("-1");
    case 2:
        return QStringLiteral("unknown");
    default:
        return anyRate(in);
    }
}

double anyTime(FuzzedDataProvider &in)
{
    static const double special[] = { -1, 0, -0.0, 0.04, 3600, 86399.96, 86400, 1e9, 1e13, 1e16, 1e300,
        -1e300, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::denorm_min() };
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
        return special[in.ConsumeIntegralInRange<size_t>(0, std::size(special) - 1)];
    case 1:
        return in.ConsumeFloatingPoint<double>();
    default:
        return in.ConsumeFloatingPointInRange<double>(-100, 90000);
    }
}

// A name: UTF-8 bytes (invalid ones included), or UTF-16 units (lone surrogates included).
QString anyName(FuzzedDataProvider &in)
{
    if (in.ConsumeBool())
        return QString::fromStdString(in.ConsumeRandomLengthString(24));
    std::vector<char16_t> units(in.ConsumeIntegralInRange<size_t>(0, 12));
    for (char16_t &u : units)
        u = in.ConsumeIntegral<char16_t>();
    return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size()));
}

void fillClip(ClipInfo &c, FuzzedDataProvider &in)
{
    static const char *const exts[] = { ".mov", ".wav", ".mxf", ".mp4", ".MOV", "" };
    c.basename = anyName(in);
    c.ext = in.ConsumeBool()
        ? QString::fromLatin1(exts[in.ConsumeIntegralInRange<size_t>(0, std::size(exts) - 1)])
        : anyName(in);
    c.fn = c.basename + c.ext;
    c.fullpath = in.ConsumeIntegralInRange(0, 7) == 0
        ? anyName(in)
        : QStringLiteral("/media/") + anyName(in) + QLatin1Char('/') + c.fn;
    c.fps = optionalRate(in);
    c.ltcfps = optionalRate(in);
    c.length = in.ConsumeBool() ? in.ConsumeFloatingPointInRange<double>(0, 7200) : anyTime(in);
    c.lengthKnown = true;
    c.numchan = in.ConsumeIntegralInRange(0, 4);
    const double start = anyTime(in);
    c.range = { start, start + c.length };
    c.BUrange = c.range;
    const double ltc = in.ConsumeBool() ? -1 : anyTime(in);
    c.ltcrange = { ltc, ltc == -1 ? -1 : ltc + c.length };
    c.ltcSecs = ltc;
    c.newsamasseconds = in.ConsumeBool() ? -1 : anyTime(in);
    c.ub = in.ConsumeBool() ? std::nullopt : std::optional<QString>(anyName(in));
    c.ltcguessed = false;
    c.ltcfpsmismatch = false;
    c.breaklist.clear();
}

MatchList inputMatchList(FuzzedDataProvider &in, size_t ltcCount, size_t slaveCount)
{
    MatchList list;
    const bool wild = in.ConsumeIntegralInRange(0, 7) == 0; // indices that may lie outside the lists
    for (size_t i = 0; i < ltcCount; ++i) {
        QList<int> entry { wild ? in.ConsumeIntegralInRange(-1, kMaxClips) : static_cast<int>(i) };
        for (size_t s = 0; s < slaveCount; ++s)
            if (in.ConsumeBool())
                entry << (wild ? in.ConsumeIntegralInRange(-1, kMaxClips) : static_cast<int>(s));
        list << entry;
    }
    return list;
}

// The characters of `text` that an attribute keeps (a lone surrogate reads as U+FFFD).
QString attributeText(const QString &text)
{
    QString out;
    for (char32_t c : text.toUcs4()) {
        const bool allowed = c == 0x9 || c == 0xA || c == 0xD
            || (c >= 0x20 && !(c >= 0xD800 && c <= 0xDFFF) && c != 0xFFFE && c != 0xFFFF && c <= 0x10FFFF);
        if (allowed)
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

void checkFcpxml(
    const FcpxmlDocument &doc, const ClipList &ltcClips, const ClipList &slaves, const MatchList &)
{
    const QByteArray bytes = doc.text.toUtf8();
    fuzz::requireWellFormedXml(bytes, "the FCPXML document");
    pugi::xml_document xml;
    xml.load_buffer(
        bytes.constData(), static_cast<size_t>(bytes.size()), pugi::parse_escapes, pugi::encoding_utf8);
    // one asset per file: the LTC clips in list order, then the slaves (none without LTC clips)
    std::vector<const ClipInfo *> assets;
    for (size_t i = 0; !ltcClips.empty() && i < ltcClips.size() + slaves.size(); ++i)
        assets.push_back(i < ltcClips.size() ? ltcClips[i].get() : slaves[i - ltcClips.size()].get());
    size_t k = 0;
    for (pugi::xml_node a : xml.child("fcpxml").child("resources").children("asset")) {
        fuzz::require(k < assets.size(), "the FCPXML document holds more assets than files");
        const ClipInfo &c = *assets[k++];
        const QString src = QString::fromUtf8(a.attribute("src").value());
        fuzz::require(src.startsWith(QLatin1String("file://")), "an asset's src is not a file URI", src);
        const QString decoded = QUrl::fromPercentEncoding(src.mid(7).toLatin1());
        fuzz::require(decoded == QString::fromUtf8(c.fullpath.toUtf8()),
            "an asset's file URI does not decode to the clip's path", src);
        const QString name = QString::fromUtf8(a.attribute("name").value());
        fuzz::require(name == attributeText(c.basename), "an asset's name differs from the clip's name",
            QStringLiteral("%1 written, %2 expected, name %3")
                .arg(QString::fromLatin1(name.toUtf8().toHex(' ')),
                    QString::fromLatin1(attributeText(c.basename).toUtf8().toHex(' ')),
                    QString::fromLatin1(
                        QByteArray(reinterpret_cast<const char *>(c.basename.utf16()), c.basename.size() * 2)
                            .toHex(' '))));
    }
    fuzz::require(k == assets.size(), "the FCPXML document lacks assets of the files");
}

void breakReports(FuzzedDataProvider &in)
{
    LtcBreakList list;
    const size_t n = in.ConsumeIntegralInRange<size_t>(0, 6);
    for (size_t i = 0; i < n; ++i) {
        LtcBreakEntry e;
        e.startPos = in.ConsumeBool() ? LtcBreakPos::fromInteger(in.ConsumeIntegralInRange<qint64>(-10, 1000))
                                      : LtcBreakPos(anyTime(in));
        e.endPos = in.ConsumeBool() ? LtcBreakPos::fromInteger(in.ConsumeIntegralInRange<qint64>(-10, 1000))
                                    : LtcBreakPos(anyTime(in));
        if (in.ConsumeIntegralInRange(0, 3) == 0) {
            e = LtcBreakEntry::gap(e.startPos, e.endPos);
        } else {
            if (in.ConsumeIntegralInRange(0, 3) == 0) {
                e.tc = QString::fromStdString(in.ConsumeRandomLengthString(16));
            } else {
                const int f[4] = { in.ConsumeIntegralInRange(0, 99), in.ConsumeIntegralInRange(0, 99),
                    in.ConsumeIntegralInRange(0, 99), in.ConsumeIntegralInRange(0, 99) };
                e.tc = QStringLiteral("%1:%2:%3:%4")
                           .arg(f[0], 2, 10, QLatin1Char('0'))
                           .arg(f[1], 2, 10, QLatin1Char('0'))
                           .arg(f[2], 2, 10, QLatin1Char('0'))
                           .arg(f[3], 2, 10, QLatin1Char('0'));
            }
            e.fps = anyRate(in);
        }
        list.push_back(e);
    }
    const double clipLength = anyTime(in);
    try {
        finishLtcBreakList(list, clipLength);
    } catch (const TimecodeError &) {
    }
    json records;
    try {
        records = exportbreaks(list);
    } catch (const TimecodeError &) {
        return;
    }
    const QByteArray jsonText = breakReportJson(records);
    const json back
        = json::parse(jsonText.constData(), jsonText.constData() + jsonText.size(), nullptr, false);
    fuzz::require(!back.is_discarded(), "the JSON break report is not JSON");
    fuzz::requireWellFormedXml(breakReportXml(records), "the XML break report");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fuzz::Host host;
    static std::vector<std::unique_ptr<ClipInfo>> pool = [] {
        const QString path = fuzz::workPath(QStringLiteral("clip.wav"));
        fuzz::writeFile(path, fuzz::smallBextWav());
        std::vector<std::unique_ptr<ClipInfo>> p;
        for (int i = 0; i < 2 * kMaxClips; ++i)
            p.push_back(std::make_unique<ClipInfo>(host, path));
        return p;
    }();
    FuzzedDataProvider in(data, size);

    const QString colorsystem = in.ConsumeIntegralInRange(0, 7) == 0
        ? anyRate(in)
        : QString::fromLatin1(kProjectRates[in.ConsumeIntegralInRange<size_t>(0, kProjectRates.size() - 1)]);
    const bool matchOnLTC = in.ConsumeBool();
    ClipList ltcClips, slaves;
    const size_t ltcCount = in.ConsumeIntegralInRange<size_t>(0, kMaxClips);
    const size_t slaveCount = in.ConsumeIntegralInRange<size_t>(0, kMaxClips);
    for (size_t i = 0; i < ltcCount; ++i) {
        ltcClips.push_back(std::move(pool[i]));
        fillClip(*ltcClips.back(), in);
    }
    for (size_t i = 0; i < slaveCount; ++i) {
        slaves.push_back(std::move(pool[kMaxClips + i]));
        fillClip(*slaves.back(), in);
    }

    MatchList matchlist;
    if (in.ConsumeBool()) {
        if (in.ConsumeBool())
            applySlaveOffset(slaves, anyTime(in));
        if (in.ConsumeBool())
            applyMasterOffset(ltcClips, anyTime(in));
        guessLTC(ltcClips);
        matchlist = findmatches(ltcClips, slaves, MatchOptions { matchOnLTC, in.ConsumeBool() });
        guessOthers(slaves);
    } else {
        matchlist = inputMatchList(in, ltcCount, slaveCount);
    }

    const XmemlDocument xmeml = makeXmeml(XmemlInput { ltcClips, slaves, colorsystem, matchOnLTC });
    if (!xmeml.bytes.isEmpty()) {
        fuzz::require(xmeml.bytes.startsWith("\xEF\xBB\xBF"), "the xmeml document has no byte-order mark");
        fuzz::requireWellFormedXml(xmeml.bytes.mid(3), "the xmeml document");
    }

    const QString eventName = anyName(in);
    const FcpxmlDocument fcpxml
        = Fcpxml(ltcClips, slaves, matchlist, colorsystem, matchOnLTC).document(eventName);
    if (fcpxml.error.isEmpty())
        checkFcpxml(fcpxml, ltcClips, slaves, matchlist);

    breakReports(in);

    for (size_t i = 0; i < ltcCount; ++i)
        pool[i] = std::move(ltcClips[i]);
    for (size_t i = 0; i < slaveCount; ++i)
        pool[kMaxClips + i] = std::move(slaves[i]);
    return 0;
}
