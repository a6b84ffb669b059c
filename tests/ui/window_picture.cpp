// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_picture.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QTableView>
#include <QWidget>
#include <algorithm>
#include <cstdlib>

namespace kestrune::shots {

namespace {

// The pictures are shown at about half their size in the manual; at that scale a
// glyph's antialiasing is gone and a moved widget or a new word is still plain.
constexpr double kManualScale = 0.5;
// A pixel differs when a channel differs by more than this, at the manual's scale.
constexpr int kChannelTolerance = 40;
// More than this share of differing pixels (outside the varying widgets) fails.
constexpr double kMaxShare = 0.01;

// Gives place and size as "10,10 120x30". The tests match this text literally, so a new format
// needs new expected lines there.
QString rectText(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Joins the cells of a row with " | " and the rows with a line break. Rows scrolled out of the
// viewport are left out, so scrolling a table changes its text; columns are left out only when
// hidden, not when scrolled off sideways.
QString visibleCells(const QTableView &table)
{
    const QAbstractItemModel *model = table.model();
    if (!model)
        return {};
    QStringList rows;
    const int height = table.viewport()->height();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (table.isRowHidden(row))
            continue;
        // The position is relative to the top of the viewport and negative for rows scrolled above
        // it. A row that shows even partly counts: with a height of 30, y = -30 is skipped and y =
        // -29 is kept.
        const int y = table.rowViewportPosition(row);
        if (y + table.rowHeight(row) <= 0 || y >= height)
            continue;
        QStringList cells;
        for (int col = 0; col < model->columnCount(); ++col)
            if (!table.isColumnHidden(col))
                cells << model->index(row, col).data().toString();
        rows << cells.join(QStringLiteral(" | "));
    }
    return rows.join(QLatin1Char('\n'));
}

// Walks the sections in the order they are shown, so a column dragged elsewhere changes the text.
// Each section carries its size, as in "Filename 100", so a changed column width is reported
// although the header itself keeps its rectangle.
QString headerText(const QHeaderView &header)
{
    QStringList sections;
    for (int i = 0; i < header.count(); ++i) {
        const int logical = header.logicalIndex(i);
        if (header.isSectionHidden(logical))
            continue;
        sections << QStringLiteral("%1 %2")
                        .arg(header.model() ? header.model()->headerData(logical, header.orientation()).toString()
                                            : QString())
                        .arg(header.sectionSize(logical));
    }
    return sections.join(QStringLiteral(" | "));
}

// What a reader sees a widget say.
QString widgetText(const QWidget &w)
{
    QString text;
    // A widget of a class not listed here gets an empty text; layoutDifferences then still watches
    // its place, its size and whether it is enabled.
    if (const auto *button = qobject_cast<const QAbstractButton *>(&w)) {
        text = button->text();
        if (button->isCheckable())
            text = (button->isChecked() ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) + text;
    } else if (const auto *label = qobject_cast<const QLabel *>(&w)) {
        text = label->text();
    } else if (const auto *edit = qobject_cast<const QLineEdit *>(&w)) {
        // An empty field shows its placeholder, put in brackets to tell it from typed text.
        text = edit->text().isEmpty() ? QStringLiteral("(%1)").arg(edit->placeholderText()) : edit->text();
    } else if (const auto *combo = qobject_cast<const QComboBox *>(&w)) {
        text = combo->currentText();
    } else if (const auto *box = qobject_cast<const QGroupBox *>(&w)) {
        text = box->title();
    } else if (const auto *bar = qobject_cast<const QProgressBar *>(&w)) {
        text = bar->text();
    } else if (const auto *header = qobject_cast<const QHeaderView *>(&w)) {
        text = headerText(*header);
    } else if (const auto *table = qobject_cast<const QTableView *>(&w)) {
        text = visibleCells(*table);
    } else if (const auto *menu = qobject_cast<const QMenuBar *>(&w)) {
        QStringList titles;
        for (const QAction *action : menu->actions())
            titles << action->text();
        text = titles.join(QStringLiteral(" | "));
    }
    // A widget inside a disabled parent counts as disabled too, so switching off a group marks the
    // widgets in it as well.
    if (!w.isEnabled())
        text += QStringLiteral(" (off)");
    return text;
}

// Uses the object name alone where it is unique in the window; otherwise it puts the parent's
// place name in front, recursing until a uniquely named ancestor or the window is reached. The
// viewport of a table named tableWidget becomes "tableWidget/qt_scrollarea_viewport".
QString placeName(const QWidget &w, const QWidget &window, const QHash<QString, int> &nameCounts)
{
    // Names starting with "qt_" are Qt's own for inner parts of its widgets. They are not used
    // alone even when they occur once, or a second scroll area would rename the part of the first.
    const QString own = w.objectName();
    if (!own.isEmpty() && !own.startsWith(QLatin1String("qt_")) && nameCounts.value(own) == 1)
        return own;
    QString step = own;
    if (step.isEmpty()) {
        // Counts the earlier siblings of exactly the same class, hidden ones included: the third
        // unnamed label becomes "QLabel[2]". Adding or removing one shifts the names of those
        // after it.
        int index = 0;
        if (const QObject *parent = w.parent())
            for (const QObject *sibling : parent->children()) {
                if (sibling == &w)
                    break;
                if (sibling->metaObject() == w.metaObject())
                    ++index;
            }
        step = QStringLiteral("%1[%2]").arg(QString::fromLatin1(w.metaObject()->className())).arg(index);
    }
    const QWidget *parent = w.parentWidget();
    if (!parent || parent == &window)
        return step;
    return placeName(*parent, window, nameCounts) + QLatin1Char('/') + step;
}

// The lookup relies on distinct names; of two places with the same name, the later one is kept.
QHash<QString, WidgetPlace> byName(const QList<WidgetPlace> &places)
{
    QHash<QString, WidgetPlace> map;
    for (const WidgetPlace &p : places)
        map.insert(p.name, p);
    return map;
}

// Keeps a difference on one line of at most 120 characters: a text of 121 is cut to 117 plus three
// dots. The parameter is a copy, so the stored text stays whole.
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QStringLiteral(" / "));
    return text.size() > 120 ? text.left(117) + QStringLiteral("...") : text;
}

} // namespace

