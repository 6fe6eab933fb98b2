// The database tool on a PostgreSQL server: server-init, copy there and
// back, backup and check, run as the command a practice types.
#include "serverfixture.h"
#include "core/practice/settings.h"
#include "core/engine/engine.h"
#include "support/testsupport.h"
#include <QDir>
#include <gtest/gtest.h>

namespace {

using namespace serverfixture;
using testsupport::FingerprintOf;
using testsupport::Password;

class ServerTool : public ServerFixture
{
protected:
    // Main.mdb with awkward values: Nulls, quotes and letters beyond ASCII, a
    // time of day, the largest serial, and its last visit removed, so that
    // the numbering runs past the largest entry left.
    QString MakeFile()
    {
        const QString path = dir.filePath("Main.mdb");
        engine::CreateDatabaseFile(path, Password);
        engine::Connection file;
        file.OpenFile(path, Password);
        const QString patient = "INSERT INTO PatientProfile (ID, PatientName, PatientFatherName, Age, Gender, Married, "
                                "CellNo, City) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
        file.Execute(patient, {1, "ÜMIT ÇAĞLAR", "O'BRIEN \"SR\"", 42.5, true, true, 3001234567.0, "KÖLN"});
        file.Execute(patient, {32767, "LAST", "FATHER", 0.1, false, false, 923001234567.0, ""});
        file.Execute(patient, {2, "ONLY A NAME", QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant()});
        const QString log = "INSERT INTO LogBook (PatientID, Dated, Advices, Status, Amount) VALUES (?, ?, ?, ?, ?)";
        file.Execute(log, {1, QDate(2014, 3, 16), "advice ' \" ; -- ÄÖ\nsecond line", true, 1250.75});
        file.Execute(log, {2, QDateTime(QDate(2026, 12, 1), QTime(10, 30, 7)), QVariant(), QVariant(), QVariant()});
        file.Execute(log, {32767, QDate(2026, 12, 2), "removed", false, 1});
        file.Execute("DELETE FROM LogBook WHERE id = 3");
        return path;
    }
};

// The tool reads [Database] as the program does: what the program refuses at
// start the tool refuses in the same words, before it asks for a password.
TEST(ServerToolSettings, RefusesWhatTheProgramRefusesInTheSameWords)
{
    QTemporaryDir dir;
    const QString settings = dir.filePath("practice.ini");
    const QByteArray server = "[Database]\nEngine=PostgreSQL\nHost=h\nDatabase=d\nUser=u\n";
    // Each of these the tool used to take, or to take for the file.
    const QByteArray cases[] = {"[Database]\nEngine=Access\n", server + "Password=hunter2\n",
                                "[Database]\nEngine=PostgreSQL\nHost=h\nDatabase=d\n", server + "SslMode=Require\n"};
    for (const QByteArray &ini : cases) {
        QFile file(settings);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(ini);
        file.close();
        QString refused;
        try {
            settings::DatabaseServerInFile(settings);
        } catch (const Failure &failure) {
            refused = failure.description();
        }
        ASSERT_FALSE(refused.isEmpty()) << ini.constData();
        for (const QString &command : {"check", "server-init", "forget-password"}) {
            QProcess tool;
            tool.start(KQ_ADMIN, {command, "--settings", settings, "--owner", "owner", "--password-stdin"});
            tool.closeWriteChannel();
            ASSERT_TRUE(tool.waitForFinished(60000));
            const QString err = QString::fromUtf8(tool.readAllStandardError());
            EXPECT_EQ(tool.exitCode(), 1) << qPrintable(command) << " with " << ini.constData();
            EXPECT_TRUE(err.contains(refused)) << qPrintable(command) << ": " << qPrintable(err);
            EXPECT_FALSE(err.contains("hunter2"));
        }
    }
}

// The way a practice moves to the server and back: every row and value kept,
// the numbering continued, the program's role able to save and nothing more.
TEST_F(ServerTool, CopiesThereAndBackKeepingEveryRowAndTheNumbering)
{
    const QString mainFile = MakeFile();

    Ran ran = Tool({"server-init"}, {OwnerPassword(), ProgramPassword});
    ASSERT_EQ(ran.status, 0) << qPrintable(ran.err);
    ran = Tool({"copy", "to-server", "--file", mainFile}, {OwnerPassword(), Password});
    ASSERT_EQ(ran.status, 0) << qPrintable(ran.err);
    EXPECT_TRUE(ran.out.contains("3 patient(s), 2 log entries; the next log entry is number 4")) << qPrintable(ran.out);
    EXPECT_EQ(Rows(), "3/2");

    ran = Tool({"check"}, {OwnerPassword()});
    EXPECT_EQ(ran.status, 0) << qPrintable(ran.out + ran.err);
    EXPECT_TRUE(ran.out.contains("connection: encrypted")) << qPrintable(ran.out);
    EXPECT_TRUE(ran.out.contains("reads and writes the two tables' rows, nothing more")) << qPrintable(ran.out);

    const QString back = dir.filePath("Back.mdb");
    ran = Tool({"backup", back}, {OwnerPassword(), Password});
    ASSERT_EQ(ran.status, 0) << qPrintable(ran.err);
    EXPECT_EQ(FingerprintOf(back), FingerprintOf(mainFile));
    engine::Connection file;
    file.OpenFile(back, Password);
    file.Execute("INSERT INTO LogBook (PatientID, Advices) VALUES (1, 'next')");
    EXPECT_EQ(file.OpenRecordset("SELECT MAX(id) FROM LogBook")->Fields(0).toInt(), 4) << "numbering kept in the file";
    file.Close();

    // The program's role: saves a visit numbered after the copy, changes no table.
    engine::Connection program;
    program.OpenServer(Program(), ProgramPassword);
    program.Execute("INSERT INTO LogBook (PatientID, Advices) VALUES (?, ?)", {1, "on the server"});
    EXPECT_EQ(program.OpenRecordset("SELECT MAX(id) FROM LogBook")->Fields(0).toInt(), 4);
    program.Close();
    Pq asProgram(role, ProgramPassword, database);
    ASSERT_TRUE(asProgram.Ok()) << PQerrorMessage(asProgram.conn);
    for (const char *sql : {"CREATE TABLE intruder (a integer)", "DROP TABLE \"LogBook\"",
                            "ALTER TABLE \"PatientProfile\" DROP CONSTRAINT \"PatientProfile_ID_check\"",
                            "TRUNCATE \"LogBook\"", "CREATE ROLE intruder"})
        EXPECT_TRUE(asProgram.Value(sql).startsWith("error 42501")) << sql;
}

// Every refusal says why, and leaves the server and the files as they were.
TEST_F(ServerTool, RefusalsSayWhyAndChangeNothing)
{
    const QString mainFile = MakeFile();
    ASSERT_EQ(Tool({"server-init"}, {OwnerPassword(), ProgramPassword}).status, 0);
    ASSERT_EQ(Tool({"copy", "to-server", "--file", mainFile}, {OwnerPassword(), Password}).status, 0);
    const QString existing = dir.filePath("Existing.mdb");
    QFile(existing).open(QIODevice::WriteOnly);

    struct Case
    {
        const char *what;
        QStringList arguments;
        QStringList lines;
        bool withOwner;
        QString message;
    };
    const QList<Case> cases = {
        {"a server that has rows",
         {"copy", "to-server", "--file", mainFile},
         {OwnerPassword(), Password},
         true,
         "holds 3 patient(s) and 2 log entries already"},
        {"an existing file", {"copy", "from-server", existing}, {OwnerPassword(), Password}, true, "is never overwritten"},
        {"a wrong owner password",
         {"check"},
         {"wrong"},
         true,
         QStringLiteral("localhost:%1/%2").arg(Env("KQ_TEST_PG_PORT"), database)},
        {"no owner with --password-stdin", {"check"}, {OwnerPassword()}, false, "--owner ROLE is needed"},
        {"no direction", {"copy", "there"}, {OwnerPassword()}, true, "copy needs a direction"},
        {"a missing destination", {"copy", "from-server"}, {OwnerPassword()}, true, "needs the new file"},
        {"a wrong file password", {"copy", "to-server", "--file", mainFile}, {OwnerPassword(), "wrong"}, true, "password"},
    };
    for (const Case &c : cases) {
        const Ran ran = Tool(c.arguments, c.lines, c.withOwner);
        EXPECT_EQ(ran.status, 1) << c.what;
        EXPECT_TRUE(ran.err.contains(c.message)) << c.what << ": " << qPrintable(ran.err);
        EXPECT_EQ(Rows(), "3/2") << c.what;
    }
    EXPECT_EQ(QFileInfo(existing).size(), 0);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList({"Existing.mdb", "Kestrune Quorvane.ini", "Main.mdb"}));

