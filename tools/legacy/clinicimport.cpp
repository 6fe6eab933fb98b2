#include "clinicimport.h"
#include "core/engine.h"
#include "core/keyderivation.h"
#include "core/failure.h"
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QStringEncoder>
#include <QVariant>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <thread>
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

// How the new file stores a value.
enum class Stored : unsigned char { Null, Whole, Number, Text };

// Bytes that grow without being cleared first: a text is encoded into room
// for its longest form, and only what is written is touched.
class ByteBlock
{
public:
    size_t size() const { return m_size; }
    const char *data() const { return m_data.get(); }
    // Room for `more` bytes after the end, for Add to count.
    char *Room(size_t more)
    {
        if (m_size + more > m_capacity)
            Reserve(std::max(m_size + more, 2 * m_capacity));
        return m_data.get() + m_size;
    }
    void Add(size_t written) { m_size += written; }
    void Append(const void *bytes, size_t size)
    {
        std::memcpy(Room(size), bytes, size);
        m_size += size;
    }
    void Truncate(size_t size) { m_size = size; }
    void Reserve(size_t capacity)
    {
        if (capacity <= m_capacity)
            return;
        auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
        if (m_size > 0)
            std::memcpy(bigger.get(), m_data.get(), m_size);
        m_data = std::move(bigger);
        m_capacity = capacity;
    }

private:
    std::unique_ptr<char[]> m_data;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// The values of a row as the new file stores them, one after another: a
// kind, then eight bytes for a whole number or a number, or a length and
// the UTF-8 bytes of a text. Texts are encoded once, bound to the insert
// from here and compared with the new file from here.
class RowWriter
{
public:
    RowWriter(ByteBlock &bytes, QStringEncoder &utf8) : m_bytes(bytes), m_utf8(utf8) {}

    void Null()
    {
        const char kind = char(Stored::Null);
        m_bytes.Append(&kind, 1);
    }
    void Whole(qint64 value) { Put(Stored::Whole, &value, sizeof value); }
    void Number(double value) { Put(Stored::Number, &value, sizeof value); }
    void Text(QStringView text)
    {
        // At most three bytes for each UTF-16 unit.
        char *const at = m_bytes.Room(1 + sizeof(quint32) + 3 * size_t(text.size()));
        char *const begin = at + 1 + sizeof(quint32);
        const quint32 size = quint32(m_utf8.appendToBuffer(begin, text) - begin);
        at[0] = char(Stored::Text);
        std::memcpy(at + 1, &size, sizeof size);
        m_bytes.Add(1 + sizeof size + size);
    }
    void Latin1(const char *text, quint32 size)
    {
        const quint32 length = size;
        Put(Stored::Text, &length, sizeof length);
        m_bytes.Append(text, size);
    }

private:
    void Put(Stored kind, const void *data, size_t size)
    {
        char *const at = m_bytes.Room(1 + size);
        at[0] = char(kind);
        std::memcpy(at + 1, data, size);
        m_bytes.Add(1 + size);
    }

    ByteBlock &m_bytes;
    QStringEncoder &m_utf8;
};

// One value written by RowWriter.
struct StoredValue
{
    Stored kind = Stored::Null;
    qint64 whole = 0;
    double number = 0;
    const char *text = nullptr; // UTF-8, not terminated
    quint32 size = 0;

    // Reads the value at `at`; returns where the next one starts.
    const char *Read(const char *at)
    {
        kind = Stored(*at++);
        switch (kind) {
        case Stored::Null: break;
        case Stored::Whole: std::memcpy(&whole, at, sizeof whole); at += sizeof whole; break;
        case Stored::Number: std::memcpy(&number, at, sizeof number); at += sizeof number; break;
        case Stored::Text:
            std::memcpy(&size, at, sizeof size);
            text = at + sizeof size;
            at = text + size;
            break;
        }
        return at;
    }

