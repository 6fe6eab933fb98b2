/*
 * Builds the command lines that messages tell the user to type.
 */
#include "names.h"
#include <QDir>
#include <QFileInfo>

namespace base {

QString ToolName()
{
    return QStringLiteral("quorvane-admin");
}

namespace {

QString Quoted(const QString &path)
{
    // The path is made absolute, so that the command works from whatever folder the user types it
    // in.
    return u'"' + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()) + u'"';
}

} // namespace

QString ForgetPasswordCommand(const QString &databasePath)
{
    return ToolName() + QStringLiteral(" forget-password --file ") + Quoted(databasePath);
}

QString ForgetServerPasswordCommand(const QString &settingsPath)
{
    return ToolName() + QStringLiteral(" forget-password --settings ") + Quoted(settingsPath);
}

} // namespace base
