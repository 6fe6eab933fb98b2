// kq-bench: times the program's user actions through its real windows on the
// offscreen platform beside the engine's own time for the same statements on
// the same file, and the whole start-up beside a raw Qt window; counts the
// instructions of each under callgrind, and judges the goals on those.
//
//   kq-bench --data=PATH [--startup-runs=N] [--no-counts] [benchmark options]
//   kq-bench --data=PATH --statements      the all-time statement's forms
//   kq-bench --scale=PATH,PATH,... [--plot=FILE.png]   growth with the data
//   kq-bench --data=PATH --count-instructions [--count-only=ID,...]
//                                          (under callgrind, as kq-bench runs it)
//
// PATH is a data set kq-benchdata wrote; the benchmarks work on a copy.
#include "actions.h"
#include "process.h"
#include "scale.h"
#include "statements.h"
#include "benchdata.h"
#include "core/base/failure.h"
#include "instructions.h"
#include "tablereporter.h"
#include "windows/cash/frmCashStatements.h"
#include "windows/common/application.h"
#include "windows/logbook/frmPatientLogBook.h"
#include "windows/main/frmMain.h"
#include "windows/patients/frmSearchPatient.h"
#include "workspace.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

using namespace bench;

namespace {

constexpr int Repetitions = 5;

// A window action: the window opened once per repetition, the action timed.
void WindowBenchmark(benchmark::State &state, const Action &action)
{
    MessageLog messages;
    QWidget *window = nullptr;
    try {
        window = action.open();
        action.act(window); // the first run reads the file into the page cache for both sides
        for (auto _ : state)
            action.act(window);
    } catch (const Failure &failure) {
        state.SkipWithError(qPrintable(failure.description()));
    }
    CloseWindow(window);
    for (const QString &text : std::as_const(messages.texts))
        if (!action.expectedMessages.contains(text)) {
            state.SkipWithError(qPrintable("unexpected message: " + text));
            break;
        }
}

void EngineBenchmark(benchmark::State &state, const std::function<void()> &act)
{
    try {
        act();
        for (auto _ : state)
            act();
    } catch (const Failure &failure) {
        state.SkipWithError(qPrintable(failure.description()));
    }
}

// The whole process, from start to exit right after its window is shown;
// the medians go into the table.
QStringList MeasureStartUp(TableReporter &reporter, const QString &quorvane, const QString &raw, int runs)
{
    const StartUpRuns r = bench::MeasureStartUp(quorvane, raw, runs);
    if (!r.error.isEmpty())
        return {r.error};
    reporter.Add("Startup/quorvane", {Median(r.wall[0]), Median(r.cpu[0])});
    reporter.Add("Startup/raw", {Median(r.wall[1]), Median(r.cpu[1])});
    QStringList all[2];
    for (int which = 0; which < 2; ++which)
        for (double ms : r.wall[which])
            all[which] << QString::number(ms, 'f', 0);
    return {QStringLiteral("start-up wall ms, quorvane: %1; raw window: %2").arg(all[0].join(' '), all[1].join(' '))};
}

// One whole run of each under callgrind: their instructions.
QStringList CountStartUp(TableReporter &reporter, const QString &quorvane, const QString &raw)
{
    const QByteArray password = (benchdata::Password + "\n").toUtf8();
    const Counts program =
        RunCounted(quorvane, {"--password-stdin", "--messages-to-stderr", "--exit-when-shown"}, password, true);
    const Counts yardstick = RunCounted(raw, {}, password, true);
    QStringList notes;
    for (const Counts *c : {&program, &yardstick})
        if (!c->error.isEmpty())
            notes << "start-up not counted: " + c->error;
    if (program.leftOut)
        notes << QStringLiteral(
            "start-up instructions: the page check's thread function is left uncounted (it starts 300 ms after "
            "the start, past the window's showing, which callgrind's slowdown reaches first)");
    reporter.AddInstructions("Startup/quorvane", program.instructions.value("process", -1));
    reporter.AddInstructions("Startup/raw", yardstick.instructions.value("process", -1));
    return notes;
}

benchmark::internal::Benchmark *Register(const QString &name, std::function<void(benchmark::State &)> body)
{
    return benchmark::RegisterBenchmark(name.toStdString().c_str(), [body](benchmark::State &state) { body(state); })
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(Repetitions)
        ->ReportAggregatesOnly(true);
}

// Window and engine run the same statements for each action: checked once
// by tracing what SQLite was given on both sides.
QStringList CompareStatements()
{
    QStringList notes;
    MessageLog messages;
    for (const Action &action : Actions()) {
        // The window's opening reads nothing; only its action's statements count.
        QWidget *opened = action.open();
        const QStringList window = StatementsOf([&] { action.act(opened); });
        CloseWindow(opened);
        const QStringList engine = StatementsOf(action.engine);
        if (window != engine)
            notes << QStringLiteral("%1: the window ran %2 statement(s) [%3], the reference %4 [%5]")
                         .arg(action.name)
                         .arg(window.size())
                         .arg(window.join(" | "))
                         .arg(engine.size())
                         .arg(engine.join(" | "));
    }
    if (notes.isEmpty())
        notes << "each window action ran exactly the statements of its engine reference (traced)";
    return notes;
}

// --memory-probe: a fresh process opens the file, does the all-patients
// search and the all-time statement, and prints its peak resident size after
// each (the two after the opening counted from the opening's end).
int MemoryProbe(const QString &data, bool windows)
{
    Workspace workspace(data);
    MessageLog messages;
    // The file's opening peaks with the key's derivation (its memory cost is
    // the derivation's own); the figures after it start from what stays.
    std::printf("%ld\n", PeakResidentKiB());
    ResetPeakResident();
    if (windows) {
        frmMain *main = OpenMain();
        auto *search = OpenSearch({});
        Search(search);
        std::printf("%ld\n", PeakResidentKiB());
        auto *cash = OpenCash();
        AllTimeStatement(cash);
        std::printf("%ld\n", PeakResidentKiB());
        CloseWindow(cash);
        CloseWindow(search);
        CloseWindow(main);
    } else {
        EngineSearch({});
        std::printf("%ld\n", PeakResidentKiB());
        EngineAllTimeStatement();
        std::printf("%ld\n", PeakResidentKiB());
    }
    return messages.texts.isEmpty() ? 0 : 1;
}

// --count-instructions: each action and its reference once counted, in a
// process that callgrind runs; the parent reads the counts from its files.
int CountInstructions(const QString &data, const QStringList &only)
{
    Workspace workspace(data);
    MessageLog messages;
    StartInstrumenting();
    for (const Action &action : Actions()) {
        if (!only.isEmpty() && !only.contains(action.id))
            continue;
        QWidget *window = action.open();
        CountAction("Window/" + action.id, [&] { action.act(window); });
        CloseWindow(window);
        CountAction("Engine/" + action.id, action.engine);
    }
    return 0;
}

QVector<long> RunProbe(const QString &data, const char *kind)
{
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    probe.setProcessEnvironment(environment);
    probe.start(QCoreApplication::applicationFilePath(),
                {"--data=" + data, QStringLiteral("--memory-probe=%1").arg(QLatin1String(kind))});
    probe.waitForFinished(300000);
    QVector<long> values;
    for (const QByteArray &line : probe.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            values << line.trimmed().toLong();
    if (probe.exitCode() != 0 || values.size() != 3) {
        std::fprintf(stderr, "memory probe (%s) failed: %s\n", kind, probe.readAllStandardError().constData());
        return {-1, -1, -1};
    }
    return values;
}

} // namespace

// Qt's offscreen platform says on every window shown that it cannot raise it.
void QuietHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (text.contains(QLatin1String("does not support raise()")) || text.startsWith(QLatin1String("QStandardPaths:")))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(text));
    if (type == QtFatalMsg)
        std::abort();
}

