// SPDX-License-Identifier: GPL-3.0-or-later
// Preferences file and codec presets: defaults, file text, round trips, version
// reset, missing keys, atomic saving and the preset folder.

#include "prefs/prefs.h"
#include "testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <limits>

#include <stdexcept>
#include <string>
#include <vector>

#if defined(Q_OS_LINUX)
#include <sys/fsuid.h>
#include <unistd.h>
#endif

using namespace kestrune;
using kestrune::test::readFile;
using kestrune::test::writeFile;

namespace {

// Every key of a fresh preferences file, in file order.
const std::vector<std::string> kKeys = { "version", "presetpath", "FFmpeg", "FFprobe", "patchlist", "mainPos",
    "waveformPos", "expectBreaks", "splitonbreaks", "debugmode", "colorsystem", "forcedchannel",
    "scanduration", "startfrom", "ltcfps", "lastoutputloc", "lastxmlloc", "lastinputltcloc",
    "lastinputotherloc", "sourceSubSource", "sourceSubOther", "burnin", "burninpos", "fontfile", "fontsize",
    "rotate", "retainSub", "ltcForTC", "masteroffset", "offset", "TCoffset", "TCoffsetDirection", "ltctrack",
    "matchOnLTC", "userbitsMustMatch", "presetlist", "preset", "codecdict", "extractWith", "columnWidths", "bySound", "soundWindow", "alsoAleOtio", "sceneTakeNames", "prefpath" };

const QStringList kBuiltinOrder = { "H264 default AAC", "H264 easy search AAC", "Prores HQ", "Prores LT",
    "Prores Proxy", "Prores STD", "Same as source 24 bits", "Same as source 32 bits" };

std::vector<std::string> keysOf(const json &object)
{
    std::vector<std::string> keys;
    for (const auto &[key, value] : object.items())
        keys.push_back(key);
    return keys;
}

std::string str(const QString &s)
{
    return s.toStdString();
}

// Each test gets its own data directory (not yet created, as on a first start)
// and a resource folder holding a stand-in for the burn-in font.
class PrefsTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        dataDir = QDir(tmp.path()).filePath("data");
        resources = QDir(tmp.path()).filePath("resources");
        ASSERT_TRUE(writeFile(QDir(resources).filePath("courbd.ttf"), "font bytes"));
        hadEnv = qEnvironmentVariableIsSet("KESTRUNE_RESOURCES");
        savedEnv = qgetenv("KESTRUNE_RESOURCES");
        qputenv("KESTRUNE_RESOURCES", resources.toLocal8Bit());
    }
    void TearDown() override
    {
        if (hadEnv)
            qputenv("KESTRUNE_RESOURCES", savedEnv);
        else
            qunsetenv("KESTRUNE_RESOURCES");
    }

    QString file(const QString &name) const { return QDir(dataDir).filePath(name); }
    QString prefsPath() const { return file("preferences.json"); }
    QString presetPath(const QString &name) const { return file("presets/" + name + ".json"); }

    // A loaded Prefs; console output is captured into `console`.
    Prefs load()
    {
        Prefs prefs("6.4.4", dataDir);
        testing::internal::CaptureStdout();
        try {
            prefs.loadprefs();
        } catch (...) {
            console = testing::internal::GetCapturedStdout();
            throw;
        }
        console = testing::internal::GetCapturedStdout();
        return prefs;
    }

    void writePrefs(const json &object)
    {
        ASSERT_TRUE(writeFile(prefsPath(), QByteArray::fromStdString(object.dump(4))));
    }

    QTemporaryDir tmp;
    QString dataDir;
    QString resources;
    std::string console;
    bool hadEnv = false;
    QByteArray savedEnv;
};

