// A save cut short: the writer is killed (SIGKILL) at random moments while it
// saves entries through CreateRecord and new patients as the profile window
// does. After each kill the database (the file, or the server's tables) must
// be sound and hold every entry and patient whose save was reported, each
// with its own content and its history row, and the register's serials without a gap.
#include "core/engine/engine.h"
#include "core/practice/modmain.h"
#include "faultsupport.h"
#include "support/testsupport.h"
#include <QElapsedTimer>
#include <QFile>
#include <chrono>
#include <gtest/gtest.h>
#include <iostream>
#include <random>
#include <thread>

namespace {

int EnvInt(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

TEST(KillDuringSave, EveryReportedEntryIsThereAndTheDatabaseIsSound)
{
    // Bounded by count and by time, so that the test fits a slow machine. A
    // writer on the server first connects (TLS, SCRAM): fewer kills there.
    const bool onServer = testsupport::OnServer();
    const int kills = EnvInt("KQ_FAULT_KILLS", onServer ? 100 : 300);
    const int budgetMs = EnvInt("KQ_FAULT_SECONDS", onServer ? 60 : 120) * 1000;
    const unsigned seed = unsigned(EnvInt("KQ_FAULT_SEED", int(std::random_device{}() & 0x7fffffff)));
    std::mt19937 random(seed);
    RecordProperty("seed", int(seed));

    // Empty tables, used by the writer alone.
    testsupport::TempDatabase db;
    modMain::cnnMain.Close();
    const QString path = db.Path();

    QMap<qint64, qint64> reported;  // id -> entry number
    QMap<qint64, QString> patients; // serial -> name, reported saved
    int done = 0, midSave = 0;      // kills, and kills that left a hot journal (on the file)
    qsizetype keptUnreported = 0;   // saves kept whose report the kill cut off
    QElapsedTimer clock;
    clock.start();
    for (; done < kills && clock.elapsed() < budgetMs; ++done) {
        {
            faults::Writer writer(path, "loop");
            ASSERT_EQ(writer.ReadLine(), "ready") << "seed " << seed;
            // A save takes some milliseconds (two fsyncs or more): mostly
            // within the first few saves, sometimes a while later.
            const int micros = int(random() % (random() % 4 == 0 ? 200000 : 50000));
            std::this_thread::sleep_for(std::chrono::microseconds(micros));
            writer.KillHard();
            for (const QString &line : writer.CompleteLines()) {
                const QStringList parts = line.split(u' ');
                if (parts.size() == 3 && parts[0] == "p") {
                    patients.insert(parts[1].toLongLong(), "PATIENT " + parts[2]);
                    continue;
                }
                ASSERT_EQ(parts.size(), 2) << qPrintable(line);
                reported.insert(parts[0].toLongLong(), parts[1].toLongLong());
            }
        }
        // A hot journal left behind means the kill came in the middle of a save.
        if (QFile journal(path + "-journal"); journal.open(QIODevice::ReadOnly) && journal.read(1) != QByteArray(1, '\0'))
            ++midSave;
        const faults::DatabaseState state = faults::ReadDatabase(path);
        ASSERT_TRUE(state.openFailure.isEmpty())
            << qPrintable(state.openFailure) << " after kill " << done << ", seed " << seed;
        if (!onServer) {
            ASSERT_EQ(state.integrity, QStringList{"ok"}) << "after kill " << done << ", seed " << seed;
        }
        ASSERT_TRUE(state.cipherIntegrity.isEmpty()) << qPrintable(state.cipherIntegrity.join("; "));
        ASSERT_TRUE(state.wrongEntries.isEmpty()) << qPrintable(state.wrongEntries.join(", "));
        keptUnreported = state.entries.size() - reported.size();
        // The register: every patient reported saved under its serial, and
        // serials from 1 without a gap (each new one is the largest plus one).
        for (auto it = patients.cbegin(); it != patients.cend(); ++it)
            ASSERT_EQ(state.patients.value(it.key()), it.value())
                << "reported patient " << it.key() << " after kill " << done << ", seed " << seed;
        ASSERT_TRUE(state.patients.isEmpty() || state.patients.lastKey() == state.patients.size())
            << "a gap in the serials after kill " << done << ", seed " << seed;
        for (auto it = reported.cbegin(); it != reported.cend(); ++it)
            ASSERT_EQ(state.entries.value(it.key(), -1), it.value())
                << "reported entry " << it.key() << " is missing after kill " << done << ", seed " << seed;
        // Every save reported has its history row, and the chain holds.
        if (state.historyKept) {
            for (auto it = reported.cbegin(); it != reported.cend(); ++it)
                ASSERT_TRUE(state.entriesAdded.contains(it.key()))
                    << "reported entry " << it.key() << " has no history row after kill " << done << ", seed " << seed;
            for (auto it = patients.cbegin(); it != patients.cend(); ++it)
                ASSERT_TRUE(state.patientsAdded.contains(it.key()))
                    << "reported patient " << it.key() << " has no history row after kill " << done << ", seed " << seed;
            ASSERT_EQ(state.chainBroken, 0) << "after kill " << done << ", seed " << seed;
        }
    }
    std::cout << (onServer ? "on the server, " : "on the file, ") << "kills: " << done << ", in the middle of a save: "
              << (onServer ? QByteArray("not seen from here") : QByteArray::number(midSave)).constData()
              << ", entries reported saved: " << reported.size() << ", kept but not reported: " << keptUnreported
              << ", patients reported saved: " << patients.size() << ", seconds: " << clock.elapsed() / 1000.0
              << ", seed: " << seed << std::endl;
    RecordProperty("kills", done);
    RecordProperty("midSave", midSave);
    EXPECT_GE(done, std::min(kills, 50)) << "too few kills in the time allowed";
    // The server leaves no journal to tell a kill during a save by.
    if (!onServer) {
        EXPECT_GT(midSave, 0) << "no kill came during a save";
    }
}

} // namespace
