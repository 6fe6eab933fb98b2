#pragma once
#include "commandline.h"

namespace legacy {

// The database tool's `import LEGACY.mdb`: asks for the Access file's
// password when it has one and for the new file's password, shows a progress
// line on the terminal and a summary at the end. The positional arguments
// are the command and the Access file; the new file is options.file; the
// switches may hold --legacy-password-stdin, --skip-bad-rows and --force.
// Returns the exit status.
int RunImportCommand(const commandline::Options &options);

} // namespace legacy
