/*
 * Runs the program's statements on an encrypted SQLite file. The constructor refuses an unsuitable
 * file with a fault that names the cause, then opens it, finds the key and sets up the connection
 * that the other methods share. Execute and OpenRecordset both pass through Prepare, which
 * translates the dialect, converts values meant for a column and binds them; rows come back
 * through AppendColumn. Fail turns SQLite's errors into exceptions, worded by Describe.
 * CreateDatabaseFile needs no backend object and makes a new file that the constructor can later
 * open.
 */
#include "sqlitebackend.h"
#include "keyderivation.h"
#include "like.h"
#include "schema.h"
#include "sqldialect.h"
#include "core/base/paths.h"
#include "core/base/names.h"
#include "values.h"
#include "historychain.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <sqlite3.h>

namespace engine {

using namespace dialect;

namespace {

QString Native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Appends one column of the current row to the result, read as its declared kind.
void AppendColumn(Recordset &rs, sqlite3_stmt *h, int column, Kind kind)
{
    // SQLite keeps a type with the value, not with the column, so the stored type is asked first
    // and the declared kind decides how to read it. An integer 1 becomes true in a YesNo column
    // and 1.0 in a Number column.
    switch (sqlite3_column_type(h, column)) {
    case SQLITE_NULL: rs.AppendNull(); return;
    case SQLITE_INTEGER:
        switch (kind) {
        case Kind::YesNo: rs.AppendYesNo(sqlite3_column_int64(h, column) != 0); return;
        case Kind::Number: rs.AppendNumber(sqlite3_column_double(h, column)); return;
        default: rs.AppendWholeNumber(sqlite3_column_int64(h, column)); return;
        }
    case SQLITE_FLOAT:
        if (kind == Kind::YesNo)
            rs.AppendYesNo(sqlite3_column_double(h, column) != 0);
        else
            rs.AppendNumber(sqlite3_column_double(h, column));
        return;
    case SQLITE_TEXT: {
        const unsigned char *text = sqlite3_column_text(h, column);
        const int bytes = sqlite3_column_bytes(h, column);
        qint64 day = 0;
        int msecs = 0;
        // Text in a Date column that does not read as a day is handed on as text, so the reader
        // still sees what is stored.
        if (kind == Kind::Date && ReadStoredDay(text, bytes, day, msecs)) {
            rs.AppendDay(day, msecs);
            return;
        }
        rs.AppendText(reinterpret_cast<const char *>(text), bytes);
        return;
    }
    default: rs.AppendBytes(static_cast<const char *>(sqlite3_column_blob(h, column)), sqlite3_column_bytes(h, column));
    }
}

// place counts from 1, as SQLite does, and an invalid date is bound as null. SQLITE_TRANSIENT
// makes SQLite take its own copy, which it needs because the byte arrays end with their block,
// before the statement is stepped.
void Bind(sqlite3_stmt *h, int place, const QVariant &value)
{
    switch (KindOf(value)) {
    case Kind::Null: sqlite3_bind_null(h, place); break;
    case Kind::YesNo: sqlite3_bind_int(h, place, value.toBool() ? 1 : 0); break;
    case Kind::WholeNumber: sqlite3_bind_int64(h, place, value.toLongLong()); break;
    case Kind::Number: sqlite3_bind_double(h, place, value.toDouble()); break;
    case Kind::Date:
        if (IsValidDate(value)) {
            const QByteArray text = DateStorageText(value).toUtf8();
            sqlite3_bind_text(h, place, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(h, place);
        }
        break;
    case Kind::Text: {
        const QByteArray text = value.toString().toUtf8();
        sqlite3_bind_text(h, place, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        break;
    }
    }
}

// The extended code comes first because the primary one is too coarse: a moved file and a
// read-only one share SQLITE_READONLY. Without a connection the text is made from rc alone. Call
// it before anything else uses the connection, since a later call can replace the message.
QString Describe(sqlite3 *db, int rc)
{
    const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    const int extended = db ? sqlite3_extended_errcode(db) : rc;
    switch (extended) {
    case SQLITE_CONSTRAINT_CHECK:
        return QStringLiteral("A value does not suit its column; nothing was written (%1).").arg(message);
    case SQLITE_CONSTRAINT_PRIMARYKEY:
    case SQLITE_CONSTRAINT_UNIQUE:
        return QStringLiteral("Another record already has this key; nothing was written (%1).").arg(message);
    case SQLITE_CONSTRAINT_NOTNULL:
        return QStringLiteral("A required value is missing; nothing was written (%1).").arg(message);
    case SQLITE_READONLY_DBMOVED:
        return QStringLiteral("The database file has been moved, renamed or deleted since the program opened it; "
                              "nothing was written (%1).")
            .arg(message);
    default: break;
    }
    // The low byte is the primary code in whichever form rc comes: SQLITE_IOERR_WRITE is 778, and
    // 778 & 0xff is 10, SQLITE_IOERR.
    switch (rc & 0xff) {
    case SQLITE_FULL: return QStringLiteral("The disk is full; nothing was written (%1).").arg(message);
    case SQLITE_READONLY:
        return QStringLiteral("The database file is read-only; nothing was written (%1).").arg(message);
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return QStringLiteral("The database file is in use by another program (%1).").arg(message);
    case SQLITE_IOERR: return QStringLiteral("The database file could not be read or written (%1).").arg(message);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return QStringLiteral("The database file is damaged (%1).").arg(message);
    case SQLITE_CANTOPEN:
        // While the file is open this is its journal, made beside it for every write.
        return QStringLiteral("The database file or the journal file beside it could not be opened (is its folder "
                              "read-only?); nothing was written (%1).")
            .arg(message);
    default: return Sentence(message);
    }
}

// like(pattern, text): "text LIKE pattern" with Jet's wildcards. The compiled
// pattern is kept with the statement, so it is built once, not per row.
void LikeFunction(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    // The function is registered for three arguments as well, so that ESCAPE meets this message
    // and not SQLite's built-in like.
    if (argc == 3) {
        sqlite3_result_error(context, "LIKE ... ESCAPE is not supported: the dialect has no escape character.", -1);
        return;
    }
    // A null on either side gives null, so a WHERE picks such a row neither by LIKE nor by NOT
    // LIKE.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    try {
        // SQLite can keep this data while the argument is constant, as a literal or a bound
        // parameter is. A null means the pattern has to be built now.
        auto *pattern = static_cast<LikePattern *>(sqlite3_get_auxdata(context, 0));
        std::unique_ptr<LikePattern> fresh;
        if (!pattern) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
            fresh = std::make_unique<LikePattern>(QString::fromUtf8(text, sqlite3_value_bytes(argv[0])));
            pattern = fresh.get();
        }
        const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[1]));
        const bool matches = pattern->MatchesUtf8(text, sqlite3_value_bytes(argv[1]));
        // Handed over after the match, because SQLite may delete the data during this very call.
        // release makes SQLite the owner, and the lambda is how it frees the pattern.
        if (fresh)
            sqlite3_set_auxdata(context, 0, fresh.release(), [](void *p) { delete static_cast<LikePattern *>(p); });
        sqlite3_result_int(context, matches ? 1 : 0);
    } catch (...) {
        // An exception must not pass through SQLite's C code, so whatever was thrown is reported
        // as a lack of memory.
        sqlite3_result_error_nomem(context);
    }
}

