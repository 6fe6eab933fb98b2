/*
 * Makes encrypted copies of the database, checks them, thins out the daily ones and re-encrypts
 * them under a new key. On the daily path MakeDailyCopies calls CopyFile, which takes a raw
 * snapshot and has Copy export it, compare the rows and rename the result into place; Rotate then
 * deletes what the schedule no longer keeps. Unfinished files carry dot-prefixed .partial names,
 * which DailyCopies does not list. Copying and checking return a problem as text, empty for
 * success, and turn a Failure thrown by their helpers into such text.
 */
#include "backup.h"
#include "keyderivation.h"
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

namespace backup {

namespace {

QString Native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Lets statements that differ just in line breaks and indentation compare equal. Upper and lower
// case still count.
QString Normalised(QString sql)
{
    return sql.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" ")).trimmed();
}

// Compares text, not meaning. SchemaSql() is cut at its semicolons, so a statement with one
// inside, such as a trigger's body, would fall apart here. The order counts as well: the schema's
// statements must stand in the order of the rows in sqlite_master.
QString ExpectedSchemaProblems(engine::Connection &connection)
{
    QStringList expected;
    for (const QString &statement : engine::SchemaSql().split(';', Qt::SkipEmptyParts))
        if (!statement.trimmed().isEmpty())
            expected << Normalised(statement);
    QStringList actual;
    // Indexes that SQLite makes itself for UNIQUE or PRIMARY KEY have no sql text; they and the
    // sqlite_ tables are not part of the program's schema.
    auto rs = connection.OpenRecordset(
        "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%' ORDER BY rowid");
    for (; !rs->AtEnd(); rs->MoveNext())
        actual << Normalised(rs->Fields(0).toString());
    if (actual != expected)
        return QStringLiteral("the tables or indexes differ from the program's schema");
    return {};
}

// An empty encrypted file for sqlcipher_export to fill: the program's own
// connections never create files, so the copy is started here. A raw key
// gives the copy the original's salt, and so its derivation.
void CreateEmptyEncryptedFile(const QString &path, const QString &key)
{
    sqlite3 *db = nullptr;
    const QByteArray name = QFile::encodeName(path);
    int rc = sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK)
        rc = keyderivation::SetKey(db, key);
    // This write makes SQLite lay down the first page, so the file has its encrypted header and
    // its application id before Copy attaches it.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, QStringLiteral("PRAGMA application_id = %1").arg(engine::ApplicationId).toUtf8().constData(),
                          nullptr, nullptr, nullptr);
    // Read before the close, which takes the message with it. SQLite gives a handle even for a
    // failed open unless memory ran out, so the close is needed on that path too.
    const QString error = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        throw Failure(QStringLiteral("could not write %1: %2").arg(Native(path), error));
}

