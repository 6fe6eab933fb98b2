#pragma once
#include "commandline.h"

// quorvane-admin export cash|logbook|patients|slip ...: the lists of the
// program as CSV, xlsx or PDF files, for scripts and the accountant's
// monthly run. PDF pages are laid out with fonts, so the command runs in a
// QGuiApplication (commands.h: drawsPages).
namespace exportcommand {

// export --help.
extern const char *const Help;

// Reads the database (--file, else the file the program opens, or the
// server as opening::ReadsServer says) and writes --output; returns the exit
// status.
int Run(const commandline::Options &options);

} // namespace exportcommand
