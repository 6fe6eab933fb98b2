#pragma once
#include "core/engine/engine.h"
#include <QString>
#include <QStringList>

// Whether a database file is sound: its pages, schema, application id and
// version, and what it holds, to compare a copy with its original.
namespace backup {

// Pages, schema, application id and version of an open file. report lists
// what was checked; returns the faults, one a line, empty when none.
QString Check(engine::Connection &connection, QStringList &report);

// Opens the file with the password and checks it as above.
QString CheckFile(const QString &path, const QString &password, QStringList &report);

// Row counts and a checksum of every value of both tables, to compare two files.
QString Fingerprint(engine::Connection &connection);

} // namespace backup
