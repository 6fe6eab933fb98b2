#pragma once
#include "core/engine/engine.h"
#include <QString>
#include <functional>

// The start-up's page check, off the window's thread: the program's own
// connection opens without reading the whole file (engine::PageCheck::Later),
// and a second connection reads and checks every page while the windows come up.
namespace pagecheck {

// Checks every page of the connection's file on a connection of its own, on
// a thread of its own, given the file's key (no second derivation). Damage
// is told at once in a box, and from then on the connection refuses every
// write. With --exit-when-checked the program ends once the check is done:
// status 1 on damage, 0 on a sound file. Needs the application object.
// done, when given, runs after the report with the message (empty: sound).
// On a server, which checks its own pages, done runs at once with nothing.
void CheckPagesLater(engine::Connection &connection, std::function<void(const QString &damage)> done = {});

} // namespace pagecheck