TEST_F(PrefsTest, FirstStartWritesDefaultsInOrderAndPresets)
{
    Prefs prefs = load();

    EXPECT_EQ(keysOf(prefs.data), kKeys);
    EXPECT_EQ(console, "refresh\nSAVING\n");
    EXPECT_EQ(prefs.textList("presetlist"), kBuiltinOrder);
    EXPECT_EQ(prefs.text("preset"), "H264 default AAC");
    EXPECT_EQ(prefs.text("presetpath"), QDir(dataDir).filePath("presets"));
    EXPECT_EQ(prefs.text("prefpath"), dataDir);
    EXPECT_EQ(prefs.text("fontfile"), file("courbd.ttf"));
    EXPECT_EQ(readFile(file("courbd.ttf")), "font bytes");
    EXPECT_EQ(prefs.integer("fontsize"), 5);
    EXPECT_EQ(prefs.textList("patchlist"),
        QStringList({ "video 1", "video 2", "video 3", "video 4", "video 5", "video 6", "video 7", "video 8",
            "BWF 1", "BWF 2", "BWF 3", "BWF 4", "BWF 5", "BWF 6", "BWF 7", "BWF 8" }));

    // The file written during the load has every key but prefpath, set after it.
    const json onDisk = json::parse(readFile(prefsPath()).toStdString());
    EXPECT_EQ(keysOf(onDisk), std::vector<std::string>(kKeys.begin(), kKeys.end() - 1));

    // The file as the window's close writes it.
    prefs.saveprefs();
    const QByteArray text = readFile(prefsPath());
    EXPECT_TRUE(text.startsWith("{\n    \"version\": \"6.4.4\",\n    \"presetpath\": "))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith("\n}")) << "no line break after the closing brace";
    for (const char *member :
        { "\n    \"mainPos\": [\n        140,\n        140,\n        854,\n        665\n    ],\n",
            "\n    \"expectBreaks\": false,\n", "\n    \"sourceSubSource\": true,\n",
            "\n    \"fontsize\": 5,\n", "\n    \"retainSub\": 1,\n", "\n    \"masteroffset\": 0.0,\n",
            "\n    \"offset\": 0.0,\n", "\n    \"TCoffset\": \"00:00:00:00\",\n",
            "\n    \"userbitsMustMatch\": 0,\n", "\n    \"codecdict\": [],\n",
            "\n    \"lastoutputloc\": \"\",\n" })
        EXPECT_TRUE(text.contains(member)) << member;
}

TEST_F(PrefsTest, NonAsciiIsWrittenAsEscapesAndReadBack)
{
    Prefs prefs = load();
    const QString folder = QString::fromUtf8("/Volumes/Café ☃ \xF0\x9D\x84\x9E");
    prefs.setText("lastxmlloc", folder);
    prefs.saveprefs();

    const QByteArray text = readFile(prefsPath());
    EXPECT_TRUE(text.contains("\"lastxmlloc\": \"/Volumes/Caf\\u00e9 \\u2603 \\ud834\\udd1e\","))
        << text.toStdString();
    for (char c : text)
        ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "only ASCII in the file";
    EXPECT_EQ(load().text("lastxmlloc"), folder);
}

TEST_F(PrefsTest, RoundTripKeepsUnknownKeysOrderAndNumberForms)
{
    // Every member already holds what a load sets, so load + save must give the same text.
    Prefs fresh = load();
    json stored = json::object();
    stored["userAddedFirst"] = json::object({ { "a", json::array({ 1, 2.5, "x" }) }, { "b", nullptr } });
    for (auto it = kKeys.rbegin(); it != kKeys.rend(); ++it)
        stored[*it] = fresh.data[*it];
    stored["matchOnLTC"] = 1;
    stored["ltcForTC"] = false;
    stored["masteroffset"] = 0.0;
    stored["offset"] = -1.25;
    stored["colorsystem"] = "29.97d";
    stored["preset"] = "Prores LT";
    stored["bigNumber"] = 12345678901234;
    const std::string text = stored.dump(4, ' ', true);
    ASSERT_TRUE(writeFile(prefsPath(), QByteArray::fromStdString(text)));

    Prefs prefs = load();
    EXPECT_EQ(console, "") << "a current file is neither reset nor saved at load";
    EXPECT_EQ(prefs.text("preset"), "Prores LT");
    EXPECT_EQ(prefs.number("offset"), -1.25);
    prefs.saveprefs();
    EXPECT_EQ(readFile(prefsPath()).toStdString(), text);
}

struct VersionCase {
    const char *label;
    bool ffmpegExists;
    bool ffprobeExists;
    bool kept;
};
void PrintTo(const VersionCase &c, std::ostream *os)
{
    *os << c.label;
}

class VersionReset : public PrefsTest, public testing::WithParamInterface<VersionCase> { };

