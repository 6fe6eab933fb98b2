// The daily backup: copies made, verified and rotated as days pass, and the
// backup folder missing, read-only or full.
#include "core/backup.h"
#include "core/clock.h"
#include "core/dailybackup.h"
#include "core/keyderivation.h"
#include "core/modmain.h"
#include "support/testsupport.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using testsupport::FileBytes;
using testsupport::FingerprintOf;
using testsupport::Password;

QStringList Names(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

class DailyBackup : public ::testing::Test
{
protected:
    ~DailyBackup() override { SetTodayForTesting(std::nullopt); }
    testsupport::TempDatabase db;
    testsupport::MessageRecorder messages;
    QString Backups() const { return QDir(db.Folder()).filePath("Backups"); }
};

// The program started and closed once a day for a month and a half: each
// day's copy holds the rows of that day's start, and the folder keeps the
// last 7 days, the newest copy of each of the last 4 weeks and of each month.
TEST_F(DailyBackup, AMonthOfStartsLeavesVerifiedCopiesRotated)
{
    db.AddPatient(1, "AHMED");
    for (QDate day(2026, 1, 1); day <= QDate(2026, 2, 15); day = day.addDays(1)) {
        SetTodayForTesting(day);
        const QString fingerprintAtStart = backup::Fingerprint(modMain::cnnMain);
        ASSERT_TRUE(dailybackup::ProgramStarted(modMain::cnnMain));
        // A visit saved while the copy is being made, on the window's thread.
        db.AddLog(1, day, "visit of " + day.toString(Qt::ISODate), false, 100);
        const QString fingerprintAfterSave = backup::Fingerprint(modMain::cnnMain);
        dailybackup::ProgramClosing(modMain::cnnMain);
        QCoreApplication::processEvents();
        ASSERT_TRUE(messages.messages.isEmpty()) << qPrintable(messages.Last().text);
        const QString copy = QDir(Backups()).filePath(backup::DailyName(day));
        ASSERT_TRUE(QFile::exists(copy)) << qPrintable(day.toString(Qt::ISODate));
        // The copy holds the rows as they were before or after the save, never half of it.
        if (day.day() % 10 == 0) {
            const QString copied = FingerprintOf(copy);
            EXPECT_TRUE(copied == fingerprintAtStart || copied == fingerprintAfterSave) << qPrintable(copied);
        }
    }
    QStringList report;
    EXPECT_EQ(backup::CheckFile(QDir(Backups()).filePath("Main-2026-02-15.mdb"), Password, report), "");
    EXPECT_EQ(Names(Backups()),
              QStringList({"Main-2026-01-25.mdb", "Main-2026-01-31.mdb", "Main-2026-02-01.mdb", "Main-2026-02-08.mdb",
                           "Main-2026-02-09.mdb", "Main-2026-02-10.mdb", "Main-2026-02-11.mdb", "Main-2026-02-12.mdb",
                           "Main-2026-02-13.mdb", "Main-2026-02-14.mdb", "Main-2026-02-15.mdb"}));

    // A second start on the same day copies nothing more.
    const QByteArray before = FileBytes(QDir(Backups()).filePath("Main-2026-02-15.mdb"));
    ASSERT_TRUE(dailybackup::ProgramStarted(modMain::cnnMain));
    dailybackup::ProgramClosing(modMain::cnnMain);
    EXPECT_EQ(FileBytes(QDir(Backups()).filePath("Main-2026-02-15.mdb")), before);
}

// The program left running past midnight: the new day's copy is made at close.
TEST_F(DailyBackup, ADayWithoutAStartGetsItsCopyAtClose)
{
    SetTodayForTesting(QDate(2026, 3, 1));
    ASSERT_TRUE(dailybackup::ProgramStarted(modMain::cnnMain));
    SetTodayForTesting(QDate(2026, 3, 2));
    dailybackup::ProgramClosing(modMain::cnnMain);
    EXPECT_EQ(Names(Backups()), QStringList({"Main-2026-03-01.mdb", "Main-2026-03-02.mdb"}));
}

// A file of the old key derivation (and its copies) gets today's after the
// day's verified copy, silently; its password opens all of them, and the old
// derivation none.
TEST_F(DailyBackup, AFileOfTheOldDerivationIsUpgradedAfterTheDaysCopy)
{
    modMain::cnnMain.Close();
    QFile::remove(db.Path());
    testsupport::MakeOldStyleFile(db.Path(), Password);
    QDir().mkpath(Backups());
    const QString olderCopy = QDir(Backups()).filePath("Main-2026-03-30.mdb");
    testsupport::MakeOldStyleFile(olderCopy, Password);
    const QString rows = FingerprintOf(db.Path());

    SetTodayForTesting(QDate(2026, 4, 1));
    modMain::cnnMain.OpenFile(db.Path(), Password);
    ASSERT_TRUE(dailybackup::ProgramStarted(modMain::cnnMain));
    dailybackup::ProgramClosing(modMain::cnnMain);
    QCoreApplication::processEvents();
    EXPECT_TRUE(messages.messages.isEmpty()) << qPrintable(messages.Last().text);

    const QString todaysCopy = QDir(Backups()).filePath("Main-2026-04-01.mdb");
    for (const QString &file : {db.Path(), todaysCopy, olderCopy}) {
        EXPECT_EQ(keyderivation::ParamsOf(keyderivation::SaltOf(file)), keyderivation::ForNewFiles())
            << qPrintable(file);
        EXPECT_EQ(FingerprintOf(file), rows) << qPrintable(file);
        sqlite3 *handle = nullptr;
        sqlite3_open_v2(QFile::encodeName(file).constData(), &handle, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_key(handle, Password, int(strlen(Password)));
        EXPECT_EQ(sqlite3_exec(handle, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr), SQLITE_NOTADB)
            << "the old derivation of the password no longer opens " << qPrintable(file);
        sqlite3_close(handle);
    }
    modMain::cnnMain.OpenFile(db.Path(), Password);
}

TEST(Rotation, ATwelveMonthRunKeepsSevenDaysFourWeeksTwelveMonths)
{
    QList<QDate> days;
    for (QDate day(2025, 1, 1); day <= QDate(2026, 2, 15); day = day.addDays(1)) {
        days.append(day);
        days = backup::DaysToKeep(days);
    }
    std::sort(days.begin(), days.end());
    QStringList kept;
    for (const QDate &day : days)
        kept << day.toString(Qt::ISODate);
    EXPECT_EQ(kept, QStringList({"2025-03-31", "2025-04-30", "2025-05-31", "2025-06-30", "2025-07-31",
                                 "2025-08-31", "2025-09-30", "2025-10-31", "2025-11-30", "2025-12-31",
                                 "2026-01-25", "2026-01-31", "2026-02-01", "2026-02-08", "2026-02-09",
                                 "2026-02-10", "2026-02-11", "2026-02-12", "2026-02-13", "2026-02-14",
                                 "2026-02-15"}));
    // The only copy, however old, is kept.
    EXPECT_EQ(backup::DaysToKeep({QDate(2001, 1, 1)}), QList<QDate>{QDate(2001, 1, 1)});
}

// Root passes every permission check: the folder is read-only for the test's
// thread only while it acts as "nobody".
class AsNobody
{
public:
    AsNobody()
    {
        if (geteuid() == 0) {
            setfsgid(65534);
            setfsuid(65534);
        }
    }
    ~AsNobody()
    {
        if (geteuid() == 0) {
            setfsuid(0);
            setfsgid(0);
        }
    }
};

// A write past the size limit fails with EFBIG, as on a full disk.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_previous);
        const rlimit limit{bytes, m_previous.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_previous); }

private:
    rlimit m_previous{};
};

