#include "mdbreader.h"
#include "core/base/failure.h"
#include "jetheader.h"
#include "jettext.h"
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtEndian>
#include <charconv>
#include <cmath>
#include <mdbtools.h>
#include <deque>
#include <optional>

namespace legacy {

namespace {

// Row offset flags on a data page.
constexpr int DeletedRow = 0x8000;
constexpr int OverflowRow = 0x4000; // the row holds a pointer to where it moved
constexpr int OffsetMask = 0x1FFF;

// The range of days Access keeps: 1 January 100 to 31 December 9999, counted
// from 30 December 1899.
constexpr double FirstAccessDay = -657434.0;
constexpr double AfterLastAccessDay = 2958466.0;
const QDate DayZero(1899, 12, 30);

Value Damaged(const QString &what)
{
    return Value::Unrepresentable(QStringLiteral("damaged %1 data in the file").arg(what));
}

Value DateFromDays(double stored)
{
    const auto outside = [&] {
        return Value::Unrepresentable(
            QStringLiteral("a date outside the years 100 to 9999 (stored as %1)").arg(stored, 0, 'g', 17));
    };
    // The whole part counts days (negative before 1899-12-30); the fraction,
    // whatever the sign, is the time of day. The range bounds the day: before
    // 1899-12-30 a time of day makes the stored number more negative.
    if (!std::isfinite(stored))
        return outside();
    const double whole = std::trunc(stored);
    if (whole < FirstAccessDay || whole >= AfterLastAccessDay)
        return outside();
    // Kept to the millisecond: the fraction of a whole second is a
    // rounding of the stored double, a millisecond more is not.
    constexpr qint64 DayMs = 86400000;
    qint64 ms = std::llround(std::fabs(stored - whole) * double(DayMs));
    QDate day = DayZero.addDays(qint64(whole));
    if (ms >= DayMs) {
        day = day.addDays(1);
        ms -= DayMs;
    }
    if (day.year() > 9999)
        return outside();
    return Value::Date(day, QTime::fromMSecsSinceStartOfDay(int(ms)));
}

// A Single as the shortest decimal that reads back as the same Single, so
// that 36.6 stays 36.6 rather than becoming 36.59999847.
Value SingleValue(float stored)
{
    if (!std::isfinite(stored))
        return Value::Unrepresentable(QStringLiteral("a number that is not finite"));
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, stored);
    double value = 0;
    std::from_chars(text, written.ptr, value);
    return Value::Double(value);
}

// A Decimal through mdbtools' text; kept when a double holds all its digits.
Value DecimalValue(const QByteArray &text)
{
    int digits = 0;
    bool leading = true;
    for (char c : text) {
        if (c < '0' || c > '9')
            continue;
        if (leading && c == '0')
            continue;
        leading = false;
        ++digits;
    }
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || digits > 15)
        return Value::Unrepresentable(QStringLiteral("a decimal number with more digits than the new file keeps (%1)")
                                          .arg(QString::fromLatin1(text)));
    return Value::Double(value);
}

// The bounds of the row in `slot` of a data page: from its offset to the
// nearest offset above it of any slot (deleted ones included), or the end of
// the page. Slots need not lie in the order of their offsets: a freed slot
// given to a row written later points below the others, where the free room
// was. False when the slot or its bounds lie outside the page.
bool RowBounds(const unsigned char *page, int pageSize, int rowCountOffset, int slot, int &start, int &end)
{
    const auto u16 = [&](int at) { return int(qFromLittleEndian<quint16>(page + at)); };
    const int rows = u16(rowCountOffset);
    const int firstRow = rowCountOffset + 2 + 2 * rows;
    if (slot < 0 || slot >= rows || firstRow > pageSize)
        return false;
    start = u16(rowCountOffset + 2 + 2 * slot) & OffsetMask;
    end = pageSize;
    for (int other = 0; other < rows; ++other) {
        const int at = u16(rowCountOffset + 2 + 2 * other) & OffsetMask;
        if (at > start && at < end)
            end = at;
    }
    return start >= firstRow && start < end;
}

