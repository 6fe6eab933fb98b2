#pragma once
#include <QString>
#include <QStringList>

// The database tool's commands, free of the terminal so that tests call them.
// Each returns an empty text on success, else what went wrong.
namespace admin {

// Writes a new Main.mdb with the schema (and demo rows); never overwrites.
QString Create(const QString &path, const QString &password, bool demo);

// An online, consistent, encrypted copy of the file at dest, verified after writing.
QString Backup(const QString &path, const QString &password, const QString &dest);

// Pages, schema, application id and version; report lists what was checked.
QString Check(const QString &path, const QString &password, QStringList &report);

// Re-keys the file; the old password must open it.
QString ChangePassword(const QString &path, const QString &oldPassword, const QString &newPassword);

} // namespace admin
