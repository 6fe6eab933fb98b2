#pragma once
#include <QString>
#include <QStringList>

namespace bench {

// --scale: each action through the window and on the engine, on each data
// set in turn (smallest first), as a table of medians and how each grew from
// the first set to the last; with plot set, a PNG of the same figures
// (gnuplot). Returns the process status.
int RunScale(const QStringList &dataSets, const QString &plot, int startupRuns);

} // namespace bench
