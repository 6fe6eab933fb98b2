// The history's cost: a visit's save on a file that keeps the history
// against the same save on a file made without it, and how much the file
// grows per 10,000 changes. kq-bench-history [SAVES] (default 2000).
#include "core/engine/engine.h"
#include "core/engine/keyderivation.h"
#include "core/engine/schema.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <sqlite3.h>
#include <vector>

namespace {

const QString Password = QStringLiteral("bench-Password-1!");

// A file as the program made them before the history: the same schema without it.
void MakeFileWithoutHistory(const QString &path, const QString &key)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // The key is set before the script runs, because the script writes the file's first content.
    keyderivation::SetKey(db, key);
    // The history is cut out by text: this works only while HistorySchemaSql() stands word for
    // word within SchemaSql(). If the two drift apart, remove() finds nothing, both files keep the
    // history and the ratio falls towards 1. The schema is filled in last, so a percent sign with
    // a digit inside it is not taken for a placeholder.
    const QByteArray script = QStringLiteral("PRAGMA application_id = %1; PRAGMA user_version = %2; %3")
                                  .arg(engine::ApplicationId)
                                  .arg(engine::SchemaVersion)
                                  .arg(QString(engine::SchemaSql()).remove(engine::HistorySchemaSql()))
                                  .toUtf8();
    if (sqlite3_exec(db, script.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
    sqlite3_close(db);
}

// One of the two files compared: its open connection and one time per save, in nanoseconds.
struct Side
{
    engine::Connection connection;
    std::vector<qint64> nanos;
};

void Fill(engine::Connection &c)
{
    // Both files get the same single patient and visit. The visit's id is left to the database; as
    // the first row of a new table it gets 1, which the timed UPDATE relies on.
    c.Execute(QStringLiteral("INSERT INTO PatientProfile (ID, PatientName, PatientFatherName, Age, Gender, Married, "
                             "CellNo, City) VALUES (1, 'AMINA KHAN', 'RASHID KHAN', 34, 0, 1, 3001234567, 'LAHORE')"));
    c.Execute(QStringLiteral("INSERT INTO LogBook (PatientID, Dated, Advices, Status, Amount) VALUES (1, ?, ?, 1, 500)"),
              {QDateTime(QDate(2026, 11, 27), QTime(10, 15)),
               QStringLiteral("REST FOR THREE DAYS.\r\nPARACETAMOL 500 MG TWICE DAILY.")});
}

double Median(std::vector<qint64> v)
{
    // Sorts its own copy and turns nanoseconds into microseconds. An even count takes the upper of
    // the two middle values: of 2000 times, index 1000.
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : double(v[v.size() / 2]) / 1e3;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Text that is no number reads as 0 and so becomes 10 saves.
    const int saves = argc > 1 ? std::max(10, atoi(argv[1])) : 2000;
    // Declared before the two sides, so it is destroyed after them and removes the files last.
    QTemporaryDir dir;
    const QString with = dir.filePath(QStringLiteral("with.mdb")), without = dir.filePath(QStringLiteral("without.mdb"));
    engine::CreateDatabaseFile(with, Password);
    Side kept, plain;
    kept.connection.OpenFile(with, Password);
    // The second file takes its key from the first, so kept has to be open by now.
    MakeFileWithoutHistory(without, kept.connection.Key());
    plain.connection.OpenFile(without, kept.connection.Key());
    Fill(kept.connection);
    Fill(plain.connection);
    // Measured after Fill, so that the first rows do not count as growth.
    const qint64 startWith = QFileInfo(with).size(), startWithout = QFileInfo(without).size();

    // Turn about, so that both meet the same disk and the same noise.
    QElapsedTimer timer;
    for (int i = 0; i < saves; ++i)
        for (Side *side : {&kept, &plain}) {
            timer.start();
            // The advice differs on every pass, so no save writes back the values already there.
            side->connection.Execute(QStringLiteral("UPDATE LogBook SET Amount = ?, Advices = ? WHERE id = 1"),
                                     {500 + i, QStringLiteral("REST FOR THREE DAYS.\r\nDOSE %1.").arg(i)});
            side->nanos.push_back(timer.nsecsElapsed());
        }
    const double a = Median(kept.nanos), b = Median(plain.nanos);
    // The growth of the plain file is taken off, which leaves what the history adds. With 2000
    // saves, 200,000 extra bytes come to 1,000,000 per 10,000 changes.
    const double growth =
        double(QFileInfo(with).size() - startWith - (QFileInfo(without).size() - startWithout)) * 10000.0 / saves;
    std::printf("saves of a visit, each its own transaction (synchronous = FULL): %d a side\n", saves);
    std::printf("  median save with history:    %8.1f us\n", a);
    std::printf("  median save without history: %8.1f us\n", b);
    std::printf("  ratio:                        %8.2f (goal: at most 1.20)\n", b > 0 ? a / b : 0.0);
    std::printf("file growth by the history per 10,000 changes: %.0f bytes (%.2f MB)\n", growth, growth / 1048576.0);
    return 0;
}