// The pages of the file, read straight from it apart from libmdb, and
// decoded here when the file is RC4-encoded (every page but the first).
class FilePages
{
public:
    FilePages(const QString &path, int pageSize, quint32 key) : m_file(path), m_pageSize(pageSize), m_key(key)
    {
        if (m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            m_count = m_file.size() / pageSize;
    }

    bool Opened() const { return m_file.isOpen(); }
    QString Error() const { return m_file.errorString(); }
    qint64 Count() const { return m_count; }

    // The page, read with the pages after it (64 KiB at a time,
    // for a walk in order); nothing when the file does not hold it. Valid
    // until the next call.
    const unsigned char *InOrder(qint64 number)
    {
        if (number >= m_first && number < m_first + m_loaded)
            return At(m_run, number - m_first);
        m_loaded = 0;
        const qint64 pages = std::min<qint64>(std::max(1, (1 << 16) / m_pageSize), m_count - number);
        if (!Load(m_run, number, pages))
            return nullptr;
        m_first = number;
        m_loaded = pages;
        return At(m_run, 0);
    }

    // One page on its own, leaving the pages read in order in place; valid
    // until the next call.
    const unsigned char *Alone(qint64 number) { return Load(m_alone, number, 1) ? At(m_alone, 0) : nullptr; }

private:
    bool Load(QByteArray &buffer, qint64 first, qint64 pages)
    {
        if (first < 0 || pages < 1 || first + pages > m_count)
            return false;
        buffer.resize(pages * m_pageSize);
        if (!m_file.seek(first * m_pageSize) || m_file.read(buffer.data(), buffer.size()) != buffer.size())
            return false;
        for (qint64 page = first; m_key != 0 && page < first + pages; ++page)
            if (page != 0) {
                unsigned char key[4];
                qToLittleEndian(m_key ^ quint32(page), key);
                Rc4Xor(key, 4, reinterpret_cast<unsigned char *>(buffer.data()) + (page - first) * m_pageSize,
                       m_pageSize);
            }
        return true;
    }
    const unsigned char *At(const QByteArray &buffer, qint64 index) const
    {
        return reinterpret_cast<const unsigned char *>(buffer.constData()) + index * m_pageSize;
    }

    QFile m_file;
    int m_pageSize;
    quint32 m_key;
    qint64 m_count = 0;
    QByteArray m_run;
    qint64 m_first = 0;
    qint64 m_loaded = 0;
    QByteArray m_alone;
};

} // namespace

using TableDefinition = std::unique_ptr<MdbTableDef, void (*)(MdbTableDef *)>;

struct MdbSource::Reader
{
    MdbHandle *mdb = nullptr;
    int jetVersion = 0;
    Fault fault = Fault::None;
    const QString *file = nullptr; // its path
    // The table being read, for messages: a damaged row is named by the
    // one read before it ("the row after ID 14"). Named only when needed:
    // the text would cost more than the row for every row.
    QString readingFirstColumn;    // empty when no table is being read
    std::optional<Value> lastRead; // the first value of the row read last

    [[noreturn]] void Refuse(const QString &tableName, const char *what) const
    {
        QString position = QStringLiteral("its first row");
        if (!readingFirstColumn.isEmpty() && lastRead) {
            const Value &first = *lastRead;
            position =
                QStringLiteral("the row after %1 %2")
                    .arg(readingFirstColumn,
                         first.Kind() == ValueKind::Integer ? QString::number(first.ToInteger()) : first.Describe());
        }
        throw Failure(QStringLiteral("The table %1 has a damaged %2 (%3); compact and repair the file in Access first.")
                          .arg(tableName, QLatin1String(what), position));
    }
    std::optional<Jet3TextDecoder> jet3Text;
    std::vector<MdbField> fields; // of the row being decoded, kept from row to row

    ~Reader()
    {
        if (mdb)
            mdb_close(mdb);
    }

    const unsigned char *Page() const { return mdb->pg_buf; }

    Value TextValue(const unsigned char *data, qsizetype size)
    {
        const std::optional<QString> text = jetVersion == 4 ? DecodeJet4Text(data, size) : jet3Text->Decode(data, size);
        if (!text)
            return Value::Unrepresentable(QStringLiteral("a text with characters that cannot be decoded"));
        return Value::Text(*text);
    }

