/*
 * Makes the day's copy of the database in one or two backup folders and thins out the older ones.
 * MakeDailyCopiesReport drives the work: under a folder's lock it clears leftovers, looks for a
 * usable copy of today, makes one if there is none, and rotates the folder. The day is read back
 * from the file names, so the folder listing is the only record of what exists. Copies already
 * found good are remembered for the whole process behind a mutex. Problems are collected in a
 * DailyReport, which words them for the user.
 */
#include "dailycopies.h"
#include "check.h"
#include "copy.h"
#include "disk.h"
#include "locks.h"
#include "core/base/paths.h"
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <algorithm>
#include <mutex>
#include <optional>

namespace backup {

namespace {

// The date is the only capture, so "Main-2024-05-01.mdb" and "Main-2024-05-01-2.mdb" both give
// 2024-05-01.
const QRegularExpression &DailyPattern()
{
    // A second copy of a day (a name taken by something else, a clock set
    // back) is "Main-yyyy-MM-dd-N.mdb".
    static const QRegularExpression pattern(QStringLiteral("^Main-(\\d{4}-\\d{2}-\\d{2})(?:-\\d+)?\\.mdb$"));
    return pattern;
}

// What an unfinished copy leaves: its snapshot, its partial copy and their
// journals; a re-encryption for a new password, its copy's partial copy too.
void RemoveLeftovers(const QString &folder)
{
    // These names start with a dot, so without QDir::Hidden the listing would leave them out. They
    // also fit a copy still being written, which is why MakeDailyCopiesReport takes the folder's
    // lock first.
    const QStringList partial = QDir(folder).entryList({QStringLiteral(".Main-*.mdb.partial*"),
                                                        QStringLiteral("..Main-*.mdb.partial-rekeyed.partial*")},
                                                       QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : partial)
        QFile::remove(QDir(folder).filePath(name));
}

// The copies this process made or found good, by path, size and time: a
// close after the start's copy need not derive the key again to know it.
struct Known
{
    std::mutex mutex;
    // A file whose size or time has changed gets another key and is checked again; its old key
    // stays in the set unused.
    QSet<QString> copies;
};
Known &KnownCopies()
{
    static Known known;
    return known;
}
QString KnownKey(const QFileInfo &info)
{
    return QStringLiteral("%1|%2|%3")
        .arg(info.absoluteFilePath())
        .arg(info.size())
        .arg(info.lastModified().toMSecsSinceEpoch());
}
// The key is read from the file as it is now, so call this only after the last write to it.
void RememberGood(const QString &path)
{
    const std::lock_guard guard(KnownCopies().mutex);
    KnownCopies().copies.insert(KnownKey(QFileInfo(path)));
}

// Why the file under today's copy's name is not today's copy; empty when it is one.
QString InTheWay(const QString &path, const QString &password)
{
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("a folder");
    if (const QString kind = base::NotAFile(path); !kind.isEmpty())
        return kind;
    // Five minutes of difference between clocks are allowed: a file 4 minutes ahead goes on to the
    // next tests, one 10 minutes ahead is reported. This comes before the look at the known
    // copies, so a copy found good earlier is reported too once the clock is set back.
    if (info.lastModified() > QDateTime::currentDateTime().addSecs(300))
        return QStringLiteral("a file last changed on %1, later than now; the computer's clock may be wrong")
            .arg(info.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    {
        // The inner block frees the mutex before the slow opening, and before RememberGood locks
        // it again; std::mutex is not recursive, so holding it until then would hang.
        const std::lock_guard guard(KnownCopies().mutex);
        if (KnownCopies().copies.contains(KnownKey(info)))
            return {};
    }
    try {
        engine::Connection copy;
        copy.OpenFile(path, password, engine::PageCheck::Later);
    } catch (const Failure &) {
        return QStringLiteral("not a copy that opens with this database's password");
    }
    RememberGood(path);
    return {};
}

// The first free "Main-yyyy-MM-dd-N.mdb".
QString SecondName(const QString &folder, const QDate &day)
{
    for (int n = 2;; ++n) {
        const QString path =
            QDir(folder).filePath(QStringLiteral("Main-%1-%2.mdb").arg(day.toString(Qt::ISODate)).arg(n));
        // exists() follows a link and is false for one whose target is gone, so links are asked
        // about separately; such a name is taken too.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return path;
    }
}

} // namespace

QString DailyName(const QDate &day)
{
    return QStringLiteral("Main-%1.mdb").arg(day.toString(Qt::ISODate));
}

QList<DailyCopy> DailyCopies(const QString &folder)
{
    QList<DailyCopy> copies;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files, QDir::Name | QDir::Reversed);
    for (const QFileInfo &file : files) {
        const auto match = DailyPattern().match(file.fileName());
        // The pattern lets a date such as 2024-02-30 through, but QDate does not. That file is
        // then no daily copy, and Rotate neither counts nor removes it.
        const QDate day = match.hasMatch() ? QDate::fromString(match.captured(1), Qt::ISODate) : QDate();
        if (day.isValid())
            copies.append({file.absoluteFilePath(), day, file.size(), file.lastModified()});
    }
    std::stable_sort(copies.begin(), copies.end(), [](const DailyCopy &a, const DailyCopy &b) {
        return a.day != b.day ? a.day > b.day : a.modified > b.modified;
    });
    return copies;
}

QDate NewestCopyDay(const Folders &folders)
{
    QDate newest;
    // An empty folder name must not reach DailyCopies, because QDir takes an empty path for the
    // current directory. The lists are sorted newest day first, so the first entry is enough.
    for (const QString &folder : {folders.first, folders.second})
        if (const QList<DailyCopy> copies = folder.isEmpty() ? QList<DailyCopy>() : DailyCopies(folder);
            !copies.isEmpty() && (!newest.isValid() || copies.first().day > newest))
            newest = copies.first().day;
    return newest;
}

QList<QDate> DaysToKeep(QList<QDate> days)
{
    // Newest first is required: each bucket compares a day only with the last period it took, and
    // so keeps the newest day of a period. With a copy on each day from 2024-05-01 to 2024-06-30,
    // the days give June 30 to 24, the weeks add June 23, 16 and 9, and the months add May 31: 11
    // days kept.
    std::sort(days.begin(), days.end(), std::greater<>());
    struct Bucket
    {
        int left;
        int (*of)(const QDate &);
        // No period has the value -1, so the first day offered is taken.
        int last = -1;
    };
    Bucket buckets[] = {
        {7, [](const QDate &d) { return int(d.toJulianDay()); }},
        {4,
         [](const QDate &d) {
             int year = 0;
             // The year must be the one the week belongs to: 2024-12-30 is in week 1 of 2025 and
             // gives 202501, where its calendar year would give 202401, the value of a week in
             // January 2024.
             const int week = d.weekNumber(&year);
             return year * 100 + week;
         }},
        {12, [](const QDate &d) { return d.year() * 100 + d.month(); }},
    };
    QList<QDate> kept;
    for (const QDate &day : days) {
        bool keep = false;
        // Every bucket sees every day, even one already kept, so one day can use a place in all
        // three. Periods without copies use no place.
        for (Bucket &bucket : buckets) {
            const int value = bucket.of(day);
            if (bucket.left > 0 && value != bucket.last) {
                bucket.last = value;
                --bucket.left;
                keep = true;
            }
        }
        if (keep)
            kept.append(day);
    }
    return kept;
}

void Rotate(const QString &folder, const QString &justMade)
{
    const QList<DailyCopy> copies = DailyCopies(folder);
    QList<QDate> days;
    for (const DailyCopy &copy : copies)
        days.append(copy.day);
    const QList<QDate> kept = DaysToKeep(days);
    // The names' dates follow the clock, which may be wrong: the copy with
    // the newest data is the one written last.
    QString newestData;
    QDateTime newestTime;
    for (const DailyCopy &copy : copies)
        if (newestData.isEmpty() || copy.modified > newestTime) {
            newestData = copy.path;
            newestTime = copy.modified;
        }
    // With the clock set back, the copy just made may carry a date too old for DaysToKeep; the two
    // path tests keep it and the newest data.
    for (const DailyCopy &copy : copies)
        if (!kept.contains(copy.day) && copy.path != justMade && copy.path != newestData)
            QFile::remove(copy.path);
    RemoveLeftovers(folder);
}

Folders BackupFolders(const QString &databasePath, const QString &settingsPath)
{
    // A settings file that is no plain file is not read (see base::NotAFile).
    std::optional<QSettings> settings;
    if (base::NotAFile(settingsPath).isEmpty())
        settings.emplace(settingsPath, QSettings::IniFormat);
    const QDir base = QFileInfo(settingsPath).absoluteDir();
    auto named = [&](const char *key) {
        const QString value = settings ? settings->value(QLatin1String(key)).toString().trimmed() : QString();
        // filePath leaves an absolute path as it is. With the settings in /data/app, "../Copies"
        // becomes /data/Copies.
        return value.isEmpty() ? QString() : QDir::cleanPath(base.filePath(QDir::fromNativeSeparators(value)));
    };
    Folders folders;
    folders.first = named("BackupFolder");
    // Remembered because only the default folder is made when missing; a named one that is missing
    // is reported instead.
    folders.firstIsDefault = folders.first.isEmpty();
    if (folders.firstIsDefault)
        folders.first = QFileInfo(databasePath).absoluteDir().filePath(QStringLiteral("Backups"));
    folders.second = named("BackupFolder2");
    return folders;
}

QString DailyReport::Message() const
{
    QStringList lines;
    // The values go into a single arg call, so a "%2" within a path is not taken for a place to
    // fill.
    for (const auto &[folder, problem] : failures)
        lines << QStringLiteral("The daily backup of %1 into %2 failed: %3.")
                     .arg(Native(databasePath), Native(folder), problem);
    lines << notices;
    if (failures.isEmpty())
        return lines.join("\r\n");
    // Counted from the report's day, not from the clock: a last good copy of 2024-05-10 in a
    // report for 2024-05-20 is 10 days old and gets the count, one of 2024-05-13 gets its date
    // only.
    const qint64 age = lastGood.isValid() ? lastGood.daysTo(day) : 0;
    lines << (!lastGood.isValid() ? QStringLiteral("There is no backup of it yet.")
              : age > 7
                  ? QStringLiteral("The last good backup is from %1, %2 days ago.").arg(lastGood.toString(Qt::ISODate)).arg(age)
                  : QStringLiteral("The last good backup is from %1.").arg(lastGood.toString(Qt::ISODate)));
    lines << QStringLiteral("Your work is not affected; the program tries again at its next start.");
    return lines.join("\r\n");
}

QString DailyReport::Unseen() const
{
    if (failures.isEmpty())
        return {};
    QStringList problems;
    for (const auto &[folder, problem] : failures)
        problems << (failures.size() > 1 ? QStringLiteral("into %1: %2").arg(Native(folder), problem) : problem);
    return QStringLiteral("The backup of %1 failed: %2; %3")
        .arg(day.toString(Qt::ISODate), problems.join("; "),
             lastGood.isValid() ? QStringLiteral("the last good copy is from %1.").arg(lastGood.toString(Qt::ISODate))
                                : QStringLiteral("there is no good copy yet."));
}

DailyReport MakeDailyCopiesReport(const QString &databasePath, const QString &password, const Folders &folders,
                                  const QDate &today, std::chrono::milliseconds busyWait)
{
    DailyReport report;
    report.databasePath = databasePath;
    report.day = today;
    auto failed = [&](const QString &folder, QString problem) {
        // Message and Unseen put their own punctuation after the problem.
        if (problem.endsWith(u'.'))
            problem.chop(1);
        report.failures.append({folder, problem});
    };
    auto copyInto = [&](const QString &folder) {
        // Held until this lambda returns, so the look for today's copy, the copying and the
        // rotation are one step to other processes that take the lock.
        FolderLock lock;
        if (const QString busy = lock.Take(folder, busyWait); !busy.isEmpty())
            return failed(folder, busy);
        // Before the copy, so that a small drive has room for it.
        RemoveLeftovers(folder);
        // Listed only after the lock is taken, so that a copy another process made during the wait
        // is seen and not made twice.
        const QList<DailyCopy> copies = DailyCopies(folder);
        // A copy dated after today: the clock is behind, and a copy named
        // today may hold older data than Main.mdb's; one is made unless a
        // copy of today holds Main.mdb's last change already.
        const bool clockBehind = !copies.isEmpty() && copies.first().day > today;
        const QDateTime changed = QFileInfo(databasePath).lastModified();
        for (const DailyCopy &copy : copies)
            if (copy.day == today && InTheWay(copy.path, password).isEmpty() && (!clockBehind || copy.modified >= changed))
                return;
        QString dest = QDir(folder).filePath(DailyName(today));
        if (QFileInfo::exists(dest) || QFileInfo(dest).isSymLink()) {
            // Empty when today's copy opens but, with the clock behind, is older than Main.mdb's
            // last change; the second name is then used without a notice.
            const QString inTheWay = InTheWay(dest, password);
            const QString taken = dest;
            dest = SecondName(folder, today);
            if (!inTheWay.isEmpty())
                report.notices << QStringLiteral("%1 is in the way of the daily backup: it is %2. Today's copy is %3; "
                                                 "move the other one out of the backup folder.")
                                      .arg(Native(taken), inTheWay, Native(dest));
        }
        // A failed copy returns before Rotate, so no older daily copy is removed for it.
        if (const QString problem = CopyFile(databasePath, password, dest); !problem.isEmpty())
            return failed(folder, problem);
        RememberGood(dest);
        Rotate(folder, dest);
    };

    if (folders.firstIsDefault && !QDir().mkpath(folders.first))
        report.failures.append(
            {folders.first, QStringLiteral("the folder %1 could not be made").arg(Native(folders.first))});
    else if (!QFileInfo(folders.first).isDir())
        report.failures.append({folders.first, QStringLiteral("the backup folder %1 does not exist "
                                                              "(BackupFolder= in the settings file)")
                                                   .arg(Native(folders.first))});
    else
        copyInto(folders.first);
    // The second folder (a USB stick, a network folder) is used when present.
    if (!folders.second.isEmpty() && QFileInfo(folders.second).isDir())
        copyInto(folders.second);
    if (report.failures.isEmpty())
        return report;

    // Only a copy that passes its check counts as good.
    for (const QString &folder : {folders.first, folders.second}) {
        if (folder.isEmpty())
            continue;
        for (const DailyCopy &copy : DailyCopies(folder)) {
            // The list runs from the newest day down, so nothing after this can improve the
            // result. If the first folder gave May 10, the second is checked only for copies from
            // May 11 on, which spares slow checks.
            if (report.lastGood.isValid() && copy.day <= report.lastGood)
                break;
            QStringList checked;
            if (CheckFile(copy.path, password, checked).isEmpty()) {
                report.lastGood = copy.day;
                break;
            }
        }
    }
    return report;
}

QString MakeDailyCopies(const QString &databasePath, const QString &password, const Folders &folders,
                        const QDate &today, std::chrono::milliseconds busyWait)
{
    return MakeDailyCopiesReport(databasePath, password, folders, today, busyWait).Message();
}

} // namespace backup