    // Settings that name no server, or the owner as the program's user.
    WriteSettings(role, "");
    Ran ran = Tool({"server-init"}, {OwnerPassword(), ProgramPassword});
    EXPECT_EQ(ran.status, 1);
    EXPECT_TRUE(ran.err.contains("names no server")) << qPrintable(ran.err);
    WriteSettings(owner);
    ran = Tool({"server-init"}, {OwnerPassword(), ProgramPassword});
    EXPECT_EQ(ran.status, 1);
    EXPECT_TRUE(ran.err.contains("must not be the owner")) << qPrintable(ran.err);
}

// A copy that fails half-way (here a rule on the server refuses one visit)
// leaves the server empty, its numbering untouched, and can be run again.
TEST_F(ServerTool, ACopyThatFailsHalfWayLeavesTheServerAsItWas)
{
    const QString mainFile = MakeFile();
    ASSERT_EQ(Tool({"server-init"}, {OwnerPassword(), ProgramPassword}).status, 0);
    // The file's last visit left is entry 2: by then every patient and entry 1 are written.
    ASSERT_EQ(Server().Value("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
                             "$$BEGIN RAISE EXCEPTION 'refused by the test'; END$$"),
              "");
    ASSERT_EQ(Server().Value("CREATE TRIGGER refuse BEFORE INSERT ON \"LogBook\" FOR EACH ROW "
                             "WHEN (NEW.id = 2) EXECUTE FUNCTION refuse()"),
              "");

    Ran ran = Tool({"copy", "to-server", "--file", mainFile}, {OwnerPassword(), Password});
    EXPECT_EQ(ran.status, 1);
    EXPECT_TRUE(ran.err.contains("refused by the test")) << qPrintable(ran.err);
    EXPECT_EQ(Rows(), "0/0") << "the patients written before the failure are gone too";
    EXPECT_EQ(Server().Value(
                  "SELECT COALESCE(pg_sequence_last_value(pg_get_serial_sequence('\"LogBook\"', 'id')::regclass), 0)"),
              "0");

    ASSERT_EQ(Server().Value("DROP TRIGGER refuse ON \"LogBook\""), "");
    ran = Tool({"copy", "to-server", "--file", mainFile}, {OwnerPassword(), Password});
    EXPECT_EQ(ran.status, 0) << qPrintable(ran.err);
    EXPECT_EQ(Rows(), "3/2");
}