int main(int argc, char *argv[])
{
    qInstallMessageHandler(QuietHandler);
    benchmark::Initialize(&argc, argv);
    QString data;
    QString probe;
    int startupRuns = 9;
    QStringList scale; // data sets, smallest first
    QStringList arguments;
    QString plot;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        arguments << arg;
        if (arg.startsWith("--data="))
            data = arg.mid(7);
        else if (arg.startsWith("--memory-probe="))
            probe = arg.mid(15);
        else if (arg.startsWith("--startup-runs="))
            startupRuns = qMax(0, arg.mid(15).toInt());
        else if (arg.startsWith("--scale="))
            scale = arg.mid(8).split(u',', Qt::SkipEmptyParts);
        else if (arg.startsWith("--plot="))
            plot = arg.mid(7);
    }
    if (!scale.isEmpty())
        data = scale.constFirst();
    if (data.isEmpty() || !QFile::exists(data)) {
        std::fprintf(stderr, "Usage: kq-bench --data=PATH [--startup-runs=N] [--benchmark_...]\n"
                             "PATH: a data set written by kq-benchdata.\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    try {
        if (probe == "engine") {
            QCoreApplication app(argc, argv);
            return MemoryProbe(data, false);
        }
        ui::Application app(argc, argv);
        if (probe == "window")
            return MemoryProbe(data, true);
        if (arguments.contains("--count-instructions")) {
            const QStringList only =
                arguments.filter(QRegularExpression("^--count-only=")).join(',').mid(13).split(u',', Qt::SkipEmptyParts);
            return CountInstructions(data, only);
        }
        if (!scale.isEmpty())
            return RunScale(scale, plot, qMin(startupRuns, 5));
        if (arguments.contains("--statements"))
            return RunStatements(data);

        Workspace workspace(data);
        // The program finds Main.mdb beside itself: both programs start from
        // copies in the workspace.
        const QString bin = QCoreApplication::applicationDirPath();
        const QString quorvane = QDir(workspace.Folder()).filePath("quorvane");
        const QString raw = QDir(workspace.Folder()).filePath("kq-bench-raw");
        if (!QFile::copy(QDir(bin).filePath("quorvane"), quorvane)
            || !QFile::copy(QDir(bin).filePath("kq-bench-raw"), raw))
            throw Failure("quorvane and kq-bench-raw must be built beside kq-bench in " + bin);
        for (const QString &program : {quorvane, raw})
            QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);

        const QStringList notes = CompareStatements();

        for (const Action &action : Actions()) {
            Register("Window/" + action.id, [action](benchmark::State &s) { WindowBenchmark(s, action); });
            Register("Engine/" + action.id, [action](benchmark::State &s) { EngineBenchmark(s, action.engine); });
        }

        // The goals, judged on instructions: window <= ratio x its reference.
        TableReporter reporter({
            {"start-up, whole process (vs raw window)", "Startup/quorvane", "Startup/raw", 1.3},
            {"search: all 32,767 patients", "Window/SearchAll", "Engine/SearchAll", 1.3},
            {"search: a rare name (1 patient)", "Window/SearchRare", "Engine/SearchRare", 2},
            {"log book of 2,000 visits (serial+Enter)", "Window/LogBook", "Engine/LogBook", 2},
            {"one whole visit", "Window/Visit", "Engine/Visit", 2},
            {"today's takings", "Window/Takings", "Engine/Takings", 2},
            {"all-time statement, 100,000 visits", "Window/AllTime", "Engine/AllTime", 1.1},
        });
        const bool count = !arguments.contains("--no-counts");
        reporter.SetLoad(LoadAverage(), -1);
        QStringList startUpNotes;
        if (startupRuns > 0)
            startUpNotes = MeasureStartUp(reporter, quorvane, raw, startupRuns);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        reporter.SetLoad(reporter.LoadBefore(), LoadAverage());
        // Counted after the timing: valgrind's own work would load the machine.
        if (count) {
            std::fprintf(stderr, "instruction counts under callgrind (a few minutes)...\n");
            if (startupRuns > 0)
                startUpNotes << CountStartUp(reporter, quorvane, raw);
            const Counts counts = RunCounted(QCoreApplication::applicationFilePath(),
                                             {"--data=" + data, QStringLiteral("--count-instructions")}, {}, false);
            if (!counts.error.isEmpty())
                startUpNotes << "actions not counted: " + counts.error;
            for (auto it = counts.instructions.cbegin(); it != counts.instructions.cend(); ++it)
                reporter.AddInstructions(it.key(), it.value());
        }

        QVector<TableReporter::Memory> memory;
        if (!qEnvironmentVariableIsSet("KQ_BENCH_NO_MEMORY")) {
            const QVector<long> window = RunProbe(data, "window");
            const QVector<long> engine = RunProbe(data, "engine");
            memory = {{"opening the file (the key's derivation)", window[0], engine[0], 0},
                      {"after search-all (from the open)", window[1], engine[1], 0},
                      {"after search-all and the all-time statement", window[2], engine[2], 55}};
        }
        reporter.PrintTable(memory, notes + startUpNotes);
    } catch (const Failure &failure) {
        std::fprintf(stderr, "kq-bench: %s\n", qPrintable(failure.description()));
        return 1;
    }
    return 0;
}