    Value MemoValue(int start, int size)
    {
        const std::optional<QByteArray> bytes =
            MemoBytes(Page() + start, size, [this](quint32 pointer) -> std::optional<QByteArray> {
                void *buffer = nullptr;
                int offset = 0;
                size_t length = 0;
                if (mdb_find_pg_row(mdb, int(pointer), &buffer, &offset, &length) != 0)
                    return std::nullopt;
                return QByteArray(static_cast<const char *>(buffer) + offset, qsizetype(length));
            });
        if (!bytes)
            return Damaged(QStringLiteral("memo"));
        return TextValue(reinterpret_cast<const unsigned char *>(bytes->constData()), bytes->size());
    }

    Value CellValue(MdbColumn *column, const MdbField &field)
    {
        if (column->col_type == MDB_BOOL)
            return Value::YesNo(!field.is_null); // kept in the null mask
        if (field.is_null)
            return Value();
        const int start = field.start;
        const int size = field.siz;
        if (start < 0 || size < 0 || start + size > mdb->fmt->pg_size)
            return Damaged("column");
        const auto fits = [&](int needed) { return size >= needed; };
        const unsigned char *at = Page() + start;
        switch (column->col_type) {
        case MDB_BYTE: return fits(1) ? Value::Integer(at[0]) : Damaged("number");
        case MDB_INT: return fits(2) ? Value::Integer(qFromLittleEndian<qint16>(at)) : Damaged("number");
        case MDB_LONGINT: return fits(4) ? Value::Integer(qFromLittleEndian<qint32>(at)) : Damaged("number");
        case MDB_MONEY: return fits(8) ? Value::Currency(qFromLittleEndian<qint64>(at)) : Damaged("currency");
        case MDB_FLOAT: return fits(4) ? SingleValue(qFromLittleEndian<float>(at)) : Damaged("number");
        case MDB_DOUBLE: {
            if (!fits(8))
                return Damaged("number");
            const double value = qFromLittleEndian<double>(at);
            return std::isfinite(value) ? Value::Double(value)
                                        : Value::Unrepresentable(QStringLiteral("a number that is not finite"));
        }
        case MDB_DATETIME: return fits(8) ? DateFromDays(qFromLittleEndian<double>(at)) : Damaged("date");
        case MDB_NUMERIC: {
            if (!fits(17))
                return Damaged("number");
            char *text = mdb_numeric_to_string(mdb, start, column->col_scale, column->col_prec);
            const QByteArray copy(text);
            g_free(text);
            return DecimalValue(copy);
        }
        case MDB_TEXT: return TextValue(at, size);
        case MDB_MEMO: return MemoValue(start, size);
        default:
            return Value::Unrepresentable(
                QStringLiteral("a kind of column (type %1) that the import does not read").arg(column->col_type));
        }
    }

