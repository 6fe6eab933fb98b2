#pragma once
#include "core/engine/engine.h"

// The program's daily backup: once a day, at the first start or when the
// program closes, a verified copy of Main.mdb in the backup folders.
namespace dailybackup {

// After the program's connection opens. Holds Main.mdb's lock for the run
// (so that the database tool does not restore it meanwhile) and makes the
// day's copy on a connection of its own, on another thread; a failure is
// shown once, in a message box, when the copy is done. Tells first a failure
// of an earlier run that was never shown, and a clock that is behind the
// newest copy's date. False, after a message, when the database tool is
// restoring the file. A file made before the history gets it here once
// the day's verified copy is made (else when the program closes).
bool ProgramStarted(engine::Connection &connection);

// Before the connection closes: waits for the start's copy, makes the day's
// copy if the day still lacks one (the program ran past midnight, or the
// start's copy failed), gives a file of the old key derivation today's (and
// its copies) once the day's copy is made, and releases the lock. A failure of
// that copy, or the start's when its message was never shown, is shown now;
// false then.
bool ProgramClosing(engine::Connection &connection);

} // namespace dailybackup
