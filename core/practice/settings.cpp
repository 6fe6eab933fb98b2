/*
 * Reads the settings file and turns its [Database] group into checked connection settings, or into
 * nothing when the database is the local file. CheckSettingsFile runs first, then each key is
 * tested in turn, and the first bad one throws a Failure naming the file and the key, so a caller
 * never gets half-checked settings. The remaining functions derive texts from those settings, or
 * read and test a web address.
 */
#include "settings.h"
#include "core/base/failure.h"
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>

namespace settings {

std::optional<engine::ServerSettings> DatabaseServer(const QString &folder)
{
    return DatabaseServerInFile(base::SettingsPath(folder));
}

// Must run before values are used: QSettings does not throw on a path it cannot read, so its keys
// would merely look absent, and an absent Engine means the local file.
void CheckSettingsFile(const QString &path)
{
    if (const QString kind = base::NotAFile(path); !kind.isEmpty())
        throw Failure(QStringLiteral("The settings file %1 is %2, not a settings file. Replace it with a text file "
                                     "or remove it.")
                          .arg(QDir::toNativeSeparators(path), kind));
    QSettings settings(path, QSettings::IniFormat);
    // DatabasePath is looked up outside any group. The position told counts from 1, and each NUL
    // is shown as \0: a NUL after "ab" is reported at position 3.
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
    // No Engine, an empty one or SQLCipher in any case means the local file; the other keys of the
    // group are then not looked at.
    if (engineName.isEmpty() || engineName.compare(QLatin1String("SQLCipher"), Qt::CaseInsensitive) == 0)
        return std::nullopt;
    const QString shown = QDir::toNativeSeparators(path);
    // An unknown name is refused instead of falling back to the file, so a misspelt engine cannot
    // quietly open a different database.
    if (engineName.compare(QLatin1String("PostgreSQL"), Qt::CaseInsensitive) != 0)
        throw Failure(QStringLiteral("The settings file %1 names the database engine \"%2\"; the program knows "
                                     "SQLCipher (the file, the default) and PostgreSQL.")
                          .arg(shown, engineName));
    // The key's presence is enough: an empty "Password=" is refused as well.
    if (settings.contains(QStringLiteral("Password")))
        throw Failure(QStringLiteral("The settings file %1 holds a password under [Database]. Remove it: the "
                                     "program asks for the password and can remember it in this computer's "
                                     "secret store.")
                          .arg(shown));
    engine::ServerSettings server;
    // Reads within the [Database] group opened above. A missing key and a blank one both give an
    // empty text, so the checks below need not tell them apart.
    auto text = [&](const char *key) { return settings.value(QLatin1String(key)).toString().trimmed(); };
    server.host = text("Host");
    server.database = text("Database");
    server.user = text("User");
    for (const auto &[key, value] :
         {std::pair{"Host", server.host}, {"Database", server.database}, {"User", server.user}})
        if (value.isEmpty())
            throw Failure(QStringLiteral("The settings file %1 says Engine=PostgreSQL but gives no %2= under "
                                         "[Database].")
                              .arg(shown, QLatin1String(key)));
    // Without a Port the value ServerSettings starts with stays. "5432x" fails the conversion;
    // 70000 converts but fails the range.
    if (const QString port = text("Port"); !port.isEmpty()) {
        bool ok = false;
        server.port = port.toInt(&ok);
        if (!ok || server.port < 1 || server.port > 65535)
            throw Failure(QStringLiteral("The settings file %1 gives Port=%2 under [Database]: a port is a whole "
                                         "number from 1 to 65535.")
                              .arg(shown, port));
    }
    // Compared with case, unlike Engine and AllowWeakerSsl: "Require" is refused. When the key is
    // missing, the mode ServerSettings starts with is kept and still goes through the checks
    // below.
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
    // Other spellings such as "true" or "1" are refused rather than read as no; an empty value
    // counts as no.
    if (!weaker.isEmpty() && weaker.compare(QLatin1String("yes"), Qt::CaseInsensitive) != 0
        && weaker.compare(QLatin1String("no"), Qt::CaseInsensitive) != 0)
        throw Failure(QStringLiteral("The settings file %1 gives AllowWeakerSsl=%2 under [Database]; it is yes or no.")
                          .arg(shown, weaker));
    server.weakerSslAllowed = weaker.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
    // verify-ca counts as weaker too, so every mode but verify-full needs AllowWeakerSsl=yes. The
    // yes alone changes nothing about the mode.
    if (server.sslMode != QLatin1String("verify-full") && !server.weakerSslAllowed)
        throw Failure(QStringLiteral("The settings file %1 gives SslMode=%2 under [Database]: %3 The program "
                                     "connects so only when the settings also say AllowWeakerSsl=yes.")
                          .arg(shown, server.sslMode, WeakerSslWarning(server)));
    // Both verifying modes need the authority's certificate. For the other modes it may be left
    // out, but is passed on when given.
    const QString rootCert = text("SslRootCert");
    if (rootCert.isEmpty()
        && (server.sslMode == QLatin1String("verify-full") || server.sslMode == QLatin1String("verify-ca")))
        throw Failure(QStringLiteral("The settings file %1 says Engine=PostgreSQL but gives no SslRootCert= under "
                                     "[Database]: the certificate of the authority that signed the server's "
                                     "certificate, read relative to the settings file's folder.")
                          .arg(shown));
    // Resolved against the settings file's folder, not the working directory: "certs/ca.pem"
    // beside the settings file is found wherever the program is started. An absolute path stays as
    // it is.
    if (!rootCert.isEmpty())
        server.sslRootCert = QFileInfo(path).absoluteDir().absoluteFilePath(QDir::fromNativeSeparators(rootCert));
    return server;
}

// Empty means there is nothing to warn of. DatabaseServerInFile puts the same sentence into its
// refusal.
QString WeakerSslWarning(const engine::ServerSettings &server)
{
    if (server.sslMode == QLatin1String("verify-full"))
        return {};
    return QStringLiteral("SslMode=%1 does not check the server's certificate against its name; verify-full does.")
        .arg(server.sslMode);
}

// Built from user, host, port and database alone: u, h, 5432 and d end in "u@h:5432/d". A change
// of SSL mode or certificate leaves the key the same, while a change of any of the four gives
// another.
QString ServerKey(const engine::ServerSettings &server)
{
    return QStringLiteral("postgresql://%1@%2:%3/%4").arg(server.user, server.host).arg(server.port).arg(server.database);
}

QString VendorWebAddress(const QString &folder)
{
    return base::SettingsValue(base::SettingsPath(folder), QStringLiteral("VendorWebAddress"));
}

// Needs a scheme and a host: a bare host name has no scheme and fails, as do file and mail
// addresses. Strict parsing rejects malformed text instead of mending it.
bool IsOpenableWebAddress(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

} // namespace settings
