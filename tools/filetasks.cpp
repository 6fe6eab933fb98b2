/*
 * Creates, copies, checks, restores and re-keys the encrypted database file, without talking to
 * the terminal. Tasks that can fail return an empty string on success and otherwise the message to
 * show; further results come back through reference parameters. Restore, ResumeRestore and
 * ChangePassword hold an exclusive lock on the database file while they work, and Backup holds one
 * on the destination folder. New content is built or checked under a temporary name and then
 * renamed into place. A restore cut short therefore leaves files that ListBackups can name and
 * ResumeRestore can finish with or undo.
 */
#include "filetasks.h"
#include "core/base/clock.h"
#include "core/engine/engine.h"
#include "core/engine/keyderivation.h"
#include "core/filecare/passwordquality.h"
#include "core/base/names.h"
#include "demodata.h"
#include "core/filecare/check.h"
#include "core/filecare/copy.h"
#include "core/filecare/reencryption.h"
#include "core/filecare/dailycopies.h"
#include "core/filecare/restore.h"
#include "core/filecare/locks.h"
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace filetasks {

QString Create(const QString &path, const QString &password, bool demo)
{
    if (password.isEmpty())
        return QStringLiteral("the password must not be empty");
    if (QFileInfo::exists(path))
        return QStringLiteral("%1 exists already; it is never overwritten").arg(QDir::toNativeSeparators(path));
    // Demo rows go into a temporary file first, so a failure leaves nothing behind.
    const QString temporary = path + QStringLiteral(".creating");
    // Clears what an earlier attempt cut short may have left under this name.
    QFile::remove(temporary);
    try {
        engine::CreateDatabaseFile(temporary, password);
        // Closed again before the rename, so that the demo rows are completely in the file that
        // gets the final name.
        if (demo) {
            engine::Connection connection;
            connection.OpenFile(temporary, password);
            WriteDemoData(connection, base::Today());
            connection.Close();
        }
    } catch (const Failure &failure) {
        QFile::remove(temporary);
        return failure.description();
    }
    // QFile::rename doesn't replace an existing file, so one that appeared at path since the test
    // above is kept and this call fails instead.
    if (!QFile::rename(temporary, path)) {
        QFile::remove(temporary);
        return QStringLiteral("could not write %1").arg(QDir::toNativeSeparators(path));
    }
    return {};
}

QString Backup(const QString &path, const QString &password, const QString &dest)
{
    // One copy at a time into a folder: the program's daily copy may be under way there.
    backup::FolderLock lock;
    // Waits up to a minute for a copy under way, then gives up with the lock's message. The lock
    // is a local, so it is held until CopyFile has returned.
    if (const QString busy = lock.Take(QFileInfo(dest).absolutePath(), std::chrono::seconds(60)); !busy.isEmpty())
        return busy;
    return backup::CopyFile(path, password, dest);
}

QString Check(const QString &path, const QString &password, QStringList &report)
{
    // A fault in the file ends the check here; the lines on password and key derivation are added
    // for a sound file alone.
    const QString problem = backup::CheckFile(path, password, report);
    if (!problem.isEmpty())
        return problem;
    // A weaker password of an earlier day still opens its file, but is named.
    if (const QString refusal = passwordquality::Refusal(password); !refusal.isEmpty())
        report << QStringLiteral("password: weak: %1. Change it with: %2 change-password").arg(refusal, base::ToolName());
    else
        report << QStringLiteral("password: strong enough");
    report << QStringLiteral("key derivation: %1").arg(keyderivation::Describe(keyderivation::SaltOf(path)));
    return {};
}

// Tells a wrong password from other faults by trying to open the file. True means the engine named
// the password as the cause; a file that opens, or fails for another reason, gives false.
bool MadeWithAnotherPassword(const QString &path, const QString &password)
{
    try {
        engine::Connection connection;
        connection.OpenFile(path, password, engine::PageCheck::Later);
        return false;
    } catch (const engine::OpenFailure &failure) {
        return failure.fault() == engine::OpenFault::WrongPassword;
    } catch (const Failure &) {
        return false;
    }
}

// Collects leftovers of a restore first, then, folder by folder, the daily copies and the
// unfinished ones. Leftovers and unfinished copies carry a kind and no date; daily copies carry a
// date and no kind, which is how the caller tells them apart.
QList<Listed> ListBackups(const QString &password, const backup::Folders &folders, const QString &databasePath)
{
    QList<Listed> listed;
    if (!databasePath.isEmpty()) {
        const backup::RestoreLeftovers left = backup::RestoreLeftoversOf(databasePath);
        // Restore moves the database away before the copy takes its name, so a missing database
        // file means it was stopped in between. With the file in place, the same leftovers are
        // harmless remains.
        const bool cutShort = !QFileInfo::exists(databasePath);
        if (!left.restoring.isEmpty())
            listed.append({left.restoring,
                           {},
                           QFileInfo(left.restoring).size(),
                           cutShort ? QStringLiteral("the copy a restore cut short was putting in place; run: "
                                                     "restore --resume")
                                    : QStringLiteral("left by a restore cut short before it changed anything; the "
                                                     "next restore removes it"),
                           {},
                           QStringLiteral("restoring")});
        // Only the first one is tied to the interrupted restore, as it is the one ResumeRestore
        // would put back; the others are from earlier restores.
        for (const QString &former : left.former)
            listed.append(
                {former,
                 {},
                 QFileInfo(former).size(),
                 cutShort && former == left.former.first()
                     ? QStringLiteral("the former file, moved aside by a restore cut short; run: restore --resume")
                     : QStringLiteral("the former file, kept aside by a restore; remove it when it is no "
                                      "longer wanted"),
                 {},
                 QStringLiteral("former")});
    }
    keyderivation::KeysBySalt keys(password);
    for (const QString &folder : {folders.first, folders.second}) {
        if (folder.isEmpty())
            continue;
        for (const backup::DailyCopy &copy : backup::DailyCopies(folder)) {
            Listed item{copy.path, copy.day, copy.size, {}, {}};
            try {
                // A Failure becomes this copy's problem, so one unreadable copy doesn't end the
                // list.
                item.problem = backup::CheckFile(copy.path, keys.For(copy.path), item.report);
            } catch (const Failure &failure) {
                item.problem = failure.description();
            }
            // A failed copy is opened a second time to learn whether the password was the cause; a
            // good one is spared that.
            item.otherPassword = !item.problem.isEmpty() && MadeWithAnotherPassword(copy.path, keys.For(copy.path));
            listed.append(item);
        }
        const QDir dir(folder);
        // The names begin with a dot, so they are found only with QDir::Hidden.
        for (const QFileInfo &file : dir.entryInfoList({QStringLiteral(".*.partial*")}, QDir::Files | QDir::Hidden))
            listed.append({file.absoluteFilePath(),
                           {},
                           file.size(),
                           QStringLiteral("an unfinished copy, left by a backup that was cut short; "
                                          "the next backup removes it"),
                           {},
                           QStringLiteral("unfinished")});
    }
    return listed;
}

// Puts a checked copy in the database's place in steps: copy beside it, check, write to disk, move
// the former file aside, rename. Until the moving starts, a failure removes the temporary file and
// leaves the database as it was. The restored file opens with the copy's password.
QString Restore(const QString &copy, const QString &databasePath, const QString &password, QString &keptAside)
{
    const QString shown = QDir::toNativeSeparators(databasePath);
    backup::FileLock lock;
    if (const QString problem = lock.Take(databasePath, backup::FileLock::Exclusive); !problem.isEmpty())
        return problem;
    if (!QFileInfo(copy).isFile())
        return QStringLiteral("there is no copy %1").arg(QDir::toNativeSeparators(copy));

    // The copy is brought beside Main.mdb and checked there, so what is
    // checked is what is put in place.
    const QFileInfo target(databasePath);
    // Main.mdb gives .Main.mdb.restoring in the same folder, so the last step is a rename within
    // one file system and not a second copy.
    const QString temporary = target.absoluteDir().filePath("." + target.fileName() + ".restoring");
    // QFile::copy refuses to overwrite, so a leftover of an earlier restore would block this one.
    QFile::remove(temporary);
    if (!QFile::copy(copy, temporary)) {
        QFile::remove(temporary);
        return QStringLiteral("the copy could not be written beside %1").arg(shown);
    }
    // Patients' data: for the owner only, as a new Main.mdb is.
    QFile::setPermissions(temporary, QFile::ReadOwner | QFile::WriteOwner);
    QStringList report;
    // The check names the temporary file in its messages; that path is swapped for the copy's, the
    // one the user typed and can still find.
    if (const QString problem = backup::CheckFile(temporary, password, report); !problem.isEmpty()) {
        QFile::remove(temporary);
        return QStringLiteral("%1 is not a good copy; nothing was changed:\n%2")
            .arg(QDir::toNativeSeparators(copy),
                 QString(problem).replace(QDir::toNativeSeparators(temporary), QDir::toNativeSeparators(copy)));
    }
    // The data must be on disk before the rename, or a power cut could leave the database's name
    // on a file with missing content.
    if (QFile written(temporary); written.open(QIODevice::ReadWrite))
        ::fsync(written.handle());

    keptAside.clear();
    if (target.exists()) {
        // The time keeps successive former files apart, as in
        // Main.mdb.before-restore-20140323-101500.
        const QString aside = databasePath + QStringLiteral(".before-restore-")
                              + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        // A journal left by a save cut short belongs to the file it was
        // written for: it goes aside with it, and first.
        if (QFileInfo::exists(databasePath + "-journal")
            && !QFile::rename(databasePath + "-journal", aside + "-journal")) {
            QFile::remove(temporary);
            return QStringLiteral("%1-journal could not be moved aside; nothing was changed").arg(shown);
        }
        if (!QFile::rename(databasePath, aside)) {
            QFile::remove(temporary);
            return QStringLiteral("%1 could not be moved aside; nothing was changed").arg(shown);
        }
        // Set only once the file has really moved, since the caller tells the user where to find
        // it.
        keptAside = aside;
    }
    // From the move above until this rename no file has the database's name. If the rename fails,
    // both files are left where they are, as ResumeRestore needs them.
    if (!QFile::rename(temporary, databasePath))
        return QStringLiteral("the copy could not take the name %1; it is in %2%3")
            .arg(shown, QDir::toNativeSeparators(temporary),
                 keptAside.isEmpty() ? QString() : ", the former file in " + QDir::toNativeSeparators(keptAside));
    // Makes the renames themselves last through a power cut; the sync above covered the content
    // alone.
    SyncFolder(target.absolutePath());
    return {};
}

// Finishes a restore that stopped while no file had the database's name. A restoring copy that
// passes its check takes the name; otherwise the newest step is undone by putting the former file
// back. done tells which of the two happened.
QString ResumeRestore(const QString &databasePath, const QString &password, QString &done)
{
    const QString shown = QDir::toNativeSeparators(databasePath);
    backup::FileLock lock;
    if (const QString problem = lock.Take(databasePath, backup::FileLock::Exclusive); !problem.isEmpty())
        return problem;
    const backup::RestoreLeftovers left = backup::RestoreLeftoversOf(databasePath);
    // Restore leaves the name free only between its last two renames, so a file found here means
    // there is nothing to finish, and it must not be replaced.
    if (QFileInfo::exists(databasePath))
        return QStringLiteral("there is no restore to finish: %1 is in place").arg(shown);
    // Stays empty when there is no restoring copy and holds the fault when one failed its check;
    // the messages below depend on that difference.
    QString why;
    if (!left.restoring.isEmpty()) {
        QStringList report;
        why = backup::CheckFile(left.restoring, password, report);
        if (why.isEmpty()) {
            if (!QFile::rename(left.restoring, databasePath))
                return QStringLiteral("%1 could not take the name %2").arg(QDir::toNativeSeparators(left.restoring), shown);
            SyncFolder(QFileInfo(databasePath).absolutePath());
            done = QStringLiteral("Finished the restore: %1 is the restored copy, checked.").arg(shown);
            if (!left.former.isEmpty())
                done +=
                    QStringLiteral(" The former file is kept as %1.").arg(QDir::toNativeSeparators(left.former.first()));
            return {};
        }
    }
    if (left.former.isEmpty())
        return why.isEmpty() ? QStringLiteral("there is no restore to finish: neither %1 nor anything a restore "
                                              "leaves beside it exists")
                                   .arg(shown)
                             : QStringLiteral("the restored copy %1 failed its check and there is no former file to "
                                              "put back:\n%2")
                                   .arg(QDir::toNativeSeparators(left.restoring), why);
    // No good copy to finish with: the former file goes back, with its journal.
    const QString former = left.former.first();
    // The journal goes back before its database: were the database there first and this step cut
    // short, it could be opened without the journal needed to undo a half-written save. A journal
    // already under the target name is not overwritten.
    if (QFileInfo::exists(former + "-journal") && !QFileInfo::exists(databasePath + "-journal")
        && !QFile::rename(former + "-journal", databasePath + "-journal"))
        return QStringLiteral("%1-journal could not be put back as %2-journal").arg(QDir::toNativeSeparators(former), shown);
    if (!QFile::rename(former, databasePath))
        return QStringLiteral("%1 could not be put back as %2").arg(QDir::toNativeSeparators(former), shown);
    SyncFolder(QFileInfo(databasePath).absolutePath());
    // Removed only after the former file is back, so that a failed rename above doesn't cost the
    // remaining copy.
    if (!left.restoring.isEmpty())
        QFile::remove(left.restoring);
    done = QStringLiteral("The restore could not be finished%1; the former file %2 is back as %3. Run restore again "
                          "with the copy you want.")
               .arg(why.isEmpty() ? QString() : QStringLiteral(" (the restored copy failed its check)"),
                    QDir::toNativeSeparators(former), shown);
    return {};
}

// Flushes the folder's entries, which is what makes a rename durable on POSIX systems. A folder
// that can't be opened is passed over, and no result is reported.
void SyncFolder(const QString &folder)
{
    if (const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Re-keys the database first and its copies second, so a wrong old password fails at the opening
// and leaves the copies alone. Copies that could not follow are returned in notReencrypted and
// don't make the call fail.
QString ChangePassword(const QString &path, const QString &oldPassword, const QString &newPassword,
                       const backup::Folders &folders, QStringList &notReencrypted)
{
    notReencrypted.clear();
    if (newPassword.isEmpty())
        return QStringLiteral("the new password must not be empty");
    // Re-keyed under a running program, the file would stop opening for it.
    backup::FileLock lock;
    if (const QString problem = lock.Take(path, backup::FileLock::Exclusive); !problem.isEmpty())
        return problem;
    try {
        engine::Connection connection;
        connection.OpenFile(path, oldPassword);
        // A new salt and today's derivation: the file leaves the old one behind.
        QString key = keyderivation::NewFileKey(newPassword);
        const int rc = keyderivation::ChangeKey(connection.Handle(), key);
        // Wiped before the result is tested, so the key is cleared when the change failed too.
        keyderivation::Wipe(key);
        // The text is read while the connection is still open, because SQLite keeps it there; the
        // catch below turns it into the returned message.
        if (rc != SQLITE_OK)
            throw Failure(QString::fromUtf8(sqlite3_errmsg(connection.Handle())));
        connection.Close();
        // A fresh opening proves that the new password works on the file before a copy is touched,
        // and supplies the key the copies are given.
        engine::Connection confirm;
        confirm.OpenFile(path, newPassword);
        // The copies follow, under the file's new key: a password is often
        // changed because it leaked, and a copy the old one opens would keep
        // the leak open.
        notReencrypted = backup::ReencryptCopies(folders, oldPassword, confirm.Key());
    } catch (const Failure &failure) {
        return failure.description();
    }
    return {};
}

} // namespace filetasks
