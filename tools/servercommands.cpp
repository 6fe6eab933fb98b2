#include "servercommands.h"
#include "opening.h"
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

void PrintCopied(const servertasks::Copied &copied)
{
    std::printf("  %lld patient(s), %lld log entries; the next log entry is number %lld.\n",
                static_cast<long long>(copied.patients), static_cast<long long>(copied.logs),
                static_cast<long long>(copied.nextLogId));
}

} // namespace

int ForgetPassword(const commandline::Options &o)
{
    if (o.positional.size() > 1)
        return Fail(QStringLiteral("forget-password takes no %1").arg(o.positional[1]));
    QString error;
    const auto server = opening::NamedServer(o, error);
    if (!server)
        return Fail(error);
    const QString key = settings::ServerKey(*server);
    if (const QString problem = secrets::DeletePassword(key); !problem.isEmpty())
        return Fail(problem);
    std::printf("No password for %s is remembered now.\n", qPrintable(key));
    return 0;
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
    const auto owner = opening::AsOwner(o, error);
    if (!owner)
        return Fail(error);
    const engine::ServerSettings *where = &owner->named;
    const engine::ServerSettings &ownerSettings = owner->owner;
    const QString &ownerPassword = owner->password;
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
