// The database tool's backups and restore: a damaged copy found and refused,
// every row brought back, never while the program has the file open, and a
// copy cut short by a kill leaves nothing that looks good.
#include "core/filecare/dailybackup.h"
#include "core/engine/keyderivation.h"
#include "core/practice/modmain.h"
#include "support/testsupport.h"
#include "tools/filetasks.h"
#include "core/filecare/check.h"
#include "core/filecare/copy.h"
#include "core/filecare/dailycopies.h"
#include "core/filecare/locks.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <random>
#include <sqlite3.h>

namespace {

using testsupport::FileBytes;
using testsupport::FingerprintOf;
using testsupport::Password;

// Outcome of one run of the tool. A status of -1 stands for a run with no exit code of its own,
// such as a crash, so it can't be mistaken for the 0 or 1 the tests expect.
struct ToolRun
{
    int status = -1;
    QString out, errors;
};

// Runs the real tool as a separate process and answers its password prompts in order, one entry of
// lines for each. Tests that work on the fixture's own file close modMain::cnnMain first and
// reopen it afterwards.
ToolRun RunTool(const QStringList &arguments, const QStringList &lines)
{
    QProcess tool;
    tool.start(KQ_ADMIN, arguments + QStringList{"--password-stdin"});
    tool.write((lines.join('\n') + '\n').toUtf8());
    // Ends the tool's standard input, so a prompt for more lines than were given meets end of
    // input instead of waiting out the two minutes.
    tool.closeWriteChannel();
    if (!tool.waitForFinished(120000))
        tool.kill();
    return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
            QString::fromUtf8(tool.readAllStandardOutput()), QString::fromUtf8(tool.readAllStandardError())};
}

// Gives each test an open database of 20 patients and 20 log rows and an empty folder for copies.
// Tests make their copies in it under daily names, because the listing takes a copy's day from its
// file name.
class Backups : public ::testing::Test
{
protected:
    Backups()
    {
        for (int i = 1; i <= 20; ++i) {
            db.AddPatient(i, QString("PATIENT %1").arg(i), "FATHER", 20 + i, i % 2, i % 3 == 0, 3000000000.0 + i);
            // The advice mixes non-ASCII letters, both kinds of quote and a semicolon, so a copy
            // that mangled text or quoting would change the fingerprint the tests compare.
            db.AddLog(i, QDate(2026, 1, i), QString("advice %1 ÄÖ ' \" ;").arg(i), i % 2, i * 12.5);
        }
        QDir().mkpath(folders.first);
    }
    testsupport::TempDatabase db;
    // Must stay declared after db: members are initialised in the order of declaration, and this
    // path is built from db's folder.
    backup::Folders folders{QDir(db.Folder()).filePath("Backups"), true, {}};
    QString CopyOf(const QDate &day) const { return QDir(folders.first).filePath(backup::DailyName(day)); }
};

TEST_F(Backups, ADamagedCopyIsListedAsBadAndRestoreRefusesIt)
{
    ASSERT_EQ(backup::Copy(modMain::cnnMain, CopyOf(QDate(2026, 2, 1))), "");
    ASSERT_EQ(backup::Copy(modMain::cnnMain, CopyOf(QDate(2026, 2, 2))), "");
    // Damages the newer copy only, so the same listing has to tell a bad file from a good one.
    testsupport::FlipByte(CopyOf(QDate(2026, 2, 2)));

    const QList<filetasks::Listed> listed = filetasks::ListBackups(Password, folders);
    // The listing runs from the newest day to the oldest, so index 0 is 2 February, the damaged
    // copy, and index 1 is 1 February.
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].day, QDate(2026, 2, 2));
    EXPECT_NE(listed[0].problem, "") << "the damaged copy is found";
    EXPECT_EQ(listed[1].day, QDate(2026, 2, 1));
    EXPECT_EQ(listed[1].problem, "");
    EXPECT_EQ(listed[1].size, QFileInfo(CopyOf(QDate(2026, 2, 1))).size());
    EXPECT_TRUE(listed[1].report.contains("LogBook: 20 rows")) << qPrintable(listed[1].report.join("; "));

    modMain::cnnMain.Close();
    const QByteArray before = FileBytes(db.Path());
    QString aside;
    EXPECT_NE(filetasks::Restore(CopyOf(QDate(2026, 2, 2)), db.Path(), Password, aside), "");
    EXPECT_EQ(FileBytes(db.Path()), before) << "Main.mdb is untouched";
    // An empty aside means the refusal came before the current file was moved, so there is nothing
    // to put back.
    EXPECT_EQ(aside, "");
    // Hidden files are included so that a half-written restore copy would show up here. The
    // Backups folder doesn't count, as only files are listed.
    EXPECT_EQ(QDir(db.Folder()).entryList(QDir::Files | QDir::Hidden), QStringList({"Main.mdb", "Main.mdb.lock"}));
    modMain::cnnMain.OpenFile(db.Path(), Password);
}

