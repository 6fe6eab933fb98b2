#include "tablereporter.h"
#include <cstdio>

namespace bench {

namespace {

double Milliseconds(double t, benchmark::TimeUnit unit)
{
    switch (unit) {
    case benchmark::kNanosecond: return t / 1e6;
    case benchmark::kMicrosecond: return t / 1e3;
    case benchmark::kMillisecond: return t;
    case benchmark::kSecond: return t * 1e3;
    }
    return t;
}

QString Ms(double ms)
{
    return ms < 0 ? QStringLiteral("-") : ms < 10 ? QString::number(ms, 'f', 2) : QString::number(ms, 'f', 1);
}

QString Ratio(double a, double b)
{
    return a >= 0 && b > 0 ? QString::number(a / b, 'f', 2) : QStringLiteral("-");
}

} // namespace

void TableReporter::ReportRuns(const std::vector<Run> &runs)
{
    for (const Run &run : runs) {
        if (run.error_occurred)
            continue;
        const QString name = QString::fromStdString(run.run_name.function_name);
        const Times times{Milliseconds(run.GetAdjustedRealTime(), run.time_unit),
                          Milliseconds(run.GetAdjustedCPUTime(), run.time_unit)};
        // The median of the repetitions; a run without repetitions stands for itself.
        if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
            m_medians.insert(name, times);
        else if (run.run_type == Run::RT_Iteration && run.repetitions <= 1)
            m_medians.insert(name, times);
    }
    ConsoleReporter::ReportRuns(runs);
}

void TableReporter::PrintTable(const QVector<Memory> &memory, const QStringList &notes) const
{
    const QByteArray rule(118, '-');
    std::printf("\n%-42s %10s %10s %6s  %9s %9s %6s  %s\n", "action (median)", "window ms", "engine ms", "ratio",
                "window", "engine", "ratio", "target (on wall time)");
    std::printf("%-42s %10s %10s %6s  %9s %9s %6s\n", "", "wall", "wall", "", "CPU ms", "CPU ms", "CPU");
    std::printf("%s\n", rule.constData());
    for (const Row &row : m_rows) {
        const Times w = Median(row.window);
        const Times r = Median(row.reference);
        const double ratio = (w.wallMs >= 0 && r.wallMs > 0) ? w.wallMs / r.wallMs : -1;
        QString target = QStringLiteral("<= %1x").arg(row.maxRatio);
        if (row.enoughMs > 0)
            target += QStringLiteral(" or < %1 ms").arg(row.enoughMs);
        const bool met = w.wallMs >= 0
            && ((ratio >= 0 && ratio <= row.maxRatio) || (row.enoughMs > 0 && w.wallMs < row.enoughMs));
        std::printf("%-42s %10s %10s %6s  %9s %9s %6s  %s %s\n", qPrintable(row.action), qPrintable(Ms(w.wallMs)),
                    qPrintable(Ms(r.wallMs)), qPrintable(Ratio(w.wallMs, r.wallMs)), qPrintable(Ms(w.cpuMs)),
                    qPrintable(Ms(r.cpuMs)), qPrintable(Ratio(w.cpuMs, r.cpuMs)), qPrintable(target),
                    w.wallMs < 0 ? "(not run)" : met ? "met" : "MISSED");
    }
    if (!memory.isEmpty()) {
        std::printf("\n%-42s %10s %10s %6s  %s\n", "peak resident size (VmHWM)", "window MiB", "engine MiB", "ratio",
                    "target (the program)");
        std::printf("%s\n", rule.constData());
        for (const Memory &m : memory) {
            const double windowMiB = m.windowKiB / 1024.0;
            const QString target = m.maxWindowMiB > 0 ? QStringLiteral("<= %1 MiB %2").arg(m.maxWindowMiB).arg(
                                       m.windowKiB < 0 ? "(not run)" : windowMiB <= m.maxWindowMiB ? "met" : "MISSED")
                                                      : QString();
            std::printf("%-42s %10.1f %10.1f %6s  %s\n", qPrintable(m.action), windowMiB, m.engineKiB / 1024.0,
                        qPrintable(Ratio(m.windowKiB, m.engineKiB)), qPrintable(target));
        }
    }
    for (const QString &note : notes)
        std::printf("note: %s\n", qPrintable(note));
    std::fflush(stdout);
}

} // namespace bench
