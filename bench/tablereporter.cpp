/*
 * Gathers results by benchmark name and prints them as one table that pairs a window action with
 * its engine reference. ReportRuns and Add fill the map of times, AddInstructions that of
 * instruction counts; PrintTable just reads them, so it has to come after the runs and after
 * SetLoad. A name without a result gives -1, which shows as a dash and a verdict such as (not
 * run).
 */
#include "tablereporter.h"
#include "instructions.h"
#include <cstdio>

namespace bench {

namespace {

// Google Benchmark gives a run's times in the run's own unit, while the table needs one for all:
// 2500 in microseconds becomes 2.5.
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

// The limit for the decimals is on the raw count, not on the millions: 4250000 prints as 4.25 and
// 123456789 as 123.5.
QString Millions(double n)
{
    return n < 0 ? QStringLiteral("-") : QString::number(n / 1e6, 'f', n < 1e7 ? 2 : 1);
}

QString Ratio(double a, double b)
{
    return a >= 0 && b > 0 ? QString::number(a / b, 'f', 2) : QStringLiteral("-");
}

} // namespace

// Picks out the medians and then passes the runs on to the base class, without which the usual
// console report would be missing.
void TableReporter::ReportRuns(const std::vector<Run> &runs)
{
    for (const Run &run : runs) {
        // A failed run stores nothing, so it cannot put a false time into the table.
        if (run.error_occurred)
            continue;
        // The bare function name, without the suffixes for arguments or repetitions, is the key
        // that Row::window and Row::reference have to match.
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
    const QByteArray rule(150, '-');
    // Both readings must be quiet, as load that arose during the runs spoils the wall times too.
    const bool quiet = QuietLoad(m_loadBefore) && QuietLoad(m_loadAfter);
    std::printf("\nload average (1 min): %.2f before the timed runs, %.2f after%s\n", m_loadBefore, m_loadAfter,
                quiet ? "" : ": above 1, so the wall times are shown but not judged");
    std::printf("\n%-42s %9s %9s %6s %6s %-7s | %9s %9s %6s %-10s | %8s %8s %6s\n", "action", "window", "engine",
                "ratio", "goal", "", "window", "engine", "ratio", "", "window", "engine", "ratio");
    std::printf("%-42s %9s %9s %6s %6s %-7s | %9s %9s %6s %-10s | %8s %8s %6s\n", "", "M instr", "M instr", "instr", "",
                "", "wall ms", "wall ms", "wall", "", "CPU ms", "CPU ms", "CPU");
    std::printf("%s\n", rule.constData());
    for (const Row &row : m_rows) {
        const Times w = Median(row.window);
        const Times r = Median(row.reference);
        // The default of -1 keeps a benchmark that was not counted apart from a count of 0.
        const double wi = m_instructions.value(row.window, -1);
        const double ri = m_instructions.value(row.reference, -1);
        const bool counted = wi >= 0 && ri > 0;
        // With 120 million instructions against 100 million and a maxRatio of 1.25 the ratio is
        // 1.2, so the goal is met; at 130 million it is missed.
        const QString verdict = !counted ? QStringLiteral("(n/c)") : wi / ri <= row.maxRatio ? "met" : "MISSED";
        const bool timed = w.wallMs >= 0 && r.wallMs > 0;
        // The order of the tests matters: missing times come first, then the load, and the ratio
        // is judged last.
        const QString wallVerdict = !timed                                ? QStringLiteral("(not run)")
                                    : !quiet                              ? QStringLiteral("(load)")
                                    : w.wallMs / r.wallMs <= row.maxRatio ? QStringLiteral("met")
                                                                          : QStringLiteral("MISSED");
        std::printf("%-42s %9s %9s %6s %6s %-7s | %9s %9s %6s %-10s | %8s %8s %6s\n", qPrintable(row.action),
                    qPrintable(Millions(wi)), qPrintable(Millions(ri)), qPrintable(Ratio(wi, ri)),
                    qPrintable(QStringLiteral("<=%1").arg(row.maxRatio)), qPrintable(verdict), qPrintable(Ms(w.wallMs)),
                    qPrintable(Ms(r.wallMs)), qPrintable(Ratio(w.wallMs, r.wallMs)), qPrintable(wallVerdict),
                    qPrintable(Ms(w.cpuMs)), qPrintable(Ms(r.cpuMs)), qPrintable(Ratio(w.cpuMs, r.cpuMs)));
    }
    std::printf("(instructions: callgrind, the action alone after one uncounted run; wall and CPU: medians)\n");
    if (!memory.isEmpty()) {
        std::printf("\n%-42s %10s %10s %6s  %s\n", "peak resident size (VmHWM)", "window MiB", "engine MiB", "ratio",
                    "target (the program)");
        std::printf("%s\n", rule.constData());
        for (const Memory &m : memory) {
            const double windowMiB = m.windowKiB / 1024.0;
            // A maxWindowMiB of 0 leaves the target column empty. 51200 KiB is 50 MiB and still
            // meets a target of 50.
            const QString target = m.maxWindowMiB > 0 ? QStringLiteral("<= %1 MiB: %2")
                                                            .arg(m.maxWindowMiB)
                                                            .arg(m.windowKiB < 0               ? "(not run)"
                                                                 : windowMiB <= m.maxWindowMiB ? "met"
                                                                                               : "MISSED")
                                                      : QString();
            std::printf("%-42s %10.1f %10.1f %6s  %s\n", qPrintable(m.action), windowMiB, m.engineKiB / 1024.0,
                        qPrintable(Ratio(m.windowKiB, m.engineKiB)), qPrintable(target));
        }
    }
    for (const QString &note : notes)
        std::printf("note: %s\n", qPrintable(note));
    // Output to a file or pipe is buffered; flushing brings the table out before whatever the
    // process does next.
    std::fflush(stdout);
}

} // namespace bench
