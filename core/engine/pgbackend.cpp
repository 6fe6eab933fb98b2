/*
 * Runs the program's statements on a PostgreSQL server through libpq and guards saved rows by
 * their xmin versions. Prepare translates a statement, turns its parameters into typed texts and
 * rewrites its LIKE patterns; Run then carries out a write in a transaction of its own, and
 * OpenRecordset carries out a read. Both call EnsureConnected before Send, which answers null when
 * the connection is lost, and both try once more on a fresh one. Translation rests on the table
 * and column names LoadNames reads, so loading them again empties the statement cache. Fail turns
 * SQLSTATEs into messages, and Written settles what a finished write did to its row.
 */
#include "pgbackend.h"
#include "core/text/conversions.h"
#include "libpq.h"
#include "like.h"
#include "pgresults.h"
#include "pgvalues.h"
#include "core/base/names.h"
#include "values.h"
#include <QDate>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QThread>
#include <QTimeZone>
#include <poll.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

namespace engine {

using namespace dialect;

namespace {

// How long a save whose commit was cut off waits for the server to come back
// and tell whether the commit was kept.
constexpr int OutcomeWaitMs = 15000;

// How long a new connection may take to be made, as connect_timeout would.
constexpr int ConnectWaitMs = 10000;

// The row a statement reads, changes or deletes by its id alone:
// "SELECT <columns> FROM t WHERE id = 5 [AND ...]" (no aggregate),
// "UPDATE t SET ... WHERE id = ?", "DELETE FROM t WHERE id = 5".
struct RowOfStatement
{
    RowUse::Kind kind = RowUse::None;
    QString table;
    // Stays -1 when the id is written in the text, and then the field below holds it.
    int idParam = -1;    // the id as a parameter: its place
    qint64 id = 0;       // the id written in the statement
    qsizetype from = -1; // SELECT: where FROM begins
};

// Walks the tokens without a full parse. Any shape it does not recognise gives kind None, and
// Translate then treats the statement as naming no single row, so a write gets no version check.
RowOfStatement RowOf(const QString &sql, const QVector<SqlToken> &tokens)
{
    const qsizetype n = tokens.size();
    const TokenAt at{sql, tokens};
    RowOfStatement row;
    qsizetype i = 0;
    if (at.Word(0, "SELECT")) {
        // An added version column would break an aggregate and change which rows DISTINCT merges,
        // so such a read is turned away.
        for (i = 1; i < n && !at.Word(i, "FROM"); ++i)
            if (at.Punct(i, u'(') || at.Word(i, "DISTINCT"))
                return {};
        row.from = i < n ? tokens[i].begin : -1;
        row.kind = RowUse::Read;
        ++i;
    } else if (at.Word(0, "UPDATE")) {
        row.kind = RowUse::Update;
        i = 1;
    } else if (at.Word(0, "DELETE") && at.Word(1, "FROM")) {
        row.kind = RowUse::Delete;
        i = 2;
    } else {
        return {};
    }
    if (!at.Name(i))
        return {};
    row.table = NameOf(sql, tokens[i++]);
    if (row.kind == RowUse::Update) {
        // The SET list is passed over up to the first WHERE; what it assigns does not matter here.
        while (i < n && !at.Word(i, "WHERE"))
            ++i;
    }
    if (!at.Word(i, "WHERE") || !at.Name(i + 1) || NameOf(sql, tokens[i + 1]).compare(u"id", Qt::CaseInsensitive) != 0
        || !at.Punct(i + 2, u'='))
        return {};
    i += 3;
    if (i < n && tokens[i].type == SqlToken::Param) {
        // Used later as an index into the parameters: in "UPDATE t SET a = ?, b = ? WHERE id = ?"
        // it is 2.
        row.idParam = tokens[i].param;
    } else if (i < n && tokens[i].type == SqlToken::Word) {
        bool whole = false;
        // A word that is no whole number, such as another column's name, fails the conversion and
        // the statement names no row.
        row.id = QStringView(sql).mid(tokens[i].begin, tokens[i].end - tokens[i].begin).toLongLong(&whole);
        if (!whole)
            return {};
    } else {
        return {};
    }
    ++i;
    // One closing semicolon is passed over. A second one, or another statement after it, leaves
    // tokens behind and the check below gives None.
    while (at.Punct(i, u';') && i + 1 == n)
        ++i;
    // A read may narrow further; a write must name the row by its id alone.
    if (i < n && !(row.kind == RowUse::Read && at.Word(i, "AND")))
        return {};
    return row;
}

// A plain read of one table, "SELECT <columns> FROM t [WHERE ...]" with no
// function, aggregate, DISTINCT, grouping, ordering, join or sub-statement:
// its table and where FROM begins. Nothing for any other.
struct PlainReadOf
{
    QString table;
    qsizetype from = -1;
};

std::optional<PlainReadOf> PlainRead(const QString &sql, const QVector<SqlToken> &tokens)
{
    qsizetype n = tokens.size();
    // Closing semicolons are dropped from the count first, so one met in the loop below means that
    // another statement follows.
    while (n > 0 && tokens[n - 1].type == SqlToken::Punct && sql[tokens[n - 1].begin] == u';')
        --n;
    // Gives the text of bare words only; a token of another type yields an empty string and so
    // cannot pass for a keyword.
    auto word = [&](qsizetype i) {
        return tokens[i].type == SqlToken::Word ? sql.mid(tokens[i].begin, tokens[i].end - tokens[i].begin).toUpper()
                                                : QString();
    };
    // The shortest plain read, SELECT, a column, FROM and a table, has four tokens.
    if (n < 4 || word(0) != u"SELECT")
        return std::nullopt;
    qsizetype from = -1;
    for (qsizetype i = 1; i < n; ++i) {
        // Any parenthesis disqualifies, even one that merely groups conditions in WHERE: telling
        // it from a function or a sub-statement would need a real parse.
        if (tokens[i].type == SqlToken::Punct && (sql[tokens[i].begin] == u'(' || sql[tokens[i].begin] == u';'))
            return std::nullopt;
        static const QStringList others = {"DISTINCT", "TOP",   "ORDER", "GROUP",  "HAVING",    "UNION", "JOIN",
                                           "INTO",     "LIMIT", "FOR",   "EXCEPT", "INTERSECT", "SELECT"};
        const QString w = word(i);
        if (others.contains(w))
            return std::nullopt;
        if (w == u"FROM" && from < 0)
            from = i;
    }
    // After the table only WHERE or the end may follow, so an alias or a comma with a second table
    // is no plain read.
    if (from < 0 || from + 1 >= n || (tokens[from + 1].type != SqlToken::Word && tokens[from + 1].type != SqlToken::Name)
        || (from + 2 < n && word(from + 2) != u"WHERE"))
        return std::nullopt;
    return PlainReadOf{NameOf(sql, tokens[from + 1]), tokens[from].begin};
}

// The version column a read of rows carries, last of its columns.
const QString VersionColumn = QStringLiteral(", CAST(xmin AS text) AS kq_row_version ");

// Text that is no whole number gives 0, the value that stands for no version and makes Translate
// add no check.
RowVersion ReadVersion(const char *text, int length)
{
    qint64 version = 0;
    return ReadWhole(text, length, version) ? RowVersion(version) : 0;
}

} // namespace

QString ServerSettings::Shown() const
{
    return QStringLiteral("%1:%2/%3").arg(host).arg(port).arg(database);
}

// A statement ready for Send. values holds bare pointers into texts, null where nulls is set, so
// the object has to live until the call returns.
struct PgBackend::Prepared
{
    RowUse row;
    bool versionColumn = false; // a read whose last column is each row's version
    QByteArray sql;
    std::vector<QByteArray> texts;
    std::vector<bool> nulls;
    // 0 leaves it to the server to infer the parameter's type.
    std::vector<Oid> types;
    std::vector<const char *> values;
};

PgBackend::PgBackend(const ServerSettings &server, const QString &password, bool checkTables)
    : m_server(server), m_password(password)
{
    // Connect puts the schema unquoted into the options string, where a space would begin another
    // option. The limit of 63 characters is the length PostgreSQL keeps of a name.
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,62}$"));
    if (!m_server.schema.isEmpty() && !plainName.match(m_server.schema).hasMatch())
        throw OpenFailure(OpenFault::Other, QStringLiteral("The schema name %1 is not a plain name (letters, digits "
                                                           "and _).")
                                                .arg(m_server.schema));
    Connect();
    if (PQstatus(m_conn) != CONNECTION_OK) {
        // The message belongs to the connection, so it is read before PQfinish frees it.
        const Refusal refusal = RefusalOf(PQerrorMessage(m_conn));
        PQfinish(m_conn);
        m_conn = nullptr;
        throw ConnectFailure(m_server, refusal);
    }
    // A constructor that throws never reaches its destructor, so the connection must be closed
    // here.
    try {
        ApplySession();
        LoadNames(checkTables);
    } catch (...) {
        PQfinish(m_conn);
        m_conn = nullptr;
        throw;
    }
}