// What PRAGMA quick_check finds first, or nothing when the file is sound.
QString FirstDamage(sqlite3 *db)
{
    sqlite3_stmt *h = nullptr;
    // The argument 1 stops the check at the first problem. A check that cannot be run counts as
    // damage too, with SQLite's error as its text, read before the statement is finalized.
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &h, nullptr);
    QString damage;
    if (rc == SQLITE_OK && (rc = sqlite3_step(h)) == SQLITE_ROW) {
        const QString result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(h, 0)));
        if (result != QLatin1String("ok"))
            damage = QString(result).remove(QStringLiteral("*** in database main ***")).simplified();
    } else {
        damage = QString::fromUtf8(sqlite3_errmsg(db));
    }
    sqlite3_finalize(h);
    return damage;
}

// Runs a few statements of the program's own (no parameters, no rows).
int ExecScript(sqlite3 *db, const QString &sql)
{
    return sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
}

// Sets the key and confirms it with one read.
int TryKey(sqlite3 *db, const QString &key)
{
    // Setting a key does not prove it right. The count has to read the schema from the file, and a
    // wrong key then shows as SQLITE_NOTADB, the code the constructor acts on.
    const int rc = keyderivation::SetKey(db, key);
    return rc == SQLITE_OK ? ExecScript(db, QStringLiteral("SELECT count(*) FROM sqlite_master;")) : rc;
}

} // namespace

