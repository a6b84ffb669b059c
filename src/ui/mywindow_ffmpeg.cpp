// SPDX-License-Identifier: GPL-3.0-or-later
// The window's side of finding FFmpeg and ffprobe: the start-up check, "Pick FFmpeg" and the
// download dialog. What is tested, fetched and stored is FindFFmpeg's work.

#include "downloadinfo.h"
#include "mywindow.h"

#include <QCoreApplication>

namespace kestrune {

FindFFmpegUi Mywindow::findFFmpegUi()
{
    FindFFmpegUi dialogs;
    dialogs.warnuser = [this](const QString &text, const QString &title) { warnuser(text, title); };
    dialogs.askuser = [this](const QString &text, const QString &title) { return askuser(text, title); };
    dialogs.processEvents = [] { QCoreApplication::processEvents(); };
    dialogs.dialog.show = [this] { showDownloadInfo(); };
    dialogs.dialog.showpercentage = [this](const QString &text) {
        if (downloadinfo && m_downloadUi)
            m_downloadUi->label_info->setText(text);
        QCoreApplication::processEvents(); // repaint the label now
    };
    dialogs.dialog.close = [this] { closeDownloadInfo(); };
    return dialogs;
}

void Mywindow::showDownloadInfo()
{
    closeDownloadInfo();
    downloadinfo = new QDialog(this);
    m_downloadUi = std::make_unique<downloadinfo::Ui_Dialog>();
    m_downloadUi->setupUi(downloadinfo);
    downloadinfo->setWindowTitle(ffmpegtexts::kDownloadDialogTitle);
    m_downloadUi->label_info->setText(QString());
    downloadinfo->show();
}

void Mywindow::closeDownloadInfo()
{
    if (downloadinfo) {
        downloadinfo->close();
        delete downloadinfo.data();
    }
    m_downloadUi.reset();
}

void Mywindow::init_ff_test()
{
    findff = std::make_unique<FindFFmpeg>(prefs, findFFmpegUi());
    // Asks to download when a tool fails; on systems without downloads it says how to
    // install them instead.
    findff->startupCheck();
}

void Mywindow::pickFFmpeg()
{
    // The menu can be used before the start-up check has run: the finder is made then,
    // without the check.
    if (!findff)
        findff = std::make_unique<FindFFmpeg>(prefs, findFFmpegUi());
    const QString chosen
        = fileDialog(FindFFmpeg::pickDialogTitle(), findff->pickStartFolder(), FindFFmpeg::pickFilter());
    if (chosen.isEmpty())
        return; // cancelled
    findff->pickFFmpeg(chosen);
}

} // namespace kestrune