    // As the engine hands values over, for messages.
    QVariant ToVariant() const
    {
        switch (kind) {
        case Stored::Whole: return QVariant::fromValue<qint64>(whole);
        case Stored::Number: return number;
        case Stored::Text: return QString::fromUtf8(text, qsizetype(size));
        case Stored::Null: break;
        }
        return {};
    }
};

// Writes the value as the new file stores it, and returns nothing; or
// returns why it cannot be stored unchanged (what was written is then of no
// use). A date with milliseconds is kept to the second, and `roundedFrom`
// and `roundedTo` tell both.
QString Convert(const Value &value, Target target, RowWriter &out, QString &roundedFrom, QString &roundedTo)
{
    const bool key = target == Target::Serial || target == Target::Key;
    if (value.Kind() == ValueKind::Unrepresentable)
        return value.ToText();
    if (value.IsNull()) {
        if (key)
            return QStringLiteral("the key is Null");
        out.Null();
        return {};
    }
    const auto mismatch = [&] { return QStringLiteral("%1 where %2 belongs").arg(value.Describe(), TargetName(target)); };

    switch (target) {
    case Target::Serial:
    case Target::Key:
    case Target::WholeNumber: {
        const std::optional<qint64> whole = WholeNumber(value);
        if (!whole)
            return mismatch();
        if (target == Target::Serial && (*whole < 1 || *whole > 32767))
            return QStringLiteral("the serial number %1 is outside 1 to 32767").arg(*whole);
        out.Whole(*whole);
        return {};
    }
    case Target::Number:
        switch (value.Kind()) {
        case ValueKind::Integer:
            if (std::fabs(double(value.ToInteger())) > LargestExactWhole)
                return QStringLiteral("%1 has more digits than the new file keeps").arg(value.Describe());
            out.Number(double(value.ToInteger()));
            return {};
        case ValueKind::Double:
            if (!std::isfinite(value.ToDouble()))
                return QStringLiteral("a number that is not finite");
            // -0 is stored as 0: the new file would keep it so anyway.
            out.Number(value.ToDouble() + 0.0);
            return {};
        case ValueKind::Currency: {
            // Stored as a double; kept only when it reads back to the same four decimals.
            const double amount = double(value.ToInteger()) / 10000.0;
            if (std::fabs(amount) >= LargestExactWhole / 10000.0 || std::llround(amount * 10000.0) != value.ToInteger())
                return QStringLiteral("%1 has more digits than the new file keeps").arg(value.Describe());
            out.Number(amount);
            return {};
        }
        default:
            return mismatch();
        }
    case Target::Text:
        if (value.Kind() != ValueKind::Text)
            return mismatch();
        out.Text(value.ToText());
        return {};
    case Target::YesNo:
        if (value.Kind() != ValueKind::YesNo)
            return mismatch();
        out.Whole(value.ToBool() ? 1 : 0);
        return {};
    case Target::Date: {
        if (value.Kind() != ValueKind::Date)
            return mismatch();
        // The new file keeps whole seconds; milliseconds go to the nearest
        // second (down at the very end of the year 9999) and are listed.
        const QTime time = value.TimeOfDay();
        if (!time.isValid() || time.msec() == 0) {
            char text[32];
            out.Latin1(text, quint32(DateText(value.Day(), time, text)));
            return {};
        }
        const QDateTime exact(value.Day(), time, Qt::UTC);
        QDateTime kept = exact.addMSecs(time.msec() >= 500 ? 1000 - time.msec() : -time.msec());
        if (kept.date().year() > 9999)
            kept = exact.addMSecs(-time.msec());
        const QTime keptTime = kept.time() == QTime(0, 0) ? QTime() : kept.time();
        roundedTo = DateText(kept.date(), keptTime);
        roundedFrom = DateText(value.Day(), time) + time.toString(u".zzz");
        out.Latin1(roundedTo.toLatin1().constData(), quint32(roundedTo.size()));
        return {};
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

[[noreturn]] void VerificationFailed(const QString &table, const QString &row, const QString &what)
{
    throw Failure(QStringLiteral("Verification failed: %1, %2: %3; nothing was imported.").arg(table, row, what));
}

// What the reader handed out, to be checked against a walk of the pages:
// each row's key as read (for messages) and the fingerprint of its bytes.
struct RowsRead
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
// fingerprint too many or too few. False when the source has no stored pages.
bool CheckAgainstStoredRows(LegacySource &source, const RowsRead &read)
{
    const std::optional<StoredRows> stored = source.WalkStoredRows(read.table, read.keyColumn);
    if (!stored)
        return false;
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
    return true;
}

// The names the file gives the practice's two tables.
std::pair<QString, QString> ClinicTables(LegacySource &source)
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
    return {patients, logs};
}

// Rows handed from the reading to the writing in blocks: a block at a time
// is cheaper to hand over than a row, and a block is never changed once
// handed over, so that the writing can bind its texts in place. The blocks
// are kept for the verification.
struct RowChunk
{
    int table = 0; // 0 PatientProfile, 1 LogBook
    ByteBlock bytes;
    std::vector<std::pair<qint64, quint32>> rows; // key, where the row's values start
};

constexpr size_t ChunkRows = 512;

// A table read row by row: each row is mapped onto the new file's columns as
// it comes and handed on in blocks. Kept besides the blocks: what the checks
// need (each row's key and fingerprint, the keys of the rows carried), the
// bad rows and the rounded values.
class TableReading : public RowSink
{
public:
    TableReading(LegacySource &source, int index, const TableSpec &shape,
                 std::function<void(const RowChunk &)> handOn)
        : m_source(source), m_index(index), m_shape(shape), m_handOn(std::move(handOn))
    {
    }

    void Columns(const QString &table, const QStringList &columns) override
    {
        m_table = table;
        for (const ColumnSpec &column : m_shape.columns) {
            const int index = IndexOfName(columns, column.name);
            if (index < 0)
                throw Failure(QStringLiteral("The table %1 of the Access file has no column %2.").arg(table, column.name));
            m_from.push_back(index);
        }
        m_keyName = columns[m_from.front()];
        for (int i = 0; i < columns.size(); ++i)
            if (std::find(m_from.begin(), m_from.end(), i) == m_from.end())
                ignored << table + '.' + columns[i];
        m_columns = columns;
        m_read.table = table;
        m_read.keyColumn = m_keyName;
        NewChunk();
    }

    void Row(std::vector<Value> &values, std::optional<quint64> fingerprint) override
    {
        const size_t position = m_count++;
        const std::optional<qint64> rawKey = WholeNumber(values[m_from.front()]);
        if (rawKey)
            largestKey = std::max(largestKey.value_or(*rawKey), *rawKey);
        if (fingerprint) {
            m_read.keys.push_back(rawKey);
            m_read.fingerprints.push_back(*fingerprint);
        } else {
            m_unstored = true;
        }

        const size_t start = m_chunk->bytes.size();
        RowWriter out(m_chunk->bytes, m_utf8);
        std::optional<qint64> key;
        const size_t roundedBefore = m_rounded.size();
        for (size_t c = 0; c < m_shape.columns.size(); ++c) {
            QString from, to;
            const QString problem = Convert(values[m_from[c]], m_shape.columns[c].target, out, from, to);
            if (!problem.isEmpty()) {
                m_bad.push_back({position, {m_table, RowName(rawKey, position), m_columns[m_from[c]], problem}});
                m_rounded.resize(roundedBefore); // a rounded value in a row that is not carried is no change
                m_chunk->bytes.Truncate(start);
                return;
            }
            if (c == 0) {
                key = *rawKey; // a key that converts is a whole number
                m_keys.emplace_back(*key, position);
            }
            if (!from.isEmpty())
                m_rounded.push_back({m_table, RowName(rawKey, position), m_columns[m_from[c]], from, to});
        }
        m_chunk->rows.emplace_back(*key, quint32(start));
        ++m_carriedCount;
        if (m_chunk->rows.size() == ChunkRows)
            HandOn();
    }

    // After the last row: hands on the last block, checks the rows read
    // against a walk of the pages (before they are judged, so that a reader
    // fault does not pass for a damaged file or a skipped row), and judges
    // the keys: a key that appears twice leaves no way to tell which row is
    // the real one, and every row that has it is bad.
    void Finish()
    {
        if (m_chunk && !m_chunk->rows.empty())
            m_handOn(*m_chunk);
        m_chunk = nullptr;
        if (!m_unstored)
            checked = CheckAgainstStoredRows(m_source, m_read);
        m_read = {};

        std::sort(m_keys.begin(), m_keys.end());
        std::vector<size_t> bad;
        for (const auto &row : m_bad)
            bad.push_back(row.first);
        std::sort(bad.begin(), bad.end());
        for (size_t i = 0; i < m_keys.size();) {
            size_t j = i + 1;
            while (j < m_keys.size() && m_keys[j].first == m_keys[i].first)
                ++j;
            if (j - i > 1) {
                const qint64 key = m_keys[i].first;
                duplicateKeys.push_back(key);
                QStringList where;
                for (size_t k = i; k < j; ++k)
                    where << QString::number(m_keys[k].second + 1);
                for (size_t k = i; k < j; ++k)
                    if (!std::binary_search(bad.begin(), bad.end(), m_keys[k].second))
                        m_bad.push_back({m_keys[k].second,
                                         {m_table, RowName(key, m_keys[k].second), m_keyName,
                                          QStringLiteral("the key %1 appears in %2 rows (rows %3 of the table)")
                                              .arg(key).arg(j - i).arg(where.join(", "))}});
            }
            i = j;
        }
        m_keys = {};
        std::stable_sort(m_bad.begin(), m_bad.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (auto &row : m_bad)
            this->bad.push_back(std::move(row.second));
        m_bad = {};
        rounded = std::move(m_rounded);
        if (!duplicateKeys.empty()) {
            QSet<QString> badRows;
            for (const SkippedRow &row : this->bad)
                badRows.insert(row.row);
            std::erase_if(rounded, [&](const RoundedValue &value) { return badRows.contains(value.row); });
        }

        // The rows carried, in key order.
        carried.reserve(m_carriedCount);
        for (const auto &chunk : m_chunks)
            for (const auto &[key, start] : chunk->rows)
                if (!std::binary_search(duplicateKeys.begin(), duplicateKeys.end(), key))
                    carried.emplace_back(key, chunk->bytes.data() + start);
        std::sort(carried.begin(), carried.end(),
                  [](const auto &a, const auto &b) { return a.first < b.first; });
    }

    std::vector<SkippedRow> bad;
    std::vector<RoundedValue> rounded;
    QStringList ignored;
    std::optional<qint64> largestKey; // of every row read, bad ones included
    std::vector<qint64> duplicateKeys; // in order
    bool checked = false; // against a walk of the pages
    std::vector<std::pair<qint64, const char *>> carried; // key, values; after Finish

private:
    // "ID 17", or "row 5" when the key is unusable.
    QString RowName(std::optional<qint64> key, size_t position) const
    {
        return key ? m_keyName + ' ' + QString::number(*key) : QStringLiteral("row %1").arg(position + 1);
    }

    void NewChunk()
    {
        // Room for what the last block took, and a little more, so that a
        // block seldom grows.
        const size_t last = m_chunk ? m_chunk->bytes.size() : m_chunks.empty() ? 0 : m_chunks.back()->bytes.size();
        m_chunks.push_back(std::make_unique<RowChunk>());
        m_chunk = m_chunks.back().get();
        m_chunk->table = m_index;
        m_chunk->rows.reserve(ChunkRows);
        m_chunk->bytes.Reserve(std::max<size_t>(16384, last + last / 4));
    }

    void HandOn()
    {
        RowChunk *done = m_chunk;
        m_chunk = nullptr;
        if (!done->rows.empty())
            m_handOn(*done);
        NewChunk();
    }

    LegacySource &m_source;
    int m_index;
    const TableSpec &m_shape;
    std::function<void(const RowChunk &)> m_handOn;
    QString m_table;
    QStringList m_columns;
    QString m_keyName; // as the file spells it
    std::vector<int> m_from; // legacy column index for each new column
    size_t m_count = 0;
    size_t m_carriedCount = 0; // rows handed on
    bool m_unstored = false;
    RowsRead m_read;
    std::vector<std::pair<qint64, size_t>> m_keys; // of the rows whose key converts: key, position
    std::vector<std::pair<size_t, SkippedRow>> m_bad; // position, row
    std::vector<RoundedValue> m_rounded;
    std::vector<std::unique_ptr<RowChunk>> m_chunks;
    RowChunk *m_chunk = nullptr;
    QStringEncoder m_utf8{QStringEncoder::Utf8, QStringEncoder::Flag::Stateless}; // no text carries into the next
};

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

    void Run(const QVariantList &values = {})
    {
        sqlite3_reset(m_statement);
        for (int i = 0; i < values.size(); ++i) {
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

    // Runs the statement with a row written by RowWriter, `columns` values;
    // returns false when the row's key is taken.
    bool RunRow(const char *values, int columns)
    {
        sqlite3_reset(m_statement);
        StoredValue value;
        for (int i = 0; i < columns; ++i) {
            values = value.Read(values);
            int rc = SQLITE_OK;
            switch (value.kind) {
            case Stored::Null: rc = sqlite3_bind_null(m_statement, i + 1); break;
            case Stored::Whole: rc = sqlite3_bind_int64(m_statement, i + 1, value.whole); break;
            case Stored::Number: rc = sqlite3_bind_double(m_statement, i + 1, value.number); break;
            case Stored::Text:
                rc = sqlite3_bind_text(m_statement, i + 1, value.text, int(value.size), SQLITE_STATIC);
                break;
            }
            if (rc != SQLITE_OK)
                Fail();
        }
        if (sqlite3_step(m_statement) == SQLITE_DONE)
            return true;
        if (sqlite3_extended_errcode(m_db) == SQLITE_CONSTRAINT_PRIMARYKEY)
            return false;
        Fail();
    }

    // The next row of a query; false after the last.
    bool Next()
    {
        const int rc = sqlite3_step(m_statement);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            Fail();
        return false;
    }
    sqlite3_stmt *Statement() const { return m_statement; }

    // Hands over each row of a query, as the new file holds the values.
    void ForEachRow(const std::function<void(const QVariantList &)> &take)
    {
        QVariantList row;
        while (Next()) {
            row.clear();
            for (int c = 0; c < sqlite3_column_count(m_statement); ++c)
                row << Column(c);
            take(row);
        }
    }

    QVariant Column(int c) const
    {
        switch (sqlite3_column_type(m_statement, c)) {
        case SQLITE_INTEGER: return QVariant::fromValue<qint64>(sqlite3_column_int64(m_statement, c));
        case SQLITE_FLOAT: return sqlite3_column_double(m_statement, c);
        case SQLITE_TEXT:
            return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(m_statement, c)),
                                     sqlite3_column_bytes(m_statement, c));
        case SQLITE_BLOB: return QByteArray(); // never written
        default: return {};
        }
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

// Blocks of rows passed from the reading thread to the writing one, the
// reading running ahead by a few blocks at most.
class BlockQueue
{
public:
    // Thrown on the reading thread once the writing has given up.
    struct Stopped
    {};

    void Put(const RowChunk *block)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_stopped || m_blocks.size() < Ahead; });
        if (m_stopped)
            throw Stopped();
        m_blocks.push_back(block);
        m_changed.notify_all();
    }
    // The reading is over, with the failure that ended it, if any.
    void Close(std::exception_ptr failure)
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
        m_failure = std::move(failure);
        m_changed.notify_all();
    }
    // The next block, or nothing once the reading is over.
    const RowChunk *Take()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_closed || !m_blocks.empty(); });
        if (m_blocks.empty())
            return nullptr;
        const RowChunk *block = m_blocks.front();
        m_blocks.pop_front();
        m_changed.notify_all();
        return block;
    }
    void Stop()
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_changed.notify_all();
    }
    // After the reading thread has ended.
    std::exception_ptr Failure() const { return m_failure; }

