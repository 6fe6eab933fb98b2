/*
 * A single-selection list of whole rows, built on a tree view without branches. Texts live in the
 * ListModel, and this class adds the rules for selection: filling an empty list selects its first
 * row, and removing the selected row leaves none selected. Column 0 is the item's text and columns
 * from 1 on are its sub-items.
 */
#include "listview.h"
#include "listcelldelegate.h"
#include "listmodel.h"
#include "twips.h"
#include <QHeaderView>

namespace ui {

ListView::ListView(const QStringList &headers, const QVector<int> &widthsInTwips, QWidget *parent)
    : QTreeView(parent), m_model(new ListModel(headers, this))
{
    setModel(m_model);
    setItemDelegate(new ListCellDelegate(this));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    // Lets the view take one row's height for all instead of measuring each, which would ask the
    // model for every row's text.
    setUniformRowHeights(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setFont(MsSansSerif(9.75));
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    // Stops at the shorter of the two lists; columns without a width keep the header's default.
    for (int i = 0; i < widthsInTwips.size() && i < headers.size(); ++i)
        setColumnWidth(i, Px(widthsInTwips[i]));
}

void ListView::Clear()
{
    m_model->Clear();
}

void ListView::AddRows(const QVector<QStringList> &rows)
{
    if (rows.isEmpty())
        return;
    // Read before the append, which makes the count non-zero.
    const bool wasEmpty = Count() == 0;
    setUpdatesEnabled(false);
    m_model->Append(rows);
    SelectFirstIfNone(wasEmpty);
    setUpdatesEnabled(true);
}

void ListView::SetRows(std::shared_ptr<const ListRows> rows)
{
    m_model->SetSource(std::move(rows));
    // The model reset has dropped the old selection, so the first row is selected anew; an empty
    // list ends with none.
    SelectFirstIfNone(true);
}

void ListView::SelectFirstIfNone(bool wasEmpty)
{
    // After RemoveRow has left nothing selected, the next AddRows selects row 0 again, whereas
    // AddItem does so only for an empty list.
    if (wasEmpty || SelectedRow() < 0)
        SelectRow(0);
}

int ListView::AddItem(const QString &text)
{
    const bool wasEmpty = Count() == 0;
    m_model->Append({QStringList{text}});
    // As with AddRows, the first row of a list is its selected row.
    if (wasEmpty)
        SelectRow(0);
    return Count() - 1;
}

void ListView::SetSubItem(int row, int subItem, const QString &text)
{
    // Index 0 would overwrite the item's own text, so it is ignored.
    if (subItem > 0)
        m_model->SetText(row, subItem, text);
}

int ListView::Count() const
{
    return m_model->rowCount();
}

int ListView::SelectedRow() const
{
    const QModelIndexList selected = selectionModel()->selectedRows();
    return selected.isEmpty() ? -1 : selected.first().row();
}

QString ListView::ItemText(int row) const
{
    return m_model->Text(row, 0);
}

QString ListView::SubItem(int row, int subItem) const
{
    return subItem > 0 ? m_model->Text(row, subItem) : QString();
}

void ListView::RemoveRow(int row)
{
    // Asked before the removal, during which the view may move its selection to a neighbour.
    const bool wasSelected = row == SelectedRow();
    m_model->Remove(row);
    // The selection does not move on to a neighbour: nothing is selected
    // until the user or the program selects a row.
    if (wasSelected)
        clearSelection();
}

void ListView::SelectRow(int row)
{
    if (row < 0 || row >= Count()) {
        clearSelection();
        return;
    }
    // The Rows flag is needed for SelectedRow: selectedRows reports only rows selected in all
    // their columns.
    selectionModel()->setCurrentIndex(m_model->index(row, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

int ListView::columnCount() const
{
    return m_model->columnCount();
}

QString ListView::HeaderText(int column) const
{
    return m_model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
}

QRect ListView::RowRect(int row) const
{
    if (row < 0 || row >= Count())
        return {};
    // Spans the first to the last column, in the coordinates of the viewport.
    return visualRect(m_model->index(row, 0)).united(visualRect(m_model->index(row, columnCount() - 1)));
}

} // namespace ui
