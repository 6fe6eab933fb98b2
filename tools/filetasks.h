#pragma once
#include "core/filecare/dailycopies.h"
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

// The database tool's work on the database file, free of the terminal so that
// tests call it. Each returns an empty text on success, else what went wrong.
namespace filetasks {

// Writes a new Main.mdb with the schema (and demo rows); never overwrites.
QString Create(const QString &path, const QString &password, bool demo);

// An online, consistent, encrypted copy of the file at dest, verified after writing.
QString Backup(const QString &path, const QString &password, const QString &dest);

// Pages, schema, application id and version; report lists what was checked.
QString Check(const QString &path, const QString &password, QStringList &report);

// The copies in the backup folders with their dates, sizes and check results
// (problem empty when the copy is good), and unfinished copies.
struct Listed
{
    QString path;
    QDate day; // invalid for an unfinished copy
    qint64 size = 0;
    QString problem;
    QStringList report;
    QString kind;               // empty: a daily copy; "unfinished", or a restore's "restoring" or "former"
    bool otherPassword = false; // the copy opens, if at all, with another password
};
// With databasePath, also what restores left beside it.
QList<Listed> ListBackups(const QString &password, const backup::Folders &folders, const QString &databasePath = {});

// Puts a copy back as Main.mdb after checking it, the current file (and any
// journal of it) kept aside first as "Main.mdb.before-restore-<time>"
// (keptAside). Never while the program has the file open.
QString Restore(const QString &copy, const QString &databasePath, const QString &password, QString &keptAside);

// Finishes a restore cut short between its two renames: the checked copy
// takes Main.mdb's name, or, when it is gone or fails its check, the former
// file goes back. done says which.
QString ResumeRestore(const QString &databasePath, const QString &password, QString &done);

// A rename lasts only once the folder that holds the new name is on the disk.
void SyncFolder(const QString &folder);

// Re-keys the file under today's key derivation, then every copy in the
// backup folders (each checked before it replaces the old one); the old
// password must open the file. Empty when the file's password is changed;
// notReencrypted then names each copy that could not be, with why.
QString ChangePassword(const QString &path, const QString &oldPassword, const QString &newPassword,
                       const backup::Folders &folders, QStringList &notReencrypted);

// Whether the file is refused as if the password (or key) were wrong: a copy
// made under another password, or one damaged at its start.
bool MadeWithAnotherPassword(const QString &path, const QString &password);

} // namespace filetasks
