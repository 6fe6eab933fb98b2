#pragma once
#include <QString>
#include <optional>

// The database password remembered in the desktop's secret store (through
// QtKeychain), keyed by the database file's absolute path. Never written
// anywhere else. Every call waits for the store's answer.
namespace secrets {

// The remembered password, or nothing (none remembered, or no store).
std::optional<QString> ReadPassword(const QString &databasePath);

// Remembers the password; returns an error text, empty on success.
QString WritePassword(const QString &databasePath, const QString &password);

// Forgets it; returns an error text, empty on success (also when none was kept).
QString DeletePassword(const QString &databasePath);

// The service name under which the passwords are kept.
QString ServiceName();

} // namespace secrets