    // Where each cell of the row at `start` on the page in mdb->pg_buf lies,
    // into `fields` (one per column of the definition); false when the row's
    // own counts and offsets do not fit in it. A row keeps what the table had
    // when it was written: a column whose number is at or beyond the row's
    // own column count is Null for it, and a row written before the table's
    // first variable-length column has no offsets for them at all (mdbtools
    // would take the end of its fixed part for their count).
    bool CrackRow(MdbTableDef *table, int start, size_t size)
    {
        if (start < 0 || size < 2 || start + size > size_t(mdb->fmt->pg_size))
            return false;
        const unsigned char *row = Page() + start;
        const bool jet4 = jetVersion == 4;
        const size_t countSize = jet4 ? 2 : 1;
        const size_t columns = jet4 ? qFromLittleEndian<quint16>(row) : row[0];
        const size_t mask = (columns + 7) / 8;
        if (columns == 0 || size < countSize + mask)
            return false;
        const unsigned char *nulls = row + size - mask;
        const auto column = [&](unsigned i) { return static_cast<MdbColumn *>(g_ptr_array_index(table->columns, i)); };

        bool varSection = false;
        for (unsigned i = 0; i < table->num_cols; ++i)
            varSection |= !column(i)->is_fixed && size_t(column(i)->col_num) < columns;
        // The offsets of the variable columns, and after them where the last one ends.
        size_t varCount = 0;
        offsets.clear();
        if (varSection) {
            if (size < countSize + mask + countSize)
                return false;
            varCount = jet4 ? qFromLittleEndian<quint16>(nulls - 2) : nulls[-1];
            if (jet4) {
                if (size < 2 + mask + 2 * (varCount + 2))
                    return false;
                for (size_t v = 0; v <= varCount; ++v)
                    offsets.push_back(qFromLittleEndian<quint16>(nulls - 4 - 2 * v));
            } else {
                // Jet 3 offsets are one byte; a jump table before the count
                // names the offsets at which each further 256 bytes of the
                // row begin, its last entry only room kept when the table of
                // offsets itself lies below that mark.
                const size_t allJumps = (size - 1) / 256;
                if (size < 1 + mask + 1 + allJumps + varCount + 1)
                    return false;
                const size_t first = size - mask - allJumps - 2; // the first offset; the others below it
                const size_t jumps = (first - varCount) / 256 < allJumps ? allJumps - 1 : allJumps;
                size_t used = 0;
                for (size_t v = 0; v <= varCount; ++v) {
                    while (used < jumps && v == nulls[-2 - qsizetype(used)])
                        ++used;
                    offsets.push_back(quint16(row[first - v] + used * 256));
                }
            }
            // Offsets run forward, from the fixed part to where the table of them begins.
            for (size_t v = 0; v <= varCount; ++v)
                if (offsets[v] < countSize || offsets[v] > size - mask || (v > 0 && offsets[v] < offsets[v - 1]))
                    return false;
        }
        const size_t fixedEnd = varSection ? offsets[0] : size - mask;

        fields.assign(table->num_cols, MdbField{});
        for (unsigned i = 0; i < table->num_cols; ++i) {
            const MdbColumn *c = column(i);
            MdbField &field = fields[i];
            field.colnum = int(i);
            field.is_fixed = c->is_fixed;
            const size_t number = size_t(c->col_num);
            field.is_null = number >= columns || !(nulls[number / 8] & (1 << (number % 8)));
            if (field.is_null || c->col_type == MDB_BOOL)
                continue;
            if (c->is_fixed) {
                const size_t at = countSize + size_t(c->fixed_offset);
                if (at + size_t(c->col_size) > fixedEnd)
                    return false;
                field.start = start + int(at);
                field.siz = c->col_size;
            } else if (size_t(c->var_col_num) < varCount) {
                field.start = start + offsets[size_t(c->var_col_num)];
                field.siz = offsets[size_t(c->var_col_num) + 1] - offsets[size_t(c->var_col_num)];
            } else {
                field.is_null = 1;
            }
        }
        return true;
    }
    std::vector<quint16> offsets; // of the row being cracked, kept from row to row

    // Decodes the row at `start` on the page in mdb->pg_buf into `row` (one
    // value per column, the vector kept from row to row), and tells the
    // fingerprint of its stored bytes.
    void RowValues(MdbTableDef *table, int start, size_t size, const QString &tableName, quint64 &fingerprint,
                   std::vector<Value> &row)
    {
        if (!CrackRow(table, start, size))
            Refuse(tableName, "row");
        fingerprint = RowFingerprint(Page() + start, size);
        row.resize(table->num_cols);
        for (unsigned i = 0; i < table->num_cols; ++i)
            row[i] = CellValue(static_cast<MdbColumn *>(g_ptr_array_index(table->columns, i)), fields[i]);
    }

    // The tables, read from the system table by the reader's own row walk:
    // libmdb's catalog reading also follows each object's property chain,
    // which in a damaged file can loop without end.
    std::deque<MdbCatalogEntry> catalog;

    // Every live row of a table, in the order of its pages, each with the
    // fingerprint of its stored bytes.
    void Rows(MdbCatalogEntry *entry, const QString &name, RowSink &sink);
    Table WholeTable(MdbCatalogEntry *entry, const QString &name);

