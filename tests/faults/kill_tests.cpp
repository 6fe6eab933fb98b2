// A save cut short: the writer is killed (SIGKILL) at random moments while it
// saves entries through CreateRecord. After each kill the file must be sound
// and hold every entry whose save was reported.
#include "core/engine.h"
#include "faultsupport.h"
#include "support/testsupport.h"
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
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

TEST(KillDuringSave, EveryReportedEntryIsThereAndTheFileIsSound)
{
    // Bounded by count and by time, so that the test fits a slow machine.
    const int kills = EnvInt("KQ_FAULT_KILLS", 300);
    const int budgetMs = EnvInt("KQ_FAULT_SECONDS", 120) * 1000;
    const unsigned seed = unsigned(EnvInt("KQ_FAULT_SEED", int(std::random_device{}() & 0x7fffffff)));
    std::mt19937 random(seed);
    RecordProperty("seed", int(seed));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("Main.mdb");
    engine::CreateDatabaseFile(path, testsupport::Password);

    QMap<qint64, qint64> reported; // id -> entry number
    int done = 0, midSave = 0; // kills, and kills that left a hot journal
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
                ASSERT_EQ(parts.size(), 2) << qPrintable(line);
                reported.insert(parts[0].toLongLong(), parts[1].toLongLong());
            }
        }
        // A hot journal left behind means the kill came in the middle of a save.
        if (QFile journal(path + "-journal"); journal.open(QIODevice::ReadOnly) && journal.read(1) != QByteArray(1, '\0'))
            ++midSave;
        const faults::FileState state = faults::ReadFile(path);
        ASSERT_TRUE(state.openFailure.isEmpty()) << qPrintable(state.openFailure) << " after kill " << done
                                                 << ", seed " << seed;
        ASSERT_EQ(state.integrity, QStringList{"ok"}) << "after kill " << done << ", seed " << seed;
        ASSERT_TRUE(state.cipherIntegrity.isEmpty()) << qPrintable(state.cipherIntegrity.join("; "));
        ASSERT_TRUE(state.wrongEntries.isEmpty()) << qPrintable(state.wrongEntries.join(", "));
        for (auto it = reported.cbegin(); it != reported.cend(); ++it)
            ASSERT_EQ(state.entries.value(it.key(), -1), it.value())
                << "reported entry " << it.key() << " is missing after kill " << done << ", seed " << seed;
    }
    std::cout << "kills: " << done << ", in the middle of a save: " << midSave
              << ", entries reported saved: " << reported.size() << ", seconds: " << clock.elapsed() / 1000.0
              << ", seed: " << seed << std::endl;
    RecordProperty("kills", done);
    RecordProperty("midSave", midSave);
    EXPECT_GE(done, std::min(kills, 50)) << "too few kills in the time allowed";
    EXPECT_GT(midSave, 0) << "no kill came during a save";
}

} // namespace