// A rename is only lasting once the folder that holds the name is on the disk.
void SyncFolder(const QString &folder)
{
    // A folder that cannot be opened is passed over: the rename has already succeeded, and just
    // its lasting through a power cut is in question.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A byte-for-byte copy of the file, read through the connection's own file
// handle while it holds a read lock: a consistent encrypted copy that keeps
// the program's saves waiting only as long as the bytes take to read (a new
// handle on the file would drop the process's locks on it when closed).
void Snapshot(const QString &databasePath, const QString &key, const QString &snapshotPath)
{
    sqlite3 *db = nullptr;
    QString problem;
    int rc = sqlite3_open_v2(QFile::encodeName(databasePath).constData(), &db,
                             SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        // A save that is under way gets up to two seconds to finish before the snapshot gives up.
        sqlite3_busy_timeout(db, 2000);
        rc = keyderivation::SetKey(db, key);
    }
    // BEGIN alone takes no lock in SQLite; the SELECT takes the read lock. It also tests the key,
    // since a wrong one fails on the first page.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        problem = QStringLiteral("%1 could not be read: %2")
                      .arg(Native(databasePath), QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
    // This is the file object SQLite itself reads through. Reading from it directly goes past the
    // pager, where pages are decrypted, so the bytes arrive still encrypted.
    sqlite3_file *file = nullptr;
    if (problem.isEmpty() && (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK
                              || !file || !file->pMethods))
        problem = QStringLiteral("%1 could not be read").arg(Native(databasePath));
    if (problem.isEmpty()) {
        QFile out(snapshotPath);
        sqlite3_int64 size = 0;
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            problem = QStringLiteral("could not write %1: %2").arg(Native(snapshotPath), out.errorString());
        else if (file->pMethods->xFileSize(file, &size) != SQLITE_OK)
            problem = QStringLiteral("%1 could not be read").arg(Native(databasePath));
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        for (sqlite3_int64 offset = 0; problem.isEmpty() && offset < size; offset += buffer.size()) {
            // The last piece may be shorter: a file of 2.5 MiB is read as 1, 1 and 0.5 MiB. The
            // length must be exact, because xRead reports a short read as an error.
            const int length = int(std::min<sqlite3_int64>(buffer.size(), size - offset));
            if (file->pMethods->xRead(file, buffer.data(), length, offset) != SQLITE_OK)
                problem = QStringLiteral("%1 could not be read").arg(Native(databasePath));
            else if (out.write(buffer.constData(), length) != length)
                problem = QStringLiteral("could not write %1: %2").arg(Native(snapshotPath), out.errorString());
        }
        // QFile buffers what is written, so a full disk may not show before the flush.
        if (problem.isEmpty() && !out.flush())
            problem = QStringLiteral("could not write %1: %2").arg(Native(snapshotPath), out.errorString());
    }
    // Ends the read transaction after success and failure alike, and with it the lock that keeps
    // the program's saves waiting.
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (!problem.isEmpty())
        throw Failure(problem);
}

// Anchored at both ends, so a name with anything added, such as "Main-yyyy-MM-dd (1).mdb", does
// not match. Rotate therefore neither counts nor deletes copies that someone renamed.
const QRegularExpression &DailyPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^Main-(\\d{4}-\\d{2}-\\d{2})\\.mdb$"));
    return pattern;
}

} // namespace

// Goes on after a fault so that one call describes the whole file: passed checks go into report,
// faults into the result. A Failure ends the checks and becomes the last fault. The connection
// must be open already, as the first report line relies on that without testing it.
QString Check(engine::Connection &connection, QStringList &report)
{
    QStringList faults;
    try {
        report << QStringLiteral("opened with its password, application id %1").arg(engine::ApplicationId);

        // A sound file gives the single row "ok", a damaged one a row for each problem found.
        auto rs = connection.OpenRecordset(QStringLiteral("PRAGMA integrity_check"));
        QStringList pageProblems;
        for (; !rs->AtEnd(); rs->MoveNext())
            if (rs->Fields(0).toString() != QLatin1String("ok"))
                pageProblems << rs->Fields(0).toString();
        if (pageProblems.isEmpty())
            report << QStringLiteral("pages: ok");
        else
            faults << "pages: " + pageProblems.join("; ");

        rs = connection.OpenRecordset(QStringLiteral("PRAGMA user_version"));
        if (rs->Fields(0).toInt() != engine::SchemaVersion)
            faults << QStringLiteral("schema version %1, expected %2").arg(rs->Fields(0).toInt()).arg(engine::SchemaVersion);
        else
            report << QStringLiteral("schema version: %1").arg(engine::SchemaVersion);

        if (const QString problem = ExpectedSchemaProblems(connection); !problem.isEmpty())
            faults << "schema: " + problem;
        else
            report << QStringLiteral("schema: ok");

        // The counts are for the reader and are not judged, but a table that cannot be read throws
        // and so becomes a fault.
        for (const QString table : {QStringLiteral("PatientProfile"), QStringLiteral("LogBook")}) {
            rs = connection.OpenRecordset("SELECT COUNT(*) FROM [" + table + "]");
            report << QStringLiteral("%1: %2 rows").arg(table, rs->Fields(0).toString());
        }
    } catch (const Failure &failure) {
        faults << failure.description();
    }
    return faults.join("\n");
}

// A file that cannot be opened gives its reason in the same way as a failed check; report then
// gains no lines.
QString CheckFile(const QString &path, const QString &password, QStringList &report)
{
    try {
        engine::Connection connection;
        connection.OpenFile(path, password);
        return Check(connection, report);
    } catch (const Failure &failure) {
        return failure.description();
    }
}

