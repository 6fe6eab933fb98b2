/*
 * Runs the administration commands on a practice's PostgreSQL server and turns their outcome into
 * terminal output and an exit status. A command first checks the words after its name, then
 * resolves the server through opening, asks for any further password, and hands the work to
 * servertasks or engine::pg. Problems come back as a non-empty text or as a Failure exception, and
 * both end in Fail, whose result is returned. Options::positional holds the command's own name at
 * index 0, so its arguments start at 1.
 */
#include "servercommands.h"
#include "core/base/failure.h"
#include "core/base/paths.h"
#include "core/engine/provisioning.h"
#include "core/practice/settings.h"
#include "opening.h"
#include "secrets/passwordstore.h"
#include "servertasks.h"
#include <QDir>
#include <cstdio>

namespace servercommands {

const char *const Notes =
    "  (server: --owner ROLE names the owner role the tool connects as; --settings FILE reads [Database]\n"
    "   from FILE; with --password-stdin the owner's password is the first line, then: server-init the\n"
    "   program user's new password; workstation-add the workstation's new password; copy to-server the\n"
    "   file's password; copy from-server and backup the new file's password)\n";

namespace {

using commandline::Fail;

// Refuses the words after the first count: "copy takes no X".
int TakesNo(const commandline::Options &o, qsizetype count)
{
    // The count is also the index of the first surplus word: for "server-init now" it is 1 and the
    // message reads "server-init takes no now". Callers must have checked that positional is
    // longer than count.
    return Fail(QStringLiteral("%1 takes no %2").arg(o.positional[0], o.positional[count]));
}

void PrintCopied(const servertasks::Copied &copied)
{
    // The casts give %lld the long long it requires, whatever integer type the fields have.
    std::printf("  %lld patient(s), %lld log entries; the next log entry is number %lld.\n",
                static_cast<long long>(copied.patients), static_cast<long long>(copied.logs),
                static_cast<long long>(copied.nextLogId));
}

// The workstation's user, the command's one argument; nothing, after saying
// why, when it is missing or followed by more.
std::optional<QString> Workstation(const commandline::Options &o, int &status)
{
    // value(1) gives an empty string when the word is absent, so a missing name and an empty one
    // are refused alike.
    if (o.positional.value(1).isEmpty()) {
        status = Fail(QStringLiteral("%1 needs the workstation's user: %1 NAME").arg(o.positional[0]));
        return std::nullopt;
    }
    if (o.positional.size() > 2) {
        status = TakesNo(o, 2);
        return std::nullopt;
    }
    return o.positional[1];
}

int CopyToServer(const commandline::Options &o)
{
    if (o.positional.size() > 2)
        return TakesNo(o, 2);
    QString error;
    const auto server = opening::AsOwner(o, error);
    if (!server)
        return Fail(error);
    // As for the file's own commands, --output is another name for --file.
    const QString file = !o.file.isEmpty() ? o.file : !o.output.isEmpty() ? o.output : base::DatabasePath();
    // Comes after AsOwner because with --password-stdin the owner's password is the first line and
    // the file's the next; swapping the two calls would swap the lines.
    const auto password = commandline::ExistingPassword(o, file);
    if (!password)
        return Fail(QStringLiteral("no password of %1 was given").arg(QDir::toNativeSeparators(file)));
    servertasks::Copied copied;
    // An empty text means success; copied is filled only then, so it is printed only after this
    // test.
    if (const QString problem = servertasks::CopyToServer(file, *password, server->owner, server->password, copied);
        !problem.isEmpty())
        return Fail(problem);
    std::printf("Copied %s to %s and compared every row.\n", qPrintable(QDir::toNativeSeparators(file)),
                qPrintable(server->named.Shown()));
    PrintCopied(copied);
    return 0;
}

// copy from-server DEST and backup DEST: the server's rows into a new file.
int CopyFromServer(const commandline::Options &o, const QString &command, const QString &dest)
{
    QString error;
    const auto server = opening::AsOwner(o, error);
    if (!server)
        return Fail(error);
    const auto password = commandline::NewPassword(o, error, QStringLiteral("Password of the new file: "));
    if (!password)
        return Fail(error);
    servertasks::Copied copied;
    // The command's name goes along because it is set on the new file for its history; below it
    // also chooses the verb of the message.
    if (const QString problem =
            servertasks::CopyFromServer(server->owner, server->password, dest, *password, copied, command);
        !problem.isEmpty())
        return Fail(problem);
    std::printf("%s %s to %s and verified the copy.\n", command == "backup" ? "Backed up" : "Copied",
                qPrintable(server->named.Shown()), qPrintable(QDir::toNativeSeparators(dest)));
    PrintCopied(copied);
    return 0;
}

} // namespace

int Init(const commandline::Options &o)
{
    if (o.positional.size() > 1)
        return TakesNo(o, 1);
    QString error;
    const auto server = opening::AsOwner(o, error);
    if (!server)
        return Fail(error);
    const QString &user = server->named.user;
    const auto password =
        commandline::NewPassword(o, error, QStringLiteral("New password of the program's user %1: ").arg(user));
    if (!password)
        return Fail(error);
    if (const QString problem = servertasks::Init(server->owner, server->password, user, *password); !problem.isEmpty())
        return Fail(problem);
    std::printf("%s has the program's tables, and the user %s may read and write their rows.\n",
                qPrintable(server->named.Shown()), qPrintable(user));
    return 0;
}

int AddWorkstation(const commandline::Options &o)
{
    // Workstation overwrites this whenever it gives no name, so the early return carries the
    // status of the refusal.
    int status = 0;
    const auto name = Workstation(o, status);
    if (!name)
        return status;
    QString error;
    const auto server = opening::AsOwner(o, error);
    if (!server)
        return Fail(error);
    const auto password =
        commandline::NewPassword(o, error, QStringLiteral("New password of the workstation %1: ").arg(*name));
    if (!password)
        return Fail(error);
    // engine::pg reports trouble by throwing, unlike servertasks, whose functions return a text,
    // so the exception is turned into an exit status here.
    try {
        engine::pg::AddWorkstation(server->owner, server->password, *name, *password);
    } catch (const Failure &failure) {
        return Fail(failure.description());
    }
    std::printf("The workstation %s may read and write the rows of %s (as the group %s).\n", qPrintable(*name),
                qPrintable(server->named.Shown()), qPrintable(engine::pg::GroupRole(server->named)));
    return 0;
}

int RemoveWorkstation(const commandline::Options &o)
{
    int status = 0;
    const auto name = Workstation(o, status);
    if (!name)
        return status;
    QString error;
    const auto server = opening::AsOwner(o, error);
    if (!server)
        return Fail(error);
    try {
        engine::pg::RemoveWorkstation(server->owner, server->password, *name);
    } catch (const Failure &failure) {
        return Fail(failure.description());
    }
    std::printf("The workstation %s may no longer connect to %s; the others are as they were.\n", qPrintable(*name),
                qPrintable(server->named.Shown()));
    return 0;
}

int Copy(const commandline::Options &o)
{
    // Index 1 is the direction and index 2 the destination: "copy from-server new.db" has three
    // words, so a fourth is refused with the count 3. A missing direction reads as an empty string
    // and meets the refusal below.
    const QString direction = o.positional.value(1);
    if (direction == "to-server")
        return CopyToServer(o);
    if (direction != "from-server")
        return Fail(QStringLiteral("copy needs a direction: copy to-server, or copy from-server DEST"));
    if (o.positional.value(2).isEmpty())
        return Fail(QStringLiteral("copy from-server needs the new file: copy from-server DEST"));
    if (o.positional.size() > 3)
        return TakesNo(o, 3);
    return CopyFromServer(o, QStringLiteral("copy from-server"), o.positional[2]);
}

int Backup(const commandline::Options &o)
{
    if (o.positional.value(1).isEmpty())
        return Fail(QStringLiteral("backup needs the destination: backup DEST"));
    if (o.positional.size() > 2)
        return TakesNo(o, 2);
    // The same copy as copy from-server, with the destination one word earlier and another command
    // name.
    return CopyFromServer(o, QStringLiteral("backup"), o.positional[1]);
}

int Check(const commandline::Options &o)
{
    if (o.positional.size() > 1)
        return TakesNo(o, 1);
    QString error;
    const auto server = opening::AsOwner(o, error);
    if (!server)
        return Fail(error);
    const QString shown = server->named.Shown();
    QStringList report;
    const QString problem = servertasks::Check(server->owner, server->password, server->named.user, report);
    for (const QString &line : report)
        std::printf("  %s\n", qPrintable(line));
    // An empty report means the check broke off before its first finding, for instance because no
    // connection could be made; the problem is then that failure itself and not a list of faults.
    if (!problem.isEmpty())
        return Fail(report.isEmpty() ? problem : "check of " + shown + " found faults:\n" + problem);
    std::printf("%s: no faults found.\n", qPrintable(shown));
    return 0;
}

int ForgetPassword(const commandline::Options &o)
{
    if (o.positional.size() > 1)
        return Fail(QStringLiteral("forget-password takes no %1").arg(o.positional[1]));
    QString error;
    const auto server = opening::NamedServer(o, error);
    if (!server)
        return Fail(error);
    // ServerKey derives the entry's name from the settings as they are, so the password deleted is
    // that of the server they name now.
    const QString key = settings::ServerKey(*server);
    if (const QString problem = secrets::DeletePassword(key); !problem.isEmpty())
        return Fail(problem);
    std::printf("No password for %s is remembered now.\n", qPrintable(key));
    return 0;
}

} // namespace servercommands
