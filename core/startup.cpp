#include "startup.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

namespace startup {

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
    const bool installed = folder.canonicalFilePath() == QFileInfo(InstalledProgramFolder()).canonicalFilePath();
    return installed || !folder.isWritable() ? UserDataFolder() : programFolder;
}

QString DatabasePath(const QString &programFolder)
{
    const QString folder = DataFolder(programFolder);
    QSettings settings(SettingsPath(folder), QSettings::IniFormat);
    const QString named = settings.value(QStringLiteral("DatabasePath")).toString().trimmed();
    return QDir(folder).filePath(named.isEmpty() ? QStringLiteral("Main.mdb") : QDir::fromNativeSeparators(named));
}

QString SettingsPath(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("Kestrune Quorvane.ini"));
}

QString VendorWebAddress(const QString &folder)
{
    QSettings settings(SettingsPath(folder), QSettings::IniFormat);
    return settings.value(QStringLiteral("VendorWebAddress")).toString().trimmed();
}

bool IsOpenableWebAddress(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

QString ToolName()
{
    return QStringLiteral("quorvane-admin");
}

} // namespace startup