private:
    static constexpr size_t Ahead = 16;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<const RowChunk *> m_blocks;
    bool m_closed = false;
    bool m_stopped = false;
    std::exception_ptr m_failure;
};

// Inserts the blocks of rows of both tables as they come. A row whose key
// is already there is left out and remembered: the reading lists every row
// of a key that appears twice as bad, and those rows are then taken out.
class TableWriter
{
public:
    TableWriter(sqlite3 *db, const std::function<void(const QString &)> &progress) : m_progress(progress)
    {
        for (const TableSpec *shape : {&Patients(), &Logs()})
            m_inserts.push_back(std::make_unique<Sql>(
                db, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                        .arg(shape->name, ColumnList(*shape),
                             QStringList(qsizetype(shape->columns.size()), "?").join(", "))));
    }

    void Write(const RowChunk &chunk)
    {
        const TableSpec &shape = chunk.table == 0 ? Patients() : Logs();
        const int columns = int(shape.columns.size());
        Sql &insert = *m_inserts[size_t(chunk.table)];
        for (const auto &[key, start] : chunk.rows) {
            if (m_written[chunk.table] % 1000 == 0)
                m_progress(QStringLiteral("Writing %1: %2 rows").arg(shape.name).arg(m_written[chunk.table]));
            if (insert.RunRow(chunk.bytes.data() + start, columns))
                ++m_written[chunk.table];
            else
                m_taken[chunk.table].push_back(key);
        }
    }

