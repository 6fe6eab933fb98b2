// The server stopped or restarted under the program: each action says so
// clearly, nothing is reported saved that was not, and the next action once
// the server is back connects again by itself. KQ_TEST_PG_CTL stops and
// starts the test server (these tests run alone: they cut every session).
#include "core/engine/engine.h"
#include "core/practice/modmain.h"
#include "support/testsupport.h"
#include <QProcess>
#include <QSet>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

engine::Connection &cnn = modMain::cnnMain;

class ServerFaults : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!OnServer() || qEnvironmentVariableIsEmpty("KQ_TEST_PG_CTL"))
            GTEST_SKIP() << "needs the PostgreSQL test server and KQ_TEST_PG_CTL to stop and start it";
        db = std::make_unique<TempDatabase>();
    }
    void TearDown() override
    {
        if (db)
            Ctl("start"); // whatever a failed test left behind
    }

    static void Ctl(const QString &action)
    {
        QProcess ctl;
        ctl.start(qEnvironmentVariable("KQ_TEST_PG_CTL"), {action});
        ASSERT_TRUE(ctl.waitForFinished(60000));
    }

    std::unique_ptr<TempDatabase> db;
};

TEST_F(ServerFaults, AStoppedServerIsToldByEachActionAndTheNextOneReconnects)
{
    db->AddPatient(1, "ALI");
    Ctl("stop-immediate");
    const QString server = server::Program().Shown();
    const QString save = FailureOf([] { cnn.Execute("UPDATE PatientProfile SET City = 'X' WHERE ID = 1"); });
    EXPECT_TRUE(save.contains(server) && save.contains("nothing was written")) << save.toStdString();
    const QString read = FailureOf([] { cnn.OpenRecordset("SELECT * FROM PatientProfile"); });
    EXPECT_TRUE(read.contains(server)) << read.toStdString();
    EXPECT_FALSE(read.contains("written")) << "a read wrote nothing to begin with";

    MessageRecorder messages;
    EXPECT_FALSE(modMain::CreateRecord("LogBook", {"PatientID"}, {1}));
    ASSERT_EQ(messages.messages.size(), 1);
    EXPECT_TRUE(messages.Last().text.startsWith("Error while creating new record.\r\n"))
        << messages.Last().text.toStdString();
    // A new patient's save starts with a read of the largest serial: still one
    // box, which says that nothing was written, and the window adds none.
    messages.Clear();
    EXPECT_FALSE(modMain::CreateRecordWithNextId("PatientProfile", {"PatientName"}, {"NEW"}).id);
    ASSERT_EQ(messages.messages.size(), 1);
    EXPECT_TRUE(messages.Last().text.contains("Nothing was written")) << messages.Last().text.toStdString();
    EXPECT_TRUE(modMain::WriteFailureToldWhole());

    Ctl("start");
    EXPECT_EQ(modMain::LookupValueById("City", "PatientProfile", 1), "CITY") << "the failed save changed nothing";
    EXPECT_TRUE(modMain::CreateRecord("LogBook", {"PatientID"}, {1}));
    EXPECT_EQ(db->Count("LogBook"), 1);
}

TEST_F(ServerFaults, AfterARestartTheNextReadAndSaveSimplyWork)
{
    db->AddPatient(1, "ALI");
    Ctl("restart-immediate");
    EXPECT_EQ(modMain::LookupValueById("PatientName", "PatientProfile", 1), "ALI");
    Ctl("restart-immediate");
    EXPECT_TRUE(modMain::UpdateRecord("PatientProfile", {{"City", "LAHORE"}}, 1));
    EXPECT_EQ(modMain::LookupValueById("City", "PatientProfile", 1), "LAHORE");
}

TEST_F(ServerFaults, ARestartInABurstOfSavesKeepsEverySaveReportedDoneAndNoOther)
{
    db->AddPatient(1, "ALI");
    QProcess restart;
    QSet<QString> reported, failed;
    for (int n = 0; n < 400; ++n) {
        if (n == 100)
            restart.start(qEnvironmentVariable("KQ_TEST_PG_CTL"), {"restart-immediate"});
        const QString tag = QStringLiteral("SAVE %1").arg(n);
        try {
            cnn.Execute("INSERT INTO LogBook (PatientID, Advices) VALUES (?, ?)", {1, tag});
            reported.insert(tag);
        } catch (const Failure &failure) {
            EXPECT_TRUE(failure.description().contains(server::Program().Shown())) << failure.what();
            failed.insert(tag);
        }
    }
    ASSERT_TRUE(restart.waitForFinished(60000));
    auto rs = cnn.OpenRecordset("SELECT Advices FROM LogBook");
    QSet<QString> stored;
    for (; !rs->AtEnd(); rs->MoveNext())
        stored.insert(rs->Fields(0).toString());
    EXPECT_EQ(stored, reported) << failed.size() << " saves were reported failed";
    EXPECT_EQ(reported.size() + failed.size(), 400);
}

} // namespace