QList<WidgetPlace> describeWindow(const QWidget &window, const QSet<QString> &varying)
{
    const QList<QWidget *> widgets = window.findChildren<QWidget *>();
    // Names are counted over all descendants, hidden ones too, before the first place is named.
    // Hiding or showing one widget therefore does not change how another is called.
    QHash<QString, int> nameCounts;
    for (const QWidget *w : widgets)
        if (!w->objectName().isEmpty())
            ++nameCounts[w->objectName()];
    QList<WidgetPlace> places;
    for (const QWidget *w : widgets) {
        // Visibility is asked relative to the window, so the window itself need not be on screen.
        // Child dialogs and menus are windows of their own and are not part of this picture.
        if (!w->isVisibleTo(&window) || w->isWindow() || w->width() <= 0 || w->height() <= 0)
            continue;
        WidgetPlace place;
        place.name = placeName(*w, window, nameCounts);
        // A widget's own position is relative to its parent; mapTo gives the window's coordinates,
        // which the pixel comparison needs.
        place.rect = QRect(w->mapTo(&window, QPoint(0, 0)), w->size());
        place.text = widgetText(*w);
        // A varying name covers everything inside that widget: naming tableWidget also excuses its
        // headers and viewport. The walk stops below the window, so the window's own name has no
        // effect here.
        for (const QWidget *up = w; up && up != &window; up = up->parentWidget())
            place.varies = place.varies || varying.contains(up->objectName());
        places << place;
    }
    return places;
}