    // Takes out the rows of keys that appear twice; every key found taken
    // must be one of them.
    void TakeOut(sqlite3 *db, int table, const std::vector<qint64> &duplicateKeys)
    {
        const TableSpec &shape = table == 0 ? Patients() : Logs();
        for (const qint64 key : m_taken[table])
            if (!std::binary_search(duplicateKeys.begin(), duplicateKeys.end(), key))
                throw Failure(QStringLiteral("Writing the new file failed: the key %1 of %2 was taken.").arg(key).arg(shape.name));
        if (duplicateKeys.empty())
            return;
        Sql remove(db, QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(shape.name, shape.columns.front().name));
        for (const qint64 key : duplicateKeys)
            remove.Run({key});
    }

private:
    const std::function<void(const QString &)> &m_progress;
    std::vector<std::unique_ptr<Sql>> m_inserts;
    qsizetype m_written[2] = {0, 0};
    std::vector<qint64> m_taken[2];
};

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

// Whether column `c` of the statement's row holds the value as it was written.
bool SameStored(sqlite3_stmt *row, int c, const StoredValue &expected)
{
    switch (sqlite3_column_type(row, c)) {
    case SQLITE_NULL: return expected.kind == Stored::Null;
    case SQLITE_INTEGER: return expected.kind == Stored::Whole && sqlite3_column_int64(row, c) == expected.whole;
    case SQLITE_FLOAT: return expected.kind == Stored::Number && sqlite3_column_double(row, c) == expected.number;
    case SQLITE_TEXT: {
        if (expected.kind != Stored::Text)
            return false;
        const void *text = sqlite3_column_text(row, c);
        return quint32(sqlite3_column_bytes(row, c)) == expected.size
               && (expected.size == 0 || std::memcmp(text, expected.text, expected.size) == 0);
    }
    default: return false; // a blob is never written
    }
}

