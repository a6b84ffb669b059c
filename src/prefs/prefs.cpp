// SPDX-License-Identifier: GPL-3.0-or-later
#include "prefs.h"

#include "resources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace kestrune {

namespace {

    const char *const kPrefsFileName = "preferences.json";
    const char *const kFontFileName = "courbd.ttf";

    std::string utf8(const QString &text)
    {
        return text.toStdString();
    }

    json stringArray(std::initializer_list<const char *> items)
    {
        json array = json::array();
        for (const char *item : items)
            array.push_back(item);
        return array;
    }

    bool isExistingFile(const json &value)
    {
        return value.is_string() && !value.get_ref<const std::string &>().empty()
            && QFileInfo(QString::fromStdString(value.get<std::string>())).isFile();
    }

    // Python-compatible compact form: ", " between elements, ": " after keys, \u escapes.
    void appendPresetText(const json &value, std::string &out)
    {
        if (value.is_object()) {
            out += '{';
            bool first = true;
            for (const auto &[key, member] : value.items()) {
                if (!first)
                    out += ", ";
                first = false;
                out += json(key).dump(-1, ' ', true, json::error_handler_t::replace);
                out += ": ";
                appendPresetText(member, out);
            }
            out += '}';
        } else if (value.is_array()) {
            out += '[';
            bool first = true;
            for (const json &element : value) {
                if (!first)
                    out += ", ";
                first = false;
                appendPresetText(element, out);
            }
            out += ']';
        } else {
            out += value.dump(-1, ' ', true, json::error_handler_t::replace);
        }
    }

    // Settings and presets nest two or three levels. A document nested deeper than this
    // is refused as it is read: copying, comparing or writing it (all recursive in the
    // JSON library) would overflow the stack.
    constexpr int kMaxJsonDepth = 100;

    struct NestedTooDeep : std::runtime_error {
        NestedTooDeep()
            : std::runtime_error("nested more than " + std::to_string(kMaxJsonDepth) + " levels deep")
        {
        }
    };

    // json::parse with the nesting limit; throws json::exception or NestedTooDeep.
    json parseLimited(const QByteArray &bytes)
    {
        return json::parse(bytes.constBegin(), bytes.constEnd(), [](int depth, json::parse_event_t, json &) {
            if (depth >= kMaxJsonDepth)
                throw NestedTooDeep();
            return true;
        });
    }

    bool readJsonFile(const QString &path, json &out)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray bytes = file.readAll();
        json parsed;
        try {
            parsed = parseLimited(bytes);
        } catch (const json::exception &) {
            return false;
        } catch (const NestedTooDeep &) {
            return false;
        }
        out = std::move(parsed);
        return true;
    }

    // Far above any real preferences file; a larger file is not read at all.
    constexpr qint64 kMaxPrefsFileSize = 16 * 1024 * 1024;

    [[noreturn]] void cannotRead(const QString &path, const std::string &why)
    {
        throw std::runtime_error("cannot read " + utf8(QDir::toNativeSeparators(path)) + ": " + why);
    }

    // The JSON object stored in `path`; throws std::runtime_error naming the file and the reason.
    json readPrefsObject(const QString &path)
    {
        const QFileInfo info(path);
        if (!info.exists())
            cannotRead(path, "no such file");
        if (info.isDir())
            cannotRead(path, "is a folder, not a preferences file");
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            cannotRead(path, utf8(file.errorString()));
        if (file.size() > kMaxPrefsFileSize)
            cannotRead(path, "larger than " + std::to_string(kMaxPrefsFileSize) + " bytes");
        const QByteArray bytes = file.read(kMaxPrefsFileSize + 1);
        if (file.error() != QFileDevice::NoError)
            cannotRead(path, utf8(file.errorString()));
        if (bytes.size() > kMaxPrefsFileSize)
            cannotRead(path, "larger than " + std::to_string(kMaxPrefsFileSize) + " bytes");
        json parsed;
        try {
            parsed = parseLimited(bytes);
        } catch (const json::exception &e) {
            // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without the
            // tag; also a number too large for a double (out_of_range.406)
            std::string what = e.what();
            const auto tagEnd = what.find("] ");
            if (what.rfind("[json.exception.", 0) == 0 && tagEnd != std::string::npos)
                what.erase(0, tagEnd + 2);
            cannotRead(path, "not valid JSON (" + what + ")");
        } catch (const NestedTooDeep &e) {
            cannotRead(path, e.what());
        }
        if (!parsed.is_object())
            cannotRead(path, "not a JSON object");
        return parsed;
    }

} // namespace

