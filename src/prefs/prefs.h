#pragma once
// Prefs: every setting of the program, persisted together as "preferences.json"
// in the per-user data directory (application "Kestrune", organisation "BKW").
//
// The settings are kept as one ordered JSON object so that member order, number
// forms (1 stays 1, 0.0 stays 0.0) and keys this program does not know survive a
// load/save round trip. Subsystems read and write them through the typed helpers.

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

namespace kestrune {

using json = nlohmann::ordered_json;

inline constexpr const char *kProgramVersion = "6.4.4";

class Prefs {
public:
    // dataDir empty: the per-user application data directory.
    explicit Prefs(
        const QString &version = QString::fromLatin1(kProgramVersion), const QString &dataDir = QString());

    // The whole attribute set, in the order the attributes were first set.
    json data = json::object();

    // Typed access. flag(): 0/false are off, any other number or true is on.
    QString text(const char *key) const;
    bool flag(const char *key) const;
    qint64 integer(const char *key) const;
    double number(const char *key) const;
    QStringList textList(const char *key) const;
    void set(const char *key, const json &value) { data[key] = value; }
    void setText(const char *key, const QString &value) { data[key] = value.toStdString(); }
    void toggle(const char *key) { data[key] = !flag(key); }

    QString dataDir() const { return m_dataDir; }
    QString prefsFile() const; // dataDir/preferences.json
    QString presetFile(const QString &name) const; // presetpath/name.json

    void loadprefs();
    void refreshprefs();
    void saveprefs(); // throws std::runtime_error when the file cannot be written
    void makePresets();
    bool savePreset(const QString &name, const json &lists);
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

    QString m_version;
    QString m_dataDir;
};

} // namespace kestrune