// The keys and the order x, y, width, height must match layoutFromText, and pictures saved earlier
// hold this form as well.
QString layoutText(const QList<WidgetPlace> &places)
{
    QJsonArray list;
    for (const WidgetPlace &p : places)
        list.append(QJsonObject { { QStringLiteral("name"), p.name },
            { QStringLiteral("rect"), QJsonArray { p.rect.x(), p.rect.y(), p.rect.width(), p.rect.height() } },
            { QStringLiteral("text"), p.text }, { QStringLiteral("varies"), p.varies } });
    return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

// Text that is not a JSON array gives an empty list, and missing values become empty, 0 or false;
// nothing is reported here.
QList<WidgetPlace> layoutFromText(const QString &text)
{
    QList<WidgetPlace> places;
    const QJsonArray list = QJsonDocument::fromJson(text.toUtf8()).array();
    for (const QJsonValue &v : list) {
        const QJsonObject o = v.toObject();
        const QJsonArray r = o.value(QStringLiteral("rect")).toArray();
        places << WidgetPlace { o.value(QStringLiteral("name")).toString(),
            QRect(r.at(0).toInt(), r.at(1).toInt(), r.at(2).toInt(), r.at(3).toInt()),
            o.value(QStringLiteral("text")).toString(), o.value(QStringLiteral("varies")).toBool() };
    }
    return places;
}

// Goes through the reference first, for what is gone, moved or changed, then through the new
// layout for names the reference lacks. The lines come out in that order.
QStringList layoutDifferences(const QList<WidgetPlace> &reference, const QList<WidgetPlace> &now)
{
    const QHash<QString, WidgetPlace> before = byName(reference);
    const QHash<QString, WidgetPlace> after = byName(now);
    QStringList lines;
    for (const WidgetPlace &was : reference) {
        const auto it = after.constFind(was.name);
        if (it == after.constEnd()) {
            lines << QStringLiteral("%1 is gone (it stood at %2)").arg(was.name, rectText(was.rect));
            continue;
        }
        const WidgetPlace &is = *it;
        // A widget that both moved and changed size gets the one "moved" line; the two rectangles
        // in it show the sizes too.
        if (was.rect.topLeft() != is.rect.topLeft())
            lines << QStringLiteral("%1 moved from %2 to %3").arg(was.name, rectText(was.rect), rectText(is.rect));
        else if (was.rect.size() != is.rect.size())
            lines << QStringLiteral("%1 changed size from %2 to %3").arg(was.name, rectText(was.rect), rectText(is.rect));
        // Marked as varying on either side is enough to excuse the text, but not a move, a new
        // size or a disappearance. The three strings go into one arg call so that a "%1" inside a
        // widget's text is not taken for a place marker.
        if (!was.varies && !is.varies && was.text != is.text)
            lines << QStringLiteral("%1 says \"%2\" where the manual's picture shows \"%3\"")
                         .arg(was.name, oneLine(is.text), oneLine(was.text));
    }
    for (const WidgetPlace &is : now)
        if (!before.contains(is.name))
            lines << QStringLiteral("%1 is new, at %2").arg(is.name, rectText(is.rect));
    return lines;
}

// Expects pictures of equal size, which comparePictures checks first, and the places in full-size
// window coordinates.
PixelDifference pixelDifference(const QImage &reference, const QImage &now, const QList<WidgetPlace> &places)
{
    PixelDifference result;
    const QSize small(qRound(reference.width() * kManualScale), qRound(reference.height() * kManualScale));
    // The 32-bit format lets the scan lines below be read as QRgb values.
    const QImage a = reference.convertToFormat(QImage::Format_RGB32)
                         .scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage b = now.convertToFormat(QImage::Format_RGB32)
                         .scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QList<QRect> varying;
    // Points into `places`, which outlives this list; sorting moves only the pointers.
    QList<const WidgetPlace *> fixed;
    for (const WidgetPlace &p : places) {
        if (p.varies)
            varying << p.rect;
        else
            fixed << &p;
    }
    // the smallest widget first, so that a pixel counts for the innermost one holding it
    std::sort(fixed.begin(), fixed.end(), [](const WidgetPlace *x, const WidgetPlace *y) {
        return qint64(x->rect.width()) * x->rect.height() < qint64(y->rect.width()) * y->rect.height();
    });
    QHash<QString, qint64> perWidget;
    qint64 compared = 0;
    qint64 differing = 0;
    for (int y = 0; y < small.height(); ++y) {
        const auto *p = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *q = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < small.width(); ++x) {
            // Takes the shrunken pixel back to window coordinates, where the rectangles are: x =
            // 100 becomes 200.
            const QPoint full(qRound(x / kManualScale), qRound(y / kManualScale));
            // Varying widgets are checked before anything is counted, so their pixels are missing
            // from `compared` too and the share refers to the rest of the window.
            if (std::any_of(varying.cbegin(), varying.cend(), [&](const QRect &r) { return r.contains(full); }))
                continue;
            ++compared;
            // All three channels must stay within the tolerance: 200 against 240 still passes, 200
            // against 241 counts as different.
            if (std::abs(qRed(p[x]) - qRed(q[x])) <= kChannelTolerance
                && std::abs(qGreen(p[x]) - qGreen(q[x])) <= kChannelTolerance
                && std::abs(qBlue(p[x]) - qBlue(q[x])) <= kChannelTolerance)
                continue;
            ++differing;
            const auto holder = std::find_if(
                fixed.cbegin(), fixed.cend(), [&](const WidgetPlace *w) { return w->rect.contains(full); });
            ++perWidget[holder == fixed.cend() ? QStringLiteral("the window's frame") : (*holder)->name];
        }
    }
    // When varying widgets cover the whole picture nothing is compared, and the share is 0.
    result.share = compared ? static_cast<double>(differing) / static_cast<double>(compared) : 0;
    QList<QPair<qint64, QString>> ranked;
    for (auto it = perWidget.cbegin(); it != perWidget.cend(); ++it)
        ranked << qMakePair(it.value(), it.key());
    std::sort(ranked.begin(), ranked.end(), [](const auto &x, const auto &y) { return x.first > y.first; });
    // Names at most three widgets. The percentage is of the differing pixels, not of the widget's
    // area: 150 out of 200 gives "75% of them". An entry exists only if some pixel differed, so
    // the divisor is not zero here.
    for (int i = 0; i < ranked.size() && i < 3; ++i)
        result.where << QStringLiteral("%1 (%2% of them)")
                            .arg(ranked[i].second)
                            .arg(100.0 * static_cast<double>(ranked[i].first) / static_cast<double>(differing), 0, 'f', 0);
    return result;
}

