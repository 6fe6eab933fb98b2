#pragma once
#include "core/engine/engine.h"
#include <QJsonObject>
#include <QPair>
#include <QStringList>
#include <QString>
#include <vector>

// The history of the register and the log book as the practice reads it:
// the changes listed, deleted visits and patients put back. The chain itself
// (its rows written by the database, sealed and checked) is
// core/engine/historychain.h.
namespace history {

struct Entry
{
    qint64 seq = 0;
    QString changedAt; // UTC, as stored
    QString localTime; // the writer's local time, as stored
    QString table;     // "PatientProfile" or "LogBook"
    qint64 rowKey = 0;
    QString action; // "insert", "update", "delete"
    QJsonObject before, after;
    QString who, address, command;
};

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
    int patient = 0;  // 0: any
    qint64 visit = 0; // 0: any
    QString since;    // "yyyy-MM-dd", UTC; empty: from the first
};
std::vector<Entry> Entries(engine::Connection &connection, const Filter &filter);

// The patient deleted last under that serial, with the values it had, put
// back. Throws Failure with a text for the user when the serial is taken
// (naming who has it now) or the patient was never deleted.
void UndeletePatient(engine::Connection &connection, int patientId);
// The latest deletion of a visit, for the tool's "undelete visit"; throws
// Failure when the visit was never deleted or is there.
Entry LastDeletionOfVisit(engine::Connection &connection, qint64 visitId);

} // namespace history
