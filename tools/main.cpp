// quorvane-admin: the database tool of Kestrune Quorvane.
#include "commandline.h"
#include "exportcommand.h"
#include "filecommands.h"
#include "historycommands.h"
#include "opening.h"
#include "servercommands.h"
#include "core/base/process.h"
#include <QCoreApplication>
#include <cstdio>
#ifdef KQ_HAVE_LEGACY_IMPORT
#include "importcommand.h"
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
    if (command == "server-init")
        return servercommands::Init(o);
    if (command == "workstation-add")
        return servercommands::AddWorkstation(o);
    if (command == "workstation-remove")
        return servercommands::RemoveWorkstation(o);
    if (command == "copy")
        return servercommands::Copy(o);
    if (opening::OnServer(o)) {
        if (command == "backup")
            return servercommands::Backup(o);
        if (command == "check")
            return servercommands::Check(o);
        if (command == "forget-password")
            return servercommands::ForgetPassword(o);
        if (command == "history")
            return historycommands::History(o);
        if (command == "undelete")
            return historycommands::Undelete(o);
    }
    // Outside export, --output is another name for --file.
    if (const QString problem = opening::FindFile(o); !problem.isEmpty())
        return Fail(problem);
    if (command == "history")
        return historycommands::History(o);
    if (command == "undelete")
        return historycommands::Undelete(o);
    if (command == "create")
        return filecommands::Create(o);
    if (command == "backup")
        return filecommands::Backup(o);
    if (command == "backups")
        return filecommands::Backups(o);
    if (command == "restore")
        return filecommands::Restore(o);
    if (command == "check")
        return filecommands::Check(o);
    if (command == "change-password")
        return filecommands::ChangePassword(o);
    if (command == "show-key")
        return filecommands::ShowKey(o);
    if (command == "forget-password")
        return filecommands::ForgetPassword(o);
    if (command == "import") {
#ifdef KQ_HAVE_LEGACY_IMPORT
        return legacy::RunImportCommand(o);
#else
        return Fail("this build has no import support");
#endif
    }
    return Fail("unknown command " + command + "\n" + UsageText());
}
