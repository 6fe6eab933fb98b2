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
    QString table; // exact name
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
    // Set on the session as quorvane.command, where the history's trigger reads it.
    void SetCommandName(const QString &name) override;

    // Runs statements of the program's own (no dialect, no parameters), in
    // one transaction; the database tool and the tests use it.
    void RunScript(const QString &sql);
    // The raw connection, for the database tool's own work.
    PGconn *Raw() const { return m_conn; }

private:
    struct Prepared;
    // What a statement's text alone decides: its text for the server, the
    // row it reads or writes, the columns its parameters are written to.
    struct Statement
    {
        RowUse::Kind kind = RowUse::None;
        QString table;    // exact name
        int idParam = -1; // the row's id as a parameter: its place
        qint64 id = 0;    // the id written in the statement
        bool versioned = false;
        bool versionColumn = false; // a read whose last column is each row's version
        bool reading = false;       // a SELECT
        QByteArray sql;
        int params = 0;
        QVector<int> likePatterns;
        struct Target
        {
            bool column = false; // written to a column of this kind
            Kind kind = Kind::Null;
            QString name;
        };
        std::vector<Target> targets; // by parameter place
    };
    // loaded: a write held to that version (0: none).
    Statement Translate(const QString &sql, RowVersion loaded) const;
    // Translate's statement for no version, kept for the connection's names.
    const Statement &Translated(const QString &sql);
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
    // The session's time zone (this computer's, for the history's local
    // time) and the tool's command; again on each new session.
    void ApplySession();
    void LoadNames(bool checkTables);
    [[noreturn]] void Fail(PGresult *result, bool writing) const;
    QString LostText(bool writing) const;

    ServerSettings m_server;
    QString m_password;
    PGconn *m_conn = nullptr;
    int m_sessionPid = 0; // the server process the session settings were made on
    QString m_command;
    dialect::ServerNames m_names;
    // What the server declares for a table: its columns in order and their kinds.
    struct TableInfo
    {
        QStringList names;
        QVector<Kind> kinds;
    };
    QHash<QString, TableInfo> m_tables; // by lower-case table name
    static constexpr int MaxTranslated = 256;
    QHash<QString, Statement> m_statements; // by the program's text
};

namespace pg {

// Why the server cannot be opened whatever the password (out of reach,
// not trusted, turned away by pg_hba.conf), found by connecting without
// one; empty when the server answered and only wants the password.
QString RefusalBeforePassword(const ServerSettings &server);

} // namespace pg

} // namespace engine
