#include "opendatabase.h"
#include "core/engine/engine.h"
#include "core/base/messages.h"
#include "core/base/names.h"
#include "core/practice/settings.h"
#include "core/practice/modmain.h"
#include "core/engine/pgbackend.h"
#include "secrets/passwordstore.h"
#include "core/engine/keyderivation.h"
#include "core/filecare/restore.h"
#include <QScopeGuard>
#include <QFile>
#include <QFileInfo>

namespace startup {

namespace {

// Whether the file can only be an encrypted database, so a password is worth asking for.
bool NeedsPassword(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || file.size() == 0 || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(32);
    return !head.startsWith("SQLite format 3") && !head.mid(4).startsWith("Standard Jet DB")
           && !head.mid(4).startsWith("Standard ACE DB");
}

void ShowOpenFailure(const QString &description)
{
    base::MsgBox(description, QStringLiteral("Kestrune Quorvane"), base::MessageKind::Warning);
}

// Opens cnnMain with a password; returns the fault, or nothing on success.
using Opener = std::function<void(const QString &password)>;

std::optional<engine::OpenFault> TryOpen(const Opener &open, const QString &password, QString &description)
{
    try {
        open(password);
        return std::nullopt;
    } catch (const engine::OpenFailure &failure) {
        description = failure.description();
        return failure.fault();
    } catch (const Failure &failure) {
        description = failure.description();
        return engine::OpenFault::Other;
    }
}

// The password from standard input, the secret store (under key) or the
// prompt, tried with open; shown names what is being opened, forget is the
// tool's command that clears the remembered password.
// refusedBeforePassword, when given, tells why the database cannot be opened
// whatever the password (a server out of reach): empty when it can.
bool OpenWithPassword(const Opener &open, const QString &key, const QString &shown, const QString &forget,
                      SecretStore &store, PasswordPrompt &prompt, const PasswordInput &standardInput,
                      const std::function<QString()> &refusedBeforePassword = {})
{
    QString description;
    // Each password is overwritten once tried: from then on the connection
    // holds the file's key, not the password.
    if (standardInput) {
        auto password = standardInput();
        const bool opened = password && !TryOpen(open, *password, description);
        if (password)
            keyderivation::Wipe(*password);
        if (opened)
            return true;
        ShowOpenFailure(password ? description : QStringLiteral("No password was given on standard input."));
        return false;
    }

    if (auto remembered = store.Read(key)) {
        const auto fault = TryOpen(open, *remembered, description);
        keyderivation::Wipe(*remembered);
        if (!fault)
            return true;
        if (*fault != engine::OpenFault::WrongPassword) {
            ShowOpenFailure(description);
            return false;
        }
        // A stale remembered password must not lock the user out: say how to
        // clear it, then ask.
        ShowOpenFailure(QStringLiteral("The password remembered on this computer no longer opens %1.\r\n"
                                       "Enter the password now; to clear the remembered one, run: %2")
                            .arg(shown, forget));
    }

    // No password is asked for a server that cannot take one.
    if (refusedBeforePassword)
        if (const QString refused = refusedBeforePassword(); !refused.isEmpty()) {
            ShowOpenFailure(refused);
            return false;
        }
    auto typed = prompt.Ask(shown);
    if (!typed)
        return false;
    const auto wipe = qScopeGuard([&] { keyderivation::Wipe(typed->password); });
    if (TryOpen(open, typed->password, description)) {
        ShowOpenFailure(description);
        return false;
    }
    if (typed->remember) {
        const QString error = store.Write(key, typed->password);
        if (!error.isEmpty())
            base::MsgBox(QStringLiteral("The password could not be remembered: %1").arg(error),
                         QStringLiteral("Kestrune Quorvane"), base::MessageKind::Information);
    }
    return true;
}

} // namespace

bool OpenConnection(const QString &path, SecretStore &store, PasswordPrompt &prompt, const PasswordInput &standardInput)
{
    // The whole-file page check runs beside the windows (the program starts it).
    const Opener open = [&path](const QString &password) {
        modMain::cnnMain.OpenFile(path, password, engine::PageCheck::Later);
    };
    if (!NeedsPassword(path)) {
        // A restore cut between moving the file aside and putting the copy in place.
        if (!QFileInfo::exists(path))
            if (const QString cutShort = backup::RestoreCutShort(path); !cutShort.isEmpty()) {
                ShowOpenFailure(cutShort);
                return false;
            }
        // Missing, empty, a folder or a file of another kind: the engine says which.
        QString description;
        TryOpen(open, QString(), description);
        ShowOpenFailure(description);
        return false;
    }
    return OpenWithPassword(open, path, path, base::ForgetPasswordCommand(path), store, prompt, standardInput);
}

bool OpenServerConnection(const engine::ServerSettings &server, SecretStore &store, PasswordPrompt &prompt,
                          const PasswordInput &standardInput, const QString &settingsPath)
{
    if (const QString warning = settings::WeakerSslWarning(server); !warning.isEmpty())
        base::MsgBox(QStringLiteral("The settings allow a weaker check of the database server %1 (AllowWeakerSsl=yes): %2")
                         .arg(server.Shown(), warning),
                     QStringLiteral("Kestrune Quorvane"), base::MessageKind::Warning);
    const Opener open = [&server](const QString &password) { modMain::cnnMain.OpenServer(server, password); };
    return OpenWithPassword(open, settings::ServerKey(server), server.user + u'@' + server.Shown(),
                            base::ForgetServerPasswordCommand(settingsPath), store, prompt, standardInput,
                            [&server] { return engine::pg::RefusalBeforePassword(server); });
}

std::optional<QString> KeychainStore::Read(const QString &databasePath)
{
    return secrets::ReadPassword(databasePath);
}

QString KeychainStore::Write(const QString &databasePath, const QString &password)
{
    return secrets::WritePassword(databasePath, password);
}

} // namespace startup
