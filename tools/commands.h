#pragma once
#include "commandline.h"

// quorvane-admin's commands in one table (commands.cpp): what --help says
// of each and what runs it, on the database file or on a PostgreSQL server.
// A new command is a function that takes the options and returns the exit
// status, and one line in the table; --help is built from the table.
namespace commands {

// Runs a command with the options read; returns the exit status.
using Handler = int (*)(const commandline::Options &options);

struct Command
{
    const char *name; // the command's first word
    // On the database file, which the tool finds first as the program finds
    // it (opening::FindFile); nullptr for a command of the server alone.
    Handler onFile = nullptr;
    // On the server the settings name, run instead when they name one and no
    // --file names a file (opening::OnServer); nullptr for a command of the
    // file alone.
    Handler onServer = nullptr;
    // Run as it is, for a command that finds its database itself (export:
    // its --output is the file it writes, not the database).
    Handler itself = nullptr;
    const char *usage = nullptr;       // its lines under "Commands:" in --help
    const char *serverUsage = nullptr; // its lines under "On a PostgreSQL server"
    // What COMMAND --help, or a fault in its options, shows instead of the
    // tool's --help, for a command with more to say.
    const char *help = nullptr;
    // Lays out pages (PDF) with fonts: runs in a QGuiApplication on the
    // offscreen platform (unless QT_QPA_PLATFORM names another), so that no
    // display is needed; other commands need none and run without one.
    bool drawsPages = false;
};

// The tool after main: makes the application the command needs, reads the
// options and runs the command their word names (commandline::CommandWord);
// returns the exit status.
int Run(int argc, char *argv[]);

} // namespace commands
