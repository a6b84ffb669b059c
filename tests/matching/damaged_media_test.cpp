// SPDX-License-Identifier: GPL-3.0-or-later
// Damaged media through the whole road, several clips at a time: camera files cut
// short, files that vanish or turn to garbage between intake and scan, a card that
// cannot be written, WAV files with nothing or only a header, FFmpeg killed in the
// middle of an extraction or a render. Each damaged file must be named with a reason,
// the other clips must go on, and no file already on disk may change (checksums).

#include "clirun.h"
#include "fftools.h"
#include "mediabytes.h"
#include "scanclips.h"
#include "testfiles.h"

#include "container/editfile.h"
#include "timecode/timecode.h"

#include "qt_printers.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtEndian>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <unistd.h>

namespace {

using nlohmann::json;
using namespace scantest;
using namespace kestrune;
using kestrune::test::readFile;
using kestrune::test::writeFile;

// Every file below `folder` with the SHA-256 of its bytes.
std::map<QString, QByteArray> checksums(const QString &folder)
{
    std::map<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        out[f] = QCryptographicHash::hash(readFile(f), QCryptographicHash::Sha256).toHex();
    }
    return out;
}

// The time reference of `start` seconds of the day: a WAV file with it in its "bext"
// chunk is taken in without a write.
quint64 timeReferenceAt(double start)
{
    return static_cast<quint64>(start * 48000);
}

// A 16-bit mono 48 kHz WAV file that holds no samples: a "data" chunk that claims
// `claimed` bytes, the file ending right after its header; with a "bext" chunk whose
// time reference is `start` seconds of the day when `start` is 0 or more.
QByteArray headerOnlyWav(quint32 claimed, double start = -1)
{
    std::optional<quint64> timeReference;
    if (start >= 0)
        timeReference = timeReferenceAt(start);
    return kestrune::test::wavBytes({ .timeReference = timeReference, .claimedDataSize = claimed });
}

// The position and size of the first top-level QuickTime atom of `type`.
std::pair<qint64, qint64> atomAt(const QByteArray &movie, const char *type)
{
    for (qint64 pos = 0; pos + 8 <= movie.size();) {
        const qint64 size = qFromBigEndian<quint32>(movie.constData() + pos);
        if (movie.mid(pos + 4, 4) == type)
            return { pos, size };
        if (size < 8)
            break;
        pos += size;
    }
    return { -1, 0 };
}

using kestrune::test::CliRun;

// kestrune-cli with `args`; `through` runs it through another program first (setpriv).
// What it prints must be JSON.
CliRun runCli(const QStringList &args, const QStringList &through = {})
{
    CliRun r = kestrune::test::runCli(args, { .through = through });
    if (r.out.is_discarded()) {
        ADD_FAILURE() << "not JSON: " << r.stdoutBytes.toStdString();
        r.out = json();
    }
    return r;
}

// The entry of `list` (an array of objects with `key`) for `file`; null when none.
json entryFor(const json &list, const char *key, const QString &file)
{
    if (list.is_array())
        for (const json &o : list)
            if (o.value(key, std::string()) == file.toStdString()
                || o.value(key, std::string()) == QFileInfo(file).fileName().toStdString())
                return o;
    return json();
}

