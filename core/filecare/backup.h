#pragma once
#include "core/engine/engine.h"
#include <QDate>
#include <QDateTime>
#include <QList>
#include <chrono>
#include <QString>
#include <QStringList>

// Copies of Main.mdb: making one (online, consistent, encrypted with the same
// password, verified before it takes its name), checking one, the daily copies
// in the backup folders and their rotation, and the lock that tells the
// database tool the program has the file open.
namespace backup {

// Pages, schema, application id and version of an open file. report lists
// what was checked; returns the faults, one a line, empty when none.
QString Check(engine::Connection &connection, QStringList &report);

// Opens the file with the password and checks it as above.
QString CheckFile(const QString &path, const QString &password, QStringList &report);

// Row counts and a checksum of every value of both tables, to compare two files.
QString Fingerprint(engine::Connection &connection);

// Copies source's file to dest with sqlcipher_export under the same key,
// checks the copy and compares its rows with the source's before it takes
// dest's name. Never overwrites; a failed or interrupted copy leaves nothing
// under dest's name (only ".<name>.partial", removed by the next attempt).
// Empty on success, else what went wrong.
QString Copy(engine::Connection &source, const QString &dest);
// The same under another key (keyderivation.h).
QString Copy(engine::Connection &source, const QString &dest, const QString &key);

// Re-encrypts a copy under newKey: a new file is made from it, checked and
// compared, and only then takes the copy's name. oldKey: its password or key.
// Empty on success, else why not (the copy is then as it was).
QString Reencrypt(const QString &path, const QString &oldKey, const QString &newKey);

// The same for a file that is or may be open elsewhere (the program's): a
// byte-for-byte snapshot is taken under a short read lock (password: the
// password or the file's key), so that saves
// meanwhile wait only that long, and the copy is made from the snapshot.
QString CopyFile(const QString &databasePath, const QString &password, const QString &dest);

// The daily copy of a day: "Main-yyyy-MM-dd.mdb".
QString DailyName(const QDate &day);

struct DailyCopy
{
    QString path;
    QDate day;
    qint64 size = 0;
    QDateTime modified;
};

// The daily copies in a folder ("Main-yyyy-MM-dd.mdb", and "Main-yyyy-MM-dd-N.mdb"
// when that name was taken), newest day first, the last written first within a day.
QList<DailyCopy> DailyCopies(const QString &folder);

// Which of these days (any order) to keep: the newest copy of each of the last
// 7 days, 4 weeks and 12 months that have copies.
QList<QDate> DaysToKeep(QList<QDate> days);

// Removes the daily copies DaysToKeep leaves out (and older copies of a kept
// day), and unfinished ones. The copy just made and the one written last (the
// newest data, whatever the dates in the names say) are always kept.
void Rotate(const QString &folder, const QString &justMade = {});

// Where the daily copies go: BackupFolder= in the settings file (default: a
// "Backups" folder beside Main.mdb, made when missing) and, when named,
// BackupFolder2= (a USB stick or a network folder, used when present).
// Relative paths are read from the settings file's folder.
struct Folders
{
    QString first;
    bool firstIsDefault = true;
    QString second;
};
Folders BackupFolders(const QString &databasePath, const QString &settingsPath);

// The newest date among the daily copies of both folders; invalid when none.
QDate NewestCopyDay(const Folders &folders);

// What a day's copies came to.
struct DailyReport
{
    QString databasePath;
    QDate day;
    QList<std::pair<QString, QString>> failures; // folder, what went wrong
    QStringList notices;                         // copies made, but something is in the way
    QDate lastGood;                              // the newest copy that passes its check
    // The message to show now: the failures and the date of the last good
    // copy (how many days ago when more than 7), and the notices; empty when
    // all is well.
    QString Message() const;
    // The failures in one sentence, for a start after a run that closed
    // before they were seen; empty when none.
    QString Unseen() const;
};

// Makes today's copy of the file (CopyFile) in each usable folder that lacks
// one, then rotates that folder. Each folder is locked for the copy (see
// FolderLock); a copy into it by another process is waited for up to
// busyWait, then reported. Leftovers of copies cut short go first. A file in
// the way of today's name, or a clock set behind the newest copy, gives a
// copy under a second name. Only reads the file.
DailyReport MakeDailyCopiesReport(const QString &databasePath, const QString &password, const Folders &folders,
                                  const QDate &today, std::chrono::milliseconds busyWait = std::chrono::seconds(60));

// Re-encrypts every daily copy in the folders that oldPassword opens; returns
// the copies that could not be, one a line with why.
QStringList ReencryptCopies(const Folders &folders, const QString &oldPassword, const QString &newKey);

// MakeDailyCopiesReport's message (DailyReport::Message).
QString MakeDailyCopies(const QString &databasePath, const QString &password, const Folders &folders,
                        const QDate &today, std::chrono::milliseconds busyWait = std::chrono::seconds(60));

// One copy at a time into a backup folder (the program's daily copy, the
// database tool's backup, a second program on another computer): a lock on
// the folder itself, which ends with the process, so none is ever left over.
class FolderLock
{
public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    // Empty when taken (or when the folder cannot be locked at all), else
    // why not after waiting up to wait.
    QString Take(const QString &folder, std::chrono::milliseconds wait);

private:
    int m_fd = -1;
};

// What a restore cut short between its two renames leaves beside Main.mdb:
// the checked copy (".Main.mdb.restoring") and the former files kept aside
// ("Main.mdb.before-restore-<time>", newest first).
struct RestoreLeftovers
{
    QString restoring;  // empty when none
    QStringList former; // newest first
};
RestoreLeftovers RestoreLeftoversOf(const QString &databasePath);

// For a Main.mdb that is missing: what a restore cut short left and the
// command that finishes it; empty when nothing was left.
QString RestoreCutShort(const QString &databasePath);

// A lock file beside Main.mdb ("Main.mdb.lock"): the program holds it shared
// while it runs, the database tool's restore exclusively, so that restore
// never replaces a file the program has open. OneProgram is a lock file of
// its own ("Main.mdb.running"), which the program holds exclusively from
// before it asks for the password: a second copy of the program started on
// the same file is refused before it changes anything or makes a backup, as
// two copies would overwrite each other's saves unseen. A lock ends with the
// process, so a crash leaves none behind.
class FileLock
{
public:
    enum Mode { Shared, Exclusive, OneProgram };
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    // Empty when taken, else why not. A lock file that cannot be made (a
    // read-only folder) does not stop Shared or OneProgram, so the program
    // still runs.
    QString Take(const QString &databasePath, Mode mode);
    void Release();

private:
    int m_fd = -1;
};

} // namespace backup
