#include "clinicimport.h"
#include "core/engine.h"
#include "core/failure.h"
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <unordered_map>
#include <QVariant>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <unistd.h>

namespace legacy {

namespace {

// What a column of the new file takes.
enum class Target { Serial, Key, WholeNumber, Number, Text, YesNo, Date };

struct ColumnSpec
{
    QString name;
    Target target;
};

// The first column is the table's key.
struct TableSpec
{
    QString name;
    std::vector<ColumnSpec> columns;
};

const TableSpec &Patients()
{
    static const TableSpec shape{QStringLiteral("PatientProfile"),
                                {{"ID", Target::Serial},
                                 {"PatientName", Target::Text},
                                 {"PatientFatherName", Target::Text},
                                 {"Age", Target::Number},
                                 {"Gender", Target::YesNo},
                                 {"Married", Target::YesNo},
                                 {"CellNo", Target::Number},
                                 {"City", Target::Text}}};
    return shape;
}

const TableSpec &Logs()
{
    static const TableSpec shape{QStringLiteral("LogBook"),
                                {{"id", Target::Key},
                                 {"PatientID", Target::WholeNumber},
                                 {"Dated", Target::Date},
                                 {"Advices", Target::Text},
                                 {"Status", Target::YesNo},
                                 {"Amount", Target::Number}}};
    return shape;
}

QString TargetName(Target target)
{
    switch (target) {
    case Target::Serial:
    case Target::Key:
    case Target::WholeNumber: return Value::KindName(ValueKind::Integer);
    case Target::Number: return Value::KindName(ValueKind::Double);
    case Target::Text: return Value::KindName(ValueKind::Text);
    case Target::YesNo: return Value::KindName(ValueKind::YesNo);
    case Target::Date: return Value::KindName(ValueKind::Date);
    }
    return {};
}

// A value as the new file stores it (qint64, double, QString, or Null), or
// why it cannot be stored unchanged.
struct Converted
{
    QVariant value;
    QString problem;
    QString roundedFrom; // the exact value, when the stored one is rounded
};

Converted Problem(QString text)
{
    return {QVariant(), std::move(text)};
}

// Whole numbers beyond this lose digits as doubles.
constexpr double LargestExactWhole = 9007199254740992.0; // 2^53

std::optional<qint64> WholeNumber(const Value &value)
{
    if (value.Kind() == ValueKind::Integer)
        return value.ToInteger();
    if (value.Kind() == ValueKind::Double && std::trunc(value.ToDouble()) == value.ToDouble()
        && std::fabs(value.ToDouble()) <= LargestExactWhole)
        return qint64(value.ToDouble());
    return std::nullopt;
}

Converted Convert(const Value &value, Target target)
{
    const bool key = target == Target::Serial || target == Target::Key;
    if (value.Kind() == ValueKind::Unrepresentable)
        return Problem(value.ToText());
    if (value.IsNull())
        return key ? Problem(QStringLiteral("the key is Null")) : Converted{};
    const auto mismatch = [&] { return Problem(QStringLiteral("%1 where %2 belongs").arg(value.Describe(), TargetName(target))); };

    switch (target) {
    case Target::Serial:
    case Target::Key:
    case Target::WholeNumber: {
        const std::optional<qint64> whole = WholeNumber(value);
        if (!whole)
            return mismatch();
        if (target == Target::Serial && (*whole < 1 || *whole > 32767))
            return Problem(QStringLiteral("the serial number %1 is outside 1 to 32767").arg(*whole));
        return {QVariant::fromValue<qint64>(*whole), {}};
    }
    case Target::Number:
        switch (value.Kind()) {
        case ValueKind::Integer:
            if (std::fabs(double(value.ToInteger())) > LargestExactWhole)
                return Problem(QStringLiteral("%1 has more digits than the new file keeps").arg(value.Describe()));
            return {double(value.ToInteger()), {}};
        case ValueKind::Double:
            if (!std::isfinite(value.ToDouble()))
                return Problem(QStringLiteral("a number that is not finite"));
            // -0 is stored as 0: the new file would keep it so anyway.
            return {value.ToDouble() + 0.0, {}};
        case ValueKind::Currency: {
            // Stored as a double; kept only when it reads back to the same four decimals.
            const double amount = double(value.ToInteger()) / 10000.0;
            if (std::fabs(amount) >= LargestExactWhole / 10000.0 || std::llround(amount * 10000.0) != value.ToInteger())
                return Problem(QStringLiteral("%1 has more digits than the new file keeps").arg(value.Describe()));
            return {amount, {}};
        }
        default:
            return mismatch();
        }
    case Target::Text:
        if (value.Kind() != ValueKind::Text)
            return mismatch();
        return {value.ToText(), {}};
    case Target::YesNo:
        if (value.Kind() != ValueKind::YesNo)
            return mismatch();
        return {QVariant::fromValue<qint64>(value.ToBool() ? 1 : 0), {}};
    case Target::Date: {
        if (value.Kind() != ValueKind::Date)
            return mismatch();
        // The new file keeps whole seconds; milliseconds go to the nearest
        // second (down at the very end of the year 9999) and are listed.
        const QTime time = value.TimeOfDay();
        if (!time.isValid() || time.msec() == 0)
            return {DateText(value.Day(), time), {}};
        const QDateTime exact(value.Day(), time, Qt::UTC);
        QDateTime kept = exact.addMSecs(time.msec() >= 500 ? 1000 - time.msec() : -time.msec());
        if (kept.date().year() > 9999)
            kept = exact.addMSecs(-time.msec());
        const QTime keptTime = kept.time() == QTime(0, 0) ? QTime() : kept.time();
        return {DateText(kept.date(), keptTime), {}, DateText(value.Day(), time) + time.toString(u".zzz")};
    }
    }
    return mismatch();
}

// Table and column names match without regard to letter case, as in Access.
int IndexOfName(const QStringList &names, const QString &wanted)
{
    for (int i = 0; i < names.size(); ++i)
        if (names[i].compare(wanted, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QString FindTable(const QStringList &names, const QString &wanted)
{
    const int index = IndexOfName(names, wanted);
    return index < 0 ? QString() : names[index];
}

// One row of a RowBlock.
struct RowView
{
    const QVariant *values;
    qsizetype width;
    const QVariant &front() const { return values[0]; }
    const QVariant &operator[](qsizetype column) const { return values[column]; }
};

// Rows of values of one width held in one block, handed out in the order
// they are kept: a list for every row would cost an allocation a row.
class RowBlock
{
public:
    RowBlock() = default;
    RowBlock(qsizetype width, size_t rows) : m_width(width), m_values(rows * size_t(width)) {}

    QVariant *Row(size_t row) { return m_values.data() + row * size_t(m_width); }
    void Keep(size_t row) { m_kept.push_back(row); }
    size_t size() const { return m_kept.size(); }
    RowView operator[](size_t index) const { return {m_values.data() + m_kept[index] * size_t(m_width), m_width}; }

private:
    qsizetype m_width = 0;
    std::vector<QVariant> m_values;
    std::vector<size_t> m_kept;
};

// A legacy table mapped onto the new file's columns: rows in key order,
// the rows that cannot be carried, and the columns that have no place.
struct MappedTable
{
    RowBlock rows;
    std::vector<SkippedRow> bad;
    std::vector<RoundedValue> rounded;
    QStringList ignored;
    std::optional<qint64> largestKey; // of every row read, bad ones included
    std::shared_ptr<const struct ReadRows> read; // when the source has stored pages
};

// How a row is named in messages: "ID 17", or "row 5" when its key is unusable.
QString RowName(const Table &table, int keyColumn, size_t row)
{
    const std::optional<qint64> key = WholeNumber(table.rows[row][keyColumn]);
    return key ? table.columns[keyColumn] + ' ' + QString::number(*key) : QStringLiteral("row %1").arg(row + 1);
}

MappedTable Map(const Table &table, const TableSpec &shape)
{
    MappedTable mapped;
    std::vector<int> from; // legacy column index for each new column
    for (const ColumnSpec &column : shape.columns) {
        const int index = IndexOfName(table.columns, column.name);
        if (index < 0)
            throw Failure(QStringLiteral("The table %1 of the Access file has no column %2.").arg(table.name, column.name));
        from.push_back(index);
    }
    for (int i = 0; i < table.columns.size(); ++i)
        if (std::find(from.begin(), from.end(), i) == from.end())
            mapped.ignored << table.name + '.' + table.columns[i];

    // Per row: its values, and the column and reason of its first problem.
    const size_t count = table.rows.size();
    RowBlock converted(qsizetype(shape.columns.size()), count);
    std::vector<std::pair<int, QString>> problems(count); // legacy column index, reason
    std::vector<std::pair<qint64, int>> keys;               // key, row position
    keys.reserve(count);
    for (size_t r = 0; r < count; ++r) {
        const std::vector<Value> &row = table.rows[r];
        QVariant *values = converted.Row(r);
        for (size_t c = 0; c < shape.columns.size(); ++c) {
            Converted cell = Convert(row[from[c]], shape.columns[c].target);
            if (!cell.problem.isEmpty() && problems[r].second.isEmpty())
                problems[r] = {from[c], std::move(cell.problem)};
            if (!cell.roundedFrom.isEmpty())
                mapped.rounded.push_back({table.name, RowName(table, from.front(), r), table.columns[from[c]],
                                          cell.roundedFrom, cell.value.toString()});
            values[c] = std::move(cell.value);
        }
        if (values[0].isValid())
            keys.emplace_back(values[0].toLongLong(), int(r));
        if (const std::optional<qint64> key = WholeNumber(row[from.front()]))
            mapped.largestKey = std::max(mapped.largestKey.value_or(*key), *key);
    }

    // A key that appears twice leaves no way to tell which row is the real one.
    std::sort(keys.begin(), keys.end());
    std::vector<int> unique;
    for (size_t i = 0; i < keys.size();) {
        size_t j = i + 1;
        while (j < keys.size() && keys[j].first == keys[i].first)
            ++j;
        if (j - i == 1) {
            unique.push_back(keys[i].second);
        } else {
            QStringList where;
            for (size_t k = i; k < j; ++k)
                where << QString::number(keys[k].second + 1);
            for (size_t k = i; k < j; ++k)
                if (problems[keys[k].second].second.isEmpty())
                    problems[keys[k].second] = {from.front(), QStringLiteral("the key %1 appears in %2 rows (rows %3 of the table)")
                                                                  .arg(keys[i].first)
                                                                  .arg(j - i)
                                                                  .arg(where.join(", "))};
        }
        i = j;
    }

    for (size_t r = 0; r < count; ++r) {
        if (problems[r].second.isEmpty())
            continue;
        mapped.bad.push_back({table.name, RowName(table, from.front(), r), table.columns[problems[r].first],
                              problems[r].second});
    }
    // A rounded value in a row that is not carried is no change.
    QSet<QString> badRows;
    for (const SkippedRow &bad : mapped.bad)
        badRows.insert(bad.row);
    std::erase_if(mapped.rounded, [&](const RoundedValue &rounded) { return badRows.contains(rounded.row); });
    for (int r : unique)
        if (problems[r].second.isEmpty())
            converted.Keep(size_t(r));
    mapped.rows = std::move(converted);
    return mapped;
}

[[noreturn]] void VerificationFailed(const QString &table, const QString &row, const QString &what)
{
    throw Failure(QStringLiteral("Verification failed: %1, %2: %3; nothing was imported.").arg(table, row, what));
}

// What the reader handed out, to be checked against a walk of the pages:
// each row's key as read (for messages) and the fingerprint of its bytes.
struct ReadRows
{
    QString table;
    QString keyColumn; // as the file spells it
    std::vector<std::optional<qint64>> keys; // absent when not a whole number
    std::vector<quint64> fingerprints;
    // "ID 17", or "row 5" when the key is unusable.
    QString Name(size_t row) const
    {
        return keys[row] ? keyColumn + ' ' + QString::number(*keys[row]) : QStringLiteral("row %1").arg(row + 1);
    }
};

// The rows the reader handed out must be the live rows a second walk of the
// pages finds, each once: a row read in place of another (a deleted one, or
// the old place of a moved one), a row read twice or a row missed shows as a
// fingerprint too many or too few.
void CheckAgainstStoredRows(LegacySource &source, const ReadRows &read)
{
    const std::optional<StoredRows> stored = source.WalkStoredRows(read.table, read.keyColumn);
    if (!stored)
        return;
    std::vector<std::pair<quint64, size_t>> byRead;
    byRead.reserve(read.fingerprints.size());
    for (size_t r = 0; r < read.fingerprints.size(); ++r)
        byRead.emplace_back(read.fingerprints[r], r);
    std::vector<std::pair<quint64, size_t>> byStored;
    byStored.reserve(stored->rows.size());
    for (size_t r = 0; r < stored->rows.size(); ++r)
        byStored.emplace_back(stored->rows[r].fingerprint, r);
    std::sort(byRead.begin(), byRead.end());
    std::sort(byStored.begin(), byStored.end());

    // The first row (in the reader's order) of each kind of difference.
    constexpr size_t None = size_t(-1);
    size_t notLive = None;
    size_t tooOften = None;
    std::pair<size_t, size_t> tooOftenCounts;
    size_t notRead = None;
    for (size_t i = 0, j = 0; i < byRead.size() || j < byStored.size();) {
        const quint64 fingerprint = i < byRead.size() && (j == byStored.size() || byRead[i].first <= byStored[j].first)
                                        ? byRead[i].first
                                        : byStored[j].first;
        const size_t firstRead = i;
        while (i < byRead.size() && byRead[i].first == fingerprint)
            ++i;
        const size_t firstStored = j;
        while (j < byStored.size() && byStored[j].first == fingerprint)
            ++j;
        const size_t reads = i - firstRead;
        const size_t holds = j - firstStored;
        if (reads > 0 && holds == 0)
            notLive = std::min(notLive, byRead[firstRead].second);
        else if (reads > holds && byRead[firstRead].second < tooOften) {
            tooOften = byRead[firstRead].second;
            tooOftenCounts = {reads, holds};
        } else if (reads < holds)
            notRead = std::min(notRead, byStored[firstStored].second);
    }
    if (tooOften != None)
        VerificationFailed(read.table, read.Name(tooOften),
                           QStringLiteral("the row was read %1 times, the Access file holds it %2")
                               .arg(tooOftenCounts.first)
                               .arg(tooOftenCounts.second == 1 ? QStringLiteral("once")
                                                               : QStringLiteral("%1 times").arg(tooOftenCounts.second)));
    if (notLive != None)
        VerificationFailed(read.table, read.Name(notLive), QStringLiteral("the row read is not a live row of the Access file"));
    if (notRead != None) {
        const StoredRow &row = stored->rows[notRead];
        VerificationFailed(read.table,
                           row.key ? read.keyColumn + ' ' + QString::number(*row.key)
                                   : QStringLiteral("a row whose key is not a whole number"),
                           QStringLiteral("a live row of the Access file was not read"));
    }
    if (qint64(stored->rows.size()) != stored->declaredCount)
        throw Failure(QStringLiteral("The table %1 says it holds %2 rows, but its pages hold %3; compact and repair "
                                     "the file in Access first.")
                          .arg(read.table).arg(stored->declaredCount).arg(stored->rows.size()));
}

MappedTable ReadAndKeep(LegacySource &source, const QString &name, const TableSpec &shape)
{
    const Table table = source.ReadTable(name);
    std::shared_ptr<const ReadRows> read;
    const int keyColumn = IndexOfName(table.columns, shape.columns.front().name);
    if (keyColumn >= 0 && table.fingerprints.size() == table.rows.size()) {
        auto rows = std::make_shared<ReadRows>();
        rows->table = table.name;
        rows->keyColumn = table.columns[keyColumn];
        rows->fingerprints = table.fingerprints;
        rows->keys.reserve(table.rows.size());
        for (const std::vector<Value> &row : table.rows)
            rows->keys.push_back(WholeNumber(row[keyColumn]));
        // Before the mapping judges the rows: a reader fault must not pass
        // for a damaged file (a key seen twice) nor be skipped as bad rows.
        CheckAgainstStoredRows(source, *rows);
        read = std::move(rows);
    }
    MappedTable mapped = Map(table, shape);
    mapped.read = std::move(read);
    return mapped;
}

struct Mapped
{
    MappedTable patients;
    MappedTable logs;
};

Mapped ReadAndMap(LegacySource &source, const std::function<void(const QString &)> &progress)
{
    const QStringList names = source.TableNames();
    const QString patients = FindTable(names, Patients().name);
    const QString logs = FindTable(names, Logs().name);
    const QString file = QFileInfo(source.Describe()).fileName();
    if (patients.isEmpty() && logs.isEmpty())
        throw Failure(QStringLiteral("%1 has neither a PatientProfile nor a LogBook table; it is not the practice's "
                                     "database.").arg(file));
    if (patients.isEmpty() || logs.isEmpty())
        throw Failure(QStringLiteral("%1 has no %2 table; it is not the practice's database.")
                          .arg(file, patients.isEmpty() ? Patients().name : Logs().name));
    progress(QStringLiteral("Reading %1").arg(Patients().name));
    Mapped mapped{ReadAndKeep(source, patients, Patients()), {}};
    progress(QStringLiteral("Reading %1").arg(Logs().name));
    mapped.logs = ReadAndKeep(source, logs, Logs());
    return mapped;
}

// Direct statements on the new file's handle: exact binding, no conversions.
class Sql
{
public:
    Sql(sqlite3 *db, const QString &sql) : m_db(db)
    {
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &m_statement, nullptr) != SQLITE_OK)
            Fail();
    }
    ~Sql() { sqlite3_finalize(m_statement); }
    Sql(const Sql &) = delete;
    Sql &operator=(const Sql &) = delete;

    void Run(const QVariantList &values = {}) { Run(values.constData(), values.size()); }
    void Run(RowView row) { Run(row.values, row.width); }
    void Run(const QVariant *values, qsizetype count)
    {
        sqlite3_reset(m_statement);
        for (int i = 0; i < count; ++i) {
            const QVariant &value = values[i];
            int rc = SQLITE_OK;
            switch (value.typeId()) {
            case QMetaType::LongLong: rc = sqlite3_bind_int64(m_statement, i + 1, value.toLongLong()); break;
            case QMetaType::Double: rc = sqlite3_bind_double(m_statement, i + 1, value.toDouble()); break;
            case QMetaType::QString: {
                const QByteArray text = value.toString().toUtf8();
                rc = sqlite3_bind_text(m_statement, i + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
                break;
            }
            default: rc = sqlite3_bind_null(m_statement, i + 1); break;
            }
            if (rc != SQLITE_OK)
                Fail();
        }
        if (sqlite3_step(m_statement) != SQLITE_DONE)
            Fail();
    }

    // Hands over each row of a query, as the new file holds the values.
    void ForEachRow(const std::function<void(const QVariantList &)> &take)
    {
        QVariantList row;
        int rc;
        while ((rc = sqlite3_step(m_statement)) == SQLITE_ROW) {
            row.clear();
            for (int c = 0; c < sqlite3_column_count(m_statement); ++c) {
                switch (sqlite3_column_type(m_statement, c)) {
                case SQLITE_INTEGER: row << QVariant::fromValue<qint64>(sqlite3_column_int64(m_statement, c)); break;
                case SQLITE_FLOAT: row << sqlite3_column_double(m_statement, c); break;
                case SQLITE_TEXT:
                    row << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(m_statement, c)),
                                             sqlite3_column_bytes(m_statement, c));
                    break;
                case SQLITE_BLOB: row << QByteArray(); break; // never written; fails the checksum
                default: row << QVariant(); break;
                }
            }
            take(row);
        }
        if (rc != SQLITE_DONE)
            Fail();
    }

private:
    [[noreturn]] void Fail() const
    {
        throw Failure(QStringLiteral("Writing the new file failed: %1").arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
    }

    sqlite3 *m_db;
    sqlite3_stmt *m_statement = nullptr;
};

QString ColumnList(const TableSpec &shape)
{
    QStringList names;
    for (const ColumnSpec &column : shape.columns)
        names << column.name;
    return names.join(", ");
}

void Insert(sqlite3 *db, const TableSpec &shape, const RowBlock &rows,
            const std::function<void(const QString &)> &progress)
{
    Sql insert(db, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                       .arg(shape.name, ColumnList(shape), QStringList(qsizetype(shape.columns.size()), "?").join(", ")));
    constexpr size_t Step = 1000;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i % Step == 0)
            progress(QStringLiteral("Writing %1: %2 of %3 rows").arg(shape.name).arg(i).arg(rows.size()));
        insert.Run(rows[i]);
    }
    progress(QStringLiteral("Writing %1: %2 of %2 rows").arg(shape.name).arg(rows.size()));
}

// A stored value for messages.
QString Shown(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::LongLong: return Value::Integer(value.toLongLong()).Describe();
    case QMetaType::Double: return Value::Double(value.toDouble()).Describe();
    case QMetaType::QString: return Value::Text(value.toString()).Describe();
    case QMetaType::QByteArray: return QStringLiteral("a blob");
    default: return Value().Describe();
    }
}

