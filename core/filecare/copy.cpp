/*
 * Makes verified encrypted copies of a database. Copy exports an open connection into a hidden
 * partial file, reopens that file to check it and compare its rows, and only then renames it to
 * the wanted name. CopyFile serves a database that others may be using: Snapshot takes its raw
 * bytes under a read lock, and Copy then works from that snapshot with the lock already released.
 * The helpers throw Failure, which the two public functions turn into the returned text, clearing
 * their temporary files on the way out.
 */
#include "copy.h"
#include "check.h"
#include "disk.h"
#include "core/engine/keyderivation.h"
#include "core/engine/schema.h"
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace backup {

namespace {

// An empty encrypted file for sqlcipher_export to fill: the program's own
// connections never create files, so the copy is started here. Made 0600
// first, as Main.mdb is: SQLite gives its journal the same mode. A raw key
// gives the copy the original's salt, and so its derivation.
void CreateEmptyEncryptedFile(const QString &path, const QString &key)
{
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes this fail if the name is already taken, so Copy has to clear leftovers before
    // calling it.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw Failure(QStringLiteral("could not write %1: %2").arg(Native(path), WriteError(errno)));
    ::close(fd);
    sqlite3 *db = nullptr;
    // Opened without the create flag, since the file exists by now; SQLite accepts a file of zero
    // length as an empty database.
    int rc = sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK)
        rc = keyderivation::SetKey(db, key);
    // Setting the application id is the first write, so it makes SQLite lay down a first page
    // under the key just set. The key must come before it.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db,
                          QStringLiteral("PRAGMA application_id = %1").arg(engine::ApplicationId).toUtf8().constData(),
                          nullptr, nullptr, nullptr);
    // The message belongs to the handle, so it is copied out before the handle is closed.
    const QString error = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        throw Failure(QStringLiteral("could not write %1: %2").arg(Native(path), error));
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
    // For example, 300 pages of 4096 bytes give 1228800. A query that fails leaves -1, and the
    // caller then keeps the size the file system reports.
    return pages > 0 && pageSize > 0 ? pages * pageSize : -1;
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
        // Waits up to two seconds for a writer to finish before the read below gives up as busy.
        sqlite3_busy_timeout(db, 2000);
        rc = keyderivation::SetKey(db, key);
    }
    // BEGIN alone takes no lock; the SELECT does, and it is held until the COMMIT further down.
    // Being the first read, it is also where a wrong key shows itself.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        problem = QStringLiteral("%1 could not be read: %2")
                      .arg(Native(databasePath), QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
    sqlite3_file *file = nullptr;
    if (problem.isEmpty()
        && (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods))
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
        // Despite its name, pages is a length in bytes. Taking the smaller value drops anything
        // after the last page and never asks for bytes beyond the end of the file, which xRead
        // would answer with an error.
        if (const sqlite3_int64 pages = DatabaseLength(db); pages > 0)
            size = std::min(size, pages);
        // Reads go in steps of 1 MiB, so a file of 2.5 MiB takes two full reads and one of half
        // that size.
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        for (sqlite3_int64 offset = 0; problem.isEmpty() && offset < size; offset += buffer.size()) {
            const int length = int(std::min<sqlite3_int64>(buffer.size(), size - offset));
            if (file->pMethods->xRead(file, buffer.data(), length, offset) != SQLITE_OK) {
                problem = QStringLiteral("%1 could not be read").arg(Native(databasePath));
                break;
            }
            // write may accept fewer bytes than it was given, so the rest is offered again; an
            // interrupted call is simply repeated.
            for (int written = 0; written < length;) {
                const ssize_t n = ::write(out, buffer.constData() + written, size_t(length - written));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    // A write that takes nothing sets no errno, so it is reported as a full disk.
                    writeFailed(n < 0 ? errno : ENOSPC);
                    break;
                }
                written += int(n);
            }
        }
        // Some file systems report a failed write only on closing, so this result counts too. An
        // earlier problem keeps its own message.
        if (out >= 0 && ::close(out) != 0 && problem.isEmpty())
            writeFailed(errno);
    }
    // Ends the read lock on success and on failure alike. The result is ignored, because after a
    // failed open or key there is no transaction to end.
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (!problem.isEmpty())
        throw Failure(problem);
}

} // namespace

