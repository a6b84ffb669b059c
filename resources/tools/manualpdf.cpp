// SPDX-License-Identifier: GPL-3.0-or-later
// manualpdf: turns the Markdown text of Kestrune's manual into a PDF file.
//
//   manualpdf INPUT.md OUTPUT.pdf [REGULAR.ttf [BOLD.ttf ...]]
//
// The given fonts are registered and the first one's family becomes the text font,
// so that the PDF does not depend on the fonts the build machine happens to have.
// Pictures are found relative to INPUT.md and scaled down to the width of the page;
// a picture that cannot be read fails the build rather than leave a hole.
// Runs with QT_QPA_PLATFORM=offscreen during the build.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QUrl>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>
#include <algorithm>
#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: manualpdf INPUT.md OUTPUT.pdf [FONT.ttf ...]\n");
        return 2;
    }

    QFile input(args[1]);
    if (!input.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(
            stderr, "manualpdf: cannot read %s: %s\n", qPrintable(args[1]), qPrintable(input.errorString()));
        return 1;
    }
    const QString markdown = QString::fromUtf8(input.readAll());

    QString family;
    for (int i = 3; i < args.size(); ++i) {
        const int id = QFontDatabase::addApplicationFont(args[i]);
        if (id < 0) {
            std::fprintf(stderr, "manualpdf: cannot load the font %s\n", qPrintable(args[i]));
            return 1;
        }
        if (family.isEmpty())
            family = QFontDatabase::applicationFontFamilies(id).value(0);
    }

    QTextDocument doc;
    if (!family.isEmpty())
        doc.setDefaultFont(QFont(family, 10));
    doc.setMarkdown(markdown);
    doc.setMetaInformation(QTextDocument::DocumentTitle, QStringLiteral("Kestrune user manual"));

    // An A4 page within 18 mm margins, in the document's units (1/96 inch): laid out at
    // that size, the text and the pictures scaled to its width print at the page's width.
    const double pageWidth = (210.0 - 2 * 18.0) / 25.4 * 96.0;
    doc.setPageSize(QSizeF(pageWidth, (297.0 - 2 * 18.0) / 25.4 * 96.0));
    const double pictureWidth = pageWidth - 2 * doc.documentMargin() - 2;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat())
                continue;
            QTextImageFormat image = fragment.charFormat().toImageFormat();
            const QString path = QDir(QFileInfo(args[1]).absolutePath()).filePath(image.name());
            const QImage picture(path);
            if (picture.isNull()) {
                std::fprintf(stderr, "manualpdf: cannot read the picture %s\n", qPrintable(path));
                return 1;
            }
            // by its whole address: printing works on a copy of the document, which loads
            // the pictures again by name
            image.setName(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString());
            const double scale = std::min(1.0, pictureWidth / picture.width());
            image.setWidth(picture.width() * scale);
            image.setHeight(picture.height() * scale);
            QTextCursor cursor(&doc);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(image);
        }
    }

    QSaveFile output(args[2]);
    if (!output.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "manualpdf: cannot write %s: %s\n", qPrintable(args[2]),
            qPrintable(output.errorString()));
        return 1;
    }
    {
        QPdfWriter writer(&output);
        writer.setTitle(QStringLiteral("Kestrune user manual"));
        writer.setCreator(QStringLiteral("Kestrune"));
        writer.setResolution(300);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
            QMarginsF(18, 18, 18, 18), QPageLayout::Millimeter));
        doc.print(&writer);
    }
    if (!output.commit()) {
        std::fprintf(stderr, "manualpdf: cannot write %s: %s\n", qPrintable(args[2]),
            qPrintable(output.errorString()));
        return 1;
    }
    return 0;
}
