// What durability costs a save: N visits saved through CreateRecord (as the
// log book saves one) on a fresh file in FOLDER, with the rollback journal
// and synchronous=FULL (the program's setting), with synchronous=EXTRA (the
// journal's unlink followed by a sync of the folder), and in WAL mode with
// synchronous=FULL. Wall time per save, with the machine's load, since the
// cost is the disk's syncs, which instruction counts do not see.
//
//   crash_savebench FOLDER [N]
#include "core/engine/engine.h"
#include "core/engine/keyderivation.h"
#include "core/practice/modmain.h"
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int saves = argc > 2 ? atoi(argv[2]) : 1000;
    keyderivation::SetForNewFiles({256, 1, 1}); // the derivation is no part of a save
    const QString password = QStringLiteral("amber-Kettle-orchard-42");
    struct Mode
    {
        const char *name;
        const char *pragmas;
    };
    for (const Mode &mode : {Mode{"rollback journal, synchronous=FULL", ""},
                             Mode{"rollback journal, synchronous=EXTRA", "PRAGMA synchronous=EXTRA"},
                             Mode{"WAL, synchronous=FULL", "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL"},
                             Mode{"WAL, synchronous=NORMAL", "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL"}}) {
        const QString path = QDir(folder).filePath("bench.mdb");
        for (const char *suffix : {"", "-journal", "-wal", "-shm"})
            QFile::remove(path + suffix);
        engine::CreateDatabaseFile(path, password);
        modMain::cnnMain.OpenFile(path, password);
        for (const QString &pragma : QString::fromLatin1(mode.pragmas).split(';', Qt::SkipEmptyParts))
            modMain::cnnMain.OpenRecordset(pragma.trimmed());
        modMain::cnnMain.Execute("INSERT INTO PatientProfile (ID, PatientName) VALUES (1, 'BENCH')");
        const QString journal = modMain::cnnMain.OpenRecordset("PRAGMA journal_mode")->Fields(0).toString();
        const int synchronous = modMain::cnnMain.OpenRecordset("PRAGMA synchronous")->Fields(0).toInt();
        double load[3] = {};
        getloadavg(load, 3);
        QElapsedTimer clock;
        clock.start();
        for (int n = 1; n <= saves; ++n)
            if (!modMain::CreateRecord("LogBook", {"PatientID", "Dated", "Advices", "Status", "Amount"},
                                       {1, QDate(2026, 4, 1), QStringLiteral("visit %1").arg(n), false, double(n)}))
                return 1;
        const double ms = clock.nsecsElapsed() / 1e6;
        double after[3] = {};
        getloadavg(after, 3);
        std::printf("%-38s (journal_mode %s, synchronous %d) %5d saves  %8.1f ms  %6.3f ms a save  (load %.2f "
                    "before, %.2f after)\n",
                    mode.name, qPrintable(journal), synchronous, saves, ms, ms / saves, load[0], after[0]);
        modMain::cnnMain.Close();
        for (const char *suffix : {"", "-journal", "-wal", "-shm"})
            QFile::remove(path + suffix);
    }
    return 0;
}
