#pragma once

namespace startup {

// The program's entry: opens the one connection on Main.mdb beside the
// program and shows the main window. Returns the process's exit status.
int Main(int argc, char *argv[]);

} // namespace startup
