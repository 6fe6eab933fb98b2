// quorvane-admin: the database tool of Kestrune Quorvane.
#include "filetasks.h"
#include "commandline.h"
#include "core/engine/engine.h"
#include "core/engine/keyderivation.h"
#include "exportcommand.h"
#include "historycommands.h"
#include "opening.h"
#include "servercommands.h"
#include "core/base/paths.h"
#include "core/base/names.h"
#include "core/base/process.h"
#include "secrets/passwordstore.h"
#include "terminal.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <functional>
#include <optional>
#ifdef KQ_HAVE_LEGACY_IMPORT
#include "importcommand.h"
#include "core/filecare/dailycopies.h"
#endif

namespace {

const char *Usage =
    "Usage: quorvane-admin COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  create [--demo]          write a new, empty Main.mdb (with --demo: a few patients and visits)\n"
    "  import LEGACY.mdb        bring an Access (Jet) Main.mdb across into a new Main.mdb\n"
    "  backup DEST              write a verified, encrypted copy of Main.mdb to DEST\n"
    "  backups                  list the copies in the backup folders with their dates, sizes and checks\n"
    "  restore COPY             put a copy (a path, or a name listed by backups) back as Main.mdb after\n"
    "                           checking it; the current file is kept aside (never while the program runs)\n"
    "  restore --resume         finish a restore that was cut short and left no Main.mdb\n"
    "  check                    check pages, schema, application id and version\n"
    "  change-password          re-key Main.mdb and every copy in the backup folders (the old password\n"
    "                           is required; a new password must be hard to guess)\n"
    "  show-key                 print the file's raw key, for opening it with the sqlcipher shell in a\n"
    "                           recovery (standard output only; see the README)\n"
    "  forget-password          remove the remembered password from the secret store\n"
    "  export WHAT ...          cash, a log book, the patients or a visit slip as CSV, PDF or xlsx (export --help)\n"
    "  history [--patient N | --visit ID | --since DATE] [--format text|csv]\n"
    "                           every change of the register and the log book, oldest first: when, who, what\n"
    "  history --verify         recompute the history's chain of hashes and name the first row that does not\n"
    "                           fit; hold the newest row of each copy in the backup folders against it\n"
    "  undelete visit ID        put a deleted visit back with its own number and values\n"
    "  undelete patient N       put the patient deleted last under serial N back (refused while N is taken)\n"
    "\n"
    "On a PostgreSQL server (the settings' [Database] section):\n"
    "%s"
    "\n"
    "Options:\n"
    "  --output PATH, --file PATH  the database file (default: as the program finds it: DatabasePath=\n"
    "                           in the settings file, else Main.mdb beside a program run from its own\n"
    "                           folder, else in ~/.local/share/Kestrune Quorvane)\n"
    "  --password-stdin         read the password(s) from standard input, one a line\n"
    "                           (change-password: the old one, then the new one)\n"
    "  --remember               remember the (new) password in the desktop's secret store\n"
    "  --owner ROLE             the server's owner role (asked when not given)\n"
    "  --settings FILE          read [Database] from FILE instead of the program's settings file\n"
    "  --help                   show this text\n"
    "  import only: --legacy-password-stdin, --skip-bad-rows, --force\n";

using commandline::Fail;

QString UsageText()
{
    return QString::asprintf(Usage, servercommands::Usage);
}

} // namespace

