// SPDX-License-Identifier: GPL-3.0-or-later
// "Render new": the window checks, asks and shows; the jobs are built and run by the
// core's render chain (src/render), which the command-line front drives too.

#include "mywindow.h"
#include "prefs/prefkeys.h"
#include "prefs/resources.h"

#include <cstdio>

namespace kestrune {

void Mywindow::connectRenderChain()
{
    renderChain.setJobQueue(&session.jobs());
    connect(&renderChain, &RenderChain::statusText, this, &Mywindow::info);
    connect(&renderChain, &RenderChain::progress, this, &Mywindow::readStdOutput);
    connect(&renderChain, &RenderChain::commandLine, this, [this](const QString &command) {
        std::fputs(qPrintable(command + QLatin1Char('\n')), stdout);
        logText(command);
        filter_complex_file = renderChain.filterScript();
    });
    connect(&renderChain, &RenderChain::logLine, this, &Mywindow::logText);
    connect(&renderChain, &RenderChain::jobFinished, this, &Mywindow::renderdone);
    connect(&renderChain, &RenderChain::finished, this, &Mywindow::renderChainFinished);
    connect(&renderChain, &RenderChain::jobProgress, this, [this](int done, int total, const QString &clip) {
        if (renderChain.isRunning())
            showProgress(QStringLiteral("Rendering"), done, total, clip);
    });
}

void Mywindow::render_new()
{
    if (renderChain.isRunning())
        return;
    RenderSettings settings = renderSettings(prefs, findResource(QStringLiteral("courbd.ttf")));
    if (videoFxConflict(settings)) {
        warnuser(QString::fromLatin1(kVideoFxWarning));
        return;
    }
    // what is rendered: the lists as they are now; the chain works on this copy
    RenderSnapshot snapshot = renderSnapshot(session.todolist, session.otherlist, session.matchlist);
    if (const QString question = rawClipQuestion(snapshot); !question.isEmpty()) {
        if (!askuser(question, QStringLiteral("Warning"), QStringLiteral("No")))
            return;
    }
    if (const QString blocker = renderBlocker(snapshot, settings); !blocker.isEmpty()) {
        warnuser(blocker);
        return;
    }
    if (const QString silent = silentOutputsWarning(snapshot, settings); !silent.isEmpty()) {
        if (!askuser(silent + QStringLiteral("\n\nRender anyway?"), QStringLiteral("Warning"), QStringLiteral("No")))
            return;
    }
    const QString folder
        = folderDialog(QString::fromLatin1(kRenderFolderCaption), prefs.text(prefkey::lastoutputloc));
    if (folder.isEmpty())
        return;
    prefs.setText(prefkey::lastoutputloc, folder);
    settings.lastoutputloc = folder;
    if (settings.retainSub && !makeOutputFolders(snapshot, settings)) {
        warnuser(QString::fromLatin1(kRenderFolderFailed));
        return;
    }
    // nothing that changes the clip lists or starts another output while the chain runs
    setScanRunning(true);
    if (!renderChain.start(std::move(snapshot), session.tempFolder(), settings, prefs.flag(prefkey::matchOnLTC)))
        setScanRunning(false);
}

void Mywindow::readStdOutput(const QString &text, double fraction)
{
    Q_UNUSED(fraction); // the command-line front shows it; the status line keeps FFmpeg's own words
    status = renderChain.status;
    info(text);
}

void Mywindow::renderdone(const RenderResult &result)
{
    filter_complex_file.clear();
    if (!result.ok)
        logText(QStringLiteral("%1: %2").arg(result.clip, result.why));
    info(QString::fromLatin1(kRenderClipDone));
}

void Mywindow::renderChainFinished(int written, int failed)
{
    setScanRunning(false);
    if (m_closing)
        return;
    displayClips(true);
    displayOther(true);
    QString title = written > 0 && failed == 0 ? QStringLiteral("Done") : QStringLiteral("Warning");
    if (m_stoppedByUser)
        title = QStringLiteral("Stopped");
    warnuser(renderSummary(renderChain.results, renderChain.outputFolder()), title);
}

} // namespace kestrune
