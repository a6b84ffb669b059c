// SPDX-License-Identifier: GPL-3.0-or-later
// kestrune-cli probe: take media files and folders in as the window's intake
// does, probe them with ffprobe (at most 24 at a time) and print what the clip
// table shows for each, as a JSON array.

#include "recorderjson.h"
#include "clisession.h"
#include "commands.h"

#include "media/cliptexts.h"
#include "media/intake.h"
#include "prefs/prefkeys.h"
#include "prefs/prefs.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <nlohmann/json.hpp>

namespace kestrune::cli {

namespace {

    using ordered_json = nlohmann::ordered_json;

    // The command's work, once the options are declared and parsed.
    int probe(const CommandArgs &cl)
    {
        const QString rate
            = cl.projectRate(QStringLiteral("rate")).value_or(QLatin1String(kDefaultProjectRate));
        const QStringList paths = cl.positionals();
        if (paths.isEmpty())
            cl.fail(QStringLiteral("give at least one file or folder"));

        // Paths that do not exist are reported; the others are searched like a drop.
        struct Outcome {
            QString path;
            QString error;
        };
        QList<Outcome> missing;
        QStringList existing;
        for (const QString &p : paths) {
            if (QFileInfo::exists(p))
                existing.append(p);
            else
                missing.append({ QFileInfo(p).absoluteFilePath(), QStringLiteral("no such file or folder") });
        }

        CliSession cs;
        cs.prefs.setText(prefkey::colorsystem, rate);
        if (const auto how = extractWithOption(cl))
            cs.prefs.setText(prefkey::extractWith, *how);
        QObject::connect(cs.session.get(), &Session::probeFailedFor, [&cl](ClipInfo *clip, const QString &why) {
            cl.warn(QStringLiteral("%1: %2").arg(clip->fullpath, why));
        });
        ClipList &clips = cs.session->todolist;
        QList<SkippedFile> skipped;
        if (!existing.isEmpty()) {
            if (const auto found = getfiles(existing, true))
                skipped = takeIn(*cs.session, clips, found->files);
        }
        cs.waitForProbes();

        // One object per file, in the sorted order of the intake.
        std::vector<std::pair<QString, ordered_json>> rows;
        bool allRead = missing.isEmpty() && skipped.isEmpty();
        for (const auto &clip : clips) {
            const TableRow row = ltcTableRow(*clip, rate);
            ordered_json o;
            o["file"] = clip->fullpath.toStdString();
            // null for a file that gives no start timecode of its own
            o["tc"] = clip->tcFound ? ordered_json(row.text[1].toStdString()) : ordered_json();
            o["duration"] = row.text[3].toStdString();
            o["fps"] = row.text[4].toStdString();
            o["numchan"] = clip->numchan;
            ordered_json tracks = ordered_json::array();
            if (clip->tracklist)
                for (const TrackEntry &t : *clip->tracklist)
                    tracks.push_back(ordered_json::array({ t.spec.toStdString(), t.channels }));
            o["tracklist"] = tracks;
            o["range"] = ordered_json::array({ clip->range[0], clip->range[1] });
            addRecorderJson(o, clip->recorder);
            addRecordedJson(o, *clip);
            if (!clip->probeError.isEmpty()) {
                o["error"] = clip->probeError.toStdString();
                allRead = false;
            }
            o["status"] = row.status.toStdString();
            rows.emplace_back(clip->fullpath, std::move(o));
        }
        for (const SkippedFile &s : skipped) {
            cl.warn(QStringLiteral("%1: %2").arg(s.path, s.why));
            rows.emplace_back(
                s.path, ordered_json { { "file", s.path.toStdString() }, { "error", s.why.toStdString() } });
        }
        for (const Outcome &m : missing) {
            cl.warn(QStringLiteral("%1: %2").arg(m.path, m.error));
            rows.emplace_back(m.path,
                ordered_json { { "file", m.path.toStdString() }, { "error", m.error.toStdString() } });
        }
        std::stable_sort(
            rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        ordered_json out = ordered_json::array();
        for (auto &r : rows)
            out.push_back(std::move(r.second));
        printLine(QByteArray::fromStdString(out.dump(2)));
        return allRead ? 0 : 1;
    }

} // namespace

int runProbe(const QStringList &args)
{
    CommandArgs cl(QStringLiteral("probe"),
        QStringLiteral("Read the timecode, duration, rate and audio layout of media files and folders\n"
                       "(searched with all subfolders) as the clip table shows them; prints a JSON array.\n"
                       "Exit status 1 when a file cannot be read."));
    cl.addOption(QStringLiteral("rate"), QStringLiteral("RATE"),
        QStringLiteral("Project frame rate: %1 (default %2).")
            .arg(tableTexts(kProjectRates).join(QLatin1Char(' ')), QLatin1String(kDefaultProjectRate)));
    addExtractWithOption(cl);
    cl.addPositional(
        QStringLiteral("PATH"), QStringLiteral("Media files and folders."), QStringLiteral("PATH..."));
    return cl.run(args, [&] { return probe(cl); });
}

} // namespace kestrune::cli