// After change-password every listed copy opens with the new password and
// none with the old (it may have leaked); a copy of an earlier password is
// named, listed as such, and restored with its own password.
TEST_F(Backups, ChangePasswordReencryptsEveryCopy)
{
    ASSERT_EQ(backup::Copy(modMain::cnnMain, CopyOf(QDate(2026, 2, 1))), "");
    ASSERT_EQ(backup::Copy(modMain::cnnMain, CopyOf(QDate(2026, 2, 2))), "");
    // A copy with the current password but the old key derivation. It has to be re-encrypted like
    // the others and gets today's parameters on the way, which the loop below checks.
    testsupport::MakeOldStyleFile(CopyOf(QDate(2026, 1, 31)), Password);
    const QString earlier = CopyOf(QDate(2026, 1, 1));
    const char *earlierPassword = "an-Earlier-password-1999";
    testsupport::MakeOldStyleFile(earlier, earlierPassword);
    // Taken while the connection is still open; it is later compared with a re-encrypted copy to
    // show that changing the password altered no row.
    const QString rows = backup::Fingerprint(modMain::cnnMain);
    modMain::cnnMain.Close();

    const char *newPassword = "copper-Meadow-lantern-58";
    QStringList notReencrypted;
    ASSERT_EQ(filetasks::ChangePassword(db.Path(), Password, newPassword, folders, notReencrypted), "");
    // Four copies exist and three share the current password, so just the one from 1 January is
    // reported. That isn't a failure: ChangePassword still returns an empty string.
    ASSERT_EQ(notReencrypted.size(), 1) << qPrintable(notReencrypted.join('\n'));
    EXPECT_TRUE(notReencrypted[0].startsWith(QDir::toNativeSeparators(earlier))) << qPrintable(notReencrypted[0]);

    for (const QDate &day : {QDate(2026, 2, 1), QDate(2026, 2, 2), QDate(2026, 1, 31)}) {
        engine::Connection old;
        EXPECT_THROW(old.OpenFile(CopyOf(day), Password), engine::OpenFailure) << qPrintable(CopyOf(day));
        EXPECT_EQ(keyderivation::ParamsOf(keyderivation::SaltOf(CopyOf(day))), keyderivation::ForNewFiles());
    }
    EXPECT_EQ(FingerprintOf(CopyOf(QDate(2026, 2, 2)), newPassword), rows);
    // Still the four files from before: re-encrypting replaces each copy and leaves no temporary
    // file beside it, hidden ones included.
    EXPECT_EQ(QDir(folders.first).entryList(QDir::Files | QDir::Hidden).size(), 4) << "no leftovers";

    const QList<filetasks::Listed> listed = filetasks::ListBackups(newPassword, folders);
    ASSERT_EQ(listed.size(), 4);
    for (const filetasks::Listed &copy : listed)
        EXPECT_EQ(copy.otherPassword, copy.path == earlier) << qPrintable(copy.path + ": " + copy.problem);
    // The last entry is the oldest copy, 1 January, the one with the other password. It carries a
    // problem text as well as the otherPassword flag.
    EXPECT_EQ(listed.constLast().problem.isEmpty(), false);
    EXPECT_EQ(listed[0].problem, "");

    // The tool's restore says so and asks for the copy's own password.
    const ToolRun restored = RunTool({"restore", earlier, "--file", db.Path()}, {newPassword, earlierPassword});
    ASSERT_EQ(restored.status, 0) << qPrintable(restored.errors);
    EXPECT_TRUE(restored.errors.contains("was made with another password")) << qPrintable(restored.errors);
    EXPECT_TRUE(restored.out.contains("It now opens with the copy's password")) << qPrintable(restored.out);
    // The restored file keeps the copy's password, so the new one set above no longer opens
    // Main.mdb.
    modMain::cnnMain.OpenFile(db.Path(), earlierPassword);
    // The old-style file holds one patient and the fixture's database 20, so a count of 1 proves
    // that the earlier copy really took its place.
    EXPECT_EQ(db.Count("PatientProfile"), 1);
}

