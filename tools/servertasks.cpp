/*
 * Moves a practice's patients, log entries and change history between an encrypted SQLite file and
 * a PostgreSQL server, and prepares or checks that server. Both copies read the source whole into
 * memory, write the target in one transaction, and read it back to compare rows, history and the
 * next log number: on the server before the commit, in the file under a temporary name that gives
 * way to the final one last. Helpers throw Failure, and the public functions turn it into their
 * returned text, where empty means success.
 */
#include "servertasks.h"
#include "filetasks.h"
#include "core/engine/libpq.h"
#include "core/engine/pgbackend.h"
#include "core/practice/history.h"
#include "core/engine/historychain.h"
#include "core/filecare/check.h"
#include "core/engine/provisioning.h"
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <optional>
#include <sqlite3.h>
#include <utility>
#include <vector>

namespace servertasks {

namespace pq = engine::libpq;

namespace {

// The two tables as the tool copies them: columns in order, with the
// server's type of each (the parameters are sent as text and cast).
struct Table
{
    QString name;
    // The first column is the key: ReadRows sorts by it, RowName prints it, and Compare uses it to
    // tell a missing row from a changed one. Check expects the same order on the server.
    QStringList columns;
    // Runs parallel to columns. The words serve twice, as casts in InsertOnServer and as the type
    // names Check compares with information_schema, so a synonym such as float8 would still insert
    // but would be reported as a fault.
    QStringList serverTypes;
    QString RowName(const QVariantList &row) const { return columns[0] + " " + row.value(0).toString(); }
};

const Table &Patients()
{
    static const Table table{QStringLiteral("PatientProfile"),
                             {"ID", "PatientName", "PatientFatherName", "Age", "Gender", "Married", "CellNo", "City"},
                             {"integer", "text", "text", "double precision", "boolean", "boolean", "double precision",
                              "text"}};
    return table;
}

const Table &Logs()
{
    static const Table table{QStringLiteral("LogBook"),
                             {"id", "PatientID", "Dated", "Advices", "Status", "Amount"},
                             {"integer", "integer", "timestamp", "text", "boolean", "double precision"}};
    return table;
}

using Rows = QVector<QVariantList>;

// Every row of a table in key order, in the kinds the program reads.
template <class Source>
Rows ReadRows(Source &source, const Table &table)
{
    // A template because the same query runs on a file's engine::Connection and on the server's
    // engine::PgBackend. The order by key lets Compare walk two results side by side and lets
    // NextInFile take the last row as the largest number.
    const auto rs = source.OpenRecordset("SELECT " + table.columns.join(", ") + " FROM " + table.name + " ORDER BY "
                                             + table.columns[0],
                                         {});
    Rows rows;
    rows.reserve(rs->RecordCount());
    for (int r = 0; r < rs->RecordCount(); ++r) {
        QVariantList row;
        for (int c = 0; c < table.columns.size(); ++c)
            row.append(rs->Value(r, c));
        rows.append(std::move(row));
    }
    return rows;
}

QDateTime AsDateTime(const QVariant &value)
{
    // A plain date counts as midnight of its day, so it equals a timestamp of 00:00:00 when one
    // store gives back the other kind.
    return value.metaType().id() == QMetaType::QDateTime ? value.toDateTime() : QDateTime(value.toDate(), QTime(0, 0));
}

bool Same(const QVariant &a, const QVariant &b)
{
    using engine::Kind;
    // Whole and fractional numbers are compared as doubles, because one store may give 5 and the
    // other 5.0 for the same value. Otherwise the kinds must agree, so Null equals only Null and a
    // yes/no value never equals a number.
    const Kind ka = engine::KindOf(a), kb = engine::KindOf(b);
    const auto numeric = [](Kind k) { return k == Kind::WholeNumber || k == Kind::Number; };
    if (numeric(ka) && numeric(kb))
        return a.toDouble() == b.toDouble();
    if (ka != kb)
        return false;
    switch (ka) {
    case Kind::Null: return true;
    case Kind::YesNo: return a.toBool() == b.toBool();
    case Kind::Date: return AsDateTime(a) == AsDateTime(b);
    default: return a.toString() == b.toString();
    }
}

QString Shown(const QVariant &value)
{
    if (engine::KindOf(value) == engine::Kind::Null)
        return QStringLiteral("Null");
    if (engine::KindOf(value) == engine::Kind::Date)
        return AsDateTime(value).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return "\"" + value.toString() + "\"";
}

// Row by row, value by value; names the first difference.
void Compare(const Table &table, const Rows &expected, const Rows &actual, const QString &where)
{
    // Throws, so a call to failed does not return. In a copy to the server the exception leaves
    // the transaction uncommitted; in a copy to a file it leads to the temporary file being
    // removed.
    auto failed = [&](const QString &what) {
        throw Failure(QStringLiteral("Verification failed: %1, %2; nothing was copied.").arg(table.name, what));
    };
    // Walks only the length both lists share, which keeps the indexes in range; a surplus on
    // either side is caught by the size test after the loop.
    for (qsizetype r = 0; r < std::min(expected.size(), actual.size()); ++r) {
        // The key is tested first: when a row is missing, the later rows shift, and a message
        // about single columns would blame the wrong values.
        if (!Same(expected[r][0], actual[r][0]))
            failed(QStringLiteral("%1 is missing %2").arg(table.RowName(expected[r]), where));
        for (int c = 1; c < table.columns.size(); ++c)
            if (!Same(expected[r][c], actual[r][c]))
                failed(QStringLiteral("%1, column %2: %3 was read back %4 as %5")
                           .arg(table.RowName(expected[r]), table.columns[c], Shown(expected[r][c]), where,
                                Shown(actual[r][c])));
    }
    if (expected.size() != actual.size())
        failed(QStringLiteral("%1 rows were written, %2 read back %3").arg(expected.size()).arg(actual.size()).arg(where));
}

// --- the server's side, through the owner's own connection -----------------

QString Quoted(const QString &name)
{
    // The quotes keep the capitals, which PostgreSQL would otherwise fold to lower case. A quote
    // inside the name is not doubled, so only names without one may be passed, as the fixed ones
    // here are.
    return "\"" + name + "\"";
}

// Owns one PGresult and clears it at the end of its scope. It can be moved but not copied, because
// two owners would clear the same result twice; a moved-from one holds null, for which PQclear
// does nothing.
struct Result
{
    PGresult *r;
    explicit Result(PGresult *result) : r(result) {}
    Result(Result &&other) noexcept : r(std::exchange(other.r, nullptr)) {}
    Result(const Result &) = delete;
    ~Result() { pq::PQclear(r); }
    bool Ok() const
    {
        // libpq gives a null result when it cannot make one and answers a null pointer with a
        // fatal status, so the status may be asked before the null test.
        const auto status = pq::PQresultStatus(r);
        return r && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK);
    }
    // A Null cell reads as empty text, since PQgetvalue gives an empty string for it; Check relies
    // on this.
    QString Text(int row = 0, int column = 0) const { return QString::fromUtf8(pq::PQgetvalue(r, row, column)); }
};

QString ServerError(PGconn *conn)
{
    return QString::fromUtf8(pq::PQerrorMessage(conn)).section('\n', 0, 0).trimmed();
}

// Runs a statement with text parameters (a missing one is Null); throws on failure.
Result Run(PGconn *conn, const QString &sql, const std::vector<std::optional<QByteArray>> &params = {})
{
    // The array holds pointers into params, which must stay alive until PQexecParams returns. An
    // absent value becomes a null pointer, which libpq sends as Null, while an empty QByteArray
    // still points at an empty string.
    std::vector<const char *> values;
    for (const auto &param : params)
        values.push_back(param ? param->constData() : nullptr);
    // Null for the types leaves the server to infer them, which is why callers add casts; null
    // lengths and formats mean zero-terminated text, and the last 0 asks for results as text.
    Result result(pq::PQexecParams(conn, sql.toUtf8().constData(), int(values.size()), nullptr, values.data(), nullptr,
                                   nullptr, 0));
    if (!result.Ok())
        throw Failure(QStringLiteral("The database server refused the copy: %1").arg(ServerError(conn)));
    return result;
}

// A value as the server reads it from text, for the column's cast.
std::optional<QByteArray> ServerText(const QVariant &value)
{
    using engine::Kind;
    // Each spelling must pass the column's cast and come back equal in Compare. Seventeen
    // significant digits restore any double exactly, though 0.1 then travels as
    // 0.10000000000000001. Dates go as year, month, day, which the server reads the same under
    // every date style.
    switch (engine::KindOf(value)) {
    case Kind::Null: return std::nullopt;
    case Kind::YesNo: return QByteArray(value.toBool() ? "true" : "false");
    case Kind::WholeNumber: return QByteArray::number(value.toLongLong());
    case Kind::Number: return QByteArray::number(value.toDouble(), 'g', 17);
    case Kind::Date: return AsDateTime(value).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8();
    default: return value.toString().toUtf8();
    }
}

void InsertOnServer(PGconn *conn, const Table &table, const Rows &rows)
{
    QStringList columns, places;
    for (int c = 0; c < table.columns.size(); ++c) {
        columns << Quoted(table.columns[c]);
        // Placeholders count from 1 and columns from 0, so Age, at index 3, becomes $4::double
        // precision.
        places << QStringLiteral("$%1::%2").arg(c + 1).arg(table.serverTypes[c]);
    }
    const QString sql =
        QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(Quoted(table.name), columns.join(", "), places.join(", "));
    for (const QVariantList &row : rows) {
        std::vector<std::optional<QByteArray>> params;
        for (const QVariant &value : row)
            params.push_back(ServerText(value));
        Run(conn, sql, params);
    }
}

// SQL text for the sequence behind LogBook.id, put into statements with arg. The table name is
// parsed as an identifier and needs its inner double quotes to keep the capitals; the column name
// is taken literally.
const char *LogSequence = "pg_get_serial_sequence('\"LogBook\"', 'id')";

// The entry number the server gives the next new visit.
qint64 NextOnServer(PGconn *conn)
{
    // pg_sequence_last_value is Null until the sequence has given a number, so a fresh one yields
    // 0 + 1 = 1 and one that last gave 42 yields 43. Unlike nextval, it uses up no number.
    return Run(conn, QStringLiteral("SELECT COALESCE(pg_sequence_last_value(%1::regclass), 0) + 1").arg(LogSequence))
        .Text()
        .toLongLong();
}

// --- the file's side --------------------------------------------------------

// The entry number the file gives the next new visit: after the largest
// number it ever gave, removed entries included.
qint64 NextInFile(engine::Connection &file, const Rows &logs)
{
    qint64 last = logs.isEmpty() ? 0 : logs.last().value(0).toLongLong();
    sqlite3_stmt *statement = nullptr;
    // sqlite_sequence remembers the largest number given even after its row is deleted: with 12 in
    // the last row and 15 remembered, the next is 16. If that table does not exist, the statement
    // is not prepared and the rows alone decide; sqlite3_finalize accepts the null pointer left
    // then.
    if (sqlite3_prepare_v2(file.Handle(), "SELECT seq FROM sqlite_sequence WHERE name = 'LogBook'", -1, &statement, nullptr)
        == SQLITE_OK)
        while (sqlite3_step(statement) == SQLITE_ROW)
            last = std::max(last, qint64(sqlite3_column_int64(statement, 0)));
    sqlite3_finalize(statement);
    return last + 1;
}

void SetNextInFile(engine::Connection &file, qint64 next)
{
    // Has to run after the log rows are inserted, because those inserts move the remembered number
    // themselves. The old entry is deleted first, since sqlite_sequence has no unique key and
    // would keep both. It stores the last number given: 42 when next is 43, and 0 when next is 1.
    const QByteArray sql = QStringLiteral("DELETE FROM sqlite_sequence WHERE name = 'LogBook'; "
                                          "INSERT INTO sqlite_sequence (name, seq) VALUES ('LogBook', %1)")
                               .arg(next - 1)
                               .toUtf8();
    if (sqlite3_exec(file.Handle(), sql.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        throw Failure(QStringLiteral("The log book's numbering could not be written: %1")
                          .arg(QString::fromUtf8(sqlite3_errmsg(file.Handle()))));
}

void InsertInFile(engine::Connection &file, const Table &table, const Rows &rows)
{
    const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                            .arg(table.name, table.columns.join(", "),
                                 QStringList(table.columns.size(), QStringLiteral("?")).join(", "));
    for (const QVariantList &row : rows)
        file.Execute(sql, row);
}

// --- the history, carried verbatim -----------------------------------------

const QStringList HistoryColumns = {"Seq",    "ChangedAt", "LocalTime", "TableName", "RowKey",  "Action",
                                    "Before", "After",     "Who",       "Address",   "Command", "Hash"};
using HistoryRow = std::vector<std::optional<QByteArray>>;

// The file's history as stored, byte for byte; none in a file without one.
std::vector<HistoryRow> HistoryInFile(engine::Connection &file)
{
    // Cells stay raw bytes, with Null kept apart from empty, and do not pass through the engine's
    // values, so no conversion can alter a text before the later byte comparison.
    std::vector<HistoryRow> rows;
    sqlite3_stmt *statement = nullptr;
    const QByteArray sql = "SELECT " + HistoryColumns.join(", ").toUtf8() + " FROM History ORDER BY Seq";
    if (sqlite3_prepare_v2(file.Handle(), sql.constData(), -1, &statement, nullptr) != SQLITE_OK) {
        // Tells a file without a History table, which gives an empty list, from a real failure,
        // which must not pass for an empty history.
        const bool none = sqlite3_errmsg(file.Handle()) == QByteArray("no such table: History");
        sqlite3_finalize(statement);
        if (none)
            return rows;
        throw Failure(QStringLiteral("The file's history could not be read: %1")
                          .arg(QString::fromUtf8(sqlite3_errmsg(file.Handle()))));
    }
    int step = SQLITE_ROW;
    // The last step code is kept for the test after the loop: SQLITE_DONE means every row was
    // read, another code that the reading broke off and the list is incomplete.
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        HistoryRow row;
        for (int c = 0; c < HistoryColumns.size(); ++c)
            row.push_back(sqlite3_column_type(statement, c) == SQLITE_NULL
                              ? std::nullopt
                              : std::optional<QByteArray>(
                                  QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(statement, c)),
                                             sqlite3_column_bytes(statement, c))));
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    if (step != SQLITE_DONE)
        throw Failure(QStringLiteral("The file's history could not be read: %1")
                          .arg(QString::fromUtf8(sqlite3_errmsg(file.Handle()))));
    return rows;
}

std::vector<HistoryRow> HistoryOnServer(PGconn *conn)
{
    QStringList columns;
    // Numbers come as decimal text and in the order of HistoryColumns, the same form HistoryInFile
    // gives, so the two lists can be compared cell by cell.
    for (const QString &column : HistoryColumns)
        columns << (column == "Seq" || column == "RowKey" ? Quoted(column) + "::text" : Quoted(column));
    const Result result(Run(conn, "SELECT " + columns.join(", ") + " FROM \"History\" h ORDER BY h.\"Seq\""));
    std::vector<HistoryRow> rows;
    for (int r = 0; r < pq::PQntuples(result.r); ++r) {
        HistoryRow row;
        // PQgetvalue gives an empty string for Null too, so PQgetisnull has to decide; otherwise a
        // missing Before and an empty one would look alike.
        for (int c = 0; c < HistoryColumns.size(); ++c)
            row.push_back(pq::PQgetisnull(result.r, r, c) ? std::nullopt
                                                          : std::optional<QByteArray>(pq::PQgetvalue(result.r, r, c)));
        rows.push_back(std::move(row));
    }
    return rows;
}

// The rows as they were, their numbers and hashes kept, the numbering continued after them.
void InsertHistoryOnServer(PGconn *conn, const std::vector<HistoryRow> &rows)
{
    QStringList columns, places;
    for (int c = 0; c < HistoryColumns.size(); ++c) {
        columns << Quoted(HistoryColumns[c]);
        // Indexes 0 and 4 are Seq and RowKey, so they become $1::bigint and $5::bigint while the
        // rest stay plain. Reordering HistoryColumns means changing these indexes here and in
        // ReplaceHistoryInFile.
        places << QStringLiteral("$%1%2").arg(c + 1).arg(c == 0 || c == 4 ? "::bigint" : "");
    }
    // OVERRIDING SYSTEM VALUE makes PostgreSQL accept a given Seq even where the identity column
    // is always generated.
    const QString sql = QStringLiteral("INSERT INTO \"History\" (%1) OVERRIDING SYSTEM VALUE VALUES (%2)")
                            .arg(columns.join(", "), places.join(", "));
    for (const HistoryRow &row : rows)
        Run(conn, sql, row);
    // Explicit numbers do not move the sequence. The rows are in Seq order, so the last holds the
    // largest: after Seq 40 the next entry gets 41, whereas an unmoved sequence would give numbers
    // already taken.
    if (!rows.empty())
        Run(conn, QStringLiteral("SELECT setval(pg_get_serial_sequence('\"History\"', 'Seq'), $1::bigint)"),
            {rows.back()[0]});
}

// The file's history made the server's: the rows the file's triggers wrote
// for the copied rows give way to the server's own, as they are; then one
// row per table for the copy, which this connection signs and seals.
void ReplaceHistoryInFile(engine::Connection &file, const std::vector<HistoryRow> &rows, qsizetype patients,
                          qsizetype logs)
{
    sqlite3 *db = file.Handle();
    auto fail = [&] {
        throw Failure(QStringLiteral("The history could not be written into the new file: %1")
                          .arg(QString::fromUtf8(sqlite3_errmsg(db))));
    };
    // Clears the triggers' rows together with the remembered number, so the carried rows can take
    // their own Seq without clashing. The function must therefore run after both InsertInFile
    // calls, within their transaction.
    if (sqlite3_exec(db, "DELETE FROM History; DELETE FROM sqlite_sequence WHERE name = 'History'", nullptr, nullptr,
                     nullptr)
        != SQLITE_OK)
        fail();
    sqlite3_stmt *insert = nullptr;
    const QByteArray sql = "INSERT INTO History (" + HistoryColumns.join(", ").toUtf8() + ") VALUES ("
                           + QStringList(HistoryColumns.size(), QStringLiteral("?")).join(", ").toUtf8() + ")";
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &insert, nullptr) != SQLITE_OK)
        fail();
    for (const HistoryRow &row : rows) {
        // The bindings of the row before survive a reset, so every column is bound anew, Null
        // included.
        sqlite3_reset(insert);
        for (int c = 0; c < int(row.size()); ++c) {
            if (!row[c])
                sqlite3_bind_null(insert, c + 1);
            else if (c == 0 || c == 4) // Seq and RowKey are numbers in the file
                sqlite3_bind_int64(insert, c + 1, row[c]->toLongLong());
            else
                sqlite3_bind_text(insert, c + 1, row[c]->constData(), int(row[c]->size()), SQLITE_TRANSIENT);
        }
        if (sqlite3_step(insert) != SQLITE_DONE) {
            sqlite3_finalize(insert);
            fail();
        }
    }
    sqlite3_finalize(insert);
    // Seq is left out, so SQLite numbers the two notes after the last carried row: 40 rows carried
    // give 41 and 42. For 120 patients, After becomes {"rows":120}.
    const QByteArray note = "INSERT INTO History (ChangedAt, LocalTime, TableName, RowKey, Action, After) VALUES "
                            "(strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), datetime('now', 'localtime'), '%1', 0, 'insert', "
                            "'{\"rows\":%2}')";
    const QByteArray notes = QByteArray(note).replace("%1", "PatientProfile").replace("%2", QByteArray::number(patients))
                             + ";" + QByteArray(note).replace("%1", "LogBook").replace("%2", QByteArray::number(logs));
    if (sqlite3_exec(db, notes.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        fail();
}

// The copy's own row in the history, one per table, chained on what is there.
void NoteCopyOnServer(PGconn *conn, const Table &table, qsizetype rows)
{
    // Has to follow InsertHistoryOnServer; CopyToServer counts on finding the two notes last.
    Run(conn, QStringLiteral("SELECT \"History_Add\"($1, 0, 'insert', NULL, $2)"),
        {table.name.toUtf8(), QByteArray("{\"rows\":") + QByteArray::number(rows) + "}"});
}

} // namespace

