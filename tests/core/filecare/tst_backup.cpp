// The daily backup: copies made, verified and rotated as days pass, the
// backup folder missing, read-only or full, a clock set back, a copy that
// fails after the program was closed, leftovers on a small drive, something
// in the way of today's name and a file with holes after its pages.
#include "core/practice/history.h"
#include "core/base/clock.h"
#include "core/filecare/dailybackup.h"
#include "core/engine/keyderivation.h"
#include "core/practice/modmain.h"
#include "support/testsupport.h"
#include "core/engine/historychain.h"
#include "core/filecare/check.h"
#include "core/filecare/copy.h"
#include "core/filecare/dailycopies.h"
#include "core/filecare/locks.h"
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QThread>
#include <gtest/gtest.h>
#include <signal.h>
#include <thread>
#include <sqlite3.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/time.h>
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
    ~DailyBackup() override { base::SetTodayForTesting(std::nullopt); }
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
        base::SetTodayForTesting(day);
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
    base::SetTodayForTesting(QDate(2026, 3, 1));
    ASSERT_TRUE(dailybackup::ProgramStarted(modMain::cnnMain));
    base::SetTodayForTesting(QDate(2026, 3, 2));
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

    base::SetTodayForTesting(QDate(2026, 4, 1));
    modMain::cnnMain.OpenFile(db.Path(), Password);
    ASSERT_TRUE(dailybackup::ProgramStarted(modMain::cnnMain));
    dailybackup::ProgramClosing(modMain::cnnMain);
    QCoreApplication::processEvents();
    EXPECT_TRUE(messages.messages.isEmpty()) << qPrintable(messages.Last().text);

    const QString todaysCopy = QDir(Backups()).filePath("Main-2026-04-01.mdb");
    for (const QString &file : {db.Path(), todaysCopy, olderCopy}) {
        EXPECT_EQ(keyderivation::ParamsOf(keyderivation::SaltOf(file)), keyderivation::ForNewFiles()) << qPrintable(file);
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

// A file made before the history gets it once the day's verified copy,
// which keeps the file as it was, is made; from then on changes leave rows.
TEST_F(DailyBackup, AFileMadeBeforeTheHistoryGetsItAfterTheDaysCopy)
{
    modMain::cnnMain.Close();
    QFile::remove(db.Path());
    testsupport::MakeOldStyleFile(db.Path(), Password);
    base::SetTodayForTesting(QDate(2026, 5, 1));
    modMain::cnnMain.OpenFile(db.Path(), Password);
    ASSERT_FALSE(historychain::Kept(modMain::cnnMain));
    ASSERT_TRUE(dailybackup::ProgramStarted(modMain::cnnMain));
    dailybackup::ProgramClosing(modMain::cnnMain);
    EXPECT_TRUE(historychain::Kept(modMain::cnnMain));
    QStringList report;
    EXPECT_EQ(backup::Check(modMain::cnnMain, report), "") << "check accepts the history added";
    EXPECT_EQ(backup::CheckFile(QDir(Backups()).filePath("Main-2026-05-01.mdb"), Password, report), "")
        << "and the copy without it";
    modMain::cnnMain.Execute("UPDATE PatientProfile SET City = 'NEW' WHERE ID = 1");
    EXPECT_EQ(history::Entries(modMain::cnnMain, {}).size(), 1u);
    EXPECT_EQ(historychain::Verify(modMain::cnnMain).sealed, 1);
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
    EXPECT_EQ(kept, QStringList({"2025-03-31", "2025-04-30", "2025-05-31", "2025-06-30", "2025-07-31", "2025-08-31",
                                 "2025-09-30", "2025-10-31", "2025-11-30", "2025-12-31", "2026-01-25", "2026-01-31",
                                 "2026-02-01", "2026-02-08", "2026-02-09", "2026-02-10", "2026-02-11", "2026-02-12",
                                 "2026-02-13", "2026-02-14", "2026-02-15"}));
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
             // The user's own copy, which nobody stands in for: only a copy
             // that passes its check counts as the last good one.
             QFile::setPermissions(QDir(readOnly).filePath(backup::DailyName(today.addDays(-8))),
                                   QFile::Permissions(0x6666));
             QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
             // nobody must reach and write Main.mdb's folder, as its owner would.
             QFile::setPermissions(db.Folder(), QFile::Permissions(0x7777));
             QFile::setPermissions(db.Path(), QFile::Permissions(0x6666));
             nobody = std::make_unique<AsNobody>();
         },
         {readOnly, false, {}},
         "is from 2026-05-12, 8 days ago",
         [&] { nobody.reset(); }},
        {"a full disk", [&] { full = std::make_unique<FileSizeLimit>(QFileInfo(db.Path()).size() / 2); }, defaults,
         "failed", [&] { full.reset(); }},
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

