// The same matches on both engines, and what only a server can do wrong:
// refuse the user, fail its certificate, be out of reach, or be asked by
// the program's role for more than reading and writing rows.
#include "core/engine/engine.h"
#include "core/practice/modmain.h"
#include "core/engine/pgbackend.h"
#include "support/testsupport.h"
#include "core/engine/provisioning.h"
#include <gtest/gtest.h>

using testsupport::TempDatabase;
using testsupport::FailureOf;

namespace {

// Checks LIKE matching on whichever engine the tests run on, then what a PostgreSQL server
// refuses: bad connection settings, statements beyond the program role's rights, and a setup that
// names the owner as the program's user. The LIKE cases share one database for the suite, while
// each server test makes its own after the check that a server is in use. Tests of opening use a
// Connection of their own, so cnn stays as the fixture left it. The setup test changes the role's
// password and has to put it back for the tests that follow.
engine::Connection &cnn = modMain::cnnMain;

// ---------------------------------------------------------------------------
// Jet's LIKE gives the same matches on the file and on the server.

struct LikeCase
{
    // The pattern comes first here, though in the queries it stands to the right of LIKE.
    const char *pattern; // UTF-8
    const char *text;
    bool matches;
};

class EnginesLike : public ::testing::Test
{
protected:
    // Runs once before the suite's first test. The tests share the database, so whoever adds rows
    // must also remove them.
    static void SetUpTestSuite() { s_db = new TempDatabase; }
    static void TearDownTestSuite()
    {
        delete s_db;
        s_db = nullptr;
    }
    inline static TempDatabase *s_db = nullptr;
};

TEST_F(EnginesLike, MatchesAsJetDoesOnBoundAndWrittenPatterns)
{
    // Worth knowing before changing the matcher: * and ? are plain characters, an unclosed [
    // stands for itself, [] matches nothing at all and so lets "ab" through, and the reversed
    // range [z-a] fits no character. One _ takes a whole code point, even one that needs two
    // UTF-16 units. Case folding pairs single characters, so ß matches ẞ but not ss.
    const LikeCase cases[] = {
        {"%", "", true},        {"abc", "ABC", true},   {"a_c", "abc", true},    {"a_c", "ac", false},
        {"%b%", "abc", true},   {"a*", "abc", false},   {"a?", "a?", true},      {"[abc]", "B", true},
        {"[a-c]x", "Bx", true}, {"[!abc]", "A", false}, {"[!0-9]%", "x1", true}, {"[a-]", "-", true},
        {"[%_]", "%", true},    {"[[]", "[", true},     {"[ab", "[ab", true},    {"a[]b", "ab", true},
        {"[!]", "x", true},     {"[z-a]", "m", false},  {"ÅSA", "åsa", true},    {"straße", "STRAßE", true},
        {"ß", "ẞ", true},       {"ß", "ss", false},     {"σ", "Σ", true},        {"ς", "Σ", true},
        {"[À-Ý]", "é", true},   {"[!é]", "É", false},   {"_", "𝒜", true},        {"__", "𝒜", false},
        {"𐐀", "𐐨", true},       {"[𐐀-𐐏]", "𐐨", true},   {"a.c", "abc", false},   {"a+", "aa", false},
        {"(a|b)", "a", false},  {"\\d", "\\d", true},   {"$^", "$^", true},      {"it's%", "IT'S ME", true},
        {"%\n%", "a\nb", true}, {"a%", "b\na", false},
    };
    for (const LikeCase &c : cases) {
        const QString pattern = QString::fromUtf8(c.pattern), text = QString::fromUtf8(c.text);
        // Both sides are bare parameters with no column beside them, and the statement must still
        // run. The count is 0 even for a matching pair because the table has no rows yet.
        const auto bound = cnn.OpenRecordset("SELECT COUNT(*) FROM PatientProfile WHERE ? LIKE ?", {text, pattern});
        EXPECT_EQ(bound->Fields(0).toInt(), 0) << "an empty table matches nothing";
        s_db->AddPatient(1, text);
        const auto rs = cnn.OpenRecordset("SELECT COUNT(*) FROM PatientProfile WHERE PatientName LIKE ?", {pattern});
        EXPECT_EQ(rs->Fields(0).toInt(), c.matches ? 1 : 0) << c.pattern << " on " << c.text;
        // replace works in place, so it gets a copy. Doubling the quote turns it's% into 'it''s%'
        // inside the SQL text.
        QString literal = pattern;
        // For a name that is not Null, NOT … NOT LIKE gives the same answer as LIKE, so this one
        // query tests both the negated operator and a pattern written into the SQL. For [!abc] on
        // A, NOT LIKE is true, the outer NOT makes it false, and the count is 0.
        const auto written = cnn.OpenRecordset("SELECT COUNT(*) FROM PatientProfile WHERE NOT PatientName NOT LIKE '"
                                               + literal.replace("'", "''") + "'");
        EXPECT_EQ(written->Fields(0).toInt(), c.matches ? 1 : 0) << "written " << c.pattern << " on " << c.text;
        // The next case adds its patient under ID 1 again and first expects an empty table.
        cnn.Execute("DELETE FROM PatientProfile");
    }
    s_db->Exec("INSERT INTO PatientProfile (ID, PatientName) VALUES (1, ?)", {QVariant()});
    EXPECT_EQ(cnn.OpenRecordset("SELECT COUNT(*) FROM PatientProfile WHERE PatientName LIKE ?", {"%"})->Fields(0).toInt(), 0)
        << "a Null name matches no pattern";
    // A Null pattern makes the comparison Null, and WHERE keeps only rows for which it is true.
    EXPECT_EQ(cnn.OpenRecordset("SELECT COUNT(*) FROM PatientProfile WHERE City LIKE ?", {QVariant()})->Fields(0).toInt(),
              0);
}

// ---------------------------------------------------------------------------
// Only on a server

class Server : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!testsupport::OnServer())
            GTEST_SKIP() << "runs on the PostgreSQL server only";
        db = std::make_unique<TempDatabase>();
    }
    // A pointer, because the database may only be made once SetUp has found a server; a skipped
    // test leaves it empty.
    std::unique_ptr<TempDatabase> db;
};

