#pragma once
#include "backend.h"
#include "engine.h"
#include "sqldialect.h"
#include <QHash>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace engine {

// A row a statement reads, changes or deletes by its id.
struct RowUse
{
    enum Kind { None, Read, Update, Delete } kind = None;
    QString table;  // exact name
    qint64 id = 0;
    bool versioned = false; // a write that holds to the version its window loaded
};

// The practice database on a PostgreSQL server, through libpq. Statements
// are rewritten from the program's dialect, parameters travel apart from
// the statement, and every write runs in a transaction whose outcome is
// known even when the connection drops while it commits.
class PgBackend final : public Backend
{
public:
    // Connects and checks that the database holds the program's tables;
    // throws OpenFailure naming the server.
    // checkTables false: the owner connecting to make the tables.
    PgBackend(const ServerSettings &server, const QString &password, bool checkTables = true);
    ~PgBackend() override;

    int Execute(const QString &sql, const QVariantList &params) override;
    int ExecuteAsLoaded(const QString &sql, const QVariantList &params, RowVersion &loaded) override;
    std::unique_ptr<Recordset> OpenRecordset(const QString &sql, const QVariantList &params) override;
    QString CheckPages() override { return {}; } // the server checks its own pages
    void RefuseWrites() override {}              // Connection refuses them before they arrive

    // Runs statements of the program's own (no dialect, no parameters), in
    // one transaction; the database tool and the tests use it.
    void RunScript(const QString &sql);
    // The raw connection, for the database tool's own work.
    PGconn *Raw() const { return m_conn; }

private:
    struct Prepared;
    Prepared Prepare(const QString &sql, const QVariantList &params, RowVersion loaded);
    int Run(const Prepared &prepared, RowVersion &loaded);
    // After a write is kept: the row's new version into loaded, or why
    // nothing was written.
    int Written(const RowUse &row, int changed, const QByteArray &version, RowVersion &loaded);
    // Sends a statement; null result when the connection was lost on the way.
    PGresult *Send(const QByteArray &sql, const Prepared *prepared = nullptr);
    // Connects again when the connection was lost; throws when it cannot.
    void EnsureConnected(bool writing);
    void Connect();
    void LoadNames(bool checkTables);
    [[noreturn]] void Fail(PGresult *result, bool writing) const;
    QString LostText(bool writing) const;

    ServerSettings m_server;
    QString m_password;
    PGconn *m_conn = nullptr;
    dialect::ServerNames m_names;
    // What the server declares for a table: its columns in order and their kinds.
    struct TableInfo
    {
        QStringList names;
        QVector<Kind> kinds;
    };
    QHash<QString, TableInfo> m_tables; // by lower-case table name
};

namespace pg {

// The statements that make the program's tables and indexes (as the owner).
QStringList SchemaStatements();

// Makes, as the owner role, what the program needs on a server: its tables
// and indexes where missing, and the login role the program uses, with this
// password (sent as a SCRAM verifier, never in the clear), which may only
// read and write the two tables' rows. Running it again changes the role's
// password and nothing else. Throws Failure.
void InitServer(const ServerSettings &owner, const QString &ownerPassword, const QString &programRole,
                const QString &programPassword);

} // namespace pg

} // namespace engine
