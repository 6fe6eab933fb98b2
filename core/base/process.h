#pragma once

// What the program and the tool ask of the system for themselves.
namespace base {

// No core dump of this process, and no reading of its memory by another
// process of the same user (ptrace, /proc/PID/mem): it is about to hold the
// password and the file's key. First thing in main, before a password is read.
void KeepOutOfCoreDumps();

} // namespace base