TEST_P(VersionReset, RestoresDefaultsKeepsWorkingToolsAndUnknownKeys)
{
    const VersionCase &c = GetParam();
    const QString ffmpeg = QDir(tmp.path()).filePath("tools/ffmpeg");
    const QString ffprobe = QDir(tmp.path()).filePath("tools/ffprobe");
    if (c.ffmpegExists) {
        ASSERT_TRUE(writeFile(ffmpeg, "bin"));
    }
    if (c.ffprobeExists) {
        ASSERT_TRUE(writeFile(ffprobe, "bin"));
    }
    const QString customPresets = QDir(tmp.path()).filePath("my presets");
    json old = json::object();
    old["version"] = "6.4.3";
    old["myOwnKey"] = json::array({ "kept", 1 });
    old["presetpath"] = str(customPresets);
    old["FFmpeg"] = str(ffmpeg);
    old["FFprobe"] = str(ffprobe);
    old["colorsystem"] = "30";
    old["matchOnLTC"] = false;
    old["mainPos"] = json::array({ 1, 2, 3, 4 });
    old["preset"] = "Prores HQ";
    writePrefs(old);

    Prefs prefs = load();
    EXPECT_EQ(console, "refresh\nSAVING\n");
    EXPECT_EQ(prefs.text("version"), "6.4.4");
    EXPECT_EQ(prefs.data["myOwnKey"], old["myOwnKey"]);
    EXPECT_EQ(prefs.text("presetpath"), customPresets);
    EXPECT_TRUE(QFileInfo::exists(QDir(customPresets).filePath("Prores HQ.json")));
    EXPECT_EQ(prefs.text("colorsystem"), "25");
    EXPECT_TRUE(prefs.data["matchOnLTC"].is_number_integer());
    EXPECT_EQ(prefs.data["mainPos"], json::array({ 140, 140, 854, 665 }));
    EXPECT_EQ(prefs.text("preset"), "H264 default AAC");
    EXPECT_EQ(prefs.text("FFmpeg"), c.kept ? ffmpeg : Prefs::defaultFFmpeg(dataDir));
    EXPECT_EQ(prefs.text("FFprobe"), c.kept ? ffprobe : Prefs::defaultFFprobe(dataDir));

    const json onDisk = json::parse(readFile(prefsPath()).toStdString());
    EXPECT_EQ(onDisk["version"], "6.4.4");
    EXPECT_EQ(onDisk["myOwnKey"], old["myOwnKey"]);
}

INSTANTIATE_TEST_SUITE_P(Tools, VersionReset,
    testing::Values(VersionCase { "both_exist", true, true, true },
        VersionCase { "ffprobe_gone", true, false, false }, VersionCase { "both_gone", false, false, false }),
    [](const testing::TestParamInfo<VersionCase> &p) { return std::string(p.param.label); });

TEST_F(PrefsTest, MissingKeysOfCurrentVersionGetDefaultsAtTheEnd)
{
    const QByteArray text
        = "{\"version\": \"6.4.4\", \"mine\": 7, \"colorsystem\": \"30\", \"preset\": \"Prores LT\","
          " \"retainSub\": false, \"FFmpeg\": \"/nowhere/ffmpeg\"}";
    ASSERT_TRUE(writeFile(prefsPath(), text));

    Prefs prefs = load();
    EXPECT_EQ(console, "");
    EXPECT_EQ(readFile(prefsPath()), text) << "loading does not write the file";

    std::vector<std::string> expected = { "version", "mine", "colorsystem", "preset", "retainSub", "FFmpeg" };
    for (const std::string &key : kKeys)
        if (std::find(expected.begin(), expected.end(), key) == expected.end())
            expected.push_back(key);
    EXPECT_EQ(keysOf(prefs.data), expected);
    EXPECT_EQ(prefs.text("colorsystem"), "30");
    EXPECT_EQ(prefs.text("preset"), "Prores LT");
    EXPECT_FALSE(prefs.flag("retainSub"));
    EXPECT_EQ(prefs.text("FFmpeg"), "/nowhere/ffmpeg") << "stored members are untouched";
    EXPECT_EQ(prefs.text("FFprobe"), Prefs::defaultFFprobe(dataDir));
    EXPECT_EQ(prefs.text("presetpath"), QDir(dataDir).filePath("presets"));
    EXPECT_EQ(prefs.data["waveformPos"], json::array({ 14, 34, 500, 200 }));
    EXPECT_EQ(prefs.data["offset"], json(0.0));
}

// A member nested 200000 levels deep: copying it (recursive in the JSON library)
// overflowed the stack (found by fuzzing); files nested more than 100 levels are refused.
const std::string kDeeplyNested
    = "{\"patchlist\": " + std::string(200000, '[') + std::string(200000, ']') + "}";
const std::string kNestedJustEnough = "{\"patchlist\": " + std::string(99, '[') + std::string(99, ']') + "}";

struct BadFileCase {
    const char *label;
    const char *content; // nullptr: no file
};
void PrintTo(const BadFileCase &c, std::ostream *os)
{
    *os << c.label;
}

class UnusableFile : public PrefsTest, public testing::WithParamInterface<BadFileCase> { };

