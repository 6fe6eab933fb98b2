#pragma once
// A database and a program role of its own for each test, on the throwaway
// PostgreSQL that scripts/test starts (KQ_TEST_PG_*), with a settings file
// naming them, and the database tool run as a practice runs it.
#include "core/engine/engine.h"
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <memory>

namespace serverfixture {

inline const char *ProgramPassword = "violet-Pylon-harbour-73";

inline QString Env(const char *name)
{
    return qEnvironmentVariable(name);
}

struct Ran
{
    int status = -1;
    QString out, err;
};

// A libpq connection for setting up and looking at the server.
struct Pq
{
    PGconn *conn = nullptr;
    Pq(const QString &user, const QString &password, const QString &database)
    {
        const QByteArray info =
            QStringLiteral("host=%1 port=%2 dbname=%3 user=%4 sslmode=verify-full sslrootcert=%5")
                .arg(Env("KQ_TEST_PG_HOST"), Env("KQ_TEST_PG_PORT"), database, user, Env("KQ_TEST_PG_ROOTCERT"))
                .toUtf8();
        const QByteArray secret = password.toUtf8();
        const char *keys[] = {"dbname", "password", nullptr};
        const char *values[] = {info.constData(), secret.constData(), nullptr};
        conn = PQconnectdbParams(keys, values, 1);
    }
    ~Pq() { PQfinish(conn); }
    bool Ok() const { return PQstatus(conn) == CONNECTION_OK; }
    // The first value of the first row, or the error's SQLSTATE prefixed with "error ".
    QString Value(const QString &sql)
    {
        PGresult *r = PQexec(conn, sql.toUtf8().constData());
        QString value;
        if (PQresultStatus(r) == PGRES_TUPLES_OK)
            value = PQntuples(r) ? QString::fromUtf8(PQgetvalue(r, 0, 0)) : QString();
        else if (PQresultStatus(r) != PGRES_COMMAND_OK)
            value = "error " + QString::fromUtf8(PQresultErrorField(r, PG_DIAG_SQLSTATE));
        PQclear(r);
        return value;
    }
};

class ServerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (Env("KQ_TEST_PG_HOST").isEmpty()) {
            if (Env("KQ_TEST_PG_REQUIRED") == "1")
                FAIL() << "KQ_TEST_PG_REQUIRED=1 but no test server is named (KQ_TEST_PG_HOST is unset)";
            GTEST_SKIP() << "no test server: KQ_TEST_PG_HOST is unset (scripts/test starts one)";
        }
        static int count = 0;
        const QString suffix = QStringLiteral("%1_%2").arg(QCoreApplication::applicationPid()).arg(++count);
        database = "kq_tool_" + suffix;
        role = "kq_program_" + suffix;
        admin = std::make_unique<Pq>(owner, Env("KQ_TEST_PG_OWNER_PASSWORD"), Env("KQ_TEST_PG_DATABASE"));
        ASSERT_TRUE(admin->Ok()) << PQerrorMessage(admin->conn);
        ASSERT_EQ(admin->Value("CREATE DATABASE " + database), "");
        WriteSettings(role);
    }

    void TearDown() override
    {
        if (!admin)
            return;
        server.reset();
        admin->Value("DROP DATABASE IF EXISTS " + database);
        for (const QString &name : extraRoles + QStringList{role, "quorvane_" + database})
            admin->Value("DROP ROLE IF EXISTS " + name);
    }

    void WriteSettings(const QString &user, const QString &engine = "PostgreSQL")
    {
        QFile ini(settings);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(
            QStringLiteral("[Database]\nEngine=%1\nHost=%2\nPort=%3\nDatabase=%4\nUser=%5\nSslRootCert=%6\n")
                .arg(engine, Env("KQ_TEST_PG_HOST"), Env("KQ_TEST_PG_PORT"), database, user, Env("KQ_TEST_PG_ROOTCERT"))
                .toUtf8());
    }

    // The tool as a practice runs it, the passwords one a line on standard input.
    Ran Tool(QStringList arguments, const QStringList &lines, bool withOwner = true)
    {
        arguments << "--settings" << settings << "--password-stdin";
        if (withOwner)
            arguments << "--owner" << owner;
        QProcess tool;
        tool.start(KQ_ADMIN, arguments);
        tool.write((lines.join('\n') + '\n').toUtf8());
        tool.closeWriteChannel();
        tool.waitForFinished(120000);
        return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
                QString::fromUtf8(tool.readAllStandardOutput()), QString::fromUtf8(tool.readAllStandardError())};
    }
    QString OwnerPassword() const { return Env("KQ_TEST_PG_OWNER_PASSWORD"); }

    // The server's rows, looked at as the owner.
    Pq &Server()
    {
        if (!server)
            server = std::make_unique<Pq>(owner, OwnerPassword(), database);
        return *server;
    }
    QString Rows()
    {
        return Server().Value("SELECT (SELECT count(*) FROM \"PatientProfile\") || '/' || "
                              "(SELECT count(*) FROM \"LogBook\")");
    }

    // Where the program's role connects.
    engine::ServerSettings Program() const
    {
        engine::ServerSettings where;
        where.host = Env("KQ_TEST_PG_HOST");
        where.port = Env("KQ_TEST_PG_PORT").toInt();
        where.database = database;
        where.user = role;
        where.sslRootCert = Env("KQ_TEST_PG_ROOTCERT");
        return where;
    }

    const QString owner = Env("KQ_TEST_PG_OWNER");
    QString database, role;
    QStringList extraRoles; // more roles a test made, dropped with it
    QTemporaryDir dir;
    const QString settings = dir.filePath("Kestrune Quorvane.ini");
    std::unique_ptr<Pq> admin, server;
};

} // namespace serverfixture