// Each workstation its own login inside the group: a held lock ends its
// save within the time limit, it makes no temporary table, and removing it
// withdraws its login alone.
TEST_F(ServerTool, EachWorkstationHasItsOwnLoginThatCanBeWithdrawnAlone)
{
    ASSERT_EQ(Tool({"server-init"}, {OwnerPassword(), ProgramPassword}).status, 0);
    const QString second = role + "_ws2";
    extraRoles << second;
    Ran ran = Tool({"workstation-add", second}, {OwnerPassword(), "second copper lantern meadow"});
    ASSERT_EQ(ran.status, 0) << qPrintable(ran.err);
    Pq asSecond(second, "second copper lantern meadow", database);
    ASSERT_TRUE(asSecond.Ok()) << PQerrorMessage(asSecond.conn);
    EXPECT_EQ(asSecond.Value("SELECT count(*) FROM \"PatientProfile\""), "0");
    EXPECT_TRUE(asSecond.Value("CREATE TEMP TABLE t (a integer)").startsWith("error 42501"));
    EXPECT_EQ(asSecond.Value("SHOW lock_timeout"), "5s");

    // Another session holds the table: the save ends as busy within the limit.
    ASSERT_EQ(Server().Value("ALTER ROLE " + second + " SET lock_timeout = '300ms'"), "");
    engine::ServerSettings where = Program();
    where.user = second;
    engine::Connection workstation;
    workstation.OpenServer(where, "second copper lantern meadow");
    workstation.Execute("INSERT INTO PatientProfile (ID, PatientName) VALUES (1, 'ALI')");
    Pq holder(owner, OwnerPassword(), database);
    ASSERT_EQ(holder.Value("BEGIN"), "");
    ASSERT_EQ(holder.Value("LOCK TABLE \"PatientProfile\" IN ACCESS EXCLUSIVE MODE"), "");
    const QString busy =
        testsupport::FailureOf([&] { workstation.Execute("UPDATE PatientProfile SET City = 'X' WHERE ID = 1"); });
    EXPECT_TRUE(busy.contains("the server is busy; nothing was written; try again")) << qPrintable(busy);
    ASSERT_EQ(holder.Value("ROLLBACK"), "");
    EXPECT_EQ(Server().Value("SELECT COALESCE(\"City\", 'none') FROM \"PatientProfile\""), "none");

    // Neither the owner nor a role outside the group is a workstation to add or remove.
    for (const QStringList &command :
         {QStringList{"workstation-remove", owner}, QStringList{"workstation-remove", "pg_monitor"},
          QStringList{"workstation-add", "pg_monitor"}, QStringList{"workstation-remove"}}) {
        ran = Tool(command, {OwnerPassword(), "x-Pass-1"});
        EXPECT_EQ(ran.status, 1) << qPrintable(command.join(' '));
    }

    ran = Tool({"workstation-remove", second}, {OwnerPassword()});
    ASSERT_EQ(ran.status, 0) << qPrintable(ran.err);
    EXPECT_EQ(Server().Value("SELECT count(*) FROM pg_roles WHERE rolname = '" + second + "'"), "0");
    EXPECT_TRUE(testsupport::FailureOf([&] {
                    workstation.OpenRecordset("SELECT COUNT(*) FROM PatientProfile");
                }).contains("cannot be reached"))
        << "its open session ended too";
    Pq again(second, "second copper lantern meadow", database);
    EXPECT_FALSE(again.Ok());
    engine::Connection first;
    first.OpenServer(Program(), ProgramPassword);
    EXPECT_EQ(first.Execute("UPDATE PatientProfile SET City = 'LAHORE' WHERE ID = 1"), 1)
        << "the others are as they were";
    ran = Tool({"check"}, {OwnerPassword()});
    EXPECT_EQ(ran.status, 0) << qPrintable(ran.out + ran.err);
}