// Owns a prepared statement and finalizes it on leaving scope, also when an exception passes. A
// move empties the source, and finalizing null does nothing, so the handle is freed once.
struct SqliteBackend::Statement
{
    sqlite3_stmt *h = nullptr;
    Statement() = default;
    Statement(Statement &&other) noexcept : h(std::exchange(other.h, nullptr)) {}
    Statement(const Statement &) = delete;
    ~Statement() { sqlite3_finalize(h); }
};

int SqliteBackend::TableInfo::IndexOf(const QString &column) const
{
    for (int i = 0; i < names.size(); ++i)
        if (names[i].compare(column, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// The checks go from the path to the content and come before SQLite opens the file, so that the
// fault can name the cause. The members are set at the very end: until then the connection is a
// local that fail closes, because no destructor runs for an object whose constructor threw.
SqliteBackend::SqliteBackend(const QString &path, const QString &password)
{
    const QString shown = Native(path);
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        throw OpenFailure(OpenFault::Missing, QStringLiteral("The database file %1 does not exist.").arg(shown));
    if (info.isDir())
        throw OpenFailure(OpenFault::Folder, QStringLiteral("%1 is a folder, not a database file.").arg(shown));
    if (const QString kind = base::NotAFile(path); !kind.isEmpty())
        throw OpenFailure(OpenFault::Other,
                          QStringLiteral("The database file %1 is %2, not a database file.").arg(shown, kind));
    // SQLite takes a file of 0 bytes for a new, empty database, so the size has to be tested
    // before opening.
    if (info.size() == 0)
        throw OpenFailure(OpenFault::Empty,
                          QStringLiteral("The database file %1 is empty (0 bytes): it holds no database.").arg(shown));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw OpenFailure(OpenFault::Other,
                          QStringLiteral("The database file %1 cannot be read: %2.").arg(shown, file.errorString()));
    // These bytes have three uses: 4 to 18 may hold Jet's engine name, the first 16 SQLite's plain
    // header, and the whole goes to FileKey.
    const QByteArray header = file.read(32);
    file.close();
    const QByteArray engineName = header.mid(4, 15);
    if (engineName == "Standard Jet DB" || engineName == "Standard ACE DB")
        throw OpenFailure(OpenFault::JetFile,
                          QStringLiteral("%1 is an Access (Jet) database. Convert it with: %2 import %3")
                              .arg(shown, base::ToolName(), shown.contains(u' ') ? u'"' + shown + u'"' : shown));
    if (header.startsWith(QByteArray("SQLite format 3\0", 16)))
        throw OpenFailure(OpenFault::ForeignSqlite,
                          QStringLiteral("%1 is an unencrypted SQLite database of another program, "
                                         "not a Kestrune Quorvane database.")
                              .arg(shown));

    sqlite3 *db = nullptr;
    // One thread uses the connection, so SQLite need not lock around every call.
    int rc =
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // A failed open can still leave a handle that must be closed, and closing null does nothing.
    // Callers build the description first, while the connection still has its error text.
    auto fail = [&](OpenFault fault, const QString &description) {
        sqlite3_close(db);
        throw OpenFailure(fault, description);
    };
    if (rc != SQLITE_OK)
        fail(OpenFault::Other, QStringLiteral("The database file %1 could not be opened: %2.")
                                   .arg(shown, QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc))));
    // Another connection's save may hold the file for a moment (the daily
    // backup's, the tool's): wait for it, from the first read on.
    sqlite3_busy_timeout(db, 2000);
    // Asked to open for writing, SQLite falls back to reading when the file is write-protected, so
    // the success above does not show that it can be written.
    if (sqlite3_db_readonly(db, "main") == 1)
        fail(OpenFault::Other,
             QStringLiteral("The database file %1 is read-only; the program needs to write to it.").arg(shown));
    // The key is derived once here; later connections on the file are given it.
    QString key;
    try {
        key = keyderivation::FileKey(password, header);
    } catch (const Failure &failure) {
        fail(OpenFault::Other, failure.description());
    }
    rc = TryKey(db, key);
    // Ten random bytes of an old file's salt may read as recorded parameters
    // (one file in sixteen million): its password then still opens it.
    if (rc == SQLITE_NOTADB && key != password && !keyderivation::IsRawKey(password)) {
        keyderivation::Wipe(key);
        key = password;
        rc = TryKey(db, key);
    }
    if (rc == SQLITE_NOTADB)
        fail(OpenFault::WrongPassword,
             QStringLiteral("The password is wrong, or %1 is damaged or not a Kestrune Quorvane database.").arg(shown));
    if (rc != SQLITE_OK)
        fail(OpenFault::Other, QStringLiteral("The database file %1 could not be read: %2").arg(shown, Describe(db, rc)));

    sqlite3_stmt *h = nullptr;
    int applicationId = 0;
    if (sqlite3_prepare_v2(db, "PRAGMA application_id", -1, &h, nullptr) == SQLITE_OK && sqlite3_step(h) == SQLITE_ROW)
        applicationId = sqlite3_column_int(h, 0);
    sqlite3_finalize(h);
    if (applicationId != ApplicationId)
        fail(OpenFault::NotOurs,
             QStringLiteral("%1 is an encrypted database of another program, not a Kestrune Quorvane database.").arg(shown));

    // Decrypted pages are kept, 4 MiB of them: a search over every patient of
    // a full register (32,767) or a patient's log book reads from memory
    // after the first time. A statement over the whole log book decrypts it
    // again each time (some 40 ms more on ten years of visits) rather than
    // hold it all in memory.
    rc = ExecScript(db, QStringLiteral("PRAGMA synchronous = FULL; PRAGMA cache_size = -4096;"));
    if (rc == SQLITE_OK)
        rc = sqlite3_busy_timeout(db, 2000);
    for (int args : {2, 3})
        if (rc == SQLITE_OK)
            rc = sqlite3_create_function_v2(db, "like", args, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, LikeFunction,
                                            nullptr, nullptr, nullptr);
    // The history's signature and seal, on a file that keeps one.
    if (rc == SQLITE_OK)
        rc = historychain::ConnectFile(db);
    if (rc != SQLITE_OK)
        fail(OpenFault::Other,
             QStringLiteral("The database file %1 could not be set up: %2").arg(shown, Describe(db, rc)));
    m_db = db;
    m_path = path;
    m_key = key;
    keyderivation::Wipe(key);
}

SqliteBackend::~SqliteBackend()
{
    // No statement is open by now: they live inside the methods that use them, and a recordset is
    // filled before it is returned. With one open, sqlite3_close would refuse.
    sqlite3_close(m_db);
    keyderivation::Wipe(m_key);
}

QString SqliteBackend::CheckPages()
{
    const QString damage = FirstDamage(m_db);
    if (damage.isEmpty())
        return {};
    return QStringLiteral("The database file %1 is damaged (%2). Restore it from a backup; "
                          "\"%3 check\" tells what is wrong.")
        .arg(Native(m_path), damage, base::ToolName());
}

void SqliteBackend::RefuseWrites()
{
    // Statements that are not run through Execute cannot write either.
    if (m_db)
        ExecScript(m_db, QStringLiteral("PRAGMA query_only = 1;"));
}

void SqliteBackend::Fail(int rc) const
{
    // A key already in use gets its own exception type, so that callers can tell it from other
    // failures. The extended code is read from the connection because rc may be the primary code
    // alone.
    const int extended = sqlite3_extended_errcode(m_db);
    if (extended == SQLITE_CONSTRAINT_PRIMARYKEY || extended == SQLITE_CONSTRAINT_UNIQUE)
        throw KeyTaken(Describe(m_db, rc));
    throw Failure(Describe(m_db, rc));
}

// Reads a table's columns once and keeps them under its lower-case name. The pointer leads into
// m_tables, so callers finish with it before asking for another table. A missing table gives null
// and is not remembered, so one made later is found.
const SqliteBackend::TableInfo *SqliteBackend::Table(const QString &table)
{
    const QString key = table.toLower();
    if (auto it = m_tables.constFind(key); it != m_tables.constEnd())
        return &*it;
    Statement statement;
    QString quoted = table;
    const QByteArray sql =
        ("PRAGMA table_info(\"" + quoted.replace(QStringLiteral("\""), QStringLiteral("\"\"")) + "\")").toUtf8();
    if (sqlite3_prepare_v2(m_db, sql.constData(), -1, &statement.h, nullptr) != SQLITE_OK)
        return nullptr;
    TableInfo info;
    while (sqlite3_step(statement.h) == SQLITE_ROW) {
        info.names.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement.h, 1))));
        info.kinds.append(KindOfDeclaredType(reinterpret_cast<const char *>(sqlite3_column_text(statement.h, 2))));
    }
    if (info.names.isEmpty())
        return nullptr; // no such table: the statement itself will say so
    return &*m_tables.insert(key, std::move(info));
}