// Row counts and a hash of each table's rows in id order, so where rows lie in the file does not
// matter. quote() keeps NULL, an empty text and the text 'NULL' apart. A column added to either
// table must be added here, or a difference in it would go unnoticed. The value is for comparing
// within one run, since qHash may give other results in another Qt version.
QString Fingerprint(engine::Connection &connection)
{
    QStringList parts;
    for (const QString table : {QStringLiteral("PatientProfile"), QStringLiteral("LogBook")}) {
        auto rs = connection.OpenRecordset("SELECT COUNT(*) FROM [" + table + "]");
        parts << table + ":" + rs->Fields(0).toString();
    }
    auto rs = connection.OpenRecordset(
        "SELECT group_concat(h, '|') FROM (SELECT quote(ID)||quote(PatientName)||quote(PatientFatherName)||quote(Age)"
        "||quote(Gender)||quote(Married)||quote(CellNo)||quote(City) AS h FROM PatientProfile ORDER BY ID)");
    parts << QString::number(qHash(rs->Fields(0).toString()));
    rs = connection.OpenRecordset(
        "SELECT group_concat(h, '|') FROM (SELECT quote(id)||quote(PatientID)||quote(Dated)||quote(Advices)"
        "||quote(Status)||quote(Amount) AS h FROM LogBook ORDER BY id)");
    parts << QString::number(qHash(rs->Fields(0).toString()));
    return parts.join(',');
}

QString Copy(engine::Connection &source, const QString &dest)
{
    return Copy(source, dest, source.Key());
}