TEST_P(UnusableFile, ResetsToDefaultsAndWritesThem)
{
    if (GetParam().content) {
        ASSERT_TRUE(writeFile(prefsPath(), GetParam().content));
    }
    Prefs prefs = load();
    EXPECT_EQ(console, "refresh\nSAVING\n");
    EXPECT_EQ(keysOf(prefs.data), kKeys);
    const json onDisk = json::parse(readFile(prefsPath()).toStdString());
    EXPECT_EQ(onDisk["version"], "6.4.4");
    EXPECT_EQ(onDisk["colorsystem"], "25");
}

INSTANTIATE_TEST_SUITE_P(Files, UnusableFile,
    testing::Values(BadFileCase { "missing", nullptr }, BadFileCase { "empty", "" },
        BadFileCase { "truncated", "{\n    \"version\": \"6.4.4\",\n    \"colorsystem\": \"3" },
        BadFileCase { "array", "[1, 2]" }, BadFileCase { "string", "\"6.4.4\"" },
        BadFileCase { "nested_too_deep", kDeeplyNested.c_str() }),
    [](const testing::TestParamInfo<BadFileCase> &p) { return std::string(p.param.label); });

TEST_F(PrefsTest, SaveReplacesTheFileInsteadOfRewritingIt)
{
    Prefs prefs = load();
    const QByteArray before = readFile(prefsPath());
    // A second name for the same inode sees an in-place rewrite but not a replacement.
    const QString link = file("old-inode.json");
    ASSERT_EQ(::link(QFile::encodeName(prefsPath()).constData(), QFile::encodeName(link).constData()), 0);

    prefs.setText("colorsystem", "50");
    prefs.saveprefs();
    EXPECT_EQ(readFile(link), before);
    EXPECT_EQ(json::parse(readFile(prefsPath()).toStdString())["colorsystem"], "50");
    EXPECT_EQ(QDir(dataDir).entryList(QDir::Files | QDir::Hidden).size(), 3)
        << "no temporary file left behind";
}

