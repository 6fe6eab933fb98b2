#pragma once
#include "commandline.h"

// quorvane-admin's commands on a practice's PostgreSQL server: server-init,
// copy to-server / from-server, and backup and check when the settings name
// a server. They connect as the owner role (--owner, else asked); passwords
// come from the masked prompt or, one a line, from standard input.
namespace servercommands {

extern const char *Usage;

// Runs server-init, copy, or backup/check on the server; returns the exit status.
int Run(const commandline::Options &options);

// Forgets the password remembered for the server the settings name (the
// program's user there); returns the exit status.
int ForgetPassword(const commandline::Options &options);

} // namespace servercommands
