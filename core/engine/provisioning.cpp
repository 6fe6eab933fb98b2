#include "provisioning.h"
#include "core/base/names.h"
#include "pgbackend.h"
#include "pgresults.h"
#include "schema.h"
#include "values.h"

namespace engine::pg {

namespace {

// A workstation's limits on the server: how long a save waits for a lock held
// elsewhere, how long one statement may run, how long a transaction may sit
// idle holding its locks.
constexpr int WorkstationLockTimeoutMs = 5000;
constexpr int WorkstationStatementTimeoutMs = 30000;
constexpr int WorkstationIdleTimeoutMs = 30000;

// The owner's connection for the set-up, with what it quotes and asks.
struct Setup
{
    PgBackend backend;
    PGconn *conn;
    Setup(const ServerSettings &owner, const QString &ownerPassword)
        : backend(owner, ownerPassword, false), conn(backend.Raw())
    {
    }
    QString Quoted(const QString &name) const
    {
        const QByteArray utf8 = name.toUtf8();
        char *quoted = PQescapeIdentifier(conn, utf8.constData(), size_t(utf8.size()));
        if (!quoted)
            throw Failure(Sentence(FirstLine(PQerrorMessage(conn))));
        const QString copy = QString::fromUtf8(quoted);
        PQfreemem(quoted);
        return copy;
    }
    // The first value of the first row, empty for none.
    QString Value(const char *sql, const QString &parameter) const
    {
        const QByteArray utf8 = parameter.toUtf8();
        const char *values[] = {utf8.constData()};
        Result result(PQexecParams(conn, sql, 1, nullptr, values, nullptr, nullptr, 0));
        if (!result.Ok())
            throw Failure(Sentence(FirstLine(PQerrorMessage(conn))));
        return PQntuples(result.r) ? QString::fromUtf8(PQgetvalue(result.r, 0, 0)) : QString();
    }
    bool RoleExists(const QString &role) const
    {
        return !Value("SELECT 1 FROM pg_roles WHERE rolname = $1", role).isEmpty();
    }
    bool InGroup(const QString &role, const QString &group) const
    {
        return !Value("SELECT 1 FROM pg_auth_members m JOIN pg_roles g ON g.oid = m.roleid "
                      "JOIN pg_roles r ON r.oid = m.member WHERE r.rolname = $1 AND g.rolname = '"
                          + group.toUtf8().replace('\'', "''") + "'",
                      role)
                    .isEmpty();
    }
    // The password as the SCRAM verifier the server stores: the password
    // itself never travels, nor lands in the server's log.
    QString Verifier(const QString &role, const QString &password) const
    {
        char *verifier =
            PQencryptPasswordConn(conn, password.toUtf8().constData(), role.toUtf8().constData(), "scram-sha-256");
        if (!verifier)
            throw Failure(QStringLiteral("The password could not be prepared: %1").arg(FirstLine(PQerrorMessage(conn))));
        const QByteArray text = verifier;
        PQfreemem(verifier);
        char *literal = PQescapeLiteral(conn, text.constData(), size_t(text.size()));
        const QString copy = QString::fromUtf8(literal);
        PQfreemem(literal);
        return copy;
    }
};

// The advisory lock of the set-ups that change rights ("KQrights").
constexpr qint64 RightsLockKey = 0x4b517269676874;

void CheckWorkstationName(const ServerSettings &owner, const QString &role, const QString &password)
{
    if (role.isEmpty() || password.isEmpty())
        throw Failure(QStringLiteral("A workstation's user needs a name and a password."));
    if (role.compare(owner.user, Qt::CaseInsensitive) == 0 || role.compare(GroupRole(owner), Qt::CaseInsensitive) == 0)
        throw Failure(QStringLiteral("A workstation's user must not be the owner %1 or the group %2: it may only "
                                     "read and write rows.")
                          .arg(owner.user, GroupRole(owner)));
}

// Grants and roles change rows the whole server shares (the database's
// rights, the roles): two set-ups at the same moment, as on two workstations
// or in parallel tests, would have one of them refused with "tuple
// concurrently updated". One at a time, under a lock that ends with the
// transaction.
void RunRightsScript(Setup &setup, const QStringList &script)
{
    setup.backend.RunScript(QStringLiteral("BEGIN;\nSELECT pg_advisory_xact_lock(%1);\n").arg(RightsLockKey)
                            + script.join(QStringLiteral(";\n")) + QStringLiteral(";\nCOMMIT;"));
}

// A login role in the group, with its own password and time limits. adopt:
// a role of that name that is not in the group yet joins it (the single
// program user of an earlier set-up); otherwise such a role is refused.
void MakeWorkstation(Setup &setup, const ServerSettings &owner, const QString &role, const QString &password, bool adopt)
{
    CheckWorkstationName(owner, role, password);
    const QString group = GroupRole(owner);
    const bool existing = setup.RoleExists(role);
    if (existing && !adopt && !setup.InGroup(role, group))
        throw Failure(QStringLiteral("The server has a user %1 already that is no workstation of this practice (not "
                                     "in %2); choose another name.")
                          .arg(role, group));
    const QString quoted = setup.Quoted(role);
    const QString schema = setup.Quoted(owner.schema.isEmpty() ? QStringLiteral("public") : owner.schema);
    QStringList script;
    // Only a superuser may name the superuser-only attributes, even to deny them.
    script << (existing ? QStringLiteral("ALTER ROLE %1 WITH LOGIN INHERIT NOCREATEDB NOCREATEROLE PASSWORD %2")
                        : QStringLiteral("CREATE ROLE %1 LOGIN INHERIT NOSUPERUSER NOCREATEDB NOCREATEROLE "
                                         "NOREPLICATION NOBYPASSRLS PASSWORD %2"))
                  .arg(quoted, setup.Verifier(role, password))
           // Its rights come from the group alone, so that removing it leaves nothing behind.
           << QStringLiteral("REVOKE ALL ON \"PatientProfile\", \"LogBook\" FROM %1").arg(quoted)
           << QStringLiteral("REVOKE ALL ON ALL SEQUENCES IN SCHEMA %1 FROM %2").arg(schema, quoted)
           << QStringLiteral("REVOKE ALL ON SCHEMA %1 FROM %2").arg(schema, quoted)
           << QStringLiteral("REVOKE ALL ON DATABASE %1 FROM %2").arg(setup.Quoted(owner.database), quoted)
           << QStringLiteral("GRANT %1 TO %2").arg(setup.Quoted(group), quoted)
           // A lock held elsewhere ends a save within seconds, as "busy".
           << QStringLiteral("ALTER ROLE %1 SET lock_timeout = '%2ms'").arg(quoted).arg(WorkstationLockTimeoutMs)
           << QStringLiteral("ALTER ROLE %1 SET statement_timeout = '%2ms'").arg(quoted).arg(WorkstationStatementTimeoutMs)
           << QStringLiteral("ALTER ROLE %1 SET idle_in_transaction_session_timeout = '%2ms'")
                  .arg(quoted)
                  .arg(WorkstationIdleTimeoutMs);
    RunRightsScript(setup, script);
}

} // namespace

QString GroupRole(const ServerSettings &where)
{
    return QStringLiteral("quorvane_") + where.database + (where.schema.isEmpty() ? QString() : u'_' + where.schema);
}

void InitServer(const ServerSettings &owner, const QString &ownerPassword, const QString &programRole,
                const QString &programPassword)
{
    CheckWorkstationName(owner, programRole, programPassword);
    Setup setup(owner, ownerPassword);
    const QString group = setup.Quoted(GroupRole(owner));
    const QString schema = setup.Quoted(owner.schema.isEmpty() ? QStringLiteral("public") : owner.schema);
    QStringList script;
    if (!owner.schema.isEmpty())
        script << QStringLiteral("CREATE SCHEMA IF NOT EXISTS %1").arg(schema);
    script << SchemaStatements(schema);
    setup.backend.RunScript(QStringLiteral("BEGIN;\n") + script.join(QStringLiteral(";\n"))
                            + QStringLiteral(";\nCOMMIT;"));
    if (!setup.RoleExists(GroupRole(owner))) {
        // Another set-up may make it at the same moment (the tests' schemas do).
        Result made(PQexec(setup.conn, QStringLiteral("CREATE ROLE %1 NOLOGIN").arg(group).toUtf8().constData()));
        if (!made.Ok() && !setup.RoleExists(GroupRole(owner)))
            throw Failure(Sentence(FirstLine(PQerrorMessage(setup.conn))));
    }
    Result sequence(PQexec(setup.conn, "SELECT pg_get_serial_sequence('\"LogBook\"', 'id')"));
    if (!sequence.Ok() || PQgetisnull(sequence.r, 0, 0))
        throw Failure(QStringLiteral("The log book's numbering could not be found on the server."));
    script = QStringList{
        QStringLiteral("REVOKE ALL ON \"PatientProfile\", \"LogBook\", \"History\" FROM PUBLIC"),
        // The history is read, never written, but by the owner's triggers.
        QStringLiteral("REVOKE ALL ON \"History\" FROM %1").arg(group),
        QStringLiteral("GRANT SELECT ON \"History\" TO %1").arg(group),
        // Rows only: no TRUNCATE, REFERENCES or TRIGGER, and nothing to create.
        QStringLiteral("REVOKE ALL ON \"PatientProfile\", \"LogBook\" FROM %1").arg(group),
        QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON \"PatientProfile\", \"LogBook\" TO %1").arg(group),
        QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2").arg(schema, group),
        QStringLiteral("GRANT USAGE ON SEQUENCE %1 TO %2").arg(QString::fromUtf8(PQgetvalue(sequence.r, 0, 0)), group),
        // No temporary tables for anyone but the database's owner.
        QStringLiteral("REVOKE TEMPORARY ON DATABASE %1 FROM PUBLIC").arg(setup.Quoted(owner.database)),
        QStringLiteral("REVOKE TEMPORARY ON DATABASE %1 FROM %2").arg(setup.Quoted(owner.database), group),
    };
    RunRightsScript(setup, script);
    MakeWorkstation(setup, owner, programRole, programPassword, true);
}