bool SameStored(const QVariant &a, const QVariant &b)
{
    if (a.typeId() != b.typeId())
        return false;
    switch (a.typeId()) {
    case QMetaType::LongLong: return a.toLongLong() == b.toLongLong();
    case QMetaType::Double: return a.toDouble() == b.toDouble();
    case QMetaType::QString: return a.toString() == b.toString();
    case QMetaType::QByteArray: return false; // never written
    default: return !a.isValid() && !b.isValid();
    }
}

// Row by row in key order, naming the table, the key and the column of the
// first difference.
void Verify(sqlite3 *db, const TableSpec &shape, const MappedTable &legacy)
{
    const QString &keyName = shape.columns.front().name;
    const auto rowName = [&](const auto &row) { return keyName + ' ' + QString::number(row.front().toLongLong()); };
    size_t next = 0;
    Sql(db, QStringLiteral("SELECT %1 FROM %2 ORDER BY %3").arg(ColumnList(shape), shape.name, keyName))
        .ForEachRow([&](const QVariantList &row) {
            const qint64 key = row.front().toLongLong();
            if (next < legacy.rows.size() && legacy.rows[next].front().toLongLong() < key)
                VerificationFailed(shape.name, rowName(legacy.rows[next]),
                                   QStringLiteral("the row is in the Access file read again, not in the new file"));
            if (next == legacy.rows.size() || legacy.rows[next].front().toLongLong() > key)
                VerificationFailed(shape.name, rowName(row),
                                   QStringLiteral("the row is in the new file, not in the Access file read again"));
            const RowView expected = legacy.rows[next++];
            for (qsizetype c = 1; c < row.size(); ++c)
                if (!SameStored(row[c], expected[c]))
                    VerificationFailed(shape.name, rowName(row) + QStringLiteral(", column ") + shape.columns[c].name,
                                       QStringLiteral("the new file holds %1, the Access file read again gives %2")
                                           .arg(Shown(row[c]), Shown(expected[c])));
        });
    if (next < legacy.rows.size())
        VerificationFailed(shape.name, rowName(legacy.rows[next]),
                           QStringLiteral("the row is in the Access file read again, not in the new file"));
}

