/*
 * Settles which folder holds the program's data and reads the settings file there to find the
 * database. The program's folder leads to a data folder, that to the settings file, and that to a
 * database path or a checked server description. Each reader opens the file anew, so nothing is
 * kept between calls. Bad server settings end in a Failure that names the file. The rest builds
 * commands for the user to run and keeps the process from leaving core dumps.
 */
#include "startup.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace startup {

QString ProgramFolder()
{
    // Needs a QCoreApplication to exist already; without one Qt gives an empty path.
    return QCoreApplication::applicationDirPath();
}

QString InstalledProgramFolder()
{
    return QStringLiteral(KQ_INSTALLED_BINDIR);
}

QString UserDataFolder()
{
    // Not AppDataLocation itself: that follows the running executable's name,
    // and the tool must find the program's folder.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("Kestrune Quorvane"));
}

QString DataFolder(const QString &programFolder)
{
    const QFileInfo folder(programFolder);
    // Canonical paths resolve symbolic links, so an installed program reached through a link still
    // counts as installed.
    const bool installed = folder.canonicalFilePath() == QFileInfo(InstalledProgramFolder()).canonicalFilePath();
    return installed || !folder.isWritable() ? UserDataFolder() : programFolder;
}

QString DatabasePath(const QString &programFolder)
{
    const QString folder = DataFolder(programFolder);
    QSettings settings(SettingsPath(folder), QSettings::IniFormat);
    const QString named = settings.value(QStringLiteral("DatabasePath")).toString().trimmed();
    // A relative DatabasePath= starts from the data folder ("data/a.mdb" gives
    // "<folder>/data/a.mdb"); filePath leaves an absolute one as it is.
    return QDir(folder).filePath(named.isEmpty() ? QStringLiteral("Main.mdb") : QDir::fromNativeSeparators(named));
}

QString SettingsPath(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("Kestrune Quorvane.ini"));
}

std::optional<engine::ServerSettings> DatabaseServer(const QString &folder)
{
    return DatabaseServerInFile(SettingsPath(folder));
}

std::optional<engine::ServerSettings> DatabaseServerInFile(const QString &path)
{
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Database"));
    const QString engineName = settings.value(QStringLiteral("Engine")).toString().trimmed();
    // Returning before the checks below means that leftover server entries, even wrong ones, do no
    // harm while the file engine is chosen.
    if (engineName.isEmpty() || engineName.compare(QLatin1String("SQLCipher"), Qt::CaseInsensitive) == 0)
        return std::nullopt;
    const QString shown = QDir::toNativeSeparators(path);
    if (engineName.compare(QLatin1String("PostgreSQL"), Qt::CaseInsensitive) != 0)
        throw Failure(QStringLiteral("The settings file %1 names the database engine \"%2\"; the program knows "
                                     "SQLCipher (the file, the default) and PostgreSQL.")
                          .arg(shown, engineName));
    // The key's presence is enough: an empty Password= is refused too.
    if (settings.contains(QStringLiteral("Password")))
        throw Failure(QStringLiteral("The settings file %1 holds a password under [Database]. Remove it: the "
                                     "program asks for the password and can remember it in this computer's "
                                     "secret store.")
                          .arg(shown));
    engine::ServerSettings server;
    auto text = [&](const char *key) { return settings.value(QLatin1String(key)).toString().trimmed(); };
    server.host = text("Host");
    server.database = text("Database");
    server.user = text("User");
    // Stops at the first gap, so with Host and User both missing the message names Host.
    for (const auto &[key, value] : {std::pair{"Host", server.host}, {"Database", server.database}, {"User", server.user}})
        if (value.isEmpty())
            throw Failure(QStringLiteral("The settings file %1 says Engine=PostgreSQL but gives no %2= under "
                                         "[Database].")
                              .arg(shown, QLatin1String(key)));
    if (const QString port = text("Port"); !port.isEmpty()) {
        bool ok = false;
        // toInt takes the whole text or nothing: "5432x" clears ok, while "70000" converts and
        // fails the range check. Without Port= the struct's own default stays.
        server.port = port.toInt(&ok);
        if (!ok || server.port < 1 || server.port > 65535)
            throw Failure(QStringLiteral("The settings file %1 gives Port=%2 under [Database]: a port is a whole "
                                         "number from 1 to 65535.")
                              .arg(shown, port));
    }
    if (const QString mode = text("SslMode"); !mode.isEmpty()) {
        // The comparison is exact, so "Require" is refused although the engine name may be in any
        // case.
        static const QStringList modes = {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"};
        if (!modes.contains(mode))
            throw Failure(QStringLiteral("The settings file %1 gives SslMode=%2 under [Database]; it is one of %3 "
                                         "(verify-full when not given).")
                              .arg(shown, mode, modes.join(QStringLiteral(", "))));
        server.sslMode = mode;
    }
    // An absolute path stays as given. Only the path is built here; whether the certificate exists
    // is not checked.
    if (const QString rootCert = text("SslRootCert"); !rootCert.isEmpty())
        server.sslRootCert = QFileInfo(path).absoluteDir().absoluteFilePath(QDir::fromNativeSeparators(rootCert));
    return server;
}

QString ServerKey(const engine::ServerSettings &server)
{
    // Changing this format would leave passwords remembered under the old name unfound.
    return QStringLiteral("postgresql://%1@%2:%3/%4").arg(server.user, server.host).arg(server.port).arg(server.database);
}

QString VendorWebAddress(const QString &folder)
{
    QSettings settings(SettingsPath(folder), QSettings::IniFormat);
    return settings.value(QStringLiteral("VendorWebAddress")).toString().trimmed();
}

bool IsOpenableWebAddress(const QString &address)
{
    // Strict mode rejects malformed addresses instead of repairing them. An address typed without
    // its scheme has an empty one and is refused below.
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

QString ToolName()
{
    return QStringLiteral("quorvane-admin");
}

namespace {

// The absolute path lets the command work from any folder, and the quotes hold a path with blanks
// together as one argument.
QString Quoted(const QString &path)
{
    return u'"' + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()) + u'"';
}

} // namespace

QString ForgetPasswordCommand(const QString &databasePath)
{
    return ToolName() + QStringLiteral(" forget-password --file ") + Quoted(databasePath);
}

QString ForgetServerPasswordCommand(const QString &settingsPath)
{
    return ToolName() + QStringLiteral(" forget-password --settings ") + Quoted(settingsPath);
}

void KeepOutOfCoreDumps()
{
    // Both calls matter: Linux does not apply a zero size limit when it pipes dumps to a handler
    // program, but a non-dumpable process yields none. That also stops ordinary debuggers from
    // attaching.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

} // namespace startup