void Prefs::say(const char *line) const
{
    // Console diagnostics of the window's load and save. A read-only object
    // belongs to a front whose standard output carries results: never there.
    FILE *console = isReadOnly() ? stderr : stdout;
    std::fputs(line, console);
    std::fputc('\n', console);
    std::fflush(console);
}

Prefs::Prefs(const QString &version, const QString &dataDir)
    : m_version(version)
    , m_dataDir(
          dataDir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) : dataDir)
{
    data[prefkey::version] = utf8(version);
}

// ---------------------------------------------------------------- typed access

QString Prefs::text(const char *key) const
{
    const auto it = data.find(key);
    if (it == data.end() || it->is_null() || it->is_structured())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

bool Prefs::flag(const char *key) const
{
    const auto it = data.find(key);
    if (it == data.end())
        return false;
    if (it->is_boolean())
        return it->get<bool>();
    if (it->is_number())
        return it->get<double>() != 0.0;
    return false;
}

qint64 Prefs::integer(const char *key) const
{
    const auto it = data.find(key);
    if (it == data.end())
        return 0;
    if (it->is_number_integer())
        return it->get<qint64>();
    if (it->is_number_float()) {
        // a number beyond the 64-bit range (1e300 in a hand-edited file) is not used
        const double v = std::nearbyint(it->get<double>());
        if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0))
            return 0;
        return static_cast<qint64>(v);
    }
    if (it->is_boolean())
        return it->get<bool>() ? 1 : 0;
    return 0;
}

double Prefs::number(const char *key) const
{
    const auto it = data.find(key);
    if (it == data.end())
        return 0.0;
    if (it->is_number())
        return it->get<double>();
    if (it->is_boolean())
        return it->get<bool>() ? 1.0 : 0.0;
    return 0.0;
}

QStringList Prefs::textList(const char *key) const
{
    QStringList list;
    const auto it = data.find(key);
    if (it == data.end() || !it->is_array())
        return list;
    for (const json &element : *it)
        list << (element.is_string() ? QString::fromStdString(element.get<std::string>())
                                     : QString::fromStdString(element.dump()));
    return list;
}

// ---------------------------------------------------------------- places

QString Prefs::prefsFile() const
{
    return QDir(m_dataDir).filePath(QString::fromLatin1(kPrefsFileName));
}

QString Prefs::presetsFolder() const
{
    return QDir(m_dataDir).filePath(QStringLiteral("presets"));
}

QString Prefs::presetFile(const QString &name) const
{
    const QString folder = text(prefkey::presetpath);
    if (folder.isEmpty())
        return {}; // never the current directory
    return QDir(folder).filePath(name + QStringLiteral(".json"));
}

namespace {

// Where an FFmpeg tool ("ffmpeg" or "ffprobe") is looked for by default: the
// applications folder on macOS, the data folder's "FFmpeg" folder on Windows,
// and elsewhere the search path (falling back to the data folder).
QString defaultTool(const QString &name, const QString &dataDir)
{
#if defined(Q_OS_MACOS)
    Q_UNUSED(dataDir);
    return QStringLiteral("/Applications/") + name;
#else
#if !defined(Q_OS_WIN)
    const QString onPath = QStandardPaths::findExecutable(name);
    if (!onPath.isEmpty())
        return onPath;
#endif
    return QDir(dataDir).filePath(QStringLiteral("FFmpeg/") + name + QStringLiteral(".exe"));
#endif
}

} // namespace

