#pragma once
#include "core/engine/engine.h"
#include <QString>
#include <functional>
#include <optional>

// Where the program finds its file and settings, and opening the one
// connection at start-up.
namespace startup {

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

// The [Database] section of the settings file: the server when it says
// Engine=PostgreSQL (Host, Port, Database, User, SslMode, SslRootCert
// relative to the file's folder, AllowWeakerSsl); nothing for the file (no
// Engine, or Engine=SQLCipher). Throws Failure for another engine, a server
// setting that is missing or wrong, an SslMode short of verify-full without
// AllowWeakerSsl=yes, no SslRootCert for verify-ca or verify-full, or a
// password written there.
std::optional<engine::ServerSettings> DatabaseServer(const QString &folder = DataFolder());

// Throws Failure for a settings file that is no plain file (a named pipe
// would hang its reader) or whose DatabasePath= holds a NUL character.
void CheckSettingsFile(const QString &path);

// The same reading of a settings file named by its path (the tool's
// --settings), SslRootCert relative to that file's folder.
std::optional<engine::ServerSettings> DatabaseServerInFile(const QString &settingsPath);

// What a connection with the settings' SslMode leaves unchecked, when it is
// weaker than verify-full (the settings allow it by AllowWeakerSsl=yes);
// empty for verify-full.
QString WeakerSslWarning(const engine::ServerSettings &server);

// The name the server's password is remembered under on this computer:
// "postgresql://user@host:port/database".
QString ServerKey(const engine::ServerSettings &server);

// VendorWebAddress from the settings file; empty when not set.
QString VendorWebAddress(const QString &folder = DataFolder());

// Only http and https addresses with a host are opened.
bool IsOpenableWebAddress(const QString &address);

// No core dump of this process, and no reading of its memory by another
// process of the same user (ptrace, /proc/PID/mem): it is about to hold the
// password and the file's key. First thing in main, before a password is read.
void KeepOutOfCoreDumps();

// The name of the database tool, for messages that tell the user what to run.
QString ToolName();

// The tool's command that forgets the password remembered for the file at
// databasePath, or for the server named in the settings file at
// settingsPath; paths quoted, ready to be typed.
QString ForgetPasswordCommand(const QString &databasePath);
QString ForgetServerPasswordCommand(const QString &settingsPath);

// Opens the program's connection (as Connection::Open, and throws as it
// does) without reading the whole file, and checks every page on a second
// connection on a thread of its own while the windows come up. Damage is
// told at once in a box, and from then on the connection refuses every
// write. With --exit-when-checked the program ends once the check is done:
// status 1 on damage, 0 on a sound file. Needs the application object.
// done, when given, runs after the report with the message (empty: sound).
void OpenCheckingPagesLater(engine::Connection &connection, const QString &connectionString,
                            std::function<void(const QString &damage)> done = {});

// The same check for a connection opened already (with PageCheck::Later).
void CheckPagesLater(engine::Connection &connection, std::function<void(const QString &damage)> done = {});

} // namespace startup
