/*
 * Judges whether an opened database is sound and reduces its contents to a short text that can be
 * compared. CheckFile opens a path and hands the connection to Check, which runs the page, version
 * and schema tests in turn, then counts rows. Faults and report lines are gathered separately, so
 * one failed test does not hide the results of the others. Fingerprint judges nothing: it gives
 * equal text for equal rows, and Copy uses it beside Check to compare a new file with its source.
 */
#include "check.h"
#include "core/engine/historychain.h"
#include "core/engine/schema.h"
#include <QRegularExpression>
#include <algorithm>

namespace backup {

namespace {

// Makes statements comparable whatever their layout: a line break followed by four spaces becomes
// one space. Letter case and punctuation still count.
QString Normalised(QString sql)
{
    return sql.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" ")).trimmed();
}

QString ExpectedSchemaProblems(engine::Connection &connection)
{
    QStringList expected;
    for (const QString &statement : engine::SchemaStatements())
        expected << Normalised(statement);
    QStringList actual;
    // Entries without SQL text are the indexes SQLite makes itself for keys and unique columns,
    // and sqlite_ names are its own tables. Neither appears among the program's statements, so
    // both are left out.
    auto rs = connection.OpenRecordset(
        "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%' ORDER BY rowid");
    for (; !rs->AtEnd(); rs->MoveNext())
        actual << Normalised(rs->Fields(0).toString());
    // A copy puts the tables first, then the indexes, then the triggers,
    // whatever order the file had them in.
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    if (actual == expected)
        return {};
    // A file made before the history has everything else, and is sound.
    const QStringList historyStatements = [] {
        QStringList statements;
        for (const QString &statement : engine::SchemaStatements())
            if (engine::HistorySchemaSql().contains(statement))
                statements << Normalised(statement);
        return statements;
    }();
    // Removing entries keeps the sorted order, so this list can be compared with actual directly.
    // All the history statements must be absent together: a file holding only some of them matches
    // neither list and is reported.
    QStringList withoutHistory = expected;
    for (const QString &statement : historyStatements)
        withoutHistory.removeAll(statement);
    if (actual == withoutHistory)
        return {};
    return QStringLiteral("the tables, indexes or triggers differ from the program's schema");
}

} // namespace

QString Check(engine::Connection &connection, QStringList &report)
{
    QStringList faults;
    try {
        report << QStringLiteral("opened with its password, application id %1").arg(engine::ApplicationId);

        // A sound file gives the single row "ok"; otherwise each row describes one problem, and
        // they are joined into one fault line.
        auto rs = connection.OpenRecordset(QStringLiteral("PRAGMA integrity_check"));
        QStringList pageProblems;
        for (; !rs->AtEnd(); rs->MoveNext())
            if (rs->Fields(0).toString() != QLatin1String("ok"))
                pageProblems << rs->Fields(0).toString();
        if (pageProblems.isEmpty())
            report << QStringLiteral("pages: ok");
        else
            faults << "pages: " + pageProblems.join("; ");

        rs = connection.OpenRecordset(QStringLiteral("PRAGMA user_version"));
        if (rs->Fields(0).toInt() != engine::SchemaVersion)
            faults << QStringLiteral("schema version %1, expected %2").arg(rs->Fields(0).toInt()).arg(engine::SchemaVersion);
        else
            report << QStringLiteral("schema version: %1").arg(engine::SchemaVersion);

        if (const QString problem = ExpectedSchemaProblems(connection); !problem.isEmpty())
            faults << "schema: " + problem;
        else
            report << QStringLiteral("schema: ok");

        for (const QString table : {QStringLiteral("PatientProfile"), QStringLiteral("LogBook")}) {
            rs = connection.OpenRecordset("SELECT COUNT(*) FROM [" + table + "]");
            report << QStringLiteral("%1: %2 rows").arg(table, rs->Fields(0).toString());
        }
        // The chain's head, which a later file's history must still hold.
        if (historychain::Kept(connection)) {
            rs = connection.OpenRecordset(QStringLiteral("SELECT COUNT(*) FROM [History]"));
            const auto head = historychain::Head(connection);
            report << QStringLiteral("history: %1 rows, newest sealed row %2, hash %3")
                          .arg(rs->Fields(0).toString())
                          .arg(head.first)
                          .arg(head.second.isEmpty() ? QStringLiteral("none") : head.second);
        } else {
            report << QStringLiteral("history: not kept yet");
        }
    } catch (const Failure &failure) {
        // A query that throws ends the remaining tests, but faults found before it are still
        // returned along with this one.
        faults << failure.description();
    }
    return faults.join("\n");
}

QString CheckFile(const QString &path, const QString &password, QStringList &report)
{
    try {
        engine::Connection connection;
        connection.OpenFile(path, password);
        return Check(connection, report);
    } catch (const Failure &failure) {
        return failure.description();
    }
}

QString Fingerprint(engine::Connection &connection)
{
    const engine::TableDefinition *tables[] = {&engine::PatientProfileTable(), &engine::LogBookTable()};
    QStringList parts;
    for (const engine::TableDefinition *table : tables) {
        auto rs = connection.OpenRecordset(QStringLiteral("SELECT COUNT(*) FROM [%1]").arg(QLatin1String(table->name)));
        parts << QLatin1String(table->name) + ":" + rs->Fields(0).toString();
    }
    // Every value of every row in key order, quoted as SQLite writes it.
    for (const engine::TableDefinition *table : tables) {
        // quote() turns a null into the text NULL. Without it, one null column would make the
        // whole joined row null, and group_concat would skip that row. It also keeps the number 1
        // apart from the text '1'.
        QStringList quoted;
        for (const engine::Column &column : table->columns)
            quoted << QStringLiteral("quote(%1)").arg(QLatin1String(column.name));
        auto rs = connection.OpenRecordset(
            QStringLiteral("SELECT group_concat(h, '|') FROM (SELECT %1 AS h FROM %2 "
                           "ORDER BY %3)")
                .arg(quoted.join(QStringLiteral("||")), QLatin1String(table->name), QLatin1String(table->key)));
        // Hashing keeps the result short: tables of 3 and 12 rows give two name:count parts, then
        // two hashes, joined by commas. Only these two tables are covered, so history rows are not
        // compared.
        parts << QString::number(qHash(rs->Fields(0).toString()));
    }
    return parts.join(',');
}

} // namespace backup
