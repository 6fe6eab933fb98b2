#pragma once
#include "core/engine/engine.h"
#include <QJsonObject>
#include <QPair>
#include <QStringList>
#include <QString>
#include <vector>

struct sqlite3;

// The history of the register and the log book: every insert, update and
// delete of a PatientProfile or LogBook row leaves one row in the History
// table, written by the engine itself in the change's own transaction, each
// sealed with a SHA-256 chained on the row before it.
namespace history {

struct Entry
{
    qint64 seq = 0;
    QString changedAt;   // UTC, as stored
    QString localTime;   // the writer's local time, as stored
    QString table;       // "PatientProfile" or "LogBook"
    qint64 rowKey = 0;
    QString action;      // "insert", "update", "delete"
    QJsonObject before, after;
    QString who, address, command;
};

// Whether the connection's database keeps a history (a file made before has none until it is added).
bool Kept(engine::Connection &connection);
// The patient's visits deleted and not back since, the latest deletion first.
std::vector<Entry> DeletedVisits(engine::Connection &connection, int patientId);
// Every change of one visit, oldest first.
std::vector<Entry> VisitHistory(engine::Connection &connection, qint64 visitId);
// Puts a deleted visit back with its own id and its values as they were when
// deleted. Throws Failure with a text for the user when it cannot (a row with
// that id exists again, or the write fails); nothing is written then.
void RestoreVisit(engine::Connection &connection, const Entry &deletion);

// Which entries a listing shows: all, or one patient's (the patient's own
// row and the patient's visits), one visit's, or those since a day.
struct Filter
{
    int patient = 0;     // 0: any
    qint64 visit = 0;    // 0: any
    QString since;       // "yyyy-MM-dd", UTC; empty: from the first
};
std::vector<Entry> Entries(engine::Connection &connection, const Filter &filter);

// The patient deleted last under that serial, with the values it had, put
// back. Throws Failure with a text for the user when the serial is taken
// (naming who has it now) or the patient was never deleted.
void UndeletePatient(engine::Connection &connection, int patientId);
// The latest deletion of a visit, for the tool's "undelete visit"; throws
// Failure when the visit was never deleted or is there.
Entry LastDeletionOfVisit(engine::Connection &connection, qint64 visitId);

// What a walk along the chain found.
struct Verdict
{
    qint64 rows = 0;         // history rows read
    qint64 sealed = 0;       // of them sealed and fitting
    qint64 unsealed = 0;     // written outside the program and not sealed yet
    qint64 firstBroken = 0;  // Seq of the first row that does not fit; 0: none
    QString why;             // what does not fit about it
    qint64 newestSeq = 0;    // the newest sealed row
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

} // namespace history
