// The server killed (immediate shutdown) and started again in the middle of
// a burst of saves: every save reported done is kept, none reported failed
// is, and the saves after it reconnect by themselves. It stops the shared
// test server, so it runs alone.
#include "core/base/failure.h"
#include "serverfixture.h"
#include <QSet>
#include <QThread>
#include <gtest/gtest.h>

namespace {

using namespace serverfixture;

class ServerRestart : public ServerFixture
{};

TEST_F(ServerRestart, EverySaveReportedDoneSurvivesAnImmediateRestart)
{
    if (Env("KQ_TEST_PG_CTL").isEmpty())
        GTEST_SKIP() << "KQ_TEST_PG_CTL is unset: the test server cannot be restarted";
    ASSERT_EQ(Tool({"server-init"}, {OwnerPassword(), ProgramPassword}).status, 0);
    engine::Connection program;
    program.OpenServer(Program(), ProgramPassword);

    QSet<int> done, failed, unknown;
    QStringList messages;
    QProcess restart;
    int doneAfterRestart = 0;
    for (int n = 1; n < 100000; ++n) {
        if (n == 30)
            restart.start(Env("KQ_TEST_PG_CTL"), {"restart-immediate"});
        // Without an event loop, QProcess learns of the end only when asked.
        const bool restarted = n > 30 && (restart.state() == QProcess::NotRunning || restart.waitForFinished(0));
        try {
            program.Execute("INSERT INTO LogBook (PatientID, Advices) VALUES (?, ?)", {1, QString::number(n)});
            done << n;
            if (restarted && ++doneAfterRestart == 30)
                break;
        } catch (const Failure &failure) {
            // "Whether it was kept" is the one answer that may go either way.
            (failure.description().contains("whether it was kept") ? unknown : failed) << n;
            if (messages.size() < 5 && !messages.contains(failure.description()))
                messages << failure.description();
            QThread::msleep(20);
        }
    }
    restart.waitForFinished(120000);
    ASSERT_EQ(restart.exitCode(), 0) << restart.readAllStandardError().constData();
    ASSERT_EQ(doneAfterRestart, 30) << "the saves after the restart reconnect by themselves";

    Pq look(owner, OwnerPassword(), database);
    ASSERT_TRUE(look.Ok());
    PGresult *r = PQexec(look.conn, "SELECT \"Advices\" FROM \"LogBook\"");
    ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK);
    QSet<int> stored;
    for (int row = 0; row < PQntuples(r); ++row)
        stored << QByteArray(PQgetvalue(r, row, 0)).toInt();
    EXPECT_EQ(stored.size(), PQntuples(r)) << "no save is kept twice";
    PQclear(r);

    EXPECT_TRUE(stored.contains(done)) << "every save reported done is kept";
    EXPECT_FALSE(stored.intersects(failed)) << "no save reported failed is kept";
    EXPECT_TRUE(QSet<int>(stored).subtract(done).subtract(unknown).isEmpty());
    std::printf("%lld saves done, %lld failed while the server was away, %lld unknown; the messages:\n  %s\n",
                static_cast<long long>(done.size()), static_cast<long long>(failed.size()),
                static_cast<long long>(unknown.size()), qPrintable(messages.join("\n  ")));
}

} // namespace