    // The pages the table's usage map lists, in order, decoded here with
    // every bound checked: libmdb's own walk of a damaged map reads outside
    // it. A map of the second kind lists pages of bitmaps.
    std::vector<guint32> UsedPages(MdbTableDef *table, const QString &name)
    {
        const unsigned char *map = table->usage_map;
        const size_t size = table->map_sz;
        const qint64 pages = file ? qint64(QFileInfo(*file).size() / mdb->fmt->pg_size) : 0;
        std::vector<guint32> used;
        const auto take = [&](const unsigned char *bits, size_t bytes, qint64 first) {
            for (size_t i = 0; i < bytes; ++i)
                for (int b = 0; b < 8; ++b)
                    if (bits[i] & (1 << b)) {
                        const qint64 page = first + qint64(i) * 8 + b;
                        if (page < 1 || page >= pages)
                            Refuse(name, "usage map");
                        used.push_back(guint32(page));
                    }
        };
        if (!map || size < 1)
            Refuse(name, "usage map");
        if (map[0] == 0) {
            if (size < 5)
                Refuse(name, "usage map");
            take(map + 5, size - 5, qFromLittleEndian<quint32>(map + 1));
        } else if (map[0] == 1) {
            const qint64 perPage = qint64(mdb->fmt->pg_size - 4) * 8;
            for (size_t i = 0; 1 + 4 * (i + 1) <= size; ++i) {
                const quint32 bitmap = qFromLittleEndian<quint32>(map + 1 + 4 * i);
                if (bitmap == 0)
                    continue;
                if (bitmap >= pages || mdb_read_alt_pg(mdb, bitmap) != mdb->fmt->pg_size)
                    Refuse(name, "usage map");
                const QByteArray copy(reinterpret_cast<const char *>(mdb->alt_pg_buf), mdb->fmt->pg_size);
                take(reinterpret_cast<const unsigned char *>(copy.constData()) + 4, size_t(copy.size() - 4),
                     qint64(i) * perPage);
            }
        } else {
            Refuse(name, "usage map");
        }
        return used;
    }

    MdbCatalogEntry *Entry(const QString &name)
    {
        for (MdbCatalogEntry &candidate : catalog)
            if (QString::fromUtf8(candidate.object_name) == name)
                return &candidate;
        throw Failure(QStringLiteral("The Access file has no table %1.").arg(name));
    }

    static TableDefinition Definition(MdbCatalogEntry *entry, const QString &name)
    {
        TableDefinition table(mdb_read_table(entry), mdb_free_tabledef);
        // A table without columns has no rows to speak of: only damage makes one.
        if (!table || !mdb_read_columns(table.get()) || table->num_cols == 0)
            throw Failure(QStringLiteral("The table %1 cannot be read.").arg(name));
        return table;
    }

    // A row that moved to another page left a pointer to it; read it there
    // and come back to the page being scanned. libmdb must be told that its
    // buffer holds the scanned page again: it skips reading a page it
    // believes it holds, and would then hand out the scanned page for the
    // next moved row into the same page, or for the next data page.
    void MovedRowValues(MdbTableDef *table, guint32 definitionPage, int pointerAt, const QString &tableName,
                        quint64 &fingerprint, std::vector<Value> &row)
    {
        const quint32 pointer = qFromLittleEndian<quint32>(Page() + pointerAt);
        const guint32 scannedPage = mdb->cur_pg;
        const QByteArray scanned(reinterpret_cast<const char *>(mdb->pg_buf), mdb->fmt->pg_size);
        const auto comeBack = [&] {
            memcpy(mdb->pg_buf, scanned.constData(), size_t(scanned.size()));
            if (fault != Fault::StaleCurrentPage)
                mdb->cur_pg = scannedPage;
        };
        int start = 0;
        int end = 0;
        // The row moved to a data page of the same table.
        const bool found =
            mdb_read_pg(mdb, pointer >> 8) == mdb->fmt->pg_size && Page()[0] == 0x01
            && guint32(mdb_get_int32(mdb->pg_buf, 4)) == definitionPage
            && RowBounds(Page(), mdb->fmt->pg_size, mdb->fmt->row_count_offset, int(pointer & 0xFF), start, end);
        if (!found) {
            comeBack();
            Refuse(tableName, "row pointer");
        }
        try {
            RowValues(table, start, size_t(end - start), tableName, fingerprint, row);
            comeBack();
        } catch (...) {
            comeBack();
            throw;
        }
    }
};