TEST_F(Server, RefusalsNameTheServerAndSayWhy)
{
    struct Case
    {
        const char *what;
        // Spoils one thing in otherwise working settings or password, so the refusal can have only
        // that cause.
        std::function<void(engine::ServerSettings &, QString &)> change;
        engine::OpenFault fault;
        const char *says;
    };
    // A wrong password, an unknown user and a role without login all give the same fault and
    // wording.
    const Case cases[] = {
        {"wrong password", [](auto &, QString &password) { password += "x"; }, engine::OpenFault::WrongPassword,
         "refused the user"},
        {"unknown user", [](auto &s, QString &) { s.user += "_nobody"; }, engine::OpenFault::WrongPassword,
         "refused the user"},
        // The certificate is issued for the name, not the address.
        {"name not on the certificate", [](auto &s, QString &) { s.host = "127.0.0.1"; }, engine::OpenFault::Other,
         "could not be trusted"},
        {"nobody listening", [](auto &s, QString &) { s.port = 1; }, engine::OpenFault::Other, "cannot be reached"},
        {"no such database", [](auto &s, QString &) { s.database += "_none"; }, engine::OpenFault::Missing,
         "does not exist"},
        // The server's own text of these names "SSL encryption": no fault of the certificate.
        {"database pg_hba.conf turns away", [](auto &s, QString &) { s.database = "kq_turned_away"; },
         engine::OpenFault::Other, "does not let the user"},
        {"no pg_hba.conf line for an unencrypted connection", [](auto &s, QString &) { s.sslMode = "disable"; },
         engine::OpenFault::Other, "pg_hba.conf"},
        {"a role that may not log in", [](auto &s, QString &) { s.user = "pg_monitor"; },
         engine::OpenFault::WrongPassword, "refused the user"},
    };
    for (const Case &c : cases) {
        // Fresh copies for each case, so one case's change does not reach the next.
        engine::ServerSettings settings = testsupport::server::Program();
        QString password = testsupport::server::ProgramPassword();
        c.change(settings, password);
        engine::Connection connection;
        try {
            connection.OpenServer(settings, password);
            // Reached only when nothing was thrown. ADD_FAILURE records it and lets the remaining
            // cases run, where FAIL would end the test.
            ADD_FAILURE() << c.what << ": connected";
        } catch (const engine::OpenFailure &failure) {
            EXPECT_EQ(failure.fault(), c.fault) << c.what;
            EXPECT_TRUE(failure.description().contains(QString::fromUtf8(c.says))) << c.what << ": " << failure.what();
            EXPECT_TRUE(failure.description().contains(settings.host)) << c.what << ": " << failure.what();
            // Only the certificate case may blame the certificate. The string_view makes this a
            // comparison of text; == on two char pointers would compare addresses.
            if (std::string_view(c.says) != "could not be trusted")
                EXPECT_FALSE(failure.description().contains("could not be trusted")) << c.what << ": " << failure.what();
        }
        EXPECT_FALSE(connection.IsOpen());
    }
}

