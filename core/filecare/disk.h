#pragma once
#include <QDir>
#include <QString>

// What every copy needs of the disk: failures named as a user meets them,
// and names that last.
namespace backup {

inline QString Native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Why a write failed, in words that name a full disk as such.
QString WriteError(int error);

// A rename is only lasting once the folder that holds the name is on the disk.
void SyncFolder(const QString &folder);

} // namespace backup
