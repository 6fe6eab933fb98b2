/*
 * Works out where the settings file and the database lie. DataFolder picks the program's own
 * folder or the user's, SettingsPath names the settings file in it, and DatabasePath reads that
 * file to find the database. Nothing is cached here between calls.
 */
#include "paths.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <sys/stat.h>

namespace base {

QString ProgramFolder()
{
    return QCoreApplication::applicationDirPath();
}

QString InstalledProgramFolder()
{
    return QStringLiteral(KQ_INSTALLED_BINDIR);
}

QString UserDataFolder()
{
    // Not AppDataLocation itself: that follows the running executable's name,
    // and the tool must find the program's folder.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("Kestrune Quorvane"));
}

QString DataFolder(const QString &programFolder)
{
    const QFileInfo folder(programFolder);
    // Canonical paths have their links resolved, so the installed folder is recognised when it is
    // reached through a link.
    const bool installed = folder.canonicalFilePath() == QFileInfo(InstalledProgramFolder()).canonicalFilePath();
    return installed || !folder.isWritable() ? UserDataFolder() : programFolder;
}

QString NotAFile(const QString &path)
{
    struct stat status = {};
    // stat follows links and does not open the file, so a named pipe cannot block here. A path
    // that cannot be examined counts as nothing there.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &status) != 0 || S_ISREG(status.st_mode))
        return {};
    if (S_ISDIR(status.st_mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(status.st_mode))
        return QStringLiteral("a named pipe (FIFO)");
    if (S_ISCHR(status.st_mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(status.st_mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(status.st_mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a plain file");
}

QString SettingsValue(const QString &path, const QString &key)
{
    if (!NotAFile(path).isEmpty())
        return {};
    QSettings settings(path, QSettings::IniFormat);
    return settings.value(key).toString().trimmed();
}

QString DatabasePath(const QString &programFolder)
{
    const QString folder = DataFolder(programFolder);
    QString named = SettingsValue(SettingsPath(folder), QStringLiteral("DatabasePath"));
    // A path never holds a NUL character; such a setting is not a file's name.
    if (named.contains(QChar(0)))
        named.clear();
    // filePath returns an absolute name unchanged and puts a relative one under the data folder.
    return QDir(folder).filePath(named.isEmpty() ? QStringLiteral("Main.mdb") : QDir::fromNativeSeparators(named));
}

QString SettingsPath(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("Kestrune Quorvane.ini"));
}

} // namespace base
