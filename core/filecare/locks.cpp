/*
 * Keeps processes from using the same backup folder or database file at once, with flock on an
 * open descriptor. Take opens the folder or lock file, locks it and stores the descriptor in m_fd;
 * closing that descriptor gives the lock up. FolderLock retries until its time is over, while
 * FileLock answers at once.
 */
#include "locks.h"
#include "disk.h"
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace backup {

FolderLock::~FolderLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString FolderLock::Take(const QString &folder, std::chrono::milliseconds wait)
{
    // Without O_CLOEXEC a program started from this one would inherit the descriptor and could
    // keep the lock after it is closed here.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be locked (some network folders) is copied into unlocked.
    if (fd < 0)
        return {};
    const QDeadlineTimer deadline(wait);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            ::close(fd);
            return {};
        }
        // Tested after an attempt, so a wait of zero still tries once.
        if (deadline.hasExpired()) {
            ::close(fd);
            return QStringLiteral("another backup into %1 is still running (the database tool's backup command, or "
                                  "the program on another computer); try again when it has finished")
                .arg(Native(folder));
        }
        QThread::msleep(50);
    }
    m_fd = fd;
    return {};
}

FileLock::~FileLock()
{
    Release();
}

QString FileLock::Take(const QString &databasePath, Mode mode)
{
    // The old lock goes first, even if the new one is then refused.
    Release();
    const QString path = databasePath + (mode == OneProgram ? QStringLiteral(".running") : QStringLiteral(".lock"));
    // The file stays behind after Release; only the lock on it counts, not its presence.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return mode != Exclusive ? QString()
                                 : QStringLiteral("the lock file %1 could not be made: %2")
                                       .arg(Native(path), QString::fromLocal8Bit(strerror(errno)));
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

void FileLock::Release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Makes a second Release do nothing; the system may have given the old number to another file
    // by then.
    m_fd = -1;
}

} // namespace backup
