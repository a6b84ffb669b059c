// SPDX-License-Identifier: GPL-3.0-or-later
// kestrune-cli revert: brings back the movie a QuickTime-family file had before its
// timecode was rewritten, as "Revert Video TC" does, and reports the start timecode
// each file shows afterwards.

#include "alterwait.h"
#include "clisession.h"
#include "commands.h"

#include "media/clipinfo.h"
#include "media/intake.h"
#include "media/mediakind.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <nlohmann/json.hpp>

namespace kestrune::cli {

namespace {

    using ordered_json = nlohmann::ordered_json;

    struct RevertOutcome {
        bool reverted = false;
        std::optional<QString> timecode; // the start the file shows now (reverted files)
        QString why; // not reverted, or reverted but unreadable afterwards
    };

    // Why a file is not taken in for the revert; empty when it is. Checked before a record
    // is built: building one for a WAV file without "bext" would write into it.
    QString notRevertible(const QString &path)
    {
        const MediaKind *kind = mediaKindOf(path);
        if (!kind || !kind->keepsBackup)
            return QStringLiteral("not a QuickTime-family file (%1); no backup is kept").arg(backupExtensionsText());
        return {};
    }

    // What a reverted file shows now, read as the probe reads it.
    void readBack(ClipHost &host, const QString &path, RevertOutcome &out)
    {
        try {
            ClipInfo clip(host, path);
            if (!clip.probeBlocking())
                out.why = QStringLiteral("reverted, but it cannot be read now: ") + clip.probeError;
            else if (clip.tcFound)
                out.timecode = clip.tc;
        } catch (const ClipError &e) {
            out.why = QStringLiteral("reverted, but it cannot be read now: ") + e.why();
        }
    }

    // The files (QuickTime family) taken in as LTC clips and reverted as the session's
    // job, "Revert Video TC", one after the other; the outcome of each by its path. A stop
    // signal ends the job after the file being written.
    QHash<QString, RevertOutcome> revertAll(const CommandArgs &cl, CliSession &cs, const QStringList &files)
    {
        QHash<QString, RevertOutcome> outcomes;
        Session &s = *cs.session;
        for (const SkippedFile &f : s.takeInLtcClips(files))
            outcomes[f.path].why = f.why;
        for (const auto &clip : s.todolist)
            // (a file reverted before is refused by the revert itself: it shows its original
            // movie again, and bringing the rewritten one back would undo the revert)
            if (clip->parsed.hasbackup.isEmpty())
                outcomes[clip->fullpath].why = QStringLiteral("no backup movie to bring back");
        const std::optional<AlterReport> report = alterAndWait(
            cs, [](Session &session) { return session.startRevert(); },
            [&cl](int done, int total, const QString &clip) {
                cl.warn(QStringLiteral("Reverting %1 of %2: %3").arg(done + 1).arg(total).arg(clip));
            });
        for (const AlterOutcome &o : report ? report->outcomes : QList<AlterOutcome> {}) {
            RevertOutcome &out = outcomes[o.path];
            out.reverted = o.result.altered;
            if (!o.result.altered)
                out.why = o.result.why;
            else
                readBack(*cs.session, o.path, out);
        }
        return outcomes;
    }

    // The files to revert: files as given, folders searched with all subfolders for media
    // files; in command-line order (a folder's files sorted), each file once.
    QStringList revertFiles(const QStringList &paths)
    {
        QStringList files;
        QSet<QString> seen;
        auto add = [&](const QString &file) {
            if (!seen.contains(file)) {
                seen.insert(file);
                files.append(file);
            }
        };
        for (const QString &p : paths) {
            const QFileInfo info(p);
            if (!info.isDir()) {
                add(info.absoluteFilePath());
                continue;
            }
            if (const std::optional<FoundFiles> found = getfiles({ p }, true))
                for (const QString &f : found->files)
                    add(QFileInfo(f).absoluteFilePath());
        }
        return files;
    }

    int revert(const CommandArgs &cl)
    {
        const QStringList paths = cl.positionals();
        if (paths.isEmpty())
            cl.fail(QStringLiteral("give at least one file or folder"));
        for (const QString &p : paths)
            if (!QFileInfo::exists(p))
                cl.fail(QStringLiteral("no such file or folder: %1").arg(p));

        CliSession cs; // the host of the records: preferences (ffprobe) and the temporary folder
        StopSignals stops; // Ctrl+C: no file after the one being written
        cs.stopSignals = &stops;
        const QStringList files = revertFiles(paths);
        QStringList revertible;
        for (const QString &file : files)
            if (notRevertible(file).isEmpty())
                revertible.append(file);
        QHash<QString, RevertOutcome> outcomes = revertAll(cl, cs, revertible);
        ordered_json out = ordered_json::array();
        bool allReverted = true;
        for (const QString &file : files) {
            RevertOutcome r = outcomes.value(file);
            if (const QString why = notRevertible(file); !why.isEmpty())
                r.why = why;
            ordered_json o;
            o["file"] = file.toStdString();
            o["reverted"] = r.reverted;
            if (r.reverted)
                o["timecode"] = r.timecode ? ordered_json(r.timecode->toStdString()) : ordered_json();
            if (!r.why.isEmpty()) {
                o["why"] = r.why.toStdString();
                cl.warn(QStringLiteral("%1: %2").arg(file, r.why));
            }
            allReverted = allReverted && r.reverted && r.why.isEmpty();
            out.push_back(std::move(o));
        }
        printLine(QByteArray::fromStdString(out.dump(2)));
        if (cs.stopped()) {
            cl.warn(QStringLiteral("stopped"));
            return kStoppedStatus;
        }
        return allReverted ? 0 : 1;
    }

} // namespace

int runRevert(const QStringList &args)
{
    CommandArgs cl(QStringLiteral("revert"),
        QStringLiteral(
            "Bring back the movie each QuickTime-family file (%1) had before\n"
            "its timecode was rewritten (\"sync --alter-ltc\", \"--alter-slaves\" or the window's\n"
            "Alter buttons), as \"Revert Video TC\" does. No question is asked. Folders are\n"
            "searched with all subfolders for media files. MXF and WAV files keep no backup and\n"
            "are reported as not reverted. A file that already shows its original movie (reverted\n"
            "before) is left as it is and reported as not reverted.\n"
            "\n"
            "Prints one JSON array, one object per file in command-line order (a folder's files\n"
            "sorted): {\"file\", \"reverted\": true, \"timecode\"} with the start timecode the file\n"
            "shows now (null when it has none), or {\"file\", \"reverted\": false, \"why\"}.\n"
            "Exit status 1 when a file was not reverted (or cannot be read afterwards: then\n"
            "\"why\" says so), 2 when no path is given or a path does not exist (nothing is\n"
            "changed then). Progress goes to standard error. Ctrl+C (SIGINT) or SIGTERM stops\n"
            "after the file being reverted: the JSON lists the files after it as not reverted\n"
            "(\"why\": \"stopped before this file\"), then \"stopped\" goes to standard error\n"
            "and the status is 130.")
            .arg(backupExtensionsText()));
    cl.addPositional(
        QStringLiteral("PATH"), QStringLiteral("Media files and folders."), QStringLiteral("PATH..."));
    return cl.run(args, [&] { return revert(cl); });
}

} // namespace kestrune::cli
