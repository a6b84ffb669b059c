// manualpdf: turns the Markdown text of Kestrune's manual into a PDF file.
//
//   manualpdf INPUT.md OUTPUT.pdf [REGULAR.ttf [BOLD.ttf ...]]
//
// The given fonts are registered and the first one's family becomes the text font,
// so that the PDF does not depend on the fonts the build machine happens to have.
// Runs with QT_QPA_PLATFORM=offscreen during the build.

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>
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