// Row by row in key order, naming the table, the key and the column of the
// first difference.
void Verify(sqlite3 *db, const TableSpec &shape, const TableReading &legacy)
{
    const QString &keyName = shape.columns.front().name;
    const auto rowName = [&](qint64 key) { return keyName + ' ' + QString::number(key); };
    const auto &rows = legacy.carried;
    const int columns = int(shape.columns.size());
    size_t next = 0;
    Sql query(db, QStringLiteral("SELECT %1 FROM %2 ORDER BY %3").arg(ColumnList(shape), shape.name, keyName));
    sqlite3_stmt *row = query.Statement();
    while (query.Next()) {
        const qint64 key = sqlite3_column_int64(row, 0);
        if (next < rows.size() && rows[next].first < key)
            VerificationFailed(shape.name, rowName(rows[next].first),
                               QStringLiteral("the row is in the Access file read again, not in the new file"));
        if (next == rows.size() || rows[next].first > key)
            VerificationFailed(shape.name, rowName(key),
                               QStringLiteral("the row is in the new file, not in the Access file read again"));
        const char *values = rows[next++].second;
        StoredValue expected;
        for (int c = 0; c < columns; ++c) {
            values = expected.Read(values);
            if (!SameStored(row, c, expected))
                VerificationFailed(shape.name, rowName(key) + QStringLiteral(", column ") + shape.columns[size_t(c)].name,
                                   QStringLiteral("the new file holds %1, the Access file read again gives %2")
                                       .arg(Shown(query.Column(c)), Shown(expected.ToVariant())));
        }
    }
    if (next < rows.size())
        VerificationFailed(shape.name, rowName(rows[next].first),
                           QStringLiteral("the row is in the Access file read again, not in the new file"));
}

