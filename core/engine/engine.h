#pragma once
#include "core/base/failure.h"
#include "recordset.h"
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVector>
#include <memory>

struct sqlite3;

// The storage engine: an SQLCipher file or a PostgreSQL server behind the
// small interface the program's routines need. Statements are written in the
// program's dialect (bracketed names, #date# literals, Jet's LIKE wildcards,
// positional ? parameters) and rewritten for the engine they run on.
namespace engine {

class Backend;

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

// A write failed because another record already has its key (on a server:
// perhaps saved by another workstation a moment ago). Nothing was written.
class KeyTaken : public Failure
{
public:
    using Failure::Failure;
};

// The kind of a value (see conversions.h for how values travel as QVariant).
Kind KindOf(const QVariant &value);

// Where a practice database on a PostgreSQL server is: the [Database]
// settings. The password is never among them.
struct ServerSettings
{
    QString host;
    int port = 5432;
    QString database;
    QString user;
    QString sslMode = QStringLiteral("verify-full");
    QString sslRootCert;           // the certificate authority's file; empty: libpq's default
    bool weakerSslAllowed = false; // the settings said AllowWeakerSsl=yes
    QString schema;                // where the tables are; empty: public
    // "host:port/database", as messages name the server.
    QString Shown() const;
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

    // Opens an existing file for reading and writing with its password: the
    // key is set first and confirmed with one read. Throws OpenFailure whose description says which fault it is: the file is
    // missing, is a folder, is empty, is an Access/Jet file, is an
    // unencrypted SQLite file of another program, the password is wrong (or
    // the file is not ours), it lacks our application id, or a page of it is
    // damaged (every page is checked once on opening).
    // The password may also be the file's key (Key()).
    void OpenFile(const QString &path, const QString &password, PageCheck check = PageCheck::Now);
    // Connects to the practice database on a server as the program's role;
    // throws OpenFailure (WrongPassword when the server refused the user or
    // the password) with a description that names the server.
    void OpenServer(const ServerSettings &server, const QString &password);
    void Close();
    bool IsOpen() const { return m_backend != nullptr; }
    QString Path() const { return m_path; } // empty on a server
    bool OnServer() const { return m_onServer; }
    // The file's key, derived from its password once at opening, for further
    // connections on it (the page check's, the daily backup's): they open it
    // without deriving again. Kept in locked memory, overwritten at Close. On
    // a server, the password.
    QString Key() const { return m_key; }

    // Re-encrypts the open file under another key (keyderivation.h), which
    // from then on is the connection's. Throws Failure; the file then keeps
    // its old key.
    void ChangeKey(const QString &key);

    // Reads every page of the open file and checks it; returns the message
    // for the user when a page is damaged, or nothing when the file is sound.
    // sqlite3_interrupt on Handle() stops it (it then says so).
    QString CheckPages();

    // From now on every write fails with this description, and nothing is
    // written (a damaged file).
    void RefuseWrites(const QString &description);
    QString WritesRefused() const { return m_writesRefused; } // empty while writes are allowed

    // Runs a statement that returns no rows; returns the number of rows it
    // changed. On failure nothing has changed and Failure is thrown.
    // loaded, for a statement that changes or deletes one row by its id: the
    // row's version as the saving window loaded it. On a server the write is
    // then refused, with a Failure that says so, when the row has changed or
    // gone since; once an update is kept, loaded becomes the row's new
    // version, so that the window's next save holds to its own. Reads
    // elsewhere meanwhile change nothing of this.
    int Execute(const QString &sql, const QVariantList &params = {}, RowVersion *loaded = nullptr);

    // Runs a query and returns all of its rows.
    std::unique_ptr<Recordset> OpenRecordset(const QString &sql, const QVariantList &params = {});

    // The raw handle, for the database tool (backup, rekey).
    sqlite3 *Handle() const;

    // The tool's command whose writes follow ("copy to-server", "import"),
    // which the history records beside each change; empty for the program's
    // windows. Kept for this connection object, over Close and Open.
    void SetCommandName(const QString &name);
    QString CommandName() const { return m_commandName; }

private:
    std::unique_ptr<Backend> m_backend;
    QString m_path;
    QString m_key;
    QString m_writesRefused; // why, when writes are refused
    QString m_commandName;
    bool m_onServer = false;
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

} // namespace engine
