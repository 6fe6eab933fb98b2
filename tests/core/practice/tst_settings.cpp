// The [Database] section of the settings file: the file unless it names the
// server, every server setting checked, and never a password.
#include "core/base/paths.h"
#include "core/practice/settings.h"
#include "core/engine/engine.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Writes the text as the folder's settings file and asks DatabaseServer about that folder. An
// empty result has two meanings, told apart by failure: left untouched when the settings name no
// server, filled with the description when they are refused. Success does not clear it, so pass an
// empty string.
std::optional<engine::ServerSettings> Read(const QTemporaryDir &folder, const QByteArray &ini, QString *failure)
{
    QFile file(base::SettingsPath(folder.path()));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Each call replaces the earlier contents, so one folder can serve many cases.
    file.write(ini);
    // Closing flushes the buffered bytes; DatabaseServer opens the file on its own and must find
    // them there.
    file.close();
    try {
        return settings::DatabaseServer(folder.path());
    } catch (const Failure &f) {
        *failure = f.description();
        return std::nullopt;
    }
}

TEST(ServerSettings, TheFileUnlessTheSettingsNameTheServer)
{
    QTemporaryDir folder;
    QString failure;
    // Three ways of naming no server: an empty file, another engine, and no [Database] section.
    for (const QByteArray ini : {QByteArray(), QByteArray("[Database]\nEngine=SQLCipher\n"),
                                 QByteArray("VendorWebAddress=https://example.org\n")}) {
        EXPECT_FALSE(Read(folder, ini, &failure)) << ini.constData();
        // Without this check a refused file would pass as well, since Read gives nullopt for both.
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    }

    const auto server = Read(folder,
                             "[Database]\nEngine=PostgreSQL\nHost=db.practice.lan\nDatabase=practice\nUser=reception\n"
                             "SslRootCert=certs/practice-ca.crt\n",
                             &failure);
    ASSERT_TRUE(server) << failure.toStdString();
    EXPECT_EQ(server->host, "db.practice.lan");
    // The settings hold no Port= line, so 5432 is the default.
    EXPECT_EQ(server->port, 5432);
    EXPECT_EQ(server->database, "practice");
    EXPECT_EQ(server->user, "reception");
    EXPECT_EQ(server->sslMode, "verify-full") << "the certificate is checked unless the settings say otherwise";
    // A relative certificate path counts from the settings file's folder, not from the working
    // directory.
    EXPECT_EQ(server->sslRootCert, QDir(folder.path()).filePath("certs/practice-ca.crt"));
    EXPECT_EQ(settings::ServerKey(*server), "postgresql://reception@db.practice.lan:5432/practice");

    // The engine name matches in lower case too. The mode require needs AllowWeakerSsl=yes beside
    // it, and then no SslRootCert= is asked for.
    const auto other = Read(folder,
                            "[Database]\nEngine=postgresql\nHost=10.0.0.5\nPort=6543\nDatabase=p\nUser=u\n"
                            "SslMode=require\nAllowWeakerSsl=yes\n",
                            &failure);
    ASSERT_TRUE(other) << failure.toStdString();
    EXPECT_EQ(other->port, 6543);
    EXPECT_EQ(other->sslMode, "require");
    EXPECT_TRUE(other->weakerSslAllowed);
    EXPECT_TRUE(other->sslRootCert.isEmpty()) << "no certificate is checked in require mode";
    EXPECT_TRUE(settings::WeakerSslWarning(*other).contains("does not check the server's certificate"));
    // The warning stays empty for verify-full, so it can tell whether there is anything to show.
    EXPECT_TRUE(settings::WeakerSslWarning(*server).isEmpty());
    EXPECT_NE(settings::ServerKey(*other), settings::ServerKey(*server));
}

// A settings file named by its path (the tool's --settings) reads the same,
// its certificate found beside that file.
TEST(ServerSettings, ASettingsFileNamedByItsPath)
{
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkpath("site"));
    const QString path = QDir(folder.path()).filePath("site/practice.ini");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Database]\nEngine=PostgreSQL\nHost=h\nDatabase=d\nUser=u\nSslRootCert=ca.crt\n");
    file.close();
    const auto server = settings::DatabaseServerInFile(path);
    ASSERT_TRUE(server);
    EXPECT_EQ(settings::ServerKey(*server), "postgresql://u@h:5432/d");
    EXPECT_EQ(server->sslRootCert, QDir(folder.path()).filePath("site/ca.crt"));
    // A file that does not exist gives no server and throws nothing.
    EXPECT_FALSE(settings::DatabaseServerInFile(QDir(folder.path()).filePath("none.ini"))) << "no file: the file";
}

// Pairs settings that must be refused with words the failure must contain, so the user learns
// which line to change.
TEST(ServerSettings, WrongOrMissingSettingsAndPasswordsAreRefusedWithTheirName)
{
    QTemporaryDir folder;
    // Complete but for the certificate, and so refused by itself. The port, mode and password
    // cases lack the certificate too, yet the failure must name their own line.
    const QByteArray server = "[Database]\nEngine=PostgreSQL\nHost=h\nDatabase=d\nUser=u\n";
    // Each refused, so that nothing short of verify-full is used unnoticed.
    const QList<QPair<QByteArray, const char *>> cases = {
        {"[Database]\nEngine=Access\n", "\"Access\""},
        {"[Database]\nEngine=PostgreSQL\nDatabase=d\nUser=u\n", "no Host="},
        {"[Database]\nEngine=PostgreSQL\nHost=h\nUser=u\n", "no Database="},
        {"[Database]\nEngine=PostgreSQL\nHost=h\nDatabase=d\n", "no User="},
        {server + "Port=fivefour\n", "Port=fivefour"},
        {server + "Port=70000\n", "Port=70000"},
        {server + "SslMode=sometimes\n", "SslMode=sometimes"},
        {server + "Password=hunter2\n", "holds a password"},
        {server + "SslRootCert=ca.crt\nSslMode=require\n", "AllowWeakerSsl=yes"},
        {server + "SslRootCert=ca.crt\nSslMode=verify-ca\n", "AllowWeakerSsl=yes"},
        {server + "SslRootCert=ca.crt\nSslMode=prefer\nAllowWeakerSsl=maybe\n", "AllowWeakerSsl=maybe"},
        {server, "no SslRootCert="},
        {server + "SslMode=verify-ca\nAllowWeakerSsl=yes\n", "no SslRootCert="},
    };
    for (const auto &[ini, says] : cases) {
        // Fresh for each case, or a message left by the case before could satisfy the checks.
        QString failure;
        EXPECT_FALSE(Read(folder, ini, &failure)) << ini.constData();
        EXPECT_TRUE(failure.contains(QString::fromUtf8(says))) << failure.toStdString();
        // The failure also says which file to edit, with the path written as the platform writes
        // it.
        EXPECT_TRUE(failure.contains(QDir::toNativeSeparators(base::SettingsPath(folder.path()))))
            << failure.toStdString();
        EXPECT_FALSE(failure.contains("hunter2")) << "the password is never repeated";
    }
}

} // namespace
