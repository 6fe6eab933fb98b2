/*
 * Serves list cells from a recordset it owns, calling the column's function anew for each request;
 * without a recordset the list is empty.
 */
#include "listrows.h"
#include "core/engine/engine.h"
#include "core/text/conversions.h"

namespace ui {

RecordsetRows::RecordsetRows(std::unique_ptr<engine::Recordset> rs, QVector<Cell> columns)
    : m_rs(std::move(rs)), m_columns(std::move(columns))
{
}

// Defined here because deleting the recordset needs its full type, which the header only
// forward-declares.
RecordsetRows::~RecordsetRows() = default;

int RecordsetRows::RowCount() const
{
    return m_rs ? m_rs->RecordCount() : 0;
}

QString RecordsetRows::Text(int row, int column) const
{
    // Only the column is checked; the row must lie below RowCount.
    return m_rs && column >= 0 && column < m_columns.size() ? m_columns[column](*m_rs, row) : QString();
}

RecordsetRows::Cell RecordsetRows::FieldText(int field)
{
    return [field](const engine::Recordset &rs, int row) { return text::CellText(rs.Value(row, field)); };
}

} // namespace ui
