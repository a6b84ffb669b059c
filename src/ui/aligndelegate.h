// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Item delegate that centres a table cell's text horizontally and vertically.

#include <QStyledItemDelegate>

namespace kestrune {

class AlignDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->displayAlignment = Qt::AlignCenter;
    }
};

} // namespace kestrune