// Answers for a column whose table is not known, from a map built on first use. Null means unknown
// or undecided, and a disagreement lasts: kinds Date, Text, Text leave Date, then Null, then Null
// again, since Null differs from Text too.
Kind SqliteBackend::DeclaredKind(const QString &anyTableColumn)
{
    if (!m_anyTableKindsLoaded) {
        m_anyTableKindsLoaded = true;
        QStringList tables;
        Statement statement;
        if (sqlite3_prepare_v2(m_db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &statement.h, nullptr)
            == SQLITE_OK)
            while (sqlite3_step(statement.h) == SQLITE_ROW)
                tables.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement.h, 0))));
        for (const QString &name : tables) {
            const TableInfo *info = Table(name);
            for (int i = 0; info && i < info->names.size(); ++i) {
                const QString column = info->names[i].toLower();
                const auto known = m_anyTableKinds.constFind(column);
                // A name declared with different kinds in different tables decides nothing.
                m_anyTableKinds.insert(column, known == m_anyTableKinds.constEnd() || *known == info->kinds[i]
                                                   ? info->kinds[i]
                                                   : Kind::Null);
            }
        }
    }
    return m_anyTableKinds.value(anyTableColumn.toLower(), Kind::Null);
}

// Returns a statement with its values bound, ready to step. A value written straight to a column
// is first converted to that column's kind; others, such as one compared in a WHERE, are bound by
// their own kind. The number of values has to match exactly.
SqliteBackend::Statement SqliteBackend::Prepare(const QString &sql, const QVariantList &params)
{
    if (!m_db)
        throw Failure(QStringLiteral("The database is not open."));
    const QVector<SqlToken> tokens = Lex(sql);
    const QByteArray text = Rewrite(sql, tokens).toUtf8();
    Statement statement;
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &statement.h, &tail);
    if (rc != SQLITE_OK)
        Fail(rc);
    // Text of spaces or comments alone compiles without an error but gives no statement.
    if (!statement.h)
        throw Failure(QStringLiteral("The statement is empty."));
    // SQLite compiles the first statement and leaves the rest at tail; without this test a second
    // one would be dropped unnoticed. Closing semicolons and spaces pass.
    for (const char *p = tail; p && *p; ++p)
        if (*p != ';' && !QChar::isSpace(uchar(*p)))
            throw Failure(QStringLiteral("Characters found after end of SQL statement."));

    const int expected = sqlite3_bind_parameter_count(statement.h);
    if (expected != params.size())
        throw Failure(QStringLiteral("The statement has %1 parameter(s), but %2 value(s) were given.")
                          .arg(expected)
                          .arg(params.size()));
    if (expected == 0)
        return statement;

    // The tokens hold places in the original text, so sql goes in here, not the rewritten text,
    // where a replaced date literal shifts what follows.
    const WriteTargets targets = FindWriteTargets(sql, tokens);
    const TableInfo *table = targets.table.isEmpty() ? nullptr : Table(targets.table);
    QVariantList values = params;
    // In UPDATE t SET c = ? WHERE k = ?, place 0 is converted to c's kind, while place 1 finds no
    // column and keeps its value.
    for (int place = 0; table && place < values.size(); ++place) {
        int column = -1;
        if (targets.allColumns)
            column = place < targets.positional.size() ? targets.positional[place] : -1;
        else if (const auto it = targets.byParam.constFind(place); it != targets.byParam.constEnd())
            column = table->IndexOf(*it);
        if (column >= 0 && column < table->names.size())
            values[place] = ToColumnKind(values[place], table->kinds[column], table->names[column]);
    }
    for (int place = 0; place < values.size(); ++place)
        Bind(statement.h, place + 1, values[place]);
    return statement;
}

