#include "pgbackend.h"
#include "core/text/conversions.h"
#include "libpq.h"
#include "like.h"
#include "core/base/names.h"
#include "values.h"
#include <QDate>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QThread>
#include <QTimeZone>
#include <poll.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cmath>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

namespace engine {

using namespace dialect;

namespace {

// PostgreSQL's type ids, as pg_type lists them.
constexpr Oid BoolOid = 16, Int8Oid = 20, Int2Oid = 21, Int4Oid = 23, TextOid = 25, OidOid = 26, Float4Oid = 700,
              Float8Oid = 701, DateOid = 1082, TimestampOid = 1114, TimestampTzOid = 1184, NumericOid = 1700;

// How long a save whose commit was cut off waits for the server to come back
// and tell whether the commit was kept.
constexpr int OutcomeWaitMs = 15000;

// How long a new connection may take to be made, as connect_timeout would.
constexpr int ConnectWaitMs = 10000;

// A workstation's limits on the server: how long a save waits for a lock held
// elsewhere, how long one statement may run, how long a transaction may sit
// idle holding its locks.
constexpr int WorkstationLockTimeoutMs = 5000;
constexpr int WorkstationStatementTimeoutMs = 30000;
constexpr int WorkstationIdleTimeoutMs = 30000;

Oid OidOfKind(Kind kind)
{
    switch (kind) {
    case Kind::YesNo: return BoolOid;
    case Kind::WholeNumber: return Int8Oid;
    case Kind::Number: return Float8Oid;
    case Kind::Text: return TextOid;
    case Kind::Date: return TimestampOid;
    case Kind::Null: break;
    }
    return 0; // the server infers it from where the parameter stands
}

// A value as the text the server reads for its kind; nothing for Null.
std::optional<QByteArray> ParameterText(const QVariant &value)
{
    switch (KindOf(value)) {
    case Kind::Null: return std::nullopt;
    case Kind::YesNo: return value.toBool() ? "1" : "0";
    case Kind::WholeNumber: return QByteArray::number(value.toLongLong());
    case Kind::Number: return QByteArray::number(value.toDouble(), 'g', 17);
    case Kind::Date:
        if (!IsValidDate(value))
            return std::nullopt;
        return DateStorageText(value).toUtf8();
    case Kind::Text: return value.toString().toUtf8();
    }
    return std::nullopt;
}

// Powers of ten a double holds exactly.
constexpr double ExactTens[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// A double as the server writes it in text (with NaN and the infinities).
double ReadDouble(const char *text, int length)
{
    // Most stored numbers (ages, telephone numbers, amounts) have at most 15
    // digits and no exponent: their digits as a whole number, exact in a
    // double, divided by an exact power of ten is rounded once, so it is the
    // very double from_chars reads, at a fraction of its cost.
    {
        int i = text[0] == '-' ? 1 : 0, digits = 0, decimals = -1;
        qint64 whole = 0;
        for (; i < length; ++i) {
            const char c = text[i];
            if (c >= '0' && c <= '9') {
                whole = whole * 10 + (c - '0');
                ++digits;
                if (decimals >= 0)
                    ++decimals;
            } else if (c == '.' && decimals < 0) {
                decimals = 0;
            } else {
                break;
            }
        }
        if (i == length && digits > 0 && digits <= 15) {
            const double value = decimals > 0 ? double(whole) / ExactTens[decimals] : double(whole);
            return text[0] == '-' ? -value : value;
        }
    }
    const std::string_view number(text, size_t(length));
    if (number == "NaN")
        return std::nan("");
    if (number == "Infinity" || number == "-Infinity")
        return number.front() == '-' ? -HUGE_VAL : HUGE_VAL;
    double value = 0;
    std::from_chars(text, text + length, value);
    return value;
}

// A whole number as the server writes it in text; false when it is not one.
bool ReadWhole(const char *text, int length, qint64 &value)
{
    // Up to 18 digits cannot overflow; longer ones are left to from_chars.
    const int sign = length > 0 && text[0] == '-' ? 1 : 0;
    if (length > sign && length - sign <= 18) {
        qint64 whole = 0;
        for (int i = sign; i < length; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return false;
            whole = whole * 10 + (text[i] - '0');
        }
        value = sign ? -whole : whole;
        return true;
    }
    const auto [end, error] = std::from_chars(text, text + length, value);
    return error == std::errc() && end == text + length;
}

// One value of the result, straight into the recordset's next cell.
void AppendValue(Recordset &rs, const PGresult *result, int row, int column, Oid type)
{
    if (PQgetisnull(result, row, column)) {
        rs.AppendNull();
        return;
    }
    const char *text = PQgetvalue(result, row, column);
    const int length = PQgetlength(result, row, column);
    qint64 whole = 0;
    switch (type) {
    case BoolOid: rs.AppendYesNo(text[0] == 't'); return;
    case Int2Oid:
    case Int4Oid:
    case Int8Oid:
    case OidOid:
        ReadWhole(text, length, whole);
        rs.AppendWholeNumber(whole);
        return;
    case Float4Oid:
    case Float8Oid: rs.AppendNumber(ReadDouble(text, length)); return;
    case NumericOid:
        // SUM of whole numbers is a whole number, as on the file.
        if (ReadWhole(text, length, whole))
            rs.AppendWholeNumber(whole);
        else
            rs.AppendNumber(QByteArray::fromRawData(text, length).toDouble());
        return;
    case DateOid:
    case TimestampOid:
    case TimestampTzOid: {
        const int shown = type == TimestampTzOid ? qMin(length, 19) : length;
        // A day, or a day and its time of day; anything else is kept as text.
        qint64 day = 0;
        int msecs = 0;
        if (ReadStoredDay(reinterpret_cast<const unsigned char *>(text), shown, day, msecs)) {
            rs.AppendDay(day, msecs);
            return;
        }
        break;
    }
    default: break;
    }
    rs.AppendText(text, length);
}

QString FirstLine(const char *message)
{
    return QString::fromUtf8(message).section(u'\n', 0, 0).trimmed().remove(QRegularExpression("^(FATAL|ERROR):\\s*"));
}

// The server's own refusal in libpq's account of a failed connection (asked
// for verbosely, so that it carries the SQLSTATE): "FATAL:  28000: no
// pg_hba.conf entry ...". Empty state when the server never answered.
struct Refusal
{
    QByteArray state;
    QString text; // what to show: the server's words, else libpq's first line
};

Refusal RefusalOf(const char *message)
{
    static const QRegularExpression serverLine(QStringLiteral("(?:FATAL|ERROR):\\s+([0-9A-Z]{5}):\\s+([^\\n]*)"));
    Refusal refusal;
    for (auto it = serverLine.globalMatch(QString::fromUtf8(message)); it.hasNext();) {
        const auto match = it.next();
        refusal.state = match.captured(1).toLatin1();
        refusal.text = match.captured(2).trimmed();
    }
    if (refusal.text.isEmpty())
        refusal.text = FirstLine(message);
    return refusal;
}

// The open failure for why a connection was not made. The server's refusals
// are told by their SQLSTATE first: the server's text of a pg_hba refusal
// names the connection's encryption ("SSL encryption"), which is no fault of
// the certificate.
OpenFailure ConnectFailure(const ServerSettings &server, const Refusal &refusal)
{
    const QString shown = server.Shown();
    const QString &reason = refusal.text;
    const QString lower = reason.toLower();
    const QByteArray &state = refusal.state;
    const bool hba = lower.contains(u"pg_hba.conf");
    if (state == "28P01" || (state == "28000" && !hba) || (state.isEmpty() && lower.contains(u"no password supplied")))
        return OpenFailure(OpenFault::WrongPassword,
                           QStringLiteral("The database server %1 refused the user %2 or its password.")
                               .arg(shown, server.user));
    if (hba)
        return OpenFailure(OpenFault::Other,
                           QStringLiteral("The database server %1 does not let the user %2 in from this computer "
                                          "to this database (%3). Check Database= and User= in the settings; "
                                          "otherwise whoever runs the server must allow this computer's address "
                                          "in its pg_hba.conf.")
                               .arg(shown, server.user, reason));
    if (state == "3D000")
        return OpenFailure(OpenFault::Missing,
                           QStringLiteral("The database %1 does not exist on the server %2:%3.")
                               .arg(server.database, server.host)
                               .arg(server.port));
    if (state == "53300")
        return OpenFailure(OpenFault::Other, QStringLiteral("The database server %1 has no connection left for this "
                                                            "computer (%2). Try again later.")
                                                 .arg(shown, reason));
    if (state.isEmpty()
        && (lower.contains(u"certificate") || lower.contains(u"ssl") || lower.contains(u"channel binding")))
        return OpenFailure(OpenFault::Other,
                           QStringLiteral("The database server %1 could not be trusted, so the program did not "
                                          "connect: its certificate or encryption failed the check (%2).")
                               .arg(shown, reason));
    return OpenFailure(OpenFault::Other,
                       QStringLiteral("The database server %1 cannot be reached (%2). Check that the server is "
                                      "running and that this computer is connected to its network.")
                           .arg(shown, reason));
}

// A result that frees itself.
struct Result
{
    PGresult *r = nullptr;
    explicit Result(PGresult *result = nullptr) : r(result) {}
    Result(Result &&other) noexcept : r(std::exchange(other.r, nullptr)) {}
    Result &operator=(Result &&other) noexcept
    {
        std::swap(r, other.r);
        return *this;
    }
    ~Result() { PQclear(r); }
    bool Ok() const
    {
        const auto status = PQresultStatus(r);
        return r && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK);
    }
};

bool IsLostState(const QByteArray &state)
{
    return state.startsWith("08") || state == "57P01" || state == "57P02" || state == "57P03";
}

// The row a statement reads, changes or deletes by its id alone:
// "SELECT <columns> FROM t WHERE id = 5 [AND ...]" (no aggregate),
// "UPDATE t SET ... WHERE id = ?", "DELETE FROM t WHERE id = 5".
struct RowOfStatement
{
    RowUse::Kind kind = RowUse::None;
    QString table;
    int idParam = -1;   // the id as a parameter: its place
    qint64 id = 0;      // the id written in the statement
    qsizetype from = -1; // SELECT: where FROM begins
};

RowOfStatement RowOf(const QString &sql, const QVector<SqlToken> &tokens)
{
    const qsizetype n = tokens.size();
    const TokenAt at{sql, tokens};
    RowOfStatement row;
    qsizetype i = 0;
    if (at.Word(0, "SELECT")) {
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
        while (i < n && !at.Word(i, "WHERE"))
            ++i;
    }
    if (!at.Word(i, "WHERE") || !at.Name(i + 1) || NameOf(sql, tokens[i + 1]).compare(u"id", Qt::CaseInsensitive) != 0
        || !at.Punct(i + 2, u'='))
        return {};
    i += 3;
    if (i < n && tokens[i].type == SqlToken::Param) {
        row.idParam = tokens[i].param;
    } else if (i < n && tokens[i].type == SqlToken::Word) {
        bool whole = false;
        row.id = QStringView(sql).mid(tokens[i].begin, tokens[i].end - tokens[i].begin).toLongLong(&whole);
        if (!whole)
            return {};
    } else {
        return {};
    }
    ++i;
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
    while (n > 0 && tokens[n - 1].type == SqlToken::Punct && sql[tokens[n - 1].begin] == u';')
        --n;
    auto word = [&](qsizetype i) {
        return tokens[i].type == SqlToken::Word ? sql.mid(tokens[i].begin, tokens[i].end - tokens[i].begin).toUpper()
                                                : QString();
    };
    if (n < 4 || word(0) != u"SELECT")
        return std::nullopt;
    qsizetype from = -1;
    for (qsizetype i = 1; i < n; ++i) {
        if (tokens[i].type == SqlToken::Punct && (sql[tokens[i].begin] == u'(' || sql[tokens[i].begin] == u';'))
            return std::nullopt;
        static const QStringList others = {"DISTINCT", "TOP",   "ORDER", "GROUP", "HAVING",    "UNION", "JOIN",
                                           "INTO",     "LIMIT", "FOR",   "EXCEPT", "INTERSECT", "SELECT"};
        const QString w = word(i);
        if (others.contains(w))
            return std::nullopt;
        if (w == u"FROM" && from < 0)
            from = i;
    }
    if (from < 0 || from + 1 >= n || (tokens[from + 1].type != SqlToken::Word && tokens[from + 1].type != SqlToken::Name)
        || (from + 2 < n && word(from + 2) != u"WHERE"))
        return std::nullopt;
    return PlainReadOf{NameOf(sql, tokens[from + 1]), tokens[from].begin};
}

// The version column a read of rows carries, last of its columns.
const QString VersionColumn = QStringLiteral(", CAST(xmin AS text) AS kq_row_version ");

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

struct PgBackend::Prepared
{
    RowUse row;
    bool versionColumn = false; // a read whose last column is each row's version
    QByteArray sql;
    std::vector<QByteArray> texts;
    std::vector<bool> nulls;
    std::vector<Oid> types;
    std::vector<const char *> values;
};

PgBackend::PgBackend(const ServerSettings &server, const QString &password, bool checkTables)
    : m_server(server), m_password(password)
{
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,62}$"));
    if (!m_server.schema.isEmpty() && !plainName.match(m_server.schema).hasMatch())
        throw OpenFailure(OpenFault::Other, QStringLiteral("The schema name %1 is not a plain name (letters, digits "
                                                           "and _).")
                                                .arg(m_server.schema));
    Connect();
    if (PQstatus(m_conn) != CONNECTION_OK) {
        const Refusal refusal = RefusalOf(PQerrorMessage(m_conn));
        PQfinish(m_conn);
        m_conn = nullptr;
        throw ConnectFailure(m_server, refusal);
    }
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

void PgBackend::Connect()
{
    const QByteArray host = m_server.host.toUtf8(), port = QByteArray::number(m_server.port),
                     database = m_server.database.toUtf8(), user = m_server.user.toUtf8(),
                     password = m_password.toUtf8(), sslMode = m_server.sslMode.toUtf8(),
                     rootCert = m_server.sslRootCert.toUtf8();
    std::vector<const char *> keys, values;
    std::deque<QByteArray> kept; // the values' texts live until the connection is made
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
    if (tls)
        add("channel_binding", "require");
    add("application_name", "Kestrune Quorvane");
    add("client_encoding", "UTF8");
    add("connect_timeout", "10");
    QByteArray options = "-c DateStyle=ISO,YMD -c TimeZone=UTC -c extra_float_digits=1";
    if (!m_server.schema.isEmpty())
        options += " -c search_path=" + m_server.schema.toUtf8();
    add("options", options);
    // A server that went away is noticed within seconds, not minutes.
    add("keepalives_idle", "10");
    add("keepalives_interval", "5");
    add("keepalives_count", "3");
    add("tcp_user_timeout", "20000");
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // expand_dbname 0: a database name is only a name, never a connection
    // string. Made step by step so that a refusal carries its SQLSTATE.
    if (const auto missing = libpq::Load())
        throw OpenFailure(OpenFault::Other, *missing);
    m_conn = PQconnectStartParams(keys.data(), values.data(), 0);
    if (!m_conn)
        throw OpenFailure(OpenFault::Other, QStringLiteral("Out of memory while connecting to %1.").arg(m_server.Shown()));
    PQsetErrorVerbosity(m_conn, PQERRORS_VERBOSE);
    QDeadlineTimer deadline(ConnectWaitMs);
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    while (PQstatus(m_conn) != CONNECTION_BAD && polling != PGRES_POLLING_OK && polling != PGRES_POLLING_FAILED) {
        pollfd wait{PQsocket(m_conn), short(polling == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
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
        if (ready < 0 && errno != EINTR)
            break;
        polling = PQconnectPoll(m_conn);
    }
    PQsetErrorVerbosity(m_conn, PQERRORS_DEFAULT);
    PQsetNoticeProcessor(m_conn, [](void *, const char *) {}, nullptr);
}

void PgBackend::LoadNames(bool checkTables)
{
    Result result(PQexec(m_conn, "SELECT table_name, column_name, data_type FROM information_schema.columns "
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
        TableInfo &info = m_tables[table.toLower()];
        info.names.append(column);
        info.kinds.append(KindOfDeclaredType(type.constData()));
    }
    if (checkTables && !(m_tables.contains(QStringLiteral("patientprofile")) && m_tables.contains(QStringLiteral("logbook"))))
        throw OpenFailure(OpenFault::NotOurs,
                          QStringLiteral("The database %1 holds no Kestrune Quorvane tables (or the program's user "
                                         "may not read them). Run \"%2 server-init\" on it first.")
                              .arg(m_server.Shown(), base::ToolName()));
}

void PgBackend::EnsureConnected(bool writing)
{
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

void PgBackend::ApplySession()
{
    const QByteArray zone = QTimeZone::systemTimeZoneId(), command = m_command.toUtf8();
    const char *values[] = {zone.constData(), command.constData()};
    Result both(PQexecParams(m_conn, "SELECT set_config('TimeZone', $1, false), set_config('quorvane.command', $2, false)",
                             2, nullptr, values, nullptr, nullptr, 0));
    // A zone the server does not know leaves the session in UTC.
    if (!both.Ok())
        Result(PQexecParams(m_conn, "SELECT set_config('quorvane.command', $1, false)", 1, nullptr, values + 1,
                            nullptr, nullptr, 0));
    m_sessionPid = PQbackendPID(m_conn);
}

void PgBackend::SetCommandName(const QString &name)
{
    m_command = name;
    ApplySession();
}

QString PgBackend::LostText(bool writing) const
{
    return writing ? QStringLiteral("The connection to the database server %1 was lost; nothing was written. "
                                    "Try again once the server is back.")
                         .arg(m_server.Shown())
                   : QStringLiteral("The connection to the database server %1 was lost. Try again once the server "
                                    "is back.")
                         .arg(m_server.Shown());
}

PGresult *PgBackend::Send(const QByteArray &sql, const Prepared *prepared)
{
    PGresult *result = prepared ? PQexecParams(m_conn, sql.constData(), int(prepared->values.size()),
                                               prepared->types.data(), prepared->values.data(), nullptr, nullptr, 0)
                                : PQexec(m_conn, sql.constData());
    if (PQstatus(m_conn) != CONNECTION_OK) {
        PQclear(result);
        return nullptr;
    }
    if (result && PQresultStatus(result) == PGRES_FATAL_ERROR) {
        const char *state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        if (state && IsLostState(state)) {
            PQclear(result);
            return nullptr;
        }
    }
    return result;
}

void PgBackend::Fail(PGresult *result, bool writing) const
{
    const QByteArray state = result ? QByteArray(PQresultErrorField(result, PG_DIAG_SQLSTATE)) : QByteArray();
    const char *primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const QString message = primary ? QString::fromUtf8(primary) : FirstLine(PQerrorMessage(m_conn));
    const QString nothing = writing ? QStringLiteral("; nothing was written") : QString();
    if (state == "23505")
        throw KeyTaken(QStringLiteral("Another record already has this key; nothing was written (%1).").arg(message));
    if (state == "23514" || state == "22003" || state == "22001" || state == "22P02" || state == "22007"
        || state == "22008")
        throw Failure(QStringLiteral("A value does not suit its column; nothing was written (%1).").arg(message));
    if (state == "23502")
        throw Failure(QStringLiteral("A required value is missing; nothing was written (%1).").arg(message));
    if (state == "42804" || state == "42883")
        throw Failure(QStringLiteral("Data type mismatch%1 (%2).").arg(nothing, message));
    if (state == "42501")
        throw Failure(QStringLiteral("The database server %1 does not allow the program's user to do this%2 (%3).")
                          .arg(m_server.Shown(), nothing, message));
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

PgBackend::Statement PgBackend::Translate(const QString &original, RowVersion loaded) const
{
    // The rows a read of one table gives carry their versions (the server's
    // xmin); a change or deletion by id given the version its window loaded
    // holds to it, so that a change saved meanwhile by another workstation
    // or window is not overwritten unseen.
    QString sql = original;
    Statement statement;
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
            while (sql.trimmed().endsWith(u';'))
                sql = sql.trimmed().chopped(1);
            if (loaded != 0) {
                statement.versioned = true;
                sql += QStringLiteral(" AND CAST(xmin AS text) = '%1'").arg(loaded);
            }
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
        const QString key = m_names.columns.value(table).value(QStringLiteral("id"));
        if (m_names.tables.contains(table) && !key.isEmpty()) {
            while (sql.trimmed().endsWith(u';'))
                sql = sql.trimmed().chopped(1);
            sql += QStringLiteral(" ORDER BY [%1]").arg(key);
        }
    }
    const QVector<SqlToken> tokens = Lex(sql);
    const ServerStatement server = ToServer(sql, tokens, m_names);
    if (server.sql.trimmed().isEmpty() || server.sql.trimmed() == u";")
        throw Failure(QStringLiteral("The statement is empty."));
    statement.sql = server.sql.toUtf8();
    statement.params = server.params;
    statement.likePatterns = server.likePatterns;
    statement.reading = original.trimmed().startsWith(QLatin1String("SELECT"), Qt::CaseInsensitive);
    statement.targets.resize(size_t(qMax(0, server.params)));
    const WriteTargets targets = FindWriteTargets(sql, tokens);
    const auto table = m_tables.constFind(targets.table.toLower());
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
    const Statement &statement = versioned ? *versioned : Translated(original);
    if (statement.params != params.size())
        throw Failure(QStringLiteral("The statement has %1 parameter(s), but %2 value(s) were given.")
                          .arg(statement.params)
                          .arg(params.size()));
    Prepared prepared;
    if (statement.kind != RowUse::None) {
        prepared.row.kind = statement.kind;
        prepared.row.table = statement.table;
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
            values[place] = ToColumnKind(values[place], target.kind, target.name);
            prepared.types[place] = OidOfKind(target.kind);
        }
    }
    // The server's texts cannot hold a null character (code 0): a pattern
    // with one matches nothing there, and a value with one is refused rather
    // than cut short at it.
    for (int place : statement.likePatterns)
        if (KindOf(values[place]) != Kind::Null) {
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
    for (size_t place = 0; place < prepared.texts.size(); ++place)
        prepared.values.push_back(prepared.nulls[place] ? nullptr : prepared.texts[place].constData());
    return prepared;
}

int PgBackend::Execute(const QString &sql, const QVariantList &params)
{
    RowVersion unchecked = 0;
    return Run(Prepare(sql, params, 0), unchecked);
}

int PgBackend::ExecuteAsLoaded(const QString &sql, const QVariantList &params, RowVersion &loaded)
{
    return Run(Prepare(sql, params, loaded), loaded);
}

int PgBackend::Run(const Prepared &prepared, RowVersion &loaded)
{
    // A write lost before its commit was sent is surely not kept, so it is
    // sent once more on a fresh connection.
    for (int attempt = 0;; ++attempt) {
        EnsureConnected(true);
        if (PQtransactionStatus(m_conn) != PQTRANS_IDLE)
            PQclear(Send("ROLLBACK"));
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
            PQclear(Send("ROLLBACK"));
            Fail(result.r, true);
        }
        const int changed = QByteArray(PQcmdTuples(result.r)).toInt();
        const QByteArray version =
            PQresultStatus(result.r) == PGRES_TUPLES_OK && PQntuples(result.r) == 1 ? PQgetvalue(result.r, 0, 0) : "";
        Result commit(Send("COMMIT"));
        if (commit.Ok())
            return Written(prepared.row, changed, version, loaded);
        if (commit.r)
            Fail(commit.r, true);

        // The commit was cut off: whether it was kept is asked of the server
        // once it answers again.
        QDeadlineTimer deadline(OutcomeWaitMs);
        while (true) {
            PQreset(m_conn);
            if (PQstatus(m_conn) == CONNECTION_OK) {
                const char *values[] = {transaction.constData()};
                Result status(PQexecParams(m_conn, "SELECT pg_xact_status($1::xid8)", 1, nullptr, values, nullptr,
                                           nullptr, 0));
                if (status.Ok()) {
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
        if (prepared.versionColumn)
            rs->SetVersion(ReadVersion(PQgetvalue(result.r, r, columns), PQgetlength(result.r, r, columns)));
        rs->EndRow();
    }
    rs->Finished();
    return rs;
}

int PgBackend::Written(const RowUse &row, int changed, const QByteArray &version, RowVersion &loaded)
{
    // A deleted row keeps the version it was loaded with: a later save from
    // the same window is then refused as well, never written nowhere and
    // reported saved.
    if (row.kind == RowUse::Update && changed == 1)
        loaded = ReadVersion(version.constData(), int(version.size()));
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

void PgBackend::RunScript(const QString &sql)
{
    EnsureConnected(true);
    Result result(Send(sql.toUtf8()));
    if (!result.r)
        throw Failure(LostText(true));
    if (!result.Ok())
        Fail(result.r, true);
    LoadNames(false);
}

// ---------------------------------------------------------------------------

namespace pg {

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

QStringList SchemaStatements(const QString &schema)
{
    return QStringList{
        QStringLiteral("CREATE TABLE IF NOT EXISTS \"PatientProfile\" (\n"
                       "  \"ID\"                integer PRIMARY KEY CHECK (\"ID\" BETWEEN 1 AND 32767),\n"
                       "  \"PatientName\"       text,\n"
                       "  \"PatientFatherName\" text,\n"
                       "  \"Age\"               double precision,\n"
                       "  \"Gender\"            boolean,\n"
                       "  \"Married\"           boolean,\n"
                       "  \"CellNo\"            double precision,\n"
                       "  \"City\"              text)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS \"LogBook\" (\n"
                       "  \"id\"        integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,\n"
                       "  \"PatientID\" integer,\n"
                       "  \"Dated\"     timestamp(0) without time zone,\n"
                       "  \"Advices\"   text,\n"
                       "  \"Status\"    boolean,\n"
                       "  \"Amount\"    double precision)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS \"LogBook_PatientID\" ON \"LogBook\" (\"PatientID\")"),
        // MAX and MIN of yes/no values, as the file answers them.
        QStringLiteral("CREATE OR REPLACE AGGREGATE max(boolean) (SFUNC = boolor_statefunc, STYPE = boolean)"),
        QStringLiteral("CREATE OR REPLACE AGGREGATE min(boolean) (SFUNC = booland_statefunc, STYPE = boolean)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS \"LogBook_Dated\" ON \"LogBook\" (\"Dated\")"),
    } + HistoryStatements(schema);
}

QStringList HistoryStatements(const QString &schema)
{
    // The functions run as the owner whoever writes; their search path is
    // fixed, so that no name a caller could place first is ever theirs.
    const QString definer = QStringLiteral("LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, %1, pg_temp")
                                .arg(schema);
    // One row of the chain from p_table, p_key, p_action, p_before and
    // p_after: the head is taken under the table's lock, so that two
    // workstations' changes chain one after the other, in the order of Seq.
    const QString chainVariables = QStringLiteral(
        "  v_now timestamptz := clock_timestamp();\n"
        "  v_changed text := to_char(v_now AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"');\n"
        "  v_local text := to_char(v_now, 'YYYY-MM-DD HH24:MI:SS');\n"
        "  v_who text := session_user;\n"
        "  v_address text := host(inet_client_addr());\n"
        "  v_command text := nullif(current_setting('quorvane.command', true), '');\n"
        "  v_previous text;\n"
        "  v_seq bigint;\n");
    const QString chain = QStringLiteral(
        "  LOCK TABLE \"History\" IN EXCLUSIVE MODE;\n"
        "  SELECT \"Hash\" INTO v_previous FROM \"History\" ORDER BY \"Seq\" DESC LIMIT 1;\n"
        "  v_seq := nextval('\"History_Seq_seq\"');\n"
        "  INSERT INTO \"History\" OVERRIDING SYSTEM VALUE VALUES (v_seq, v_changed, v_local, p_table, p_key, p_action, "
        "p_before, p_after, v_who, v_address, v_command,\n"
        "    encode(sha256(convert_to(concat_ws(chr(31), coalesce(v_previous, ''), v_seq::text, v_changed, v_local, "
        "coalesce(p_table, ''), coalesce(p_key::text, ''), coalesce(p_action, ''), coalesce(p_before, ''), "
        "coalesce(p_after, ''), coalesce(v_who, ''), coalesce(v_address, ''), coalesce(v_command, '')), 'UTF8')), "
        "'hex'));\n");
    // Each table's own trigger function, reading its key straight from the row.
    const auto written = [&](const QString &table, const QString &key) {
        return QStringLiteral("CREATE OR REPLACE FUNCTION \"History_%1\"() RETURNS trigger %2 AS $$\n"
                              "DECLARE\n"
                              "  p_table text := '%1';\n"
                              "  p_action text := lower(TG_OP);\n"
                              "  p_key bigint;\n"
                              "  p_before text;\n"
                              "  p_after text;\n"
                              "%3"
                              "BEGIN\n"
                              "  IF TG_OP <> 'INSERT' THEN p_before := row_to_json(OLD)::text; p_key := OLD.\"%4\"; END IF;\n"
                              "  IF TG_OP <> 'DELETE' THEN p_after := row_to_json(NEW)::text; p_key := NEW.\"%4\"; END IF;\n"
                              "%5"
                              "  RETURN NULL;\n"
                              "END $$")
            .arg(table, definer, chainVariables, key, chain);
    };
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS \"History\" (\n"
                       "  \"Seq\"       bigint GENERATED ALWAYS AS IDENTITY (SEQUENCE NAME \"History_Seq_seq\") "
                       "PRIMARY KEY,\n"
                       "  \"ChangedAt\" text,\n"
                       "  \"LocalTime\" text,\n"
                       "  \"TableName\" text,\n"
                       "  \"RowKey\"    bigint,\n"
                       "  \"Action\"    text,\n"
                       "  \"Before\"    text,\n"
                       "  \"After\"     text,\n"
                       "  \"Who\"       text,\n"
                       "  \"Address\"   text,\n"
                       "  \"Command\"   text,\n"
                       "  \"Hash\"      text)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS \"History_Row\" ON \"History\" (\"TableName\", \"RowKey\")"),
        // A row the tool writes of its own (a copy's), chained as the triggers' are.
        QStringLiteral("CREATE OR REPLACE FUNCTION \"History_Add\"(p_table text, p_key bigint, p_action text, "
                       "p_before text, p_after text) RETURNS void %1 AS $$\n"
                       "DECLARE\n"
                       "%2"
                       "BEGIN\n"
                       "%3"
                       "END $$")
            .arg(definer, chainVariables, chain),
        written(QStringLiteral("PatientProfile"), QStringLiteral("ID")),
        written(QStringLiteral("LogBook"), QStringLiteral("id")),
        QStringLiteral("REVOKE ALL ON FUNCTION \"History_Add\"(text, bigint, text, text, text), \"History_PatientProfile\"(), "
                       "\"History_LogBook\"() FROM PUBLIC"),
        QStringLiteral("CREATE OR REPLACE TRIGGER \"PatientProfile_History\" AFTER INSERT OR UPDATE OR DELETE ON "
                       "\"PatientProfile\" FOR EACH ROW EXECUTE FUNCTION \"History_PatientProfile\"()"),
        QStringLiteral("CREATE OR REPLACE TRIGGER \"LogBook_History\" AFTER INSERT OR UPDATE OR DELETE ON "
                       "\"LogBook\" FOR EACH ROW EXECUTE FUNCTION \"History_LogBook\"()"),
    };
}

namespace {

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
        char *verifier = PQencryptPasswordConn(conn, password.toUtf8().constData(), role.toUtf8().constData(),
                                               "scram-sha-256");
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
    setup.backend.RunScript(QStringLiteral("BEGIN;\n") + script.join(QStringLiteral(";\n")) + QStringLiteral(";\nCOMMIT;"));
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
        throw Failure(QStringLiteral("%1 is no workstation of this practice (not in %2); nothing was removed.")
                          .arg(role, group));
    const QString quoted = setup.Quoted(role);
    // Its login goes first, then any session it has open (the owner may end
    // them once it holds the role), then the role itself.
    RunRightsScript(setup, {QStringLiteral("ALTER ROLE %1 NOLOGIN").arg(quoted),
                            QStringLiteral("GRANT %1 TO CURRENT_USER").arg(quoted)});
    setup.Value("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE usename = $1", role);
    RunRightsScript(setup, {QStringLiteral("DROP OWNED BY %1").arg(quoted), QStringLiteral("DROP ROLE %1").arg(quoted)});
}

} // namespace pg

} // namespace engine
