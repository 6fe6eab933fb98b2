/*
 * Gives a test an empty database, in a password-protected file or on a PostgreSQL server, with
 * helpers to fill, break and inspect it. TempDatabase asks OnServer which it is and opens the
 * shared modMain::cnnMain, so only one may live at a time. On the server, one schema and role made
 * at first use serve the whole process, and Clear resets the tables before each TempDatabase.
 * Table changes made as the owner go over a separate connection. The remaining helpers make, read
 * or damage files, or swap a global setting for the length of a scope.
 */
#include "testsupport.h"
#include "core/engine/engine.h"
#include "core/engine/keyderivation.h"
#include "core/practice/modmain.h"
#include "core/engine/pgbackend.h"
#include "core/filecare/check.h"
#include "core/engine/schema.h"
#include "core/engine/provisioning.h"
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <sqlite3.h>
#include <QRandomGenerator>
#include <cstdio>
#include <stdexcept>

namespace testsupport {

namespace {
// Files made by the tests' own processes get a cheap key derivation (256 KiB,
// 1 pass, 1 lane: well under a millisecond), which each file records: the
// suite opens hundreds of them. The derivation's own tests use the standard.
const bool g_cheapFiles = [] {
    // The flag is there only so that its initializer runs at start-up, before a test makes a file.
    keyderivation::SetForNewFiles({256, 1, 1});
    return true;
}();
} // namespace

// An unset variable reads as an empty string, which does not match, so files are the default.
bool OnServer()
{
    return qEnvironmentVariable("KQ_TEST_ENGINE").compare(QLatin1String("PostgreSQL"), Qt::CaseInsensitive) == 0;
}

// No value means carry on; a value is the exit status main must return at once. A host that is set
// but empty counts as missing.
std::optional<int> ServerMissing(int argc, char **argv)
{
    if (!OnServer() || !qEnvironmentVariableIsEmpty("KQ_TEST_PG_HOST"))
        return std::nullopt;
    // Listing tests needs no server: --gtest_list_tests matches the first check, Qt Test's
    // -functions the second.
    for (int i = 1; i < argc; ++i)
        if (QByteArray(argv[i]).contains("list_tests") || QByteArray(argv[i]) == "-functions")
            return std::nullopt;
    const bool required = qEnvironmentVariable("KQ_TEST_PG_REQUIRED") == QLatin1String("1");
    std::fprintf(stderr, "%s: KQ_TEST_PG_HOST is not set, so there is no PostgreSQL server to test on%s\n",
                 argc > 0 ? argv[0] : "test",
                 required ? " (KQ_TEST_PG_REQUIRED=1: failed)" : "; skipped (scripts/test starts one)");
    return required ? 1 : 77;
}

namespace server {

namespace {

// Owns this process's schema, its login role and the owner's connection: the constructor makes
// them, the destructor drops them.
struct TestServer
{
    engine::ServerSettings owner;
    engine::ServerSettings program;
    QString ownerPassword = qEnvironmentVariable("KQ_TEST_PG_OWNER_PASSWORD");
    QString programPassword;
    std::unique_ptr<engine::PgBackend> admin;

    TestServer()
    {
        // Process id plus 24 random bits as six hex digits, so that test programs running side by
        // side do not share names: process 4711 with 0xab12 gives kq_t4711_00ab12.
        const QString tag = QStringLiteral("kq_t%1_%2")
                                .arg(QCoreApplication::applicationPid())
                                .arg(QRandomGenerator::global()->generate() & 0xffffff, 6, 16, QLatin1Char('0'));
        owner.host = qEnvironmentVariable("KQ_TEST_PG_HOST");
        owner.port = qEnvironmentVariableIntValue("KQ_TEST_PG_PORT");
        // An unset or non-numeric port reads as 0, which becomes PostgreSQL's usual 5432.
        if (owner.port == 0)
            owner.port = 5432;
        owner.database = qEnvironmentVariable("KQ_TEST_PG_DATABASE");
        owner.user = qEnvironmentVariable("KQ_TEST_PG_OWNER");
        owner.sslRootCert = qEnvironmentVariable("KQ_TEST_PG_ROOTCERT");
        owner.schema = tag;
        // Copied once the owner's settings are complete, schema included, so that the two differ
        // only in the user.
        program = owner;
        program.user = tag + QStringLiteral("_app");
        programPassword = QStringLiteral("app-%1").arg(QRandomGenerator::global()->generate64(), 0, 36);
        engine::pg::InitServer(owner, ownerPassword, program.user, programPassword);
        admin = std::make_unique<engine::PgBackend>(owner, ownerPassword);
        // Counted straight after InitServer, before a test can alter a table; Clear compares
        // against this number.
        columns = admin->OpenRecordset(ColumnsQuery, {})->Fields(0).toInt();
    }

