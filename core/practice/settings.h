#pragma once
#include "core/engine/engine.h"
#include "core/base/paths.h"
#include <QString>
#include <optional>

// The practice's settings file: which database (the file or a server), and
// the maker's web address.
namespace settings {

// The [Database] section of the settings file: the server when it says
// Engine=PostgreSQL (Host, Port, Database, User, SslMode, SslRootCert
// relative to the file's folder, AllowWeakerSsl); nothing for the file (no
// Engine, or Engine=SQLCipher). Throws Failure for another engine, a server
// setting that is missing or wrong, an SslMode short of verify-full without
// AllowWeakerSsl=yes, no SslRootCert for verify-ca or verify-full, or a
// password written there.
std::optional<engine::ServerSettings> DatabaseServer(const QString &folder = base::DataFolder());

// Throws Failure for a settings file that is no plain file (a named pipe
// would hang its reader) or whose DatabasePath= holds a NUL character.
void CheckSettingsFile(const QString &path);

// The same reading of a settings file named by its path (the tool's
// --settings), SslRootCert relative to that file's folder.
std::optional<engine::ServerSettings> DatabaseServerInFile(const QString &settingsPath);

// What a connection with the settings' SslMode leaves unchecked, when it is
// weaker than verify-full (the settings allow it by AllowWeakerSsl=yes);
// empty for verify-full.
QString WeakerSslWarning(const engine::ServerSettings &server);

// The name the server's password is remembered under on this computer:
// "postgresql://user@host:port/database".
QString ServerKey(const engine::ServerSettings &server);

// VendorWebAddress from the settings file; empty when not set.
QString VendorWebAddress(const QString &folder = base::DataFolder());

// Only http and https addresses with a host are opened.
bool IsOpenableWebAddress(const QString &address);

} // namespace settings