void MdbSource::Reader::Rows(MdbCatalogEntry *entry, const QString &name, RowSink &sink)
{
    const TableDefinition table = Definition(entry, name);

    QStringList columns;
    for (guint i = 0; i < table->num_cols; ++i)
        columns << QString::fromUtf8(static_cast<MdbColumn *>(g_ptr_array_index(table->columns, i))->name);
    sink.Columns(name, columns);
    // Unless a damaged count claims more rows than the file has bytes.
    if (table->num_rows > 0 && qint64(table->num_rows) <= QFileInfo(*file).size() / 8)
        sink.Expect(size_t(table->num_rows));

    readingFirstColumn = columns.front();
    lastRead.reset();
    const auto done = qScopeGuard([this] {
        readingFirstColumn.clear();
        lastRead.reset();
    });
    std::vector<Value> row;
    const int rowCountOffset = mdb->fmt->row_count_offset;
    for (const guint32 page : UsedPages(table.get(), name)) {
        // A page the map lists that is not a data page of this table holds
        // none of its rows (libmdb passes over it too).
        if (mdb_read_pg(mdb, page) != mdb->fmt->pg_size)
            Refuse(name, "page");
        if (mdb->pg_buf[0] != 0x01 || guint32(mdb_get_int32(mdb->pg_buf, 4)) != guint32(entry->table_pg))
            continue;
        const int rows = mdb_get_int16(mdb->pg_buf, rowCountOffset);
        if (rowCountOffset + 2 + 2 * rows > mdb->fmt->pg_size)
            Refuse(name, "page");
        for (int r = 0; r < rows; ++r) {
            const int flags = mdb_get_int16(mdb->pg_buf, rowCountOffset + 2 + 2 * r) & ~OffsetMask;
            if (flags & DeletedRow)
                continue; // deleted, or the new place of a moved row (read through its pointer)
            int start = 0;
            int end = 0;
            if (!RowBounds(Page(), mdb->fmt->pg_size, rowCountOffset, r, start, end))
                Refuse(name, "page");
            const size_t size = size_t(end - start);
            if ((flags & OverflowRow) && size < 4)
                Refuse(name, "row pointer");
            quint64 fingerprint = 0;
            if (flags & OverflowRow)
                MovedRowValues(table.get(), entry->table_pg, start, name, fingerprint, row);
            else
                RowValues(table.get(), start, size, name, fingerprint, row);
            lastRead = row.front();
            sink.Row(row, fingerprint);
        }
    }
    // The count the definition gives is checked against a walk of the pages
    // (WalkStoredRows), which can also name the rows that differ.
}

namespace {

// Keeps the rows handed over as a whole table.
class TableCollector : public RowSink
{
public:
    Table table;
    void Columns(const QString &name, const QStringList &columns) override
    {
        table.name = name;
        table.columns = columns;
    }
    void Row(std::vector<Value> &values, std::optional<quint64> fingerprint) override
    {
        table.rows.push_back(values);
        table.fingerprints.push_back(fingerprint.value_or(0));
    }
};

} // namespace

Table MdbSource::Reader::WholeTable(MdbCatalogEntry *entry, const QString &name)
{
    TableCollector collector;
    Rows(entry, name, collector);
    return std::move(collector.table);
}

