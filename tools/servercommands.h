#pragma once
#include "commandline.h"
#include "core/engine/engine.h"

// quorvane-admin's commands on a practice's PostgreSQL server: server-init,
// copy to-server / from-server, and backup and check when the settings name
// a server. They connect as the owner role (--owner, else asked); passwords
// come from the masked prompt or, one a line, from standard input.
namespace servercommands {

extern const char *Usage;

// Whether backup, check and forget-password work on the server: the settings say
// Engine=PostgreSQL and no --file names a file instead.
bool OnServer(const commandline::Options &options);

// Whether a command that reads the database (export) reads the server: no
// --file, and --settings given or the settings say Engine=PostgreSQL.
bool ReadsServer(const commandline::Options &options);

// Connects the connection to the server the settings name, as the owner role
// (--owner and its password as for the other server commands). Empty on
// success, else why not; throws Failure when the server refuses.
QString ConnectAsOwner(const commandline::Options &options, engine::Connection &connection);

// Runs server-init, copy, or backup/check on the server; returns the exit status.
int Run(const commandline::Options &options);

// Forgets the password remembered for the server the settings name (the
// program's user there); returns the exit status.
int ForgetPassword(const commandline::Options &options);

} // namespace servercommands