PgBackend::~PgBackend()
{
    PQfinish(m_conn);
    m_password.fill(QChar(u'\0'));
}

// Leaves m_conn set even when the server refuses, because the constructor reads the reason from
// it. When no answer comes in time it closes the connection and throws itself.
void PgBackend::Connect()
{
    const QByteArray host = m_server.host.toUtf8(), port = QByteArray::number(m_server.port),
                     database = m_server.database.toUtf8(), user = m_server.user.toUtf8(),
                     password = m_password.toUtf8(), sslMode = m_server.sslMode.toUtf8(),
                     rootCert = m_server.sslRootCert.toUtf8();
    std::vector<const char *> keys, values;
    std::deque<QByteArray> kept; // the values' texts live until the connection is made
    // A literal passed below becomes a temporary QByteArray that ends with the call; the copy in
    // kept is what the stored pointer refers to.
    auto add = [&](const char *key, const QByteArray &value) {
        keys.push_back(key);
        values.push_back(kept.emplace_back(value).constData());
    };
    add("host", host);
    add("port", port);
    add("dbname", database);
    add("user", user);
    add("password", password);
    add("sslmode", sslMode);
    if (!rootCert.isEmpty())
        add("sslrootcert", rootCert);
    // With TLS the password is proven by SCRAM bound to the channel, so a
    // server that only pretends to be ours learns nothing.
    const bool tls = sslMode == "require" || sslMode == "verify-ca" || sslMode == "verify-full";
    // Other modes may end up without TLS, where there is no channel to bind to and a required
    // binding would make the connection fail.
    if (tls)
        add("channel_binding", "require");
    add("application_name", "Kestrune Quorvane");
    // Names and messages are read with fromUtf8 and statements sent with toUtf8, so the session
    // must use this encoding whatever the database's own is.
    add("client_encoding", "UTF8");
    // The stepwise connection below does not heed this and is bounded by ConnectWaitMs; it limits
    // the blocking PQreset used for later connections.
    add("connect_timeout", "10");
    // Settings given as options are part of the connection's parameters, so PQreset brings them
    // back by itself. Those made in ApplySession are lost with the session and must be repeated.
    QByteArray options = "-c DateStyle=ISO,YMD -c TimeZone=UTC -c extra_float_digits=1";
    if (!m_server.schema.isEmpty())
        options += " -c search_path=" + m_server.schema.toUtf8();
    add("options", options);
    // A server that went away is noticed within seconds, not minutes.
    add("keepalives_idle", "10");
    // An idle dead link is given up after about 10 + 3 x 5 = 25 seconds. The tcp_user_timeout
    // below is in milliseconds and limits how long sent data may stay unacknowledged.
    add("keepalives_interval", "5");
    add("keepalives_count", "3");
    add("tcp_user_timeout", "20000");
    // libpq finds the end of the two lists by their null entries.
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // expand_dbname 0: a database name is only a name, never a connection
    // string. Made step by step so that a refusal carries its SQLSTATE.
    if (const auto missing = libpq::Load())
        throw OpenFailure(OpenFault::Other, *missing);
    m_conn = PQconnectStartParams(keys.data(), values.data(), 0);
    if (!m_conn)
        throw OpenFailure(OpenFault::Other,
                          QStringLiteral("Out of memory while connecting to %1.").arg(m_server.Shown()));
    // Needed before the first poll: the constructor hands the connection's message to RefusalOf,
    // and only the verbose form includes the SQLSTATE.
    PQsetErrorVerbosity(m_conn, PQERRORS_VERBOSE);
    QDeadlineTimer deadline(ConnectWaitMs);
    // libpq expects the first wait to be for writing, before PQconnectPoll has been called at all.
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    while (PQstatus(m_conn) != CONNECTION_BAD && polling != PGRES_POLLING_OK && polling != PGRES_POLLING_FAILED) {
        // The socket is asked for in each round because libpq may open another one when it goes on
        // to the host's next address.
        pollfd wait{PQsocket(m_conn), short(polling == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        // The time left covers the whole connection, not one step. A negative number would make
        // poll wait without end, hence the floor of 0.
        const int ready = ::poll(&wait, 1, int(qMax<qint64>(0, deadline.remainingTime())));
        if (ready == 0) {
            PQfinish(m_conn);
            m_conn = nullptr;
            throw OpenFailure(OpenFault::Other,
                              QStringLiteral("The database server %1 cannot be reached (no answer within %2 "
                                             "seconds). Check that the server is running and that this computer "
                                             "is connected to its network.")
                                  .arg(m_server.Shown())
                                  .arg(ConnectWaitMs / 1000));
        }
        // Any other poll error leaves the loop with the connection unfinished; its status is not
        // CONNECTION_OK, so the constructor reports it as refused.
        if (ready < 0 && errno != EINTR)
            break;
        polling = PQconnectPoll(m_conn);
    }
    // Later messages are shown to the user by their first line, so the short form is restored.
    PQsetErrorVerbosity(m_conn, PQERRORS_DEFAULT);
    // Without a processor of its own libpq prints the server's notices to stderr; this one drops
    // them.
    PQsetNoticeProcessor(
        m_conn, [](void *, const char *) {}, nullptr);
}

// Rebuilds the names the translation relies on. The keys are in lower case and the values in the
// server's spelling, so "logbook" in a statement finds LogBook, which PostgreSQL would not find
// under an unquoted name.
void PgBackend::LoadNames(bool checkTables)
{
    Result result(
        PQexec(m_conn, "SELECT table_name, column_name, data_type FROM information_schema.columns "
                       "WHERE table_schema = current_schema() AND table_name IN ('PatientProfile', 'LogBook', 'History') "
                       "ORDER BY table_name, ordinal_position"));
    if (!result.Ok())
        throw OpenFailure(OpenFault::Other, QStringLiteral("The database server %1 could not be read: %2")
                                                .arg(m_server.Shown(), FirstLine(PQerrorMessage(m_conn))));
    m_names = {};
    m_tables.clear();
    m_statements.clear(); // translated with the names they knew
    for (int row = 0; row < PQntuples(result.r); ++row) {
        const QString table = QString::fromUtf8(PQgetvalue(result.r, row, 0));
        const QString column = QString::fromUtf8(PQgetvalue(result.r, row, 1));
        const QByteArray type = PQgetvalue(result.r, row, 2);
        m_names.tables.insert(table.toLower(), table);
        m_names.columns[table.toLower()].insert(column.toLower(), column);
        // names and kinds run in parallel in the order of ordinal_position. Translate indexes both
        // with one column number, so the query's ORDER BY must stay.
        TableInfo &info = m_tables[table.toLower()];
        info.names.append(column);
        info.kinds.append(KindOfDeclaredType(type.constData()));
    }
    // History may be missing without complaint. RunScript passes false, so a script can also run
    // on a database that has no tables yet.
    if (checkTables
        && !(m_tables.contains(QStringLiteral("patientprofile")) && m_tables.contains(QStringLiteral("logbook"))))
        throw OpenFailure(OpenFault::NotOurs,
                          QStringLiteral("The database %1 holds no Kestrune Quorvane tables (or the program's user "
                                         "may not read them). Run \"%2 server-init\" on it first.")
                              .arg(m_server.Shown(), base::ToolName()));
}

// Called before each statement or series of statements. writing changes only the wording of the
// failure.
void PgBackend::EnsureConnected(bool writing)
{
    // PQstatus knows only what libpq has noticed so far. A link that died quietly still looks good
    // here and shows up in Send, which is why the callers have a second attempt.
    if (PQstatus(m_conn) != CONNECTION_OK)
        PQreset(m_conn);
    if (PQstatus(m_conn) != CONNECTION_OK)
        throw Failure(QStringLiteral("The database server %1 cannot be reached (%2)%3. Try again once it is back.")
                          .arg(m_server.Shown(), FirstLine(PQerrorMessage(m_conn)),
                               writing ? QStringLiteral("; nothing was written") : QString()));
    // A session made again (here, or while a commit's outcome was asked) starts without them.
    if (PQbackendPID(m_conn) != m_sessionPid)
        ApplySession();
}

// Gives the session its time zone and command name. Must run once for every new session, since
// neither is among the connection's parameters.
void PgBackend::ApplySession()
{
    const QByteArray zone = QTimeZone::systemTimeZoneId(), command = m_command.toUtf8();
    const char *values[] = {zone.constData(), command.constData()};
    // Both settings are in one statement, so an unknown zone also undoes the command name, and
    // that is sent again by itself below with values + 1 as its only parameter. The false makes
    // them last for the session instead of the transaction.
    Result both(PQexecParams(m_conn, "SELECT set_config('TimeZone', $1, false), set_config('quorvane.command', $2, false)",
                             2, nullptr, values, nullptr, nullptr, 0));
    // A zone the server does not know leaves the session in UTC.
    if (!both.Ok())
        Result(PQexecParams(m_conn, "SELECT set_config('quorvane.command', $1, false)", 1, nullptr, values + 1, nullptr,
                            nullptr, 0));
    m_sessionPid = PQbackendPID(m_conn);
}

void PgBackend::SetCommandName(const QString &name)
{
    // Kept as well as sent, so that a session made later gets the same name.
    m_command = name;
    ApplySession();
}

// With writing set the text states that nothing was written. A connection lost during COMMIT has a
// message of its own in Run, because there it may not be true.
QString PgBackend::LostText(bool writing) const
{
    return writing ? QStringLiteral("The connection to the database server %1 was lost; nothing was written. "
                                    "Try again once the server is back.")
                         .arg(m_server.Shown())
                   : QStringLiteral("The connection to the database server %1 was lost. Try again once the server "
                                    "is back.")
                         .arg(m_server.Shown());
}

// Null means that the connection is lost. Any other result, a failed one included, goes to the
// caller, who has to clear it.
PGresult *PgBackend::Send(const QByteArray &sql, const Prepared *prepared)
{
    // PQexec takes several statements in one text, as Run's BEGIN and RunScript need; PQexecParams
    // takes one statement with its values. The final 0 asks for results as text, the form the
    // readers of values expect.
    PGresult *result = prepared ? PQexecParams(m_conn, sql.constData(), int(prepared->values.size()),
                                               prepared->types.data(), prepared->values.data(), nullptr, nullptr, 0)
                                : PQexec(m_conn, sql.constData());
    if (PQstatus(m_conn) != CONNECTION_OK) {
        PQclear(result);
        return nullptr;
    }
    if (result && PQresultStatus(result) == PGRES_FATAL_ERROR) {
        const char *state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        // Some errors count as a lost connection although libpq still sees the link as up, so they
        // lead to the same retry.
        if (state && IsLostState(state)) {
            PQclear(result);
            return nullptr;
        }
    }
    return result;
}

// Always throws, so nothing after a call to it runs. The result stays with the caller and is only
// read here.
void PgBackend::Fail(PGresult *result, bool writing) const
{
    // A result without an SQLSTATE gives an empty one, which matches none of the cases and ends at
    // the last throw with the message as it came.
    const QByteArray state = result ? QByteArray(PQresultErrorField(result, PG_DIAG_SQLSTATE)) : QByteArray();
    const char *primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const QString message = primary ? QString::fromUtf8(primary) : FirstLine(PQerrorMessage(m_conn));
    const QString nothing = writing ? QStringLiteral("; nothing was written") : QString();
    // A taken key is thrown as a type of its own, which a caller can catch apart from other
    // failures.
    if (state == "23505")
        throw KeyTaken(QStringLiteral("Another record already has this key; nothing was written (%1).").arg(message));
    // In order: a check constraint, a number out of range, a text too long, text that cannot be
    // read as the type, and a malformed or overflowing date.
    if (state == "23514" || state == "22003" || state == "22001" || state == "22P02" || state == "22007"
        || state == "22008")
        throw Failure(QStringLiteral("A value does not suit its column; nothing was written (%1).").arg(message));
    if (state == "23502")
        throw Failure(QStringLiteral("A required value is missing; nothing was written (%1).").arg(message));
    // The second code means that no such function or operator exists, which is how the server
    // answers a comparison of text with a number.
    if (state == "42804" || state == "42883")
        throw Failure(QStringLiteral("Data type mismatch%1 (%2).").arg(nothing, message));
    if (state == "42501")
        throw Failure(QStringLiteral("The database server %1 does not allow the program's user to do this%2 (%3).")
                          .arg(m_server.Shown(), nothing, message));
    // A serialization failure or a deadlock. The server has undone the transaction, so the same
    // change can simply be made again.
    if (state == "40001" || state == "40P01")
        throw Failure(QStringLiteral("Another workstation was changing the same records at the same moment%1. "
                                     "Try again (%2).")
                          .arg(nothing, message));
    if (state == "53100")
        throw Failure(QStringLiteral("The database server's disk is full%1 (%2).").arg(nothing, message));
    if (state == "25006")
        throw Failure(QStringLiteral("The database server %1 is read-only (a standby?)%2 (%3).")
                          .arg(m_server.Shown(), nothing, message));
    if (state == "42P01" || state == "42703") {
        // The name the server quotes in its message, as the file names it.
        static const QRegularExpression quotedName(QStringLiteral("\"([^\"]*)\""));
        // From 'relation "abc" does not exist' this takes abc.
        const QString name = quotedName.match(message).captured(1);
        throw Failure(state == "42P01" ? QStringLiteral("No such table: %1 (%2).").arg(name, message)
                                       : QStringLiteral("No column named %1 (%2).").arg(name, message));
    }
    // A lock held elsewhere, or a statement past the workstation's time limit
    // (lock_timeout, statement_timeout, set on its role).
    if (state == "55P03" || state == "57014")
        throw Failure(writing ? QStringLiteral("The database server %1 could not finish in time: the server is busy; "
                                               "nothing was written; try again (%2).")
                                    .arg(m_server.Shown(), message)
                              : QStringLiteral("The database server %1 could not finish in time: the server is busy; "
                                               "try again (%2).")
                                    .arg(m_server.Shown(), message));
    throw Failure(Sentence(message));
}

// Makes its additions while the statement is still in the program's own dialect and calls ToServer
// afterwards, so they are translated with the rest. "SELECT * FROM LogBook WHERE id = 5" gains the
// version column before FROM and ORDER BY [id] at its end.
PgBackend::Statement PgBackend::Translate(const QString &original, RowVersion loaded) const
{
    // The rows a read of one table gives carry their versions (the server's
    // xmin); a change or deletion by id given the version its window loaded
    // holds to it, so that a change saved meanwhile by another workstation
    // or window is not overwritten unseen.
    QString sql = original;
    Statement statement;
    // These offsets hold for the original text only; they are used up before the second Lex below.
    const QVector<SqlToken> originalTokens = Lex(original);
    const RowOfStatement row = RowOf(original, originalTokens);
    const auto read = PlainRead(original, originalTokens);
    if (row.kind != RowUse::None && m_names.tables.contains(row.table.toLower())) {
        statement.kind = row.kind;
        statement.table = m_names.tables.value(row.table.toLower());
        statement.idParam = row.idParam;
        statement.id = row.id;
        if (row.kind == RowUse::Read) {
            sql.insert(row.from, VersionColumn);
            statement.versionColumn = true;
        } else {
            // Conditions are added at the end, and after a semicolon they would fall outside the
            // statement.
            while (sql.trimmed().endsWith(u';'))
                sql = sql.trimmed().chopped(1);
            // 0 means that no version is known, and the write goes through whatever the row's
            // state. With 812 loaded, the added condition finds no row once another save has
            // changed its xmin; versioned then tells Written to treat zero changed rows as a
            // conflict.
            if (loaded != 0) {
                statement.versioned = true;
                sql += QStringLiteral(" AND CAST(xmin AS text) = '%1'").arg(loaded);
            }
            // The new version goes back to the window by way of Run and Written, so that its next
            // save is held to it. A deletion leaves no row to have one.
            if (row.kind == RowUse::Update)
                sql += QStringLiteral(" RETURNING CAST(xmin AS text)");
        }
    } else if (read && read->from >= 0 && m_names.tables.contains(read->table.toLower())) {
        sql.insert(read->from, VersionColumn);
        statement.versionColumn = true;
    }
    // The file gives a table's rows in the order of their ids; the server in
    // the order its pages hold them, where a changed row moves to the end.
    if (read) {
        const QString table = read->table.toLower();
        // A table without an id column is left in the server's order.
        const QString key = m_names.columns.value(table).value(QStringLiteral("id"));
        if (m_names.tables.contains(table) && !key.isEmpty()) {
            while (sql.trimmed().endsWith(u';'))
                sql = sql.trimmed().chopped(1);
            sql += QStringLiteral(" ORDER BY [%1]").arg(key);
        }
    }
    // The additions have moved everything after them, so the tokens are made anew from the changed
    // text.
    const QVector<SqlToken> tokens = Lex(sql);
    const ServerStatement server = ToServer(sql, tokens, m_names);
    if (server.sql.trimmed().isEmpty() || server.sql.trimmed() == u";")
        throw Failure(QStringLiteral("The statement is empty."));
    statement.sql = server.sql.toUtf8();
    statement.params = server.params;
    statement.likePatterns = server.likePatterns;
    statement.reading = original.trimmed().startsWith(QLatin1String("SELECT"), Qt::CaseInsensitive);
    // A parameter not tied to a column below keeps its default target; Prepare then sends it
    // unconverted and lets the server infer the type.
    statement.targets.resize(size_t(qMax(0, server.params)));
    const WriteTargets targets = FindWriteTargets(sql, tokens);
    const auto table = m_tables.constFind(targets.table.toLower());
    // Ties each parameter that is written to a column to that column's kind. With allColumns set
    // the position gives the column directly; otherwise a name is looked up without regard to
    // case. For an unknown table the loop does not run, so table is never dereferenced at its end.
    for (int place = 0; table != m_tables.constEnd() && place < server.params; ++place) {
        int column = -1;
        if (targets.allColumns)
            column = place < targets.positional.size() ? targets.positional[place] : -1;
        else if (const auto it = targets.byParam.constFind(place); it != targets.byParam.constEnd())
            for (int c = 0; c < table->names.size(); ++c)
                if (table->names[c].compare(*it, Qt::CaseInsensitive) == 0)
                    column = c;
        if (column >= 0 && column < table->names.size())
            statement.targets[size_t(place)] = {true, table->kinds[column], table->names[column]};
    }
    return statement;
}

// The reference points into the cache and holds only until the cache next changes, so callers
// should take what they need at once. Only statements without a loaded version come here.
const PgBackend::Statement &PgBackend::Translated(const QString &original)
{
    if (const auto it = m_statements.constFind(original); it != m_statements.constEnd())
        return *it;
    Statement statement = Translate(original, 0);
    // Statements that name their row in their text (an id written in) are
    // many; past a few hundred the cache starts afresh.
    if (m_statements.size() >= MaxTranslated)
        m_statements.clear();
    return *m_statements.insert(original, std::move(statement));
}

PgBackend::Prepared PgBackend::Prepare(const QString &original, const QVariantList &params, RowVersion loaded)
{
    // A save held to a loaded version names it in its text, so it is made
    // afresh; every other statement's text is translated once a connection.
    std::optional<Statement> versioned;
    if (loaded != 0)
        versioned = Translate(original, loaded);
    // Refers to the local statement or to the cached one without copying, so versioned has to stay
    // in scope as long as statement is used.
    const Statement &statement = versioned ? *versioned : Translated(original);
    // Checked first because the places below are used as indexes into the values.
    if (statement.params != params.size())
        throw Failure(QStringLiteral("The statement has %1 parameter(s), but %2 value(s) were given.")
                          .arg(statement.params)
                          .arg(params.size()));
    Prepared prepared;
    if (statement.kind != RowUse::None) {
        prepared.row.kind = statement.kind;
        prepared.row.table = statement.table;
        // Written needs the id to ask whether the row still exists, whichever way the statement
        // gave it.
        prepared.row.id = statement.idParam >= 0 ? params[statement.idParam].toLongLong() : statement.id;
        prepared.row.versioned = statement.versioned;
    }
    prepared.versionColumn = statement.versionColumn;
    prepared.sql = statement.sql;
    QVariantList values = params;
    prepared.types.assign(values.size(), 0);
    for (int place = 0; place < values.size(); ++place) {
        const Statement::Target &target = statement.targets[size_t(place)];
        if (target.column) {
            // Converted to the column's kind before it becomes text, and given the matching type,
            // so that the server does not have to guess from the context.
            values[place] = ToColumnKind(values[place], target.kind, target.name);
            prepared.types[place] = OidOfKind(target.kind);
        }
    }
    // The server's texts cannot hold a null character (code 0): a pattern
    // with one matches nothing there, and a value with one is refused rather
    // than cut short at it.
    for (int place : statement.likePatterns)
        if (KindOf(values[place]) != Kind::Null) {
            // A null pattern is left null. 'a_%' is sent as "^[aA]..*$", whose brackets take over
            // the disregard for case that LIKE has here.
            const QString pattern = text::TextOf(values[place]);
            values[place] = pattern.contains(QChar(u'\0')) ? QStringLiteral("(?!)") : LikePattern(pattern).AsRegex();
            prepared.types[place] = TextOid;
        }
    prepared.texts.reserve(values.size());
    for (const QVariant &value : values) {
        if (KindOf(value) == Kind::Text && value.toString().contains(QChar(u'\0')))
            throw Failure(statement.reading
                              ? QStringLiteral("A text holds a null character (code 0), which the database server "
                                               "cannot look up.")
                              : QStringLiteral("A text holds a null character (code 0), which the database server "
                                               "cannot store; nothing was written."));
        const std::optional<QByteArray> text = ParameterText(value);
        prepared.texts.push_back(text.value_or(QByteArray()));
        prepared.nulls.push_back(!text);
    }
    // libpq takes a null pointer as SQL NULL. An empty text gives a pointer to an empty string, so
    // the two stay apart.
    for (size_t place = 0; place < prepared.texts.size(); ++place)
        prepared.values.push_back(prepared.nulls[place] ? nullptr : prepared.texts[place].constData());
    return prepared;
}

// Version 0 asks for no check, and the version Run may hand back is dropped.
int PgBackend::Execute(const QString &sql, const QVariantList &params)
{
    RowVersion unchecked = 0;
    return Run(Prepare(sql, params, 0), unchecked);
}

// loaded is both given and changed: after an update of one row it holds the new version, so a
// second save from the same window is not refused because of the first.
int PgBackend::ExecuteAsLoaded(const QString &sql, const QVariantList &params, RowVersion &loaded)
{
    return Run(Prepare(sql, params, loaded), loaded);
}

// BEGIN, the statement and COMMIT are sent separately, so it is known at which of them the
// connection was lost. Before COMMIT a loss means that the server rolls back and the write may be
// repeated; after it only the server can tell.
int PgBackend::Run(const Prepared &prepared, RowVersion &loaded)
{
    // A write lost before its commit was sent is surely not kept, so it is
    // sent once more on a fresh connection.
    for (int attempt = 0;; ++attempt) {
        EnsureConnected(true);
        // A transaction still open on this session would swallow the new BEGIN, and the COMMIT
        // below would then keep its changes too.
        if (PQtransactionStatus(m_conn) != PQTRANS_IDLE)
            PQclear(Send("ROLLBACK"));
        // Asking for the transaction's id makes the server assign one at once, so its outcome can
        // be looked up after a lost commit. PQexec returns the last statement's result, which is
        // the id.
        Result begin(Send("BEGIN; SELECT pg_current_xact_id()::text"));
        if (!begin.r) {
            if (attempt == 0)
                continue;
            throw Failure(LostText(true));
        }
        if (!begin.Ok())
            Fail(begin.r, true);
        const QByteArray transaction = PQgetvalue(begin.r, 0, 0);
        Result result(Send(prepared.sql, &prepared));
        if (!result.r) {
            if (attempt == 0)
                continue;
            throw Failure(LostText(true));
        }
        if (!result.Ok()) {
            // Rolled back before Fail throws, so that the session is left without an open
            // transaction. The error is held by result and is not touched by this.
            PQclear(Send("ROLLBACK"));
            Fail(result.r, true);
        }
        // The count comes as text. It is empty for a statement that counts no rows and then
        // becomes 0.
        const int changed = QByteArray(PQcmdTuples(result.r)).toInt();
        // An UPDATE with RETURNING gives one row that holds the new version; for anything else the
        // version stays empty.
        const QByteArray version =
            PQresultStatus(result.r) == PGRES_TUPLES_OK && PQntuples(result.r) == 1 ? PQgetvalue(result.r, 0, 0) : "";
        Result commit(Send("COMMIT"));
        if (commit.Ok())
            return Written(prepared.row, changed, version, loaded);
        // The server answered and refused the commit, so the outcome is known and no question is
        // needed.
        if (commit.r)
            Fail(commit.r, true);

        // The commit was cut off: whether it was kept is asked of the server
        // once it answers again.
        QDeadlineTimer deadline(OutcomeWaitMs);
        while (true) {
            // The deadline is tested after an attempt, so at least one is made. PQreset can itself
            // take up to connect_timeout, so the wait may run past OutcomeWaitMs.
            PQreset(m_conn);
            if (PQstatus(m_conn) == CONNECTION_OK) {
                const char *values[] = {transaction.constData()};
                Result status(
                    PQexecParams(m_conn, "SELECT pg_xact_status($1::xid8)", 1, nullptr, values, nullptr, nullptr, 0));
                if (status.Ok()) {
                    // A commit that was kept ends like an undisturbed one, with the count and
                    // version read before the connection was lost.
                    if (QByteArray(PQgetvalue(status.r, 0, 0)) == "committed")
                        return Written(prepared.row, changed, version, loaded);
                    throw Failure(LostText(true));
                }
            }
            if (deadline.hasExpired())
                throw Failure(QStringLiteral("The connection to the database server %1 was lost while the change "
                                             "was being saved; whether it was kept can only be seen once the "
                                             "server is back.")
                                  .arg(m_server.Shown()));
            QThread::msleep(250);
        }
    }
}

// Reads need no transaction of their own here, and repeating one changes nothing, so a lost
// connection simply leads to a second try. All rows are copied into the recordset before the
// server's result is freed.
std::unique_ptr<Recordset> PgBackend::OpenRecordset(const QString &sql, const QVariantList &params)
{
    const Prepared prepared = Prepare(sql, params, 0);
    Result result;
    for (int attempt = 0; attempt < 2 && !result.r; ++attempt) {
        EnsureConnected(false);
        result = Result(Send(prepared.sql, &prepared));
    }
    if (!result.r)
        throw Failure(LostText(false));
    if (!result.Ok())
        Fail(result.r, false);
    QStringList names;
    int columns = PQnfields(result.r);
    if (prepared.versionColumn && columns > 0)
        --columns; // each row's version, kept apart from its values
    std::vector<Oid> types;
    for (int c = 0; c < columns; ++c) {
        names.append(QString::fromUtf8(PQfname(result.r, c)));
        types.push_back(PQftype(result.r, c));
    }
    auto rs = std::make_unique<Recordset>(std::move(names));
    const int count = PQntuples(result.r);
    for (int r = 0; r < count; ++r) {
        for (int c = 0; c < columns; ++c)
            AppendValue(*rs, result.r, r, c, types[c]);
        // columns was lowered by one above, so it is now the index of the version: with five
        // fields the values are 0 to 3 and the version is field 4.
        if (prepared.versionColumn)
            rs->SetVersion(ReadVersion(PQgetvalue(result.r, r, columns), PQgetlength(result.r, r, columns)));
        rs->EndRow();
    }
    rs->Finished();
    return rs;
}

// Called once the commit is known to be kept. It returns the number of changed rows, or throws
// when a write held to a version found no row.
int PgBackend::Written(const RowUse &row, int changed, const QByteArray &version, RowVersion &loaded)
{
    // A deleted row keeps the version it was loaded with: a later save from
    // the same window is then refused as well, never written nowhere and
    // reported saved.
    if (row.kind == RowUse::Update && changed == 1)
        loaded = ReadVersion(version.constData(), int(version.size()));
    // Without a version, zero changed rows is an ordinary answer and goes back to the caller.
    if (changed > 0 || !row.versioned)
        return changed;
    // Loaded here, and now not as loaded: say why nothing was written.
    const bool gone = OpenRecordset(QStringLiteral("SELECT COUNT(*) FROM [%1] WHERE id = ?").arg(row.table), {row.id})
                          ->Fields(0)
                          .toLongLong()
                      == 0;
    const QString what = row.kind == RowUse::Update ? QStringLiteral("changed") : QStringLiteral("deleted");
    if (gone) {
        throw Failure(QStringLiteral("Another workstation has deleted this record since it was loaded here; "
                                     "nothing was %1.")
                          .arg(what));
    }
    throw Failure(QStringLiteral("Another workstation has changed this record since it was loaded here; nothing was "
                                 "%1. Load the record again to see the change.")
                      .arg(what));
}

// The text goes to the server untranslated and without parameters, so it must be in the server's
// own SQL and may hold several statements. Unlike Run, it is not sent again after a lost
// connection.
void PgBackend::RunScript(const QString &sql)
{
    EnsureConnected(true);
    Result result(Send(sql.toUtf8()));
    if (!result.r)
        throw Failure(LostText(true));
    if (!result.Ok())
        Fail(result.r, true);
    // The script may have made or changed tables; the names and the cached translations that rest
    // on them are taken afresh.
    LoadNames(false);
}

// ---------------------------------------------------------------------------

namespace pg {

// Tries a connection without a password and returns the reason it failed. An empty answer means
// that nothing but the password may stand in the way: either that was the refusal, or the server
// let the connection in. The tables are not checked, so a database without them is not reported
// here.
QString RefusalBeforePassword(const ServerSettings &server)
{
    try {
        PgBackend probe(server, QString(), false);
    } catch (const OpenFailure &failure) {
        return failure.fault() == OpenFault::WrongPassword ? QString() : failure.description();
    } catch (const Failure &) {
        // In without a password, and a read failed: the password is not the question.
    }
    return {};
}

} // namespace pg

} // namespace engine