TEST_F(Backups, RestoreBringsBackEveryRowAndKeepsTheCurrentFileAside)
{
    const QString copy = CopyOf(QDate(2026, 2, 1));
    ASSERT_EQ(backup::Copy(modMain::cnnMain, copy), "");
    const QString saved = backup::Fingerprint(modMain::cnnMain);
    // One delete, one update and one insert, so the restore has to undo each kind of change.
    db.Exec("DELETE FROM LogBook WHERE id > 5");
    db.Exec("UPDATE PatientProfile SET PatientName = 'CHANGED' WHERE ID = 3");
    db.AddPatient(99, "ADDED LATER");
    const QString changed = backup::Fingerprint(modMain::cnnMain);
    // Guards the test itself: if the edits left the fingerprint as it was, the comparison after
    // the restore would prove nothing.
    ASSERT_NE(changed, saved);
    modMain::cnnMain.Close();
    // Read after the connection is closed, so nothing can still write to the file between this
    // snapshot and the restore that moves it aside.
    const QByteArray current = FileBytes(db.Path());

    QString aside;
    ASSERT_EQ(filetasks::Restore(copy, db.Path(), Password, aside), "");
    EXPECT_EQ(FileBytes(db.Path()), FileBytes(copy)) << "the copy is put back byte for byte";
    EXPECT_EQ(FingerprintOf(db.Path()), saved) << "every row and value as it was when copied";
    EXPECT_TRUE(aside.startsWith(db.Path() + ".before-restore-")) << qPrintable(aside);
    EXPECT_EQ(FileBytes(aside), current) << "the former file is kept aside";
    modMain::cnnMain.OpenFile(db.Path(), Password);
    EXPECT_EQ(db.Count("LogBook"), 20);
    EXPECT_EQ(modMain::LookupValueById("PatientName", "PatientProfile", 3), "PATIENT 3");
}

TEST_F(Backups, RestoreNeverWhileTheProgramHasTheFileOpen)
{
    const QString copy = CopyOf(QDate(2026, 2, 1));
    ASSERT_EQ(backup::Copy(modMain::cnnMain, copy), "");
    // Marks the file as in use by the program. Restore is refused because of this mark, which
    // ProgramClosing takes away again below.
    ASSERT_TRUE(dailybackup::ProgramStarted(modMain::cnnMain));
    const QByteArray before = FileBytes(db.Path());
    QString aside;
    const QString refused = filetasks::Restore(copy, db.Path(), Password, aside);
    EXPECT_TRUE(refused.contains("is open in Kestrune Quorvane")) << qPrintable(refused);
    EXPECT_EQ(FileBytes(db.Path()), before);
    dailybackup::ProgramClosing(modMain::cnnMain);

    // And the program does not start on a file being restored.
    backup::FileLock restoring;
    // Succeeds although modMain::cnnMain is still open, because ProgramClosing has given up the
    // program's hold on the file. The lock lasts until restoring goes out of scope, so it covers
    // the second start.
    ASSERT_EQ(restoring.Take(db.Path(), backup::FileLock::Exclusive), "");
    // Has to exist before ProgramStarted is called, since the refusal is told through a message
    // and ProgramStarted itself only returns false.
    testsupport::MessageRecorder messages;
    EXPECT_FALSE(dailybackup::ProgramStarted(modMain::cnnMain));
    ASSERT_EQ(messages.messages.size(), 1);
    EXPECT_TRUE(messages.Last().text.contains("is being restored")) << qPrintable(messages.Last().text);
}

// The tool's backup is killed at random moments: a file under the copy's name
// is always a good copy, and the listing calls anything left over unfinished.
TEST_F(Backups, ACopyCutShortLeavesNothingThatLooksGood)
{
    const QString rows = backup::Fingerprint(modMain::cnnMain);
    modMain::cnnMain.Close();
    const QString dest = CopyOf(QDate(2026, 3, 1));
    std::mt19937 random(std::random_device{}());
    int cutShort = 0;
    for (int round = 0; round < 12; ++round) {
        QProcess tool;
        tool.start(KQ_ADMIN, {"backup", dest, "--file", db.Path(), "--password-stdin"});
        ASSERT_TRUE(tool.waitForStarted());
        tool.write(QByteArray(Password) + "\n");
        tool.closeWriteChannel();
        // Waits between 0 and just under 0.4 seconds, so that over the 12 rounds kills can land
        // before, during or after the writing of the copy.
        QThread::usleep(random() % 400000);
        tool.kill();
        tool.waitForFinished();
        // A tool that finished before the kill reports a normal exit and isn't counted as cut
        // short.
        if (tool.exitStatus() == QProcess::CrashExit)
            ++cutShort;
        // Either outcome of the kill is accepted. The copy may be absent, but if its name exists
        // it must be complete; other entries are leftovers, which have no valid day and must carry
        // a problem.
        for (const filetasks::Listed &copy : filetasks::ListBackups(Password, folders)) {
            if (copy.path == dest) {
                EXPECT_EQ(copy.problem, "") << "round " << round;
                EXPECT_EQ(FingerprintOf(dest), rows) << "round " << round;
            } else {
                EXPECT_FALSE(copy.day.isValid()) << qPrintable(copy.path);
                EXPECT_NE(copy.problem, "") << "an unfinished copy is never listed as good";
            }
        }
        // Removes just the finished copy, so the next round can't pass on an old one. Leftovers of
        // killed runs stay and pile up for the cleanup check at the end.
        QFile::remove(dest);
    }
    // If each run had finished before its kill, the loop would have tested no interruption at all.
    EXPECT_GT(cutShort, 0) << "no kill came before the copy was done";
    // The next backup clears what the cut ones left.
    engine::Connection source;
    source.OpenFile(db.Path(), Password);
    ASSERT_EQ(backup::Copy(source, dest), "");
    backup::Rotate(folders.first);
    // After a full copy and a rotation the folder holds that one copy; hidden files are listed
    // too, so a remaining leftover fails the comparison.
    EXPECT_EQ(QDir(folders.first).entryList(QDir::Files | QDir::Hidden),
              QStringList{backup::DailyName(QDate(2026, 3, 1))});
    modMain::cnnMain.OpenFile(db.Path(), Password);
}

