// SPDX-License-Identifier: GPL-3.0-or-later
// Preferences and codec presets on arbitrary file contents:
//  - Prefs::loadFile (the read-only load of kestrune-cli) and every typed read of
//    every setting, the LTC settings, the render settings and the rate and offset
//    texts read as timecode, as the program reads them;
//  - Prefs::loadprefs (the window's start-up load: defaults, version check, the
//    preset files, the save) on the same bytes as "preferences.json";
//  - Prefs::set_preset on the same bytes as a preset file.
// The start-up load writes files: a "presetpath" of the input is pointed at the
// work folder first, so that nothing is written outside it.
//
// With KESTRUNE_FUZZ_WRITE_SEEDS=<folder> in the environment the program writes the
// seeds instead (the default "preferences.json" of a first start and the built-in
// preset files, as the start-up load makes them) and exits.

#include "fuzzsupport.h"

#include "ltc/file_ltc.h"
#include "render/renderjob.h"
#include "timecode/timecode.h"

#include <QDir>
#include <QFile>

#include <cstdlib>

using namespace kestrune;

namespace {

const char *const kKeys[] = { prefkey::version, prefkey::presetpath, prefkey::FFmpeg, prefkey::FFprobe,
    prefkey::patchlist, prefkey::mainPos, prefkey::waveformPos, prefkey::expectBreaks, prefkey::splitonbreaks,
    prefkey::debugmode, prefkey::colorsystem, prefkey::forcedchannel, prefkey::scanduration,
    prefkey::startfrom, prefkey::ltcfps, prefkey::lastoutputloc, prefkey::lastxmlloc,
    prefkey::lastinputltcloc, prefkey::lastinputotherloc, prefkey::sourceSubSource, prefkey::sourceSubOther,
    prefkey::burnin, prefkey::burninpos, prefkey::fontfile, prefkey::fontsize, prefkey::rotate,
    prefkey::retainSub, prefkey::ltcForTC, prefkey::masteroffset, prefkey::offset, prefkey::TCoffset,
    prefkey::TCoffsetDirection, prefkey::ltctrack, prefkey::matchOnLTC, prefkey::userbitsMustMatch,
    prefkey::presetlist, prefkey::preset, prefkey::codecdict, prefkey::prefpath };

// What the program does with loaded settings, short of running anything.
void useSettings(const Prefs &p)
{
    for (const char *key : kKeys) {
        (void)p.text(key);
        (void)p.flag(key);
        (void)p.integer(key);
        (void)p.number(key);
        (void)p.textList(key);
    }
    (void)LtcSettings::fromPrefs(p);
    const RenderSettings render = renderSettings(p, QString());
    (void)videoFxConflict(render);
    for (const char *key : { prefkey::colorsystem, prefkey::ltcfps }) {
        try {
            const Timecode t(p.text(key), p.text(prefkey::TCoffset));
            (void)t.toString();
            (void)t.secs();
            (void)Timecode::fromSeconds(p.text(key), p.number(prefkey::masteroffset)).toString();
        } catch (const TimecodeError &) {
        }
    }
    const auto dict = p.data.find(prefkey::codecdict);
    if (dict != p.data.end())
        (void)Prefs::presetText(*dict);
}

struct TooDeep { };

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const QString seeds = qEnvironmentVariable("KESTRUNE_FUZZ_WRITE_SEEDS");
    if (seeds.isEmpty())
        return 0;
    const QString dataDir = fuzz::workPath(QStringLiteral("first-start"));
    QDir().mkpath(dataDir);
    Prefs first(QString::fromLatin1(kProgramVersion), dataDir);
    first.loadprefs();
    QDir().mkpath(seeds);
    QFile::remove(QDir(seeds).filePath(QStringLiteral("preferences.json")));
    bool ok = QFile::copy(first.prefsFile(), QDir(seeds).filePath(QStringLiteral("preferences.json")));
    const QDir presets(first.text(prefkey::presetpath));
    for (const QString &name : Prefs::listPresets(presets.path())) {
        const QString target
            = QDir(seeds).filePath(QStringLiteral("preset ") + name + QStringLiteral(".json"));
        QFile::remove(target);
        ok = QFile::copy(presets.filePath(name + QStringLiteral(".json")), target) && ok;
    }
    std::exit(ok ? 0 : 1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString file = fuzz::workPath(QStringLiteral("input.json"));
    static const QString dataDir = fuzz::workPath(QStringLiteral("startup"));
    static const QString presets = QDir(dataDir).filePath(QStringLiteral("presets"));
    fuzz::writeFile(file, data, size);

    // The read-only load.
    try {
        const Prefs p = Prefs::readOnly(file, fuzz::workPath(QStringLiteral("readonly")));
        fuzz::require(p.data.is_object(), "loaded settings are not an object");
        useSettings(p);
    } catch (const std::runtime_error &) {
    }

    // The start-up load, with the input as the stored file. Input that is no JSON object
    // always gives the defaults (the file is rewritten, with an fsync): not worth a run.
    // A document nested too deep for this harness to rewrite goes as it is (the program
    // refuses it as it reads it).
    json stored;
    bool deep = false;
    try {
        stored = json::parse(
            data, data + size,
            [](int depth, json::parse_event_t, json &) {
                if (depth >= 200)
                    throw TooDeep();
                return true;
            },
            false);
    } catch (const TooDeep &) {
        deep = true;
    }
    if (!deep && !stored.is_object())
        return 0;
    QDir().mkpath(dataDir);
    const QString storedPath = QDir(dataDir).filePath(QStringLiteral("preferences.json"));
    if (deep) {
        fuzz::writeFile(storedPath, data, size);
    } else {
        if (stored.contains(prefkey::presetpath))
            stored[prefkey::presetpath] = presets.toStdString();
        const std::string text = stored.dump(-1, ' ', false, json::error_handler_t::replace);
        fuzz::writeFile(storedPath, reinterpret_cast<const uint8_t *>(text.data()), text.size());
    }
    Prefs start(QString::fromLatin1(kProgramVersion), dataDir);
    try {
        start.loadprefs();
    } catch (const std::runtime_error &) {
        return 0;
    }
    fuzz::require(QDir::cleanPath(start.text(prefkey::presetpath)) == QDir::cleanPath(presets),
        "the start-up load took another preset folder", start.text(prefkey::presetpath));
    useSettings(start);

    // The input as a preset file.
    fuzz::writeFile(QDir(presets).filePath(QStringLiteral("fuzz preset.json")), data, size);
    if (start.set_preset(QStringLiteral("fuzz preset")))
        useSettings(start);
    return 0;
}
