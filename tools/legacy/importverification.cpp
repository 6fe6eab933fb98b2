#include "importverification.h"
#include "importstreaming.h"
#include "importwriting.h"
#include "core/base/failure.h"
#include <QStringEncoder>
#include <QByteArray>
#include <QVariant>
#include <algorithm>
#include <cstring>
#include <utility>

namespace legacy::detail {

namespace {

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

} // namespace

[[noreturn]] void VerificationFailed(const QString &table, const QString &row, const QString &what)
{
    throw Failure(QStringLiteral("Verification failed: %1, %2: %3; nothing was imported.").arg(table, row, what));
}
// The rows the reader handed out must be the live rows a second walk of the
// pages finds, each once: a row read in place of another (a deleted one, or
// the old place of a moved one), a row read twice or a row missed shows as a
// fingerprint too many or too few. False when the source has no stored pages.
// `numbers` takes what the walk found of the numbers given out.
bool CheckAgainstStoredRows(LegacySource &source, const RowsRead &read, StoredRows &numbers)
{
    std::optional<StoredRows> stored = source.WalkStoredRows(read.table, read.keyColumn);
    if (!stored)
        return false;
    numbers.autoNumber = stored->autoNumber;
    numbers.largestKeyInPages = stored->largestKeyInPages;
    // Row numbers in fingerprint order (then in their own order): a row is
    // named by where it stands, and a number takes less room than a copy.
    const auto inOrder = [](size_t count, const auto &fingerprint) {
        std::vector<quint32> order(count);
        for (size_t r = 0; r < count; ++r)
            order[r] = quint32(r);
        std::sort(order.begin(), order.end(), [&](quint32 a, quint32 b) {
            const quint64 x = fingerprint(a), y = fingerprint(b);
            return x != y ? x < y : a < b;
        });
        return order;
    };
    const std::vector<quint32> byRead =
        inOrder(read.fingerprints.size(), [&](quint32 r) { return read.fingerprints[r]; });
    const std::vector<quint32> byStored =
        inOrder(stored->rows.size(), [&](quint32 r) { return stored->rows[r].fingerprint; });
    const auto readPrint = [&](size_t i) { return read.fingerprints[byRead[i]]; };
    const auto storedPrint = [&](size_t j) { return stored->rows[byStored[j]].fingerprint; };

    // The first row (in the reader's order) of each kind of difference.
    constexpr size_t None = size_t(-1);
    size_t notLive = None;
    size_t tooOften = None;
    std::pair<size_t, size_t> tooOftenCounts;
    size_t notRead = None;
    for (size_t i = 0, j = 0; i < byRead.size() || j < byStored.size();) {
        const quint64 fingerprint = i < byRead.size() && (j == byStored.size() || readPrint(i) <= storedPrint(j))
                                        ? readPrint(i)
                                        : storedPrint(j);
        const size_t firstRead = i;
        while (i < byRead.size() && readPrint(i) == fingerprint)
            ++i;
        const size_t firstStored = j;
        while (j < byStored.size() && storedPrint(j) == fingerprint)
            ++j;
        const size_t reads = i - firstRead;
        const size_t holds = j - firstStored;
        if (reads > 0 && holds == 0)
            notLive = std::min<size_t>(notLive, byRead[firstRead]);
        else if (reads > holds && byRead[firstRead] < tooOften) {
            tooOften = byRead[firstRead];
            tooOftenCounts = {reads, holds};
        } else if (reads < holds)
            notRead = std::min<size_t>(notRead, byStored[firstStored]);
    }
    if (tooOften != None)
        VerificationFailed(read.table, read.Name(tooOften),
                           QStringLiteral("the row was read %1 times, the Access file holds it %2")
                               .arg(tooOftenCounts.first)
                               .arg(tooOftenCounts.second == 1 ? QStringLiteral("once")
                                                               : QStringLiteral("%1 times").arg(tooOftenCounts.second)));
    if (notLive != None)
        VerificationFailed(read.table, read.Name(notLive),
                           QStringLiteral("the row read is not a live row of the Access file"));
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
                          .arg(read.table)
                          .arg(stored->declaredCount)
                          .arg(stored->rows.size()));
    return true;
}
// Row by row in key order against the fingerprints of the rows carried; a
// row whose fingerprint differs is read again from the Access file to name
// the table, the key and the column of the first difference.
void Verify(sqlite3 *db, const TableSpec &shape, const CarriedRows &carried, const ReadAgain &readAgain)
{
    const QString &keyName = shape.columns.front().name;
    const auto rowName = [&](qint64 key) { return keyName + ' ' + QString::number(key); };
    const int columns = int(shape.columns.size());
    // The first row missing on either side ends the walk; the rows before it
    // whose fingerprint differs are looked at first, as they come before.
    std::optional<std::pair<qint64, QString>> missing;
    std::vector<qint64> differing;
    {
        ByteBlock values;
        QStringEncoder utf8(QStringEncoder::Utf8);
        size_t next = 0;
        Sql query(db, QStringLiteral("SELECT %1 FROM %2 ORDER BY %3").arg(ColumnList(shape), shape.name, keyName));
        sqlite3_stmt *row = query.Statement();
        while (query.Next()) {
            const qint64 key = sqlite3_column_int64(row, 0);
            if (next < carried.size() && carried[next].first < key)
                break;
            if (next == carried.size() || carried[next].first > key) {
                missing.emplace(key, QStringLiteral("the row is in the new file, not in the Access file read again"));
                break;
            }
            // The values as the import maps them, so that equal rows have
            // equal fingerprints.
            values.Truncate(0);
            RowWriter out(values, utf8);
            bool blob = false;
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(row, c)) {
                case SQLITE_INTEGER: out.Whole(sqlite3_column_int64(row, c)); break;
                case SQLITE_FLOAT: out.Number(sqlite3_column_double(row, c)); break;
                case SQLITE_TEXT:
                    out.Latin1(reinterpret_cast<const char *>(sqlite3_column_text(row, c)),
                               quint32(sqlite3_column_bytes(row, c)));
                    break;
                case SQLITE_NULL: out.Null(); break;
                default: blob = true; break; // never written
                }
            }
            if (blob
                || RowFingerprint(reinterpret_cast<const unsigned char *>(values.data()), values.size())
                       != carried[next].second)
                differing.push_back(key);
            ++next;
        }
        if (!missing && next < carried.size())
            missing.emplace(carried[next].first,
                            QStringLiteral("the row is in the Access file read again, not in the new file"));
    }

    // A fingerprint is only a pointer: the values compared one by one judge.
    constexpr size_t Batch = 4096; // rows looked at for each reading again
    Sql one(db, QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?1").arg(ColumnList(shape), shape.name, keyName));
    sqlite3_stmt *row = one.Statement();
    for (size_t from = 0; from < differing.size(); from += Batch) {
        const std::vector<qint64> wanted(differing.begin() + qsizetype(from),
                                         differing.begin() + qsizetype(std::min(differing.size(), from + Batch)));
        std::vector<std::pair<qint64, QByteArray>> again = readAgain(wanted);
        std::stable_sort(again.begin(), again.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const qint64 key : wanted) {
            const auto found = std::lower_bound(again.begin(), again.end(), key,
                                                [](const auto &entry, qint64 k) { return entry.first < k; });
            if (found == again.end() || found->first != key)
                VerificationFailed(shape.name, rowName(key),
                                   QStringLiteral("the row is in the new file, not in the Access file read again"));
            one.Start({key});
            if (!one.Next())
                VerificationFailed(shape.name, rowName(key),
                                   QStringLiteral("the row is in the Access file read again, not in the new file"));
            const char *values = found->second.constData();
            StoredValue expected;
            for (int c = 0; c < columns; ++c) {
                values = expected.Read(values);
                if (!SameStored(row, c, expected))
                    VerificationFailed(shape.name,
                                       rowName(key) + QStringLiteral(", column ") + shape.columns[size_t(c)].name,
                                       QStringLiteral("the new file holds %1, the Access file read again gives %2")
                                           .arg(Shown(one.Column(c)), Shown(expected.ToVariant())));
            }
        }
    }
    if (missing)
        VerificationFailed(shape.name, rowName(missing->first), missing->second);
}
void VerifyAutonumber(sqlite3 *db, qint64 largest)
{
    qint64 next = 0;
    Sql(db, QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = 'LogBook'"))
        .ForEachRow([&](const QVariantList &row) { next = row.front().toLongLong(); });
    if (next != largest)
        throw Failure(QStringLiteral("Verification failed: new LogBook entries would be numbered from %1, not after "
                                     "the last id %2 the Access file gave.")
                          .arg(next + 1)
                          .arg(largest));
}

} // namespace legacy::detail