void AddWorkstation(const ServerSettings &owner, const QString &ownerPassword, const QString &role,
                    const QString &password)
{
    CheckWorkstationName(owner, role, password);
    Setup setup(owner, ownerPassword);
    if (!setup.RoleExists(GroupRole(owner)))
        throw Failure(QStringLiteral("The server has no group %1 for the workstations; run \"%2 server-init\" first.")
                          .arg(GroupRole(owner), base::ToolName()));
    MakeWorkstation(setup, owner, role, password, false);
}

void RemoveWorkstation(const ServerSettings &owner, const QString &ownerPassword, const QString &role)
{
    Setup setup(owner, ownerPassword);
    const QString group = GroupRole(owner);
    if (role.isEmpty() || !setup.RoleExists(role))
        throw Failure(QStringLiteral("The server has no user %1.").arg(role));
    if (role.compare(owner.user, Qt::CaseInsensitive) == 0 || !setup.InGroup(role, group))
        throw Failure(
            QStringLiteral("%1 is no workstation of this practice (not in %2); nothing was removed.").arg(role, group));
    const QString quoted = setup.Quoted(role);
    // Its login goes first, then any session it has open (the owner may end
    // them once it holds the role), then the role itself.
    RunRightsScript(setup, {QStringLiteral("ALTER ROLE %1 NOLOGIN").arg(quoted),
                            QStringLiteral("GRANT %1 TO CURRENT_USER").arg(quoted)});
    setup.Value("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE usename = $1", role);
    RunRightsScript(setup, {QStringLiteral("DROP OWNED BY %1").arg(quoted), QStringLiteral("DROP ROLE %1").arg(quoted)});
}

} // namespace engine::pg