QByteArray Hash(const QString &path)
{
    return QCryptographicHash::hash(FileBytes(path), QCryptographicHash::Sha256);
}

// Sets a file's time of last change, as if it had been written then.
void Touch(const QString &path, const QDateTime &when)
{
    const timeval times[2] = {{time_t(when.toSecsSinceEpoch()), 0}, {time_t(when.toSecsSinceEpoch()), 0}};
    ::utimes(QFile::encodeName(path).constData(), times);
}

bool OwnerOnly(const QString &path)
{
    return (QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser))
           == (QFile::ReadOwner | QFile::WriteOwner);
}

// The computer's clock 8 days behind the newest copy: the copy made today is
// kept however its date ranks, the program says the clock is wrong, and the
// day after next (the clock still behind, its name held by an older copy) gets a
// copy of its own.
TEST_F(DailyBackup, AClockSetBackKeepsTheCopyOfTodaysWorkAndSaysSo)
{
    const QDate today(2026, 4, 10);
    QDir().mkpath(Backups());
    ASSERT_EQ(backup::Copy(modMain::cnnMain, QDir(Backups()).filePath(backup::DailyName(today.addDays(8)))), "");
    for (int days = 1; days < 8; ++days)
        QFile::copy(QDir(Backups()).filePath(backup::DailyName(today.addDays(8))),
                    QDir(Backups()).filePath(backup::DailyName(today.addDays(days))));
    for (const QString &name : Names(Backups()))
        Touch(QDir(Backups()).filePath(name), QDateTime::currentDateTime().addSecs(-3600));
    db.AddPatient(1, "SEEN TODAY");
    const QByteArray before = Hash(db.Path());

    for (const QDate &day : {today, today.addDays(2)}) {
        SCOPED_TRACE(qPrintable(day.toString(Qt::ISODate)));
        base::SetTodayForTesting(day);
        messages.Clear();
        ASSERT_TRUE(dailybackup::ProgramStarted(modMain::cnnMain));
        EXPECT_TRUE(dailybackup::ProgramClosing(modMain::cnnMain));
        ASSERT_EQ(messages.messages.size(), 1);
        EXPECT_EQ(messages.Last().text,
                  QString("This computer's date is %1, but the newest backup is dated 2026-04-18. The computer's "
                          "clock is probably wrong: set the right date and time. Until then the daily backups are "
                          "still made, and the newest ones are kept.")
                      .arg(day.toString(Qt::ISODate)));
        // The copy written last holds today's work.
        const QList<backup::DailyCopy> copies = backup::DailyCopies(Backups());
        const auto newest = std::max_element(copies.begin(), copies.end(),
                                             [](const auto &a, const auto &b) { return a.modified < b.modified; });
        ASSERT_NE(newest, copies.end());
        EXPECT_EQ(newest->day, day) << qPrintable(newest->path);
        EXPECT_EQ(FingerprintOf(newest->path), backup::Fingerprint(modMain::cnnMain));
        EXPECT_TRUE(OwnerOnly(newest->path)) << "a copy is the owner's only, as Main.mdb is";
    }
    EXPECT_TRUE(Names(Backups()).contains("Main-2026-04-12-2.mdb")) << qPrintable(Names(Backups()).join(' '));
    EXPECT_EQ(Hash(db.Path()), before);
}