QString Init(const engine::ServerSettings &owner, const QString &ownerPassword, const QString &programRole,
             const QString &programPassword)
{
    try {
        engine::pg::InitServer(owner, ownerPassword, programRole, programPassword);
    } catch (const Failure &failure) {
        return failure.description();
    }
    return {};
}

QString CopyToServer(const QString &filePath, const QString &filePassword, const engine::ServerSettings &owner,
                     const QString &ownerPassword, Copied &copied)
{
    try {
        // The file is read completely and closed before the server is contacted, so a wrong file
        // password stops the command with the server untouched.
        engine::Connection file;
        file.OpenFile(filePath, filePassword);
        const Rows patients = ReadRows(file, Patients()), logs = ReadRows(file, Logs());
        const qint64 next = NextInFile(file, logs);
        const std::vector<HistoryRow> history = HistoryInFile(file);
        file.Close();

        engine::PgBackend server(owner, ownerPassword);
        server.SetCommandName(QStringLiteral("copy to-server"));
        PGconn *conn = server.Raw();
        // Remembered for the test before the commit: each server session has its own process id,
        // so a different one later shows that the connection was made anew.
        const int backendPid = pq::PQbackendPID(conn);
        // Asked before the lock below, which names History and would fail with a bare server error
        // if it were missing. to_regclass gives Null for an unknown table where a regclass cast
        // would raise an error.
        if (Run(conn, QStringLiteral("SELECT to_regclass('\"History\"') IS NULL")).Text() == "t")
            return QStringLiteral("the database %1 keeps no history yet; run server-init on it again first, and "
                                  "nothing was copied")
                .arg(owner.Shown());
        Run(conn, QStringLiteral("BEGIN"));
        // A transaction that is not committed is rolled back when the connection closes.
        Run(conn, QStringLiteral("LOCK TABLE \"PatientProfile\", \"LogBook\", \"History\" IN ACCESS EXCLUSIVE MODE"));
        // The lock is held to the end of the transaction, so the counts stay true while the rows
        // are copied and no workstation can add one in between.
        const Result counts(Run(conn, QStringLiteral("SELECT (SELECT count(*) FROM \"PatientProfile\"), "
                                                     "(SELECT count(*) FROM \"LogBook\"), "
                                                     "(SELECT count(*) FROM \"History\")")));
        if (counts.Text(0, 0) != "0" || counts.Text(0, 1) != "0")
            return QStringLiteral("the database %1 holds %2 patient(s) and %3 log entries already; copy only fills "
                                  "empty tables, and nothing was copied")
                .arg(owner.Shown(), counts.Text(0, 0), counts.Text(0, 1));
        // A history on the server is accepted only when the file has none; the two notes then
        // follow the server's rows. If both had rows, two separate chains would have to share one
        // table.
        if (counts.Text(0, 2) != "0" && !history.empty())
            return QStringLiteral("the database %1 keeps a history of %2 change(s) already, which the file's history "
                                  "cannot continue; nothing was copied")
                .arg(owner.Shown(), counts.Text(0, 2));
        // The file's history comes over as it is; the rows it tells of are
        // not told again, one row per table stands for the copy.
        InsertHistoryOnServer(conn, history);
        // Switched off so that the server does not record every copied row as a change. ALTER
        // TABLE is transactional in PostgreSQL, so a rollback also takes the disabling back.
        Run(conn, QStringLiteral("ALTER TABLE \"PatientProfile\" DISABLE TRIGGER \"PatientProfile_History\""));
        Run(conn, QStringLiteral("ALTER TABLE \"LogBook\" DISABLE TRIGGER \"LogBook_History\""));
        InsertOnServer(conn, Patients(), patients);
        InsertOnServer(conn, Logs(), logs);
        Run(conn, QStringLiteral("ALTER TABLE \"PatientProfile\" ENABLE TRIGGER \"PatientProfile_History\""));
        Run(conn, QStringLiteral("ALTER TABLE \"LogBook\" ENABLE TRIGGER \"LogBook_History\""));
        NoteCopyOnServer(conn, Patients(), patients.size());
        NoteCopyOnServer(conn, Logs(), logs.size());
        const std::vector<HistoryRow> carried = HistoryOnServer(conn);
        // The file's rows must stand directly before the two notes, so the comparison starts
        // history.size() + 2 from the end: with 40 rows in the file and 42 on the server, at the
        // first. When the file has no history the server may hold older rows, hence a minimum and
        // not an exact count. The size test comes first to keep the iterator within the list.
        if (carried.size() < history.size() + 2
            || !std::equal(history.begin(), history.end(), carried.end() - qsizetype(history.size()) - 2))
            throw Failure(QStringLiteral("Verification failed: the history was not read back from the server as "
                                         "it is in the file; nothing was copied."));
        // For next 43 the sequence is set to 42 as already given. For 1 no number comes before it,
        // so false marks 1 itself as not yet given. Both cases set it outright, because setval is
        // not undone by a rollback and an earlier attempt may have left another number.
        if (next > 1)
            Run(conn, QStringLiteral("SELECT setval(%1, $1::bigint, true)").arg(LogSequence),
                {QByteArray::number(next - 1)});
        else
            Run(conn, QStringLiteral("SELECT setval(%1, 1, false)").arg(LogSequence));

        // Read back through the engine, as the program reads, in the same transaction.
        Compare(Patients(), patients, ReadRows(server, Patients()), QStringLiteral("from the server"));
        Compare(Logs(), logs, ReadRows(server, Logs()), QStringLiteral("from the server"));
        if (const qint64 onServer = NextOnServer(conn); onServer != next)
            throw Failure(QStringLiteral("Verification failed: new log entries on the server would be numbered from "
                                         "%1, not %2; nothing was copied.")
                              .arg(onServer)
                              .arg(next));
        // A connection made again on the way would have lost the transaction.
        if (pq::PQbackendPID(conn) != backendPid || pq::PQtransactionStatus(conn) != PQTRANS_INTRANS)
            throw Failure(QStringLiteral("The connection to the database server %1 was lost; nothing was copied.")
                              .arg(owner.Shown()));
        // Sent directly and not through Run, because a failure here means something else: when the
        // connection breaks during COMMIT, it is unknown whether the server carried it out, so the
        // message must not say that nothing was copied.
        Result commit(pq::PQexec(conn, "COMMIT"));
        if (!commit.Ok() || pq::PQstatus(conn) != CONNECTION_OK)
            throw Failure(QStringLiteral("The connection to the database server %1 was lost while the copy was "
                                         "committed; run check to see whether the rows are there.")
                              .arg(owner.Shown()));
        // Filled only after the commit, so the caller gets numbers only for a copy that stands.
        copied = {patients.size(), logs.size(), next};
    } catch (const Failure &failure) {
        return failure.description();
    }
    return {};
}

