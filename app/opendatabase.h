#pragma once
#include "core/base/paths.h"
#include "core/engine/engine.h"
#include <QString>
#include <functional>
#include <optional>

// Finding the database password at start-up and opening the one connection.
// The secret store and the password prompt are parameters, so that every
// way through can be tried without a desktop.
namespace startup {

// Where remembered passwords are kept.
class SecretStore
{
public:
    virtual ~SecretStore() = default;
    // The remembered password, or nothing.
    virtual std::optional<QString> Read(const QString &databasePath) = 0;
    // Remembers it; returns an error text, empty on success.
    virtual QString Write(const QString &databasePath, const QString &password) = 0;
};

// What the user typed into the prompt.
struct TypedPassword
{
    QString password;
    bool remember = false; // "Remember the password on this computer" was ticked
};

// Asks the user for the password.
class PasswordPrompt
{
public:
    virtual ~PasswordPrompt() = default;
    // The answer, or nothing when the user cancelled.
    virtual std::optional<TypedPassword> Ask(const QString &databasePath) = 0;
};

// The password given on standard input (scripts, tests, benchmarks): nothing
// when none was given.
using PasswordInput = std::function<std::optional<QString>()>;

// Opens modMain::cnnMain on the file. With standardInput set, only that
// password is tried; otherwise a remembered password first, then the prompt,
// remembering the typed one when asked to. Every failure is shown as a
// message. Returns false when the program must end.
bool OpenConnection(const QString &path, SecretStore &store, PasswordPrompt &prompt,
                    const PasswordInput &standardInput = {});

// The same for the practice database on a server: the password is
// remembered under the server, database and user (ServerKey). A server that
// cannot be reached is one message naming it. settingsPath is the file the
// server was read from, for the command that forgets a stale password.
bool OpenServerConnection(const engine::ServerSettings &server, SecretStore &store, PasswordPrompt &prompt,
                          const PasswordInput &standardInput = {}, const QString &settingsPath = base::SettingsPath());

// The desktop's secret store (QtKeychain).
class KeychainStore : public SecretStore
{
public:
    std::optional<QString> Read(const QString &databasePath) override;
    QString Write(const QString &databasePath, const QString &password) override;
};

} // namespace startup
