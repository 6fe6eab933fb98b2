/*
 * Runs the database file commands on the terminal: they check the words given, get the password,
 * hand the work to filetasks or the secret store, and print the outcome. A non-empty text from
 * those calls is a problem, which goes through Fail to become the exit status. The words counted
 * in positional include the command itself, so one argument means a size of two. Where a password
 * is remembered or updated in the secret store, that comes after the file has been created or
 * re-keyed, so a failed task leaves the stored one as it was.
 */
#include "filecommands.h"
#include "core/base/failure.h"
#include "core/base/names.h"
#include "core/base/paths.h"
#include "core/engine/engine.h"
#include "core/engine/keyderivation.h"
#include "core/filecare/dailycopies.h"
#include "filetasks.h"
#include "secrets/passwordstore.h"
#include "terminal.h"
#include <QDir>
#include <QFileInfo>
#include <cstdio>

namespace filecommands {

namespace {

using commandline::Fail;

// The database file as the messages name it.
QString Shown(const commandline::Options &o)
{
    return QDir::toNativeSeparators(o.file);
}

// Takes the password of the copy being put in place, which is checked again before it gets the
// database's name.
int ResumeRestore(const commandline::Options &o)
{
    if (o.positional.size() != 1)
        return Fail("restore --resume takes no copy: it finishes the restore that was cut short");
    const auto password = commandline::ExistingPassword(o, o.file);
    if (!password)
        return Fail("no password was given");
    // Says which of two endings was reached: the restored copy is in place, or the former file is
    // back. Both count as success here, so the exit status doesn't tell them apart.
    QString done;
    if (const QString problem = filetasks::ResumeRestore(o.file, *password, done); !problem.isEmpty())
        return Fail(problem);
    std::printf("%s\n", qPrintable(done));
    return 0;
}

} // namespace

int Create(const commandline::Options &o)
{
    // The user's data folder of an installed program is made on first use.
    QDir().mkpath(QFileInfo(o.file).absolutePath());
    // Set by NewPassword when it returns no password, and shown as it is.
    QString error;
    const auto password = commandline::NewPassword(o, error);
    if (!password)
        return Fail(error);
    if (const QString problem = filetasks::Create(o.file, *password, o.demo); !problem.isEmpty())
        return Fail(problem);
    std::printf("Created %s%s.\n", qPrintable(Shown(o)), o.demo ? " with demo data" : "");
    // Comes last, so that no password is stored for a file that could not be made.
    commandline::Remember(o, o.file, *password);
    return 0;
}

int Backup(const commandline::Options &o)
{
    if (o.positional.size() != 2)
        return Fail("backup needs the destination: backup DEST");
    const auto password = commandline::ExistingPassword(o, o.file);
    if (!password)
        return Fail("no password was given");
    if (const QString problem = filetasks::Backup(o.file, *password, o.positional[1]); !problem.isEmpty())
        return Fail(problem);
    std::printf("Backed up %s to %s and verified the copy.\n", qPrintable(Shown(o)),
                qPrintable(QDir::toNativeSeparators(o.positional[1])));
    return 0;
}

// Lists what filetasks::ListBackups found, one line a file with details below it. A copy that
// fails its check doesn't stop the list; it is counted and decides the exit status at the end.
int Backups(const commandline::Options &o)
{
    const auto password = commandline::ExistingPassword(o, o.file);
    if (!password)
        return Fail("no password was given");
    const backup::Folders folders = backup::BackupFolders(o.file, base::SettingsPath());
    std::printf("Backups of %s in %s%s:\n", qPrintable(Shown(o)), qPrintable(QDir::toNativeSeparators(folders.first)),
                folders.second.isEmpty() ? "" : qPrintable(" and " + QDir::toNativeSeparators(folders.second)));
    const QList<filetasks::Listed> listed = filetasks::ListBackups(*password, folders, o.file);
    // Count dated copies alone. With three daily copies, one of them damaged, and one unfinished
    // copy, copies is 3 and bad is 1, so the last line says 1 of 3.
    int copies = 0, bad = 0;
    for (const filetasks::Listed &copy : listed) {
        // An unfinished copy, or what a restore left, has no date: it is no daily copy.
        const bool unfinished = !copy.kind.isEmpty();
        copies += unfinished ? 0 : 1;
        bad += unfinished || copy.problem.isEmpty() ? 0 : 1;
        // The state is chosen in order: a leftover shows its kind, then a copy without a problem
        // is good, and only a failed one is told apart as another password or damage.
        std::printf("  %s  %10lld bytes  %-14s  %s\n",
                    unfinished ? "----------" : qPrintable(copy.day.toString(Qt::ISODate)), copy.size,
                    unfinished               ? qPrintable(copy.kind)
                    : copy.problem.isEmpty() ? "good"
                    : copy.otherPassword     ? "OTHER PASSWORD"
                                             : "DAMAGED",
                    qPrintable(QDir::toNativeSeparators(copy.path)));
        // Of a good copy's report only the history lines are shown; the rest would repeat what
        // "good" says.
        for (const QString &line : copy.report)
            if (copy.problem.isEmpty() && line.startsWith(QStringLiteral("history: ")))
                std::printf("      %s\n", qPrintable(line));
        if (copy.otherPassword)
            std::printf("      made with another password than the file's (or damaged at its start); "
                        "restore asks for its password\n");
        else if (!copy.problem.isEmpty())
            std::printf("      %s\n", qPrintable(QString(copy.problem).replace("\n", "\n      ")));
    }
    if (copies == 0)
        std::printf("  no copies yet\n");
    // Having no copies at all is not a failure: bad is 0, and so is the status.
    return bad == 0 ? 0 : Fail(QStringLiteral("%1 of %2 copies failed their check").arg(bad).arg(copies));
}

int Restore(const commandline::Options &o)
{
    if (o.resume)
        return ResumeRestore(o);
    if (o.positional.size() != 2)
        return Fail("restore needs the copy: restore COPY");
    QString copy = o.positional[1];
    // A path that exists is taken as typed, even if a backup folder holds a file of that name. A
    // name found nowhere also stays as typed, and filetasks::Restore then reports it as missing.
    if (!QFileInfo::exists(copy)) {
        const backup::Folders folders = backup::BackupFolders(o.file, base::SettingsPath());
        for (const QString &folder : {folders.second, folders.first})
            if (!folder.isEmpty() && QFileInfo(QDir(folder).filePath(copy)).isFile())
                copy = QDir(folder).filePath(copy);
    }
    // Asked for the database file first; the copy is tried with it, and another password is wanted
    // only if the copy refuses this one.
    auto password = commandline::ExistingPassword(o, o.file);
    if (!password)
        return Fail("no password was given");
    // The copy must be a file before it is opened; a missing one goes on to the message of
    // filetasks::Restore and no second password is asked for.
    const bool otherPassword = QFileInfo(copy).isFile() && filetasks::MadeWithAnotherPassword(copy, *password);
    if (otherPassword) {
        std::fprintf(stderr, "%s was made with another password than the one given (an earlier password?).\n",
                     qPrintable(QDir::toNativeSeparators(copy)));
        // Replaces the first password from here on, since the copy is checked with it. With the
        // password on standard input it is read without a prompt.
        password = o.passwordStdin ? terminal::ReadLine() : terminal::AskHidden("Password of the copy: ");
        if (!password)
            return Fail("no password of the copy was given");
    }
    QString aside;
    if (const QString problem = filetasks::Restore(copy, o.file, *password, aside); !problem.isEmpty())
        return Fail(problem);
    std::printf("Restored %s from %s and checked it.\n", qPrintable(Shown(o)),
                qPrintable(QDir::toNativeSeparators(copy)));
    if (otherPassword)
        std::printf("It now opens with the copy's password; give it today's with: %s change-password\n",
                    qPrintable(base::ToolName()));
    // Empty when there was no database file to move aside.
    if (!aside.isEmpty())
        std::printf("The former file is kept as %s.\n", qPrintable(QDir::toNativeSeparators(aside)));
    return 0;
}

int Check(const commandline::Options &o)
{
    const auto password = commandline::ExistingPassword(o, o.file);
    if (!password)
        return Fail("no password was given");
    QStringList report;
    // The report is printed before the problem is looked at, so whatever was noted before a fault
    // is still shown.
    const QString problem = filetasks::Check(o.file, *password, report);
    for (const QString &line : report)
        std::printf("  %s\n", qPrintable(line));
    if (!problem.isEmpty())
        return Fail("check of " + Shown(o) + " found faults:\n" + problem);
    std::printf("%s: no faults found.\n", qPrintable(Shown(o)));
    return 0;
}

int ChangePassword(const commandline::Options &o)
{
    // Read here directly, not through ExistingPassword as in Backup or Check. On standard input
    // the current password must therefore come before the new one.
    const auto oldPassword = o.passwordStdin ? terminal::ReadLine() : terminal::AskHidden("Current password: ");
    if (!oldPassword)
        return Fail("no password was given");
    QString error;
    const auto newPassword = commandline::NewPassword(o, error);
    if (!newPassword)
        return Fail(error);
    QStringList notReencrypted;
    if (const QString problem =
            filetasks::ChangePassword(o.file, *oldPassword, *newPassword,
                                      backup::BackupFolders(o.file, base::SettingsPath()), notReencrypted);
        !problem.isEmpty())
        return Fail(problem);
    std::printf("The password of %s is changed, and of every copy in the backup folders%s.\n", qPrintable(Shown(o)),
                notReencrypted.isEmpty() ? "" : " but those below");
    // Fail prints its message now, but the status is held back: the file already has its new
    // password, so the remembered one must still be updated below even when some copies were left
    // behind.
    const int status =
        notReencrypted.isEmpty()
            ? 0
            : Fail(QStringLiteral("these copies still open only with an earlier password (restore asks for it; "
                                  "delete them if that password leaked):\n  %1")
                       .arg(notReencrypted.join(QStringLiteral("\n  "))));
    // A remembered password must follow the file, or the program would no longer start with it.
    if (o.remember || secrets::ReadPassword(o.file)) {
        const QString problem = secrets::WritePassword(o.file, *newPassword);
        // The file stays re-keyed in this case, so the message names the command that drops the
        // outdated entry.
        if (!problem.isEmpty())
            return Fail("the remembered password could not be updated: " + problem
                        + "\nRun: " + base::ForgetPasswordCommand(o.file));
        std::printf("The remembered password is updated.\n");
    }
    return status;
}

int ShowKey(const commandline::Options &o)
{
    auto password = commandline::ExistingPassword(o, o.file);
    if (!password)
        return Fail("no password was given");
    // Opened first, so that a wrong password prints nothing that looks
    // like a key. Printed only, never written to a file by the tool.
    QString key;
    // The page check is put off, as opening is enough to prove the password and to obtain the key.
    try {
        engine::Connection connection;
        connection.OpenFile(o.file, *password, engine::PageCheck::Later);
        key = connection.Key();
    } catch (const Failure &failure) {
        // Both ways out wipe the password, the failing one before it returns.
        keyderivation::Wipe(*password);
        return Fail(failure.description());
    }
    keyderivation::Wipe(*password);
    // A file of the old derivation has no raw key to show, so a note is printed in its place and
    // the password itself is not.
    std::printf("%s\n", keyderivation::IsRawKey(key) ? qPrintable(key)
                                                     : "(the file uses the old key derivation: its key is the password "
                                                       "itself, PRAGMA key = 'password')");
    // Sends the key out of the output buffer now, not at the program's exit.
    std::fflush(stdout);
    keyderivation::Wipe(key);
    return 0;
}

// Asks for no password: the database is not opened, only the stored entry for its path is deleted.
int ForgetPassword(const commandline::Options &o)
{
    if (const QString problem = secrets::DeletePassword(o.file); !problem.isEmpty())
        return Fail(problem);
    std::printf("No password for %s is remembered now.\n", qPrintable(Shown(o)));
    return 0;
}

} // namespace filecommands