    // The tables' columns as made, to tell a table a test made anew narrower.
    static constexpr const char *ColumnsQuery =
        "SELECT count(*) FROM information_schema.columns WHERE table_schema = current_schema()";
    int columns = 0;

    ~TestServer()
    {
        // An open transaction here could hold locks that the DROP below would wait for.
        modMain::cnnMain.Close();
        try {
            // The schema goes first, since PostgreSQL refuses to drop a role that still owns
            // objects or holds rights on them.
            admin->RunScript(QStringLiteral("DROP SCHEMA \"%1\" CASCADE; DROP ROLE \"%2\"; DROP ROLE IF EXISTS \"%3\"")
                                 .arg(owner.schema, program.user, engine::pg::GroupRole(owner)));
        } catch (const Failure &failure) {
            std::fprintf(stderr, "The test schema %s was not dropped: %s\n", qPrintable(owner.schema), failure.what());
        }
    }
};

// Built on the first call, so a run on files never contacts a server, and destroyed at program
// exit.
TestServer &Instance()
{
    static TestServer server;
    return server;
}

} // namespace

const engine::ServerSettings &Owner()
{
    return Instance().owner;
}

QString OwnerPassword()
{
    return Instance().ownerPassword;
}

const engine::ServerSettings &Program()
{
    return Instance().program;
}

QString ProgramPassword()
{
    return Instance().programPassword;
}

// Works in two steps: the script drops the three tables if their shape has changed, then the table
// count decides between making them again and emptying them.
void Clear()
{
    // A test may have dropped a table, made one anew with other columns,
    // added a trigger or taken the history's away: the tables are made anew
    // when so, else only emptied, the history with them.
    auto &admin = *Instance().admin;
    // "added" counts foreign triggers and "kept" the two history ones; tgisinternal leaves out
    // those PostgreSQL makes for constraints. After RefuseWrites, added is 1, so the tables are
    // dropped; after DropTable only two of the three remain, with the same result.
    admin.RunScript(QStringLiteral("DO $$DECLARE added int; kept int; BEGIN "
                                   "SELECT count(*) FILTER (WHERE t.tgname NOT IN ('PatientProfile_History', "
                                   "'LogBook_History')), count(*) FILTER (WHERE t.tgname IN "
                                   "('PatientProfile_History', 'LogBook_History')) INTO added, kept "
                                   "FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid "
                                   "JOIN pg_namespace n ON n.oid = c.relnamespace "
                                   "WHERE n.nspname = current_schema() AND NOT t.tgisinternal; "
                                   "IF added > 0 OR kept <> 2 "
                                   "OR (SELECT count(*) FROM pg_tables WHERE schemaname = current_schema()) < 3 "
                                   "OR (%1) <> %2 THEN "
                                   "DROP TABLE IF EXISTS \"PatientProfile\", \"LogBook\", \"History\" CASCADE; "
                                   "END IF; END$$")
                        .arg(QLatin1String(TestServer::ColumnsQuery))
                        .arg(Instance().columns));
    if (admin.OpenRecordset(QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = current_schema()"), {})
            ->Fields(0)
            .toInt()
        < 3) {
        engine::pg::InitServer(Instance().owner, Instance().ownerPassword, Instance().program.user,
                               Instance().programPassword);
        return;
    }
    // RESTART IDENTITY makes generated ids start over, so that a test's ids do not depend on the
    // tests before it.
    RunAsOwner(QStringLiteral("TRUNCATE \"PatientProfile\", \"LogBook\", \"History\" RESTART IDENTITY"));
}

// Uses the admin connection, not cnnMain: a transaction left open on cnnMain can make a table
// change here wait for its locks.
void RunAsOwner(const QString &sql)
{
    Instance().admin->RunScript(sql);
}

} // namespace server

TempDatabase::TempDatabase()
{
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder");
    if (OnServer()) {
        // Must come before the program connects, so that it meets whole, empty tables whatever the
        // previous test did.
        server::Clear();
        modMain::cnnMain.OpenServer(server::Program(), server::ProgramPassword());
        return;
    }
    engine::CreateDatabaseFile(Path(), Password);
    modMain::cnnMain.OpenFile(Path(), Password);
}

// Members are destroyed after this body, so the file is closed before m_dir goes. On the server
// the rows stay until the next Clear.
TempDatabase::~TempDatabase()
{
    modMain::cnnMain.Close();
}

void TempDatabase::Exec(const QString &sql, const QVariantList &params)
{
    modMain::cnnMain.Execute(sql, params);
}

// Hands back the caller's own id, so that the call can be used directly as AddLog's patientId.
int TempDatabase::AddPatient(int id, const QString &name, const QString &father, double age, bool male, bool married,
                             double cell, const QString &city)
{
    Exec("INSERT INTO PatientProfile (ID, PatientName, PatientFatherName, Age, Gender, Married, CellNo, City) "
         "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
         {qint64(id), name, father, age, male, married, cell, city});
    return id;
}

int TempDatabase::AddLog(int patientId, const QDate &dated, const QString &advices, bool advised, double amount)
{
    Exec("INSERT INTO LogBook (PatientID, Dated, Advices, Status, Amount) VALUES (?, ?, ?, ?, ?)",
         {qint64(patientId), dated, advices, advised, amount});
    // The highest id is the new row's as long as ids grow and no one else inserts in between.
    auto rs = modMain::cnnMain.OpenRecordset("SELECT MAX(id) FROM LogBook");
    return rs->Fields(0).toInt();
}

int TempDatabase::Count(const QString &table)
{
    auto rs = modMain::cnnMain.OpenRecordset("SELECT COUNT(*) FROM [" + table + "]");
    return rs->Fields(0).toInt();
}

// Makes each such write fail with the given reason: event "INSERT" on "LogBook" makes the trigger
// refuse_insert. The reason lands inside a quoted SQL literal, so it must not contain a single
// quote. On the server the function refuse() is shared, so the latest reason holds for all its
// triggers.
void TempDatabase::RefuseWrites(const QString &table, const QString &event, const QString &reason)
{
    if (!OnServer()) {
        Exec(QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE %2 ON %3 BEGIN SELECT RAISE(ABORT, '%4'); END")
                 .arg(event.toLower(), event, table, reason));
        return;
    }
    // The program's role may not make triggers: the owner does.
    server::RunAsOwner(QStringLiteral("CREATE OR REPLACE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
                                      "$$BEGIN RAISE EXCEPTION '%1'; END$$; "
                                      "CREATE TRIGGER refuse_%2 BEFORE %3 ON \"%4\" FOR EACH ROW EXECUTE FUNCTION refuse()")
                           .arg(reason, event.toLower(), event, table));
}

// The server's name is quoted because PostgreSQL would fold LogBook to lower case; CASCADE also
// takes what depends on the table.
void TempDatabase::DropTable(const QString &table)
{
    if (OnServer())
        server::RunAsOwner(QStringLiteral("DROP TABLE \"%1\" CASCADE").arg(table));
    else
        Exec(QStringLiteral("DROP TABLE %1").arg(table));
}

namespace {
// PBKDF2 with HMAC-SHA1. Each block yields 20 bytes, so a length of 32 takes two blocks, cut from
// 40 bytes at the end.
QByteArray Pbkdf2Sha1(const QByteArray &password, const QByteArray &salt, int rounds, int length)
{
    QByteArray out;
    for (quint32 block = 1; out.size() < length; ++block) {
        QByteArray index(4, 0);
        // The block number, counted from 1, is hashed after the salt with its high byte first:
        // block 1 is 00 00 00 01.
        index[0] = char(block >> 24), index[1] = char(block >> 16), index[2] = char(block >> 8), index[3] = char(block);
        QByteArray u = QMessageAuthenticationCode::hash(salt + index, password, QCryptographicHash::Sha1);
        QByteArray t = u;
        QMessageAuthenticationCode mac(QCryptographicHash::Sha1, password);
        // Starts at 1 because the hash above was the first round. Each round hashes the previous
        // result and folds it into t by XOR.
        for (int i = 1; i < rounds; ++i) {
            // Clears the message but keeps the key, so one object serves all rounds.
            mac.reset();
            mac.addData(u);
            u = mac.result();
            for (int j = 0; j < t.size(); ++j)
                t[j] = char(t[j] ^ u[j]);
        }
        out += t;
    }
    return out.left(length);
}
} // namespace

// Makes a file without the history part of the schema, holding one patient. With no salt the
// password itself is the key; otherwise the key is derived here with 64000 rounds and passed in
// raw form with its salt.
void MakeOldStyleFile(const QString &path, const QString &password, const QByteArray &salt)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK)
        throw std::runtime_error("cannot make " + path.toStdString());
    const QByteArray key =
        salt.isEmpty()
            ? password.toUtf8()
            : keyderivation::RawKey(Pbkdf2Sha1(password.toUtf8(), salt, 64000, keyderivation::KeySize), salt).toUtf8();
    // The key has to be set before the first statement reads or writes the file.
    sqlite3_key(db, key.constData(), int(key.size()));
    // The schema is filled in last, so that a percent sign in it cannot be taken for a
    // placeholder. Removing the history works only while HistorySchemaSql appears word for word
    // within SchemaSql.
    const QByteArray script = QStringLiteral("PRAGMA application_id = %1; PRAGMA user_version = %2; %3"
                                             "INSERT INTO PatientProfile (ID, PatientName) VALUES (1, 'OLD STYLE');")
                                  .arg(engine::ApplicationId)
                                  .arg(engine::SchemaVersion)
                                  .arg(QString(engine::SchemaSql()).remove(engine::HistorySchemaSql()))
                                  .toUtf8();
    const int rc = sqlite3_exec(db, script.constData(), nullptr, nullptr, nullptr);
    // Closed before the result is checked, so that the throw does not leave the file open.
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        throw std::runtime_error("cannot fill " + path.toStdString());
}

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray FileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// fromEnd counts back from the end, with 1 as the last byte: in a 4096-byte file that is offset
// 4095.
void FlipByte(const QString &path, qint64 fromEnd)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.seek(file.size() - fromEnd))
        throw std::runtime_error("cannot damage " + path.toStdString());
    char byte = 0;
    file.getChar(&byte);
    // Reading moved the position on by one, so it is set back to overwrite the same byte.
    file.seek(file.size() - fromEnd);
    // XOR with a non-zero value changes any byte, 0x00 to 0x55 for instance, and a second call
    // restores it.
    file.putChar(char(byte ^ 0x55));
}

// Opens a connection of its own, leaving cnnMain as it is.
QString FingerprintOf(const QString &path, const QString &password)
{
    engine::Connection connection;
    connection.OpenFile(path, password);
    return backup::Fingerprint(connection);
}

MessageRecorder::MessageRecorder()
{
    // The handler captures this, so the recorder must stay at its address while installed. The
    // message is stored before onMessage runs, so the callback already finds it in the list.
    m_previous = base::SetMessageHandler([this](const QString &text, const QString &title, base::MessageKind kind) {
        messages.append({text, title, kind});
        if (onMessage)
            onMessage(messages.constLast());
    });
}

// Puts back the handler found at construction, so nested recorders must end in reverse order.
MessageRecorder::~MessageRecorder()
{
    base::SetMessageHandler(std::move(m_previous));
}

// The old default is saved in the initializer, before the body replaces it for the whole process.
LocaleScope::LocaleScope(const QLocale &locale) : m_previous(QLocale())
{
    QLocale::setDefault(locale);
}

LocaleScope::~LocaleScope()
{
    QLocale::setDefault(m_previous);
}

} // namespace testsupport