QString Prefs::defaultFFmpeg(const QString &dataDir)
{
    return defaultTool(QStringLiteral("ffmpeg"), dataDir);
}

QString Prefs::defaultFFprobe(const QString &dataDir)
{
    return defaultTool(QStringLiteral("ffprobe"), dataDir);
}

// ---------------------------------------------------------------- defaults

bool Prefs::readsWithFFmpegPrograms() const
{
    return text(prefkey::extractWith) == QLatin1String(kExtractWithFFmpeg);
}

json Prefs::defaults() const
{
    json d = json::object();
    d[prefkey::version] = utf8(m_version);
    d[prefkey::presetpath] = utf8(presetsFolder());
    d[prefkey::FFmpeg] = utf8(defaultFFmpeg(m_dataDir));
    d[prefkey::FFprobe] = utf8(defaultFFprobe(m_dataDir));
    json patch = json::array();
    for (int i = 1; i <= 8; ++i)
        patch.push_back("video " + std::to_string(i));
    for (int i = 1; i <= 8; ++i)
        patch.push_back("BWF " + std::to_string(i));
    d[prefkey::patchlist] = std::move(patch);
    d[prefkey::mainPos] = json::array({ 140, 140, 854, 665 });
    d[prefkey::waveformPos] = json::array({ 14, 34, 500, 200 });
    d[prefkey::expectBreaks] = false;
    d[prefkey::splitonbreaks] = false;
    d[prefkey::debugmode] = false;
    d[prefkey::colorsystem] = kDefaultProjectRate;
    d[prefkey::forcedchannel] = "1";
    d[prefkey::scanduration] = "3";
    d[prefkey::startfrom] = kDefaultStartFrom;
    d[prefkey::ltcfps] = kDefaultLtcRate;
    d[prefkey::lastoutputloc] = "";
    d[prefkey::lastxmlloc] = "";
    d[prefkey::lastinputltcloc] = "";
    d[prefkey::lastinputotherloc] = "";
    d[prefkey::sourceSubSource] = true;
    d[prefkey::sourceSubOther] = true;
    d[prefkey::burnin] = false;
    d[prefkey::burninpos] = "Bottom Right";
    d[prefkey::fontfile] = utf8(QDir(m_dataDir).filePath(QString::fromLatin1(kFontFileName)));
    d[prefkey::fontsize] = 5;
    d[prefkey::rotate] = "0";
    d[prefkey::retainSub] = 1;
    d[prefkey::ltcForTC] = 1;
    d[prefkey::masteroffset] = 0.0;
    d[prefkey::offset] = 0.0;
    d[prefkey::TCoffset] = "00:00:00:00";
    d[prefkey::TCoffsetDirection] = 0;
    d[prefkey::ltctrack] = 0;
    d[prefkey::matchOnLTC] = 1;
    d[prefkey::userbitsMustMatch] = 0;
    d[prefkey::presetlist] = json::array();
    d[prefkey::preset] = "";
    d[prefkey::codecdict] = json::array();
    d[prefkey::extractWith] = kExtractWithLibraries;
    d[prefkey::columnWidths] = json::object();
    d[prefkey::bySound] = false;
    d[prefkey::soundWindow] = 600;
    d[prefkey::alsoAleOtio] = true;
    d[prefkey::sceneTakeNames] = false;
    d[prefkey::prefpath] = utf8(m_dataDir);
    return d;
}