// The copy fails after the user closed the program: the failure is shown at
// close (and the program ends with a fault), and when the program is ended
// while that message is up, its next start shows it.
TEST_F(DailyBackup, AFailureAfterExitIsShownAtCloseOrAtTheNextStart)
{
    base::SetTodayForTesting(QDate(2026, 6, 1));
    ASSERT_TRUE(dailybackup::ProgramStarted(modMain::cnnMain));
    ASSERT_TRUE(dailybackup::ProgramClosing(modMain::cnnMain));
    for (int i = 1; i <= 40; ++i)
        db.AddPatient(i, QString("PATIENT %1 ").arg(i) + QString(300, u'x'));
    const QByteArray before = Hash(db.Path());
    const QString unseen = db.Path() + ".backup-failed";

    base::SetTodayForTesting(QDate(2026, 6, 2));
    QByteArray onDiskWhileShown;
    messages.onMessage = [&](const testsupport::Message &) { onDiskWhileShown = FileBytes(unseen); };
    {
        FileSizeLimit full(QFileInfo(db.Path()).size() / 2);
        ASSERT_TRUE(dailybackup::ProgramStarted(modMain::cnnMain));
        // The user presses Exit before the start's message comes up.
        EXPECT_FALSE(dailybackup::ProgramClosing(modMain::cnnMain)) << "a failure at close is no clean end";
    }
    ASSERT_EQ(messages.messages.size(), 1);
    const QString snapshot = QDir::toNativeSeparators(QDir(Backups()).filePath(".Main-2026-06-02.mdb.partial-snapshot"));
    EXPECT_EQ(messages.Last().text,
              QString("The daily backup of %1 into %2 failed: could not write %3: the file is larger than the drive "
                      "or the system allows (File too large).\r\nThe last good backup is from 2026-06-01.\r\n"
                      "Your work is not affected; the program tries again at its next start.")
                  .arg(QDir::toNativeSeparators(db.Path()), QDir::toNativeSeparators(Backups()), snapshot));
    EXPECT_FALSE(QFile::exists(unseen)) << "seen at close";

    // Ended while the box was up: the next start shows what was on the disk then.
    ASSERT_FALSE(onDiskWhileShown.isEmpty());
    QFile left(unseen);
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.write(onDiskWhileShown);
    left.close();
    messages.onMessage = nullptr;
    messages.Clear();
    ASSERT_TRUE(dailybackup::ProgramStarted(modMain::cnnMain));
    ASSERT_FALSE(messages.messages.isEmpty());
    EXPECT_EQ(messages.messages.first().text,
              QString("The backup of 2026-06-02 failed: could not write %1: the file is larger than the drive or the "
                      "system allows (File too large); the last good copy is from 2026-06-01.")
                  .arg(snapshot));
    EXPECT_TRUE(dailybackup::ProgramClosing(modMain::cnnMain));
    EXPECT_FALSE(QFile::exists(unseen));
    EXPECT_TRUE(QFile::exists(QDir(Backups()).filePath("Main-2026-06-02.mdb")));
    QCoreApplication::processEvents();
    EXPECT_EQ(Hash(db.Path()), before);
}

// A tmpfs of its own, made and removed by the test (root only).
class SmallDrive
{
public:
    explicit SmallDrive(const QString &folder, qint64 bytes) : m_folder(folder)
    {
        QDir().mkpath(folder);
        const QByteArray options = "size=" + QByteArray::number(bytes);
        m_mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~SmallDrive()
    {
        if (m_mounted)
            ::umount(QFile::encodeName(m_folder).constData());
    }
    bool Mounted() const { return m_mounted; }

private:
    QString m_folder;
    bool m_mounted = false;
};

void Fill(const QString &path, qint64 bytes)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    const QByteArray block(4096, 'x');
    for (qint64 written = 0; written < bytes; written += block.size())
        file.write(block);
}

