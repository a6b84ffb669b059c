// kestrune-cli probe: take media files and folders in as the window's intake
// does, probe them with ffprobe (at most 24 at a time) and print what the clip
// table shows for each, as a JSON array.

#include "commands.h"

#include "media/cliptexts.h"
#include "media/intake.h"
#include "prefs/prefs.h"
#include "timecode/timecode.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

namespace kestrune::cli {

namespace {

// A headless host: default preferences (never written to disk) at the given rate.
class ProbeHost : public ClipHost {
public:
    explicit ProbeHost(const QString &rate)
        : m_prefs(QString::fromLatin1(kProgramVersion), m_scratch.path())
    {
        m_prefs.data = m_prefs.defaults();
        m_prefs.setText("colorsystem", rate);
    }

    Prefs &prefs() override { return m_prefs; }
    void displayClips(bool) override
    {
        if (clips)
            scheduleProbes(*clips, m_none);
        if (loop && clips && std::all_of(clips->begin(), clips->end(), [](const auto &c) { return c->processed; }))
            loop->quit();
    }
    void probeFailed(ClipInfo &clip, const QString &why) override
    {
        printError(QStringLiteral("probe: %1: %2").arg(clip.fullpath, why));
    }

    ClipList *clips = nullptr;
    QEventLoop *loop = nullptr;

private:
    QTemporaryDir m_scratch;
    Prefs m_prefs;
    ClipList m_none;
};

using ordered_json = nlohmann::ordered_json;

} // namespace

int runProbe(const QStringList &args)
{
    QString rate = QStringLiteral("25");
    QStringList paths;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--rate")) {
            if (i + 1 >= args.size()) {
                printError(QStringLiteral("probe: --rate needs a value"));
                return 2;
            }
            rate = args[++i];
        } else if (args[i].startsWith(QLatin1String("--"))) {
            printError(QStringLiteral("probe: unknown argument \"%1\"").arg(args[i]));
            return 2;
        } else {
            paths.append(args[i]);
        }
    }
    if (paths.isEmpty()) {
        printError(QStringLiteral("probe: give at least one file or folder"));
        return 2;
    }
    try {
        (void)Timecode(rate).toString();
    } catch (const TimecodeError &e) {
        printError(QStringLiteral("probe: --rate: %1").arg(QString::fromUtf8(e.what())));
        return 2;
    }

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

    ProbeHost host(rate);
    ClipList clips;
    QList<SkippedFile> skipped;
    if (!existing.isEmpty()) {
        if (const auto found = getfiles(existing, true))
            skipped = takeIn(host, clips, found->files);
    }

    if (!clips.empty()) {
        QEventLoop loop;
        host.clips = &clips;
        host.loop = &loop;
        host.displayClips(false);
        if (!std::all_of(clips.begin(), clips.end(), [](const auto &c) { return c->processed; }))
            loop.exec();
        host.loop = nullptr;
    }

    // One object per file, in the sorted order of the intake.
    std::vector<std::pair<QString, ordered_json>> rows;
    bool allRead = missing.isEmpty() && skipped.isEmpty();
    for (const auto &clip : clips) {
        const TableRow row = ltcTableRow(*clip, rate);
        ordered_json o;
        o["file"] = clip->fullpath.toStdString();
        o["tc"] = row.text[1].toStdString();
        o["duration"] = row.text[3].toStdString();
        o["fps"] = row.text[4].toStdString();
        o["numchan"] = clip->numchan;
        ordered_json tracks = ordered_json::array();
        if (clip->tracklist)
            for (const TrackEntry &t : *clip->tracklist)
                tracks.push_back(ordered_json::array({ t.spec.toStdString(), t.channels }));
        o["tracklist"] = tracks;
        o["range"] = ordered_json::array({ clip->range[0], clip->range[1] });
        if (!clip->probeError.isEmpty()) {
            o["error"] = clip->probeError.toStdString();
            allRead = false;
        }
        rows.emplace_back(clip->fullpath, std::move(o));
    }
    for (const SkippedFile &s : skipped) {
        printError(QStringLiteral("probe: %1: %2").arg(s.path, s.why));
        rows.emplace_back(s.path, ordered_json { { "file", s.path.toStdString() }, { "error", s.why.toStdString() } });
    }
    for (const Outcome &m : missing) {
        printError(QStringLiteral("probe: %1: %2").arg(m.path, m.error));
        rows.emplace_back(m.path, ordered_json { { "file", m.path.toStdString() }, { "error", m.error.toStdString() } });
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    ordered_json out = ordered_json::array();
    for (auto &r : rows)
        out.push_back(std::move(r.second));
    printLine(QByteArray::fromStdString(out.dump(2)));
    return allRead ? 0 : 1;
}

} // namespace kestrune::cli