json Prefs::builtinPresets()
{
    const json aac = stringArray({ "-c:a", "aac", "-strict", "-2", "-ab", "64k", "-ar", "32000" });
    const json pcm24 = stringArray({ "-c:a", "pcm_s24le" });
    auto preset = [](json video, json audio) {
        json p = json::object();
        p["VideoCodec"] = std::move(video);
        p["AudioCodec"] = std::move(audio);
        return p;
    };
    auto prores = [](const char *profile) {
        return stringArray(
            { "-c:v", "prores", "-profile:v", profile, "-vendor", "ap10", "-pix_fmt", "yuv422p10le" });
    };
    json all = json::object();
    all["H264 easy search AAC"] = preset(stringArray({ "-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset",
                                             "fast", "-g", "30", "-crf", "23" }),
        aac);
    all["H264 default AAC"] = preset(
        stringArray({ "-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "fast", "-crf", "23" }), aac);
    all["Prores Proxy"] = preset(prores("0"), pcm24);
    all["Prores LT"] = preset(prores("1"), pcm24);
    all["Prores STD"] = preset(prores("2"), pcm24);
    all["Prores HQ"] = preset(prores("3"), pcm24);
    all["Same as source 24 bits"] = preset(stringArray({ "-c:v", "copy" }), pcm24);
    all["Same as source 32 bits"]
        = preset(stringArray({ "-c:v", "copy" }), stringArray({ "-c:a", "pcm_f32le" }));
    return all;
}

std::string Prefs::presetText(const json &lists)
{
    std::string out;
    appendPresetText(lists, out);
    return out;
}

// ---------------------------------------------------------------- load / reset / save

void Prefs::loadprefs()
{
    if (isReadOnly())
        throw std::runtime_error("preferences read from " + utf8(QDir::toNativeSeparators(m_readFrom))
            + " are read-only; they are not loaded again");

    // 1. presets folder
    const QString presets = presetsFolder();
    data[prefkey::presetpath] = utf8(presets);
    if (!QDir(presets).exists() && !QDir().mkpath(presets))
        say("mkdir settingsfolder failed");

    // 2. the burn-in font
    const QString font = QDir(m_dataDir).filePath(QString::fromLatin1(kFontFileName));
    if (!QFileInfo::exists(font)) {
        const QString source = findResource(QString::fromLatin1(kFontFileName));
        if (source.isEmpty() || !QFile::copy(source, font))
            say("failed");
    }

    // 3. the stored settings replace everything, unknown keys included
    json stored;
    if (readJsonFile(prefsFile(), stored) && stored.is_object())
        data = std::move(stored);
    else
        refreshprefs();

    // 4. another program version: back to the defaults
    const auto version = data.find(prefkey::version);
    const bool sameVersion = version != data.end() && version->is_string()
        && version->get_ref<const std::string &>() == utf8(m_version);
    if (!sameVersion)
        refreshprefs();
    else
        addMissingKeys();
    usePresetFolderIfUnset(presets);

    // 5.-7. presets
    makePresets();
    const QString folder = text(prefkey::presetpath);
    const QStringList names = listPresets(folder);
    if (names.isEmpty())
        throw std::runtime_error("no codec preset file in " + utf8(QDir::toNativeSeparators(folder)));
    json list = json::array();
    for (const QString &name : names)
        list.push_back(utf8(name));
    data[prefkey::presetlist] = std::move(list);
    const auto current = data.find(prefkey::preset);
    if (current == data.end() || !current->is_string()
        || !names.contains(QString::fromStdString(current->get<std::string>())))
        data[prefkey::preset] = utf8(names.first());

    // 8.
    data[prefkey::prefpath] = utf8(m_dataDir);
}

void Prefs::loadFile(const QString &path)
{
    // Everything is read before anything changes: a failed read leaves the object as it was.
    json stored = readPrefsObject(path);
    m_readFrom = QFileInfo(path).absoluteFilePath();
    data = std::move(stored);
    addMissingKeys();
    usePresetFolderIfUnset(presetsFolder());
    data[prefkey::prefpath] = utf8(m_dataDir);
}

Prefs Prefs::readOnly(const QString &path, const QString &dataDir)
{
    Prefs prefs(QString::fromLatin1(kProgramVersion), dataDir);
    prefs.loadFile(path);
    return prefs;
}

void Prefs::usePresetFolderIfUnset(const QString &presets)
{
    // a stored file without a usable preset folder (refreshprefs leaves it alone)
    const auto presetpath = data.find(prefkey::presetpath);
    if (presetpath == data.end() || !presetpath->is_string()
        || presetpath->get_ref<const std::string &>().empty())
        data[prefkey::presetpath] = utf8(presets);
}

void Prefs::addMissingKeys()
{
    // A file of this version written before a key existed (or edited by hand):
    // the missing settings get their defaults, appended after the stored ones.
    const json d = defaults();
    for (const auto &[key, value] : d.items()) {
        if (key == prefkey::prefpath)
            continue; // set at the end of every load
        if (!data.contains(key))
            data[key] = value;
    }
}

void Prefs::refreshprefs()
{
    say("refresh");
    const bool keepTools = data.contains(prefkey::FFmpeg) && data.contains(prefkey::FFprobe)
        && isExistingFile(data[prefkey::FFmpeg]) && isExistingFile(data[prefkey::FFprobe]);
    const json d = defaults();
    for (const auto &[key, value] : d.items()) {
        if (key == prefkey::presetpath || key == prefkey::prefpath)
            continue;
        if (keepTools && (key == prefkey::FFmpeg || key == prefkey::FFprobe))
            continue;
        data[key] = value;
    }
    saveprefs();
}

void Prefs::saveprefs()
{
    if (isReadOnly())
        throw std::runtime_error("preferences read from " + utf8(QDir::toNativeSeparators(m_readFrom))
            + " are read-only; nothing was saved");
    say("SAVING");
    const std::string text = data.dump(4, ' ', true, json::error_handler_t::replace);
    const QString path = prefsFile();
    // Written to a temporary file that replaces the old one only when complete.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        throw std::runtime_error(
            "cannot write " + utf8(QDir::toNativeSeparators(path)) + ": " + utf8(file.errorString()));
    const qint64 size = static_cast<qint64>(text.size());
    if (file.write(text.data(), size) != size || !file.commit())
        throw std::runtime_error(
            "cannot write " + utf8(QDir::toNativeSeparators(path)) + ": " + utf8(file.errorString()));
}

// ---------------------------------------------------------------- presets

void Prefs::makePresets()
{
    const QString folder = text(prefkey::presetpath);
    if (folder.isEmpty() || isReadOnly())
        return;
    QDir().mkpath(folder);
    const json all = builtinPresets();
    for (const auto &[name, lists] : all.items())
        savePreset(QString::fromStdString(name), lists);
}

bool Prefs::savePreset(const QString &name, const json &lists)
{
    const QString path = presetFile(name);
    if (path.isEmpty() || isReadOnly() || QFileInfo::exists(path))
        return false; // built-in or edited by the user: never touched
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const std::string content = presetText(lists);
    const qint64 size = static_cast<qint64>(content.size());
    if (file.write(content.data(), size) != size)
        return false;
    return file.commit();
}

bool Prefs::set_preset(const QString &name)
{
    json lists;
    if (!readJsonFile(presetFile(name), lists) || !lists.is_object())
        return false;
    data[prefkey::preset] = utf8(name);
    data[prefkey::codecdict] = std::move(lists);
    return true;
}

QStringList Prefs::listPresets(const QString &folder)
{
    const QString suffix = QStringLiteral(".json");
    QStringList names;
    if (folder.isEmpty())
        return names;
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::NoSort);
    for (const QString &entry : entries) {
        if (entry.endsWith(suffix, Qt::CaseSensitive))
            names << entry.chopped(suffix.size());
    }
    // plain code-point order: upper case before lower case
    std::sort(names.begin(), names.end(),
        [](const QString &a, const QString &b) { return a.toUcs4() < b.toUcs4(); });
    return names;
}

} // namespace kestrune
