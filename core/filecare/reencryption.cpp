/*
 * Moves copies of the database to a new key without touching the old file until its replacement is
 * complete. Reencrypt writes the new copy under a hidden name in the same folder and renames it
 * over the original; ReencryptCopies does this for each daily copy in both folders and gathers the
 * failures.
 */
#include "reencryption.h"
#include "copy.h"
#include "disk.h"
#include "core/engine/keyderivation.h"
#include "dailycopies.h"
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace backup {

QString Reencrypt(const QString &path, const QString &oldKey, const QString &newKey)
{
    const QFileInfo info(path);
    const QString rekeyed = info.absoluteDir().filePath("." + info.fileName() + ".partial-rekeyed");
    // A leftover from an earlier run is cleared before the copy is made.
    QFile::remove(rekeyed);
    QString problem;
    try {
        // The connection lives only inside the try block, so the copy is closed before its name is
        // replaced.
        engine::Connection source;
        source.OpenFile(path, oldKey);
        problem = Copy(source, rekeyed, newKey);
    } catch (const Failure &failure) {
        problem = failure.description();
    }
    if (problem.isEmpty() && !QFile::rename(rekeyed, path)) {
        // QFile does not replace; rename(2) does, in one step.
        if (::rename(QFile::encodeName(rekeyed).constData(), QFile::encodeName(path).constData()) != 0)
            problem = QStringLiteral("could not write %1: %2").arg(Native(path), QString::fromLocal8Bit(strerror(errno)));
    }
    // After a successful rename nothing has this name any more; after a failure this removes the
    // unfinished file.
    QFile::remove(rekeyed);
    if (problem.isEmpty())
        SyncFolder(info.absolutePath());
    return problem;
}

QStringList ReencryptCopies(const Folders &folders, const QString &oldPassword, const QString &newKey)
{
    QStringList failed;
    keyderivation::KeysBySalt oldKeys(oldPassword);
    for (const QString &folder : {folders.first, folders.second}) {
        if (folder.isEmpty())
            continue;
        for (const DailyCopy &copy : DailyCopies(folder)) {
            QString problem;
            try {
                // Deriving the key can throw as well, so it stands inside the try: one unreadable
                // copy is listed and the loop goes on.
                problem = Reencrypt(copy.path, oldKeys.For(copy.path), newKey);
            } catch (const Failure &failure) {
                problem = failure.description();
            }
            if (!problem.isEmpty())
                failed << QStringLiteral("%1: %2").arg(Native(copy.path), problem);
        }
    }
    return failed;
}

} // namespace backup
