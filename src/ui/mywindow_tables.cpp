// SPDX-License-Identifier: GPL-3.0-or-later
// The two clip tables as the user arranges them: the rows drawn from the lists, sorted by
// a column, narrowed by the filter field, the optional folder, scene and take columns, the
// widths kept in the preferences, and Delete on selected rows. Rows and list indices differ
// once a table is sorted or filtered; clipOfRow and rowOfClip translate.

#include "aligndelegate.h"
#include "media/cliptexts.h"
#include "mywindow.h"
#include "prefs/prefkeys.h"

#include <QAction>
#include <QCheckBox>
#include <QCollator>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>

namespace kestrune {

namespace {

    // Sets the cells of one row that differ from `cells`: a refresh of a long table touches
    // only the rows that changed (a new item per cell would repaint them all).
    void setCell(QTableWidget *table, int row, int column, const QString &text, const QBrush &background)
    {
        QTableWidgetItem *item = table->item(row, column);
        if (!item) {
            item = new QTableWidgetItem(text);
            item->setBackground(background);
            table->setItem(row, column, item);
            return;
        }
        if (item->text() != text)
            item->setText(text);
        if (item->background() != background)
            item->setBackground(background);
    }

    void fillRow(QTableWidget *table, int row, const TableRow &cells, const ClipInfo &clip)
    {
        for (int column = 0; column < 6; ++column) {
            const CellColour &c = cells.colour[static_cast<size_t>(column)];
            setCell(table, row, column, cells.text[static_cast<size_t>(column)],
                c.isSet() ? QBrush(QColor(c.r, c.g, c.b)) : QBrush());
        }
        setCell(table, row, kStatusColumn, cells.status, QBrush());
        setCell(table, row, kFolderColumn, QDir::toNativeSeparators(clip.folder), QBrush());
        setCell(table, row, kSceneColumn, cells.scene, QBrush());
        setCell(table, row, kTakeColumn, cells.take, QBrush());
        // the whole path where the name alone does not tell two clips apart
        const QString path = QDir::toNativeSeparators(clip.fullpath);
        if (QTableWidgetItem *name = table->item(row, 0); name->toolTip() != path)
            name->setToolTip(path);
        if (QTableWidgetItem *status = table->item(row, kStatusColumn); status->toolTip() != cells.status)
            status->setToolTip(cells.status);
    }

    QString cellText(const TableRow &row, const ClipInfo &clip, int column)
    {
        if (column == kStatusColumn)
            return row.status;
        if (column == kFolderColumn)
            return clip.folder;
        if (column == kSceneColumn)
            return row.scene;
        if (column == kTakeColumn)
            return row.take;
        return row.text[static_cast<size_t>(column)];
    }

    // Numbers as numbers ("#Snd" 10 after 9), text in natural order (C0002 before C0010),
    // timecodes by their digits.
    int compareCells(const QString &a, const QString &b)
    {
        bool aNumber = false;
        bool bNumber = false;
        const double x = a.toDouble(&aNumber);
        const double y = b.toDouble(&bNumber);
        if (aNumber && bNumber)
            return x < y ? -1 : (y < x ? 1 : 0);
        static const QCollator collator = [] {
            QCollator c;
            c.setNumericMode(true);
            c.setCaseSensitivity(Qt::CaseInsensitive);
            return c;
        }();
        return collator.compare(a, b);
    }

