// kq-bench-history-server: what the history costs a save on a PostgreSQL server.
// A workstation saves visits (a new one, then a change of it) through the
// engine, in rounds that take turns between the tables with their history
// triggers and the same tables with the triggers switched off by the owner;
// prints the median time of a save in each and their ratio.
//
//   kq-bench-history-server [--rounds=N] [--saves=N]
//
// The server is the one the KQ_TEST_PG_* variables name (scripts/bench
// --server, or scripts/lib.sh's with_throwaway_postgres); a database of its
// own is made and dropped.
#include "core/engine/engine.h"
#include "core/base/failure.h"
#include "core/engine/pgbackend.h"
#include "core/engine/provisioning.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <libpq-fe.h>
#include <vector>

namespace {

// An unset variable reads as empty text, which is how main notices that there is no server.
QString Env(const char *name)
{
    return qEnvironmentVariable(name);
}

engine::ServerSettings Where(const QString &database, const QString &user)
{
    // Host, port and root certificate are the same for every connection; only the database and the
    // user change between the owner's connections and the workstation's.
    engine::ServerSettings where;
    where.host = Env("KQ_TEST_PG_HOST");
    where.port = Env("KQ_TEST_PG_PORT").toInt();
    where.database = database;
    where.user = user;
    where.sslRootCert = Env("KQ_TEST_PG_ROOTCERT");
    return where;
}

bool Exec(PGconn *conn, const QString &sql)
{
    // If the connection is lost PQexec may return null; PQresultStatus reads that as a fatal error
    // and PQclear accepts it, so the answer is still false.
    PGresult *r = PQexec(conn, sql.toUtf8().constData());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!ok)
        std::fprintf(stderr, "%s: %s", qPrintable(sql), PQerrorMessage(conn));
    PQclear(r);
    return ok;
}

PGconn *ConnectAs(const engine::ServerSettings &where, const QString &password)
{
    // These values go in unquoted, so none of them may hold a space. The password travels as a
    // parameter of its own and needs no quoting.
    const QByteArray info = QStringLiteral("host=%1 port=%2 dbname=%3 user=%4 sslmode=verify-full sslrootcert=%5")
                                .arg(where.host)
                                .arg(where.port)
                                .arg(where.database, where.user, where.sslRootCert)
                                .toUtf8();
    const QByteArray secret = password.toUtf8();
    const char *keys[] = {"dbname", "password", nullptr};
    const char *values[] = {info.constData(), secret.constData(), nullptr};
    // The 1 lets libpq expand the text under dbname into separate settings. The caller must check
    // PQstatus and owns the connection, to be ended with PQfinish even when connecting failed.
    return PQconnectdbParams(keys, values, 1);
}

