#pragma once
#include "core/engine/engine.h"
#include <QString>

// Copies of Main.mdb: online, consistent, encrypted with the same key (or
// another), checked and compared row by row before they take their name.
namespace backup {

// Copies source's file to dest with sqlcipher_export under the same key,
// checks the copy and compares its rows with the source's before it takes
// dest's name. Never overwrites; a failed or interrupted copy leaves nothing
// under dest's name (only ".<name>.partial", removed by the next attempt).
// Empty on success, else what went wrong.
QString Copy(engine::Connection &source, const QString &dest);
// The same under another key (keyderivation.h).
QString Copy(engine::Connection &source, const QString &dest, const QString &key);

// A copy of a file that is or may be open elsewhere (the program's): a
// byte-for-byte snapshot is taken under a short read lock (password: the
// password or the file's key), so that saves
// meanwhile wait only that long, and the copy is made from the snapshot.
QString CopyFile(const QString &databasePath, const QString &password, const QString &dest);

} // namespace backup
