#pragma once
#include <QString>
#include <QStringList>

namespace legacy {

// The database tool's `import LEGACY.mdb`: asks for the Access file's
// password when it has one and for the new file's password, shows a progress
// line on the terminal and a summary at the end. `positional` is the command
// and the Access file; `options` may hold --legacy-password-stdin,
// --skip-bad-rows and --force. Returns the exit status.
int RunImportCommand(const QStringList &positional, const QString &output, bool passwordStdin, bool remember,
                     const QStringList &options);

} // namespace legacy
