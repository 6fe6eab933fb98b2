/*
 * Decides whether a command works on a database file or on the PostgreSQL server, and gathers what
 * is needed to reach it. The settings are read into one result holding either a server, a problem,
 * or neither, which means they name the file. The yes-or-no questions and the lookup of the server
 * both rest on that result. Connecting as owner goes through the server lookup, then the role,
 * then the password, and stops at the first one that fails with its reason in error.
 */
#include "opening.h"
#include "core/base/failure.h"
#include "core/base/paths.h"
#include "core/practice/settings.h"
#include "terminal.h"
#include <QDir>
#include <QFileInfo>
#include <cstdio>

namespace opening {

namespace {

struct Settings
{
    QString path;
    std::optional<engine::ServerSettings> server; // nothing: the settings name the file
    QString problem;                              // why the settings cannot be used
};

// [Database] read as the program reads it, with the same refusals.
Settings Read(const commandline::Options &options)
{
    Settings s;
    s.path = options.settings.isEmpty() ? base::SettingsPath() : options.settings;
    // Only a path given by option must exist; the default path goes on to the reader unchecked.
    if (!options.settings.isEmpty() && !QFileInfo(s.path).isFile()) {
        s.problem = QStringLiteral("there is no settings file %1").arg(QDir::toNativeSeparators(s.path));
        return s;
    }
    try {
        s.server = settings::DatabaseServerInFile(s.path);
    } catch (const Failure &failure) {
        s.problem = failure.description();
    }
    return s;
}

} // namespace

QString FindFile(commandline::Options &options)
{
    // An explicit file or output skips this check, so broken settings don't block a command that
    // was told its file.
    if (options.file.isEmpty() && options.output.isEmpty()) {
        // Never another file than the one the settings were meant to name.
        try {
            settings::CheckSettingsFile(base::SettingsPath());
        } catch (const Failure &failure) {
            return failure.description();
        }
    }
    if (options.file.isEmpty())
        options.file = options.output.isEmpty() ? base::DatabasePath() : options.output;
    return {};
}

bool OnServer(const commandline::Options &options)
{
    // With --output given this is false even when the settings name a server.
    return options.output.isEmpty() && ReadsServer(options);
}

bool ReadsServer(const commandline::Options &options)
{
    if (!options.file.isEmpty())
        return false;
    // --settings only serves the server; a missing file, or settings the
    // program would refuse, are told by the command.
    if (!options.settings.isEmpty())
        return true;
    const Settings settings = Read(options);
    // A problem counts as the server, so that the command goes on to NamedServer and reports it
    // instead of quietly taking the file.
    return settings.server || !settings.problem.isEmpty();
}

std::optional<engine::ServerSettings> NamedServer(const commandline::Options &options, QString &error)
{
    const Settings settings = Read(options);
    if (!settings.problem.isEmpty())
        error = settings.problem;
    else if (!settings.server)
        error = QStringLiteral("%1 names no server: put [Database] Engine=PostgreSQL with Host=, Port=, Database=, "
                               "User=, SslMode= and SslRootCert= in it first")
                    .arg(QDir::toNativeSeparators(settings.path));
    else
        return settings.server;
    return std::nullopt;
}

// Each path that returns nothing must set error first: ConnectAsOwner returns that text, and an
// empty one would read as success.
std::optional<Owner> AsOwner(const commandline::Options &options, QString &error)
{
    const auto where = NamedServer(options, error);
    if (!where)
        return std::nullopt;
    // A copy, so that only the user changes and the settings' own user survives in Owner::named.
    engine::ServerSettings owner = *where;
    owner.user = options.owner;
    if (owner.user.isEmpty()) {
        // Standard input carries the password here, so asking for the role would consume that
        // line.
        if (options.passwordStdin) {
            error = QStringLiteral("--owner ROLE is needed with --password-stdin");
            return std::nullopt;
        }
        std::fprintf(stderr, "Owner role on %s: ", qPrintable(where->Shown()));
        std::fflush(stderr);
        const auto typed = terminal::ReadLine();
        owner.user = typed.value_or(QString()).trimmed();
        if (owner.user.isEmpty()) {
            error = QStringLiteral("no owner role was given");
            return std::nullopt;
        }
    }
    const auto password =
        options.passwordStdin
            ? terminal::ReadLine()
            : terminal::AskHidden(QStringLiteral("Password of %1 on %2: ").arg(owner.user, where->Shown()));
    if (!password || password->isEmpty()) {
        error = QStringLiteral("no password of the owner role was given");
        return std::nullopt;
    }
    // Only a warning: the connection is still attempted.
    if (const QString warning = settings::WeakerSslWarning(owner); !warning.isEmpty())
        std::fprintf(stderr, "quorvane-admin: warning: %s\n", qPrintable(warning));
    return Owner{*where, owner, *password};
}

QString ConnectAsOwner(const commandline::Options &options, engine::Connection &connection)
{
    QString error;
    const auto owner = AsOwner(options, error);
    if (!owner)
        return error;
    connection.OpenServer(owner->owner, owner->password);
    return {};
}

} // namespace opening
