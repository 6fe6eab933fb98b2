#pragma once
#include "failure.h"
#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVector>
#include <memory>
#include <vector>

namespace engine {

// A keyset result: every row is read when the set opens, so RecordCount is
// exact at once. The current row starts at the first row.
class Recordset
{
public:
    explicit Recordset(QStringList names);
    ~Recordset();
    // A result from values already read (small results, tests).
    Recordset(QStringList names, const QVector<QVariantList> &rows);

    int RecordCount() const { return m_rowCount; }
    bool AtEnd() const { return m_current < 0 || m_current >= m_rowCount; }
    void MoveFirst() { m_current = 0; }
    void MoveNext() { if (m_current < m_rowCount) ++m_current; }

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
    QVariant Value(int row, int index) const;

    // Filled by a backend, cell after cell, row after row: each row has one
    // cell a column and ends with EndRow; Finished lets go of what filling
    // needed.
    void AppendNull();
    void AppendYesNo(bool value);
    void AppendWholeNumber(qint64 value);
    void AppendNumber(double value);
    void AppendText(const char *utf8, int bytes);
    void AppendBytes(const char *data, int bytes);
    void AppendDate(QDate date);
    void AppendDateTime(const QDateTime &at);  // a local date and time of day
    void Append(const QVariant &value);        // any value, by its kind
    void EndRow() { ++m_rowCount; }
    void Finished();

private:
    QVariant Cell(qsizetype at) const;
    void AppendCell(char tag, quint64 cell);
    quint64 KeepText(const char *text, int bytes);

    // A result of tens of thousands of rows is kept compactly: each cell is
    // a one-byte tag and eight bytes (the number, the day, or where its text
    // lies), row after row; a text is kept once as UTF-8 behind its length,
    // shared by the cells that repeat it, and becomes a QString only when it
    // is read. Both grow in blocks that are never moved, so that reading a
    // large result copies nothing and leaves no spare room behind.
    struct Block;
    QStringList m_names;
    int m_rowCount = 0;
    qsizetype m_cellCount = 0;
    std::vector<std::unique_ptr<Block>> m_blocks;
    std::vector<QByteArray> m_texts;
    // Where recent texts were kept, while the result is filled (see KeepText).
    QVector<quint64> m_recentTexts;
    int m_current = 0;
};

} // namespace engine
