#pragma once
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <utility>

// The daily copies in the backup folders: their names, the folders, the
// day's copies made, and which to keep (the rotation).
namespace backup {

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

// MakeDailyCopiesReport's message (DailyReport::Message).
QString MakeDailyCopies(const QString &databasePath, const QString &password, const Folders &folders,
                        const QDate &today, std::chrono::milliseconds busyWait = std::chrono::seconds(60));

} // namespace backup
