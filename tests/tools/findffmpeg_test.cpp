// SPDX-License-Identifier: GPL-3.0-or-later
// FindFFmpeg: the start-up decision, "Pick FFmpeg", and the macOS, Windows and other-system
// installs run here against a local HTTPS server with fake builds (shell scripts that announce
// a version, packed the way the real archives are).
#include "https_server.h"
#include "fetch/findffmpeg.h"
#include "zip_fixture.h"

#include "fftools.h"
#include "prefs/prefs.h"
#include "qt_printers.h"
#include "testfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrune;
using kestrune::test::ffmpegProgram;
using kestrune::test::ffprobeProgram;
using kestrune::test::readFile;
using kestrune::test::writeFile;

namespace {

// Runs FindFFmpeg with everything outside it replaced: a Recorder takes the place of the dialogs,
// Prefs keeps its data in a temporary folder, and installs download from a server on 127.0.0.1. A
// typical test sets preferences and configuration, makes one call, then compares the stored paths,
// the recorded messages, the files on disk and the server's hit counts. The fixtures build on each
// other: FindFFmpegTest holds the folder, preferences and recorder, and InstallTest adds the
// server and the download configuration. Endpoints have to be filled in before finder() is called,
// because it hands over the configuration as it stands then.
const QString kAskText
    = "FFmpeg and/or FFprobe could not be found\nShall I download and install it?\n(Nothing will "
      "work without it!)\nIt might take a while,\nbut I'll warn you when it's done.)";
const QString kNotFoundText
    = "FFmpeg / FFprobe could not be found!\n(Nothing will work without them!)\n"
      "Install them with your system's package manager (e.g. \"sudo apt install ffmpeg\")\n"
      "or choose FFmpeg with Setup > Pick FFmpeg.";
// Compared as a whole, markup included: this text breaks its lines with <br>, while the two above
// use plain newlines.
const QString kPickFailed
    = "FFmpeg / FFprobe could not be found!<br>Download it from here:<br><br><a "
      "href=\"https://ffmpeg.org/download.html\">ffmpeg.org/download.html</a><br><br>See the "
      "manual about installing it.";

// A stand-in for an FFmpeg build: announces its version on standard error like the real ones.
QByteArray fakeTool(const char *name)
{
    // For "ffmpeg" the script prints "ffmpeg version 6.0" and ends with status 1, so a check of it
    // has to go by the banner and not by a zero exit status. The leading QByteArray makes the +
    // operators join text, as two plain C strings cannot be added.
    return QByteArray("#!/bin/sh\necho '") + name + " version 6.0' >&2\nexit 1\n";
}

// Gives the digest as 64 lower-case hex digits, the form the tests put into an endpoint's sha256.
QString sha256(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// ---------------------------------------------------------------- start-up decision

struct DecisionCase {
    const char *name;
    bool ffmpeg;
    bool ffprobe;
    Platform platform;
    StartupAction action;
    const QString *text; // nullptr: no text
};
// GoogleTest finds this overload through the parameter's namespace and prints the case name in its
// output instead of the raw bytes of the struct.
void PrintTo(const DecisionCase &c, std::ostream *os)
{
    *os << c.name;
}

class StartupDecisionTest : public ::testing::TestWithParam<DecisionCase> { };

TEST_P(StartupDecisionTest, ChoosesQuestionOrMessage)
{
    const DecisionCase &c = GetParam();
    const StartupDecision d = startupDecision(c.ffmpeg, c.ffprobe, c.platform);
    EXPECT_EQ(d.action, c.action);
    // A case without text expects an empty string, so a decision to do nothing must not carry a
    // leftover message.
    EXPECT_EQ(d.text, c.text ? *c.text : QString());
}

// One missing program is enough to act: LinuxNoFFprobe lacks only ffprobe and MacNoFFmpeg only
// ffmpeg. The platform then chooses between the download question and the message. The lambda
// turns the case name into part of the test name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Tools, StartupDecisionTest,
    ::testing::Values(
        DecisionCase { "BothWork", true, true, Platform::Other, StartupAction::Nothing, nullptr },
        DecisionCase { "BothWorkMac", true, true, Platform::MacOS, StartupAction::Nothing, nullptr },
        DecisionCase {
            "LinuxNoFFprobe", true, false, Platform::Other, StartupAction::ShowMessage, &kNotFoundText },
        DecisionCase {
            "LinuxNeither", false, false, Platform::Other, StartupAction::ShowMessage, &kNotFoundText },
        DecisionCase { "MacNoFFmpeg", false, true, Platform::MacOS, StartupAction::AskDownload, &kAskText },
        DecisionCase {
            "WindowsNeither", false, false, Platform::Windows, StartupAction::AskDownload, &kAskText }),
    [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- the window's side, recorded

struct Recorder {
    QStringList messages; // "title: text"
    QStringList questions;
    bool answer = true;

    // The callbacks keep a pointer to this Recorder, so it must stay in place and outlive whatever
    // holds the returned object. Since askuser reads the answer when it is called, a test may
    // still change it after ui().
    FindFFmpegUi ui()
    {
        FindFFmpegUi u;
        // Joining title and text lets one comparison check both; "Warning" and "Ok" would be
        // recorded as "Warning: Ok".
        u.warnuser = [this](const QString &text, const QString &title) { messages << title + ": " + text; };
        u.askuser = [this](const QString &text, const QString &) {
            questions << text;
            return answer;
        };
        return u;
    }
};

class FindFFmpegTest : public ::testing::Test {
protected:
    // Starts from a state in which both programs work, so a test makes only the one it is about
    // fail. A failed ASSERT in here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The installs are expected to use the folder "FFmpeg" below this path, which is why later
        // tests look in data/FFmpeg.
        prefs.setText("prefpath", dir.filePath("data"));
        prefs.setText("FFmpeg", ffmpegProgram());
        prefs.setText("FFprobe", ffprobeProgram());
    }
    QString path(const QString &name) const { return dir.filePath(name); }
    // Writes an executable shell script and returns its full path. The owner's read permission is
    // needed as well as the execute one, because the shell has to read the script. The check is an
    // EXPECT because ASSERT works only in functions that return void.
    QString script(const QString &name, const QByteArray &body)
    {
        EXPECT_TRUE(writeFile(path(name), body)) << name.toStdString();
        QFile::setPermissions(path(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path(name);
    }

    // Must be declared before prefs, whose initialiser calls dir.filePath(): members are built in
    // order of declaration. They are destroyed in reverse, so the folder is removed after prefs is
    // gone.
    QTemporaryDir dir { scratchTemplate() };
    Prefs prefs { QStringLiteral("6.4.4"), dir.filePath("data") };
    Recorder rec;
};

TEST_F(FindFFmpegTest, StartupCheckOnOtherSystemsTellsHowToInstall)
{
    FindFFmpeg(prefs, rec.ui()).startupCheck(Platform::Other);
    EXPECT_TRUE(rec.messages.isEmpty()) << "both executables work";

    // Only FFprobe is broken here; FFmpeg still works, and the warning is expected all the same.
    prefs.setText("FFprobe", path("missing/ffprobe"));
    FindFFmpeg(prefs, rec.ui()).startupCheck(Platform::Other);
    EXPECT_EQ(rec.messages, QStringList { "Warning: " + kNotFoundText });
    EXPECT_TRUE(rec.questions.isEmpty());
}

TEST_F(FindFFmpegTest, StartupCheckAnsweredNoDownloadsNothing)
{
    prefs.setText("FFmpeg", path("missing/ffmpeg.exe"));
    rec.answer = false;
    TestHttpsServer server(testCertificate());
    FindFFmpegConfig config;
    config.endpoints.winEssentials = { server.url("/essentials.zip"), QString() };
    FindFFmpeg(prefs, rec.ui(), config).startupCheck(Platform::Windows);
    // The question comes exactly once, and a refusal is not reported as a failed download.
    EXPECT_EQ(rec.questions, QStringList { kAskText });
    EXPECT_TRUE(rec.messages.isEmpty());
    EXPECT_EQ(server.hits("/essentials.zip"), 0);
}

// ---------------------------------------------------------------- Pick FFmpeg

struct PickCase {
    const char *name;
    const char *ffmpegName; // file picked, in the folder "bin"
    bool ffmpegReal; // a link to the real FFmpeg, else a program without a version banner
    const char *ffprobeName; // nullptr: no ffprobe in the folder
    // The two flags are separate because each program is judged on its own: one can be stored
    // while the other keeps its old path.
    bool setsFFmpeg;
    bool setsFFprobe;
};
void PrintTo(const PickCase &c, std::ostream *os)
{
    *os << c.name;
}

class PickTest : public FindFFmpegTest, public ::testing::WithParamInterface<PickCase> { };

TEST_P(PickTest, StoresWhatWorksAndTellsTheOutcome)
{
    const PickCase &c = GetParam();
    QDir().mkpath(path("bin"));
    const QString chosen = path(QStringLiteral("bin/") + c.ffmpegName);
    if (c.ffmpegReal) {
        ASSERT_TRUE(QFile::link(ffmpegProgram(), chosen));
    } else {
        // This script ends successfully but prints no version, so a zero exit status alone must
        // not make it pass as FFmpeg.
        script(QStringLiteral("bin/") + c.ffmpegName, "#!/bin/sh\necho usage >&2\n");
    }
    const QString ffprobe = c.ffprobeName ? path(QStringLiteral("bin/") + c.ffprobeName) : QString();
    if (c.ffprobeName) {
        ASSERT_TRUE(QFile::link(ffprobeProgram(), ffprobe));
    }
    // Old values that differ from every path in the test show whether a preference was left alone
    // or rewritten.
    prefs.setText("FFmpeg", "/old/ffmpeg");
    prefs.setText("FFprobe", "/old/ffprobe");

    FindFFmpeg(prefs, rec.ui()).pickFFmpeg(chosen);

    // The stored path is the one picked, that is the link itself, not the program it points to.
    EXPECT_EQ(prefs.text("FFmpeg"), c.setsFFmpeg ? chosen : "/old/ffmpeg");
    EXPECT_EQ(prefs.text("FFprobe"), c.setsFFprobe ? ffprobe : "/old/ffprobe");
    // The cheerful message needs both programs. In the NoFFprobe case FFmpeg is stored, yet the
    // user still gets the failure text.
    const bool ok = c.setsFFmpeg && c.setsFFprobe;
    EXPECT_EQ(rec.messages,
        QStringList {
            ok ? QStringLiteral("happy happy joy joy: Ok, seems to work!") : "Warning: " + kPickFailed });
}

// In NotFFmpeg the picked file is rejected, but the working ffprobe beside it is still stored.
// CapitalisedFFprobe expects the name to be stored as the folder spells it, "FFprobe".
INSTANTIATE_TEST_SUITE_P(Tools, PickTest,
    ::testing::Values(PickCase { "LowerCaseFFprobe", "ffmpeg", true, "ffprobe", true, true },
        PickCase { "CapitalisedFFprobe", "ffmpeg", true, "FFprobe", true, true },
        PickCase { "NoFFprobe", "ffmpeg", true, nullptr, true, false },
        PickCase { "NotFFmpeg", "ffmpeg", false, "ffprobe", false, true }),
    [](const auto &p) { return std::string(p.param.name); });

// An empty path stands for a cancelled file dialog, which must not bring up the failure message
// either.
TEST_F(FindFFmpegTest, CancelledPickChangesNothing)
{
    FindFFmpeg(prefs, rec.ui()).pickFFmpeg(QString());
    EXPECT_EQ(prefs.text("FFmpeg"), ffmpegProgram());
    EXPECT_TRUE(rec.messages.isEmpty());
}

// ---------------------------------------------------------------- installing

class InstallTest : public FindFFmpegTest {
protected:
    void SetUp() override
    {
        FindFFmpegTest::SetUp();
        ASSERT_TRUE(testCertificate().error.isEmpty()) << testCertificate().error.toStdString();
        QDir().mkpath(path("tmp"));
        config.tempDir = path("tmp");
        // The server's certificate is self-signed, so without this configuration the TLS handshake
        // would fail and nothing could be downloaded.
        config.network.ssl = trustingTestCertificate();
        // where the Windows install puts them; nothing there yet
        prefs.setText("FFmpeg", path("data/FFmpeg/ffmpeg.exe"));
        prefs.setText("FFprobe", path("data/FFmpeg/ffprobe.exe"));
    }
    // Serves `data` at `/name` and returns the endpoint for it.
    DownloadEndpoint serveFile(const QString &name, const QByteArray &data)
    {
        server.serve("/" + name, { 200, data, {}, true });
        // The checksum fits the served data, so the download verifies unless a test replaces the
        // checksum afterwards.
        return { server.url("/" + name), sha256(data) };
    }
    // Packs the entries into build.zip and returns its bytes. Each call uses the same file name,
    // which does no harm because the result of an earlier call is already in memory.
    QByteArray zipped(const std::vector<ZipEntry> &entries)
    {
        const QString z = path("build.zip");
        EXPECT_TRUE(makeZip(z, entries));
        return readFile(z);
    }
    FindFFmpeg finder() { return FindFFmpeg(prefs, rec.ui(), config); }

    TestHttpsServer server { testCertificate() };
    FindFFmpegConfig config;
};

struct MacCase {
    const char *name;
    bool applicationsUsable;
};
void PrintTo(const MacCase &c, std::ostream *os)
{
    *os << c.name;
}

class MacInstall : public InstallTest, public ::testing::WithParamInterface<MacCase> { };

TEST_P(MacInstall, ExtractsExecutablesAndPointsThePreferencesAtThem)
{
    const bool usable = GetParam().applicationsUsable;
    config.applicationsDir = path("Applications");
    // In the fallback case an ordinary file occupies the folder's path, so the folder cannot be
    // created there and the install has to go to data/FFmpeg.
    if (usable)
        QDir().mkpath(config.applicationsDir);
    else
        ASSERT_TRUE(writeFile(config.applicationsDir, "a file where the folder should be"));
    config.endpoints.macFFprobe
        = serveFile("ffprobe.zip", zipped({ { "ffprobe", fakeTool("ffprobe"), 0755 } }));
    config.endpoints.macFFmpeg = serveFile("ffmpeg.zip", zipped({ { "ffmpeg", fakeTool("ffmpeg"), 0755 } }));

    finder().downloadFFmpeg(Platform::MacOS);

    const QString folder = usable ? config.applicationsDir : path("data/FFmpeg");
    EXPECT_EQ(prefs.text("FFprobe"), QDir(folder).filePath("ffprobe"));
    EXPECT_EQ(prefs.text("FFmpeg"), QDir(folder).filePath("ffmpeg"));
    // The zip entries carry mode 0755; extraction has to end with a file that can be run, not just
    // with the right content.
    EXPECT_TRUE(QFileInfo(prefs.text("FFmpeg")).isExecutable());
    EXPECT_EQ(rec.messages, QStringList { "Warning: Ok, FFmpeg / FFprobe are installed!" });
    EXPECT_TRUE(QFile::exists(path("tmp/ffprobe.zip"))) << "downloaded zips stay";
}

INSTANTIATE_TEST_SUITE_P(Tools, MacInstall,
    ::testing::Values(MacCase { "Applications", true }, MacCase { "FallbackFolder", false }),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(InstallTest, MacDownloadFailureStopsBeforeExtracting)
{
    config.endpoints.macFFprobe
        = serveFile("ffprobe.zip", zipped({ { "ffprobe", fakeTool("ffprobe"), 0755 } }));
    // The server still delivers the zip with status 200; only the expected checksum is different,
    // so the failure comes from verification and not from the transfer.
    config.endpoints.macFFprobe.sha256 = sha256("another build");
    config.endpoints.macFFmpeg = serveFile("ffmpeg.zip", zipped({ { "ffmpeg", fakeTool("ffmpeg"), 0755 } }));
    config.applicationsDir = path("Applications");
    prefs.setText("FFprobe", "/old/ffprobe");

    finder().downloadFFmpeg(Platform::MacOS);

    EXPECT_EQ(rec.messages, QStringList { "Warning: Something went wrong downloading..." });
    EXPECT_FALSE(QFile::exists(path("Applications/ffprobe")));
    EXPECT_EQ(prefs.text("FFprobe"), "/old/ffprobe");
    // FFprobe is fetched first, and its failure must end the install before FFmpeg is even
    // requested.
    EXPECT_EQ(server.hits("/ffmpeg.zip"), 0);
}

TEST_F(InstallTest, WindowsTakesTheLastMatchingEntries)
{
    // Two entries end in bin/ffmpeg.exe. The later one has to win, so the installed file must hold
    // the fake tool and not "old build". The folders inside the archive are dropped:
    // ffmpeg-6.0/bin/ffmpeg.exe becomes data/FFmpeg/ffmpeg.exe.
    config.endpoints.winEssentials = serveFile("essentials.zip",
        zipped({ { "ffmpeg-5.1/bin/ffmpeg.exe", "old build" },
            { "ffmpeg-6.0/bin/ffmpeg.exe", fakeTool("ffmpeg"), 0755 },
            { "ffmpeg-6.0/bin/ffprobe.exe", fakeTool("ffprobe"), 0755 },
            { "ffmpeg-6.0/doc/readme.txt", "docs" } }));

    finder().downloadFFmpeg(Platform::Windows);

    EXPECT_EQ(readFile(path("data/FFmpeg/ffmpeg.exe")), fakeTool("ffmpeg"));
    EXPECT_EQ(readFile(path("data/FFmpeg/ffprobe.exe")), fakeTool("ffprobe"));
    EXPECT_EQ(prefs.text("FFmpeg"), path("data/FFmpeg/ffmpeg.exe")) << "Windows keeps the preferences";
    EXPECT_EQ(rec.messages, QStringList { "Warning: Ok, FFmpeg / FFprobe are installed!" });
}

TEST_F(InstallTest, WindowsArchiveWithoutFFprobeInstallsNothing)
{
    config.endpoints.winEssentials
        = serveFile("essentials.zip", zipped({ { "ffmpeg-6.0/bin/ffmpeg.exe", fakeTool("ffmpeg"), 0755 } }));

    finder().downloadFFmpeg(Platform::Windows);

    EXPECT_EQ(rec.messages,
        QStringList { "Warning: Something went wrong, please install FFmpeg / FFprobe manually!" });
    // The archive does hold ffmpeg.exe, but it must not be written when its partner is missing, or
    // half an install would remain.
    EXPECT_FALSE(QFile::exists(path("data/FFmpeg/ffmpeg.exe")));
}

// Essentials fails; the full 7z build is used, fetched only when no verified copy is there.
struct FallbackCase {
    const char *name;
    const char *existing; // nullptr: no full.7z in the temporary folder
    int downloads;
};
void PrintTo(const FallbackCase &c, std::ostream *os)
{
    *os << c.name;
}

class WindowsFallback : public InstallTest, public ::testing::WithParamInterface<FallbackCase> { };

TEST_P(WindowsFallback, ExtractsTheFullBuildWith7Zip)
{
    const FallbackCase &c = GetParam();
    const QByteArray full = "7z archive of the full build";
    // Nothing is served at /gone.zip, so the server answers 404 and this checksum is never
    // compared with a file.
    config.endpoints.winEssentials = { server.url("/gone.zip"), sha256("x") };
    config.endpoints.winFull7z = serveFile("full.7z", full);
    if (c.existing) {
        ASSERT_TRUE(writeFile(path("tmp/full.7z"), c.existing));
    }
    // Stands in for 7za.exe: notes its arguments and what the archive held.
    config.sevenZip = script("7za.exe",
        "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" + path("7za.args").toUtf8()
            + "\"\ncat \"$2\" > \"" + path("7za.archive").toUtf8() + "\"\n");

    finder().downloadFFmpeg(Platform::Windows);

    EXPECT_EQ(server.hits("/full.7z"), c.downloads);
    // The script copied the archive while it ran, because full.7z itself is gone by now. Equal
    // bytes prove that a damaged copy was replaced before 7-Zip started.
    EXPECT_EQ(readFile(path("7za.archive")), full) << "7-Zip ran on a verified archive";
    // The script wrote one argument per line. 7-Zip's "e" extracts without the archive's folders,
    // "-o" takes the target folder with no space between, and "-r" looks for *.exe in subfolders
    // too.
    EXPECT_EQ(QString::fromUtf8(readFile(path("7za.args"))).split('\n', Qt::SkipEmptyParts),
        QStringList({ "e", path("tmp/full.7z"), "-o" + path("data/FFmpeg"), "*.exe", "-r" }));
    // The script extracts nothing and makes no folder, so the install itself must have created
    // this one.
    EXPECT_TRUE(QFileInfo(path("data/FFmpeg")).isDir());
    EXPECT_FALSE(QFile::exists(path("tmp/full.7z"))) << "the 7z archive is deleted after extraction";
    // The one message is about the failed first download; its second line is the body of the
    // server's 404 answer.
    EXPECT_EQ(rec.messages, QStringList { "Warning: Download failed: status code 404\nno such file" });
}

// The reused copy has the same 28 bytes as the served archive, so its checksum fits and no request
// is made. The damaged one stops after 20 bytes, fails the check and is fetched again once.
INSTANTIATE_TEST_SUITE_P(Tools, WindowsFallback,
    ::testing::Values(FallbackCase { "Fetched", nullptr, 1 },
        FallbackCase { "VerifiedCopyReused", "7z archive of the full build", 0 },
        FallbackCase { "DamagedCopyReplaced", "7z archive of the fu", 1 }),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(InstallTest, OtherSystemsDownloadNothing)
{
    // With FFmpeg missing there is a reason to install, so the absence of requests comes from the
    // platform and not from a working setup.
    prefs.setText("FFmpeg", path("missing/ffmpeg"));
    config.endpoints.macFFmpeg = serveFile("ffmpeg.zip", "zip");
    config.endpoints.winEssentials = serveFile("essentials.zip", "zip");

    finder().downloadFFmpeg(Platform::Other);

    // Hit counts cannot be negative, so a sum of 0 means that neither file was requested.
    EXPECT_EQ(server.hits("/ffmpeg.zip") + server.hits("/essentials.zip"), 0);
    EXPECT_TRUE(rec.messages.isEmpty());
}

} // namespace
