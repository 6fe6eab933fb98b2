/*
 * Maps each command word to its handlers and help text in one table, and runs the one named on the
 * command line. Run first looks for the command word in the raw arguments, because it decides
 * which kind of Qt application is made, and then parses the options and looks the command up
 * again. A command goes to its own handler, to the server or to the database file, depending on
 * which handlers its row sets and on the settings. The general help is put together from the same
 * table, so a new row shows up there too.
 */
#include "commands.h"
#include "exportcommand.h"
#include "filecommands.h"
#include "historycommands.h"
#include "opening.h"
#include "servercommands.h"
#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdio>
#include <memory>
#ifdef KQ_HAVE_LEGACY_IMPORT
#include "importcommand.h"
#endif

namespace commands {

namespace {

using commandline::Fail;

#ifdef KQ_HAVE_LEGACY_IMPORT
// Both branches define the same name, so the table's import row compiles either way. Without
// import support the command is still listed in the help and answers with an error.
constexpr Handler Import = legacy::RunImportCommand;
#else
int Import(const commandline::Options &)
{
    return Fail("this build has no import support");
}
#endif

// In the order of --help: the file's commands under "Commands:", the
// server's under "On a PostgreSQL server".
const Command Table[] = {
    {.name = "create",
     .onFile = filecommands::Create,
     .usage = "  create [--demo]          write a new, empty Main.mdb (with --demo: a few patients and visits)\n"},
    {.name = "import",
     .onFile = Import,
     .usage = "  import LEGACY.mdb        bring an Access (Jet) Main.mdb across into a new Main.mdb\n"},
    {.name = "server-init",
     .onServer = servercommands::Init,
     .serverUsage =
         "  server-init              on the server named in the settings: make the tables, the group role\n"
         "                           quorvane_DATABASE that may only read and write their rows, and the\n"
         "                           program's user (User=) in it as the first workstation; its password is asked\n"},
    {.name = "workstation-add",
     .onServer = servercommands::AddWorkstation,
     .serverUsage = "  workstation-add NAME     one more workstation: a user NAME of its own in the group, with its own\n"
                    "                           password (asked); for a workstation there already, a new password\n"},
    {.name = "workstation-remove",
     .onServer = servercommands::RemoveWorkstation,
     .serverUsage =
         "  workstation-remove NAME  withdraw that workstation alone: its sessions end and its user is dropped\n"},
    {.name = "copy",
     .onServer = servercommands::Copy,
     .serverUsage = "  copy to-server           copy Main.mdb (or --file PATH) onto the server, whose tables must be empty\n"
                    "  copy from-server DEST    copy the server's rows into a new encrypted file DEST\n"},
    {.name = "backup",
     .onFile = filecommands::Backup,
     .onServer = servercommands::Backup,
     .usage = "  backup DEST              write a verified, encrypted copy of Main.mdb to DEST\n",
     .serverUsage =
         "  backup DEST              of the server: its rows into a new encrypted file DEST, as copy from-server\n"},
    {.name = "backups",
     .onFile = filecommands::Backups,
     .usage = "  backups                  list the copies in the backup folders with their dates, sizes and checks\n"},
    {.name = "restore",
     .onFile = filecommands::Restore,
     .usage = "  restore COPY             put a copy (a path, or a name listed by backups) back as Main.mdb after\n"
              "                           checking it; the current file is kept aside (never while the program runs)\n"
              "  restore --resume         finish a restore that was cut short and left no Main.mdb\n"},
    {.name = "check",
     .onFile = filecommands::Check,
     .onServer = servercommands::Check,
     .usage = "  check                    check pages, schema, application id and version\n",
     .serverUsage = "  check                    of the server: the connection's encryption, the tables, keys, indexes and\n"
                    "                           numbering, the rights of the program's user, the history's triggers\n"},
    {.name = "change-password",
     .onFile = filecommands::ChangePassword,
     .usage = "  change-password          re-key Main.mdb and every copy in the backup folders (the old password\n"
              "                           is required; a new password must be hard to guess)\n"},
    {.name = "show-key",
     .onFile = filecommands::ShowKey,
     .usage = "  show-key                 print the file's raw key, for opening it with the sqlcipher shell in a\n"
              "                           recovery (standard output only; see the README)\n"},
    {.name = "forget-password",
     .onFile = filecommands::ForgetPassword,
     .onServer = servercommands::ForgetPassword,
     .usage = "  forget-password          remove the remembered password from the secret store\n",
     .serverUsage = "  forget-password          of the server: the password remembered for the program's user there\n"},
    {.name = "export",
     .itself = exportcommand::Run,
     .usage =
         "  export WHAT ...          cash, a log book, the patients or a visit slip as CSV, PDF or xlsx (export --help)\n",
     .help = exportcommand::Help,
     .drawsPages = true},
    {.name = "history",
     .onFile = historycommands::History,
     .onServer = historycommands::History,
     .usage = "  history [--patient N | --visit ID | --since DATE] [--format text|csv]\n"
              "                           every change of the register and the log book, oldest first: when, who, what\n"
              "  history --verify         recompute the history's chain of hashes and name the first row that does not\n"
              "                           fit; hold the newest row of each copy in the backup folders against it\n",
     .serverUsage =
         "  history [...]            of the server, as of the file (history --verify: the server's chain alone)\n"},
    {.name = "undelete",
     .onFile = historycommands::Undelete,
     .onServer = historycommands::Undelete,
     .usage = "  undelete visit ID        put a deleted visit back with its own number and values\n"
              "  undelete patient N       put the patient deleted last under serial N back (refused while N is taken)\n",
     .serverUsage = "  undelete visit|patient   of the server, as of the file\n"},
};

// Names are compared exactly, including case. An empty word, as CommandWord returns when there is
// no command, matches no row and gives a null pointer.
const Command *Find(const QString &name)
{
    for (const Command &command : Table)
        if (name == QLatin1String(command.name))
            return &command;
    return nullptr;
}

QString Help()
{
    QString file, server;
    QStringList both;
    for (const Command &command : Table) {
        file += QString::fromUtf8(command.usage);
        server += QString::fromUtf8(command.serverUsage);
        // Commands with both handlers are gathered for the closing sentence, so that sentence
        // follows the table. At present it names backup, check, forget-password, history and
        // undelete.
        if (command.onFile && command.onServer)
            both << QString::fromUtf8(command.name);
    }
    // The last name is taken off before the rest are joined, which gives "backup, check,
    // forget-password, history and undelete". With a single name the list is then empty, and the
    // name stands alone without "and".
    const QString last = both.isEmpty() ? QString() : both.takeLast();
    const QString named = both.isEmpty() ? last : both.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
    return QStringLiteral("Usage: quorvane-admin COMMAND [OPTIONS]\n\nCommands:\n") + file
           + QStringLiteral("\nOn a PostgreSQL server (the settings' [Database] section):\n") + server
           + QStringLiteral("  (%1 work on the server when the settings say\n"
                            "   Engine=PostgreSQL and no --file names a file)\n")
                 .arg(named)
           + QString::fromUtf8(servercommands::Notes) + QStringLiteral("\nOptions:\n")
           + QString::fromUtf8(commandline::OptionsUsage);
}

} // namespace

int Run(int argc, char *argv[])
{
    // The command decides which application the tool is, and the application
    // comes before the options are read (a GUI one takes Qt's own out of
    // them): the command word is found in the arguments as given.
    QStringList given;
    // The arguments are decoded by hand because QCoreApplication::arguments() needs an
    // application, and none exists yet.
    for (int i = 0; i < argc; ++i)
        given << QString::fromLocal8Bit(argv[i]);
    const Command *named = Find(commandline::CommandWord(given));
    std::unique_ptr<QCoreApplication> app;
    // Drawing text on pages needs Qt's fonts, and those need a QGuiApplication. The other commands
    // do with the plain application and load no platform plugin.
    if (named && named->drawsPages) {
        // Qt reads this variable while the application is constructed, so it has to be set before
        // that. The offscreen platform lets the export run without a display, for example from a
        // timer or a remote shell. A value the user has set is left alone.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // Qt keeps a reference to argc and uses argv for as long as the application lives. Both
        // are parameters of Run and so outlive app, which is destroyed when Run returns.
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    // The command's own help where it has one, else the tool's.
    const auto help = [named] { return named && named->help ? QString::fromUtf8(named->help) : Help(); };

    QString error;
    // The arguments come from the application and not from argv, because a QGuiApplication has by
    // then removed the options meant for Qt itself, which Parse would refuse or take for
    // positional words.
    auto options = commandline::Parse(app->arguments(), error);
    if (!options)
        return Fail(error + "\n" + help());
    commandline::Options &o = *options;
    // Help that was asked for goes to standard output with status 0. A line without a command gets
    // the same text on standard error with status 1, so a script notices the mistake.
    if (o.help || o.positional.isEmpty()) {
        std::fprintf(o.help ? stdout : stderr, "%s", qPrintable(help()));
        return o.help ? 0 : 1;
    }
    // The parsed words decide what runs; the earlier lookup only chose the application and the
    // help text.
    const Command *command = Find(o.positional.first());
    if (!command)
        return Fail("unknown command " + o.positional.first() + "\n" + Help());
    // This has to come first: the export row sets neither onFile nor onServer, so the lines below
    // would have no handler to call for it.
    if (command->itself)
        return command->itself(o);
    // A command with a server handler alone, such as server-init, goes there without OnServer
    // being asked. For backup, which has both, OnServer decides, and a false answer lets it go on
    // to the file.
    if (command->onServer && (!command->onFile || opening::OnServer(o)))
        return command->onServer(o);
    // What is left has a file handler, and it runs only when FindFile reports no problem with the
    // options.
    if (const QString problem = opening::FindFile(o); !problem.isEmpty())
        return Fail(problem);
    return command->onFile(o);
}

} // namespace commands
