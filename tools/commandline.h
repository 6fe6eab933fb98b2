#pragma once
#include <QString>
#include <QStringList>
#include <optional>

// What every command of quorvane-admin shares: its options, how it reports a
// failure and how it gets the database password.
namespace commandline {

// "quorvane-admin: <message>" on standard error; returns the exit status 1.
int Fail(const QString &message);

struct Options
{
    QStringList positional;        // the command first, then its arguments
    QString file;                  // --file: the database file
    QString output;                // --output: the file a command writes
    QString settings;              // --settings: another settings file
    QString owner;                 // --owner: the server's owner role
    QString format;                // export: --format
    QString page;                  // export: --page
    QString from, to;              // export: --from, --to as typed
    QString patient, visit, since; // history: --patient, --visit, --since
    bool verify = false;           // history --verify
    bool passwordStdin = false;
    bool remember = false;
    bool demo = false;
    bool resume = false; // restore --resume
    bool help = false;
    QStringList passThrough; // import's own switches
};

// Reads the options after the program's name. Unknown options and options
// without their value are refused with the reason in error.
std::optional<Options> Parse(const QStringList &arguments, QString &error);

// The command's word in the arguments (with the program's name first): the
// first that is neither an option nor an option's value, read as Parse
// reads them; empty when there is none. The command decides the kind of
// application the tool makes, before Parse reads the application's
// arguments.
QString CommandWord(const QStringList &arguments);

// The options as --help lists them.
extern const char *const OptionsUsage;

// The password of an existing database file: one line of standard input with
// --password-stdin, else the remembered one, else asked (masked) with prompt.
std::optional<QString> ExistingPassword(const Options &options, const QString &file,
                                        const QString &prompt = QStringLiteral("Database password: "));

// A new password: one non-empty line of standard input with --password-stdin,
// else asked twice (masked) with the prompt given. Nothing, with the reason
// in error, otherwise, and for a password that would fall quickly to a thief
// with a copy of the file (passwordquality.h).
std::optional<QString> NewPassword(const Options &options, QString &error,
                                   const QString &prompt = QStringLiteral("New database password: "));

// With --remember, keeps the password of file in the secret store and says
// so (or why not) on standard error.
void Remember(const Options &options, const QString &file, const QString &password);

} // namespace commandline
