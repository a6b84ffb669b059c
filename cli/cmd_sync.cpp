// kestrune-cli sync: the window's whole road on the command line. Both clip lists are
// taken in as a drop takes them, probed, the LTC clips scanned, the clips without LTC
// guessed, the slaves matched; the result is printed as one JSON object.

#include "clisession.h"
#include "commands.h"

#include "export/timelines.h"
#include "export/xmeml.h"
#include "ltc/ltcbreaks.h"
#include "media/cliptexts.h"
#include "prefs/prefkeys.h"

#include <QFileInfo>
#include <nlohmann/json.hpp>

namespace kestrune::cli {

namespace {

    using ordered_json = nlohmann::ordered_json;

    std::string utf8(const QString &s)
    {
        return s.toStdString();
    }

    // A text, or -1 where the program holds none.
    ordered_json textOrNone(const std::optional<QString> &v)
    {
        if (!v || *v == QLatin1String(kNoRate))
            return -1;
        return utf8(*v);
    }

    ordered_json ltcClipJson(const ClipInfo &c, const QString &rate)
    {
        const TableRow row = ltcTableRow(c, rate);
        ordered_json o;
        o["file"] = utf8(c.fullpath);
        o["tc"] = utf8(row.text[1]);
        o["ltc"] = utf8(row.text[2]);
        o["duration"] = utf8(row.text[3]);
        o["fps"] = utf8(row.text[4]);
        o["numchan"] = c.numchan;
        o["ltcSecs"] = c.ltcSecs;
        o["ltcfps"] = textOrNone(c.ltcfps);
        o["ub"] = textOrNone(c.ub);
        o["ltcTrack"] = c.ltcTrack;
        o["guessed"] = c.ltcguessed;
        o["fpsMismatch"] = c.ltcfpsmismatch;
        o["breaks"] = exportbreaks(c.breaklist);
        return o;
    }

    ordered_json slaveJson(const ClipInfo &c, const QString &rate)
    {
        const TableRow row = slaveTableRow(c, rate);
        ordered_json o;
        o["file"] = utf8(c.fullpath);
        o["tc"] = utf8(row.text[1]);
        o["newTc"] = utf8(row.text[2]);
        o["duration"] = utf8(row.text[3]);
        o["fps"] = utf8(row.text[4]);
        o["numchan"] = c.numchan;
        o["newsamasseconds"] = c.newsamasseconds;
        o["guessed"] = c.ltcguessed;
        return o;
    }

    // One file's outcome: {"file", "altered": true, "timecode"} or {"file", "altered": false,
    // "why"}. `notTakenIn`, when not empty, says why an altered file could not be taken in again.
    ordered_json alterJson(const AlterOutcome &o, const QString &notTakenIn = QString())
    {
        ordered_json j;
        j["file"] = utf8(o.path);
        j["altered"] = o.result.altered;
        if (o.result.altered)
            j["timecode"] = utf8(o.result.timecode);
        else
            j["why"] = utf8(o.result.why);
        if (!notTakenIn.isEmpty()) {
            j["takenInAgain"] = false;
            j["why"] = utf8(notTakenIn);
        }
        return j;
    }

    // Appends every file of `report` to `out`; false when a file was not altered or could
    // not be taken in again.
    bool appendAlterReport(ordered_json &out, const AlterReport &report, const CommandArgs &cl)
    {
        bool allWell = true;
        for (const AlterOutcome &o : report.outcomes) {
            QString notTakenIn;
            for (const AlterOutcome &n : report.notTakenIn)
                if (n.path == o.path)
                    notTakenIn = n.result.why;
            if (!o.result.altered)
                cl.warn(QStringLiteral("%1: not altered: %2").arg(o.path, o.result.why));
            else if (!notTakenIn.isEmpty())
                cl.warn(QStringLiteral("%1: altered, but not taken in again: %2").arg(o.path, notTakenIn));
            allWell = allWell && o.result.altered && notTakenIn.isEmpty();
            out.push_back(alterJson(o, notTakenIn));
        }
        return allWell;
    }

