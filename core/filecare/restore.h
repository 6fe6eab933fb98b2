#pragma once
#include <QString>
#include <QStringList>

// What a restore cut short leaves beside Main.mdb, and what to run then.
namespace backup {

// What a restore cut short between its two renames leaves beside Main.mdb:
// the checked copy (".Main.mdb.restoring") and the former files kept aside
// ("Main.mdb.before-restore-<time>", newest first).
struct RestoreLeftovers
{
    QString restoring;  // empty when none
    QStringList former; // newest first
};
RestoreLeftovers RestoreLeftoversOf(const QString &databasePath);

// For a Main.mdb that is missing: what a restore cut short left and the
// command that finishes it; empty when nothing was left.
QString RestoreCutShort(const QString &databasePath);

} // namespace backup
