#pragma once
#include "commandline.h"

// quorvane-admin's commands on a practice's PostgreSQL server, on the
// terminal: server-init, workstation-add and -remove, copy to-server and
// from-server, and backup, check and forget-password when the settings name
// a server. They connect as the owner role (opening::AsOwner) once their
// arguments are found sound; passwords come from the masked prompt or, one
// a line, from standard input. Each returns the exit status.
namespace servercommands {

// What --help adds under the server's commands: the options they share and
// the lines --password-stdin reads for each.
extern const char *const Notes;

// server-init: the tables, the group role and the program's user.
int Init(const commandline::Options &options);

// workstation-add NAME, workstation-remove NAME.
int AddWorkstation(const commandline::Options &options);
int RemoveWorkstation(const commandline::Options &options);

// copy to-server, copy from-server DEST.
int Copy(const commandline::Options &options);

// backup DEST: the server's rows into a new encrypted file.
int Backup(const commandline::Options &options);

// check: the connection, the tables, the numbering and the rights.
int Check(const commandline::Options &options);

// forget-password: the password remembered for the server the settings name
// (the program's user there).
int ForgetPassword(const commandline::Options &options);

} // namespace servercommands