class DamagedMedia : public ::testing::Test {
protected:
    // The healthy originals, made once: three cameras with LTC 10:00, 10:01 and 10:02 on
    // their one audio channel, a fast-start camera (its movie atom before the media data)
    // with LTC 10:03, a recorder with LTC 10:04 and a recorder on LTC time inside the
    // first camera's span (a clip to sync). Every test works on copies.
    static void SetUpTestSuite()
    {
        originals = new QTemporaryDir;
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(makeCameraClip(original(QStringLiteral("cam%1.mov").arg(k + 1)),
                          { ltcOn(1, 0, ltcAt(10, k, 0, 0)) }, 2, QStringLiteral("01:0%1:00:00").arg(k)),
                QString());
        const QString plain = original(QStringLiteral("plain.mov"));
        ASSERT_EQ(
            makeCameraClip(plain, { ltcOn(1, 0, ltcAt(10, 3, 0, 0)) }, 2, QStringLiteral("01:03:00:00")),
            QString());
        const QStringList remux { "-i", plain, "-c", "copy", "-timecode", "01:03:00:00", "-movflags",
            "+faststart", original(QStringLiteral("fast.mov")) };
        QString error;
        ASSERT_TRUE(kestrune::test::ffmpeg(remux, &error)) << error.toStdString();
        writeWav(original(QStringLiteral("rec.wav")), ltcOn(1, 0, ltcAt(10, 4, 0, 0)), 2,
            timeReferenceAt(4 * 3600));
        writeWav(original(QStringLiteral("snd.wav")), std::vector<ChannelContent>(2), 1,
            timeReferenceAt(10 * 3600 + 0.5));
    }
    static void TearDownTestSuite()
    {
        delete originals;
        originals = nullptr;
    }
    static QString original(const QString &name) { return QDir(originals->path()).filePath(name); }

    QString path(const QString &name) const { return work.filePath(name); }
    // a copy of the original `name` at `to`
    QString copy(const QString &name, const QString &to)
    {
        const QString p = path(to);
        QDir().mkpath(QFileInfo(p).path());
        EXPECT_TRUE(QFile::copy(original(name), p)) << to.toStdString();
        return p;
    }

    QTemporaryDir work;
    static inline QTemporaryDir *originals = nullptr;
};