// A program user of an earlier set-up held the rights itself: server-init
// run again moves it into the group, and check finds nothing amiss.
TEST_F(ServerTool, SetUpAgainMovesAnEarlierProgramUserIntoTheGroup)
{
    ASSERT_EQ(Tool({"server-init"}, {OwnerPassword(), ProgramPassword}).status, 0);
    ASSERT_EQ(Server().Value("REVOKE quorvane_" + database + " FROM " + role), "");
    ASSERT_EQ(Server().Value("GRANT SELECT, INSERT, UPDATE, DELETE ON \"PatientProfile\", \"LogBook\" TO " + role), "");
    ASSERT_EQ(Server().Value("GRANT TEMPORARY ON DATABASE " + database + " TO " + role), "");
    Ran ran = Tool({"check"}, {OwnerPassword()});
    EXPECT_EQ(ran.status, 1);
    EXPECT_TRUE(ran.err.contains("is not in the workstations' group")) << qPrintable(ran.err);
    EXPECT_TRUE(ran.err.contains("temporary tables")) << qPrintable(ran.err);

    ASSERT_EQ(Tool({"server-init"}, {OwnerPassword(), ProgramPassword}).status, 0);
    ran = Tool({"check"}, {OwnerPassword()});
    EXPECT_EQ(ran.status, 0) << qPrintable(ran.out + ran.err);
}

} // namespace
