#pragma once
#include <benchmark/benchmark.h>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

namespace bench {

// The console report, and after it one table: each user action through the
// window beside the engine's own cost for the same statements, their ratio
// and whether the goal is met. Instruction counts decide the goal; wall and
// CPU time are shown beside them as the user's view, and the wall ratio is
// judged only when the load average stayed at 1 or below.
class TableReporter : public benchmark::ConsoleReporter
{
public:
    struct Row
    {
        QString action;
        QString window; // benchmark names
        QString reference;
        double maxRatio; // the goal: window <= maxRatio x reference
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
    void AddInstructions(const QString &name, double count) { m_instructions.insert(name, count); }
    // The 1-minute load average before and after the timed runs (-1: unknown).
    void SetLoad(double before, double after)
    {
        m_loadBefore = before;
        m_loadAfter = after;
    }
    double LoadBefore() const { return m_loadBefore; }
    void PrintTable(const QVector<Memory> &memory, const QStringList &notes) const;

private:
    QVector<Row> m_rows;
    QMap<QString, Times> m_medians;
    QMap<QString, double> m_instructions;
    double m_loadBefore = -1, m_loadAfter = -1;
};

} // namespace bench
