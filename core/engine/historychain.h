#pragma once
#include "engine.h"
#include <QPair>
#include <QString>
#include <QStringList>

struct sqlite3;

// The history's chain on both engines: every insert, update and delete of a
// PatientProfile or LogBook row leaves one row in the History table, written
// by the database itself in the change's own transaction (see schema.h),
// each sealed with a SHA-256 chained on the row before it. Here: the file's
// signing and sealing, and the walk that checks the chain.
namespace historychain {

// The History table's columns in order, as statements name them.
QString Columns();

// Whether the connection's database keeps a history (a file made before has none until it is added).
bool Kept(engine::Connection &connection);

// What a walk along the chain found.
struct Verdict
{
    qint64 rows = 0;        // history rows read
    qint64 sealed = 0;      // of them sealed and fitting
    qint64 unsealed = 0;    // written outside the program and not sealed yet
    qint64 firstBroken = 0; // Seq of the first row that does not fit; 0: none
    QString why;            // what does not fit about it
    qint64 newestSeq = 0;   // the newest sealed row
    QString newestHash;
    // Copies whose newest (Seq, Hash) is not in the chain at its Seq.
    QStringList copiesNotInChain;
};
// Recomputes every row's hash in Seq order and compares.
Verdict Verify(engine::Connection &connection);
// The newest sealed row's Seq and Hash (0 and empty when there is none).
QPair<qint64, QString> Head(engine::Connection &connection);
// Whether the row with that Seq carries that hash.
bool InChain(engine::Connection &connection, qint64 seq, const QString &hash);

// The hash of one row: the previous row's hash and the row's eleven
// texts, joined by U+001F, through SHA-256, as lower-case hex.
QString RowHash(const QString &previous, const QStringList &texts);

// The command the tool runs ("import", "restore", "undelete", ...), written
// in Command of every history row the connection leaves from now on; empty
// for none.
void SetCommand(engine::Connection &connection, const QString &command);

// "user@computer": the operating-system user and this computer's name.
QString Writer();

// The file: makes a connection on a file that keeps the history sign its
// rows (who, the command, the seal) and seals rows written outside the
// program. Does nothing on a file without history. Returns SQLite's code.
int ConnectFile(sqlite3 *db);
void SetFileCommand(sqlite3 *db, const QString &command);
// Adds the history to a file made before it (a no-op when it has one).
void AddToFile(engine::Connection &connection);

} // namespace historychain