TEST_F(PrefsTest, FailedSaveThrowsAndKeepsTheOldFile)
{
    Prefs prefs = load();
    const QByteArray before = readFile(prefsPath());
    prefs.setText("colorsystem", "50");

    QFile::setPermissions(tmp.path(), QFile::permissions(tmp.path()) | QFile::ExeOther | QFile::ReadOther);
    ASSERT_TRUE(QFile::setPermissions(dataDir,
        QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::ExeOther));
    // root ignores permissions: check them as an ordinary user for this thread's file access
    const bool asRoot = ::geteuid() == 0;
    if (asRoot)
        ::setfsuid(65534);
    std::string message;
    try {
        testing::internal::CaptureStdout();
        prefs.saveprefs();
    } catch (const std::runtime_error &e) {
        message = e.what();
    }
    if (asRoot)
        ::setfsuid(0);
    testing::internal::GetCapturedStdout();
    QFile::setPermissions(dataDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    EXPECT_NE(message.find(str(prefsPath())), std::string::npos) << message;
    EXPECT_EQ(readFile(prefsPath()), before);
}

TEST_F(PrefsTest, SaveIntoAMissingFolderThrows)
{
    Prefs prefs("6.4.4", QDir(tmp.path()).filePath("never/made"));
    testing::internal::CaptureStdout();
    EXPECT_THROW(prefs.saveprefs(), std::runtime_error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SAVING\n");
}

struct PresetText {
    const char *name;
    const char *text;
};

const PresetText kBuiltins[] = {
    { "H264 easy search AAC",
        R"({"VideoCodec": ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "fast", "-g", "30", "-crf", "23"], )"
        R"("AudioCodec": ["-c:a", "aac", "-strict", "-2", "-ab", "64k", "-ar", "32000"]})" },
    { "H264 default AAC",
        R"({"VideoCodec": ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "fast", "-crf", "23"], )"
        R"("AudioCodec": ["-c:a", "aac", "-strict", "-2", "-ab", "64k", "-ar", "32000"]})" },
    { "Prores Proxy",
        R"({"VideoCodec": ["-c:v", "prores", "-profile:v", "0", "-vendor", "ap10", "-pix_fmt", "yuv422p10le"], )"
        R"("AudioCodec": ["-c:a", "pcm_s24le"]})" },
    { "Prores LT",
        R"({"VideoCodec": ["-c:v", "prores", "-profile:v", "1", "-vendor", "ap10", "-pix_fmt", "yuv422p10le"], )"
        R"("AudioCodec": ["-c:a", "pcm_s24le"]})" },
    { "Prores STD",
        R"({"VideoCodec": ["-c:v", "prores", "-profile:v", "2", "-vendor", "ap10", "-pix_fmt", "yuv422p10le"], )"
        R"("AudioCodec": ["-c:a", "pcm_s24le"]})" },
    { "Prores HQ",
        R"({"VideoCodec": ["-c:v", "prores", "-profile:v", "3", "-vendor", "ap10", "-pix_fmt", "yuv422p10le"], )"
        R"("AudioCodec": ["-c:a", "pcm_s24le"]})" },
    { "Same as source 24 bits", R"({"VideoCodec": ["-c:v", "copy"], "AudioCodec": ["-c:a", "pcm_s24le"]})" },
    { "Same as source 32 bits", R"({"VideoCodec": ["-c:v", "copy"], "AudioCodec": ["-c:a", "pcm_f32le"]})" },
};

TEST_F(PrefsTest, BuiltinPresetFilesHaveTheExactText)
{
    load();
    EXPECT_EQ(QDir(file("presets")).entryList(QDir::Files).size(), 8);
    for (const PresetText &p : kBuiltins)
        EXPECT_EQ(readFile(presetPath(p.name)).toStdString(), p.text) << p.name;
}

TEST_F(PrefsTest, PresetListIgnoresOtherFilesAndSortsByCharacterCode)
{
    const QString folder = file("presets");
    for (const char *name : { "b.json", "B.json", "a.JSON", "notes.txt", "x.json.bak" })
        ASSERT_TRUE(writeFile(QDir(folder).filePath(name), "{}"));
    QDir(folder).mkpath("folder.json");
    EXPECT_EQ(Prefs::listPresets(folder), QStringList({ "B", "b" }));

    Prefs prefs = load();
    QStringList expected = kBuiltinOrder;
    expected.prepend("B");
    expected.append("b");
    EXPECT_EQ(prefs.textList("presetlist"), expected);
    EXPECT_EQ(prefs.text("preset"), "B");
}

TEST_F(PrefsTest, UserPresetsAreListedAndEditedBuiltinsKept)
{
    const QByteArray edited = "{\n  \"VideoCodec\": [\"-c:v\", \"prores_ks\"],\n  \"AudioCodec\": []\n}\n";
    ASSERT_TRUE(writeFile(presetPath("Prores HQ"), edited));
    ASSERT_TRUE(writeFile(
        presetPath("Mine"), R"({"VideoCodec": ["-c:v", "libx265"], "AudioCodec": ["-c:a", "flac"]})"));

    Prefs prefs = load();
    EXPECT_EQ(readFile(presetPath("Prores HQ")), edited);
    const QStringList list = prefs.textList("presetlist");
    ASSERT_EQ(list.size(), 9);
    EXPECT_EQ(list.indexOf("Mine"), list.indexOf("H264 easy search AAC") + 1);
    EXPECT_EQ(list.indexOf("Prores HQ"), list.indexOf("Mine") + 1);

    EXPECT_FALSE(prefs.savePreset("Mine", Prefs::builtinPresets()["Prores LT"]));
    EXPECT_NE(readFile(presetPath("Mine")).indexOf("libx265"), -1);
    EXPECT_TRUE(prefs.savePreset("Fresh", Prefs::builtinPresets()["Prores LT"]));
    EXPECT_EQ(readFile(presetPath("Fresh")).toStdString(), kBuiltins[3].text);
}

TEST_F(PrefsTest, StoredPresetWhoseFileIsGoneFallsBackToTheFirst)
{
    writePrefs({ { "version", "6.4.4" }, { "preset", "Deleted one" } });
    EXPECT_EQ(load().text("preset"), "H264 default AAC");
    writePrefs({ { "version", "6.4.4" }, { "preset", "Prores Proxy" } });
    EXPECT_EQ(load().text("preset"), "Prores Proxy");
}

TEST_F(PrefsTest, StoredFileWithoutUsablePresetFolderUsesTheDataFolder)
{
    const json stored[] = { { { "version", "6.4.3" } }, { { "version", "6.4.4" }, { "presetpath", "" } },
        { { "version", "6.4.4" }, { "presetpath", 3 } } };
    for (const json &s : stored) {
        writePrefs(s);
        Prefs prefs = load();
        EXPECT_EQ(prefs.text("presetpath"), file("presets")) << s.dump();
        EXPECT_EQ(prefs.textList("presetlist"), kBuiltinOrder) << s.dump();
    }
}

TEST_F(PrefsTest, NoPresetFileStopsStartUp)
{
    // the stored preset folder lies under a regular file, so it can never be made
    ASSERT_TRUE(writeFile(file("blocker"), "x"));
    writePrefs({ { "version", "6.4.4" }, { "presetpath", str(file("blocker/presets")) } });
    EXPECT_THROW(load(), std::runtime_error);
}

TEST_F(PrefsTest, MissingFontResourceIsReportedAndLoadGoesOn)
{
    qputenv("KESTRUNE_RESOURCES", QDir(tmp.path()).filePath("empty").toLocal8Bit());
    Prefs prefs = load();
    EXPECT_EQ(console.rfind("failed\n", 0), 0u) << console;
    EXPECT_FALSE(QFileInfo::exists(file("courbd.ttf")));
    EXPECT_EQ(prefs.text("preset"), "H264 default AAC");
}

struct SelectCase {
    const char *label;
    const char *content; // nullptr: no file
    bool ok;
};
void PrintTo(const SelectCase &c, std::ostream *os)
{
    *os << c.label;
}

class SetPreset : public PrefsTest, public testing::WithParamInterface<SelectCase> { };

TEST_P(SetPreset, LoadsValidObjectsOnly)
{
    const SelectCase &c = GetParam();
    Prefs prefs = load();
    ASSERT_TRUE(prefs.set_preset("Prores LT"));
    const json before = prefs.data["codecdict"];
    EXPECT_EQ(before["VideoCodec"][3], "1");
    if (c.content) {
        ASSERT_TRUE(writeFile(presetPath("Chosen"), c.content));
    }

    EXPECT_EQ(prefs.set_preset("Chosen"), c.ok);
    if (c.ok) {
        EXPECT_EQ(prefs.text("preset"), "Chosen");
        EXPECT_EQ(prefs.data["codecdict"], json::parse(c.content));
    } else {
        EXPECT_EQ(prefs.text("preset"), "Prores LT");
        EXPECT_EQ(prefs.data["codecdict"], before);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, SetPreset,
    testing::Values(
        SelectCase { "valid", R"({"VideoCodec": ["-c:v", "copy"], "AudioCodec": ["-an"]})", true },
        SelectCase { "any_object", R"({"Other": 1})", true }, SelectCase { "missing", nullptr, false },
        SelectCase { "invalid", R"({"VideoCodec": [)", false },
        SelectCase { "not_object", "[\"-c:v\"]", false },
        SelectCase { "nested_too_deep", kDeeplyNested.c_str(), false },
        SelectCase { "nested_100_levels", kNestedJustEnough.c_str(), true }),
    [](const testing::TestParamInfo<SelectCase> &p) { return std::string(p.param.label); });

// ---------------------------------------------------------------- read-only load

// Every entry under `folder` with its size and modification time; "(none)" when the folder is missing.
QStringList listing(const QString &folder)
{
    if (!QFileInfo::exists(folder))
        return { "(none)" };
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        entries << QStringLiteral("%1 %2 %3")
                       .arg(QDir(folder).relativeFilePath(info.filePath()))
                       .arg(info.isDir() ? -1 : info.size())
                       .arg(info.lastModified().toMSecsSinceEpoch());
    }
    entries.sort();
    return entries;
}

struct ReadOnlyPlace {
    const char *label;
    bool dataFolderExists; // written by a window start first
    bool fileInDataFolder; // else a file of its own beside the data folder
};
void PrintTo(const ReadOnlyPlace &c, std::ostream *os)
{
    *os << c.label;
}

class ReadOnlyLoad : public PrefsTest, public testing::WithParamInterface<ReadOnlyPlace> { };

TEST_P(ReadOnlyLoad, NeitherPrintsNorWritesAnything)
{
    const ReadOnlyPlace &c = GetParam();
    if (c.dataFolderExists)
        load();
    // an older version's file: the window would reset and save it
    const QString path = c.fileInDataFolder ? prefsPath() : QDir(tmp.path()).filePath("elsewhere/mine.json");
    ASSERT_TRUE(writeFile(path, R"({"version": "6.4.3", "colorsystem": "50"})"));
    const QStringList before = listing(dataDir);
    const QStringList beside = listing(QFileInfo(path).absolutePath());

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Prefs prefs("6.4.4", dataDir);
    prefs.loadFile(path);
    EXPECT_THROW(prefs.saveprefs(), std::runtime_error);
    EXPECT_THROW(prefs.loadprefs(), std::runtime_error);
    prefs.makePresets();
    EXPECT_FALSE(prefs.savePreset("New one", Prefs::builtinPresets()["Prores LT"]));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    EXPECT_TRUE(prefs.isReadOnly());
    EXPECT_EQ(prefs.text("colorsystem"), "50");
    EXPECT_EQ(listing(dataDir), before);
    EXPECT_EQ(listing(QFileInfo(path).absolutePath()), beside);
}

INSTANTIATE_TEST_SUITE_P(Places, ReadOnlyLoad,
    testing::Values(ReadOnlyPlace { "file_of_the_data_folder", true, true },
        ReadOnlyPlace { "file_elsewhere_data_folder_exists", true, false },
        ReadOnlyPlace { "file_elsewhere_no_data_folder", false, false }),
    [](const testing::TestParamInfo<ReadOnlyPlace> &p) { return std::string(p.param.label); });

TEST_F(PrefsTest, ReadOnlyLoadTakesStoredValuesOverDefaults)
{
    const QString path = QDir(tmp.path()).filePath("mine.json");
    ASSERT_TRUE(writeFile(path,
        R"({"version": "6.4.3", "myOwnKey": [1, "kept"], "colorsystem": "29.97d", "retainSub": 1,)"
        R"( "matchOnLTC": false, "offset": -1.25, "masteroffset": 0.0, "scanduration": "03",)"
        R"( "startfrom": "Search from end", "presetpath": "", "prefpath": "/old/place"})"));

    const Prefs prefs = Prefs::readOnly(path, dataDir);

    std::vector<std::string> expected = { "version", "myOwnKey", "colorsystem", "retainSub", "matchOnLTC",
        "offset", "masteroffset", "scanduration", "startfrom", "presetpath", "prefpath" };
    for (const std::string &key : kKeys)
        if (std::find(expected.begin(), expected.end(), key) == expected.end())
            expected.push_back(key);
    EXPECT_EQ(keysOf(prefs.data), expected) << "stored members first, missing keys after them";

    EXPECT_EQ(prefs.text("version"), "6.4.3") << "no reset for another version";
    EXPECT_EQ(prefs.data["myOwnKey"], json::array({ 1, "kept" }));
    EXPECT_EQ(prefs.text("colorsystem"), "29.97d");
    EXPECT_TRUE(prefs.data["retainSub"].is_number_integer());
    EXPECT_EQ(prefs.data["matchOnLTC"], json(false));
    EXPECT_EQ(prefs.number("offset"), -1.25);
    EXPECT_TRUE(prefs.data["masteroffset"].is_number_float());
    EXPECT_EQ(prefs.text("scanduration"), "03");
    EXPECT_EQ(prefs.text("startfrom"), "Search from end");
    // defaults for what the file lacks; the places as after every load
    EXPECT_EQ(prefs.text("ltcfps"), "25");
    EXPECT_EQ(prefs.data["waveformPos"], json::array({ 14, 34, 500, 200 }));
    EXPECT_TRUE(prefs.flag("sourceSubSource"));
    EXPECT_EQ(prefs.text("presetpath"), file("presets"));
    EXPECT_EQ(prefs.text("prefpath"), dataDir);
}

struct UnreadableCase {
    enum Make { Nothing, Content, Folder, Sparse17MB, ContentWithoutReadPermission };
    const char *label;
    Make make;
    const char *content;
    const char *reason; // part of the message
};
void PrintTo(const UnreadableCase &c, std::ostream *os)
{
    *os << c.label;
}

class ReadOnlyLoadFails : public PrefsTest, public testing::WithParamInterface<UnreadableCase> { };

TEST_P(ReadOnlyLoadFails, NamesTheFileAndTheReason)
{
    const UnreadableCase &c = GetParam();
    const QString path = QDir(tmp.path()).filePath("prefs file.json");
    if (c.make == UnreadableCase::Content || c.make == UnreadableCase::ContentWithoutReadPermission) {
        ASSERT_TRUE(writeFile(path, c.content));
    }
    if (c.make == UnreadableCase::Folder)
        QDir().mkpath(path);
    if (c.make == UnreadableCase::Sparse17MB) {
        QFile big(path);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(17 * 1024 * 1024)); // no real bytes written
    }
    if (c.make == UnreadableCase::ContentWithoutReadPermission) {
        ASSERT_TRUE(QFile::setPermissions(path, QFile::WriteOwner));
    }

    Prefs prefs("6.4.4", dataDir);
    prefs.setText("colorsystem", "60");
    const json before = prefs.data;
    std::string message;
    // root ignores permissions: check them as an ordinary user for this thread's file access
    const bool asRoot = c.make == UnreadableCase::ContentWithoutReadPermission && ::geteuid() == 0;
    if (asRoot)
        ::setfsuid(65534);
    try {
        prefs.loadFile(path);
    } catch (const std::runtime_error &e) {
        message = e.what();
    }
    if (asRoot)
        ::setfsuid(0);

    EXPECT_NE(message.find(str(path)), std::string::npos) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_EQ(prefs.data, before) << "a failed read changes nothing";
    EXPECT_FALSE(prefs.isReadOnly());
    EXPECT_EQ(listing(dataDir), QStringList { "(none)" });
}

INSTANTIATE_TEST_SUITE_P(Files, ReadOnlyLoadFails,
    testing::Values(UnreadableCase { "missing", UnreadableCase::Nothing, "", "no such file" },
        UnreadableCase { "folder", UnreadableCase::Folder, "", "folder" },
        UnreadableCase { "no_permission", UnreadableCase::ContentWithoutReadPermission, "{}", "ermission" },
        UnreadableCase { "too_large", UnreadableCase::Sparse17MB, "", "larger than" },
        UnreadableCase { "empty", UnreadableCase::Content, "", "not valid JSON" },
        UnreadableCase { "truncated", UnreadableCase::Content,
            "{\n    \"version\": \"6.4.4\",\n    \"colorsystem\": \"3", "line 3" },
        UnreadableCase { "array", UnreadableCase::Content, "[1, 2]", "not a JSON object" },
        UnreadableCase { "string", UnreadableCase::Content, "\"6.4.4\"", "not a JSON object" },
        UnreadableCase { "nested_too_deep", UnreadableCase::Content, kDeeplyNested.c_str(),
            "nested more than 100 levels" },
        // found by fuzzing: a number beyond the double range raised an exception of another kind
        UnreadableCase {
            "number_too_large", UnreadableCase::Content, "{\"offset\": 1e999}", "not valid JSON" }),
    [](const testing::TestParamInfo<UnreadableCase> &p) { return std::string(p.param.label); });

TEST(PrefsAccess, FlagReadsNumbersAndBooleans)
{
    Prefs prefs("6.4.4", "/unused");
    const std::pair<json, bool> cases[] = { { 1, true }, { 0, false }, { true, true }, { false, false },
        { 0.0, false }, { 2, true }, { -1, true } };
    for (const auto &[value, on] : cases) {
        prefs.set("matchOnLTC", value);
        EXPECT_EQ(prefs.flag("matchOnLTC"), on) << value.dump();
    }
    EXPECT_FALSE(prefs.flag("noSuchKey"));

    prefs.set("matchOnLTC", 1);
    prefs.toggle("matchOnLTC");
    EXPECT_EQ(prefs.data["matchOnLTC"], json(false));
    prefs.toggle("matchOnLTC");
    EXPECT_EQ(prefs.data["matchOnLTC"], json(true));
    prefs.set("userbitsMustMatch", 0);
    prefs.toggle("userbitsMustMatch");
    EXPECT_EQ(prefs.data["userbitsMustMatch"], json(true));
}

TEST(PrefsAccess, IntegerRoundsFractionsAndIgnoresNumbersBeyondItsRange)
{
    Prefs prefs("6.4.4", "/unused");
    // 1e300 was found by fuzzing (a float-to-integer conversion out of range)
    const std::pair<json, qint64> cases[]
        = { { 3, 3 }, { 2.5, 2 }, { -1.6, -2 }, { true, 1 }, { "7", 0 }, { 1e300, 0 }, { -1e300, 0 },
              { 9.3e18, 0 }, { -9223372036854775808.0, std::numeric_limits<qint64>::min() } };
    for (const auto &[value, expected] : cases) {
        prefs.set("ltctrack", value);
        EXPECT_EQ(prefs.integer("ltctrack"), expected) << value.dump();
    }
}

#if !defined(Q_OS_MACOS) && !defined(Q_OS_WIN)
TEST(PrefsDefaults, ToolsComeFromTheSearchPathOrTheDataFolder)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QDir bin(QDir(tmp.path()).filePath("bin"));
    QDir().mkpath(bin.path());
    for (const char *tool : { "ffmpeg", "ffprobe" }) {
        ASSERT_TRUE(writeFile(bin.filePath(tool), "#!/bin/sh\n"));
        QFile::setPermissions(bin.filePath(tool), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QByteArray savedPath = qgetenv("PATH");

    qputenv("PATH", bin.path().toLocal8Bit());
    EXPECT_EQ(Prefs::defaultFFmpeg("/data"), bin.filePath("ffmpeg"));
    EXPECT_EQ(Prefs::defaultFFprobe("/data"), bin.filePath("ffprobe"));

    qputenv("PATH", QDir(tmp.path()).filePath("empty").toLocal8Bit());
    EXPECT_EQ(Prefs::defaultFFmpeg("/data"), "/data/FFmpeg/ffmpeg.exe");
    EXPECT_EQ(Prefs::defaultFFprobe("/data"), "/data/FFmpeg/ffprobe.exe");

    qputenv("PATH", savedPath);
}
#endif

} // namespace