int main(int argc, char *argv[])
{
    base::KeepOutOfCoreDumps();
    if (argc > 1 && qstrcmp(argv[1], "export") == 0)
        return exportcommand::Run(argc, argv);
    QCoreApplication app(argc, argv);
    QString error;
    auto options = commandline::Parse(app.arguments(), error);
    if (!options)
        return Fail(error + "\n" + UsageText());
    commandline::Options &o = *options;
    if (o.help || o.positional.isEmpty()) {
        std::fprintf(o.help ? stdout : stderr, "%s", qPrintable(UsageText()));
        return o.help ? 0 : 1;
    }
    const QString command = o.positional.first();
    const bool onHistory = command == "history" || command == "undelete";
    if (onHistory && opening::OnServer(o))
        return historycommands::Run(o);
    if (command == "server-init" || command == "copy" || command == "workstation-add" || command == "workstation-remove"
        || ((command == "backup" || command == "check") && opening::OnServer(o)))
        return servercommands::Run(o);
    if (command == "forget-password" && opening::OnServer(o))
        return servercommands::ForgetPassword(o);
    // Outside export, --output is another name for --file.
    if (const QString problem = opening::FindFile(o); !problem.isEmpty())
        return Fail(problem);
    const QString file = QDir::toNativeSeparators(o.file);
    if (onHistory)
        return historycommands::Run(o);

    if (command == "create") {
        // The user's data folder of an installed program is made on first use.
        QDir().mkpath(QFileInfo(o.file).absolutePath());
        const auto password = commandline::NewPassword(o, error);
        if (!password)
            return Fail(error);
        if (const QString problem = filetasks::Create(o.file, *password, o.demo); !problem.isEmpty())
            return Fail(problem);
        std::printf("Created %s%s.\n", qPrintable(file), o.demo ? " with demo data" : "");
        commandline::Remember(o, o.file, *password);
        return 0;
    }
    if (command == "backup") {
        if (o.positional.size() != 2)
            return Fail("backup needs the destination: backup DEST");
        const auto password = commandline::ExistingPassword(o, o.file);
        if (!password)
            return Fail("no password was given");
        if (const QString problem = filetasks::Backup(o.file, *password, o.positional[1]); !problem.isEmpty())
            return Fail(problem);
        std::printf("Backed up %s to %s and verified the copy.\n", qPrintable(file),
                    qPrintable(QDir::toNativeSeparators(o.positional[1])));
        return 0;
    }
    if (command == "backups") {
        const auto password = commandline::ExistingPassword(o, o.file);
        if (!password)
            return Fail("no password was given");
        const backup::Folders folders = backup::BackupFolders(o.file, base::SettingsPath());
        std::printf("Backups of %s in %s%s:\n", qPrintable(file), qPrintable(QDir::toNativeSeparators(folders.first)),
                    folders.second.isEmpty() ? "" : qPrintable(" and " + QDir::toNativeSeparators(folders.second)));
        const QList<filetasks::Listed> listed = filetasks::ListBackups(*password, folders, o.file);
        int copies = 0, bad = 0;
        for (const filetasks::Listed &copy : listed) {
            // An unfinished copy, or what a restore left, has no date: it is no daily copy.
            const bool unfinished = !copy.kind.isEmpty();
            copies += unfinished ? 0 : 1;
            bad += unfinished || copy.problem.isEmpty() ? 0 : 1;
            std::printf("  %s  %10lld bytes  %-14s  %s\n",
                        unfinished ? "----------" : qPrintable(copy.day.toString(Qt::ISODate)), copy.size,
                        unfinished             ? qPrintable(copy.kind)
                        : copy.problem.isEmpty() ? "good"
                        : copy.otherPassword     ? "OTHER PASSWORD"
                                                 : "DAMAGED",
                        qPrintable(QDir::toNativeSeparators(copy.path)));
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
        return bad == 0 ? 0 : Fail(QStringLiteral("%1 of %2 copies failed their check").arg(bad).arg(copies));
    }
    if (command == "restore" && o.resume) {
        if (o.positional.size() != 1)
            return Fail("restore --resume takes no copy: it finishes the restore that was cut short");
        const auto password = commandline::ExistingPassword(o, o.file);
        if (!password)
            return Fail("no password was given");
        QString done;
        if (const QString problem = filetasks::ResumeRestore(o.file, *password, done); !problem.isEmpty())
            return Fail(problem);
        std::printf("%s\n", qPrintable(done));
        return 0;
    }
    if (command == "restore") {
        if (o.positional.size() != 2)
            return Fail("restore needs the copy: restore COPY");
        QString copy = o.positional[1];
        if (!QFileInfo::exists(copy)) {
            const backup::Folders folders = backup::BackupFolders(o.file, base::SettingsPath());
            for (const QString &folder : {folders.second, folders.first})
                if (!folder.isEmpty() && QFileInfo(QDir(folder).filePath(copy)).isFile())
                    copy = QDir(folder).filePath(copy);
        }
        auto password = commandline::ExistingPassword(o, o.file);
        if (!password)
            return Fail("no password was given");
        const bool otherPassword = QFileInfo(copy).isFile() && filetasks::MadeWithAnotherPassword(copy, *password);
        if (otherPassword) {
            std::fprintf(stderr, "%s was made with another password than the one given (an earlier password?).\n",
                         qPrintable(QDir::toNativeSeparators(copy)));
            password = o.passwordStdin ? terminal::ReadLine() : terminal::AskHidden("Password of the copy: ");
            if (!password)
                return Fail("no password of the copy was given");
        }
        QString aside;
        if (const QString problem = filetasks::Restore(copy, o.file, *password, aside); !problem.isEmpty())
            return Fail(problem);
        std::printf("Restored %s from %s and checked it.\n", qPrintable(file), qPrintable(QDir::toNativeSeparators(copy)));
        if (otherPassword)
            std::printf("It now opens with the copy's password; give it today's with: %s change-password\n",
                        qPrintable(base::ToolName()));
        if (!aside.isEmpty())
            std::printf("The former file is kept as %s.\n", qPrintable(QDir::toNativeSeparators(aside)));
        return 0;
    }
    if (command == "check") {
        const auto password = commandline::ExistingPassword(o, o.file);
        if (!password)
            return Fail("no password was given");
        QStringList report;
        const QString problem = filetasks::Check(o.file, *password, report);
        for (const QString &line : report)
            std::printf("  %s\n", qPrintable(line));
        if (!problem.isEmpty())
            return Fail("check of " + file + " found faults:\n" + problem);
        std::printf("%s: no faults found.\n", qPrintable(file));
        return 0;
    }
    if (command == "change-password") {
        const auto oldPassword = o.passwordStdin ? terminal::ReadLine() : terminal::AskHidden("Current password: ");
        if (!oldPassword)
            return Fail("no password was given");
        const auto newPassword = commandline::NewPassword(o, error);
        if (!newPassword)
            return Fail(error);
        QStringList notReencrypted;
        if (const QString problem = filetasks::ChangePassword(o.file, *oldPassword, *newPassword,
                                                          backup::BackupFolders(o.file, base::SettingsPath()),
                                                          notReencrypted);
            !problem.isEmpty())
            return Fail(problem);
        std::printf("The password of %s is changed, and of every copy in the backup folders%s.\n", qPrintable(file),
                    notReencrypted.isEmpty() ? "" : " but those below");
        const int status = notReencrypted.isEmpty()
            ? 0
            : Fail(QStringLiteral("these copies still open only with an earlier password (restore asks for it; "
                                  "delete them if that password leaked):\n  %1")
                       .arg(notReencrypted.join(QStringLiteral("\n  "))));
        // A remembered password must follow the file, or the program would no longer start with it.
        if (o.remember || secrets::ReadPassword(o.file)) {
            const QString problem = secrets::WritePassword(o.file, *newPassword);
            if (!problem.isEmpty())
                return Fail("the remembered password could not be updated: " + problem
                            + "\nRun: " + base::ForgetPasswordCommand(o.file));
            std::printf("The remembered password is updated.\n");
        }
        return status;
    }
    if (command == "show-key") {
        auto password = commandline::ExistingPassword(o, o.file);
        if (!password)
            return Fail("no password was given");
        // Opened first, so that a wrong password prints nothing that looks
        // like a key. Printed only, never written to a file by the tool.
        QString key;
        try {
            engine::Connection connection;
            connection.OpenFile(o.file, *password, engine::PageCheck::Later);
            key = connection.Key();
        } catch (const Failure &failure) {
            keyderivation::Wipe(*password);
            return Fail(failure.description());
        }
        keyderivation::Wipe(*password);
        std::printf("%s\n", keyderivation::IsRawKey(key) ? qPrintable(key)
                                                        : "(the file uses the old key derivation: its key is the password "
                                                          "itself, PRAGMA key = 'password')");
        std::fflush(stdout);
        keyderivation::Wipe(key);
        return 0;
    }
    if (command == "forget-password") {
        if (const QString problem = secrets::DeletePassword(o.file); !problem.isEmpty())
            return Fail(problem);
        std::printf("No password for %s is remembered now.\n", qPrintable(file));
        return 0;
    }
    if (command == "import") {
#ifdef KQ_HAVE_LEGACY_IMPORT
        return legacy::RunImportCommand(o);
#else
        return Fail("this build has no import support");
#endif
    }
    return Fail("unknown command " + command + "\n" + UsageText());
}
