#pragma once
#include <QString>

// Where the program finds its file and its settings.
namespace base {

// The folder of the program's own executable (not the working folder).
QString ProgramFolder();

// The folder of the installed program (/usr/bin for the Debian package).
QString InstalledProgramFolder();

// The user's own data folder for the program: "<AppDataLocation>/Kestrune Quorvane"
// (~/.local/share/Kestrune Quorvane), the same for the program and the tool.
QString UserDataFolder();

// Where the settings file and, unless it says otherwise, Main.mdb live: beside
// a copy of the program run from its own (writable) folder; for the installed
// program, whose folder is not the user's, the user's data folder.
QString DataFolder(const QString &programFolder = ProgramFolder());

// What is at path when it is there but no plain file: "a folder", "a named
// pipe (FIFO)", "a character device", "a block device", "a socket"; empty
// for a plain file or nothing at all.
QString NotAFile(const QString &path);

// DatabasePath= in the settings file (relative to the file's folder), else
// <data folder>/Main.mdb.
QString DatabasePath(const QString &programFolder = ProgramFolder());

// The settings file: "<folder>/Kestrune Quorvane.ini".
QString SettingsPath(const QString &folder = DataFolder());

// One value of the settings file at path, trimmed; empty when it is not set
// or the file is no plain file (reading a named pipe would wait for a writer
// for ever).
QString SettingsValue(const QString &path, const QString &key);

} // namespace base
