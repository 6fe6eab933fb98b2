#pragma once
#include "engine.h"
#include <QString>
#include <QStringList>
#include <vector>

// The practice database's schema on both engines, side by side: the two
// tables of old, their indexes, and the history with the triggers that
// write it. The file's statements are compared word for word with a file's
// own when it is checked, so they change only with SchemaVersion.
namespace engine {

// A column of the practice's tables and the kind of its values.
struct Column
{
    const char *name;
    Kind kind;
};

// One of the two tables of old: its name, its key column and its columns in
// order, as both engines declare them.
struct TableDefinition
{
    const char *name;
    const char *key;
    std::vector<Column> columns;
};
const TableDefinition &PatientProfileTable();
const TableDefinition &LogBookTable();

// The schema text of a new file.
QString SchemaSql();
// Its statements one by one, each without its closing ';'.
QStringList SchemaStatements();
// The part of it that keeps the history: the History table and the
// triggers that write it (added once to a file made before it).
QString HistorySchemaSql();

constexpr int ApplicationId = 1364545362; // 'QUOR'
constexpr int SchemaVersion = 1;

namespace pg {

// The statements that make the program's tables and indexes (as the owner),
// with the history (HistoryStatements); schema: where they are, quoted.
QStringList SchemaStatements(const QString &schema);
// The table History and the triggers that write into it each change of
// PatientProfile and LogBook, chained by its hash (run again: the same, kept).
QStringList HistoryStatements(const QString &schema);

} // namespace pg

} // namespace engine
