#pragma once
#include "failure.h"
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVector>
#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// The storage engine: an SQLCipher file behind the small interface the
// program's routines need. Statements are written in the program's dialect
// (bracketed names, #date# literals, Jet's LIKE wildcards, positional ?
// parameters) and run on SQLite.
namespace engine {

enum class Kind { Null, YesNo, WholeNumber, Number, Text, Date };

// Why a file could not be opened.
enum class OpenFault { Missing, Folder, Empty, JetFile, ForeignSqlite, WrongPassword, NotOurs, Other };

class OpenFailure : public Failure
{
public:
    OpenFailure(OpenFault fault, QString description) : Failure(std::move(description)), m_fault(fault) {}
    OpenFault fault() const noexcept { return m_fault; }

private:
    OpenFault m_fault;
};

// The kind of a value (see conversions.h for how values travel as QVariant).
Kind KindOf(const QVariant &value);

// A keyset result: every row is read when the set opens, so RecordCount is
// exact at once. The current row starts at the first row.
class Recordset
{
public:
    explicit Recordset(QStringList names);
    ~Recordset();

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

private:
    friend class Connection;
    // Reads the statement's remaining rows; returns SQLite's last result code.
    int ReadRows(sqlite3_stmt *h, const QVector<Kind> &kinds);
    QVariant Cell(qsizetype at) const;

    // A result of tens of thousands of rows is kept compactly: each cell is
    // a one-byte tag and eight bytes (the number, the day, or where its text
    // lies), row after row; a text is kept once as UTF-8 behind its length,
    // shared by the cells that repeat it, and becomes a QString only when it
    // is read. Both grow in blocks that are never moved, so that reading a
    // large result copies nothing and leaves no spare room behind.
    struct Block;
    QStringList m_names;
    int m_rowCount = 0;
    std::vector<std::unique_ptr<Block>> m_blocks;
    std::vector<QByteArray> m_texts;
    int m_current = 0;
};

// Whether Open reads and checks every page of the file before it returns,
// or leaves that to CheckPages on a second connection (start-up, in the
// background).
enum class PageCheck { Now, Later };

class Connection
{
public:
    Connection();
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // "Provider=SQLCipher;Data Source=<path>;Database Password=<password>".
    // A value that holds ';' or '"' is written between double quotes with
    // inner quotes doubled (BuildConnectionString does this).
    static QString BuildConnectionString(const QString &path, const QString &password);

    // Opens an existing file for reading and writing with its password: the
    // key is set first and confirmed with one read. Throws OpenFailure whose description says which fault it is: the file is
    // missing, is a folder, is empty, is an Access/Jet file, is an
    // unencrypted SQLite file of another program, the password is wrong (or
    // the file is not ours), it lacks our application id, or a page of it is
    // damaged (every page is checked once on opening).
    void Open(const QString &connectionString, PageCheck check = PageCheck::Now);
    void OpenFile(const QString &path, const QString &password, PageCheck check = PageCheck::Now);
    void Close();
    bool IsOpen() const { return m_db != nullptr; }
    QString Path() const { return m_path; }
    // The password the file was opened with, for a second connection on it
    // (the daily backup's, on its own thread). Kept in memory only.
    QString Password() const { return m_password; }

    // Reads every page of the open file and checks it; returns the message
    // for the user when a page is damaged, or nothing when the file is sound.
    // sqlite3_interrupt on Handle() stops it (it then says so).
    QString CheckPages();

    // From now on every write fails with this description, and nothing is
    // written (a damaged file).
    void RefuseWrites(const QString &description);
    QString WritesRefused() const { return m_writesRefused; }  // empty while writes are allowed

    // Runs a statement that returns no rows; returns the number of rows it
    // changed. On failure nothing has changed and Failure is thrown.
    int Execute(const QString &sql, const QVariantList &params = {});

    // Runs a query and returns all of its rows.
    std::unique_ptr<Recordset> OpenRecordset(const QString &sql, const QVariantList &params = {});

    // The raw handle, for the database tool (backup, rekey).
    sqlite3 *Handle() const { return m_db; }

private:
    // What the schema declares for a table: its columns in order and their kinds.
    struct TableInfo
    {
        QStringList names;
        QVector<Kind> kinds;
        int IndexOf(const QString &column) const;
    };
    struct Statement;
    Statement Prepare(const QString &sql, const QVariantList &params);
    const TableInfo *Table(const QString &table);
    Kind DeclaredKind(const QString &anyTableColumn);
    [[noreturn]] void Fail(int rc) const;

    sqlite3 *m_db = nullptr;
    QString m_path;
    QString m_password;
    QHash<QString, TableInfo> m_tables;    // by lower-case table name
    QHash<QString, Kind> m_anyTableKinds;  // lower-case column -> kind, over all tables
    bool m_anyTableKindsLoaded = false;
    QString m_writesRefused;               // why, when writes are refused
};

// The dialect's rewrite of a statement for SQLite: #date# literals outside
// string literals and quoted names become 'yyyy-mm-dd' texts (with
// ' hh:mm:ss' when they hold a time of day), and the words TRUE and FALSE
// become 1 and 0, as yes/no values are stored. Throws Failure for a date
// literal that does not read as a date. Exposed for tests.
QString TranslateDateLiterals(const QString &sql);

// Creates a new, empty file with the program's schema (database tool, tests).
// Fails if the file exists.
void CreateDatabaseFile(const QString &path, const QString &password);

// The schema text of a new file.
QString SchemaSql();

constexpr int ApplicationId = 1364545362; // 'QUOR'
constexpr int SchemaVersion = 1;

} // namespace engine
