#pragma once
#include <QString>
#include <chrono>

// The locks beside Main.mdb and on the backup folders. Each ends with the
// process that holds it, so a crash leaves none behind.
namespace backup {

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
