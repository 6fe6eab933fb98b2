/*
 * Presents a flat table whose rows come from a shared source or from text held here. m_shown maps
 * each visible row to one of the two, and Text resolves that entry for data and for callers.
 * SetSource and Clear replace everything under a model reset, while Append, SetText and Remove
 * change single entries and tell the views. Changes never reach the source, which is held as
 * const.
 */
#pragma once
#include "listrows.h"
#include <QAbstractTableModel>
#include <QStringList>
#include <QVector>
#include <memory>

namespace ui {

// The rows of a list: a shared source of rows (formatted when shown) and
// rows of text the program added or changed. Each shown row names one of
// them, so removing a row moves no text.
class ListModel : public QAbstractTableModel
{
public:
    ListModel(const QStringList &headers, QObject *parent) : QAbstractTableModel(parent), m_headers(headers) {}

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_shown.size()); }
    int columnCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_headers.size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        return Text(index.row(), index.column());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return m_headers.value(section);
        return {};
    }

    QString Text(int row, int column) const
    {
        if (row < 0 || row >= m_shown.size() || column < 0)
            return {};
        const qint32 at = m_shown[row];
        // For example -3 names m_own[2], since 3 - 1 = 2. A row shorter than the headers gives
        // empty text for its missing columns.
        return at >= 0 ? (m_source ? m_source->Text(at, column) : QString()) : m_own[-at - 1].value(column);
    }

    void Clear()
    {
        beginResetModel();
        m_source.reset();
        m_own.clear();
        m_shown.clear();
        endResetModel();
    }
    void SetSource(std::shared_ptr<const ListRows> rows)
    {
        beginResetModel();
        m_own.clear();
        m_shown.clear();
        m_source = std::move(rows);
        // The count is read once, here; a source that grew later would not show its new rows.
        const int count = m_source ? m_source->RowCount() : 0;
        m_shown.resize(count);
        // A source of 3 rows gives 0, 1, 2: each shown row starts as the source row of the same
        // number.
        std::iota(m_shown.begin(), m_shown.end(), 0);
        endResetModel();
    }
    void Append(const QVector<QStringList> &rows)
    {
        // An empty insertion would give beginInsertRows a last row before its first.
        if (rows.isEmpty())
            return;
        const int first = int(m_shown.size());
        beginInsertRows({}, first, first + int(rows.size()) - 1);
        m_shown.reserve(m_shown.size() + rows.size());
        for (const QStringList &row : rows) {
            m_own.append(row);
            // Taken after the append, so the first own row, m_own[0], is stored as -1.
            m_shown.append(-qint32(m_own.size()));
        }
        endInsertRows();
    }
    void SetText(int row, int column, const QString &text)
    {
        if (row < 0 || row >= m_shown.size() || column < 0 || column >= m_headers.size())
            return;
        // The texts are read while the entry still names the source. Changing row 1 of 3 source
        // rows, with m_own empty, turns 0, 1, 2 into 0, -1, 2.
        if (m_shown[row] >= 0) { // a row of the source becomes a row of its own
            QStringList texts;
            for (int c = 0; c < m_headers.size(); ++c)
                texts << Text(row, c);
            m_own.append(texts);
            m_shown[row] = -qint32(m_own.size());
        }
        QStringList &texts = m_own[-m_shown[row] - 1];
        // A row may have been appended with fewer texts than there are columns.
        while (texts.size() <= column)
            texts.append(QString());
        texts[column] = text;
        emit dataChanged(index(row, column), index(row, column));
    }
    void Remove(int row)
    {
        if (row < 0 || row >= m_shown.size())
            return;
        beginRemoveRows({}, row, row);
        // Only the texts are let go. The slot stays, because taking it out would shift the indices
        // that other negative entries hold; slots go with Clear or SetSource.
        if (m_shown[row] < 0)
            m_own[-m_shown[row] - 1] = QStringList();
        m_shown.remove(row);
        endRemoveRows();
    }

private:
    QStringList m_headers;
    std::shared_ptr<const ListRows> m_source;
    QVector<QStringList> m_own;
    QVector<qint32> m_shown; // >= 0: a row of the source; < 0: -1 - the index in m_own
};

} // namespace ui
