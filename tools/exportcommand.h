#pragma once

// quorvane-admin export cash|logbook|patients|slip ...: the lists of the
// program as CSV or PDF files, for scripts and the accountant's monthly run.
// It runs before the tool's own start, since PDF pages need a GUI
// application (on the offscreen platform: no display is needed).
namespace exportcommand {

extern const char *Usage;
int Run(int argc, char *argv[]);

} // namespace exportcommand