// (a) and (d) on the command line: the damaged files among good ones, from intake to
// render and the rewrite of both lists.
TEST_F(DamagedMedia, DamagedFilesAmongGoodOnesFromIntakeToRenderAndRewrite)
{
    const QByteArray cam = readFile(original("cam2.mov"));
    const auto [moovAt, moovSize] = atomAt(cam, "moov");
    const QByteArray fast = readFile(original("fast.mov"));
    const auto [mdatAt, mdatSize] = atomAt(fast, "mdat");
    ASSERT_GT(moovAt, 0);
    ASSERT_GT(mdatAt, 0);

    const struct {
        const char *name; // in the folder of the LTC clips ("ltc/") or of the clips to sync ("snd/")
        QByteArray bytes;
        const char *intake; // the reason the intake names, nullptr: taken in
        const char *alter; // the reason the rewrite names; "": the file is rewritten
        const char *render = nullptr; // in the note of its render, which is written
    } damaged[] = {
        // the recording stopped in the media data: the movie atom at the end never came
        { "ltc/cutmdat.mov", cam.left(moovAt / 2), "no \"moov\" atom", nullptr },
        { "ltc/cutmoov.mov", cam.left(moovAt + moovSize / 2), "cut off", nullptr },
        // the movie atom in front holds, the media data it points at is half gone
        { "ltc/fastcut.mov", fast.left(mdatAt + mdatSize / 2), nullptr, "incomplete atom", "cut short" },
        { "ltc/zero.wav", QByteArray(), "not a WAV file", nullptr },
        { "ltc/header.wav", headerOnlyWav(0), nullptr, "no \"bext\" chunk appended" },
        { "ltc/claims.wav", headerOnlyWav(96000), nullptr, "no \"bext\" chunk appended" },
        // clips to sync: an empty one and one with a header only, inside the first camera's span
        { "snd/zero.wav", QByteArray(), "not a WAV file", nullptr },
        // a recording without samples is still a recording: it gets its new start
        { "snd/header.wav", headerOnlyWav(0, 10 * 3600 + 1), nullptr, "" },
    };
    const QString cam1 = copy("cam1.mov", "ltc/cam1.mov");
    const QString cam3 = copy("cam3.mov", "ltc/cam3.mov");
    const QString snd = copy("snd.wav", "snd/snd.wav");
    for (const auto &d : damaged)
        ASSERT_TRUE(writeFile(path(d.name), d.bytes)) << d.name;
    std::map<QString, QByteArray> before = checksums(work.path());

    // the clips to sync first, then the cameras (matched on LTC, both at once are refused)
    CliRun r = runCli({ "sync", "--ltc", path("ltc"), "--slaves", path("snd"), "--render", path("out"),
        "--patch", "video 1,BWF 1", "--alter-slaves" });
    const CliRun cams = runCli({ "sync", "--ltc", path("ltc"), "--alter-ltc" });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(cams.status, 1);
    r.err += cams.err;
    for (const json &o : cams.out.value("altered", json::array()))
        r.out["altered"].push_back(o);
    SCOPED_TRACE(r.err.toStdString());
    SCOPED_TRACE(r.out.dump(1));

    // the good clips go on: scanned, rendered, rewritten
    const json ltc = r.out["ltcClips"];
    EXPECT_EQ(entryFor(ltc, "file", cam1).value("ltc", ""), "10:00:00:00");
    EXPECT_EQ(entryFor(ltc, "file", cam3).value("ltc", ""), "10:02:00:00");
    for (const QString &good : { cam1, cam3 }) {
        EXPECT_EQ(entryFor(r.out["renders"], "clip", good).value("ok", false), true) << good.toStdString();
        EXPECT_EQ(entryFor(r.out["altered"], "file", good).value("altered", false), true)
            << good.toStdString();
    }
    EXPECT_EQ(entryFor(r.out["altered"], "file", snd).value("altered", false), true);

    for (const auto &d : damaged) {
        const QString file = path(d.name);
        SCOPED_TRACE(d.name);
        const bool isLtc = QString::fromLatin1(d.name).startsWith("ltc/");
        const json listed = entryFor(isLtc ? r.out["ltcClips"] : r.out["slaves"], "file", file);
        const json alter = entryFor(r.out["altered"], "file", file);
        if (!d.alter || *d.alter) {
            EXPECT_EQ(checksums(work.path())[file], before[file]) << "the damaged file changed";
            EXPECT_TRUE(r.err.contains(file)) << "the file is not named";
        }
        if (d.intake) {
            // one line names the file and the reason
            EXPECT_TRUE(r.err.contains(QRegularExpression(QRegularExpression::escape(file + ": ") + ".*"
                + QRegularExpression::escape(QString::fromLatin1(d.intake)))));
            EXPECT_TRUE(listed.is_null());
            continue;
        }
        ASSERT_FALSE(listed.is_null()) << "not taken in";
        if (d.alter && !*d.alter) {
            EXPECT_EQ(alter.value("altered", false), true);
        } else if (d.alter) {
            EXPECT_EQ(alter.value("altered", true), false);
            EXPECT_NE(alter.value("why", "").find(d.alter), std::string::npos);
        }
        if (isLtc) {
            // rendered, or reported with a reason and no file left behind
            const json job = entryFor(r.out["renders"], "clip", file);
            ASSERT_FALSE(job.is_null()) << "no render reported";
            if (d.render) {
                EXPECT_EQ(job.value("ok", false), true);
                EXPECT_NE(job.value("note", "").find(d.render), std::string::npos);
            } else if (!job.value("ok", false)) {
                EXPECT_FALSE(job.value("why", "").empty());
                EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(job.value("output", ""))));
            }
        }
    }
}