TEST_F(Server, TheProgramsRoleOnlyReadsAndWritesRows)
{
    db->AddPatient(1, "ALI");
    // Execute returns the number of rows changed, so the 1 shows that the row was really reached.
    EXPECT_EQ(cnn.Execute("UPDATE PatientProfile SET City = ? WHERE ID = 1", {"LAHORE"}), 1);
    EXPECT_EQ(cnn.Execute("DELETE FROM PatientProfile WHERE ID = 1"), 1);
    for (const char *sql : {"DROP TABLE LogBook", "TRUNCATE LogBook", "ALTER TABLE LogBook ADD COLUMN x integer",
                            "CREATE TABLE Notes (x integer)", "CREATE INDEX Sneaky ON LogBook (Advices)",
                            "CREATE SCHEMA Sneaky", "CREATE FUNCTION f() RETURNS int AS 'SELECT 1' LANGUAGE sql"}) {
        const QString failure = FailureOf([&] { cnn.Execute(sql); });
        EXPECT_TRUE(failure.contains("nothing was written") || failure.contains("does not allow"))
            << sql << ": " << failure.toStdString();
    }
    // The same connection must still write after the seven refusals. PostgreSQL rejects every
    // further statement in a failed transaction, so one left open would show here.
    db->AddLog(1, QDate(2014, 3, 1), "REST", false, 1);
    EXPECT_EQ(db->Count("LogBook"), 1);
}

TEST_F(Server, SettingUpTwiceKeepsTheRowsAndChangesOnlyThePassword)
{
    db->AddPatient(1, "ALI");
    const QString newPassword = testsupport::server::ProgramPassword() + "-2";
    engine::pg::InitServer(testsupport::server::Owner(), testsupport::server::OwnerPassword(),
                           testsupport::server::Program().user, newPassword);
    engine::Connection connection;
    // The old password must stop working. The same Connection object is then opened with the new
    // one, so a refused attempt has to leave it usable.
    EXPECT_THROW(connection.OpenServer(testsupport::server::Program(), testsupport::server::ProgramPassword()),
                 engine::OpenFailure);
    connection.OpenServer(testsupport::server::Program(), newPassword);
    EXPECT_EQ(connection.OpenRecordset("SELECT PatientName FROM PatientProfile")->Fields(0).toString(), "ALI");
    // The tests go on with the password they know.
    engine::pg::InitServer(testsupport::server::Owner(), testsupport::server::OwnerPassword(),
                           testsupport::server::Program().user, testsupport::server::ProgramPassword());
    // Here the owner's own name is given as the program's user, which InitServer must refuse.
    EXPECT_THROW(engine::pg::InitServer(testsupport::server::Owner(), testsupport::server::OwnerPassword(),
                                        testsupport::server::Owner().user, "x"),
                 Failure)
        << "the program must not log in as the owner";
}

} // namespace