QString Copy(engine::Connection &source, const QString &dest)
{
    return Copy(source, dest, source.Key());
}

QString Copy(engine::Connection &source, const QString &dest, const QString &key)
{
    // Refuses early, before any work is done. A file that appears under this name later is still
    // not overwritten, because QFile::rename fails when the target exists.
    if (QFileInfo::exists(dest))
        return QStringLiteral("%1 exists already; choose another name").arg(Native(dest));
    const QFileInfo info(dest);
    if (!info.absoluteDir().exists())
        return QStringLiteral("the folder %1 does not exist").arg(Native(info.absolutePath()));
    // Kept in the destination's own folder so that the final step is a plain rename within one
    // file system. For "a.mdb" the name is ".a.mdb.partial".
    const QString temporary = info.absoluteDir().filePath("." + info.fileName() + ".partial");
    auto discard = [&] {
        QFile::remove(temporary);
        QFile::remove(temporary + "-journal");
    };
    discard();
    try {
        CreateEmptyEncryptedFile(temporary, key);
        // Path and key are bound as values, so quotes in either cannot break the statement.
        source.Execute(QStringLiteral("ATTACH DATABASE ? AS backup KEY ?"), {temporary, key});
        QString sourceRows;
        try {
            // One read transaction: the rows compared are the rows copied,
            // whatever the program saves meanwhile.
            source.Execute(QStringLiteral("BEGIN"));
            try {
                source.OpenRecordset(QStringLiteral("SELECT sqlcipher_export('backup')"));
                source.Execute(QStringLiteral("PRAGMA backup.application_id = %1").arg(engine::ApplicationId));
                // sqlcipher_export does not carry the version number over, and Check below would
                // reject the copy without it.
                source.Execute(QStringLiteral("PRAGMA backup.user_version = %1").arg(engine::SchemaVersion));
                sourceRows = Fingerprint(source);
                source.Execute(QStringLiteral("COMMIT"));
            } catch (...) {
                // Called on the raw handle so that a failing rollback cannot throw and replace the
                // error being passed on.
                sqlite3_exec(source.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        } catch (...) {
            // Has to follow the rollback, since SQLite refuses to detach a database inside a
            // transaction. The source connection stays usable for its owner.
            sqlite3_exec(source.Handle(), "DETACH DATABASE backup", nullptr, nullptr, nullptr);
            throw;
        }
        source.Execute(QStringLiteral("DETACH DATABASE backup"));

        // A fresh connection proves that the finished file opens with the key by itself. It goes
        // out of scope before the rename.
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
    if (!QFile::rename(temporary, dest)) {
        discard();
        return QStringLiteral("could not write %1").arg(Native(dest));
    }
    SyncFolder(info.absolutePath());
    return {};
}

QString CopyFile(const QString &databasePath, const QString &password, const QString &dest)
{
    if (QFileInfo::exists(dest))
        return QStringLiteral("%1 exists already; choose another name").arg(Native(dest));
    const QFileInfo info(dest);
    // The snapshot and Copy's partial file exist side by side, so the folder needs room for about
    // two databases for a while.
    const QString snapshot = info.absoluteDir().filePath("." + info.fileName() + ".partial-snapshot");
    QFile::remove(snapshot);
    QString problem;
    QString key;
    try {
        // Derived once from the password and the file's own salt; the same key then serves to read
        // the database and to open the snapshot.
        key = keyderivation::FileKey(password, keyderivation::SaltOf(databasePath));
        Snapshot(databasePath, key, snapshot);
        engine::Connection source;
        source.OpenFile(snapshot, key);
        problem = Copy(source, dest);
    } catch (const Failure &failure) {
        problem = failure.description();
    }
    // Reached after success and Failure alike, with the source connection already gone, so neither
    // the snapshot nor the key outlives the call.
    QFile::remove(snapshot);
    QFile::remove(snapshot + "-journal");
    keyderivation::Wipe(key);
    return problem;
}

} // namespace backup