// The tool's new passwords: one that would fall quickly is refused with why
// and what would do, and nothing is made; a good one gets today's key
// derivation (the real cost, here once). An old, weaker password still opens
// its file, and check says it is weak.
TEST(ToolPasswords, AWeakNewPasswordIsRefusedAndAnOldOneNamedWeak)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Main.mdb");
    const ToolRun weak = RunTool({"create", "--file", path}, {"Summer2026!"});
    EXPECT_EQ(weak.status, 1);
    EXPECT_TRUE(weak.errors.contains("the password is too easy to guess")) << qPrintable(weak.errors);
    EXPECT_TRUE(weak.errors.contains("Use four or more unrelated words")) << qPrintable(weak.errors);
    EXPECT_FALSE(QFile::exists(path));

    ToolRun made = RunTool({"create", "--file", path}, {Password});
    ASSERT_EQ(made.status, 0) << qPrintable(made.errors);
    made = RunTool({"check", "--file", path}, {Password});
    EXPECT_EQ(made.status, 0) << qPrintable(made.errors);
    EXPECT_TRUE(made.out.contains("key derivation: Argon2id, 128 MiB, 4 passes, 2 lanes")) << qPrintable(made.out);
    EXPECT_TRUE(made.out.contains("password: strong enough")) << qPrintable(made.out);
    // The first line is the current password and the second the new one. The refusal therefore
    // concerns the new password, as the check above accepted the current one.
    const ToolRun change = RunTool({"change-password", "--file", path}, {Password, "password123"});
    EXPECT_EQ(change.status, 1);
    EXPECT_TRUE(change.errors.contains("too easy to guess")) << qPrintable(change.errors);

    const QString old = dir.filePath("Old.mdb");
    // Written by the test helper and not by the tool, because create would refuse a password this
    // weak.
    testsupport::MakeOldStyleFile(old, "s3cret-Pass");
    const ToolRun checked = RunTool({"check", "--file", old}, {"s3cret-Pass"});
    // A weak password is only reported: the file opens and check still ends with 0.
    EXPECT_EQ(checked.status, 0) << qPrintable(checked.errors);
    EXPECT_TRUE(checked.out.contains("password: weak: the password is too easy to guess")) << qPrintable(checked.out);
    EXPECT_TRUE(checked.out.contains("key derivation: PBKDF2-HMAC-SHA1, 64,000 rounds")) << qPrintable(checked.out);
}

// The raw key printed for a recovery opens the file in a plain SQLCipher
// connection, as the sqlcipher shell would; a wrong password prints nothing.
TEST(ToolPasswords, TheKeyShownOpensTheFileWithPlainSqlcipher)
{
    testsupport::TempDatabase db;
    db.AddPatient(7, "SEVEN");
    modMain::cnnMain.Close();
    const ToolRun wrong = RunTool({"show-key", "--file", db.Path()}, {"not-the-Password-at-all"});
    EXPECT_EQ(wrong.status, 1);
    // Standard output must stay empty on failure, since a caller may take whatever is printed
    // there as the key.
    EXPECT_EQ(wrong.out, "");
    const ToolRun shown = RunTool({"show-key", "--file", db.Path()}, {Password});
    ASSERT_EQ(shown.status, 0) << qPrintable(shown.errors);
    const QByteArray key = shown.out.trimmed().toUtf8();
    EXPECT_TRUE(keyderivation::IsRawKey(QString::fromUtf8(key))) << key.constData();
    sqlite3 *handle = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(db.Path()).constData(), &handle, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    const QByteArray sql = "PRAGMA key = \"" + key + "\"; SELECT count(*) FROM PatientProfile;";
    EXPECT_EQ(sqlite3_exec(handle, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(handle);
    modMain::cnnMain.OpenFile(db.Path(), Password);
}

} // namespace
