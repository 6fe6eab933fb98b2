#pragma once
#include "core/base/failure.h"
#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVector>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

namespace engine {

// A stored row's version as it was read: on a server, the transaction that
// wrote the row last. A save that passes the version its window loaded is
// refused when the row has changed or gone since. 0: not known (the file,
// which one program has to itself), and such a save is not checked.
using RowVersion = quint32;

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
    void MoveNext()
    {
        if (m_current < m_rowCount)
            ++m_current;
    }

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
    // The version of a row as the read found it (on a server, for a read of
    // one table's rows); 0 when none is known.
    RowVersion Version(int row) const;
    RowVersion Version() const { return Version(m_current); }

    // Filled by a backend, cell after cell, row after row: each row has one
    // cell a column and ends with EndRow; Finished lets go of what filling
    // needed.
    void AppendNull() { AppendCell(NullTag, 0); }
    void AppendYesNo(bool value) { AppendCell(YesNoTag, value ? 1 : 0); }
    void AppendWholeNumber(qint64 value)
    {
        if (value >= INT32_MIN && value <= INT32_MAX)
            AppendCell(WholeNumberTag, quint32(qint32(value)));
        else
            AppendWide(WholeNumberTag, quint64(value));
    }
    void AppendNumber(double value)
    {
        // An amount or an age is mostly a whole number: kept short when the
        // whole number gives back exactly the same double (not for -0.0).
        if (value >= INT32_MIN && value <= INT32_MAX
            && std::bit_cast<quint64>(double(qint32(value))) == std::bit_cast<quint64>(value))
            AppendCell(NumberTag, quint32(qint32(value)));
        else
            AppendWide(NumberTag, std::bit_cast<quint64>(value));
    }
    void AppendText(const char *utf8, int bytes) { AppendPlace(TextTag, KeepText(utf8, bytes)); }
    void AppendBytes(const char *data, int bytes) { AppendPlace(BytesTag, KeepText(data, bytes)); }
    void AppendDate(QDate date) { AppendDay(date.toJulianDay(), 0); }
    void AppendDateTime(const QDateTime &at); // a local date and time of day
    // A day by its Julian day number, with its time of day in ms (0: the
    // day alone).
    void AppendDay(qint64 julianDay, int msecs)
    {
        if (msecs != 0)
            AppendWide(DateTimeTag, quint64(julianDay * MsecsPerDay + msecs));
        else if (julianDay >= 0 && julianDay <= UINT32_MAX)
            AppendCell(DateTag, quint32(julianDay));
        else // before 4713 BC, or QDate's invalid day
            AppendWide(DateTag, quint64(julianDay));
    }
    void Append(const QVariant &value); // any value, by its kind
    void EndRow() { ++m_rowCount; }
    // The version of the row being filled, before its EndRow.
    void SetVersion(RowVersion version)
    {
        if (m_versions.size() == size_t(m_rowCount))
            m_versions.push_back(version);
        else
            SetVersionAfterGap(version);
    }
    void Finished();

private:
    // How a cell is kept: what it becomes when read. A cell holds four
    // bytes; a value that needs eight (a large whole number, a fraction, a
    // moment, a text far into a huge result) is kept apart, the cell holding
    // where, and its tag marked Wide.
    enum Tag : char {
        NullTag,
        YesNoTag,
        WholeNumberTag,
        NumberTag,
        TextTag,
        BytesTag,
        DateTag,
        DateTimeTag,
        Wide = 0x10
    };
    static constexpr qint64 MsecsPerDay = 86400000;

    QVariant Cell(qsizetype at) const;
    // Inline: a large result appends hundreds of thousands of cells.
    void AppendCell(char tag, quint32 cell)
    {
        if (m_cellRoom == 0)
            AddBlock();
        *m_nextCell++ = cell;
        *m_nextTag++ = tag;
        --m_cellRoom;
        ++m_cellCount;
    }
    void AddBlock();
    void AppendWide(char tag, quint64 value);
    // A text's place (its block's number and its place in the block) in the
    // cell while each fits in sixteen bits (a result under 4 GiB of text).
    void AppendPlace(char tag, quint64 place)
    {
        if ((place >> 32) <= 0xFFFF && (place & 0xFFFFFFFFu) <= 0xFFFF)
            AppendCell(tag, quint32(((place >> 32) << 16) | (place & 0xFFFF)));
        else
            AppendWide(tag, place);
    }
    quint64 KeepText(const char *text, int bytes);
    void SetVersionAfterGap(RowVersion version);

    // A result of tens of thousands of rows is kept compactly: each cell is
    // a one-byte tag and four bytes (the number, the day, or where its text
    // lies; a value that needs eight is kept apart), row after row; a text
    // is kept once as UTF-8 behind its length, shared by the cells that
    // repeat it, and becomes a QString only when it is read. All grow in
    // blocks that are never moved, so that reading a large result copies
    // nothing and leaves no spare room behind.
    struct Block;
    struct WideBlock;
    QStringList m_names;
    int m_rowCount = 0;
    qsizetype m_cellCount = 0;
    std::vector<std::unique_ptr<Block>> m_blocks;
    quint32 *m_nextCell = nullptr; // the next free cell of the last block, and its tag
    char *m_nextTag = nullptr;
    int m_cellRoom = 0;
    qsizetype m_wideCount = 0;
    std::vector<std::unique_ptr<WideBlock>> m_wide;
    std::vector<std::unique_ptr<char[]>> m_texts;
    qsizetype m_textUsed = 0, m_textRoom = 0; // in the last block of texts
    // Where recent texts were kept, while the result is filled (see KeepText).
    std::vector<quint64> m_recentTexts;
    int m_textsKept = 0;                // while the table is small
    std::vector<RowVersion> m_versions; // by row; empty when the read gave none
    int m_current = 0;
};

} // namespace engine
