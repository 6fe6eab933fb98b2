#include "statements.h"
#include "core/engine/engine.h"
#include "core/base/failure.h"
#include "core/practice/modmain.h"
#include "process.h"
#include "windows/cash/frmCashStatements.h"
#include "workspace.h"
#include <cstdio>
#include <functional>

namespace bench {

namespace {

constexpr int Runs = 7;

engine::Connection &Engine()
{
    return modMain::cnnMain;
}

double Statement(const QString &sql)
{
    return MedianMs([&sql] { Engine().OpenRecordset(sql); }, Runs);
}

// SQLite answers EXPLAIN QUERY PLAN with a row per step of the plan and does not run the statement
// itself.
QString Plan(const QString &sql)
{
    auto rs = Engine().OpenRecordset("EXPLAIN QUERY PLAN " + sql);
    QStringList steps;
    for (rs->MoveFirst(); !rs->AtEnd(); rs->MoveNext())
        steps << rs->Fields("detail").toString();
    return steps.join(QStringLiteral("; "));
}

} // namespace

int RunStatements(const QString &dataSet)
{
    Workspace workspace(dataSet);
    const QString asWritten = frmCashStatements::AllTimeStatement;
    // The same rows without the index: one pass over the table in its own
    // order, the days summed in a temporary tree.
    const QString tableScan =
        "SELECT dated, sum(amount) as SUMAMOUNT FROM [LogBook] NOT INDEXED GROUP BY dated ORDER BY dated";
    struct Variant
    {
        const char *name;
        QString setup;
        QString sql;
    };
    // Negative cache sizes are in KiB: -32768 is 32 MiB. The first table scan sets mmap_size back
    // to 0, or the 256 MiB of the entry above it would still apply.
    const QVector<Variant> variants = {
        {"as written, page cache 32 MiB (the program)", "PRAGMA cache_size = -32768", asWritten},
        {"as written, page cache 2 MiB (SQLite's default)", "PRAGMA cache_size = -2000", asWritten},
        {"as written, page cache 128 MiB", "PRAGMA cache_size = -131072", asWritten},
        {"as written, memory-mapped reads (256 MiB)", "PRAGMA mmap_size = 268435456", asWritten},
        {"table scan (NOT INDEXED), cache 32 MiB", "PRAGMA mmap_size = 0; PRAGMA cache_size = -32768", tableScan},
        {"table scan (NOT INDEXED), cache 2 MiB", "PRAGMA cache_size = -2000", tableScan},
    };
    struct Result
    {
        QString name, plan;
        double ms;
    };
    QVector<Result> results;
    for (const Variant &v : variants) {
        for (const QString &pragma : v.setup.split(u';', Qt::SkipEmptyParts))
            Engine().OpenRecordset(pragma.trimmed());
        results.append({QString::fromLatin1(v.name), Plan(v.sql), Statement(v.sql)});
    }
    // The reference: a covering index on a copy, as the program's file does not have it.
    Engine().OpenRecordset("PRAGMA cache_size = -32768");
    // With both columns in the index, SQLite can answer without visiting the table's rows.
    Engine().Execute("CREATE INDEX Bench_Dated_Amount ON LogBook (Dated, Amount)");
    const Result covering{"covering index (Dated, Amount), cache 32 MiB", Plan(asWritten), Statement(asWritten)};
    Engine().Execute("DROP INDEX Bench_Dated_Amount");

    std::printf("\nThe all-time statement on the engine alone (median ms of %d), beside a covering index\n", Runs);
    std::printf("%-50s %9s %9s  %s\n", "form", "ms", "x cover", "plan");
    std::printf("%s\n", QByteArray(118, '-').constData());
    for (const Result &r : results + QVector<Result>{covering})
        std::printf("%-50s %9.1f %9.2f  %s\n", qPrintable(r.name), r.ms, r.ms / covering.ms, qPrintable(r.plan));
    return 0;
}

} // namespace bench
