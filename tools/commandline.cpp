/*
 * Turns the tool's arguments into an Options value and obtains passwords from standard input, the
 * secret store or the terminal. CommandWord finds the command early, before an application exists,
 * and Parse later reads the whole line; both use the same table of options that take a value, so
 * they agree on which words are values. Functions that can refuse return an empty optional, and
 * Parse and NewPassword put the reason in error for the caller to print.
 */
#include "commandline.h"
#include "core/engine/keyderivation.h"
#include "core/filecare/passwordquality.h"
#include "secrets/passwordstore.h"
#include "terminal.h"
#include <cstdio>

namespace commandline {

int Fail(const QString &message)
{
    std::fprintf(stderr, "quorvane-admin: %s\n", qPrintable(message));
    return 1;
}

// The switches --demo, --resume and --verify are not listed here; the command table describes them
// with their commands.
const char *const OptionsUsage =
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

namespace {

// The options that take a value, and where it goes.
const QList<std::pair<QString, QString Options::*>> &Valued()
{
    static const QList<std::pair<QString, QString Options::*>> valued = {
        {QStringLiteral("--file"), &Options::file},         {QStringLiteral("--output"), &Options::output},
        {QStringLiteral("--settings"), &Options::settings}, {QStringLiteral("--owner"), &Options::owner},
        {QStringLiteral("--format"), &Options::format},     {QStringLiteral("--page"), &Options::page},
        {QStringLiteral("--from"), &Options::from},         {QStringLiteral("--to"), &Options::to},
        {QStringLiteral("--patient"), &Options::patient},   {QStringLiteral("--visit"), &Options::visit},
        {QStringLiteral("--since"), &Options::since},
    };
    return valued;
}

} // namespace

std::optional<Options> Parse(const QStringList &arguments, QString &error)
{
    Options o;
    const auto &valued = Valued();
    const QList<std::pair<QString, bool Options::*>> switches = {
        {QStringLiteral("--help"), &Options::help},
        {QStringLiteral("-h"), &Options::help},
        {QStringLiteral("--password-stdin"), &Options::passwordStdin},
        {QStringLiteral("--remember"), &Options::remember},
        {QStringLiteral("--demo"), &Options::demo},
        {QStringLiteral("--resume"), &Options::resume},
        {QStringLiteral("--verify"), &Options::verify},
    };
    // Index 0 is the program's name. With "--file a.mdb backup b.mdb" the file becomes a.mdb and
    // the positional words are backup and b.mdb.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        bool known = false;
        for (const auto &[name, field] : valued) {
            if (a != name)
                continue;
            // The next word is taken as the value whatever it looks like, even when it starts with
            // dashes. A repeated option keeps its last value. The form --file=PATH matches no name
            // and is refused below as unknown.
            if (++i >= arguments.size()) {
                error = a + " needs a value";
                return std::nullopt;
            }
            o.*field = arguments[i];
            known = true;
        }
        for (const auto &[name, field] : switches)
            if (a == name)
                known = o.*field = true;
        if (known)
            continue;
        // These are kept as typed, for the import command to read itself.
        if (a == "--legacy-password-stdin" || a == "--skip-bad-rows" || a == "--force")
            o.passThrough << a;
        else if (a.startsWith("--")) {
            error = "unknown option " + a;
            return std::nullopt;
        } else
            o.positional << a;
    }
    return o;
}

// Unknown options are skipped without complaint, since Parse refuses them later. Given "--file
// a.mdb check", the loop steps over a.mdb and returns check. An option whose value is absent at
// the end simply ends the loop.
QString CommandWord(const QStringList &arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        bool valued = false;
        for (const auto &option : Valued())
            valued = valued || a == option.first;
        if (valued)
            ++i; // its value
        else if (!a.startsWith(QStringLiteral("--")) && a != QStringLiteral("-h"))
            return a;
    }
    return {};
}

// Standard input comes first and has no fallback, so a script is not held up by a prompt. Each
// call reads one line, so a command that needs the old and the new password must ask for the old
// one first.
std::optional<QString> ExistingPassword(const Options &options, const QString &file, const QString &prompt)
{
    if (options.passwordStdin)
        return terminal::ReadLine();
    if (auto remembered = secrets::ReadPassword(file))
        return remembered;
    return terminal::AskHidden(prompt);
}

std::optional<QString> NewPassword(const Options &options, QString &error, const QString &prompt)
{
    std::optional<QString> password;
    if (options.passwordStdin) {
        password = terminal::ReadLine();
        if (!password || password->isEmpty()) {
            error = QStringLiteral("no password was given on standard input");
            return std::nullopt;
        }
    } else {
        password = terminal::AskNewPassword(error, prompt);
        if (!password)
            return std::nullopt;
    }
    // The quality rule holds for both sources. A refused password is wiped from memory before the
    // function returns.
    if (const QString refusal = passwordquality::Refusal(*password); !refusal.isEmpty()) {
        keyderivation::Wipe(*password);
        error = refusal;
        return std::nullopt;
    }
    return password;
}

// Returns nothing because a failure here is only a warning: the command's own work is not undone
// or reported as failed.
void Remember(const Options &options, const QString &file, const QString &password)
{
    if (!options.remember)
        return;
    const QString error = secrets::WritePassword(file, password);
    if (error.isEmpty())
        std::fprintf(stderr, "The password is remembered in the secret store.\n");
    else
        std::fprintf(stderr, "quorvane-admin: the password could not be remembered: %s\n", qPrintable(error));
}

} // namespace commandline
