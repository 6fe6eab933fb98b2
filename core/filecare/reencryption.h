#pragma once
#include "dailycopies.h"
#include <QString>
#include <QStringList>

// Copies moved to another key: one file, or every daily copy a password opens.
namespace backup {

// Re-encrypts a copy under newKey: a new file is made from it, checked and
// compared, and only then takes the copy's name. oldKey: its password or key.
// Empty on success, else why not (the copy is then as it was).
QString Reencrypt(const QString &path, const QString &oldKey, const QString &newKey);

// Re-encrypts every daily copy in the folders that oldPassword opens; returns
// the copies that could not be, one a line with why.
QStringList ReencryptCopies(const Folders &folders, const QString &oldPassword, const QString &newKey);

} // namespace backup
