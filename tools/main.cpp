// quorvane-admin: the database tool of Kestrune Quorvane. Its commands are
// in the table of commands.cpp.
#include "commands.h"
#include "core/base/process.h"

int main(int argc, char *argv[])
{
    base::KeepOutOfCoreDumps();
    return commands::Run(argc, argv);
}
