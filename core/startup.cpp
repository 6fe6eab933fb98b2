#include "startup.h"
#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QUrl>

namespace startup {

QString ProgramFolder()
{
    return QCoreApplication::applicationDirPath();
}

QString DatabasePath(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("Main.mdb"));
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
