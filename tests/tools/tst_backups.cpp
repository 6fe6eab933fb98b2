// The database tool's backups and restore: a damaged copy found and refused,
// every row brought back, never while the program has the file open, and a
// copy cut short by a kill leaves nothing that looks good.
#include "core/backup.h"
#include "core/dailybackup.h"
#include "core/modmain.h"
#include "support/testsupport.h"
#include "tools/admin.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <random>

namespace {

using testsupport::FileBytes;
using testsupport::FingerprintOf;
using testsupport::Password;

class Backups : public ::testing::Test
{
protected:
    Backups()
    {
        for (int i = 1; i <= 20; ++i) {
            db.AddPatient(i, QString("PATIENT %1").arg(i), "FATHER", 20 + i, i % 2, i % 3 == 0, 3000000000.0 + i);
            db.AddLog(i, QDate(2026, 1, i), QString("advice %1 ÄÖ ' \" ;").arg(i), i % 2, i * 12.5);
        }
        QDir().mkpath(folders.first);
    }
    testsupport::TempDatabase db;
    backup::Folders folders{QDir(db.Folder()).filePath("Backups"), true, {}};
    QString CopyOf(const QDate &day) const { return QDir(folders.first).filePath(backup::DailyName(day)); }
};

TEST_F(Backups, ADamagedCopyIsListedAsBadAndRestoreRefusesIt)
{
    ASSERT_EQ(backup::Copy(modMain::cnnMain, CopyOf(QDate(2026, 2, 1))), "");
    ASSERT_EQ(backup::Copy(modMain::cnnMain, CopyOf(QDate(2026, 2, 2))), "");
    testsupport::FlipByte(CopyOf(QDate(2026, 2, 2)));

    const QList<admin::Listed> listed = admin::ListBackups(Password, folders);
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
    EXPECT_NE(admin::Restore(CopyOf(QDate(2026, 2, 2)), db.Path(), Password, aside), "");
    EXPECT_EQ(FileBytes(db.Path()), before) << "Main.mdb is untouched";
    EXPECT_EQ(aside, "");
    EXPECT_EQ(QDir(db.Folder()).entryList(QDir::Files | QDir::Hidden), QStringList({"Main.mdb", "Main.mdb.lock"}));
    modMain::cnnMain.OpenFile(db.Path(), Password);
}

TEST_F(Backups, RestoreBringsBackEveryRowAndKeepsTheCurrentFileAside)
{
    const QString copy = CopyOf(QDate(2026, 2, 1));
    ASSERT_EQ(backup::Copy(modMain::cnnMain, copy), "");
    const QString saved = backup::Fingerprint(modMain::cnnMain);
    db.Exec("DELETE FROM LogBook WHERE id > 5");
    db.Exec("UPDATE PatientProfile SET PatientName = 'CHANGED' WHERE ID = 3");
    db.AddPatient(99, "ADDED LATER");
    const QString changed = backup::Fingerprint(modMain::cnnMain);
    ASSERT_NE(changed, saved);
    modMain::cnnMain.Close();
    const QByteArray current = FileBytes(db.Path());

    QString aside;
    ASSERT_EQ(admin::Restore(copy, db.Path(), Password, aside), "");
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
    ASSERT_TRUE(dailybackup::ProgramStarted(modMain::cnnMain));
    const QByteArray before = FileBytes(db.Path());
    QString aside;
    const QString refused = admin::Restore(copy, db.Path(), Password, aside);
    EXPECT_TRUE(refused.contains("is open in Kestrune Quorvane")) << qPrintable(refused);
    EXPECT_EQ(FileBytes(db.Path()), before);
    dailybackup::ProgramClosing(modMain::cnnMain);

    // And the program does not start on a file being restored.
    backup::FileLock restoring;
    ASSERT_EQ(restoring.Take(db.Path(), backup::FileLock::Exclusive), "");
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
        QThread::usleep(random() % 400000);
        tool.kill();
        tool.waitForFinished();
        if (tool.exitStatus() == QProcess::CrashExit)
            ++cutShort;
        for (const admin::Listed &copy : admin::ListBackups(Password, folders)) {
            if (copy.path == dest) {
                EXPECT_EQ(copy.problem, "") << "round " << round;
                EXPECT_EQ(FingerprintOf(dest), rows) << "round " << round;
            } else {
                EXPECT_FALSE(copy.day.isValid()) << qPrintable(copy.path);
                EXPECT_NE(copy.problem, "") << "an unfinished copy is never listed as good";
            }
        }
        QFile::remove(dest);
    }
    EXPECT_GT(cutShort, 0) << "no kill came before the copy was done";
    // The next backup clears what the cut ones left.
    engine::Connection source;
    source.OpenFile(db.Path(), Password);
    ASSERT_EQ(backup::Copy(source, dest), "");
    backup::Rotate(folders.first);
    EXPECT_EQ(QDir(folders.first).entryList(QDir::Files | QDir::Hidden), QStringList{backup::DailyName(QDate(2026, 3, 1))});
    modMain::cnnMain.OpenFile(db.Path(), Password);
}

} // namespace