MdbSource::MdbSource(const QString &path, const QString &password) : m_path(path), m_reader(std::make_unique<Reader>())
{
    const JetHeader header = ReadJetHeader(path);
    if (header.password && *header.password != password)
        throw Failure(
            password.isEmpty()
                ? QStringLiteral("%1 is protected by a database password; give it to import the file.")
                      .arg(QFileInfo(path).fileName())
                : QStringLiteral("The database password of %1 is not the one given.").arg(QFileInfo(path).fileName()));
    m_jetVersion = header.jetVersion;
    m_reader->jetVersion = header.jetVersion;
    m_reader->file = &m_path;
    if (m_jetVersion == 3)
        m_reader->jet3Text.emplace();
    m_reader->mdb = mdb_open(QFile::encodeName(path).constData(), MDB_NOFLAGS);
    const QString unreadable = QStringLiteral("%1 cannot be read as an Access database.").arg(QFileInfo(path).fileName());
    if (!m_reader->mdb)
        throw Failure(unreadable);
    // The system table of objects has its definition on page 2.
    MdbCatalogEntry objects{};
    objects.mdb = m_reader->mdb;
    std::snprintf(objects.object_name, sizeof objects.object_name, "MSysObjects");
    objects.object_type = MDB_TABLE;
    objects.table_pg = 2;
    Table table;
    try {
        table = m_reader->WholeTable(&objects, QStringLiteral("MSysObjects"));
    } catch (const Failure &) {
        throw Failure(unreadable);
    }
    const int id = table.columns.indexOf(QStringLiteral("Id"));
    const int name = table.columns.indexOf(QStringLiteral("Name"));
    const int type = table.columns.indexOf(QStringLiteral("Type"));
    const int flags = table.columns.indexOf(QStringLiteral("Flags"));
    if (id < 0 || name < 0 || type < 0 || flags < 0)
        throw Failure(unreadable);
    for (const std::vector<Value> &row : table.rows) {
        if (row[id].Kind() != ValueKind::Integer || row[type].Kind() != ValueKind::Integer
            || row[name].Kind() != ValueKind::Text || (row[type].ToInteger() & 0x7F) != MDB_TABLE)
            continue;
        MdbCatalogEntry entry{};
        entry.mdb = m_reader->mdb;
        const QByteArray utf8 = row[name].ToText().toUtf8();
        if (utf8.size() >= qsizetype(sizeof entry.object_name))
            continue;
        std::snprintf(entry.object_name, sizeof entry.object_name, "%s", utf8.constData());
        entry.object_type = MDB_TABLE;
        entry.table_pg = (unsigned long)(row[id].ToInteger() & 0x00FFFFFF);
        entry.flags = row[flags].Kind() == ValueKind::Integer ? (unsigned int)(row[flags].ToInteger()) : 0;
        m_reader->catalog.push_back(entry);
    }
}

MdbSource::~MdbSource() = default;

QString MdbSource::Describe() const
{
    return m_path;
}

QStringList MdbSource::TableNames()
{
    QStringList names;
    for (MdbCatalogEntry &entry : m_reader->catalog)
        if (mdb_is_user_table(&entry))
            names << QString::fromUtf8(entry.object_name);
    return names;
}

Table MdbSource::ReadTable(const QString &name)
{
    return m_reader->WholeTable(m_reader->Entry(name), name);
}

void MdbSource::ReadRows(const QString &name, RowSink &sink)
{
    m_reader->Rows(m_reader->Entry(name), name, sink);
}

