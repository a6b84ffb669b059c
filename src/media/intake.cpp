// SPDX-License-Identifier: GPL-3.0-or-later
#include "intake.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <algorithm>

namespace kestrune {

namespace {

// The extension runs from the last dot and is lower-cased before the lookup, so "A001.MOV" is
// looked up as ".mov". Entries in `extensions` must therefore be lower case and carry their dot. A
// name without a dot is refused.
bool accepted(const QString &fileName, const QSet<QString> &extensions)
{
    if (fileName.startsWith(QLatin1String("._")))
        return false;
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    return extensions.contains(fileName.mid(dot).toLower());
}

} // namespace

std::optional<FoundFiles> getfiles(const QStringList &paths, bool recursive, const QStringList &extensions)
{
    if (paths.isEmpty() || paths.first().isEmpty())
        return std::nullopt;
    // Only the first path can make the whole call fail; a later path that is neither a file nor a
    // folder adds nothing.
    const QFileInfo first(paths.first());
    FoundFiles found;
    if (first.isDir())
        found.referenceFolder = first.absoluteFilePath();
    else if (first.isFile())
        found.referenceFolder = first.absolutePath();
    else
        return std::nullopt;

    const QSet<QString> wanted(extensions.begin(), extensions.end());
    QSet<QString> seen;
    // Keeps one entry per path text, so a file named both directly and through its folder is
    // listed once.
    auto add = [&](const QString &path) {
        if (!seen.contains(path)) {
            seen.insert(path);
            found.files.append(path);
        }
    };
    for (const QString &p : paths) {
        const QFileInfo info(p);
        if (info.isDir()) {
            QDirIterator it(info.absoluteFilePath(), QDir::Files | QDir::Hidden | QDir::System,
                            recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
            while (it.hasNext()) {
                it.next();
                if (accepted(it.fileName(), wanted))
                    add(it.filePath());
            }
        } else if (info.isFile() && accepted(info.fileName(), wanted)) {
            add(info.absoluteFilePath());
        }
    }
    // Directory iteration promises no order, so sorting is what makes the result repeatable.
    std::sort(found.files.begin(), found.files.end()); // code-unit order: upper case first
    return found;
}

QList<SkippedFile> takeIn(ClipHost &host, ClipList &list, const QStringList &paths,
                          const std::function<void(int, const QString &)> &progress)
{
    QSet<QString> present;
    for (const auto &clip : list)
        present.insert(clip->fullpath);
    QList<SkippedFile> skipped;
    for (int i = 0; i < paths.size(); ++i) {
        const QString &path = paths[i];
        // Paths taken in during this call count too, so a repeat within `paths` is passed over
        // without a progress call. The index reported is the position in `paths` and may therefore
        // jump.
        if (present.contains(path))
            continue;
        if (progress)
            progress(i, path);
        try {
            // The record is fully built before the list grows, so a constructor that throws leaves
            // `list` as it was.
            list.push_back(std::make_unique<ClipInfo>(host, path));
            present.insert(path);
        } catch (const ClipError &e) {
            skipped.append({ path, e.why() });
        } catch (const std::exception &e) {
            skipped.append({ path, QString::fromUtf8(e.what()) });
        }
    }
    return skipped;
}

QString skippedMessage(const QList<SkippedFile> &skipped)
{
    if (skipped.isEmpty())
        return {};
    QString text = skipped.size() == 1 ? QStringLiteral("This file could not be read and was skipped:")
                                       : QStringLiteral("These files could not be read and were skipped:");
    for (const SkippedFile &s : skipped)
        text += QStringLiteral("\n%1: %2").arg(QDir::toNativeSeparators(s.path), s.why);
    return text;
}

int scheduleProbes(ClipList &ltcClips, ClipList &slaveClips, int cap)
{
    // Running probes in both lists are counted before any is started, because they share one cap:
    // with 22 busy and a cap of 24, at most two more are left in flight.
    int busy = 0;
    for (ClipList *list : { &ltcClips, &slaveClips })
        for (const auto &clip : *list)
            if (clip->isbusy)
                ++busy;
    for (ClipList *list : { &ltcClips, &slaveClips }) {
        for (const auto &clip : *list) {
            if (busy >= cap)
                return busy;
            if (!clip->processed && !clip->isbusy) {
                clip->ffprobe();
                // A slot is used up only if the clip reports itself busy after the call.
                if (clip->isbusy)
                    ++busy;
            }
        }
    }
    return busy;
}

} // namespace kestrune