    // narrow enough that the status column shows beside the six at 1280 pixels; the last
    // visible column takes what a wider window gives
    const int kDefaultLtcWidths[kAllClipTableColumns] = { 140, 90, 90, 90, 40, 40, 200, 240, 60, 50 };
    const int kDefaultSlaveWidths[kAllClipTableColumns] = { 140, 90, 90, 90, 40, 40, 200, 240, 60, 50 };

} // namespace

Mywindow::TableState &Mywindow::stateOf(const QTableWidget *table)
{
    return table == ui.tableWidget ? m_ltcTable : m_slaveTable;
}

const Mywindow::TableState &Mywindow::stateOf(const QTableWidget *table) const
{
    return table == ui.tableWidget ? m_ltcTable : m_slaveTable;
}

int Mywindow::clipOfRow(const QTableWidget *table, int row) const
{
    const std::vector<int> &rows = stateOf(table).rowClip;
    return row >= 0 && row < static_cast<int>(rows.size()) ? rows[static_cast<size_t>(row)] : -1;
}

int Mywindow::rowOfClip(const QTableWidget *table, int clip) const
{
    const std::vector<int> &rows = stateOf(table).rowClip;
    const auto it = std::find(rows.begin(), rows.end(), clip);
    return it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
}

void Mywindow::fillTable(QTableWidget *table)
{
    const bool ltc = table == ui.tableWidget;
    const ClipList &list = ltc ? todolist : otherlist;
    TableState &state = stateOf(table);
    const QString colorsystem = prefs.text("colorsystem");
    const QString filter = ui.lineEdit_filter->text().trimmed();

    std::vector<TableRow> cells(list.size());
    std::vector<int> order;
    order.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        if (!filter.isEmpty() && !list[i]->fn.contains(filter, Qt::CaseInsensitive))
            continue;
        cells[i] = ltc ? ltcTableRow(*list[i], colorsystem) : slaveTableRow(*list[i], colorsystem);
        order.push_back(static_cast<int>(i));
    }
    if (state.sortColumn >= 0) {
        const int column = state.sortColumn;
        const bool ascending = state.sortOrder == Qt::AscendingOrder;
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const int c = compareCells(cellText(cells[static_cast<size_t>(a)], *list[static_cast<size_t>(a)], column),
                cellText(cells[static_cast<size_t>(b)], *list[static_cast<size_t>(b)], column));
            return ascending ? c < 0 : c > 0;
        });
    }

    // the selection belongs to clips, not to rows: it follows them when the rows move
    const bool moved = order != state.rowClip;
    QList<int> selectedClips;
    int currentClip = -1;
    if (moved) {
        for (const QModelIndex &index : table->selectionModel()->selectedRows())
            selectedClips << clipOfRow(table, index.row());
        currentClip = clipOfRow(table, table->currentRow());
    }
    const QSignalBlocker quiet(table); // no cellChanged storms while rows are rewritten
    table->setRowCount(static_cast<int>(order.size()));
    for (size_t row = 0; row < order.size(); ++row) {
        const auto i = static_cast<size_t>(order[row]);
        fillRow(table, static_cast<int>(row), cells[i], *list[i]);
    }
    state.rowClip = std::move(order);
    if (!moved)
        return;
    QItemSelectionModel *model = table->selectionModel();
    const QSignalBlocker quietSelection(model);
    model->clearSelection();
    if (const int row = rowOfClip(table, currentClip); row >= 0)
        model->setCurrentIndex(table->model()->index(row, 0), QItemSelectionModel::NoUpdate);
    for (int clip : std::as_const(selectedClips))
        if (const int row = rowOfClip(table, clip); row >= 0)
            model->select(table->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    table->viewport()->update();
}

void Mywindow::sortTable(QTableWidget *table, int column, Qt::SortOrder order)
{
    TableState &state = stateOf(table);
    state.sortColumn = column;
    state.sortOrder = order;
    QHeaderView *header = table->horizontalHeader();
    header->setSortIndicatorShown(column >= 0);
    if (column >= 0)
        header->setSortIndicator(column, order);
    fillTable(table);
}

void Mywindow::setUpTables()
{
    for (QTableWidget *table : { ui.tableWidget, ui.tableWidget_2 })
        table->setColumnCount(kAllClipTableColumns);
    ui.tableWidget->setHorizontalHeaderLabels({ QStringLiteral("Filename"), QStringLiteral("TC"),
        QStringLiteral("LTC"), QStringLiteral("Duration"), QStringLiteral("Fps"), QStringLiteral("#Snd"),
        QStringLiteral("Status"), QStringLiteral("Folder"), QStringLiteral("Scene"),
        QStringLiteral("Take") });
    ui.tableWidget_2->setHorizontalHeaderLabels({ QStringLiteral("Filename"), QStringLiteral("TC"),
        QStringLiteral("New TC"), QStringLiteral("Duration"), QStringLiteral("Fps"), QStringLiteral("#Snd"),
        QStringLiteral("Status"), QStringLiteral("Folder"), QStringLiteral("Scene"),
        QStringLiteral("Take") });
    restoreColumnWidths();

    connect(ui.tableWidget, &QTableWidget::cellClicked, this,
        [this] { guarded([&] { showmatches(QStringLiteral("Source")); }); });
    connect(ui.tableWidget, &QTableWidget::cellDoubleClicked, this,
        [this] { guarded([&] { showmatches(QStringLiteral("Source"), true); }); });
    connect(ui.tableWidget_2, &QTableWidget::cellClicked, this,
        [this] { guarded([&] { showmatches(QStringLiteral("Target")); }); });
    connect(ui.tableWidget_2, &QTableWidget::cellDoubleClicked, this,
        [this] { guarded([&] { showmatches(QStringLiteral("Target"), true); }); });

    for (QTableWidget *table : { ui.tableWidget, ui.tableWidget_2 }) {
        auto *delegate = new AlignDelegate(table);
        for (int column : { 1, 2, 3, 4, 5, kSceneColumn, kTakeColumn })
            table->setItemDelegateForColumn(column, delegate);
        table->installEventFilter(this);
        QHeaderView *header = table->horizontalHeader();
        header->setSectionsClickable(true);
        header->setStretchLastSection(true);
        // row numbers say nothing once a table is sorted or filtered
        table->verticalHeader()->hide();
        // a click sorts by the column, a second one the other way round
        connect(header, &QHeaderView::sectionClicked, this, [this, table](int column) {
            const TableState &state = stateOf(table);
            const Qt::SortOrder order = state.sortColumn == column && state.sortOrder == Qt::AscendingOrder
                ? Qt::DescendingOrder
                : Qt::AscendingOrder;
            guarded([&] { sortTable(table, column, order); });
        });
        table->setColumnHidden(kFolderColumn, true);
        // the recorder's columns: ticked in the header's own menu (right click), per table
        header->setContextMenuPolicy(Qt::ActionsContextMenu);
        for (auto [column, text] :
            { std::pair { kSceneColumn, "Scene column" }, std::pair { kTakeColumn, "Take column" } }) {
            table->setColumnHidden(column, true);
            auto *show = new QAction(QString::fromLatin1(text), header);
            show->setCheckable(true);
            connect(show, &QAction::toggled, table,
                [table, shownColumn = column](bool shown) { table->setColumnHidden(shownColumn, !shown); });
            header->addAction(show);
        }
        // only what the user sees is the user's: a window being closed or destroyed hides its
        // tables first, and the stretched last column resizes then, when the window's own
        // members may be gone already
        connect(header, &QHeaderView::sectionResized, this, [this, table] {
            if (table->isVisible())
                storeColumnWidths();
        });
    }

    connect(ui.lineEdit_filter, &QLineEdit::textChanged, this, [this] {
        guarded([&] {
            fillTable(ui.tableWidget);
            fillTable(ui.tableWidget_2);
        });
    });
    connect(ui.checkBox_showFolder, &QCheckBox::toggled, this, [this](bool shown) {
        for (QTableWidget *table : { ui.tableWidget, ui.tableWidget_2 })
            table->setColumnHidden(kFolderColumn, !shown);
    });
}