// Microseconds per save, the median of a round's saves.
double Round(engine::Connection &cnn, int saves)
{
    // Each pass adds two times, one for the new visit and one for its change, so 200 saves give
    // 400 times.
    std::vector<double> times;
    QElapsedTimer timer;
    for (int i = 0; i < saves; ++i) {
        timer.start();
        cnn.Execute("INSERT INTO LogBook (PatientID, Dated, Advices, Status, Amount) VALUES (?, ?, ?, ?, ?)",
                    {1, QDate(2026, 12, 17), "rest and fluids", false, 500});
        times.push_back(timer.nsecsElapsed() / 1000.0);
        // The highest id is the visit just added, as no other connection adds visits. The lookup
        // falls between the two timings and is not counted.
        const qint64 id = cnn.OpenRecordset("SELECT MAX(id) FROM LogBook")->Fields(0).toLongLong();
        timer.start();
        cnn.Execute("UPDATE LogBook SET Amount = ? WHERE id = ?", {750, id});
        times.push_back(timer.nsecsElapsed() / 1000.0);
    }
    // Puts only the middle element in its place, which is all the median needs. The list must not
    // be empty, so saves has to be at least 1.
    std::nth_element(times.begin(), times.begin() + long(times.size() / 2), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 6, saves = 200;
    for (const QString &argument : app.arguments().mid(1)) {
        if (argument.startsWith("--rounds="))
            rounds = qMax(1, argument.mid(9).toInt());
        else if (argument.startsWith("--saves="))
            saves = qMax(1, argument.mid(8).toInt());
    }
    if (Env("KQ_TEST_PG_HOST").isEmpty()) {
        std::fprintf(stderr, "kq-bench-history-server: no server (KQ_TEST_PG_HOST is unset)\n");
        // A status of its own tells a missing server from a failed run, which returns 1.
        return 77;
    }
    const QString owner = Env("KQ_TEST_PG_OWNER"), ownerPassword = Env("KQ_TEST_PG_OWNER_PASSWORD");
    // The process id keeps runs at the same time on one server apart. The database and role names
    // built from it hold only lower-case letters, digits and underscores, so they can stand
    // unquoted in SQL.
    const QString suffix = QString::number(QCoreApplication::applicationPid());
    const QString database = "kq_bench_history_" + suffix, role = "kq_bench_workstation_" + suffix;
    const QString password = "bench-Pylon-harbour-" + suffix;
    // Stays connected to the existing database until the end, because PostgreSQL does not drop a
    // database from a session connected to it.
    PGconn *admin = ConnectAs(Where(Env("KQ_TEST_PG_DATABASE"), owner), ownerPassword);
    if (PQstatus(admin) != CONNECTION_OK || !Exec(admin, "CREATE DATABASE " + database)) {
        std::fprintf(stderr, "kq-bench-history-server: %s", PQerrorMessage(admin));
        PQfinish(admin);
        return 1;
    }
    int status = 0;
    try {
        // Has to come before the connections below, which use the tables and log in as the role.
        engine::pg::InitServer(Where(database, owner), ownerPassword, role, password);
        // The owner's own connection, since switching a trigger off and on is not open to an
        // ordinary role.
        PGconn *tables = ConnectAs(Where(database, owner), ownerPassword);
        // Every visit that Round saves belongs to this patient 1.
        Exec(tables, "INSERT INTO \"PatientProfile\" (\"ID\", \"PatientName\") VALUES (1, 'BENCH')");
        engine::Connection cnn;
        cnn.OpenServer(Where(database, role), password);
        Round(cnn, 20); // warm-up
        std::vector<double> with, without;
        for (int r = 0; r < rounds; ++r) {
            with.push_back(Round(cnn, saves));
            // Each ALTER TABLE commits by itself and holds for all sessions, so the workstation's
            // next saves run without the trigger. It has to wait for any open transaction that has
            // written to the table, so cnn must not hold one here.
            Exec(tables, "ALTER TABLE \"LogBook\" DISABLE TRIGGER \"LogBook_History\"");
            without.push_back(Round(cnn, saves));
            // Without this the next round's first half would be timed without history too.
            Exec(tables, "ALTER TABLE \"LogBook\" ENABLE TRIGGER \"LogBook_History\"");
        }
        std::sort(with.begin(), with.end());
        std::sort(without.begin(), without.end());
        // The median of the rounds' medians; of six rounds it is index 3, the fourth smallest.
        const double a = with[with.size() / 2], b = without[without.size() / 2];
        std::printf("save with its history row     %8.1f us (median of %d rounds of %d visits saved and changed)\n", a,
                    rounds, saves);
        std::printf("save without (no trigger)     %8.1f us\n", b);
        std::printf("ratio                         %8.3f\n", a / b);
        cnn.Close();
        PQfinish(tables);
    } catch (const Failure &failure) {
        std::fprintf(stderr, "kq-bench-history-server: %s\n", qPrintable(failure.description()));
        status = 1;
    }
    // Also reached after a Failure, when sessions may still be open; FORCE ends them. The database
    // goes before the roles, because a role cannot be dropped while objects still depend on it.
    Exec(admin, "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
    Exec(admin, "DROP ROLE IF EXISTS " + role);
    Exec(admin, "DROP ROLE IF EXISTS quorvane_" + database);
    PQfinish(admin);
    return status;
}
