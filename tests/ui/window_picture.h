// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A picture of a window as a reader of the manual sees it: where each visible widget
// stands and what it says, kept inside the PNG beside the pixels, and the comparison
// of two such pictures that names the part of the window that moved or changed.

#include <QImage>
#include <QList>
#include <QRect>
#include <QSet>
#include <QString>
#include <QStringList>

class QWidget;

namespace kestrune::shots {

// One visible widget: a name stable from run to run (its object name, or its parent's
// name and its class and place among its siblings), its rectangle in the window, what it
// says (texts, ticks, enabled state, the visible table cells) and whether that may
// change from run to run (a time left, a count caught half way).
struct WidgetPlace {
    QString name;
    QRect rect;
    QString text;
    bool varies = false;
};

// The visible widgets of a window; `varying` names widgets whose text (and pixels)
// may differ between two runs of the same build.
QList<WidgetPlace> describeWindow(const QWidget &window, const QSet<QString> &varying = {});

// The key of the PNG text chunk that holds the description.
inline constexpr char kLayoutKey[] = "Kestrune-layout";
QString layoutText(const QList<WidgetPlace> &places);
QList<WidgetPlace> layoutFromText(const QString &text);

// What moved, appeared, disappeared or says something else, one line each, named by
// widget; empty when the two layouts agree.
QStringList layoutDifferences(const QList<WidgetPlace> &reference, const QList<WidgetPlace> &now);

// The two pictures shrunk to the manual's scale and compared, leaving out the widgets
// whose content varies: the share of differing pixels and the widgets that hold most of
// them ("tableWidget: 61%").
struct PixelDifference {
    double share = 0;
    QStringList where;
};
PixelDifference pixelDifference(const QImage &reference, const QImage &now, const QList<WidgetPlace> &places);

// The whole comparison of a new picture (with its layout) against the manual's; empty
// when a reader would see the same window, else the lines that say what differs.
QStringList comparePictures(const QImage &reference, const QImage &now);

} // namespace kestrune::shots
