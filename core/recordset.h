#pragma once
#include "failure.h"
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVector>

namespace engine {

// A keyset result: every row is read when the set opens, so RecordCount is
// exact at once. The current row starts at the first row.
class Recordset
{
public:
    Recordset(QStringList names, QVector<QVariantList> rows);

    int RecordCount() const { return int(m_rows.size()); }
    bool AtEnd() const { return m_current < 0 || m_current >= m_rows.size(); }
    void MoveFirst() { m_current = 0; }
    void MoveNext() { if (m_current < m_rows.size()) ++m_current; }

    int FieldCount() const { return int(m_names.size()); }
    QString FieldName(int index) const { return m_names.value(index); }

    // The value of a column of the current row; names match without regard
    // to case. Throws Failure when there is no current row or no such column.
    QVariant Fields(int index) const;
    QVariant Fields(const QString &name) const;
    // The index of a column, names matched without regard to case; throws
    // Failure when there is no such column.
    int FieldIndex(const QString &name) const;
    // Any row's value, without moving the current row (lists read the rows
    // they show); Null outside the result.
    QVariant Value(int row, int index) const
    {
        return row >= 0 && row < m_rows.size() ? m_rows[row].value(index) : QVariant();
    }

private:
    QStringList m_names;
    QVector<QVariantList> m_rows;
    qsizetype m_current = 0;
};

} // namespace engine
