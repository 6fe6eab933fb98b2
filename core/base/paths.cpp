#include "paths.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace startup {

QString ProgramFolder()
{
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
    const bool installed = folder.canonicalFilePath() == QFileInfo(InstalledProgramFolder()).canonicalFilePath();
    return installed || !folder.isWritable() ? UserDataFolder() : programFolder;
}

QString NotAFile(const QString &path)
{
    struct stat status {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &status) != 0 || S_ISREG(status.st_mode))
        return {};
    if (S_ISDIR(status.st_mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(status.st_mode))
        return QStringLiteral("a named pipe (FIFO)");
    if (S_ISCHR(status.st_mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(status.st_mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(status.st_mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a plain file");
}

namespace {

// A settings file that is no plain file is not read (reading a named pipe
// would wait for a writer for ever); DatabaseServerInFile says what it is.
QString SettingsValue(const QString &path, const QString &key)
{
    if (!NotAFile(path).isEmpty())
        return {};
    QSettings settings(path, QSettings::IniFormat);
    return settings.value(key).toString().trimmed();
}

} // namespace

QString DatabasePath(const QString &programFolder)
{
    const QString folder = DataFolder(programFolder);
    QString named = SettingsValue(SettingsPath(folder), QStringLiteral("DatabasePath"));
    // A path never holds a NUL character; such a setting is not a file's name.
    if (named.contains(QChar(0)))
        named.clear();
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

void CheckSettingsFile(const QString &path)
{
    if (const QString kind = NotAFile(path); !kind.isEmpty())
        throw Failure(QStringLiteral("The settings file %1 is %2, not a settings file. Replace it with a text file "
                                     "or remove it.")
                          .arg(QDir::toNativeSeparators(path), kind));
    QSettings settings(path, QSettings::IniFormat);
    if (const QString named = settings.value(QStringLiteral("DatabasePath")).toString(); named.contains(QChar(0)))
        throw Failure(QStringLiteral("The settings file %1 gives a DatabasePath= with a NUL character (code 0) at "
                                     "position %2: \"%3\". A path holds no such character; write the path again.")
                          .arg(QDir::toNativeSeparators(path))
                          .arg(named.indexOf(QChar(0)) + 1)
                          .arg(QString(named).replace(QChar(0), QStringLiteral("\\0"))));
}

std::optional<engine::ServerSettings> DatabaseServerInFile(const QString &path)
{
    CheckSettingsFile(path);
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Database"));
    const QString engineName = settings.value(QStringLiteral("Engine")).toString().trimmed();
    if (engineName.isEmpty() || engineName.compare(QLatin1String("SQLCipher"), Qt::CaseInsensitive) == 0)
        return std::nullopt;
    const QString shown = QDir::toNativeSeparators(path);
    if (engineName.compare(QLatin1String("PostgreSQL"), Qt::CaseInsensitive) != 0)
        throw Failure(QStringLiteral("The settings file %1 names the database engine \"%2\"; the program knows "
                                     "SQLCipher (the file, the default) and PostgreSQL.")
                          .arg(shown, engineName));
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
    for (const auto &[key, value] : {std::pair{"Host", server.host}, {"Database", server.database}, {"User", server.user}})
        if (value.isEmpty())
            throw Failure(QStringLiteral("The settings file %1 says Engine=PostgreSQL but gives no %2= under "
                                         "[Database].")
                              .arg(shown, QLatin1String(key)));
    if (const QString port = text("Port"); !port.isEmpty()) {
        bool ok = false;
        server.port = port.toInt(&ok);
        if (!ok || server.port < 1 || server.port > 65535)
            throw Failure(QStringLiteral("The settings file %1 gives Port=%2 under [Database]: a port is a whole "
                                         "number from 1 to 65535.")
                              .arg(shown, port));
    }
    if (const QString mode = text("SslMode"); !mode.isEmpty()) {
        static const QStringList modes = {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"};
        if (!modes.contains(mode))
            throw Failure(QStringLiteral("The settings file %1 gives SslMode=%2 under [Database]; it is one of %3 "
                                         "(verify-full when not given).")
                              .arg(shown, mode, modes.join(QStringLiteral(", "))));
        server.sslMode = mode;
    }
    // Anything short of verify-full lets a machine that takes the server's
    // name or address read the patients' data, so it takes a second line.
    const QString weaker = text("AllowWeakerSsl");
    if (!weaker.isEmpty() && weaker.compare(QLatin1String("yes"), Qt::CaseInsensitive) != 0
        && weaker.compare(QLatin1String("no"), Qt::CaseInsensitive) != 0)
        throw Failure(QStringLiteral("The settings file %1 gives AllowWeakerSsl=%2 under [Database]; it is yes or no.")
                          .arg(shown, weaker));
    server.weakerSslAllowed = weaker.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
    if (server.sslMode != QLatin1String("verify-full") && !server.weakerSslAllowed)
        throw Failure(QStringLiteral("The settings file %1 gives SslMode=%2 under [Database]: %3 The program "
                                     "connects so only when the settings also say AllowWeakerSsl=yes.")
                          .arg(shown, server.sslMode, WeakerSslWarning(server)));
    const QString rootCert = text("SslRootCert");
    if (rootCert.isEmpty() && (server.sslMode == QLatin1String("verify-full") || server.sslMode == QLatin1String("verify-ca")))
        throw Failure(QStringLiteral("The settings file %1 says Engine=PostgreSQL but gives no SslRootCert= under "
                                     "[Database]: the certificate of the authority that signed the server's "
                                     "certificate, read relative to the settings file's folder.")
                          .arg(shown));
    if (!rootCert.isEmpty())
        server.sslRootCert = QFileInfo(path).absoluteDir().absoluteFilePath(QDir::fromNativeSeparators(rootCert));
    return server;
}

QString WeakerSslWarning(const engine::ServerSettings &server)
{
    if (server.sslMode == QLatin1String("verify-full"))
        return {};
    return QStringLiteral("SslMode=%1 does not check the server's certificate against its name; verify-full does.")
        .arg(server.sslMode);
}

QString ServerKey(const engine::ServerSettings &server)
{
    return QStringLiteral("postgresql://%1@%2:%3/%4").arg(server.user, server.host).arg(server.port).arg(server.database);
}

QString VendorWebAddress(const QString &folder)
{
    return SettingsValue(SettingsPath(folder), QStringLiteral("VendorWebAddress"));
}

bool IsOpenableWebAddress(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

QString ToolName()
{
    return QStringLiteral("quorvane-admin");
}

namespace {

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
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

} // namespace startup