// Steps to the end and drops rows the statement may return, since its work is complete at
// SQLITE_DONE. The result counts rows an INSERT, UPDATE or DELETE changed directly, without those
// written by triggers.
int SqliteBackend::Execute(const QString &sql, const QVariantList &params)
{
    Statement statement = Prepare(sql, params);
    int rc;
    while ((rc = sqlite3_step(statement.h)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        Fail(rc);
    return sqlite3_changes(m_db);
}

// Reads the whole result into memory, so the recordset does not depend on the statement, which
// ends here. SQLite gives a declared type for a plain column but none for an expression, whose
// values are then read by their stored type.
std::unique_ptr<Recordset> SqliteBackend::OpenRecordset(const QString &sql, const QVariantList &params)
{
    Statement statement = Prepare(sql, params);
    const int count = sqlite3_column_count(statement.h);
    QStringList names;
    QVector<Kind> kinds;
    // SQLite names an expression without an alias after its source text, and the pattern picks the
    // column out of that: MAX(LogBook.[Dated]) captures [Dated].
    static const QRegularExpression minMax(
        QStringLiteral(R"(^\s*(?:MIN|MAX)\s*\(\s*(?:(?:\[[^\]]*\]|\w+)\s*\.\s*)?(\[[^\]]*\]|\w+)\s*\)\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    for (int c = 0; c < count; ++c) {
        names.append(QString::fromUtf8(sqlite3_column_name(statement.h, c)));
        Kind kind = KindOfDeclaredType(sqlite3_column_decltype(statement.h, c));
        if (kind == Kind::Null) {
            // MIN(Dated), MAX(Status): the aggregate keeps the column's kind.
            const auto match = minMax.match(names.constLast());
            if (match.hasMatch()) {
                QString column = match.captured(1);
                if (column.startsWith(u'['))
                    column = column.mid(1, column.size() - 2);
                const Kind declared = DeclaredKind(column);
                // Dates are stored as text and yes/no values as integers, so these two kinds need
                // the declaration to be recognised; the others can be read by their stored type.
                if (declared == Kind::Date || declared == Kind::YesNo)
                    kind = declared;
            }
        }
        kinds.append(kind);
    }
    auto rs = std::make_unique<Recordset>(std::move(names));
    int rc;
    while ((rc = sqlite3_step(statement.h)) == SQLITE_ROW) {
        for (int c = 0; c < count; ++c)
            AppendColumn(*rs, statement.h, c, kinds[c]);
        rs->EndRow();
    }
    if (rc != SQLITE_DONE)
        Fail(rc);
    rs->Finished();
    return rs;
}

// The target name appears at the last step, after the schema is committed and the connection
// closed. Whichever step fails, the caller gets a Failure.
void CreateDatabaseFile(const QString &path, const QString &password)
{
    const QString shown = Native(path);
    if (password.isEmpty())
        throw Failure(QStringLiteral("A new database needs a password; %1 was not created.").arg(shown));
    const QFileInfo info(path);
    // A link whose target is gone does not count as existing, so links are tested separately.
    if (info.exists() || info.isSymLink())
        throw Failure(QStringLiteral("%1 already exists; it is not overwritten.").arg(shown));
    const QDir folder = info.absoluteDir();
    if (!folder.exists())
        throw Failure(QStringLiteral("The folder %1 does not exist.").arg(Native(folder.path())));

    // Built under a temporary name beside the target and renamed when
    // complete, so that a failure never leaves a half-written file behind.
    QTemporaryFile temporary(folder.filePath(QStringLiteral(".%1.XXXXXX.tmp").arg(info.fileName())));
    // After success the file must outlive this object under its final name; on the later failures
    // discard removes it instead.
    temporary.setAutoRemove(false);
    if (!temporary.open())
        throw Failure(QStringLiteral("%1 could not be created: %2.").arg(shown, temporary.errorString()));
    const QString temporaryPath = temporary.fileName();
    temporary.close();
    auto discard = [&](const QString &description) {
        QFile::remove(temporaryPath);
        QFile::remove(temporaryPath + QStringLiteral("-journal"));
        throw Failure(QStringLiteral("%1 could not be created: %2").arg(shown, description));
    };

    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(temporaryPath).constData(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) {
        QString key;
        try {
            key = keyderivation::IsRawKey(password) ? password : keyderivation::NewFileKey(password);
        } catch (const Failure &failure) {
            sqlite3_close(db);
            discard(failure.description());
        }
        // The key has to be set before the first write, so that the pages are encrypted from the
        // start.
        rc = keyderivation::SetKey(db, key);
        keyderivation::Wipe(key);
    }
    // One transaction makes the ids and the schema arrive together. SchemaSql is put in last, so a
    // % sign in its text is not taken for a placeholder.
    if (rc == SQLITE_OK)
        rc = ExecScript(db, QStringLiteral("PRAGMA synchronous = FULL; BEGIN; PRAGMA application_id = %1; "
                                           "PRAGMA user_version = %2; %3 COMMIT;")
                                .arg(ApplicationId)
                                .arg(SchemaVersion)
                                .arg(SchemaSql()));
    // The message belongs to the connection, so it is taken before the close.
    const QString description = rc == SQLITE_OK ? QString() : Describe(db, rc);
    if (sqlite3_close(db) != SQLITE_OK && rc == SQLITE_OK)
        discard(QStringLiteral("the file could not be closed."));
    if (rc != SQLITE_OK)
        discard(description);
    QFile temporaryFile(temporaryPath);
    // QFile::rename refuses a name that already exists, so a file that appeared at path in the
    // meantime is not overwritten.
    if (!temporaryFile.rename(path))
        discard(temporaryFile.errorString() + u'.');
}

} // namespace engine