void Mywindow::restoreColumnWidths()
{
    const json stored = prefs.data.value(prefkey::columnWidths, json::object());
    // widths stored before the scene and take columns came are eight long: those two
    // take their defaults
    const auto apply
        = [&](QTableWidget *table, const char *key, const int (&fallback)[kAllClipTableColumns]) {
        const json widths = stored.is_object() ? stored.value(key, json::array()) : json::array();
        for (int column = 0; column < kAllClipTableColumns; ++column) {
            int width = fallback[column];
            if (widths.is_array() && static_cast<int>(widths.size()) > column
                && widths[static_cast<size_t>(column)].is_number()) {
                width = std::clamp(static_cast<int>(widths[static_cast<size_t>(column)].get<double>()), 20, 2000);
            }
            table->setColumnWidth(column, width);
        }
    };
    apply(ui.tableWidget, "ltc", kDefaultLtcWidths);
    apply(ui.tableWidget_2, "slave", kDefaultSlaveWidths);
}

void Mywindow::storeColumnWidths()
{
    const json before = prefs.data.value(prefkey::columnWidths, json::object());
    json widths = json::object();
    const auto widthsOf
        = [&](QTableWidget *table, const char *key, const int (&fallback)[kAllClipTableColumns]) {
        const json old = before.is_object() ? before.value(key, json::array()) : json::array();
        json list = json::array();
        for (int column = 0; column < kAllClipTableColumns; ++column) {
            // a hidden column keeps the width it had when it was shown
            if (table->isColumnHidden(column)) {
                const bool stored = old.is_array() && static_cast<int>(old.size()) > column
                    && old[static_cast<size_t>(column)].is_number();
                list.push_back(stored ? old[static_cast<size_t>(column)] : json(fallback[column]));
            } else {
                list.push_back(table->horizontalHeader()->sectionSize(column));
            }
        }
        return list;
    };
    widths["ltc"] = widthsOf(ui.tableWidget, "ltc", kDefaultLtcWidths);
    widths["slave"] = widthsOf(ui.tableWidget_2, "slave", kDefaultSlaveWidths);
    if (widths != before)
        prefs.set(prefkey::columnWidths, widths);
}

void Mywindow::removeSelectedClips(QTableWidget *table)
{
    if (session.isScanning() || session.isAltering() || renderChain.isRunning()) {
        info(QStringLiteral("Clips cannot be removed while a scan, a render or a timecode rewrite runs"));
        return;
    }
    QList<int> clips;
    for (const QModelIndex &index : table->selectionModel()->selectedRows())
        if (const int clip = clipOfRow(table, index.row()); clip >= 0)
            clips << clip;
    if (clips.isEmpty())
        return;
    const bool ltc = table == ui.tableWidget;
    table->clearSelection();
    session.removeClips(ltc, clips);
    if (ltc && todolist.empty())
        buttonsOnOff(false);
    fillTable(ui.tableWidget);
    fillTable(ui.tableWidget_2);
    displayClips();
    displayOther();
    info(QStringLiteral("%1 clip(s) removed from the list").arg(clips.size()));
}

bool Mywindow::eventFilter(QObject *watched, QEvent *event)
{
    auto *table = qobject_cast<QTableWidget *>(watched);
    if (table && (table == ui.tableWidget || table == ui.tableWidget_2) && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Delete:
        case Qt::Key_Backspace:
            guarded([&] { removeSelectedClips(table); });
            return true;
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            // the table moves first; then the clip under the cursor shows its matches
            if (!(key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)))
                QTimer::singleShot(0, this, [this, table] {
                    guarded([&] {
                        showmatches(table == ui.tableWidget ? QStringLiteral("Source") : QStringLiteral("Target"));
                    });
                });
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            guarded([&] {
                showmatches(table == ui.tableWidget ? QStringLiteral("Source") : QStringLiteral("Target"), true);
            });
            return true;
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace kestrune