// Every page of the file in turn, apart from libmdb: the data pages that
// name the table as their owner, their live rows, and for a moved row the
// row it points to. Only the key is decoded, from the fixed part of the row.
std::optional<StoredRows> MdbSource::WalkStoredRows(const QString &name, const QString &keyColumn)
{
    MdbHandle *mdb = m_reader->mdb;
    MdbCatalogEntry *entry = m_reader->Entry(name);
    const TableDefinition table = m_reader->Definition(entry, name);
    const guint32 owner = guint32(entry->table_pg);
    const int pageSize = mdb->fmt->pg_size;
    const int rowCount = mdb->fmt->row_count_offset;
    const bool jet4 = m_jetVersion == 4;
    const QString damaged = QStringLiteral("The table %1 has a damaged page; compact and repair the file in Access "
                                           "first.")
                                .arg(name);

    MdbColumn *key = nullptr;
    for (guint i = 0; i < table->num_cols; ++i) {
        auto *column = static_cast<MdbColumn *>(g_ptr_array_index(table->columns, i));
        if (QString::fromUtf8(column->name).compare(keyColumn, Qt::CaseInsensitive) == 0)
            key = column;
    }
    const int keySize = !key || !key->is_fixed         ? 0
                        : key->col_type == MDB_BYTE    ? 1
                        : key->col_type == MDB_INT     ? 2
                        : key->col_type == MDB_LONGINT ? 4
                                                       : 0;

    const auto u16 = [&](const unsigned char *page, int at) { return int(qFromLittleEndian<quint16>(page + at)); };
    const auto rowBounds = [&](const unsigned char *page, int slot, int &start, int &end) {
        return RowBounds(page, pageSize, rowCount, slot, start, end);
    };
    const auto ownData = [&](const unsigned char *page) {
        return page[0] == 0x01 && qFromLittleEndian<quint32>(page + 4) == owner;
    };
    const auto keyOf = [&](const unsigned char *row, int size) -> std::optional<qint64> {
        const int counted = jet4 ? (size >= 2 ? qFromLittleEndian<quint16>(row) : 0) : (size >= 1 ? row[0] : 0);
        const int mask = (counted + 7) / 8;
        const int at = (jet4 ? 2 : 1) + (keySize ? key->fixed_offset : 0);
        if (!keySize || key->col_num >= counted || mask > size || at + keySize > size - mask)
            return std::nullopt;
        if (!(row[size - mask + key->col_num / 8] & (1 << (key->col_num % 8))))
            return std::nullopt; // Null
        switch (keySize) {
        case 1: return row[at];
        case 2: return qFromLittleEndian<qint16>(row + at);
        default: return qFromLittleEndian<qint32>(row + at);
        }
    };

    StoredRows stored;
    stored.declaredCount = table->num_rows;
    FilePages pages(m_path, pageSize, mdb->f->db_key);
    if (!pages.Opened())
        throw Failure(QStringLiteral("The Access file %1 cannot be read: %2").arg(m_path, pages.Error()));
    // The definition keeps the last AutoNumber given, for the table's one
    // AutoNumber column.
    if (key && key->is_long_auto) {
        const unsigned char *definition = pages.Alone(owner);
        if (!definition)
            throw Failure(damaged);
        const qint32 counter = qFromLittleEndian<qint32>(definition + (jet4 ? 20 : 16));
        if (counter > 0)
            stored.autoNumber = counter;
    }
    // A deleted row's bytes stay until its room is used again: its key is a
    // number given once. Only a key that fits in the row counts.
    const auto seen = [&](std::optional<qint64> key) {
        if (key && *key > 0)
            stored.largestKeyInPages = std::max(stored.largestKeyInPages.value_or(*key), *key);
    };
    // Room for the rows the definition counts, unless a damaged count
    // claims more than the pages could hold.
    if (table->num_rows > 0 && qint64(table->num_rows) <= pages.Count() * (pageSize / 8))
        stored.rows.reserve(size_t(table->num_rows));
    for (qint64 number = 1; number < pages.Count(); ++number) {
        const unsigned char *page = pages.InOrder(number);
        if (!page)
            throw Failure(damaged);
        if (!ownData(page))
            continue;
        const int rows = u16(page, rowCount);
        if (rowCount + 2 + 2 * rows > pageSize)
            throw Failure(damaged);
        for (int slot = 0; slot < rows; ++slot) {
            const int flags = u16(page, rowCount + 2 + 2 * slot) & ~OffsetMask;
            int start = 0;
            int end = 0;
            if (flags & DeletedRow) {
                // (A pointer left by a moved row is too short to hold a key.)
                if (rowBounds(page, slot, start, end))
                    seen(keyOf(page + start, end - start));
                continue;
            }
            if (!rowBounds(page, slot, start, end))
                throw Failure(damaged);
            const unsigned char *holder = page;
            if (flags & OverflowRow) {
                if (end - start < 4)
                    throw Failure(damaged);
                const quint32 pointer = qFromLittleEndian<quint32>(page + start);
                const unsigned char *target = pages.Alone(pointer >> 8);
                if (!target || !ownData(target) || !rowBounds(target, int(pointer & 0xFF), start, end))
                    throw Failure(damaged);
                holder = target;
            }
            const unsigned char *row = holder + start;
            stored.rows.push_back({keyOf(row, end - start), RowFingerprint(row, size_t(end - start))});
            seen(stored.rows.back().key);
        }
    }
    return stored;
}

void MdbSource::InjectFault(Fault fault)
{
    m_reader->fault = fault;
}

} // namespace legacy