// Leftovers of a copy cut short on an earlier day make room for today's
// copy before it is made, and a drive that is full all the same is named so.
TEST_F(DailyBackup, LeftoversGoFirstOnASmallDriveAndAFullDriveIsNamed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root (as in CI)";
    for (int i = 1; i <= 80; ++i)
        db.AddPatient(i, QString("PATIENT %1 ").arg(i) + QString(400, u'x'));
    const qint64 size = QFileInfo(db.Path()).size();
    const QString drive = QDir(db.Folder()).filePath("stick");
    SmallDrive small(drive, 4 * size);
    if (!small.Mounted())
        GTEST_SKIP() << "this system does not let the test mount a tmpfs";
    const QByteArray before = Hash(db.Path());

    // What copies cut short on 2026-07-01 left: enough that a copy no longer fits beside them.
    Fill(QDir(drive).filePath(".Main-2026-07-01.mdb.partial-snapshot"), size * 3 / 2);
    Fill(QDir(drive).filePath(".Main-2026-07-01.mdb.partial"), size * 3 / 2);
    // and a re-encryption of a copy for a new password, cut short.
    Fill(QDir(drive).filePath(".Main-2026-06-30.mdb.partial-rekeyed"), 4096);
    Fill(QDir(drive).filePath("..Main-2026-06-30.mdb.partial-rekeyed.partial"), 4096);
    EXPECT_EQ(backup::MakeDailyCopies(db.Path(), Password, {drive, false, {}}, QDate(2026, 7, 2)), "");
    EXPECT_EQ(Names(drive), QStringList{"Main-2026-07-02.mdb"});
    EXPECT_TRUE(OwnerOnly(QDir(drive).filePath("Main-2026-07-02.mdb")));

    // Something else fills the drive: the message says the disk is full.
    Fill(QDir(drive).filePath("photos.bin"), 4 * size);
    const QString message = backup::MakeDailyCopies(db.Path(), Password, {drive, false, {}}, QDate(2026, 7, 3));
    EXPECT_TRUE(message.contains(": the disk is full (No space left on device).")) << qPrintable(message);
    EXPECT_TRUE(message.contains("The last good backup is from 2026-07-02.")) << qPrintable(message);
    EXPECT_EQ(Names(drive), QStringList({"Main-2026-07-02.mdb", "photos.bin"}));
    EXPECT_EQ(Hash(db.Path()), before);
}

// Something under today's name that is not today's copy: a copy is made
// under a second name and the message names what is in the way; the last
// good backup named on a failure is one that passes its check.
TEST_F(DailyBackup, SomethingInTheWayOfTodaysNameGivesACopyAndAMessage)
{
    const QDate today(2026, 8, 20);
    const QString taken = QDir(Backups()).filePath(backup::DailyName(today));
    const QString second = QDir(Backups()).filePath("Main-2026-08-20-2.mdb");
    struct Case
    {
        const char *name;
        std::function<void()> make;
        QString what;
    };
    const QList<Case> cases = {
        {"a folder", [&] { QDir().mkpath(taken); }, "a folder"},
        {"a file of something else",
         [&] {
             QFile file(taken);
             file.open(QIODevice::WriteOnly);
             file.write(QByteArray(8192, 'j'));
         },
         "not a copy that opens with this database's password"},
        {"a copy written in the future",
         [&] {
             backup::Copy(modMain::cnnMain, taken);
             Touch(taken, QDateTime(QDate(2027, 1, 1), QTime(9, 30)));
         },
         "a file last changed on 2027-01-01 09:30, later than now; the computer's clock may be wrong"},
    };
    const QByteArray before = Hash(db.Path());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(Backups()).removeRecursively();
        QDir().mkpath(Backups());
        c.make();
        const QString message = backup::MakeDailyCopies(db.Path(), Password, {Backups(), false, {}}, today);
        EXPECT_EQ(message, QString("%1 is in the way of the daily backup: it is %2. Today's copy is %3; move the other "
                                   "one out of the backup folder.")
                               .arg(QDir::toNativeSeparators(taken), c.what, QDir::toNativeSeparators(second)));
        QStringList report;
        EXPECT_EQ(backup::CheckFile(second, Password, report), "");
        // The program's close makes no further copy that day.
        EXPECT_EQ(backup::MakeDailyCopies(db.Path(), Password, {Backups(), false, {}}, today), "");
        EXPECT_FALSE(QFile::exists(QDir(Backups()).filePath("Main-2026-08-20-3.mdb")));
        EXPECT_EQ(Hash(db.Path()), before);
    }

    // A failure names as last good backup the newest copy that passes its check.
    QDir(Backups()).removeRecursively();
    QDir().mkpath(Backups());
    backup::Copy(modMain::cnnMain, QDir(Backups()).filePath(backup::DailyName(today.addDays(-5))));
    QFile junk(QDir(Backups()).filePath(backup::DailyName(today.addDays(-1))));
    junk.open(QIODevice::WriteOnly);
    junk.write(QByteArray(8192, 'j'));
    junk.close();
    for (int i = 1; i <= 40; ++i)
        db.AddPatient(i, QString("PATIENT %1 ").arg(i) + QString(300, u'x'));
    const QByteArray grown = Hash(db.Path());
    FileSizeLimit full(QFileInfo(db.Path()).size() / 2);
    const QString message = backup::MakeDailyCopies(db.Path(), Password, {Backups(), false, {}}, today);
    EXPECT_TRUE(message.contains("The last good backup is from 2026-08-15.")) << qPrintable(message);
    EXPECT_EQ(Hash(db.Path()), grown);
}

