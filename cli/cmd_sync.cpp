// SPDX-License-Identifier: GPL-3.0-or-later
// kestrune-cli sync: the window's whole road on the command line. Both clip lists are
// taken in as a drop takes them, probed, the LTC clips scanned, the clips without LTC
// guessed, the slaves matched; the result is printed as one JSON object. With --render the
// matched clips are then rendered as "Render new" does, through the same render chain.

#include "recorderjson.h"
#include "alterwait.h"
#include "clisession.h"
#include "commands.h"

#include "export/timelines.h"
#include "export/xmeml.h"
#include "ltc/ltcbreaks.h"
#include "media/cliptexts.h"
#include "prefs/prefkeys.h"
#include "prefs/resources.h"
#include "render/renderchain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <cmath>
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

    // How the clip got its start, and for a placement by sound how sure and against what.
    void placedByJson(ordered_json &o, const ClipInfo &c, bool ltcList)
    {
        const QString how = placedBy(c, ltcList);
        o["placedBy"] = utf8(how);
        if (how == QLatin1String("sound")) {
            o["confidence"] = std::round(c.soundConfidence * 1000) / 1000;
            o["against"] = utf8(c.soundAgainst);
        }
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
        o["status"] = utf8(row.status);
        addRecorderJson(o, c.recorder);
        addRecordedJson(o, c);
        placedByJson(o, c, true);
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
        o["status"] = utf8(row.status);
        addRecorderJson(o, c.recorder);
        addRecordedJson(o, c);
        placedByJson(o, c, false);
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
    // does not exist is a usage error. `referenceFolder`, when given, receives the first
    // path if it is a folder, else the folder holding it.
    QStringList clipFiles(const CommandArgs &cl, const QStringList &paths, QString *referenceFolder = nullptr)
    {
        for (const QString &p : paths)
            if (!QFileInfo::exists(p))
                cl.fail(QStringLiteral("no such file or folder: %1").arg(p));
        if (paths.isEmpty())
            return {};
        const std::optional<FoundFiles> found = getfiles(paths, true);
        if (found && referenceFolder)
            *referenceFolder = QFileInfo(found->referenceFolder).absoluteFilePath();
        return found ? found->files : QStringList();
    }

    // ---- rendering

    // The texts of the window's "Rotate" and burn-in position boxes, in their order.
    const QStringList kRotations = { QStringLiteral("0"), QStringLiteral("flip"), QStringLiteral("90"),
        QStringLiteral("90 + flip"), QStringLiteral("-90"), QStringLiteral("-90 + flip"),
        QStringLiteral("180"), QStringLiteral("180 + flip") };
    const QStringList kBurninPositions = { QStringLiteral("Top Left"), QStringLiteral("Top Centre"),
        QStringLiteral("Top Right"), QStringLiteral("Bottom Left"), QStringLiteral("Bottom Centre"),
        QStringLiteral("Bottom Right") };
    // The preset a fresh start of the window selects (the first preset file by name).
    const char *const kFirstPreset = "H264 default AAC";

    // The render options as given; checked before any file is touched.
    struct RenderOptions {
        QString folder; // --render, absolute
        std::optional<QString> preset;
        std::optional<QString> rotate;
        bool burnin = false;
        std::optional<QString> burninpos;
        std::optional<qint64> fontsize;
        std::optional<bool> ltcForTC;
        std::optional<bool> retainSub;
        bool splitOnBreaks = false;
        std::optional<QStringList> patchlist; // all 16 slots
    };

    const QStringList kRenderOptionNames
        = { QStringLiteral("preset"), QStringLiteral("rotate"), QStringLiteral("burnin"),
              QStringLiteral("burnin-pos"), QStringLiteral("fontsize"), QStringLiteral("ltc-for-tc"),
              QStringLiteral("retain-sub"), QStringLiteral("split-on-breaks"), QStringLiteral("patch") };

    // "video 3,BWF 1,Omit": the outputs in order, each one of the patch boxes' choices;
    // fewer than 16 leave the rest "Omit". A source after "Omit" would be dropped (the
    // list ends there), so it is refused.
    QStringList patchOption(const CommandArgs &cl, const QString &text)
    {
        const QStringList choices = patchChoices();
        QStringList slots;
        for (const QString &part : text.split(QLatin1Char(','))) {
            const QString entry = part.trimmed();
            if (!choices.contains(entry))
                cl.fail(QStringLiteral(
                    "--patch: \"%1\" is not one of \"video 1\" ... \"video 16\", \"BWF 1\" ... "
                    "\"BWF 16\", \"Omit\"")
                            .arg(entry));
            slots << entry;
        }
        if (slots.size() > kPatchSlots)
            cl.fail(
                QStringLiteral("--patch names %1 outputs; there are %2").arg(slots.size()).arg(kPatchSlots));
        const qsizetype omit = slots.indexOf(QLatin1String(kOmit));
        for (qsizetype i = omit + 1; omit >= 0 && i < slots.size(); ++i)
            if (slots[i] != QLatin1String(kOmit))
                cl.fail(QStringLiteral("--patch: output %1 (\"%2\") follows \"Omit\", which ends the list")
                            .arg(i + 1)
                            .arg(slots[i]));
        return cascadeOmit(slots);
    }

    // nullopt without --render; the other render options without it are a usage error.
    std::optional<RenderOptions> renderOptions(const CommandArgs &cl)
    {
        const std::optional<QString> folder = cl.value(QStringLiteral("render"));
        if (!folder) {
            for (const QString &name : kRenderOptionNames)
                if (cl.isSet(name))
                    cl.fail(QStringLiteral("--%1 needs --render DIR").arg(name));
            return std::nullopt;
        }
        RenderOptions o;
        if (folder->isEmpty())
            cl.fail(QStringLiteral("--render needs a folder"));
        const QFileInfo info(*folder);
        if (info.exists() && !info.isDir())
            cl.fail(QStringLiteral("--render %1 is not a folder").arg(*folder));
        o.folder = info.absoluteFilePath();
        o.preset = cl.value(QStringLiteral("preset"));
        o.rotate = cl.oneOf(QStringLiteral("rotate"), kRotations);
        o.burnin = cl.isSet(QStringLiteral("burnin"));
        o.burninpos = cl.oneOf(QStringLiteral("burnin-pos"), kBurninPositions);
        o.fontsize = cl.wholeNumber(QStringLiteral("fontsize"), 1, 100,
            QStringLiteral("a whole percentage of the picture height from 1 to 100"));
        o.ltcForTC = cl.onOff(QStringLiteral("ltc-for-tc"));
        o.retainSub = cl.onOff(QStringLiteral("retain-sub"));
        o.splitOnBreaks = cl.isSet(QStringLiteral("split-on-breaks"));
        if (o.splitOnBreaks && !cl.isSet(QStringLiteral("expect-breaks")))
            cl.fail(QStringLiteral(
                "--split-on-breaks needs --expect-breaks (the breaks are found by that scan)"));
        if (const std::optional<QString> patch = cl.value(QStringLiteral("patch")))
            o.patchlist = patchOption(cl, *patch);
        return o;
    }

    // Makes `name` the current codec preset: its file in the preset folder, else the
    // built-in preset of that name. false when there is neither.
    bool choosePreset(Prefs &prefs, const QString &name)
    {
        if (Prefs::listPresets(prefs.text(prefkey::presetpath)).contains(name))
            return prefs.set_preset(name);
        const json builtin = Prefs::builtinPresets();
        const auto it = builtin.find(name.toStdString());
        if (it == builtin.end())
            return false;
        prefs.setText(prefkey::preset, name);
        prefs.set(prefkey::codecdict, *it);
        return true;
    }

    // Every preset name the command knows: the built-in ones and the preset folder's.
    QStringList presetNames(const Prefs &prefs)
    {
        QStringList names;
        const json builtin = Prefs::builtinPresets();
        for (const auto &[name, lists] : builtin.items())
            names << QString::fromStdString(name);
        for (const QString &name : Prefs::listPresets(prefs.text(prefkey::presetpath)))
            if (!names.contains(name))
                names << name;
        return names;
    }

    // The render options into the preferences the render reads. A preset that is not
    // found, or that cannot serve a render, is a usage error.
    void applyRenderOptions(const CommandArgs &cl, Prefs &prefs, const RenderOptions &o)
    {
        if (o.preset) {
            if (!choosePreset(prefs, *o.preset))
                cl.fail(QStringLiteral("--preset \"%1\" is not a codec preset; the presets are: %2")
                            .arg(*o.preset, presetNames(prefs).join(QStringLiteral(", "))));
        } else if (!renderSettings(prefs, QString()).presetProblem.isEmpty()) {
            // no usable preset stored: the stored name, else what a fresh window selects
            if (!choosePreset(prefs, prefs.text(prefkey::preset)))
                choosePreset(prefs, QString::fromLatin1(kFirstPreset));
        }
        if (const QString problem = renderSettings(prefs, QString()).presetProblem; !problem.isEmpty())
            cl.fail(problem);
        if (o.rotate)
            prefs.setText(prefkey::rotate, *o.rotate);
        if (o.burnin)
            prefs.set(prefkey::burnin, true);
        if (o.burninpos)
            prefs.setText(prefkey::burninpos, *o.burninpos);
        if (o.fontsize)
            prefs.set(prefkey::fontsize, *o.fontsize);
        if (o.ltcForTC)
            prefs.set(prefkey::ltcForTC, *o.ltcForTC ? 1 : 0);
        if (o.retainSub)
            prefs.set(prefkey::retainSub, *o.retainSub ? 1 : 0);
        if (o.splitOnBreaks)
            prefs.set(prefkey::splitonbreaks, true);
        if (o.patchlist) {
            json slots = json::array();
            for (const QString &slot : *o.patchlist)
                slots.push_back(slot.toStdString());
            prefs.set(prefkey::patchlist, slots);
        }
        prefs.setText(prefkey::lastoutputloc, o.folder);
    }

    // The burn-in font: the program's own "courbd.ttf", else the copy in the data folder
    // the preferences name; empty when neither exists.
    QString burninFont(const Prefs &prefs)
    {
        const QString own = findResource(QStringLiteral("courbd.ttf"));
        if (!own.isEmpty())
            return own;
        const QString copy = prefs.text(prefkey::fontfile);
        return !copy.isEmpty() && QFileInfo(copy).isFile() ? copy : QString();
    }

    QString oneLine(QString text)
    {
        return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).simplified();
    }

    ordered_json renderJson(const RenderResult &r)
    {
        ordered_json o;
        o["clip"] = utf8(r.clip);
        o["output"] = r.output.isEmpty() ? ordered_json() : ordered_json(utf8(r.output));
        o["ok"] = r.ok;
        if (!r.ok)
            o["why"] = utf8(r.why);
        if (!r.note.isEmpty())
            o["note"] = utf8(r.note);
        return o;
    }

    // "Render new" without questions: what would stop it is printed (false), the raw clip
    // question is a warning, the output folders are made; then the chain runs, its
    // progress on standard error, until it has finished. `renders` receives each job's
    // outcome; false when the render could not start.
    bool render(const CommandArgs &cl, Session &s, const Prefs &prefs, const RenderOptions &o,
        const QString &font, StopSignals &stops, ordered_json &renders)
    {
        const RenderSettings settings = renderSettings(prefs, font);
        RenderSnapshot snapshot = renderSnapshot(s.todolist, s.otherlist, s.matchlist);
        if (const QString blocker = renderBlocker(snapshot, settings); !blocker.isEmpty()) {
            cl.warn(QStringLiteral("render: ") + oneLine(blocker));
            return false;
        }
        if (const QString silent = silentOutputsWarning(snapshot, settings); !silent.isEmpty())
            cl.warn(QStringLiteral("warning: ") + oneLine(silent));
        if (const QString question = rawClipQuestion(snapshot); !question.isEmpty())
            cl.warn(
                QStringLiteral("warning: ") + oneLine(question.section(QStringLiteral("\nDo you"), 0, 0)));
        QString failedFolder = o.folder;
        const bool folders
            = settings.retainSub ? makeOutputFolders(snapshot, settings, &failedFolder) : QDir().mkpath(o.folder);
        if (!folders) {
            cl.warn(
                QStringLiteral("render: %1 %2").arg(QString::fromLatin1(kRenderFolderFailed), failedFolder));
            return false;
        }

        RenderChain chain;
        chain.setJobQueue(&s.jobs());
        QEventLoop loop;
        bool done = false;
        // a stop signal stops FFmpeg; the chain deletes what it was writing and ends
        QObject::connect(&stops, &StopSignals::stopRequested, &loop, [&chain] { chain.stop(); });
        QObject::connect(
            &chain, &RenderChain::jobProgress, &loop, [&](int jobsDone, int total, const QString &clip) {
                // Ctrl+C in a terminal reaches FFmpeg too: its job may end before the event loop
                // has seen the signal. The next job does not start then.
                if (stops.requested()) {
                    chain.stop();
                    return;
                }
                if (jobsDone < total)
                    cl.warn(QStringLiteral("Rendering %1 of %2: %3").arg(jobsDone + 1).arg(total).arg(clip));
            });
        // progress: at most four lines a second; the last one held back is shown when the job ends
        QElapsedTimer sinceLine;
        QString heldBack;
        QObject::connect(&chain, &RenderChain::statusText, &loop, [&](const QString &text) {
            cl.warn(oneLine(text));
            sinceLine.invalidate();
        });
        QObject::connect(&chain, &RenderChain::progress, &loop, [&](const QString &text, double fraction) {
            const QString line
                = fraction >= 0 ? text + QStringLiteral(" (%1%)").arg(qRound(fraction * 100)) : text;
            if (sinceLine.isValid() && sinceLine.elapsed() < 250) {
                heldBack = line;
                return;
            }
            sinceLine.start();
            heldBack.clear();
            cl.warn(line);
        });
        QObject::connect(&chain, &RenderChain::jobFinished, &loop, [&](const RenderResult &r) {
            if (!heldBack.isEmpty())
                cl.warn(heldBack);
            heldBack.clear();
            sinceLine.invalidate();
            if (r.ok)
                cl.warn(QStringLiteral("%1: %2 written").arg(r.clip, r.output));
            else
                cl.warn(QStringLiteral("%1: not rendered: %2").arg(r.clip, oneLine(r.why)));
            if (!r.note.isEmpty())
                cl.warn(oneLine(r.note));
            renders.push_back(renderJson(r));
        });
        QObject::connect(&chain, &RenderChain::finished, &loop, [&] {
            done = true;
            loop.quit();
        });
        if (!chain.start(std::move(snapshot), s.tempFolder(), settings, prefs.flag(prefkey::matchOnLTC))) {
            cl.warn(QStringLiteral("render: ") + QString::fromLatin1(kRenderNothingToDo));
            return false;
        }
        if (stops.requested() && !done)
            chain.stop(); // a stop that came while the chain started
        if (!done) // a chain whose every job failed before FFmpeg ran is over already
            loop.exec();
        return true;
    }

    // Prints the command's JSON and gives `status` back.
    int finish(const ordered_json &out, int status)
    {
        printLine(QByteArray::fromStdString(out.dump(2)));
        return status;
    }

    // A command ended by a stop signal: no JSON, "stopped" on standard error.
    int stopped(const CommandArgs &cl)
    {
        cl.warn(QStringLiteral("stopped"));
        return kStoppedStatus;
    }

    // The options of sync, read and checked before any file is touched.
    struct SyncOptions {
        std::optional<QString> prefsFile, rate, ltcFps, from, extractWith;
        std::optional<qint64> duration;
        std::optional<bool> matchOnLtc;
        std::optional<double> offset, masterOffset;
        bool expectBreaks = false;
        bool bySound = false;
        std::optional<double> soundWindow; // seconds; 0: the whole day
        bool ubMustMatch = false;
        bool alterLtc = false;
        bool alterSlaves = false;
        std::optional<RenderOptions> render;
        std::optional<QString> xml;
        std::optional<QString> ale;
        std::optional<QString> otio;
        bool sceneTakeNames = false;
        QStringList ltcFiles, slaveFiles;
    };

    SyncOptions syncOptions(const CommandArgs &cl)
    {
        SyncOptions o;
        o.prefsFile = cl.value(QStringLiteral("prefs"));
        o.rate = cl.projectRate(QStringLiteral("rate"));
        o.ltcFps = cl.oneOf(QStringLiteral("ltc-fps"), tableTexts(kLtcRates));
        o.from = cl.oneOf(QStringLiteral("start-from"),
            { QStringLiteral("start"), QStringLiteral("middle"), QStringLiteral("end") });
        o.duration = cl.wholeNumber(
            QStringLiteral("scan-duration"), 2, 86400, QStringLiteral("a number of seconds (2 or more)"));
        o.matchOnLtc = cl.onOff(QStringLiteral("match-on-ltc"));
        o.offset = cl.number(QStringLiteral("offset"));
        o.masterOffset = cl.number(QStringLiteral("master-offset"));
        o.expectBreaks = cl.isSet(QStringLiteral("expect-breaks"));
        o.bySound = cl.isSet(QStringLiteral("by-sound"));
        if (const std::optional<QString> window = cl.value(QStringLiteral("sound-window"))) {
            bool ok = false;
            const double seconds = window->toDouble(&ok);
            if (*window == QLatin1String("day"))
                o.soundWindow = 0;
            else if (ok && seconds > 0)
                o.soundWindow = seconds;
            else
                cl.fail(QStringLiteral("--sound-window takes a number of seconds above 0, or \"day\""));
            if (!o.bySound)
                cl.fail(QStringLiteral("--sound-window needs --by-sound"));
        }
        o.extractWith = extractWithOption(cl);
        o.ubMustMatch = cl.isSet(QStringLiteral("ub-must-match"));
        o.alterLtc = cl.isSet(QStringLiteral("alter-ltc"));
        o.alterSlaves = cl.isSet(QStringLiteral("alter-slaves"));
        o.render = renderOptions(cl);
        o.xml = cl.value(QStringLiteral("xml"));
        o.ale = cl.value(QStringLiteral("ale"));
        o.otio = cl.value(QStringLiteral("otio"));
        o.sceneTakeNames = cl.isSet(QStringLiteral("scene-take-names"));
        if (!cl.positionals().isEmpty())
            cl.fail(QStringLiteral("give the clips with --ltc PATH and --slaves PATH"));
        o.ltcFiles = clipFiles(cl, cl.values(QStringLiteral("ltc")));
        o.slaveFiles = clipFiles(cl, cl.values(QStringLiteral("slaves")));
        return o;
    }

    // The options into the session's preferences, as the window's controls would set them.
    void applySyncOptions(const CommandArgs &cl, Prefs &prefs, const SyncOptions &o)
    {
        if (o.rate)
            prefs.setText(prefkey::colorsystem, *o.rate);
        if (o.ltcFps)
            prefs.setText(prefkey::ltcfps, *o.ltcFps);
        if (o.from)
            prefs.setText(prefkey::startfrom, QStringLiteral("Search from ") + *o.from);
        if (o.duration)
            prefs.setText(prefkey::scanduration, QString::number(*o.duration));
        if (o.expectBreaks)
            prefs.set(prefkey::expectBreaks, true);
        if (o.soundWindow)
            prefs.set(prefkey::soundWindow, *o.soundWindow);
        if (o.extractWith)
            prefs.setText(prefkey::extractWith, *o.extractWith);
        if (o.matchOnLtc)
            prefs.set(prefkey::matchOnLTC, *o.matchOnLtc);
        if (o.ubMustMatch)
            prefs.set(prefkey::userbitsMustMatch, true);
        if (o.offset)
            prefs.set(prefkey::offset, *o.offset);
        if (o.masterOffset)
            prefs.set(prefkey::masteroffset, *o.masterOffset);
        if (o.alterLtc && o.alterSlaves)
            if (const QString refusal = alterBothRefusal(prefs.flag(prefkey::matchOnLTC)); !refusal.isEmpty())
                cl.fail(refusal);
    }

    // What the session says of single clips goes to standard error; `failures` counts the
    // clips that could not be read.
    void reportClips(const CommandArgs &cl, Session &s, int ltcCount, const QString &projectRate, int &failures)
    {
        QObject::connect(&s, &Session::probeFailedFor, [&cl, &failures](ClipInfo *clip, const QString &why) {
            cl.warn(QStringLiteral("%1: %2").arg(clip->fullpath, why));
            ++failures;
        });
        QObject::connect(&s, &Session::warning, [&cl](const QString &text) {
            cl.warn(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
        });
        QObject::connect(&s, &Session::clipProblem, [&cl](ClipInfo *, const QString &text) { cl.warn(text); });
        QObject::connect(&s, &Session::scanProgress, [&cl](int done, int total, const QString &clip) {
            if (done < total)
                cl.warn(QStringLiteral("Scanning %1 of %2: %3").arg(done + 1).arg(total).arg(clip));
        });
        QObject::connect(&s, &Session::clipScanned, [&cl, ltcCount, projectRate](int index, ClipInfo *clip) {
            const QString found = clip->ltcSecs > -1 && clip->ltcrange[0] != -1
                ? ltcTableRow(*clip, projectRate).text[2] + QStringLiteral(" @")
                    + clip->ltcfps.value_or(QString())
                : QStringLiteral("no LTC");
            cl.warn(QStringLiteral("scanned %1/%2 %3: %4")
                        .arg(index + 1)
                        .arg(ltcCount)
                        .arg(clip->fullpath, found));
        });
    }

    // The timelines the options ask for (both XML files beside --xml, the ALE and OTIO files
    // where --ale and --otio say); what could not be written is said on standard error.
    TimelineResult timelinesFor(
        const CommandArgs &cl, Session &s, const Prefs &prefs, const QString &projectRate, const SyncOptions &o)
    {
        // never a question on the command line: a rate mismatch is a warning
        if (clipRateDiffers(s.todolist, projectRate))
            cl.warn(
                QStringLiteral("warning: the clips' frame rate differs from the project rate %1").arg(projectRate));
        const auto absolute = [](const std::optional<QString> &p) { return p ? QFileInfo(*p).absoluteFilePath() : QString(); };
        const TimelineOptions options { projectRate, prefs.flag(prefkey::matchOnLTC), prefs.flag(prefkey::ltcForTC),
            o.sceneTakeNames || prefs.flag(prefkey::sceneTakeNames), prefs.flag(prefkey::expectBreaks) };
        TimelineResult timelines = writeTimelines(timelineSnapshot(s.todolist, s.otherlist, s.matchlist, options),
            TimelineTargets { absolute(o.xml), absolute(o.ale), absolute(o.otio) });
        for (const QString &e : timelines.errors())
            cl.warn(e);
        if (!timelines.cleanedMessage.isEmpty())
            cl.warn(QString(timelines.cleanedMessage).replace(QLatin1Char('\n'), QLatin1Char(' ')));
        return timelines;
    }

    // The lists as the scan and the matching left them.
    void putLists(ordered_json &out, const Session &s, const QString &projectRate)
    {
        out["ltcClips"] = ordered_json::array();
        for (const auto &c : s.todolist)
            out["ltcClips"].push_back(ltcClipJson(*c, projectRate));
        out["slaves"] = ordered_json::array();
        for (const auto &c : s.otherlist)
            out["slaves"].push_back(slaveJson(*c, projectRate));
        out["matchlist"] = ordered_json::array();
        for (const QList<int> &entry : s.matchlist)
            out["matchlist"].push_back(ordered_json(std::vector<int>(entry.begin(), entry.end())));
    }

    // One alter command as the session's job; its files counted on standard error. A
    // stop signal ends it after the file being written.
    AlterReport alterList(const CommandArgs &cl, CliSession &cs, AlterKind kind)
    {
        const std::optional<AlterReport> report = alterAndWait(
            cs, [kind](Session &s) { return s.startAlter(kind); },
            [&cl](int done, int total, const QString &clip) {
                cl.warn(QStringLiteral("Altering %1 of %2: %3").arg(done + 1).arg(total).arg(clip));
            });
        return report.value_or(AlterReport {});
    }

    // The found starts into the originals, after the lists were reported: each command
    // empties its list and takes the files in again, without scan results. The slaves go
    // first: taking the LTC clips in again rematches the slaves against clips that have
    // not been scanned, which would leave every slave without a start. true when every
    // file was altered. After a stop signal the files not reached are reported as not
    // altered ("stopped before this file"), the LTC clips too when the stop came while
    // the slaves were written.
    bool alterOriginals(const CommandArgs &cl, CliSession &cs, const SyncOptions &o, ordered_json &out)
    {
        Session &s = *cs.session;
        // picture and sound apart afterwards: said before anything is written (both at
        // once, when they can be, leave them together)
        if (o.alterLtc != o.alterSlaves)
            if (const QString w = s.alterClockWarning(o.alterLtc ? AlterKind::LtcClips : AlterKind::SlaveClips);
                !w.isEmpty())
                cl.warn(QStringLiteral("warning: ") + w);
        bool allAltered = true;
        ordered_json slaveOutcomes = ordered_json::array();
        if (o.alterSlaves)
            allAltered = appendAlterReport(slaveOutcomes, alterList(cl, cs, AlterKind::SlaveClips), cl) && allAltered;
        ordered_json altered = ordered_json::array();
        if (o.alterLtc)
            allAltered = appendAlterReport(altered, alterList(cl, cs, AlterKind::LtcClips), cl) && allAltered;
        for (ordered_json &outcome : slaveOutcomes)
            altered.push_back(std::move(outcome));
        out["altered"] = std::move(altered);
        if (!cs.stopped())
            cs.waitForProbes(); // the files taken in again are read: one that cannot be is reported
        return allAltered;
    }

    int sync(const CommandArgs &cl)
    {
        const SyncOptions o = syncOptions(cl); // a bad option ends the command here
        std::unique_ptr<CliSession> made;
        try {
            made = std::make_unique<CliSession>(o.prefsFile.value_or(QString()));
        } catch (const std::exception &e) {
            return cl.error(QString::fromLocal8Bit(e.what()));
        }
        CliSession &cs = *made;
        Prefs &prefs = cs.prefs;
        applySyncOptions(cl, prefs, o);
        const QString projectRate = prefs.text(prefkey::colorsystem);
        QString font;
        if (o.render) {
            // a preset or option that cannot serve is refused before any work starts
            applyRenderOptions(cl, prefs, *o.render);
            font = burninFont(prefs);
            if (prefs.flag(prefkey::burnin) && font.isEmpty()) {
                cl.warn(QStringLiteral("the burn-in font courbd.ttf is not found"));
                return 1;
            }
        }

        // from here on Ctrl+C stops the work in hand and ends the command with status 130
        StopSignals stops;
        cs.stopSignals = &stops;
        Session &s = *cs.session;
        int failures = 0;
        reportClips(cl, s, static_cast<int>(o.ltcFiles.size()), projectRate, failures);
        QList<SkippedFile> skipped = s.takeInLtcClips(o.ltcFiles);
        skipped += s.takeInSlaveClips(o.slaveFiles);
        for (const SkippedFile &f : skipped)
            cl.warn(QStringLiteral("%1: %2").arg(f.path, f.why));
        cs.waitForProbes();
        if (cs.stopped())
            return stopped(cl);
        s.applyOffset();
        if (s.todolist.empty()) {
            cl.warn(QStringLiteral("no LTC clips loaded"));
            return 1;
        }
        cs.scanAndWait();
        if (cs.stopped())
            return stopped(cl);
        if (o.bySound) {
            QElapsedTimer since;
            since.start();
            cs.placeBySoundAndWait([&](int done, int total) {
                if (done == total || since.elapsed() >= 250) {
                    cl.warn(QStringLiteral("Placing by sound: %1 of %2").arg(done).arg(total));
                    since.restart();
                }
            });
            if (cs.stopped())
                return stopped(cl);
        }

        ordered_json out;
        std::optional<TimelineResult> timelines;
        if (o.xml || o.ale || o.otio)
            timelines = timelinesFor(cl, s, prefs, projectRate, o);
        putLists(out, s, projectRate);
        if (timelines) {
            auto pathOrNull
                = [](const QString &p) { return p.isEmpty() ? ordered_json() : ordered_json(utf8(p)); };
            if (o.xml) {
                out["xml"] = pathOrNull(timelines->xmlPath);
                out["fcpxml"] = pathOrNull(timelines->fcpxmlPath);
            }
            if (o.ale)
                out["ale"] = pathOrNull(timelines->alePath);
            if (o.otio)
                out["otio"] = pathOrNull(timelines->otioPath);
        }

        // The render comes before any alter command, which takes the files in again without
        // their scan results. The render works on a copy of the lists and changes none.
        bool rendered = true;
        if (o.render) {
            ordered_json renders = ordered_json::array();
            const bool started = render(cl, s, prefs, *o.render, font, stops, renders);
            if (cs.stopped())
                return stopped(cl); // the finished files stay; the one being written is deleted
            if (!started)
                return finish(out, 1);
            for (const ordered_json &r : renders)
                rendered = rendered && r["ok"].get<bool>();
            out["renders"] = std::move(renders);
        }
        if (cs.stopped())
            return stopped(cl); // nothing written into the originals
        const bool allAltered = o.alterLtc || o.alterSlaves ? alterOriginals(cl, cs, o, out) : true;
        if (cs.stopped()) {
            // what was written and what was not, then the stop
            printLine(QByteArray::fromStdString(out.dump(2)));
            return stopped(cl);
        }
        const bool written = !timelines || timelines->ok();
        return finish(out, skipped.isEmpty() && failures == 0 && written && rendered && allAltered ? 0 : 1);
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
            "and WAV files keep none). Each file's start is counted at the rate its own\n"
            "timecode counts. Matched on LTC the two are refused together: the clips to sync\n"
            "would get the cameras' clock and the cameras LTC time (README, \"Picture and sound\n"
            "on one clock\"). The JSON then has \"altered\": per file {\"file\",\n"
            "\"altered\": true, \"timecode\"} (read back from the file) or {\"file\", \"altered\": false, \"why\"}, the LTC\n"
            "clips first; an altered file that cannot be read again also has\n"
            "\"takenInAgain\": false and \"why\". \"ltcClips\" and \"slaves\" are the results\n"
            "before the change. Exit status 1 also when a file was not altered.\n"
            "\n"
            "--render DIR renders every LTC clip with its matched sound into DIR, as \"Render\n"
            "new\" does, before any alter command: one QuickTime file per clip (or per LTC\n"
            "segment with --split-on-breaks) carrying the LTC as its timecode, made with the\n"
            "codec preset and the output options below (unset ones as in the preferences).\n"
            "What would stop \"Render new\" is printed and gives exit status 1; the raw clip\n"
            "question is only a warning. Progress goes to standard error. The JSON then has\n"
            "\"renders\": per job {\"clip\", \"output\", \"ok\"}, with \"why\" when the job failed\n"
            "and \"note\" when something asked for was left out. Exit status 1 also when a job\n"
            "failed.\n"
            "\n"
            "Each clip's \"status\" says in a few words why it stands as it does (why it has no\n"
            "LTC or no start, or where its start came from), as the window's status column.\n"
            "\n"
            "Ctrl+C (SIGINT) or SIGTERM stops the scan or the render in hand: the file being\n"
            "rendered is deleted, files finished before stay, nothing is altered; the command\n"
            "then prints \"stopped\" on standard error, no JSON, and ends with status 130.\n"
            "While the alter commands write, it stops them after the file being written: the\n"
            "files after it are left as they are, the JSON is printed with them as not altered\n"
            "(\"why\": \"stopped before this file\"), then \"stopped\", status 130."));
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
    addExtractWithOption(cl);
    cl.addFlag(QStringLiteral("expect-breaks"),
        QStringLiteral(
            "Scan whole clips and report LTC breaks (writes the .json and .xml reports next to them)."));
    cl.addFlag(QStringLiteral("by-sound"),
        QStringLiteral("After the scan, place the clips without LTC (and the clips to sync that match none) by "
                       "their sound against the clips whose time is known."));
    cl.addOption(QStringLiteral("sound-window"), QStringLiteral("S|day"),
        QStringLiteral("How far from its guessed time a clip's sound is looked for: seconds either side "
                       "(default 600), or \"day\" for the whole day."));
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
    cl.addOption(QStringLiteral("ale"), QStringLiteral("OUT.ale"),
        QStringLiteral("Also write an ALE log of every clip for Avid Media Composer."));
    cl.addOption(QStringLiteral("otio"), QStringLiteral("OUT.otio"),
        QStringLiteral("Also write the day as an OpenTimelineIO timeline (Resolve, Kdenlive, Nuke Studio)."));
    cl.addFlag(QStringLiteral("scene-take-names"),
        QStringLiteral("Timelines name recordings \"Scene 12 \u2013 Take 3\" where their recorder logged them."));
    cl.addFlag(QStringLiteral("alter-ltc"),
        QStringLiteral("Write the LTC found into the LTC clips as their timecode (changes the originals)."));
    cl.addFlag(QStringLiteral("alter-slaves"),
        QStringLiteral("Write the start the matching gave each clip to sync into it as its timecode "
                       "(changes the originals; unmatched clips are left alone)."));
    cl.addOption(QStringLiteral("render"), QStringLiteral("DIR"),
        QStringLiteral("Render the matched clips into DIR (made when missing), as \"Render new\" does."));
    cl.addOption(QStringLiteral("preset"), QStringLiteral("NAME"),
        QStringLiteral("The codec preset: a built-in one (\"%1\", \"Prores HQ\", \"Same as source 24 bits\", "
                       "...) or a file of the preset folder. Default: the preferences' preset, else \"%1\".")
            .arg(QString::fromLatin1(kFirstPreset)));
    cl.addOption(QStringLiteral("rotate"), QStringLiteral("R"),
        QStringLiteral("Rotate the picture: %1.").arg(kRotations.join(QStringLiteral(", "))));
    cl.addFlag(QStringLiteral("burnin"), QStringLiteral("Burn the timecode into the picture."));
    cl.addOption(QStringLiteral("burnin-pos"), QStringLiteral("P"),
        QStringLiteral("Where the burnt-in timecode goes: %1.")
            .arg(kBurninPositions.join(QStringLiteral(", "))));
    cl.addOption(QStringLiteral("fontsize"), QStringLiteral("N"),
        QStringLiteral("Height of the burnt-in timecode in percent of the picture height (1 to 100)."));
    cl.addOption(QStringLiteral("ltc-for-tc"), QStringLiteral("on|off"),
        QStringLiteral("on: the renders carry the LTC found as their timecode; off: the clips' own."));
    cl.addOption(QStringLiteral("retain-sub"), QStringLiteral("on|off"),
        QStringLiteral("on: DIR keeps the LTC clips' folders below the folder they all share."));
    cl.addFlag(QStringLiteral("split-on-breaks"),
        QStringLiteral("One file per LTC segment, NAME_001.mov, NAME_002.mov, ... (needs --expect-breaks)."));
    cl.addOption(QStringLiteral("patch"), QStringLiteral("LIST"),
        QStringLiteral("The source of each audio output in order, up to 16, comma-separated: \"video N\" "
                       "(the picture clip's channel N), \"BWF N\" (the matched sound's channel N) or "
                       "\"Omit\" (ends the list), e.g. \"video 1,video 2,BWF 1,BWF 2\"."));
    cl.addOption(QStringLiteral("prefs"), QStringLiteral("FILE"),
        QStringLiteral("Start from this preferences file instead of the defaults (it is never written)."));
    return cl.run(args, [&] { return sync(cl); });
}

} // namespace kestrune::cli
