/*
 * Tests the change history: writes must leave entries in the History table, altered entries must
 * be noticed, and deleted visits and patients must come back from it. Each test makes its changes
 * on a fresh TempDatabase through the shared connection modMain::cnnMain, then reads the entries
 * back or asks historychain::Verify for its verdict. WriteOutside opens a second handle on the
 * same file, so that its changes are recorded by the file's triggers but not sealed by the
 * program. As the connection is shared, the TempDatabase has to exist before anything is read or
 * written.
 */
#include "core/engine/engine.h"
#include "core/engine/keyderivation.h"
#include "core/practice/history.h"
#include "core/practice/modmain.h"
#include "support/testsupport.h"
#include "core/engine/historychain.h"
#include <QFile>
#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace testsupport;

namespace {

// A write through the plain SQLCipher library, as the sqlcipher shell
// writes: the file's own triggers, none of the program's.
void WriteOutside(const QString &path, const QString &key, const char *sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // The key has to be set before the first statement touches the file, as SQLCipher cannot read
    // the pages without it.
    ASSERT_EQ(keyderivation::SetKey(db, key), SQLITE_OK);
    // sqlite3_exec runs statements parted by semicolons one after the other, which lets a case
    // pass two updates in one string.
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Relies on Entries listing the oldest first, so the back is the newest. An empty history gives a
// default Entry, because back() on an empty container is undefined.
history::Entry Last(engine::Connection &connection)
{
    const auto all = history::Entries(connection, {});
    return all.empty() ? history::Entry{} : all.back();
}

// One way for a change to reach the file, with the entry expected from it. Table, action and
// command are compared with the newest entry alone, so for a write that leaves several they
// describe the last.
struct WritePath
{
    const char *name;
    std::function<void(TempDatabase &)> write;
    const char *table, *action, *command;
    // True for a write that bypasses the program: its entries are first checked to be unsealed,
    // then the file is reopened to have them sealed.
    bool outside = false;
    // How many entries the write must add, one for each row changed.
    int rows = 1;
};

} // namespace

TEST(History, EachWritePathLeavesItsSealedRow)
{
    const WritePath paths[] = {
        {"routine creates a visit",
         [](TempDatabase &) {
             ASSERT_TRUE(modMain::CreateRecord("LogBook", {"PatientID", "Dated", "Advices", "Status", "Amount"},
                                               {1, QDateTime(QDate(2024, 5, 6), QTime(9, 30)), "REST", true, 250.5}));
         },
         "LogBook", "insert", ""},
        {"routine updates a patient",
         [](TempDatabase &) {
             ASSERT_TRUE(modMain::UpdateRecord("PatientProfile", {{"PatientName", "NEW NAME"}}, 1));
         },
         "PatientProfile", "update", ""},
        {"window deletes a visit", [](TempDatabase &db) { db.Exec("DELETE FROM LogBook WHERE id = 1"); }, "LogBook",
         "delete", ""},
        {"the tool's command",
         [](TempDatabase &db) {
             // The command is set around this one insert and emptied again, so that later writes
             // on the connection are not recorded under it.
             historychain::SetCommand(modMain::cnnMain, "import");
             db.AddPatient(2, "SECOND");
             historychain::SetCommand(modMain::cnnMain, "");
         },
         "PatientProfile", "insert", "import"},
        {"another program",
         [](TempDatabase &db) {
             // Each update changes one row, hence two entries: the patient and the visit added
             // before are 1 and 2, these are 3 and 4, and the LogBook one is the last.
             WriteOutside(db.Path(), modMain::cnnMain.Key(),
                          "UPDATE PatientProfile SET City = 'X'; UPDATE LogBook SET Amount = 1 WHERE id = 1");
         },
         "LogBook", "update", "", true, 2},
    };
    for (const WritePath &path : paths) {
        SCOPED_TRACE(path.name);
        TempDatabase db;
        db.AddPatient(1, "FIRST");
        db.AddLog(1, QDate(2024, 5, 1), "CHECK", false, 100);
        // Taken after the patient and visit are added, so that only the entries of the write under
        // test are counted.
        const qint64 before = Last(modMain::cnnMain).seq;
        path.write(db);
        if (path.outside) {
            // Sealed when the program opens the file next.
            auto rs = modMain::cnnMain.OpenRecordset("SELECT Hash FROM History ORDER BY Seq DESC LIMIT 1");
            EXPECT_TRUE(rs->Fields(0).isNull());
            EXPECT_EQ(historychain::Verify(modMain::cnnMain).unsealed, path.rows);
            // The key is read while the connection is still open, since OpenFile needs it again
            // for the encrypted file.
            const QString key = modMain::cnnMain.Key();
            modMain::cnnMain.Close();
            modMain::cnnMain.OpenFile(db.Path(), key);
        }
        const history::Entry last = Last(modMain::cnnMain);
        EXPECT_EQ(last.seq, before + path.rows);
        EXPECT_EQ(last.table, path.table);
        EXPECT_EQ(last.action, path.action);
        EXPECT_EQ(last.command, path.command);
        EXPECT_EQ(last.who, path.outside ? QString("outside the program") : historychain::Writer());
        // An insert has no earlier row and a delete no later one; an update must carry both.
        EXPECT_EQ(last.before.isEmpty(), last.action == QLatin1String("insert"));
        EXPECT_EQ(last.after.isEmpty(), last.action == QLatin1String("delete"));
        const historychain::Verdict verdict = historychain::Verify(modMain::cnnMain);
        EXPECT_EQ(verdict.firstBroken, 0) << verdict.why.toStdString();
        EXPECT_EQ(verdict.unsealed, 0);
        // Holds only if sealing reaches the newest entry: 3 for the cases that write one row, 4
        // for the outside write.
        EXPECT_EQ(verdict.sealed, last.seq);
    }
}

// Column types must survive too: Gender and Married are compared with JSON booleans, so a stored 0
// or 1 would fail. The phone number is read as a double because 3001234567 does not fit a 32-bit
// int.
TEST(History, RowsKeepTheWholeRowAsJson)
{
    TempDatabase db;
    db.AddPatient(7, "NAME", "FATHER", 41.5, false, true, 3001234567.0, "CITY");
    const history::Entry e = Last(modMain::cnnMain);
    EXPECT_EQ(e.after.value("ID").toInt(), 7);
    EXPECT_EQ(e.after.value("Age").toDouble(), 41.5);
    EXPECT_EQ(e.after.value("Gender"), QJsonValue(false));
    EXPECT_EQ(e.after.value("Married"), QJsonValue(true));
    EXPECT_EQ(e.after.value("CellNo").toDouble(), 3001234567.0);
    EXPECT_EQ(e.after.value("City").toString(), "CITY");

    // Texts that JSON must escape come back as they were.
    const QString awkward = QString("A \"B\" \\ C\r\nD\tE") + QChar(1) + "F";
    const int visit = db.AddLog(7, QDate(2024, 2, 29), awkward, true, 0);
    const history::Entry v = Last(modMain::cnnMain);
    EXPECT_EQ(v.rowKey, visit);
    EXPECT_EQ(v.after.value("Advices").toString(), awkward);
    EXPECT_EQ(v.after.value("Status"), QJsonValue(true));
    // Only the start is compared, so a time of day after the date makes no difference.
    EXPECT_TRUE(v.after.value("Dated").toString().startsWith("2024-02-29"));
}

// The inserts of A, B and C are entries 1 to 3 and the change of city is entry 4. Each case alters
// one of the first three from outside, and Verify must name the earliest entry that no longer
// fits.
TEST(History, VerifyNamesTheFirstRowThatDoesNotFit)
{
    struct Case
    {
        const char *name;
        const char *sql;
        // The Seq to be reported, not always the one altered: with entry 2 deleted, entry 3 is the
        // first whose link to its predecessor fails.
        qint64 broken;
    };
    const Case cases[] = {
        {"a row's content changed", "UPDATE History SET After = replace(After, 'B', 'X') WHERE Seq = 2", 2},
        {"who changed", "UPDATE History SET Who = 'someone@else' WHERE Seq = 3", 3},
        {"a row removed", "DELETE FROM History WHERE Seq = 2", 3},
        {"a hash replaced", "UPDATE History SET Hash = lower(hex(randomblob(32))) WHERE Seq = 1", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDatabase db;
        db.AddPatient(1, "A");
        db.AddPatient(2, "B");
        db.AddPatient(3, "C");
        db.Exec("UPDATE PatientProfile SET City = 'OTHER' WHERE ID = 3");
        // The chain must be whole before it is altered, or a break found afterwards would prove
        // nothing about the case.
        ASSERT_EQ(historychain::Verify(modMain::cnnMain).firstBroken, 0);
        WriteOutside(db.Path(), modMain::cnnMain.Key(), c.sql);
        const historychain::Verdict verdict = historychain::Verify(modMain::cnnMain);
        EXPECT_EQ(verdict.firstBroken, c.broken);
    }
}

TEST(History, RestoreVisitKeepsItsIdAndRefusesWhenTheIdIsBack)
{
    TempDatabase db;
    db.AddPatient(1, "A");
    const int kept = db.AddLog(1, QDate(2024, 5, 1), "FIRST", true, 100);
    const int deleted = db.AddLog(1, QDate(2024, 5, 2), "SECOND", false, 250.5);
    db.Exec("DELETE FROM LogBook WHERE id = ?", {deleted});
    const auto visits = history::DeletedVisits(modMain::cnnMain, 1);
    ASSERT_EQ(visits.size(), 1u);
    // Deleted visits are listed by patient, so another patient's list stays empty.
    EXPECT_TRUE(history::DeletedVisits(modMain::cnnMain, 2).empty());
    // The visit goes back under its old id, which is why the query below can look it up by the
    // deleted one.
    history::RestoreVisit(modMain::cnnMain, visits.front());
    auto rs = modMain::cnnMain.OpenRecordset("SELECT PatientID, Dated, Advices, Status, Amount FROM LogBook WHERE id = ?",
                                             {deleted});
    ASSERT_FALSE(rs->AtEnd());
    EXPECT_EQ(rs->Fields(1).toDate(), QDate(2024, 5, 2));
    EXPECT_EQ(rs->Fields(2).toString(), "SECOND");
    EXPECT_EQ(rs->Fields(3).toBool(), false);
    EXPECT_EQ(rs->Fields(4).toDouble(), 250.5);
    EXPECT_TRUE(history::DeletedVisits(modMain::cnnMain, 1).empty());
    // Insert, delete and the insert made by the restore give three entries; the visit left alone
    // has just its first.
    EXPECT_EQ(history::VisitHistory(modMain::cnnMain, deleted).size(), 3u);
    EXPECT_EQ(history::VisitHistory(modMain::cnnMain, kept).size(), 1u);

    // The list was read before the restore, so it still offers the same deletion although the id
    // is now in use.
    const QString refused = FailureOf([&] { history::RestoreVisit(modMain::cnnMain, visits.front()); });
    EXPECT_TRUE(refused.contains("is in the log book again")) << refused.toStdString();
    // Still three: a refused restore must leave no entry of its own.
    EXPECT_EQ(history::VisitHistory(modMain::cnnMain, deleted).size(), 3u);
}

// Serial 5 is used by two patients in turn. While the second holds it, undeleting is refused with
// that patient's name; once the second is deleted as well, the history has two deletions of serial
// 5 to choose from.
TEST(History, UndeletePatientRefusedWhileTheSerialIsTaken)
{
    TempDatabase db;
    db.AddPatient(5, "FIVE", "FATHER", 30, true, false, 3001234567.0, "TOWN");
    db.Exec("DELETE FROM PatientProfile WHERE ID = 5");
    db.AddPatient(5, "SOMEONE ELSE");
    const QString refused = FailureOf([] { history::UndeletePatient(modMain::cnnMain, 5); });
    EXPECT_TRUE(refused.contains("SOMEONE ELSE")) << refused.toStdString();
    db.Exec("DELETE FROM PatientProfile WHERE ID = 5");
    // The latest deletion is the one put back.
    history::UndeletePatient(modMain::cnnMain, 5);
    EXPECT_EQ(modMain::cnnMain.OpenRecordset("SELECT PatientName FROM PatientProfile WHERE ID = 5")->Fields(0).toString(),
              "SOMEONE ELSE");
    // Serial 9 was never used, so there is nothing to put back and the call must fail rather than
    // do nothing.
    EXPECT_TRUE(FailureOf([] { history::UndeletePatient(modMain::cnnMain, 9); }).contains("no deletion"));
}
