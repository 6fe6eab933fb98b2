#pragma once
#include <QString>

// Where the program finds its file and settings, and opening the one
// connection at start-up.
namespace startup {

// The folder of the program's own executable (not the working folder).
QString ProgramFolder();

// <folder>/Main.mdb
QString DatabasePath(const QString &folder = ProgramFolder());

// The settings file beside the program: "<folder>/Kestrune Quorvane.ini".
QString SettingsPath(const QString &folder = ProgramFolder());

// VendorWebAddress from the settings file; empty when not set.
QString VendorWebAddress(const QString &folder = ProgramFolder());

// Only http and https addresses with a host are opened.
bool IsOpenableWebAddress(const QString &address);

// The name of the database tool, for messages that tell the user what to run.
QString ToolName();

} // namespace startup
