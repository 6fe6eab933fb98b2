#pragma once
#include "commandline.h"

// quorvane-admin's commands on the database file, on the terminal. Each
// takes the options with the file found (opening::FindFile), says what it
// did on standard output or why not on standard error, and returns the exit
// status; the work itself is filetasks'.
namespace filecommands {

// create [--demo]: a new Main.mdb, never over an existing file.
int Create(const commandline::Options &options);

// backup DEST: a verified, encrypted copy.
int Backup(const commandline::Options &options);

// backups: the copies in the backup folders, each checked; status 1 when
// one is damaged.
int Backups(const commandline::Options &options);

// restore COPY (a path, or a name in the backup folders), and
// restore --resume.
int Restore(const commandline::Options &options);

// check: pages, schema, application id, version, key derivation, password.
int Check(const commandline::Options &options);

// change-password: the file and every copy in the backup folders re-keyed,
// and a remembered password updated.
int ChangePassword(const commandline::Options &options);

// show-key: the raw key on standard output, after the password opened the file.
int ShowKey(const commandline::Options &options);

// forget-password: the file's password removed from the secret store.
int ForgetPassword(const commandline::Options &options);

} // namespace filecommands
