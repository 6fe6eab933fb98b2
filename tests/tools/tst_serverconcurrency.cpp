// Two workstations saving new patients at the same moment through the New
// Patient window: every profile is kept under a serial of its own, and the
// serial each window showed is the serial stored with that name.
#include "serverfixture.h"
#include <QHash>
#include <QSet>
#include <gtest/gtest.h>

namespace {

using namespace serverfixture;

class ServerConcurrency : public ServerFixture
{};

// A serial another workstation took in the meantime is taken again at the
// save, so no save fails for it.
TEST_F(ServerConcurrency, TwoWorkstationsSavingNewPatientsGetDistinctSerials)
{
    ASSERT_EQ(Tool({"server-init"}, {OwnerPassword(), ProgramPassword}).status, 0);
    constexpr int Each = 500;
    QProcess writers[2];
    const char *names[2] = {"DESK", "ROOM"};
    for (int i = 0; i < 2; ++i) {
        const engine::ServerSettings where = Program();
        writers[i].start(KQ_WRITER, {where.host, QString::number(where.port), where.database, where.user,
                                     where.sslRootCert, names[i], QString::number(Each)});
        writers[i].write(QByteArray(ProgramPassword) + "\n");
    }
    for (QProcess &writer : writers) {
        while (!writer.canReadLine() && writer.waitForReadyRead(60000)) {
        }
        ASSERT_EQ(writer.readLine().trimmed(), "ready") << writer.readAllStandardError().constData();
    }
    // Both start at once (without an event loop, written bytes leave only when waited for).
    for (QProcess &writer : writers)
        writer.write("go\n");
    for (QProcess &writer : writers)
        writer.waitForBytesWritten();

    QHash<int, QString> shown; // serial -> name, as the windows showed them
    int saved = 0;
    QStringList other;
    for (QProcess &writer : writers) {
        ASSERT_TRUE(writer.waitForFinished(600000));
        ASSERT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().constData();
        for (const QByteArray &line : writer.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() != 3)
                continue;
            if (fields[0] != "Congratulation") {
                other << QString::fromUtf8(line);
                continue;
            }
            ++saved;
            EXPECT_FALSE(shown.contains(fields[1].toInt())) << "serial " << fields[1].constData() << " shown twice";
            shown.insert(fields[1].toInt(), QString::fromUtf8(fields[2]));
        }
    }
    EXPECT_EQ(saved, 2 * Each) << "not saved: " << qPrintable(other.mid(0, 5).join("; "));

    PGresult *r = PQexec(Server().conn, "SELECT \"ID\", \"PatientName\" FROM \"PatientProfile\"");
    ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK);
    QHash<int, QString> stored;
    for (int row = 0; row < PQntuples(r); ++row)
        stored.insert(QByteArray(PQgetvalue(r, row, 0)).toInt(), QString::fromUtf8(PQgetvalue(r, row, 1)));
    PQclear(r);
    EXPECT_EQ(stored.size(), 2 * Each);
    EXPECT_EQ(stored, shown) << "the serial shown is the serial stored";
    // How often the register passes from one workstation to the other, in
    // serial order: the saves did overlap when this is well above 1.
    int turns = 0;
    for (int serial = 2; serial <= 2 * Each; ++serial)
        turns += stored.value(serial).left(4) != stored.value(serial - 1).left(4);
    std::printf("%d turns between the workstations over %d serials\n", turns, 2 * Each);
}

} // namespace