TEST_F(DailyBackup, AFolderMissingReadOnlyOrFullIsReportedAndMainMdbIsUntouched)
{
    for (int i = 1; i <= 60; ++i)
        db.AddPatient(i, QString("PATIENT %1 ").arg(i) + QString(300, u'x'));
    const QString second = QDir(db.Folder()).filePath("stick");
    const QDate today(2026, 5, 20);
    const backup::Folders defaults = backup::BackupFolders(db.Path(), QDir(db.Folder()).filePath("none.ini"));
    ASSERT_EQ(defaults.first, Backups());

    struct Case
    {
        const char *name;
        std::function<void()> prepare;
        backup::Folders folders;
        QString expected; // in the message; empty: no message
        std::function<void()> restore = [] {};
    };
    const QString missing = QDir(db.Folder()).filePath("unplugged");
    const QString readOnly = QDir(db.Folder()).filePath("readonly");
    std::unique_ptr<AsNobody> nobody;
    std::unique_ptr<FileSizeLimit> full;
    const QList<Case> cases = {
        {"a named folder that is missing", [] {}, {missing, false, {}}, "does not exist"},
        {"a read-only folder whose last copy is 8 days old",
         [&] {
             QDir().mkpath(readOnly);
             QFile::copy(db.Path(), QDir(readOnly).filePath(backup::DailyName(today.addDays(-8))));
             QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
             // nobody must reach and write Main.mdb's folder, as its owner would.
             QFile::setPermissions(db.Folder(), QFile::Permissions(0x7777));
             QFile::setPermissions(db.Path(), QFile::Permissions(0x6666));
             nobody = std::make_unique<AsNobody>();
         },
         {readOnly, false, {}}, "is from 2026-05-12, 8 days ago",
         [&] { nobody.reset(); }},
        {"a full disk", [&] { full = std::make_unique<FileSizeLimit>(QFileInfo(db.Path()).size() / 2); },
         defaults, "failed", [&] { full.reset(); }},
        {"a second folder never plugged in", [] {}, {Backups(), true, second}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = FileBytes(db.Path());
        c.prepare();
        const QString message = backup::MakeDailyCopies(db.Path(), Password, c.folders, today);
        c.restore();
        EXPECT_EQ(FileBytes(db.Path()), before) << "Main.mdb is only read";
        if (c.expected.isEmpty()) {
            EXPECT_EQ(message, "");
        } else {
            EXPECT_TRUE(message.contains(c.expected)) << qPrintable(message);
            EXPECT_TRUE(message.contains(QDir::toNativeSeparators(c.folders.first)))
                << "the message names the folder: " << qPrintable(message);
        }
        if (!c.expected.isEmpty()) {
            EXPECT_TRUE(message.contains("failed")) << qPrintable(message);
            EXPECT_FALSE(QFile::exists(QDir(c.folders.first).filePath(backup::DailyName(today))))
                << "a failed copy leaves nothing under a copy's name";
            EXPECT_TRUE(QDir(c.folders.first).entryList({"*.partial*"}, QDir::Files | QDir::Hidden).isEmpty());
        }
    }

    // A second folder that is present gets its own verified copy.
    QDir().mkpath(second);
    EXPECT_EQ(backup::MakeDailyCopies(db.Path(), Password, {Backups(), true, second}, today), "");
    EXPECT_EQ(FingerprintOf(QDir(second).filePath(backup::DailyName(today))), backup::Fingerprint(modMain::cnnMain));
}

} // namespace
