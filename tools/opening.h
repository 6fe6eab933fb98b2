#pragma once
#include "commandline.h"
#include "core/engine/engine.h"
#include <optional>

// How a command of quorvane-admin reaches its database: the file, found as
// the program finds it, or the PostgreSQL server the settings name,
// connected as its owner role. What cannot be reached is told in error.
namespace opening {

// The database file of a command of the file: --file, else --output
// (another name for it there), else the file the program opens. Settings
// the program would refuse are refused here too, so that the tool never
// works on another file than the one they were meant to name. Empty, with
// options.file set, on success; else why not.
QString FindFile(commandline::Options &options);

// Whether a command of both the file and the server (backup, check, ...)
// works on the server: the settings say Engine=PostgreSQL and neither
// --file nor --output names a file.
bool OnServer(const commandline::Options &options);

// Whether a command that reads the database and writes --output (export)
// reads the server: no --file, and --settings given or the settings say
// Engine=PostgreSQL.
bool ReadsServer(const commandline::Options &options);

// The server the settings (--settings FILE, else the program's) name.
std::optional<engine::ServerSettings> NamedServer(const commandline::Options &options, QString &error);

// The server the settings name, and the owner role the tool connects as
// there: --owner (else asked), and its password (one line of standard input
// with --password-stdin, else asked masked).
struct Owner
{
    engine::ServerSettings named; // as the settings name it, with the program's user
    engine::ServerSettings owner; // the same server as the owner role
    QString password;             // the owner role's
};
std::optional<Owner> AsOwner(const commandline::Options &options, QString &error);

// Connects the connection to the server the settings name, as the owner
// role. Empty on success, else why not; throws Failure when the server
// refuses.
QString ConnectAsOwner(const commandline::Options &options, engine::Connection &connection);

} // namespace opening
