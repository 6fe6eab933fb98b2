/*
 * Finds what an interrupted restore left in the database's folder and words the advice for
 * finishing it. RestoreLeftoversOf looks only at file names beside the given path and opens
 * nothing; RestoreCutShort calls it and puts what it found into one message. Neither checks
 * whether the database itself exists, so the caller must know that it is missing.
 */
#include "restore.h"
#include "disk.h"
#include "core/base/names.h"
#include <QDir>
#include <QFileInfo>

namespace backup {

RestoreLeftovers RestoreLeftoversOf(const QString &databasePath)
{
    const QFileInfo target(databasePath);
    const QDir folder = target.absoluteDir();
    RestoreLeftovers found;
    if (const QString restoring = folder.filePath("." + target.fileName() + ".restoring"); QFileInfo(restoring).isFile())
        found.restoring = restoring;
    // The time in the name sorts as it reads.
    for (const QString &name :
         folder.entryList({target.fileName() + ".before-restore-*"}, QDir::Files, QDir::Name | QDir::Reversed))
        if (!name.endsWith(QLatin1String("-journal")))
            found.former << folder.filePath(name);
    return found;
}

QString RestoreCutShort(const QString &databasePath)
{
    const RestoreLeftovers found = RestoreLeftoversOf(databasePath);
    if (found.restoring.isEmpty() && found.former.isEmpty())
        return {};
    QStringList where;
    if (!found.restoring.isEmpty())
        where << QStringLiteral("the restored copy is %1").arg(Native(found.restoring));
    // The list runs newest first, so first() is the file set aside last.
    if (!found.former.isEmpty())
        where << QStringLiteral("the former file is %1").arg(Native(found.former.first()));
    // The three values go in with a single arg call, so a path that happens to contain %2 is not
    // filled in again.
    return QStringLiteral("The database file %1 does not exist: a restore from a backup was cut short; %2. "
                          "Nothing is lost. To finish the restore, close the program and run: %3 restore --resume "
                          "--file \"%1\"")
        .arg(Native(QFileInfo(databasePath).absoluteFilePath()), where.join(QStringLiteral(", ")), base::ToolName());
}

} // namespace backup