// dest gets its name after the copy has been reopened with its key, checked and found to hold the
// source's rows; on a failure before that the temporary file is removed. The source must not be
// inside a transaction, because BEGIN would fail there.
QString Copy(engine::Connection &source, const QString &dest, const QString &key)
{
    if (QFileInfo::exists(dest))
        return QStringLiteral("%1 exists already; choose another name").arg(Native(dest));
    const QFileInfo info(dest);
    if (!info.absoluteDir().exists())
        return QStringLiteral("the folder %1 does not exist").arg(Native(info.absolutePath()));
    // In the folder of dest, so that the final rename stays on one file system and has no data to
    // move.
    const QString temporary = info.absoluteDir().filePath("." + info.fileName() + ".partial");
    auto discard = [&] {
        QFile::remove(temporary);
        QFile::remove(temporary + "-journal");
    };
    // What an interrupted run left behind would otherwise be opened as the new file, and the
    // export would run into tables that exist already.
    discard();
    try {
        CreateEmptyEncryptedFile(temporary, key);
        // The attached file has a key of its own, so the export can write under another key than
        // the source's. Reencrypt relies on this.
        source.Execute(QStringLiteral("ATTACH DATABASE ? AS backup KEY ?"), {temporary, key});
        QString sourceRows;
        try {
            // One read transaction: the rows compared are the rows copied,
            // whatever the program saves meanwhile.
            source.Execute(QStringLiteral("BEGIN"));
            try {
                source.OpenRecordset(QStringLiteral("SELECT sqlcipher_export('backup')"));
                source.Execute(QStringLiteral("PRAGMA backup.application_id = %1").arg(engine::ApplicationId));
                // sqlcipher_export does not carry user_version over, and Check would find version
                // 0 in the copy.
                source.Execute(QStringLiteral("PRAGMA backup.user_version = %1").arg(engine::SchemaVersion));
                // Taken before the COMMIT, while the transaction still shows the rows that were
                // exported.
                sourceRows = Fingerprint(source);
                source.Execute(QStringLiteral("COMMIT"));
            } catch (...) {
                // sqlite3_exec returns an error code and does not throw, so a ROLLBACK that fails
                // cannot take the place of the exception under way.
                sqlite3_exec(source.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        } catch (...) {
            // The connection belongs to the caller and lives on; with the name backup still
            // attached, the next Copy on it would fail at its ATTACH. This follows the ROLLBACK
            // because SQLite does not detach a database that a transaction is using.
            sqlite3_exec(source.Handle(), "DETACH DATABASE backup", nullptr, nullptr, nullptr);
            throw;
        }
        source.Execute(QStringLiteral("DETACH DATABASE backup"));

        // A second connection reads the file as a later restore would, which also shows that the
        // key opens it.
        engine::Connection copy;
        copy.OpenFile(temporary, key);
        QStringList report;
        if (const QString problem = Check(copy, report); !problem.isEmpty())
            throw Failure("the copy failed its check: " + problem);
        if (Fingerprint(copy) != sourceRows)
            throw Failure(QStringLiteral("the copy's rows differ from the original's"));
    } catch (const Failure &failure) {
        discard();
        return failure.description();
    }
    // QFile::rename refuses an existing target, so a file that took the name since the test at the
    // top is not overwritten.
    if (!QFile::rename(temporary, dest)) {
        discard();
        return QStringLiteral("could not write %1").arg(Native(dest));
    }
    SyncFolder(info.absolutePath());
    return {};
}

// Meant for a file the program may have open: the read lock lasts as long as the raw bytes take,
// and the slower export and checks work on the snapshot.
QString CopyFile(const QString &databasePath, const QString &password, const QString &dest)
{
    if (QFileInfo::exists(dest))
        return QStringLiteral("%1 exists already; choose another name").arg(Native(dest));
    const QFileInfo info(dest);
    // The ending begins with .partial, so Rotate also clears away a snapshot of a daily copy that
    // a killed process left behind.
    const QString snapshot = info.absoluteDir().filePath("." + info.fileName() + ".partial-snapshot");
    QFile::remove(snapshot);
    QString problem;
    QString key;
    try {
        key = keyderivation::FileKey(password, keyderivation::SaltOf(databasePath));
        Snapshot(databasePath, key, snapshot);
        // Closed at the end of the try block, before its file is removed below.
        engine::Connection source;
        source.OpenFile(snapshot, key);
        problem = Copy(source, dest);
    } catch (const Failure &failure) {
        problem = failure.description();
    }
    QFile::remove(snapshot);
    QFile::remove(snapshot + "-journal");
    // A Failure was caught above, so the derived key is wiped after a failed copy as well.
    keyderivation::Wipe(key);
    return problem;
}

// Builds the new file beside the old one and puts it in place with one rename. Until then path
// holds the old file, whole and readable with oldKey.
QString Reencrypt(const QString &path, const QString &oldKey, const QString &newKey)
{
    const QFileInfo info(path);
    const QString rekeyed = info.absoluteDir().filePath("." + info.fileName() + ".partial-rekeyed");
    QFile::remove(rekeyed);
    QString problem;
    try {
        engine::Connection source;
        source.OpenFile(path, oldKey);
        problem = Copy(source, rekeyed, newKey);
    } catch (const Failure &failure) {
        problem = failure.description();
    }
    if (problem.isEmpty() && !QFile::rename(rekeyed, path)) {
        // QFile does not replace; rename(2) does, in one step.
        if (::rename(QFile::encodeName(rekeyed).constData(), QFile::encodeName(path).constData()) != 0)
            problem = QStringLiteral("could not write %1: %2").arg(Native(path), QString::fromLocal8Bit(strerror(errno)));
    }
    // Finds nothing after a successful rename; after a failed one it clears the new file away.
    QFile::remove(rekeyed);
    if (problem.isEmpty())
        SyncFolder(info.absolutePath());
    return problem;
}

// Goes on after a copy that fails and returns one line for each failure. The old key is asked for
// per file, since copies can have different salts and so different keys from the same password.
QStringList ReencryptCopies(const Folders &folders, const QString &oldPassword, const QString &newKey)
{
    QStringList failed;
    keyderivation::KeysBySalt oldKeys(oldPassword);
    for (const QString &folder : {folders.first, folders.second}) {
        if (folder.isEmpty())
            continue;
        for (const DailyCopy &copy : DailyCopies(folder)) {
            QString problem;
            try {
                problem = Reencrypt(copy.path, oldKeys.For(copy.path), newKey);
            } catch (const Failure &failure) {
                problem = failure.description();
            }
            if (!problem.isEmpty())
                failed << QStringLiteral("%1: %2").arg(Native(copy.path), problem);
        }
    }
    return failed;
}

QString DailyName(const QDate &day)
{
    return QStringLiteral("Main-%1.mdb").arg(day.toString(Qt::ISODate));
}

// Newest first: ISO dates sort as text in the order of time, and the listing is by name, reversed.
// MakeDailyCopies relies on this when it takes first() as the newest copy.
QList<DailyCopy> DailyCopies(const QString &folder)
{
    QList<DailyCopy> copies;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files, QDir::Name | QDir::Reversed);
    for (const QFileInfo &file : files) {
        const auto match = DailyPattern().match(file.fileName());
        // The pattern admits digits that are no date, such as month 13. These give an invalid
        // QDate, and the file is passed over.
        const QDate day = match.hasMatch() ? QDate::fromString(match.captured(1), Qt::ISODate) : QDate();
        if (day.isValid())
            copies.append({file.absoluteFilePath(), day, file.size()});
    }
    return copies;
}

// Keeps the newest copy of up to 7 days, 4 weeks and 12 months. Periods without a copy use up no
// place, so after a long pause old copies stay. With 21 daily copies ending on a Wednesday, the
// last seven stay, then the two Sundays before them, and also the last day of a month that ended
// in between.
QList<QDate> DaysToKeep(QList<QDate> days)
{
    std::sort(days.begin(), days.end(), std::greater<>());
    // left counts the periods that may still be filled, of turns a day into the number of its
    // period, and last is the period filled most recently; -1 stands for none yet.
    struct Bucket
    {
        int left;
        int (*of)(const QDate &);
        int last = -1;
    };
    // The week is joined to the year weekNumber reports, not to d.year(): early January can belong
    // to the last week of the year before, and d.year() would split that week in two. Week 9 of
    // year 2000 becomes 200009.
    Bucket buckets[] = {
        {7, [](const QDate &d) { return int(d.toJulianDay()); }},
        {4, [](const QDate &d) { int year = 0; const int week = d.weekNumber(&year); return year * 100 + week; }},
        {12, [](const QDate &d) { return d.year() * 100 + d.month(); }},
    };
    QList<QDate> kept;
    for (const QDate &day : days) {
        bool keep = false;
        // A day is offered to the three buckets even when one has already kept it, so the newest
        // copy takes a place in each.
        for (Bucket &bucket : buckets) {
            const int value = bucket.of(day);
            // The days come newest first, so a period's first day here is its newest, and later
            // days of the same period cost no place. Without the sort above this would not hold.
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

// MakeDailyCopies calls this after a copy has succeeded, so a backup that keeps failing does not
// thin out the older copies. It also deletes partial files, so no other copy into the folder may
// be under way.
void Rotate(const QString &folder)
{
    const QList<DailyCopy> copies = DailyCopies(folder);
    QList<QDate> days;
    for (const DailyCopy &copy : copies)
        days.append(copy.day);
    const QList<QDate> kept = DaysToKeep(days);
    for (const DailyCopy &copy : copies)
        if (!kept.contains(copy.day))
            QFile::remove(copy.path);
    // Qt leaves out names that begin with a dot unless QDir::Hidden is given.
    const QStringList partial = QDir(folder).entryList({QStringLiteral(".Main-*.mdb.partial*")},
                                                       QDir::Files | QDir::Hidden);
    for (const QString &name : partial)
        QFile::remove(QDir(folder).filePath(name));
}

// Without BackupFolder the copies go into Backups beside the database, and firstIsDefault tells
// MakeDailyCopies that it may create that folder. second stays empty when it is not set.
Folders BackupFolders(const QString &databasePath, const QString &settingsPath)
{
    QSettings settings(settingsPath, QSettings::IniFormat);
    const QDir base = QFileInfo(settingsPath).absoluteDir();
    auto named = [&](const char *key) {
        // A relative path counts from the settings file's folder, not from the current directory;
        // filePath leaves an absolute one as it is.
        const QString value = settings.value(QLatin1String(key)).toString().trimmed();
        return value.isEmpty() ? QString() : QDir::cleanPath(base.filePath(QDir::fromNativeSeparators(value)));
    };
    Folders folders;
    folders.first = named("BackupFolder");
    folders.firstIsDefault = folders.first.isEmpty();
    if (folders.firstIsDefault)
        folders.first = QFileInfo(databasePath).absoluteDir().filePath(QStringLiteral("Backups"));
    folders.second = named("BackupFolder2");
    return folders;
}

// Returns a message for the user, empty when nothing failed. A folder that has today's copy
// already is left alone, so later starts on the same day copy nothing. A failure in the first
// folder does not keep the second from being tried.
QString MakeDailyCopies(const QString &databasePath, const QString &password, const Folders &folders,
                        const QDate &today)
{
    QStringList failures;
    auto copyInto = [&](const QString &folder) {
        const QString dest = QDir(folder).filePath(DailyName(today));
        if (QFileInfo::exists(dest))
            return;
        QString problem = CopyFile(databasePath, password, dest);
        if (problem.isEmpty()) {
            Rotate(folder);
            return;
        }
        // The sentence below adds its own full stop.
        if (problem.endsWith(u'.'))
            problem.chop(1);
        failures << QStringLiteral("The daily backup of %1 into %2 failed: %3.")
                        .arg(Native(databasePath), Native(folder), problem);
    };

    // Just the default folder is created. A missing folder from the settings may lie on a drive
    // that is not attached, and creating it could put the copies on the wrong disk.
    if (folders.firstIsDefault && !QDir().mkpath(folders.first))
        failures << QStringLiteral("The daily backup of %1 failed: the folder %2 could not be made.")
                        .arg(Native(databasePath), Native(folders.first));
    else if (!QFileInfo(folders.first).isDir())
        failures << QStringLiteral("The daily backup of %1 failed: the backup folder %2 does not exist "
                                   "(BackupFolder= in the settings file).")
                        .arg(Native(databasePath), Native(folders.first));
    else
        copyInto(folders.first);
    // The second folder (a USB stick, a network folder) is used when present.
    if (!folders.second.isEmpty() && QFileInfo(folders.second).isDir())
        copyInto(folders.second);
    if (failures.isEmpty())
        return {};

    // Looks in both folders, so a copy just made in one counts as the last good backup when the
    // other failed.
    QDate newest;
    for (const QString &folder : {folders.first, folders.second})
        if (const QList<DailyCopy> copies = folder.isEmpty() ? QList<DailyCopy>() : DailyCopies(folder);
            !copies.isEmpty() && (!newest.isValid() || copies.first().day > newest))
            newest = copies.first().day;
    // The age is spelled out beyond a week: 7 days gives the date alone, 8 adds "8 days ago".
    const qint64 age = newest.isValid() ? newest.daysTo(today) : 0;
    failures << (!newest.isValid() ? QStringLiteral("There is no backup of it yet.")
                 : age > 7 ? QStringLiteral("The last good backup is from %1, %2 days ago.")
                                 .arg(newest.toString(Qt::ISODate))
                                 .arg(age)
                           : QStringLiteral("The last good backup is from %1.").arg(newest.toString(Qt::ISODate)));
    failures << QStringLiteral("Your work is not affected; the program tries again at its next start.");
    return failures.join("\r\n");
}

FileLock::~FileLock()
{
    Release();
}

// Takes an flock on a file beside the database and does not wait for it. Shared holders can
// coexist, while the other mode is refused as long as anyone else has the lock. The separate file
// matters: closing a second descriptor of the database itself would drop the locks SQLite holds on
// it in this process.
QString FileLock::Take(const QString &databasePath, Mode mode)
{
    Release();
    const QString path = databasePath + QStringLiteral(".lock");
    // O_CLOEXEC keeps a started program from inheriting the descriptor, which would hold the lock
    // after this process has let go. For Shared, a lock file that cannot be made is no reason to
    // refuse: the result is empty and no lock is held.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return mode == Shared ? QString()
                              : QStringLiteral("the lock file %1 could not be made: %2")
                                    .arg(Native(path), QString::fromLocal8Bit(strerror(errno)));
    if (::flock(fd, (mode == Shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        ::close(fd);
        return mode == Shared
            ? QStringLiteral("%1 is being restored from a backup by the database tool. Start the program again "
                             "when it has finished.")
                  .arg(Native(databasePath))
            : QStringLiteral("%1 is open in Kestrune Quorvane; close the program first").arg(Native(databasePath));
    }
    m_fd = fd;
    return {};
}

// Closing the descriptor gives up the lock; the lock file stays on the disk. Setting -1 makes a
// second call do nothing, so Take and the destructor can call this at any time.
void FileLock::Release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

} // namespace backup
