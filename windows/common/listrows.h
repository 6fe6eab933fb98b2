#pragma once
#include <QString>
#include <QVector>
#include <functional>
#include <memory>

namespace engine {
class Recordset;
}

namespace ui {

// The rows a list shows, asked for one cell at a time: a list over a
// query's result formats a cell only when it is shown, and keeps the result
// as the only copy of its rows.
class ListRows
{
public:
    virtual ~ListRows() = default;
    virtual int RowCount() const = 0;
    virtual QString Text(int row, int column) const = 0;
};

// The rows of a recordset; each column's text is a function of the
// recordset and the row.
class RecordsetRows : public ListRows
{
public:
    using Cell = std::function<QString(const engine::Recordset &rs, int row)>;
    RecordsetRows(std::unique_ptr<engine::Recordset> rs, QVector<Cell> columns);
    ~RecordsetRows() override;
    int RowCount() const override;
    QString Text(int row, int column) const override;
    // The list cell of a field (text::CellText).
    static Cell FieldText(int field);

private:
    std::unique_ptr<engine::Recordset> m_rs;
    QVector<Cell> m_columns;
};

} // namespace ui