// New entries are numbered after the largest id the Access file holds,
// skipped rows included, so that no number is given twice.
void ContinueNumbering(sqlite3 *db, const MappedTable &logs)
{
    const qint64 largest = std::max<qint64>(0, logs.largestKey.value_or(0));
    Sql(db, QStringLiteral("UPDATE sqlite_sequence SET seq = ?1 WHERE name = 'LogBook' AND seq < ?1")).Run({largest});
    Sql(db, QStringLiteral("INSERT INTO sqlite_sequence (name, seq) SELECT 'LogBook', ?1 WHERE ?1 > 0 AND NOT EXISTS "
                           "(SELECT 1 FROM sqlite_sequence WHERE name = 'LogBook')")).Run({largest});
}

void VerifyAutonumber(sqlite3 *db, const MappedTable &logs)
{
    const qint64 largest = std::max<qint64>(0, logs.largestKey.value_or(0));
    qint64 next = 0;
    Sql(db, QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = 'LogBook'"))
        .ForEachRow([&](const QVariantList &row) { next = row.front().toLongLong(); });
    if (next != largest)
        throw Failure(QStringLiteral("Verification failed: new LogBook entries would be numbered from %1, not after "
                                     "the largest id %2 of the Access file.").arg(next + 1).arg(largest));
}

void RemoveTemporary(const QString &path)
{
    for (const char *suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

QString CopyAsidePath(const QString &output)
{
    const QString base = output + QStringLiteral(".bak-") + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
    QString path = base;
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = base + '-' + QString::number(n);
    return path;
}

// Puts the verified file in place. Without force, an existing file is never
// replaced, even one that appeared while the import ran.
void PutInPlace(const QString &temporary, const QString &output, bool force)
{
    const QByteArray from = QFile::encodeName(temporary);
    const QByteArray to = QFile::encodeName(output);
    if (force) {
        if (std::rename(from.constData(), to.constData()) != 0)
            throw Failure(QStringLiteral("%1 could not be put in place: %2").arg(output, qt_error_string(errno)));
        return;
    }
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return;
    }
    if (errno == EEXIST)
        throw Failure(QStringLiteral("%1 appeared while the import ran; it is left as it is.").arg(output));
    // A file system without hard links: the check and the rename are apart.
    if (QFileInfo::exists(output))
        throw Failure(QStringLiteral("%1 appeared while the import ran; it is left as it is.").arg(output));
    if (std::rename(from.constData(), to.constData()) != 0)
        throw Failure(QStringLiteral("%1 could not be put in place: %2").arg(output, qt_error_string(errno)));
}

} // namespace

QString SkippedRow::Describe() const
{
    return QStringLiteral("%1, %2, column %3: %4").arg(table, row, column, reason);
}

QString RoundedValue::Describe() const
{
    return QStringLiteral("%1, %2, column %3: %4 kept as %5").arg(table, row, column, from, to);
}

void CheckImportOutput(const ImportOptions &options)
{
    if (options.output.isEmpty())
        throw Failure(QStringLiteral("No file to write the import to was given."));
    const QFileInfo target(QFileInfo(options.output).absoluteFilePath());
    const QString shown = QDir::toNativeSeparators(target.filePath());
    if (target.isDir())
        throw Failure(QStringLiteral("%1 is a folder.").arg(shown));
    if (!target.absoluteDir().exists())
        throw Failure(QStringLiteral("The folder %1 does not exist.").arg(QDir::toNativeSeparators(target.absolutePath())));
    if (target.exists() && !options.force)
        throw Failure(QStringLiteral("%1 already exists. It is never overwritten unless forced (--force), and then it "
                                     "is first copied aside.").arg(shown));
}

QString TemporaryImportPath(const QString &output)
{
    return output + QStringLiteral(".importing");
}

ImportResult ImportClinic(LegacySource &source, const ImportOptions &options)
{
    QElapsedTimer timer;
    timer.start();
    const auto progress = [&](const QString &line) {
        if (options.progress)
            options.progress(line);
    };

    CheckImportOutput(options);
    ImportResult result;
    result.output = QFileInfo(options.output).absoluteFilePath();
    const QString shown = QDir::toNativeSeparators(result.output);
    const QFileInfo target(result.output);

    Mapped mapped = ReadAndMap(source, progress);
    result.ignoredColumns = mapped.patients.ignored + mapped.logs.ignored;
    result.skipped = mapped.patients.bad;
    result.skipped.insert(result.skipped.end(), mapped.logs.bad.begin(), mapped.logs.bad.end());
    result.rounded = mapped.patients.rounded;
    result.rounded.insert(result.rounded.end(), mapped.logs.rounded.begin(), mapped.logs.rounded.end());
    if (!result.skipped.empty() && !options.skipBadRows) {
        QString text = QStringLiteral("Nothing was imported: %1.").arg(result.skipped.front().Describe());
        if (result.skipped.size() > 1)
            text += QStringLiteral(" %1 rows in all have problems.").arg(result.skipped.size());
        text += QStringLiteral(" With --skip-bad-rows the other rows are imported and every skipped row is listed.");
        throw Failure(text);
    }

    const QString temporary = TemporaryImportPath(result.output);
    if (QFileInfo::exists(temporary)) {
        progress(QStringLiteral("Removing the unfinished file of an earlier import"));
        RemoveTemporary(temporary);
    }
    try {
        engine::CreateDatabaseFile(temporary, options.password);
        engine::Connection connection;
        connection.OpenFile(temporary, options.password);
        sqlite3 *db = connection.Handle();
        // Room for the whole transaction in memory, so that no page is
        // encrypted and written twice before the commit.
        Sql(db, QStringLiteral("PRAGMA cache_size = -131072")).Run();
        Sql(db, QStringLiteral("BEGIN")).Run();
        // An index is built faster from the whole table at once than kept up
        // row by row: dropped for the inserts and made again, as it was.
        QStringList indexes;
        Sql(db, QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"))
            .ForEachRow([&](const QVariantList &row) { indexes << row[0].toString() << row[1].toString(); });
        for (qsizetype i = 0; i < indexes.size(); i += 2)
            Sql(db, QStringLiteral("DROP INDEX \"%1\"").arg(indexes[i])).Run();
        Insert(db, Patients(), mapped.patients.rows, progress);
        Insert(db, Logs(), mapped.logs.rows, progress);
        for (qsizetype i = 1; i < indexes.size(); i += 2)
            Sql(db, indexes[i]).Run();
        ContinueNumbering(db, mapped.logs);
        Sql(db, QStringLiteral("COMMIT")).Run();

        progress(QStringLiteral("Verifying against the Access file read again"));
        if (mapped.patients.read && mapped.logs.read) {
            // The rows read were checked against the pages walked apart from
            // the reader as they were read (every row there, unchanged, live
            // and read once); the new file must hold what was read.
            Verify(db, Patients(), mapped.patients);
            Verify(db, Logs(), mapped.logs);
            VerifyAutonumber(db, mapped.logs);
        } else {
            const Mapped again = ReadAndMap(source, [](const QString &) {});
            Verify(db, Patients(), again.patients);
            Verify(db, Logs(), again.logs);
            VerifyAutonumber(db, again.logs);
        }
        connection.Close();

        if (target.exists()) {
            result.copiedAside = CopyAsidePath(result.output);
            if (!QFile::copy(result.output, result.copiedAside))
                throw Failure(QStringLiteral("%1 could not be copied aside to %2; it is left as it is.")
                                  .arg(shown, QDir::toNativeSeparators(result.copiedAside)));
        }
        PutInPlace(temporary, result.output, options.force);
    } catch (...) {
        RemoveTemporary(temporary);
        throw;
    }
    result.patients = qsizetype(mapped.patients.rows.size());
    result.logs = qsizetype(mapped.logs.rows.size());
    result.seconds = double(timer.nsecsElapsed()) / 1e9;
    return result;
}

} // namespace legacy