QStringList comparePictures(const QImage &reference, const QImage &now)
{
    // Sizes come first: with different ones, neither rectangles nor pixels could be matched up, so
    // this is the only line returned.
    if (reference.size() != now.size())
        return { QStringLiteral("the picture is %1x%2, the window now %3x%4")
                     .arg(reference.width())
                     .arg(reference.height())
                     .arg(now.width())
                     .arg(now.height()) };
    const QString referenceLayout = reference.text(QString::fromLatin1(kLayoutKey));
    if (referenceLayout.isEmpty())
        return { QStringLiteral("the manual's picture carries no description of the window") };
    const QList<WidgetPlace> places = layoutFromText(now.text(QString::fromLatin1(kLayoutKey)));
    QStringList lines = layoutDifferences(layoutFromText(referenceLayout), places);
    // The new picture's places decide which pixels are left out and which widget is named, not
    // those stored in the reference.
    const PixelDifference pixels = pixelDifference(reference, now, places);
    // Exactly 1% still passes. A 400x300 window shrinks to 30000 pixels; with none left out, 300
    // may differ and 301 fail.
    if (pixels.share > kMaxShare)
        lines << QStringLiteral("%1% of the pixels differ at the manual's scale, most in %2")
                     .arg(pixels.share * 100, 0, 'f', 2)
                     .arg(pixels.where.join(QStringLiteral(", ")));
    return lines;
}

} // namespace kestrune::shots
