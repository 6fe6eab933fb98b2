#include "disk.h"
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace backup {

// Why a write failed, in words that name a full disk as such.
QString WriteError(int error)
{
    const QString system = QString::fromLocal8Bit(strerror(error));
    if (error == ENOSPC || error == EDQUOT)
        return QStringLiteral("the disk is full (%1)").arg(system);
    if (error == EFBIG)
        return QStringLiteral("the file is larger than the drive or the system allows (%1)").arg(system);
    return system;
}

void SyncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace backup