// (b) in the session: after intake one camera file is deleted and another turns to
// garbage; the scan names both with FFmpeg's reason and reads the others; the rewrite
// names both among the files not altered and leaves the garbage as it is.
TEST_F(DamagedMedia, FilesThatVanishOrTurnToGarbageBetweenIntakeAndScan)
{
    const QString cam1 = copy("cam1.mov", "ltc/cam1.mov");
    const QString gone = copy("cam2.mov", "ltc/cam2.mov");
    const QString garbage = copy("cam3.mov", "ltc/cam3.mov");
    const QString rec = copy("rec.wav", "ltc/rec.wav");
    Fixture fx;
    Session &s = *fx.session;
    ASSERT_TRUE(s.takeInLtcClips({ cam1, gone, garbage, rec }).isEmpty());
    ASSERT_TRUE(fx.waitForProbes());

    ASSERT_TRUE(QFile::remove(gone));
    QByteArray noise(static_cast<qsizetype>(QFileInfo(garbage).size()), '\0');
    for (qsizetype i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 7919 + 13) % 251);
    ASSERT_TRUE(writeFile(garbage, noise));
    const std::map<QString, QByteArray> before = checksums(work.path());

    ASSERT_TRUE(fx.scan());
    const QString statuses = fx.statuses.join('\n');
    SCOPED_TRACE(statuses.toStdString());
    // FFmpeg's own reason for each file
    const struct {
        const char *name;
        const char *why;
    } failures[] = { { "cam2.mov", "No such file or directory" }, { "cam3.mov", "Invalid data found" } };
    for (const auto &f : failures)
        EXPECT_TRUE(statuses.contains(QRegularExpression(
            QStringLiteral("FFmpeg could not extract the audio of %1: .*%2").arg(f.name, f.why))))
            << f.name;
    ASSERT_EQ(s.todolist.size(), 4u);
    const char *found[] = { "10:00:00:00", nullptr, nullptr, "10:04:00:00" };
    for (size_t k = 0; k < 4; ++k) {
        const ClipInfo &c = *s.todolist[k];
        SCOPED_TRACE(c.fn.toStdString());
        if (found[k]) {
            EXPECT_FALSE(c.ltcguessed);
            EXPECT_EQ(Timecode::fromSeconds(QStringLiteral("25"), c.ltcSecs).toString(), found[k]);
        } else {
            EXPECT_TRUE(c.ltcguessed || c.ltcSecs < 0); // not read: at most guessed from a neighbour
        }
    }

    const AlterReport r = s.alterTCclips();
    ASSERT_EQ(r.outcomes.size(), 4);
    EXPECT_TRUE(r.outcomes[0].result.altered) << r.outcomes[0].result.why.toStdString();
    EXPECT_TRUE(r.outcomes[3].result.altered) << r.outcomes[3].result.why.toStdString();
    EXPECT_EQ(checksums(work.path())[garbage], before.at(garbage));
    EXPECT_FALSE(QFileInfo::exists(gone));
    // the two altered files are back in the list; the other two are named with FFmpeg's
    // reason among the files not altered, and nowhere as altered
    const QString message = alterMessage(QString::fromLatin1(kAlterLtcDone), r);
    SCOPED_TRACE(message.toStdString());
    EXPECT_EQ(s.todolist.size(), 2u);
    EXPECT_TRUE(r.notTakenIn.isEmpty());
    for (int k : { 1, 2 }) {
        EXPECT_FALSE(r.outcomes[k].result.altered);
        EXPECT_TRUE(r.outcomes[k].result.why.contains(QLatin1String(failures[k - 1].why)));
        EXPECT_TRUE(
            message.contains(QStringLiteral("%1: %2").arg(failures[k - 1].name, r.outcomes[k].result.why)));
    }
}