// Holes after the database's last page (a file grown sparse) are not copied:
// the copy reads the pages the engine counts, not the file's length.
TEST_F(DailyBackup, HolesAfterTheLastPageAreNotCopied)
{
    db.AddPatient(1, "BEFORE THE HOLES");
    const QString rows = backup::Fingerprint(modMain::cnnMain);
    modMain::cnnMain.Close();
    const qint64 pages = QFileInfo(db.Path()).size();
    ASSERT_EQ(::truncate(QFile::encodeName(db.Path()).constData(), pages + (qint64(64) << 20)), 0);
    const QByteArray before = Hash(db.Path());
    modMain::cnnMain.OpenFile(db.Path(), Password);
    {
        // Writing the holes out would pass this limit at once.
        FileSizeLimit limit(16 * pages);
        EXPECT_EQ(backup::MakeDailyCopies(db.Path(), Password, {Backups(), true, {}}, QDate(2026, 9, 1)), "");
    }
    const QString copy = QDir(Backups()).filePath("Main-2026-09-01.mdb");
    EXPECT_EQ(FingerprintOf(copy), rows);
    EXPECT_LE(QFileInfo(copy).size(), 2 * pages);
    modMain::cnnMain.Close();
    EXPECT_EQ(Hash(db.Path()), before);
    modMain::cnnMain.OpenFile(db.Path(), Password);
}

// A copy already running into the folder (the tool's backup, the program on
// another computer): the daily copy waits for it, and when it does not end,
// says so instead of dropping the day's copy in silence.
TEST_F(DailyBackup, ACopyAlreadyRunningIsWaitedForOrReported)
{
    QDir().mkpath(Backups());
    const QByteArray before = Hash(db.Path());
    auto other = std::make_unique<backup::FolderLock>();
    ASSERT_EQ(other->Take(Backups(), std::chrono::milliseconds(0)), "");
    const QString message = backup::MakeDailyCopies(db.Path(), Password, {Backups(), false, {}}, QDate(2026, 10, 1),
                                                    std::chrono::milliseconds(200));
    EXPECT_TRUE(message.startsWith(QString("The daily backup of %1 into %2 failed: another backup into %2 is still running")
                                       .arg(QDir::toNativeSeparators(db.Path()), QDir::toNativeSeparators(Backups()))))
        << qPrintable(message);
    EXPECT_TRUE(Names(Backups()).isEmpty());

    std::thread finishing([&] {
        QThread::msleep(300);
        other.reset();
    });
    EXPECT_EQ(backup::MakeDailyCopies(db.Path(), Password, {Backups(), false, {}}, QDate(2026, 10, 1),
                                      std::chrono::seconds(60)),
              "");
    finishing.join();
    EXPECT_EQ(Names(Backups()), QStringList{"Main-2026-10-01.mdb"});
    EXPECT_EQ(Hash(db.Path()), before);
}

} // namespace
