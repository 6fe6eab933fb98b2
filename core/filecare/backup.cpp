/*
 * Makes, checks, thins out and re-encrypts dated copies of an encrypted SQLite database, and holds
 * the locks and messages that go with backup and restore. A daily run locks a backup folder,
 * clears unfinished files, snapshots the database's raw bytes, exports the snapshot into a hidden
 * partial file, checks that file and renames it to its dated name before older copies are deleted.
 * Problems travel as text: an empty string means success, and the Failure exceptions raised on the
 * way are turned into such text. Copies already known to be good are kept in a process-wide set
 * behind a mutex. Dates in file names order the copies, while file times settle cases where the
 * clock was wrong.
 */
#include "core/practice/history.h"
#include "backup.h"
#include "core/base/paths.h"
#include "core/base/names.h"
#include "core/engine/keyderivation.h"
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QSet>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>
#include <mutex>
#include <optional>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace backup {

namespace {

QString Native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Why a write failed, in words that name a full disk as such.
QString WriteError(int error)
{
    // The number must be an errno taken straight after the failing call, since any later system
    // call may change errno.
    const QString system = QString::fromLocal8Bit(strerror(error));
    // EDQUOT is a user's quota running out rather than the drive itself, but both are told as a
    // full disk.
    if (error == ENOSPC || error == EDQUOT)
        return QStringLiteral("the disk is full (%1)").arg(system);
    if (error == EFBIG)
        return QStringLiteral("the file is larger than the drive or the system allows (%1)").arg(system);
    return system;
}

// Folds each run of whitespace, line breaks included, into one space, so that a statement laid out
// differently still compares equal: "CREATE  TABLE\n x" becomes "CREATE TABLE x". Whitespace
// inside quoted SQL text is folded too, on both sides of the comparison alike.
QString Normalised(QString sql)
{
    return sql.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" ")).trimmed();
}

QString ExpectedSchemaProblems(engine::Connection &connection)
{
    // Compares the file's stored CREATE statements with the program's as sorted lists, so both a
    // missing and an extra table, index or trigger count as a difference. Empty text means the
    // schema matches.
    QStringList expected;
    for (const QString &statement : engine::SchemaStatements())
        expected << Normalised(statement);
    QStringList actual;
    // Rows without SQL are the indexes SQLite makes for itself, and names starting with sqlite_
    // are its internal tables; neither appears among the program's statements, so counting them
    // would make every sound file differ.
    auto rs = connection.OpenRecordset(
        "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%' ORDER BY rowid");
    for (; !rs->AtEnd(); rs->MoveNext())
        actual << Normalised(rs->Fields(0).toString());
    // A copy puts the tables first, then the indexes, then the triggers,
    // whatever order the file had them in.
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    if (actual == expected)
        return {};
    // A file made before the history has everything else, and is sound.
    const QStringList historyStatements = [] {
        QStringList statements;
        for (const QString &statement : engine::SchemaStatements())
            if (engine::HistorySchemaSql().contains(statement))
                statements << Normalised(statement);
        return statements;
    }();
    // Taking items out of the sorted list leaves it sorted, so it can be compared with the actual
    // list directly. A file holding just some of the history statements matches neither list and
    // is reported.
    QStringList withoutHistory = expected;
    for (const QString &statement : historyStatements)
        withoutHistory.removeAll(statement);
    if (actual == withoutHistory)
        return {};
    return QStringLiteral("the tables, indexes or triggers differ from the program's schema");
}

// An empty encrypted file for sqlcipher_export to fill: the program's own
// connections never create files, so the copy is started here. Made 0600
// first, as Main.mdb is: SQLite gives its journal the same mode. A raw key
// gives the copy the original's salt, and so its derivation.
void CreateEmptyEncryptedFile(const QString &path, const QString &key)
{
    // The new name must be free: O_EXCL makes the open fail if anything is there, so Copy removes
    // an old partial file before it calls this.
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw Failure(QStringLiteral("could not write %1: %2").arg(Native(path), WriteError(errno)));
    ::close(fd);
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK)
        rc = keyderivation::SetKey(db, key);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, QStringLiteral("PRAGMA application_id = %1").arg(engine::ApplicationId).toUtf8().constData(),
                          nullptr, nullptr, nullptr);
    // The message belongs to the handle, so it is copied out before the close frees it. SQLite
    // wants a handle closed even when opening it failed, which is why the close does not depend on
    // rc.
    const QString error = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        throw Failure(QStringLiteral("could not write %1: %2").arg(Native(path), error));
}