// New entries are numbered after the largest id the Access file holds,
// skipped rows included, so that no number is given twice.
void ContinueNumbering(sqlite3 *db, qint64 largest)
{
    Sql(db, QStringLiteral("UPDATE sqlite_sequence SET seq = ?1 WHERE name = 'LogBook' AND seq < ?1")).Run({largest});
    Sql(db, QStringLiteral("INSERT INTO sqlite_sequence (name, seq) SELECT 'LogBook', ?1 WHERE ?1 > 0 AND NOT EXISTS "
                           "(SELECT 1 FROM sqlite_sequence WHERE name = 'LogBook')")).Run({largest});
}

void VerifyAutonumber(sqlite3 *db, qint64 largest)
{
    qint64 next = 0;
    Sql(db, QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = 'LogBook'"))
        .ForEachRow([&](const QVariantList &row) { next = row.front().toLongLong(); });
    if (next != largest)
        throw Failure(QStringLiteral("Verification failed: new LogBook entries would be numbered from %1, not after "
                                     "the largest id %2 of the Access file.").arg(next + 1).arg(largest));
}

// The new file, made on the connection that fills it, so that its key is
// derived from the password once; the schema is written in the import's
// transaction.
class NewFile
{
public:
    NewFile(const QString &path, const QString &password)
    {
        const QString shown = QDir::toNativeSeparators(path);
        if (password.isEmpty())
            throw Failure(QStringLiteral("A new database needs a password; %1 was not created.").arg(shown));
        int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc == SQLITE_OK) {
            QString key = keyderivation::NewFileKey(password);
            rc = keyderivation::SetKey(m_db, key);
            keyderivation::Wipe(key);
        }
        if (rc != SQLITE_OK)
            throw Failure(QStringLiteral("%1 could not be created: %2").arg(shown, QString::fromUtf8(sqlite3_errmsg(m_db))));
    }
    ~NewFile() { sqlite3_close(m_db); }
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;

    sqlite3 *Handle() const { return m_db; }

    void WriteSchema()
    {
        const QByteArray script = QStringLiteral("PRAGMA application_id = %1; PRAGMA user_version = %2; %3")
                                      .arg(engine::ApplicationId)
                                      .arg(engine::SchemaVersion)
                                      .arg(engine::SchemaSql())
                                      .toUtf8();
        if (sqlite3_exec(m_db, script.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw Failure(QStringLiteral("Writing the new file failed: %1").arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
    }

    void Close()
    {
        if (sqlite3_close(m_db) != SQLITE_OK)
            throw Failure(QStringLiteral("Writing the new file failed: %1").arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
        m_db = nullptr;
    }

private:
    sqlite3 *m_db = nullptr;
};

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
    const std::function<void(const QString &)> progress = [&](const QString &line) {
        if (options.progress)
            options.progress(line);
    };

    CheckImportOutput(options);
    ImportResult result;
    result.output = QFileInfo(options.output).absoluteFilePath();
    const QString shown = QDir::toNativeSeparators(result.output);
    const QFileInfo target(result.output);
    // Plain names rather than a structured binding: the reading thread's
    // lambda captures them, which clang 14 does not allow for bindings.
    const std::pair<QString, QString> tables = ClinicTables(source);
    const QString &patientsName = tables.first;
    const QString &logsName = tables.second;

    const QString temporary = TemporaryImportPath(result.output);
    if (QFileInfo::exists(temporary)) {
        progress(QStringLiteral("Removing the unfinished file of an earlier import"));
        RemoveTemporary(temporary);
    }
    try {
        // The file is read and mapped on a thread of its own, from before the
        // new file's key is derived, while the rows read so far are written
        // here.
        BlockQueue blocks;
        const auto handOn = [&](const RowChunk &chunk) { blocks.Put(&chunk); };
        TableReading patients(source, 0, Patients(), handOn);
        TableReading logs(source, 1, Logs(), handOn);
        std::thread reading([&] {
            std::exception_ptr failure;
            try {
                source.ReadRows(patientsName, patients);
                patients.Finish();
                source.ReadRows(logsName, logs);
                logs.Finish();
            } catch (...) {
                failure = std::current_exception();
            }
            blocks.Close(failure);
        });
        auto stopReading = qScopeGuard([&] {
            blocks.Stop();
            reading.join();
        });
        std::optional<NewFile> file(std::in_place, temporary, options.password);
        sqlite3 *db = file->Handle();
        // Room for the whole transaction in memory, so that no page is
        // encrypted and written twice before the commit.
        Sql(db, QStringLiteral("PRAGMA cache_size = -131072")).Run();
        Sql(db, QStringLiteral("PRAGMA synchronous = FULL")).Run();
        // No journal on disk: a file left by an interrupted import is never
        // used but removed by the next one, so there is nothing to roll back
        // after a crash; the commit then syncs the file alone.
        Sql(db, QStringLiteral("PRAGMA journal_mode = MEMORY")).ForEachRow([](const QVariantList &) {});
        Sql(db, QStringLiteral("BEGIN")).Run();
        file->WriteSchema();
        // An index is built faster from the whole table at once than kept up
        // row by row: dropped for the inserts and made again, as it was.
        QStringList indexes;
        Sql(db, QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"))
            .ForEachRow([&](const QVariantList &row) { indexes << row[0].toString() << row[1].toString(); });
        for (qsizetype i = 0; i < indexes.size(); i += 2)
            Sql(db, QStringLiteral("DROP INDEX \"%1\"").arg(indexes[i])).Run();

        std::optional<TableWriter> writer(std::in_place, db, progress);
        progress(QStringLiteral("Reading %1").arg(Patients().name));
        bool logsShown = false;
        while (const RowChunk *chunk = blocks.Take()) {
            if (chunk->table == 1 && !logsShown) {
                progress(QStringLiteral("Reading %1").arg(Logs().name));
                logsShown = true;
            }
            writer->Write(*chunk);
        }
        stopReading.dismiss();
        reading.join();
        if (const std::exception_ptr failure = blocks.Failure())
            std::rethrow_exception(failure);

        result.ignoredColumns = patients.ignored + logs.ignored;
        result.skipped = patients.bad;
        result.skipped.insert(result.skipped.end(), logs.bad.begin(), logs.bad.end());
        result.rounded = patients.rounded;
        result.rounded.insert(result.rounded.end(), logs.rounded.begin(), logs.rounded.end());
        if (!result.skipped.empty() && !options.skipBadRows) {
            QString text = QStringLiteral("Nothing was imported: %1.").arg(result.skipped.front().Describe());
            if (result.skipped.size() > 1)
                text += QStringLiteral(" %1 rows in all have problems.").arg(result.skipped.size());
            text += QStringLiteral(" With --skip-bad-rows the other rows are imported and every skipped row is listed.");
            throw Failure(text);
        }
        writer->TakeOut(db, 0, patients.duplicateKeys);
        writer->TakeOut(db, 1, logs.duplicateKeys);
        writer.reset();
        progress(QStringLiteral("Building the indexes"));
        for (qsizetype i = 1; i < indexes.size(); i += 2)
            Sql(db, indexes[i]).Run();
        const qint64 largestLog = std::max<qint64>(0, logs.largestKey.value_or(0));
        ContinueNumbering(db, largestLog);
        Sql(db, QStringLiteral("COMMIT")).Run();

        progress(QStringLiteral("Verifying against the Access file read again"));
        if (patients.checked && logs.checked) {
            // The rows read were checked against the pages walked apart from
            // the reader as they were read (every row there, unchanged, live
            // and read once); the new file must hold what was read.
            Verify(db, Patients(), patients);
            Verify(db, Logs(), logs);
            VerifyAutonumber(db, largestLog);
        } else {
            const auto ignore = [](const RowChunk &) {};
            TableReading patientsAgain(source, 0, Patients(), ignore);
            TableReading logsAgain(source, 1, Logs(), ignore);
            source.ReadRows(patientsName, patientsAgain);
            patientsAgain.Finish();
            source.ReadRows(logsName, logsAgain);
            logsAgain.Finish();
            Verify(db, Patients(), patientsAgain);
            Verify(db, Logs(), logsAgain);
            VerifyAutonumber(db, std::max<qint64>(0, logsAgain.largestKey.value_or(0)));
        }
        file->Close();

        if (target.exists()) {
            result.copiedAside = CopyAsidePath(result.output);
            if (!QFile::copy(result.output, result.copiedAside))
                throw Failure(QStringLiteral("%1 could not be copied aside to %2; it is left as it is.")
                                  .arg(shown, QDir::toNativeSeparators(result.copiedAside)));
        }
        PutInPlace(temporary, result.output, options.force);
        result.patients = qsizetype(patients.carried.size());
        result.logs = qsizetype(logs.carried.size());
    } catch (...) {
        RemoveTemporary(temporary);
        throw;
    }
    result.seconds = double(timer.nsecsElapsed()) / 1e9;
    return result;
}

} // namespace legacy
