#pragma once
#include <benchmark/benchmark.h>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

namespace bench {

// The console report, and after it one table: each user action through the
// window beside the engine's own time for the same statements, their ratio
// and whether the target is met. Wall-clock time decides the target; CPU
// time is shown beside it, as it suffers less from other work on the machine.
class TableReporter : public benchmark::ConsoleReporter
{
public:
    struct Row
    {
        QString action;
        QString window;     // benchmark names
        QString reference;
        double maxRatio;    // the target: window <= maxRatio x reference ...
        double enoughMs;    // ... or window under this many ms (0: no such allowance)
    };
    struct Memory
    {
        QString action;
        long windowKiB;
        long engineKiB;
        double maxWindowMiB = 0; // the target for the program (0: none)
    };
    struct Times
    {
        double wallMs = -1;
        double cpuMs = -1;
    };

    explicit TableReporter(QVector<Row> rows) : m_rows(std::move(rows)) {}
    void ReportRuns(const std::vector<Run> &runs) override;

    // Medians measured outside Google Benchmark (whole processes).
    void Add(const QString &name, Times times) { m_medians.insert(name, times); }
    Times Median(const QString &name) const { return m_medians.value(name); }
    void PrintTable(const QVector<Memory> &memory, const QStringList &notes) const;

private:
    QVector<Row> m_rows;
    QMap<QString, Times> m_medians;
};

} // namespace bench