// (c) a card that cannot be written, on the command line: every file of both lists is
// named as not altered, a revert is refused, and no byte changes. Root writes whatever
// the permissions say, so as root the command runs as "nobody".
TEST_F(DamagedMedia, ReadOnlyCard)
{
    const QString cam1 = copy("cam1.mov", "card/ltc/cam1.mov");
    const QString cam2 = copy("cam2.mov", "card/ltc/cam2.mov");
    const QString rec = copy("rec.wav", "card/ltc/rec.wav");
    const QString snd = copy("snd.wav", "card/snd/snd.wav");
    // a recording without "bext": taking it in would write one
    const QString plain = path("card/snd/plain.wav");
    writeWav(plain, std::vector<ChannelContent>(1), 1);
    // cam1 has been rewritten before: it holds a backup movie to bring back
    const CliRun first = runCli({ "sync", "--ltc", cam1, "--alter-ltc" });
    ASSERT_EQ(first.status, 0) << first.err.toStdString();

    QStringList asUser;
    if (::geteuid() == 0) {
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            GTEST_SKIP() << "running as root without setpriv: the card cannot be made read-only";
        asUser = { setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--" };
        QFile::setPermissions(work.path(),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                | QFile::ReadOther | QFile::ExeOther);
    }
    QStringList all { path("card") };
    QDirIterator it(path("card"), QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        all << it.next();
    auto setWritable = [&](bool writable) {
        for (const QString &p : all) {
            QFile::Permissions perms = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
            if (QFileInfo(p).isDir())
                perms |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
            if (writable)
                perms |= QFile::WriteOwner;
            QFile::setPermissions(p, perms);
        }
    };
    setWritable(false);
    struct Restore {
        std::function<void()> f;
        ~Restore() { f(); }
    } restore { [&] { setWritable(true); } };
    const kestrune::test::ToolRun probe
        = kestrune::test::runTool(asUser.isEmpty() ? QStringLiteral("/usr/bin/test") : asUser.first(),
            (asUser.isEmpty() ? QStringList() : asUser.mid(1) + QStringList { "/usr/bin/test" })
                + QStringList { "-w", cam2 },
            10000);
    ASSERT_NE(probe.status, -1) << probe.err.toStdString();
    if (probe.status == 0)
        GTEST_SKIP() << "the read-only card can still be written here";
    const std::map<QString, QByteArray> before = checksums(path("card"));

    CliRun sync = runCli({ "sync", "--ltc", path("card/ltc"), "--slaves", path("card/snd"), "--alter-slaves" }, asUser);
    const CliRun cams = runCli({ "sync", "--ltc", path("card/ltc"), "--alter-ltc" }, asUser);
    EXPECT_EQ(cams.status, 1);
    for (const json &o : cams.out.value("altered", json::array()))
        sync.out["altered"].push_back(o);
    sync.err += cams.err;
    const CliRun revert = runCli({ "revert", path("card/ltc") }, asUser);
    SCOPED_TRACE(sync.err.toStdString() + revert.err.toStdString());
    SCOPED_TRACE(sync.out.dump(1) + revert.out.dump(1));
    EXPECT_EQ(sync.status, 1);
    EXPECT_EQ(revert.status, 1);
    const struct {
        QString file;
        const json &list;
        const char *key;
        const char *why;
    } cases[] = {
        { cam1, sync.out["altered"], "altered", "not writable" },
        { cam2, sync.out["altered"], "altered", "not writable" },
        { rec, sync.out["altered"], "altered", "cannot be opened for writing" },
        { snd, sync.out["altered"], "altered", "cannot be opened for writing" },
        { cam1, revert.out, "reverted", "not writable" },
        { cam2, revert.out, "reverted", "no backup movie" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file.toStdString() + " " + c.key);
        const json o = entryFor(c.list, "file", c.file);
        EXPECT_EQ(o.value(c.key, true), false);
        EXPECT_NE(o.value("why", "").find(c.why), std::string::npos);
    }
    // the recording without "bext" is taken in all the same, and left alone
    EXPECT_FALSE(entryFor(sync.out["slaves"], "file", plain).is_null());
    EXPECT_EQ(checksums(path("card")), before);
}

// (c) the card turns read-only once the files are open: every write, cut and sync of an
// edit fails. Nothing may change, and the next file is tried.
TEST_F(DamagedMedia, CardThatStopsTakingWritesDuringTheEdit)
{
    const QString cam1 = copy("cam1.mov", "card/cam1.mov");
    const QString cam2 = copy("cam2.mov", "card/cam2.mov");
    Fixture fx;
    Session &s = *fx.session;
    auto takeIn = [&] {
        s.clearLtcClips();
        ASSERT_TRUE(s.takeInLtcClips({ cam1, cam2 }).isEmpty());
        ASSERT_TRUE(fx.waitForProbes());
        for (const auto &c : s.todolist)
            c->ltcrange = { 36000, 36002 };
    };
    takeIn();
    ASSERT_EQ(s.alterTCclips().altered(), 2); // both hold a backup now
    takeIn();
    const std::map<QString, QByteArray> before = checksums(path("card"));

    QStringList tried;
    const ScopedWriteHook readOnly([&](const WriteStep &step) {
        tried << QFileInfo(step.path).fileName();
        return WriteVerdict { WriteVerdict::Fail, 0 };
    });
    const AlterReport altered = s.alterTCclips();
    takeIn();
    const AlterReport reverted = s.revertClips();
    for (const AlterReport *r : { &altered, &reverted }) {
        ASSERT_EQ(r->outcomes.size(), 2);
        for (const AlterOutcome &o : r->outcomes) {
            EXPECT_FALSE(o.result.altered) << o.path.toStdString();
            EXPECT_TRUE(o.result.why.contains(QLatin1String("failed"))
                || o.result.why.contains(QLatin1String("could not be written")))
                << o.result.why.toStdString();
        }
    }
    EXPECT_TRUE(tried.contains("cam1.mov") && tried.contains("cam2.mov")) << tried.join(' ').toStdString();
    EXPECT_EQ(checksums(path("card")), before);
}

// (e) FFmpeg killed in the middle of the extraction of one clip and of the render of
// another (a stand-in FFmpeg, given as the FFmpeg to use, kills itself): each is named,
// the other clips are scanned and rendered, no unfinished render is left, and the
// originals do not change.
TEST_F(DamagedMedia, FFmpegKilledInTheMiddleOfAScanAndARender)
{
    for (const char *name : { "cam1.mov", "cam2.mov", "cam3.mov" })
        copy(QString::fromLatin1(name), QStringLiteral("ltc/") + QString::fromLatin1(name));
    const QString wrapper = path("ffmpeg-killed.sh");
    // It kills FFmpeg 0.2 s after the file FFmpeg writes has appeared; "-re" makes such a run
    // last as long as the clip (two seconds).
    QByteArray script = "#!/bin/sh\n"
                        "watch=\n"
                        "for a in \"$@\"; do\n"
                        "  case \"$a\" in\n"
                        "    *cam2_bkwTmp.wav) watch=\"$a\";;\n"
                        "    reel_name=cam3) watch='OUTPUT';;\n"
                        "  esac\n"
                        "done\n"
                        "if [ -n \"$watch\" ]; then\n"
                        "  (for i in $(seq 100); do\n"
                        "     if [ -e \"$watch\" ]; then sleep 0.2; kill -9 $$; break; fi; sleep 0.02\n"
                        "   done) </dev/null >/dev/null 2>&1 &\n"
                        "  exec 'FFMPEG' -re \"$@\"\n"
                        "fi\n"
                        "exec 'FFMPEG' \"$@\"\n";
    script.replace("FFMPEG", kestrune::test::ffmpegProgram().toUtf8())
        .replace("OUTPUT", path("out/cam3.mov").toUtf8());
    ASSERT_TRUE(writeFile(wrapper, script));
    QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(writeFile(
        path("prefs.json"), QByteArray::fromStdString(json { { "FFmpeg", wrapper.toStdString() }, { "extractWith", "ffmpeg" } }.dump())));
    const std::map<QString, QByteArray> before = checksums(path("ltc"));

    const CliRun r
        = runCli({ "sync", "--prefs", path("prefs.json"), "--ltc", path("ltc"), "--render", path("out"),
            "--patch", "video 1" });
    SCOPED_TRACE(r.err.toStdString());
    SCOPED_TRACE(r.out.dump(1));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("FFmpeg could not extract the audio of cam2.mov: crashed"));
    const json ltc = r.out["ltcClips"];
    EXPECT_EQ(entryFor(ltc, "file", path("ltc/cam1.mov")).value("ltc", ""), "10:00:00:00");
    EXPECT_EQ(entryFor(ltc, "file", path("ltc/cam3.mov")).value("ltc", ""), "10:02:00:00");
    EXPECT_EQ(entryFor(ltc, "file", path("ltc/cam2.mov")).value("guessed", false), true);

    for (const char *name : { "cam1.mov", "cam2.mov" })
        EXPECT_EQ(entryFor(r.out["renders"], "clip", QString::fromLatin1(name)).value("ok", false), true)
            << name;
    const json killed = entryFor(r.out["renders"], "clip", QStringLiteral("cam3.mov"));
    EXPECT_EQ(killed.value("ok", true), false);
    EXPECT_NE(killed.value("why", "").find("crashed"), std::string::npos);
    EXPECT_TRUE(r.err.contains("cam3.mov: not rendered: crashed"));
    EXPECT_FALSE(QFileInfo::exists(path("out/cam3.mov")));
    EXPECT_EQ(checksums(path("ltc")), before);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
