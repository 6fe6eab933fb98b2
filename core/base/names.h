#pragma once
#include <QString>

// The program's names as messages give them to the user.
namespace base {

// The name of the database tool, for messages that tell the user what to run.
QString ToolName();

// The tool's command that forgets the password remembered for the file at
// databasePath, or for the server named in the settings file at
// settingsPath; paths quoted, ready to be typed.
QString ForgetPasswordCommand(const QString &databasePath);
QString ForgetServerPasswordCommand(const QString &settingsPath);

} // namespace base
