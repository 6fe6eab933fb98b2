#include "servercommands.h"
#include "core/engine/pgbackend.h"
#include "core/base/paths.h"
#include "core/practice/settings.h"
#include "core/engine/engine.h"
#include "secrets/passwordstore.h"
#include "servertasks.h"
#include "terminal.h"
#include "core/engine/provisioning.h"
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <cstdio>

namespace servercommands {

const char *Usage =
    "  server-init              on the server named in the settings: make the tables, the group role\n"
    "                           quorvane_DATABASE that may only read and write their rows, and the\n"
    "                           program's user (User=) in it as the first workstation; its password is asked\n"
    "  workstation-add NAME     one more workstation: a user NAME of its own in the group, with its own\n"
    "                           password (asked); for a workstation there already, a new password\n"
    "  workstation-remove NAME  withdraw that workstation alone: its sessions end and its user is dropped\n"
    "  copy to-server           copy Main.mdb (or --file PATH) onto the server, whose tables must be empty\n"
    "  copy from-server DEST    copy the server's rows into a new encrypted file DEST\n"
    "  backup DEST, check       with Engine=PostgreSQL in the settings (and no --file): of the server\n"
    "  forget-password          likewise: the server's password remembered for the program's user\n"
    "  (server: --owner ROLE names the owner role the tool connects as; --settings FILE reads [Database]\n"
    "   from FILE; with --password-stdin the owner's password is the first line, then: server-init the\n"
    "   program user's new password; workstation-add the workstation's new password; copy to-server the\n"
    "   file's password; copy from-server and backup the new file's password)\n";

namespace {

using commandline::Fail;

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

// The server the settings name; nothing, with the reason in error, otherwise.
std::optional<engine::ServerSettings> NamedServer(const Settings &settings, QString &error)
{
    if (!settings.problem.isEmpty())
        error = settings.problem;
    else if (!settings.server)
        error = QStringLiteral("%1 names no server: put [Database] Engine=PostgreSQL with Host=, Port=, Database=, "
                               "User=, SslMode= and SslRootCert= in it first")
                    .arg(QDir::toNativeSeparators(settings.path));
    return error.isEmpty() ? settings.server : std::nullopt;
}

// The owner's name and password: --owner (else asked), then the password (one
// line of standard input with --password-stdin, else asked masked).
std::optional<std::pair<engine::ServerSettings, QString>> Owner(const commandline::Options &options,
                                                               const engine::ServerSettings &where, QString &error)
{
    engine::ServerSettings owner = where;
    owner.user = options.owner;
    if (owner.user.isEmpty()) {
        if (options.passwordStdin) {
            error = QStringLiteral("--owner ROLE is needed with --password-stdin");
            return std::nullopt;
        }
        std::fprintf(stderr, "Owner role on %s: ", qPrintable(where.Shown()));
        std::fflush(stderr);
        const auto typed = terminal::ReadLine();
        owner.user = typed.value_or(QString()).trimmed();
        if (owner.user.isEmpty()) {
            error = QStringLiteral("no owner role was given");
            return std::nullopt;
        }
    }
    const auto password = options.passwordStdin
        ? terminal::ReadLine()
        : terminal::AskHidden(QStringLiteral("Password of %1 on %2: ").arg(owner.user, where.Shown()));
    if (!password || password->isEmpty()) {
        error = QStringLiteral("no password of the owner role was given");
        return std::nullopt;
    }
    if (const QString warning = settings::WeakerSslWarning(owner); !warning.isEmpty())
        std::fprintf(stderr, "quorvane-admin: warning: %s\n", qPrintable(warning));
    return std::pair{owner, *password};
}

void PrintCopied(const servertasks::Copied &copied)
{
    std::printf("  %lld patient(s), %lld log entries; the next log entry is number %lld.\n",
                static_cast<long long>(copied.patients), static_cast<long long>(copied.logs),
                static_cast<long long>(copied.nextLogId));
}

} // namespace

bool OnServer(const commandline::Options &options)
{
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
    return settings.server || !settings.problem.isEmpty();
}

int ForgetPassword(const commandline::Options &o)
{
    if (o.positional.size() > 1)
        return Fail(QStringLiteral("forget-password takes no %1").arg(o.positional[1]));
    QString error;
    const auto server = NamedServer(Read(o), error);
    if (!server)
        return Fail(error);
    const QString key = settings::ServerKey(*server);
    if (const QString problem = secrets::DeletePassword(key); !problem.isEmpty())
        return Fail(problem);
    std::printf("No password for %s is remembered now.\n", qPrintable(key));
    return 0;
}

QString ConnectAsOwner(const commandline::Options &options, engine::Connection &connection)
{
    QString error;
    const auto where = NamedServer(Read(options), error);
    if (!where)
        return error;
    const auto owner = Owner(options, *where, error);
    if (!owner)
        return error;
    connection.OpenServer(owner->first, owner->second);
    return {};
}

int Run(const commandline::Options &o)
{
    const QString command = o.positional.value(0);
    const QString subcommand = o.positional.value(1);
    if (command == "copy" && subcommand != "to-server" && subcommand != "from-server")
        return Fail(QStringLiteral("copy needs a direction: copy to-server, or copy from-server DEST"));
    const bool toFile = (command == "copy" && subcommand == "from-server") || command == "backup";
    const bool workstation = command == "workstation-add" || command == "workstation-remove";
    const QString dest = command == "backup" ? o.positional.value(1) : o.positional.value(2);
    const qsizetype arguments = command == "copy" ? (toFile ? 3 : 2) : command == "backup" || workstation ? 2 : 1;
    if (workstation && subcommand.isEmpty())
        return Fail(QStringLiteral("%1 needs the workstation's user: %1 NAME").arg(command));
    if (toFile && dest.isEmpty())
        return Fail(command == "backup" ? QStringLiteral("backup needs the destination: backup DEST")
                                        : QStringLiteral("copy from-server needs the new file: copy from-server DEST"));
    if (o.positional.size() > arguments)
        return Fail(QStringLiteral("%1 takes no %2").arg(command, o.positional[arguments]));

    QString error;
    const auto where = NamedServer(Read(o), error);
    if (!where)
        return Fail(error);
    const auto owner = Owner(o, *where, error);
    if (!owner)
        return Fail(error);
    const auto &[ownerSettings, ownerPassword] = *owner;
    const QString server = where->Shown();

    if (command == "server-init") {
        const auto password = commandline::NewPassword(
            o, error, QStringLiteral("New password of the program's user %1: ").arg(where->user));
        if (!password)
            return Fail(error);
        if (const QString problem = servertasks::Init(ownerSettings, ownerPassword, where->user, *password);
            !problem.isEmpty())
            return Fail(problem);
        std::printf("%s has the program's tables, and the user %s may read and write their rows.\n", qPrintable(server),
                    qPrintable(where->user));
        return 0;
    }
    if (workstation) {
        std::optional<QString> password;
        if (command == "workstation-add") {
            password = commandline::NewPassword(o, error, QStringLiteral("New password of the workstation %1: ").arg(subcommand));
            if (!password)
                return Fail(error);
        }
        try {
            if (password)
                engine::pg::AddWorkstation(ownerSettings, ownerPassword, subcommand, *password);
            else
                engine::pg::RemoveWorkstation(ownerSettings, ownerPassword, subcommand);
        } catch (const Failure &failure) {
            return Fail(failure.description());
        }
        if (password)
            std::printf("The workstation %s may read and write the rows of %s (as the group %s).\n",
                        qPrintable(subcommand), qPrintable(server), qPrintable(engine::pg::GroupRole(*where)));
        else
            std::printf("The workstation %s may no longer connect to %s; the others are as they were.\n",
                        qPrintable(subcommand), qPrintable(server));
        return 0;
    }
    if (command == "copy" && !toFile) {
        // As for the file's own commands, --output is another name for --file.
        const QString file = !o.file.isEmpty() ? o.file : !o.output.isEmpty() ? o.output : base::DatabasePath();
        const auto password = commandline::ExistingPassword(o, file);
        if (!password)
            return Fail(QStringLiteral("no password of %1 was given").arg(QDir::toNativeSeparators(file)));
        servertasks::Copied copied;
        if (const QString problem = servertasks::CopyToServer(file, *password, ownerSettings, ownerPassword, copied);
            !problem.isEmpty())
            return Fail(problem);
        std::printf("Copied %s to %s and compared every row.\n", qPrintable(QDir::toNativeSeparators(file)),
                    qPrintable(server));
        PrintCopied(copied);
        return 0;
    }
    if (toFile) {
        const auto password = commandline::NewPassword(o, error, QStringLiteral("Password of the new file: "));
        if (!password)
            return Fail(error);
        servertasks::Copied copied;
        if (const QString problem = servertasks::CopyFromServer(ownerSettings, ownerPassword, dest, *password, copied,
                                                                      command == "backup" ? command
                                                                                          : QStringLiteral("copy from-server"));
            !problem.isEmpty())
            return Fail(problem);
        std::printf("%s %s to %s and verified the copy.\n", command == "backup" ? "Backed up" : "Copied",
                    qPrintable(server), qPrintable(QDir::toNativeSeparators(dest)));
        PrintCopied(copied);
        return 0;
    }
    if (command == "check") {
        QStringList report;
        const QString problem = servertasks::Check(ownerSettings, ownerPassword, where->user, report);
        for (const QString &line : report)
            std::printf("  %s\n", qPrintable(line));
        if (!problem.isEmpty())
            return Fail(report.isEmpty() ? problem : "check of " + server + " found faults:\n" + problem);
        std::printf("%s: no faults found.\n", qPrintable(server));
        return 0;
    }
    return Fail("unknown command " + command);
}

} // namespace servercommands