QString CopyFromServer(const engine::ServerSettings &owner, const QString &ownerPassword, const QString &dest,
                       const QString &destPassword, Copied &copied, const QString &command)
{
    const QFileInfo target(dest);
    // exists follows a symbolic link and is false when its target is missing, so isSymLink is
    // needed to refuse a dangling link too.
    if (target.exists() || target.isSymLink())
        return QStringLiteral("%1 exists already; it is never overwritten").arg(QDir::toNativeSeparators(dest));
    if (!target.absoluteDir().exists())
        return QStringLiteral("the folder %1 does not exist").arg(QDir::toNativeSeparators(target.absolutePath()));
    if (destPassword.isEmpty())
        return QStringLiteral("the new file's password must not be empty");
    // Lies in the destination's own folder, so the final rename stays within one folder. For
    // visits.db the name is .visits.db.partial.
    const QString temporary = target.absoluteDir().filePath("." + target.fileName() + ".partial");
    // Removes the unfinished file and SQLite's rollback journal beside it, not the destination.
    auto discard = [&] {
        QFile::remove(temporary);
        QFile::remove(temporary + "-journal");
    };
    try {
        Rows patients, logs;
        std::vector<HistoryRow> history;
        qint64 next = 1;
        {
            engine::PgBackend server(owner, ownerPassword);
            PGconn *conn = server.Raw();
            const int backendPid = pq::PQbackendPID(conn);
            // One snapshot: a visit saved meanwhile by a workstation is in the
            // copy with its patient, or not at all.
            Run(conn, QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
            patients = ReadRows(server, Patients());
            logs = ReadRows(server, Logs());
            // Sequences lie outside the snapshot, so a visit saved meanwhile may already have
            // moved this number past the rows read. That leaves a gap in the file's numbering, not
            // a number given twice.
            next = NextOnServer(conn);
            if (Run(conn, QStringLiteral("SELECT to_regclass('\"History\"') IS NOT NULL")).Text() == "t")
                history = HistoryOnServer(conn);
            // The same process id and a transaction still open show that all the reads came from
            // one snapshot; a reconnection between them would have mixed two states of the
            // database.
            if (pq::PQbackendPID(conn) != backendPid || pq::PQtransactionStatus(conn) != PQTRANS_INTRANS)
                throw Failure(QStringLiteral("The connection to the database server %1 was lost during the copy; "
                                             "nothing was written.")
                                  .arg(owner.Shown()));
            Run(conn, QStringLiteral("COMMIT"));
        }

        // Clears what an interrupted earlier run may have left under the same name.
        discard();
        engine::CreateDatabaseFile(temporary, destPassword);
        {
            engine::Connection file;
            file.OpenFile(temporary, destPassword);
            historychain::SetCommand(file, command);
            file.Execute(QStringLiteral("BEGIN"));
            InsertInFile(file, Patients(), patients);
            InsertInFile(file, Logs(), logs);
            ReplaceHistoryInFile(file, history, patients.size(), logs.size());
            SetNextInFile(file, next);
            file.Execute(QStringLiteral("COMMIT"));
            file.Close();
        }
        QStringList report;
        if (const QString problem = backup::CheckFile(temporary, destPassword, report); !problem.isEmpty())
            throw Failure(QStringLiteral("The new file failed its check; nothing was written: %1").arg(problem));
        // A fresh connection reads the file back, so the comparison sees what was committed and
        // that the password opens it.
        engine::Connection file;
        file.OpenFile(temporary, destPassword);
        Compare(Patients(), patients, ReadRows(file, Patients()), QStringLiteral("from the new file"));
        const Rows written = ReadRows(file, Logs());
        Compare(Logs(), logs, written, QStringLiteral("from the new file"));
        const std::vector<HistoryRow> kept = HistoryInFile(file);
        // The file was new, so its history must be exactly the server's rows and the two notes,
        // and the comparison can start at the beginning, unlike in CopyToServer.
        if (kept.size() != history.size() + 2 || !std::equal(history.begin(), history.end(), kept.begin()))
            throw Failure(QStringLiteral("Verification failed: the history was not read back from the new file as it "
                                         "is on the server; nothing was written."));
        if (const qint64 inFile = NextInFile(file, written); inFile != next)
            throw Failure(QStringLiteral("Verification failed: new log entries in the file would be numbered from %1, "
                                         "not %2; nothing was written.")
                              .arg(inFile)
                              .arg(next));
        file.Close();
        // The name is taken only by a file that passed every check, and never from another file.
        if (QFileInfo::exists(dest) || !QFile::rename(temporary, dest))
            throw Failure(QStringLiteral("the copy could not take the name %1").arg(QDir::toNativeSeparators(dest)));
        filetasks::SyncFolder(target.absolutePath());
        copied = {patients.size(), logs.size(), next};
    } catch (const Failure &failure) {
        discard();
        return failure.description();
    }
    return {};
}

QString Check(const engine::ServerSettings &owner, const QString &ownerPassword, const QString &programRole,
              QStringList &report)
{
    // Faults are gathered and not thrown, so one run can tell several; report takes the findings
    // in order. A Failure ends the checks early, and its text joins the faults found up to then.
    QStringList faults;
    try {
        engine::PgBackend server(owner, ownerPassword);
        PGconn *conn = server.Raw();
        report << QStringLiteral("server: %1, PostgreSQL %2").arg(owner.Shown(), Run(conn, "SHOW server_version").Text());

        // pg_stat_ssl has a row per session; the filter picks this tool's own, so the answer does
        // not cover how the workstations connect.
        const Result tls(
            Run(conn, QStringLiteral("SELECT ssl, version, cipher FROM pg_stat_ssl WHERE pid = pg_backend_pid()")));
        if (pq::PQntuples(tls.r) == 1 && tls.Text(0, 0) == "t")
            report << QStringLiteral("connection: encrypted (%1, %2)").arg(tls.Text(0, 1), tls.Text(0, 2));
        else
            faults << QStringLiteral("the connection is not encrypted (SslMode=%1)").arg(owner.sslMode);

        for (const Table *table : {&Patients(), &Logs()}) {
            // A missing table gives no rows here, not an error, and shows as an empty column list.
            // The CASE shortens "timestamp without time zone" to the word used in serverTypes.
            const Result columns(Run(conn,
                                     QStringLiteral("SELECT column_name, CASE WHEN data_type LIKE 'timestamp%' THEN "
                                                    "'timestamp' ELSE data_type END FROM information_schema.columns "
                                                    "WHERE table_schema = current_schema() AND table_name = $1 "
                                                    "ORDER BY ordinal_position"),
                                     {table->name.toUtf8()}));
            QStringList found, expected;
            for (int r = 0; r < pq::PQntuples(columns.r); ++r)
                found << columns.Text(r, 0) + " " + columns.Text(r, 1);
            for (int c = 0; c < table->columns.size(); ++c)
                expected << table->columns[c] + " " + table->serverTypes[c];
            // Compared in order, so an extra, missing, renamed, moved or differently typed column
            // is a fault.
            if (found == expected)
                report << QStringLiteral("table %1: %2 columns as the program expects").arg(table->name).arg(found.size());
            else
                faults << QStringLiteral("table %1 has the columns (%2), not (%3)")
                              .arg(table->name, found.join(", "), expected.join(", "));
        }

        // One row of five values: the primary key of PatientProfile, its check constraint that
        // mentions 32767, the primary key of LogBook, how LogBook.id is numbered, and how many of
        // the two indexes exist. The regclass casts raise an error for a missing table, which
        // skips the remaining checks.
        const Result checks(Run(
            conn,
            QStringLiteral(
                "SELECT (SELECT count(*) FROM pg_constraint WHERE conrelid = '\"PatientProfile\"'::regclass "
                "        AND contype = 'p'),"
                "       (SELECT count(*) FROM pg_constraint WHERE conrelid = '\"PatientProfile\"'::regclass "
                "        AND contype = 'c' AND pg_get_constraintdef(oid) LIKE '%32767%'),"
                "       (SELECT count(*) FROM pg_constraint WHERE conrelid = '\"LogBook\"'::regclass AND contype = 'p'),"
                "       (SELECT attidentity FROM pg_attribute WHERE attrelid = '\"LogBook\"'::regclass AND attname = 'id'),"
                "       (SELECT count(*) FROM pg_indexes WHERE schemaname = current_schema() AND tablename = 'LogBook' "
                "        AND indexname IN ('LogBook_PatientID', 'LogBook_Dated'))")));
        if (checks.Text(0, 0) == "1" && checks.Text(0, 1) == "1" && checks.Text(0, 2) == "1")
            report << QStringLiteral("keys: serials 1 to 32767, log entries numbered");
        else
            faults << QStringLiteral("a key or the serials' range (1 to 32767) is missing from the tables");
        // attidentity is empty for a column that is not an identity column, and Null when there is
        // no such column; both read as empty.
        if (checks.Text(0, 3).isEmpty())
            faults << QStringLiteral("LogBook.id is not numbered by the server");
        if (checks.Text(0, 4) == "2")
            report << QStringLiteral("indexes: LogBook_PatientID, LogBook_Dated");
        else
            faults << QStringLiteral("an index of LogBook is missing (LogBook_PatientID, LogBook_Dated)");

        const Result rows(Run(conn, QStringLiteral("SELECT (SELECT count(*) FROM \"PatientProfile\"), "
                                                   "(SELECT count(*) FROM \"LogBook\"), "
                                                   "(SELECT COALESCE(max(id), 0) FROM \"LogBook\")")));
        const qint64 next = NextOnServer(conn);
        report << QStringLiteral("rows: %1 patient(s), %2 log entries; the next entry is number %3")
                      .arg(rows.Text(0, 0), rows.Text(0, 1))
                      .arg(next);
        // Equality is a fault as well: with 12 as the largest id, a next number of 12 would
        // collide, and 13 is the smallest that does not.
        if (next <= rows.Text(0, 2).toLongLong())
            faults << QStringLiteral("the next log entry would be numbered %1, but entry %2 exists")
                          .arg(next)
                          .arg(rows.Text(0, 2));

        if (Run(conn, QStringLiteral("SELECT to_regclass('\"History\"') IS NULL")).Text() == "t") {
            faults << QStringLiteral("the server keeps no history of the changes; run server-init again");
        } else {
            // The first value counts the enabled triggers; the last tells whether the group may
            // read the history but not write it, empty it or put triggers on it.
            // has_table_privilege raises an error for an unknown role, so the CASE asks pg_roles
            // first and gives Null for a missing group, which then counts as a fault.
            const Result kept(
                Run(conn,
                    QStringLiteral(
                        "SELECT (SELECT count(*) FROM pg_trigger WHERE tgenabled = 'O' AND "
                        "        (tgrelid, tgname) IN (('\"PatientProfile\"'::regclass, 'PatientProfile_History'), "
                        "                              ('\"LogBook\"'::regclass, 'LogBook_History'))), "
                        "       (SELECT count(*) FROM \"History\"), "
                        "       CASE WHEN EXISTS (SELECT 1 FROM pg_roles WHERE rolname = $1) THEN "
                        "       has_table_privilege($1, '\"History\"', 'SELECT') AND NOT ("
                        "       has_table_privilege($1, '\"History\"', 'INSERT') OR has_table_privilege($1, '\"History\"', 'UPDATE') "
                        "       OR has_table_privilege($1, '\"History\"', 'DELETE') "
                        "       OR has_table_privilege($1, '\"History\"', 'TRUNCATE') "
                        "       OR has_table_privilege($1, '\"History\"', 'TRIGGER')) END"),
                    {engine::pg::GroupRole(owner).toUtf8()}));
            if (kept.Text(0, 0) == "2")
                report << QStringLiteral("history: %1 change(s) kept, written by the triggers of both tables")
                              .arg(kept.Text(0, 1));
            else
                faults << QStringLiteral("a trigger that writes the history is missing or switched off; run "
                                         "server-init again");
            if (kept.Text(0, 2) != "t")
                faults << QStringLiteral("the workstations' group %1 may do more with the history than read it, or "
                                         "cannot read it; run server-init again")
                              .arg(engine::pg::GroupRole(owner));
        }

        if (programRole.isEmpty()) {
            faults << QStringLiteral("no program user is named (User= in the settings)");
        } else {
            const QByteArray role = programRole.toUtf8();
            const QByteArray group = engine::pg::GroupRole(owner).toUtf8();
            // Five values: the role may log in, has administrative powers, has every right the
            // program needs, has one of the listed rights beyond those, and belongs directly to
            // the workstations' group. The privilege functions count rights inherited through
            // groups, so a right may come from the user or the group. An unknown role gives no
            // row.
            const Result rights(
                Run(conn,
                    QStringLiteral(
                        "SELECT r.rolcanlogin, r.rolsuper OR r.rolcreaterole OR r.rolcreatedb OR r.rolreplication "
                        "       OR r.rolbypassrls,"
                        "       has_table_privilege(r.oid, '\"PatientProfile\"', 'SELECT') "
                        "       AND has_table_privilege(r.oid, '\"PatientProfile\"', 'INSERT') "
                        "       AND has_table_privilege(r.oid, '\"PatientProfile\"', 'UPDATE') "
                        "       AND has_table_privilege(r.oid, '\"PatientProfile\"', 'DELETE') "
                        "       AND has_table_privilege(r.oid, '\"LogBook\"', 'SELECT') "
                        "       AND has_table_privilege(r.oid, '\"LogBook\"', 'INSERT') "
                        "       AND has_table_privilege(r.oid, '\"LogBook\"', 'UPDATE') "
                        "       AND has_table_privilege(r.oid, '\"LogBook\"', 'DELETE') "
                        "       AND has_sequence_privilege(r.oid, %1, 'USAGE'),"
                        "       has_table_privilege(r.oid, '\"PatientProfile\"', 'TRUNCATE') "
                        "       OR has_table_privilege(r.oid, '\"PatientProfile\"', 'REFERENCES') "
                        "       OR has_table_privilege(r.oid, '\"PatientProfile\"', 'TRIGGER') "
                        "       OR has_table_privilege(r.oid, '\"LogBook\"', 'TRUNCATE') "
                        "       OR has_table_privilege(r.oid, '\"LogBook\"', 'REFERENCES') "
                        "       OR has_table_privilege(r.oid, '\"LogBook\"', 'TRIGGER') "
                        "       OR has_schema_privilege(r.oid, current_schema(), 'CREATE') "
                        "       OR has_database_privilege(r.oid, current_database(), 'CREATE') "
                        "       OR has_database_privilege(r.oid, current_database(), 'TEMP') "
                        "       OR pg_has_role(r.oid, (SELECT relowner FROM pg_class WHERE oid = '\"LogBook\"'::regclass), "
                        "                      'USAGE') "
                        "       OR pg_has_role(r.oid, (SELECT relowner FROM pg_class WHERE oid = '\"PatientProfile\"'::regclass), "
                        "                      'USAGE'),"
                        "       EXISTS (SELECT 1 FROM pg_auth_members m JOIN pg_roles g ON g.oid = m.roleid "
                        "               WHERE m.member = r.oid AND g.rolname = $2) "
                        "FROM pg_roles r WHERE r.rolname = $1")
                        .arg(LogSequence),
                    {role, group}));
            if (pq::PQntuples(rights.r) != 1) {
                faults << QStringLiteral("the program's user %1 does not exist; run server-init").arg(programRole);
            } else {
                if (rights.Text(0, 0) != "t")
                    faults << QStringLiteral("the program's user %1 may not log in").arg(programRole);
                if (rights.Text(0, 1) == "t")
                    faults << QStringLiteral("the program's user %1 may make roles, databases or replicas, or bypass "
                                             "rules; it should only read and write rows")
                                  .arg(programRole);
                if (rights.Text(0, 2) != "t")
                    faults << QStringLiteral("the program's user %1 may not read, add, change and remove the rows of "
                                             "both tables and number new log entries; run server-init")
                                  .arg(programRole);
                if (rights.Text(0, 3) == "t")
                    faults << QStringLiteral("the program's user %1 may do more than read and write rows (empty or "
                                             "alter tables, create objects or temporary tables, or act as their "
                                             "owner)")
                                  .arg(programRole);
                if (rights.Text(0, 4) != "t")
                    faults << QStringLiteral("the program's user %1 is not in the workstations' group %2; run "
                                             "server-init again")
                                  .arg(programRole, QString::fromUtf8(group));
                // Login and group membership are judged above and do not hold this line back; it
                // depends on the three values about powers and rights.
                if (rights.Text(0, 1) != "t" && rights.Text(0, 2) == "t" && rights.Text(0, 3) != "t")
                    report << QStringLiteral("the program's user %1: reads and writes the two tables' rows, nothing more")
                                  .arg(programRole);
            }
        }
    } catch (const Failure &failure) {
        faults << failure.description();
    }
    return faults.join('\n');
}

} // namespace servertasks
