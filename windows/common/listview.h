#pragma once
#include "listrows.h"
#include <QStringList>
#include <QTreeView>
#include <QVector>
#include <memory>

namespace ui {

class ListModel;

// A list view in details view: fixed headers and widths (twips), one
// selected row, rows read back as text and sub-items. Tag is a free text.
// The rows live in a model; only the rows on screen are ever formatted.
class ListView : public QTreeView
{
    Q_OBJECT
public:
    ListView(const QStringList &headers, const QVector<int> &widthsInTwips, QWidget *parent = nullptr);

    void Clear();
    // Fills the list in one pass (no repaint per row); each row is the item's
    // text followed by its sub-items. The first row is selected.
    void AddRows(const QVector<QStringList> &rows);
    // Shows these rows in place of the list's rows; the first is selected.
    void SetRows(std::shared_ptr<const ListRows> rows);
    int AddItem(const QString &text); // returns the row
    void SetSubItem(int row, int subItem, const QString &text);

    int Count() const;
    int SelectedRow() const; // -1 when none
    QString ItemText(int row) const;
    QString SubItem(int row, int subItem) const;
    void RemoveRow(int row);
    void SelectRow(int row);
    QString Tag;

    int columnCount() const;
    QString HeaderText(int column) const;
    QRect RowRect(int row) const; // in the viewport; empty when off the list

private:
    void SelectFirstIfNone(bool wasEmpty);
    ListModel *m_model;
};

} // namespace ui
