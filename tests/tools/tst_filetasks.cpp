// The database tool: create, backup, check, change-password.
#include "core/engine/engine.h"
#include "core/practice/modmain.h"
#include "support/testsupport.h"
#include "tools/filetasks.h"
#include "tools/historycommands.h"
#include "core/engine/historychain.h"
#include "core/filecare/dailycopies.h"
#include "core/filecare/locks.h"
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Runs the file tasks and the history commands on real database files. Each test gets its own
// temporary directory and a path in it where no file stands yet, so it begins with Create and
// works on from that file. The tasks answer with a text: an empty one means done, anything else
// says why not, hence the comparisons with "". What a task left behind is then read back through
// Check, an engine connection or the raw bytes.
class Admin : public ::testing::Test
{
protected:
    testsupport::LocaleScope locale{QLocale(QLocale::English, QLocale::UnitedStates)};
    QTemporaryDir dir;
    // Built from dir, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    QString path = dir.filePath("Main.mdb");
};

TEST_F(Admin, CreateWritesTheSchemaAndNeverOverwrites)
{
    ASSERT_EQ(filetasks::Create(path, "pw one", false), "");
    QStringList report;
    EXPECT_EQ(filetasks::Check(path, "pw one", report), "");

    // The bytes are kept before the second Create, so that its refusal can be shown to leave the
    // file exactly as it was.
    const QByteArray before = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    EXPECT_NE(filetasks::Create(path, "other", true), "");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    EXPECT_FALSE(QFile::exists(path + ".creating"));
    EXPECT_NE(filetasks::Create(dir.filePath("x.mdb"), "", false), "") << "an empty password is refused";
}

TEST_F(Admin, DemoDataIsReadableByTheRoutines)
{
    ASSERT_EQ(filetasks::Create(path, "pw", true), "");
    // The modMain routines below take no connection; they are given this shared one, which has to
    // be open on the file first.
    modMain::cnnMain.OpenFile(path, "pw");
    EXPECT_EQ(modMain::LookupValue("MAX(id)", "PatientProfile"), "5");
    EXPECT_EQ(modMain::LookupValueById("PatientName", "PatientProfile", 3), "SARA O'BRIEN");
    EXPECT_NE(modMain::TodayReportCaption(), "0000/=");
    auto rs = modMain::OpenRecordset("SELECT * FROM LogBook WHERE PatientID=?", {qint64(1)});
    EXPECT_GT(rs->RecordCount(), 0);
    // cnnMain outlives the test, so it is closed before the fixture removes the directory with the
    // file.
    modMain::cnnMain.Close();
}

TEST_F(Admin, BackupIsAVerifiedEncryptedCopy)
{
    ASSERT_EQ(filetasks::Create(path, "pw", true), "");
    const QString copy = dir.filePath("copy.mdb");
    ASSERT_EQ(filetasks::Backup(path, "pw", copy), "");
    QStringList report;
    EXPECT_EQ(filetasks::Check(copy, "pw", report), "");
    engine::Connection c;
    EXPECT_THROW(c.OpenFile(copy, "wrong"), engine::OpenFailure);
    // The same object opens the copy after the failed try, so a wrong password must leave the
    // connection usable.
    c.OpenFile(copy, "pw");
    EXPECT_EQ(c.OpenRecordset("SELECT COUNT(*) FROM LogBook")->Fields(0).toInt(), 9);
    EXPECT_NE(filetasks::Backup(path, "pw", copy), "") << "an existing file is never overwritten";
}

TEST_F(Admin, CheckFindsAFlippedByte)
{
    ASSERT_EQ(filetasks::Create(path, "pw", true), "");
    testsupport::FlipByte(path);
    QStringList report;
    // The password is the right one, so the complaint can only come from the changed byte.
    EXPECT_NE(filetasks::Check(path, "pw", report), "");
}

TEST_F(Admin, ChangePasswordNeedsTheOldOne)
{
    ASSERT_EQ(filetasks::Create(path, "old", false), "");
    const backup::Folders none{dir.filePath("Backups"), true, {}};
    QStringList notReencrypted;
    EXPECT_NE(filetasks::ChangePassword(path, "wrong", "new", none, notReencrypted), "");
    {
        // The running program's lock: the file is left as it is.
        backup::FileLock program;
        // A shared lock is enough to hold the change off. It lasts until the end of this block,
        // which is why the same call succeeds right after it.
        ASSERT_EQ(program.Take(path, backup::FileLock::Shared), "");
        EXPECT_TRUE(
            filetasks::ChangePassword(path, "old", "new", none, notReencrypted).contains("close the program first"));
    }
    ASSERT_EQ(filetasks::ChangePassword(path, "old", "new", none, notReencrypted), "");
    engine::Connection c;
    EXPECT_THROW(c.OpenFile(path, "old"), engine::OpenFailure);
    c.OpenFile(path, "new");
}

} // namespace

// The history's tool: the listing, and --verify held against a copy.
TEST_F(Admin, HistoryVerifyCatchesAChainRewrittenAfterACopy)
{
    ASSERT_EQ(filetasks::Create(path, "pw", true), "");
    const QString copy = dir.filePath("copy.mdb");
    ASSERT_EQ(filetasks::Backup(path, "pw", copy), "");
    engine::Connection connection;
    connection.OpenFile(path, "pw");
    const auto head = historycommands::CopyHead(copy, connection.Key());
    ASSERT_TRUE(head);
    EXPECT_EQ(*head, historychain::Head(connection));

    QString problem;
    historycommands::VerifyReport(connection, {{copy, *head}}, problem);
    EXPECT_EQ(problem, "");

    const std::vector<history::Entry> entries = history::Entries(connection, {});
    const QString text = historycommands::Listing(entries, "text");
    EXPECT_EQ(text.count('\n'), qsizetype(entries.size())) << "one change a line";
    EXPECT_TRUE(text.contains("patient 3 added:")) << qPrintable(text);
    // The csv has one line more than there are entries: 3 entries give 3 line ends as text and 4
    // as csv.
    EXPECT_EQ(historycommands::Listing(entries, "csv").count("\r\n"), qsizetype(entries.size() + 1));
    EXPECT_THROW(historycommands::Listing(entries, "xml"), Failure);

    // Whoever has the password may rewrite the whole chain consistently;
    // the copy still names it.
    connection.Execute("DELETE FROM History WHERE Seq = ?", {historychain::Head(connection).first});
    connection.Execute("UPDATE History SET Hash = NULL");
    connection.Close();
    connection.OpenFile(path, "pw");
    // The newest row is gone and every hash was cleared, yet after reopening the chain is whole in
    // itself. Verify alone therefore cannot tell the rewriting.
    EXPECT_EQ(historychain::Verify(connection).firstBroken, 0);
    // The head was noted before the rewriting and names the row that was deleted, so the
    // comparison with the copy is what brings the problem out.
    const QString report = historycommands::VerifyReport(connection, {{copy, *head}}, problem);
    EXPECT_TRUE(problem.contains("was rewritten after that copy")) << qPrintable(report);
}