    // The media files among `paths` (folders with all their subfolders); a path that
    // does not exist is a usage error.
    QStringList clipFiles(const CommandArgs &cl, const QStringList &paths)
    {
        for (const QString &p : paths)
            if (!QFileInfo::exists(p))
                cl.fail(QStringLiteral("no such file or folder: %1").arg(p));
        if (paths.isEmpty())
            return {};
        const std::optional<FoundFiles> found = getfiles(paths, true);
        return found ? found->files : QStringList();
    }

    int sync(const CommandArgs &cl)
    {
        // options first: a bad one ends the command before any file is touched
        const std::optional<QString> prefsFile = cl.value(QStringLiteral("prefs"));
        const std::optional<QString> rate = cl.projectRate(QStringLiteral("rate"));
        const std::optional<QString> ltcFps = cl.oneOf(QStringLiteral("ltc-fps"), tableTexts(kLtcRates));
        const std::optional<QString> from = cl.oneOf(QStringLiteral("start-from"),
            { QStringLiteral("start"), QStringLiteral("middle"), QStringLiteral("end") });
        const std::optional<qint64> duration = cl.wholeNumber(
            QStringLiteral("scan-duration"), 2, 86400, QStringLiteral("a number of seconds (2 or more)"));
        const std::optional<bool> matchOnLtc = cl.onOff(QStringLiteral("match-on-ltc"));
        const std::optional<double> offset = cl.number(QStringLiteral("offset"));
        const std::optional<double> masterOffset = cl.number(QStringLiteral("master-offset"));
        const bool alterLtc = cl.isSet(QStringLiteral("alter-ltc"));
        const bool alterSlaves = cl.isSet(QStringLiteral("alter-slaves"));
        if (!cl.positionals().isEmpty())
            cl.fail(QStringLiteral("give the clips with --ltc PATH and --slaves PATH"));
        const QStringList ltcFiles = clipFiles(cl, cl.values(QStringLiteral("ltc")));
        const QStringList slaveFiles = clipFiles(cl, cl.values(QStringLiteral("slaves")));

        std::unique_ptr<CliSession> made;
        try {
            made = std::make_unique<CliSession>(prefsFile.value_or(QString()));
        } catch (const std::exception &e) {
            return cl.error(QString::fromLocal8Bit(e.what()));
        }
        CliSession &cs = *made;
        Prefs &prefs = cs.prefs;
        if (rate)
            prefs.setText(prefkey::colorsystem, *rate);
        if (ltcFps)
            prefs.setText(prefkey::ltcfps, *ltcFps);
        if (from)
            prefs.setText(prefkey::startfrom, QStringLiteral("Search from ") + *from);
        if (duration)
            prefs.setText(prefkey::scanduration, QString::number(*duration));
        if (cl.isSet(QStringLiteral("expect-breaks")))
            prefs.set(prefkey::expectBreaks, true);
        if (matchOnLtc)
            prefs.set(prefkey::matchOnLTC, *matchOnLtc);
        if (cl.isSet(QStringLiteral("ub-must-match")))
            prefs.set(prefkey::userbitsMustMatch, true);
        if (offset)
            prefs.set(prefkey::offset, *offset);
        if (masterOffset)
            prefs.set(prefkey::masteroffset, *masterOffset);
        const QString projectRate = prefs.text(prefkey::colorsystem);

        Session &s = *cs.session;
        int failures = 0;
        QObject::connect(&s, &Session::probeFailedFor, [&](ClipInfo *clip, const QString &why) {
            cl.warn(QStringLiteral("%1: %2").arg(clip->fullpath, why));
            ++failures;
        });
        QObject::connect(&s, &Session::warning, [&](const QString &text) {
            cl.warn(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
        });
        QObject::connect(&s, &Session::status, [&](const QString &text) {
            // the status texts that explain a clip's outcome; the rest is the window's progress
            if (text.startsWith(QLatin1String("FFmpeg could not"))
                || text.startsWith(QLatin1String("The break reports")))
                cl.warn(text);
        });
        const int ltcCount = static_cast<int>(ltcFiles.size());
        QObject::connect(&s, &Session::clipScanned, [&](int index, ClipInfo *clip) {
            const QString found = clip->ltcSecs > -1 && clip->ltcrange[0] != -1
                ? ltcTableRow(*clip, projectRate).text[2] + QStringLiteral(" @")
                    + clip->ltcfps.value_or(QString())
                : QStringLiteral("no LTC");
            cl.warn(QStringLiteral("scanned %1/%2 %3: %4")
                        .arg(index + 1)
                        .arg(ltcCount)
                        .arg(clip->fullpath, found));
        });

        QList<SkippedFile> skipped = s.takeInLtcClips(ltcFiles);
        skipped += s.takeInSlaveClips(slaveFiles);
        for (const SkippedFile &f : skipped)
            cl.warn(QStringLiteral("%1: %2").arg(f.path, f.why));
        cs.waitForProbes();
        s.applyOffset();

        if (s.todolist.empty()) {
            cl.warn(QStringLiteral("no LTC clips loaded"));
            return 1;
        }
        cs.scanAndWait();

        ordered_json out;
        std::optional<TimelineResult> timelines;
        if (const std::optional<QString> xml = cl.value(QStringLiteral("xml"))) {
            // never a question on the command line: a rate mismatch is a warning
            if (clipRateDiffers(s.todolist, projectRate))
                cl.warn(QStringLiteral("warning: the clips' frame rate differs from the project rate %1")
                            .arg(projectRate));
            timelines = writeTimelines(s.todolist, s.otherlist, s.matchlist, projectRate,
                prefs.flag(prefkey::matchOnLTC), QFileInfo(*xml).absoluteFilePath());
            if (!timelines->fcpxmlError.isEmpty())
                cl.warn(timelines->fcpxmlError);
            if (!timelines->xmlError.isEmpty())
                cl.warn(timelines->xmlError);
            if (!timelines->cleanedMessage.isEmpty())
                cl.warn(QString(timelines->cleanedMessage).replace(QLatin1Char('\n'), QLatin1Char(' ')));
        }
        out["ltcClips"] = ordered_json::array();
        for (const auto &c : s.todolist)
            out["ltcClips"].push_back(ltcClipJson(*c, projectRate));
        out["slaves"] = ordered_json::array();
        for (const auto &c : s.otherlist)
            out["slaves"].push_back(slaveJson(*c, projectRate));
        out["matchlist"] = ordered_json::array();
        for (const QList<int> &entry : s.matchlist)
            out["matchlist"].push_back(ordered_json(std::vector<int>(entry.begin(), entry.end())));
        if (timelines) {
            auto pathOrNull
                = [](const QString &p) { return p.isEmpty() ? ordered_json() : ordered_json(utf8(p)); };
            out["xml"] = pathOrNull(timelines->xmlPath);
            out["fcpxml"] = pathOrNull(timelines->fcpxmlPath);
        }

        // The found starts into the originals, after the lists above were reported: each
        // command empties its list and takes the files in again, without scan results.
        // The slaves go first: taking the LTC clips in again rematches the slaves against
        // clips that have not been scanned, which would leave every slave without a start.
        bool allAltered = true;
        if (alterLtc || alterSlaves) {
            ordered_json slaveOutcomes = ordered_json::array();
            if (alterSlaves)
                allAltered = appendAlterReport(slaveOutcomes, s.alterSlaveClips(), cl) && allAltered;
            ordered_json altered = ordered_json::array();
            if (alterLtc)
                allAltered = appendAlterReport(altered, s.alterTCclips(), cl) && allAltered;
            for (ordered_json &o : slaveOutcomes)
                altered.push_back(std::move(o));
            out["altered"] = std::move(altered);
            cs.waitForProbes(); // the files taken in again are read: one that cannot be is reported
        }

        printLine(QByteArray::fromStdString(out.dump(2)));
        const bool written = !timelines || timelines->ok();
        return skipped.isEmpty() && failures == 0 && written && allAltered ? 0 : 1;
    }

} // namespace

int runSync(const QStringList &args)
{
    CommandArgs cl(QStringLiteral("sync"),
        QStringLiteral(
            "Take in LTC clips and clips to sync (files and folders, searched with all\n"
            "subfolders), scan the LTC clips for LTC, guess the clips without it from their\n"
            "neighbours and match the slaves, as the window does; prints one JSON object\n"
            "{\"ltcClips\", \"slaves\", \"matchlist\"}. Progress goes to standard error, one line per\n"
            "clip. Exit status 1 when there is no LTC clip or a file could not be read.\n"
            "\n"
            "--alter-ltc and --alter-slaves then write the starts found into the files\n"
            "themselves, without a question, as \"Alter LTC clips\" and \"Alter Slave clips\" do\n"
            "(QuickTime-family files keep a backup that \"kestrune-cli revert\" brings back; MXF\n"
            "and WAV files keep none). The JSON then has \"altered\": per file {\"file\",\n"
            "\"altered\": true, \"timecode\"} or {\"file\", \"altered\": false, \"why\"}, the LTC\n"
            "clips first; an altered file that cannot be read again also has\n"
            "\"takenInAgain\": false and \"why\". \"ltcClips\" and \"slaves\" are the results\n"
            "before the change. Exit status 1 also when a file was not altered."));
    cl.addRepeatedOption(QStringLiteral("ltc"), QStringLiteral("PATH"),
        QStringLiteral("A clip with LTC, or a folder of them."));
    cl.addRepeatedOption(QStringLiteral("slaves"), QStringLiteral("PATH"),
        QStringLiteral("A clip to sync, or a folder of them."));
    cl.addOption(QStringLiteral("rate"), QStringLiteral("RATE"),
        QStringLiteral("Project frame rate: %1.").arg(tableTexts(kProjectRates).join(QLatin1Char(' '))));
    cl.addOption(QStringLiteral("ltc-fps"), QStringLiteral("RATE"),
        QStringLiteral("The LTC rate to expect: %1.").arg(tableTexts(kLtcRates).join(QLatin1Char(' '))));
    cl.addOption(QStringLiteral("start-from"), QStringLiteral("WHERE"),
        QStringLiteral("Where to scan each clip: start, middle or end."));
    cl.addOption(
        QStringLiteral("scan-duration"), QStringLiteral("N"), QStringLiteral("Seconds to scan (2 or more)."));
    cl.addFlag(QStringLiteral("expect-breaks"),
        QStringLiteral(
            "Scan whole clips and report LTC breaks (writes the .json and .xml reports next to them)."));
    cl.addOption(QStringLiteral("match-on-ltc"), QStringLiteral("on|off"),
        QStringLiteral("on: the slaves' clocks run on LTC time; off: on the LTC clips' own clocks."));
    cl.addFlag(
        QStringLiteral("ub-must-match"), QStringLiteral("Match only slaves with the LTC clip's user bits."));
    cl.addOption(
        QStringLiteral("offset"), QStringLiteral("S"), QStringLiteral("Seconds added to the slaves' times."));
    cl.addOption(QStringLiteral("master-offset"), QStringLiteral("S"),
        QStringLiteral("Seconds added to the LTC found."));
    cl.addOption(QStringLiteral("xml"), QStringLiteral("OUT.xml"),
        QStringLiteral("Also write the timelines: OUT.xml (FCP7 XML) and OUT.fcpxml (FCPXML 1.8), as \"Make "
                       "XML\" does."));
    cl.addFlag(QStringLiteral("alter-ltc"),
        QStringLiteral("Write the LTC found into the LTC clips as their timecode (changes the originals)."));
    cl.addFlag(QStringLiteral("alter-slaves"),
        QStringLiteral("Write the start the matching gave each clip to sync into it as its timecode "
                       "(changes the originals; unmatched clips are left alone)."));
    cl.addOption(QStringLiteral("prefs"), QStringLiteral("FILE"),
        QStringLiteral("Start from this preferences file instead of the defaults (it is never written)."));
    return cl.run(args, [&] { return sync(cl); });
}

} // namespace kestrune::cli
