// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Prefs: every setting of the program, persisted together as "preferences.json"
// in the per-user data directory (application "Kestrune", organisation "BKW").
//
// The settings are kept as one ordered JSON object so that member order, number
// forms (1 stays 1, 0.0 stays 0.0) and keys this program does not know survive a
// load/save round trip. Subsystems read and write them through the typed helpers,
// naming them with the constants of prefkeys.h.

#include "prefkeys.h"

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

namespace kestrune {

using json = nlohmann::ordered_json;

// The program's version: the project version of the top CMakeLists.txt, which every
// target gets as KESTRUNE_VERSION through kestrune_options. The preferences file
// carries it ("version"); a file of another version is reset to the defaults.
#ifndef KESTRUNE_VERSION
#error "KESTRUNE_VERSION is not defined: link the target with kestrune_options"
#endif
inline constexpr const char *kProgramVersion = KESTRUNE_VERSION;

class Prefs {
public:
    // dataDir empty: the per-user application data directory.
    explicit Prefs(
        const QString &version = QString::fromLatin1(kProgramVersion), const QString &dataDir = QString());

    // The whole attribute set, in the order the attributes were first set.
    json data = json::object();

    // Typed access. flag(): 0/false are off, any other number or true is on.
    // integer(): a fraction is rounded; a number beyond the 64-bit range reads as 0.
    QString text(const char *key) const;
    bool flag(const char *key) const;
    // true when clips are read with the ffprobe and FFmpeg programs ("extractWith")
    bool readsWithFFmpegPrograms() const;
    qint64 integer(const char *key) const;
    double number(const char *key) const;
    QStringList textList(const char *key) const;
    void set(const char *key, const json &value) { data[key] = value; }
    void setText(const char *key, const QString &value) { data[key] = value.toStdString(); }
    void toggle(const char *key) { data[key] = !flag(key); }

    QString dataDir() const { return m_dataDir; }
    QString prefsFile() const; // dataDir/preferences.json
    QString presetFile(const QString &name) const; // presetpath/name.json

    // The window's start-up load: makes the folders, may reset and write the
    // file, prints its diagnostics ("refresh", "SAVING", ...) on standard output.
    void loadprefs();

    // Reads the settings stored in `path` and nothing else: the members of the
    // file as loadprefs() takes them (keys this program does not know are kept,
    // numbers keep their form), every key the file lacks at its default, and
    // `prefpath` the data directory as after every load. The stored values are
    // taken whatever version wrote them. Prints nothing, creates and writes
    // nothing; afterwards the object is read-only: saveprefs() and loadprefs()
    // throw and no preset file is written. Throws std::runtime_error naming the
    // file and the reason when it is missing, unreadable, not valid JSON or not
    // a JSON object; the object is unchanged then.
    void loadFile(const QString &path);
    // Prefs(kProgramVersion, dataDir) with loadFile(path).
    static Prefs readOnly(const QString &path, const QString &dataDir = QString());
    bool isReadOnly() const { return !m_readFrom.isEmpty(); }

    void refreshprefs();
    void saveprefs(); // throws std::runtime_error when the file cannot be written (or isReadOnly())
    void makePresets();
    bool savePreset(const QString &name, const json &lists); // false when nothing was written
    // makes `name` the current preset: reads its file into codecdict; false when
    // the file is missing or not valid JSON (nothing is changed then)
    bool set_preset(const QString &name);

    static json builtinPresets(); // name -> {"VideoCodec": [...], "AudioCodec": [...]}, in table order
    static QString defaultFFmpeg(const QString &dataDir);
    static QString defaultFFprobe(const QString &dataDir);

    // Every key of the settings with its default, in the order of a fresh file.
    json defaults() const;
    // Names of the preset files (".json", case-sensitive) in `folder`, in code-point order.
    static QStringList listPresets(const QString &folder);
    // A preset object on one line: {"VideoCodec": ["-c:v", "copy"], "AudioCodec": [...]}.
    static std::string presetText(const json &lists);

private:
    QString presetsFolder() const; // dataDir/presets
    void addMissingKeys();
    void usePresetFolderIfUnset(const QString &presets);
    void say(const char *line) const;

    QString m_version;
    QString m_dataDir;
    QString m_readFrom; // the file of a read-only object
};

} // namespace kestrune