// A rename is only lasting once the folder that holds the name is on the disk.
void SyncFolder(const QString &folder)
{
    // Best effort: by now the rename has been done, so a folder that cannot be opened or synced is
    // not reported as a failed copy.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The database's own length: its pages times their size, as the engine
// counts them (the encrypted header cannot be read), so that holes or junk
// after the last page are not copied.
sqlite3_int64 DatabaseLength(sqlite3 *db)
{
    auto value = [db](const char *sql) {
        sqlite3_stmt *statement = nullptr;
        sqlite3_int64 result = -1;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
            result = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return result;
    };
    const sqlite3_int64 pages = value("PRAGMA page_count");
    const sqlite3_int64 pageSize = value("PRAGMA page_size");
    // 250 pages of 4096 bytes give 1024000. When either number is missing the result is -1, and
    // Snapshot falls back on the length of the file.
    return pages > 0 && pageSize > 0 ? pages * pageSize : -1;
}

// A byte-for-byte copy of the file, read through the connection's own file
// handle while it holds a read lock: a consistent encrypted copy that keeps
// the program's saves waiting only as long as the bytes take to read (a new
// handle on the file would drop the process's locks on it when closed).
void Snapshot(const QString &databasePath, const QString &key, const QString &snapshotPath)
{
    // Failures are gathered in problem rather than thrown at once, so that the transaction is
    // ended and the handles are closed on each path before the single throw at the end. A snapshot
    // cut short stays on the disk; CopyFile removes it.
    sqlite3 *db = nullptr;
    QString problem;
    int rc = sqlite3_open_v2(QFile::encodeName(databasePath).constData(), &db,
                             SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        // A save by another connection may hold the file for a moment; SQLite retries for up to
        // two seconds before it reports the database as busy.
        sqlite3_busy_timeout(db, 2000);
        rc = keyderivation::SetKey(db, key);
    }
    // BEGIN alone takes no lock in SQLite; the SELECT after it does, and the lock then lasts until
    // the COMMIT below. Reading the schema also decrypts the first page, so a wrong key fails
    // here, before a byte is copied.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        problem = QStringLiteral("%1 could not be read: %2")
                      .arg(Native(databasePath), QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
    // This is the file object beneath SQLite's pager. Reads through it bypass decryption, so the
    // bytes written out are still encrypted and open with the same key and salt.
    sqlite3_file *file = nullptr;
    if (problem.isEmpty() && (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK
                              || !file || !file->pMethods))
        problem = QStringLiteral("%1 could not be read").arg(Native(databasePath));
    if (problem.isEmpty()) {
        const QByteArray outName = QFile::encodeName(snapshotPath);
        const int out = ::open(outName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        auto writeFailed = [&](int error) {
            problem = QStringLiteral("could not write %1: %2").arg(Native(snapshotPath), WriteError(error));
        };
        sqlite3_int64 size = 0;
        if (out < 0)
            writeFailed(errno);
        else if (file->pMethods->xFileSize(file, &size) != SQLITE_OK)
            problem = QStringLiteral("%1 could not be read").arg(Native(databasePath));
        // The smaller of the two lengths wins. A file of 1028096 bytes whose 250 pages make
        // 1024000 is copied up to 1024000; if the page count is unknown, the whole file is copied.
        if (const sqlite3_int64 pages = DatabaseLength(db); pages > 0)
            size = std::min(size, pages);
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        // Reads in steps of 1 MiB with a shorter last one: 2.5 MiB take reads of 1, 1 and 0.5 MiB.
        // A failed write leaves only the inner loop, and the test of problem then ends this one.
        for (sqlite3_int64 offset = 0; problem.isEmpty() && offset < size; offset += buffer.size()) {
            const int length = int(std::min<sqlite3_int64>(buffer.size(), size - offset));
            // SQLite reports a read past the end of the file as an error of its own and not as OK,
            // so a file shorter than expected fails here instead of being padded unnoticed.
            if (file->pMethods->xRead(file, buffer.data(), length, offset) != SQLITE_OK) {
                problem = QStringLiteral("%1 could not be read").arg(Native(databasePath));
                break;
            }
            // write may take fewer bytes than it was given, so the rest is offered again from
            // where it stopped. An interrupted call is simply repeated.
            for (int written = 0; written < length;) {
                const ssize_t n = ::write(out, buffer.constData() + written, size_t(length - written));
                if (n < 0 && errno == EINTR)
                    continue;
                // A write that takes nothing sets no errno, so it is reported as a full disk;
                // carrying on would loop for ever.
                if (n <= 0) {
                    writeFailed(n < 0 ? errno : ENOSPC);
                    break;
                }
                written += int(n);
            }
        }
        // Some file systems, network ones above all, report a failed write only at close, so its
        // result counts too. The close runs even after an earlier problem, whose message is then
        // kept.
        if (out >= 0 && ::close(out) != 0 && problem.isEmpty())
            writeFailed(errno);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (!problem.isEmpty())
        throw Failure(problem);
}

// Names a finished daily copy; the first capture is its day. The pattern checks digits and not the
// calendar, so Main-2024-02-31.mdb matches here and DailyCopies drops it as an invalid date.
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
    // The names must stay in step with those built by Copy, CopyFile and Reencrypt. Copy adds a
    // dot in front and ".partial" behind; since Reencrypt hands it a name that already starts with
    // a dot, that partial file begins with two. Hidden files have to be asked for, or QDir leaves
    // them out.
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
    // Guards copies; both places that touch the set hold it.
    std::mutex mutex;
    QSet<QString> copies;
};
Known &KnownCopies()
{
    static Known known;
    return known;
}
// Size and time are part of the key, so a file replaced or changed under the same name no longer
// matches its old entry and is opened again.
QString KnownKey(const QFileInfo &info)
{
    return QStringLiteral("%1|%2|%3").arg(info.absoluteFilePath()).arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
}
void RememberGood(const QString &path)
{
    const std::lock_guard guard(KnownCopies().mutex);
    KnownCopies().copies.insert(KnownKey(QFileInfo(path)));
}

// Why the file under today's copy's name is not today's copy; empty when it is one.
QString InTheWay(const QString &path, const QString &password)
{
    // The cheap tests come first and the opening with the password last. The kind of file is
    // settled before anything is opened, and an answer that the file is good is remembered for the
    // next call.
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("a folder");
    if (const QString kind = base::NotAFile(path); !kind.isEmpty())
        return kind;
    // Five minutes of difference are allowed: at 10:00 a file stamped 10:04 passes, while one
    // stamped 10:06 is reported.
    if (info.lastModified() > QDateTime::currentDateTime().addSecs(300))
        return QStringLiteral("a file last changed on %1, later than now; the computer's clock may be wrong")
            .arg(info.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    {
        // The lock lasts for this block only. RememberGood below takes the same mutex, which is
        // not recursive, so holding it further would deadlock.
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
    // Counting starts at 2 because the plain name is the day's first copy. The link test is needed
    // since exists() follows links and calls a dangling one absent, though its name is taken.
    for (int n = 2;; ++n) {
        const QString path = QDir(folder).filePath(QStringLiteral("Main-%1-%2.mdb").arg(day.toString(Qt::ISODate)).arg(n));
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return path;
    }
}

} // namespace

// Collects what is wrong in the returned text and what was found in report. Most tests add their
// fault and let the next one run, so one call can name several; a Failure ends the checks and
// becomes the last fault. Empty text means sound.
QString Check(engine::Connection &connection, QStringList &report)
{
    QStringList faults;
    try {
        report << QStringLiteral("opened with its password, application id %1").arg(engine::ApplicationId);

        // SQLite answers with a single row "ok" or with a row for each problem, so each row other
        // than "ok" is a fault.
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

        // Row counts are for the reader of the report and raise no fault in themselves; a table
        // that cannot be read does, through the Failure caught below.
        for (const QString table : {QStringLiteral("PatientProfile"), QStringLiteral("LogBook")}) {
            rs = connection.OpenRecordset("SELECT COUNT(*) FROM [" + table + "]");
            report << QStringLiteral("%1: %2 rows").arg(table, rs->Fields(0).toString());
        }
        // The chain's head, which a later file's history must still hold.
        if (history::Kept(connection)) {
            rs = connection.OpenRecordset(QStringLiteral("SELECT COUNT(*) FROM [History]"));
            const auto head = history::Head(connection);
            report << QStringLiteral("history: %1 rows, newest sealed row %2, hash %3")
                          .arg(rs->Fields(0).toString())
                          .arg(head.first)
                          .arg(head.second.isEmpty() ? QStringLiteral("none") : head.second);
        } else {
            report << QStringLiteral("history: not kept yet");
        }
    } catch (const Failure &failure) {
        faults << failure.description();
    }
    return faults.join("\n");
}

// Opens the file with its password and runs Check on it. A file that does not open gives the
// reason as text, so callers see unreadable and unsound copies in the same way.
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

// Sums up the two main tables as their row counts and a hash of their contents, so that Copy can
// compare original and copy without holding both. The order by key matters: the same rows joined
// in another order would hash differently. A column added to either table is compared only once it
// is listed here.
QString Fingerprint(engine::Connection &connection)
{
    QStringList parts;
    for (const QString table : {QStringLiteral("PatientProfile"), QStringLiteral("LogBook")}) {
        auto rs = connection.OpenRecordset("SELECT COUNT(*) FROM [" + table + "]");
        parts << table + ":" + rs->Fields(0).toString();
    }
    // quote() keeps values apart that would otherwise look alike: NULL becomes NULL, an empty text
    // becomes ''. It also keeps a single NULL column from turning the whole joined row into NULL,
    // which group_concat would skip.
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

// Uses the source's own key, so the copy opens with the same password as the original.
QString Copy(engine::Connection &source, const QString &dest)
{
    return Copy(source, dest, source.Key());
}

// Builds the copy under a hidden name beside dest and renames it once it has passed its checks, so
// a file named dest is a complete one. On a Failure the partial file is removed and the reason
// returned. The source connection must have no transaction open, since this begins one of its own.
QString Copy(engine::Connection &source, const QString &dest, const QString &key)
{
    if (QFileInfo::exists(dest))
        return QStringLiteral("%1 exists already; choose another name").arg(Native(dest));
    const QFileInfo info(dest);
    if (!info.absoluteDir().exists())
        return QStringLiteral("the folder %1 does not exist").arg(Native(info.absolutePath()));
    // The partial file lies in the folder of dest so that the rename stays within one file system,
    // where it moves the name and not the data.
    const QString temporary = info.absoluteDir().filePath("." + info.fileName() + ".partial");
    auto discard = [&] {
        QFile::remove(temporary);
        QFile::remove(temporary + "-journal");
    };
    // Clears what an earlier run cut short may have left; CreateEmptyEncryptedFile refuses a name
    // that exists.
    discard();
    try {
        CreateEmptyEncryptedFile(temporary, key);
        source.Execute(QStringLiteral("ATTACH DATABASE ? AS backup KEY ?"), {temporary, key});
        QString sourceRows;
        try {
            // One read transaction: the rows compared are the rows copied,
            // whatever the program saves meanwhile.
            source.Execute(QStringLiteral("BEGIN"));
            try {
                source.OpenRecordset(QStringLiteral("SELECT sqlcipher_export('backup')"));
                // sqlcipher_export carries over the schema and the rows but not these header
                // values. Without them Check would find the wrong schema version in the copy.
                source.Execute(QStringLiteral("PRAGMA backup.application_id = %1").arg(engine::ApplicationId));
                source.Execute(QStringLiteral("PRAGMA backup.user_version = %1").arg(engine::SchemaVersion));
                sourceRows = Fingerprint(source);
                source.Execute(QStringLiteral("COMMIT"));
            } catch (...) {
                // The rollback has to come before the DETACH in the outer handler, because SQLite
                // does not detach a database that takes part in an open transaction. Both go
                // straight to SQLite with their results ignored, so the first error is the one
                // that reaches the caller.
                sqlite3_exec(source.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        } catch (...) {
            sqlite3_exec(source.Handle(), "DETACH DATABASE backup", nullptr, nullptr, nullptr);
            throw;
        }
        source.Execute(QStringLiteral("DETACH DATABASE backup"));

        // The copy is opened afresh from the disk with the key it was made for, so this tests the
        // written file and not what the source connection still holds in memory.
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
    // QFile::rename refuses a name that exists, so a file that appeared at dest since the first
    // test is kept and the copy is given up.
    if (!QFile::rename(temporary, dest)) {
        discard();
        return QStringLiteral("could not write %1").arg(Native(dest));
    }
    SyncFolder(info.absolutePath());
    return {};
}

// Works in two stages so that the live database is locked only while its bytes are read. The
// slower export and the checks then run on the snapshot, which no one else writes to.
QString CopyFile(const QString &databasePath, const QString &password, const QString &dest)
{
    if (QFileInfo::exists(dest))
        return QStringLiteral("%1 exists already; choose another name").arg(Native(dest));
    const QFileInfo info(dest);
    const QString snapshot = info.absoluteDir().filePath("." + info.fileName() + ".partial-snapshot");
    QFile::remove(snapshot);
    QString problem;
    QString key;
    try {
        // The key is derived once from the password and the file's salt, then used for the live
        // file and for the snapshot, which carries the same salt.
        key = keyderivation::FileKey(password, keyderivation::SaltOf(databasePath));
        Snapshot(databasePath, key, snapshot);
        engine::Connection source;
        source.OpenFile(snapshot, key);
        problem = Copy(source, dest);
    } catch (const Failure &failure) {
        problem = failure.description();
    }
    // The snapshot goes whether the copy worked or not. The connection on it lived inside the try
    // block and is gone by now.
    QFile::remove(snapshot);
    QFile::remove(snapshot + "-journal");
    keyderivation::Wipe(key);
    return problem;
}

// Writes a checked copy under the new key beside the old file and then replaces the old one in a
// single step. Until that step the old file is untouched, so a failure leaves a copy that still
// opens with the old key.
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
    // After a successful replacement this name no longer exists and the removal does nothing;
    // after a failure it clears the file that was not used.
    QFile::remove(rekeyed);
    if (problem.isEmpty())
        SyncFolder(info.absolutePath());
    return problem;
}

// One copy that fails does not stop the others: its reason joins the list and the loop goes on. An
// empty list means that each copy found was re-encrypted. The old key is looked up by file, as
// copies may differ in salt, while the new key is the same for all.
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

// Lists the dated copies with the newest day first and, within a day, the one written last first.
// Callers rely on this order and take the first entry as the newest. A missing folder gives an
// empty list.
QList<DailyCopy> DailyCopies(const QString &folder)
{
    QList<DailyCopy> copies;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files, QDir::Name | QDir::Reversed);
    for (const QFileInfo &file : files) {
        const auto match = DailyPattern().match(file.fileName());
        const QDate day = match.hasMatch() ? QDate::fromString(match.captured(1), Qt::ISODate) : QDate();
        if (day.isValid())
            copies.append({file.absoluteFilePath(), day, file.size(), file.lastModified()});
    }
    std::stable_sort(copies.begin(), copies.end(), [](const DailyCopy &a, const DailyCopy &b) {
        return a.day != b.day ? a.day > b.day : a.modified > b.modified;
    });
    return copies;
}

// Goes by the dates in the names and opens nothing, so it does not tell whether the copy is sound.
// With no copies in either folder the date returned is invalid.
QDate NewestCopyDay(const Folders &folders)
{
    QDate newest;
    for (const QString &folder : {folders.first, folders.second})
        if (const QList<DailyCopy> copies = folder.isEmpty() ? QList<DailyCopy>() : DailyCopies(folder);
            !copies.isEmpty() && (!newest.isValid() || copies.first().day > newest))
            newest = copies.first().day;
    return newest;
}

// Keeps the newest day of each of the last 7 days, 4 weeks and 12 months that have copies. With a
// copy for each day up to Sunday 2024-03-31, that day takes a slot of all three, 25 to 30 March
// take the other day slots, 24, 17 and 10 March the week slots, and the last days of February 2024
// back to April 2023 the month slots: 21 days in all.
QList<QDate> DaysToKeep(QList<QDate> days)
{
    std::sort(days.begin(), days.end(), std::greater<>());
    struct Bucket
    {
        // Slots still free. Periods without a copy use none, so after a gap the kept days reach
        // further back.
        int left;
        int (*of)(const QDate &);
        // The period that took the latest slot. Days come newest first, so those of one period are
        // neighbours and comparing with this one value is enough; -1 matches no period of a
        // present-day date.
        int last = -1;
    };
    Bucket buckets[] = {
        {7, [](const QDate &d) { return int(d.toJulianDay()); }},
        {4, [](const QDate &d) { int year = 0; const int week = d.weekNumber(&year); return year * 100 + week; }},
        {12, [](const QDate &d) { return d.year() * 100 + d.month(); }},
    };
    QList<QDate> kept;
    for (const QDate &day : days) {
        bool keep = false;
        // A day is offered to all the buckets without stopping at the first, so one copy can fill
        // a day, a week and a month slot together. A day listed twice equals last in each bucket
        // with slots left and is kept once.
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
    // Deletes by day, so second copies of a kept day stay as well. Files whose names do not match
    // the daily pattern are not in the list and are left alone.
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
    // The copy just made is spared by name: with the clock set back to 2020 among copies from
    // 2024, its day could fall outside the kept ones and the run would delete its own result.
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
    // A relative folder is taken from the settings file's folder, not from the working directory:
    // "../copies" in /data/app gives /data/copies, while an absolute path stays as it is. A
    // missing or blank value gives an empty string, which means not set.
    auto named = [&](const char *key) {
        const QString value = settings ? settings->value(QLatin1String(key)).toString().trimmed() : QString();
        return value.isEmpty() ? QString() : QDir::cleanPath(base.filePath(QDir::fromNativeSeparators(value)));
    };
    Folders folders;
    folders.first = named("BackupFolder");
    folders.firstIsDefault = folders.first.isEmpty();
    if (folders.firstIsDefault)
        folders.first = QFileInfo(databasePath).absoluteDir().filePath(QStringLiteral("Backups"));
    // There is no default for the second folder; empty means that none is used.
    folders.second = named("BackupFolder2");
    return folders;
}

// With no failures the text is just the notices, and so empty when there is nothing to tell.
QString DailyReport::Message() const
{
    QStringList lines;
    // The three values go in with one arg() call, which fills them in together, so a "%2" inside a
    // path is not taken for a place to fill.
    for (const auto &[folder, problem] : failures)
        lines << QStringLiteral("The daily backup of %1 into %2 failed: %3.").arg(Native(databasePath), Native(folder), problem);
    lines << notices;
    if (failures.isEmpty())
        return lines.join("\r\n");
    // The age is counted from the day of the run. A copy from 1 May is told with its date alone up
    // to 8 May and as "8 days ago" from 9 May on.
    const qint64 age = lastGood.isValid() ? lastGood.daysTo(day) : 0;
    lines << (!lastGood.isValid() ? QStringLiteral("There is no backup of it yet.")
              : age > 7 ? QStringLiteral("The last good backup is from %1, %2 days ago.")
                              .arg(lastGood.toString(Qt::ISODate))
                              .arg(age)
                        : QStringLiteral("The last good backup is from %1.").arg(lastGood.toString(Qt::ISODate)));
    lines << QStringLiteral("Your work is not affected; the program tries again at its next start.");
    return lines.join("\r\n");
}

// A one-line form of the same outcome, with the day of the failed run in it. The folder is named
// only when more than one failed, and notices are left out.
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
        // Message puts its own full stop after each problem, so one at the end is dropped to avoid
        // two.
        if (problem.endsWith(u'.'))
            problem.chop(1);
        report.failures.append({folder, problem});
    };
    auto copyInto = [&](const QString &folder) {
        // Held until this lambda returns, on each path. It comes before the clearing below, which
        // would otherwise delete the partial file that another run is still writing.
        FolderLock lock;
        if (const QString busy = lock.Take(folder, busyWait); !busy.isEmpty())
            return failed(folder, busy);
        // Before the copy, so that a small drive has room for it.
        RemoveLeftovers(folder);
        const QList<DailyCopy> copies = DailyCopies(folder);
        // A copy dated after today: the clock is behind, and a copy named
        // today may hold older data than Main.mdb's; one is made unless a
        // copy of today holds Main.mdb's last change already.
        const bool clockBehind = !copies.isEmpty() && copies.first().day > today;
        const QDateTime changed = QFileInfo(databasePath).lastModified();
        // Any copy of today will do, also one with a number such as -2. Returning here skips the
        // rotation as well, since nothing was added.
        for (const DailyCopy &copy : copies)
            if (copy.day == today && InTheWay(copy.path, password).isEmpty()
                && (!clockBehind || copy.modified >= changed))
                return;
        QString dest = QDir(folder).filePath(DailyName(today));
        // Reached when no copy of today was good enough. The name may still hold a sound copy that
        // is merely too old, the case of the clock being behind; InTheWay is then empty and the
        // second name is used without a notice.
        if (QFileInfo::exists(dest) || QFileInfo(dest).isSymLink()) {
            const QString inTheWay = InTheWay(dest, password);
            const QString taken = dest;
            dest = SecondName(folder, today);
            if (!inTheWay.isEmpty())
                report.notices << QStringLiteral("%1 is in the way of the daily backup: it is %2. Today's copy is %3; "
                                                 "move the other one out of the backup folder.")
                                      .arg(Native(taken), inTheWay, Native(dest));
        }
        // CopyFile has checked the result when it returns empty, so it can be remembered as good
        // without opening it again. Rotation comes after success alone: a failed run deletes no
        // older copy.
        if (const QString problem = CopyFile(databasePath, password, dest); !problem.isEmpty())
            return failed(folder, problem);
        RememberGood(dest);
        Rotate(folder, dest);
    };

    // The default folder is made when needed, but a folder named in the settings must exist
    // already. A missing one is reported as a failure, unlike a missing second folder, which is
    // passed over.
    if (folders.firstIsDefault && !QDir().mkpath(folders.first))
        report.failures.append({folders.first, QStringLiteral("the folder %1 could not be made").arg(Native(folders.first))});
    else if (!QFileInfo(folders.first).isDir())
        report.failures.append({folders.first, QStringLiteral("the backup folder %1 does not exist "
                                                              "(BackupFolder= in the settings file)")
                                                   .arg(Native(folders.first))});
    else
        copyInto(folders.first);
    // The second folder (a USB stick, a network folder) is used when present.
    if (!folders.second.isEmpty() && QFileInfo(folders.second).isDir())
        copyInto(folders.second);
    // Without failures lastGood stays unset, which does not mean that there is no copy. Message
    // and Unseen read it only when there are failures.
    if (report.failures.isEmpty())
        return report;

    // Only a copy that passes its check counts as good.
    for (const QString &folder : {folders.first, folders.second}) {
        if (folder.isEmpty())
            continue;
        // The copies come newest first, so the first sound one ends the search in its folder. A
        // copy no newer than the day already found cannot improve it: with 3 May from the first
        // folder, the second is checked for 5 May and left at 3 May.
        for (const DailyCopy &copy : DailyCopies(folder)) {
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

// Looks for the files that a restore leaves beside the database: the copy being put in place and
// the former files set aside, newest first. Journals of the former files match the same pattern
// and are left out.
RestoreLeftovers RestoreLeftoversOf(const QString &databasePath)
{
    const QFileInfo target(databasePath);
    const QDir folder = target.absoluteDir();
    RestoreLeftovers found;
    if (const QString restoring = folder.filePath("." + target.fileName() + ".restoring"); QFileInfo(restoring).isFile())
        found.restoring = restoring;
    // The time in the name sorts as it reads.
    for (const QString &name : folder.entryList({target.fileName() + ".before-restore-*"}, QDir::Files,
                                                QDir::Name | QDir::Reversed))
        if (!name.endsWith(QLatin1String("-journal")))
            found.former << folder.filePath(name);
    return found;
}

// Does not test whether the database exists, though its message says so: the caller must have
// found it missing first. With no leftovers the text is empty.
QString RestoreCutShort(const QString &databasePath)
{
    const RestoreLeftovers found = RestoreLeftoversOf(databasePath);
    if (found.restoring.isEmpty() && found.former.isEmpty())
        return {};
    QStringList where;
    if (!found.restoring.isEmpty())
        where << QStringLiteral("the restored copy is %1").arg(Native(found.restoring));
    if (!found.former.isEmpty())
        where << QStringLiteral("the former file is %1").arg(Native(found.former.first()));
    return QStringLiteral("The database file %1 does not exist: a restore from a backup was cut short; %2. "
                          "Nothing is lost. To finish the restore, close the program and run: %3 restore --resume "
                          "--file \"%1\"")
        .arg(Native(QFileInfo(databasePath).absoluteFilePath()), where.join(QStringLiteral(", ")), base::ToolName());
}

// Closing the descriptor gives up the flock, as no duplicate of it is made here.
FolderLock::~FolderLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString FolderLock::Take(const QString &folder, std::chrono::milliseconds wait)
{
    // Empty text means go on, whether the folder was locked or cannot be locked. Call this once
    // for each object: unlike FileLock::Take it does not let go of an earlier descriptor first.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be locked (some network folders) is copied into unlocked.
    if (fd < 0)
        return {};
    const QDeadlineTimer deadline(wait);
    // Polls every 50 ms rather than blocking, so that the wait can end at the deadline. The lock
    // is tried before the time is looked at, so a wait of zero still makes one attempt.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            ::close(fd);
            return {};
        }
        if (deadline.hasExpired()) {
            ::close(fd);
            return QStringLiteral("another backup into %1 is still running (the database tool's backup command, or "
                                  "the program on another computer); try again when it has finished")
                .arg(Native(folder));
        }
        QThread::msleep(50);
    }
    // Stored only once the lock is held; on the other paths the descriptor is closed and the
    // destructor has nothing to do.
    m_fd = fd;
    return {};
}

FileLock::~FileLock()
{
    Release();
}

// Two files serve three modes. Shared and Exclusive meet on ".lock", where many Shared holders can
// be together but none beside an Exclusive one; OneProgram takes ".running" for itself and so does
// not clash with the other two. The files may stay on the disk, since it is the flock and not the
// file's existence that counts.
QString FileLock::Take(const QString &databasePath, Mode mode)
{
    Release();
    const QString path = databasePath + (mode == OneProgram ? QStringLiteral(".running") : QStringLiteral(".lock"));
    // O_CLOEXEC keeps a program started from this one from inheriting the descriptor and holding
    // the lock after this process has ended.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // In a folder that cannot be written to, Shared and OneProgram go on without a lock. Exclusive
    // must have it and reports the reason.
    if (fd < 0)
        return mode != Exclusive ? QString()
                              : QStringLiteral("the lock file %1 could not be made: %2")
                                    .arg(Native(path), QString::fromLocal8Bit(strerror(errno)));
    // LOCK_NB makes the answer immediate, with no waiting as in FolderLock. Which message follows
    // depends on the mode, as each mode is kept out by a different holder.
    if (::flock(fd, (mode == Shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        ::close(fd);
        if (mode == OneProgram)
            return QStringLiteral("Kestrune Quorvane is already running with this database file (%1). Close the "
                                  "other window first.")
                .arg(Native(databasePath));
        return mode == Shared
            ? QStringLiteral("%1 is being restored from a backup by the database tool. Start the program again "
                             "when it has finished.")
                  .arg(Native(databasePath))
            : QStringLiteral("%1 is open in Kestrune Quorvane; close the program first").arg(Native(databasePath));
    }
    m_fd = fd;
    return {};
}

// May be called repeatedly. Setting the descriptor to -1 keeps a second call, such as the
// destructor's, from closing a number that the system has since given to another file.
void FileLock::Release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

} // namespace backup
