#pragma once
#include <QString>

namespace bench {

// --statements: the all-time statement on the engine alone in a few forms
// and settings (page cache, memory-mapped reads, the order the rows are
// read in), each beside the same statement with a covering index added to a
// copy of the file. Prints medians and ratios; returns the process status.
int RunStatements(const QString &dataSet);

} // namespace bench
