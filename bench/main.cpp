// kq-bench: times the program's user actions through its real windows on the
// offscreen platform beside the engine's own time for the same statements on
// the same file, and the whole start-up beside a bare Qt window.
//
//   kq-bench --data=PATH [--startup-runs=N] [benchmark options]
//   kq-bench --data=PATH --statements      the all-time statement's forms
//   kq-bench --scale=PATH,PATH,... [--plot=FILE.png]   growth with the data
//
// PATH is a data set kq-benchdata wrote; the benchmarks work on a copy.
#include "actions.h"
#include "process.h"
#include "scale.h"
#include "statements.h"
#include "benchdata.h"
#include "core/failure.h"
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
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

using namespace bench;

namespace {

const QString BusySerial = QString::number(benchdata::BusyPatient);
constexpr int Repetitions = 5;

// A window action: the window opened once per repetition, the action timed.
template <class Window>
void WindowBenchmark(benchmark::State &state, const std::function<Window *()> &open,
                     const std::function<void(Window *)> &act, const QStringList &expectedMessages = {})
{
    MessageLog messages;
    Window *window = nullptr;
    try {
        window = open();
        act(window); // the first run reads the file into the page cache for both sides
        for (auto _ : state)
            act(window);
    } catch (const Failure &failure) {
        state.SkipWithError(qPrintable(failure.description()));
    }
    CloseWindow(window);
    for (const QString &text : std::as_const(messages.texts))
        if (!expectedMessages.contains(text)) {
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
QStringList MeasureStartUp(TableReporter &reporter, const QString &quorvane, const QString &bare, int runs)
{
    const StartUpRuns r = bench::MeasureStartUp(quorvane, bare, runs);
    if (!r.error.isEmpty())
        return {r.error};
    reporter.Add("Startup/quorvane", {Median(r.wall[0]), Median(r.cpu[0])});
    reporter.Add("Startup/bare", {Median(r.wall[1]), Median(r.cpu[1])});
    QStringList all[2];
    for (int which = 0; which < 2; ++which)
        for (double ms : r.wall[which])
            all[which] << QString::number(ms, 'f', 0);
    // On a busy machine the runs fall into a fast and a slow group; the
    // fastest run of each shows the cost without the interference.
    const double fastest[2] = {*std::min_element(r.wall[0].cbegin(), r.wall[0].cend()),
                               *std::min_element(r.wall[1].cbegin(), r.wall[1].cend())};
    return {QStringLiteral("start-up wall ms, quorvane: %1; bare window: %2").arg(all[0].join(' '), all[1].join(' ')),
            QStringLiteral("start-up fastest runs: quorvane %1 ms, bare window %2 ms, ratio %3")
                .arg(fastest[0], 0, 'f', 0)
                .arg(fastest[1], 0, 'f', 0)
                .arg(fastest[0] / fastest[1], 0, 'f', 2)};
}

benchmark::internal::Benchmark *Register(const QString &name, std::function<void(benchmark::State &)> body)
{
    return benchmark::RegisterBenchmark(name.toStdString().c_str(),
                                        [body](benchmark::State &state) { body(state); })
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(Repetitions)
        ->ReportAggregatesOnly(true);
}

// Window and engine run the same statements for each action: checked once
// by tracing what SQLite was given on both sides.
QStringList CompareStatements()
{
    struct Pair
    {
        const char *action;
        std::function<void()> window, engine;
    };
    const QString name = benchdata::RareName;
    const QVector<Pair> pairs = {
        {"search all", [] { auto *w = OpenSearch({}); Search(w); CloseWindow(w); }, [] { EngineSearch({}); }},
        {"search rare name", [name] { auto *w = OpenSearch(name); Search(w); CloseWindow(w); },
         [name] { EngineSearch(name); }},
        {"log book", [] { auto *w = OpenLogBook(); EnterSerial(w, BusySerial); CloseWindow(w); },
         [] { EngineLogBook(benchdata::BusyPatient); }},
        {"whole visit", [] { auto *w = OpenLogBook(); WholeVisit(w, BusySerial); CloseWindow(w); },
         [] { EngineVisit(benchdata::BusyPatient); }},
        {"all-time statement", [] { auto *w = OpenCash(); AllTimeStatement(w); CloseWindow(w); },
         [] { EngineAllTimeStatement(); }},
    };
    QStringList notes;
    MessageLog messages;
    for (const Pair &pair : pairs) {
        // The window's opening reads nothing; only its action's statements count.
        const QStringList window = StatementsOf(pair.window);
        const QStringList engine = StatementsOf(pair.engine);
        if (window != engine)
            notes << QStringLiteral("%1: the window ran %2 statement(s) [%3], the reference %4 [%5]")
                         .arg(QLatin1String(pair.action))
                         .arg(window.size())
                         .arg(window.join(" | "))
                         .arg(engine.size())
                         .arg(engine.join(" | "));
    }
    frmMain *main = OpenMain();
    const QStringList window = StatementsOf([main] { RefreshTakings(main); });
    const QStringList engine = StatementsOf([] { EngineTakings(); });
    CloseWindow(main);
    if (window != engine)
        notes << "today's takings: the window ran [" + window.join(" | ") + "], the reference [" + engine.join(" | ") + "]";
    if (notes.isEmpty())
        notes << "each window action ran exactly the statements of its engine reference (traced)";
    return notes;
}

// --memory-probe: a fresh process does the all-patients search and the
// all-time statement, and prints its peak resident size after each.
int MemoryProbe(const QString &data, bool windows)
{
    Workspace workspace(data);
    MessageLog messages;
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
    if (probe.exitCode() != 0 || values.size() != 2) {
        std::fprintf(stderr, "memory probe (%s) failed: %s\n", kind, probe.readAllStandardError().constData());
        return {-1, -1};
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
        if (!scale.isEmpty())
            return RunScale(scale, plot, qMin(startupRuns, 5));
        if (arguments.contains("--statements"))
            return RunStatements(data);

        Workspace workspace(data);
        // The program finds Main.mdb beside itself: both programs start from
        // copies in the workspace.
        const QString bin = QCoreApplication::applicationDirPath();
        const QString quorvane = QDir(workspace.Folder()).filePath("quorvane");
        const QString bare = QDir(workspace.Folder()).filePath("kq-bench-bare");
        if (!QFile::copy(QDir(bin).filePath("quorvane"), quorvane)
            || !QFile::copy(QDir(bin).filePath("kq-bench-bare"), bare))
            throw Failure("quorvane and kq-bench-bare must be built beside kq-bench in " + bin);
        for (const QString &program : {quorvane, bare})
            QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);

        const QStringList notes = CompareStatements();

        const QString rare = benchdata::RareName;
        Register("Window/SearchAll", [](benchmark::State &s) {
            WindowBenchmark<frmSearchPatient>(s, [] { return OpenSearch({}); }, Search);
        });
        Register("Engine/SearchAll", [](benchmark::State &s) { EngineBenchmark(s, [] { EngineSearch({}); }); });
        Register("Window/SearchRare", [rare](benchmark::State &s) {
            WindowBenchmark<frmSearchPatient>(s, [rare] { return OpenSearch(rare); }, Search);
        });
        Register("Engine/SearchRare", [rare](benchmark::State &s) { EngineBenchmark(s, [rare] { EngineSearch(rare); }); });
        Register("Window/LogBook", [](benchmark::State &s) {
            WindowBenchmark<frmPatientLogBook>(s, OpenLogBook, [](frmPatientLogBook *w) { EnterSerial(w, BusySerial); });
        });
        Register("Engine/LogBook", [](benchmark::State &s) {
            EngineBenchmark(s, [] { EngineLogBook(benchdata::BusyPatient); });
        });
        Register("Window/Visit", [](benchmark::State &s) {
            WindowBenchmark<frmPatientLogBook>(
                s, OpenLogBook, [](frmPatientLogBook *w) { WholeVisit(w, BusySerial); },
                {"New Patient log has successfully been created."});
        });
        Register("Engine/Visit", [](benchmark::State &s) {
            EngineBenchmark(s, [] { EngineVisit(benchdata::BusyPatient); });
        });
        Register("Window/Takings", [](benchmark::State &s) { WindowBenchmark<frmMain>(s, OpenMain, RefreshTakings); });
        Register("Engine/Takings", [](benchmark::State &s) { EngineBenchmark(s, EngineTakings); });
        Register("Window/AllTime", [](benchmark::State &s) {
            WindowBenchmark<frmCashStatements>(s, OpenCash, AllTimeStatement);
        });
        Register("Engine/AllTime", [](benchmark::State &s) { EngineBenchmark(s, EngineAllTimeStatement); });

        TableReporter reporter({
            {"start-up, whole process (vs bare window)", "Startup/quorvane", "Startup/bare", 1.3, 0},
            {"search: all 32,767 patients", "Window/SearchAll", "Engine/SearchAll", 1.5, 0},
            {"search: a rare name (1 patient)", "Window/SearchRare", "Engine/SearchRare", 2, 50},
            {"log book of 2,000 visits (serial+Enter)", "Window/LogBook", "Engine/LogBook", 2, 0},
            {"one whole visit", "Window/Visit", "Engine/Visit", 2, 0},
            {"today's takings", "Window/Takings", "Engine/Takings", 2, 50},
            {"all-time statement, 100,000 visits", "Window/AllTime", "Engine/AllTime", 1.2, 0},
        });
        QStringList startUpNotes;
        if (startupRuns > 0)
            startUpNotes = MeasureStartUp(reporter, quorvane, bare, startupRuns);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();

        QVector<TableReporter::Memory> memory;
        if (!qEnvironmentVariableIsSet("KQ_BENCH_NO_MEMORY")) {
            const QVector<long> window = RunProbe(data, "window");
            const QVector<long> engine = RunProbe(data, "engine");
            memory = {{"after the search of all patients", window[0], engine[0], 60},
                      {"after search-all and the all-time statement", window[1], engine[1], 60}};
        }
        reporter.PrintTable(memory, notes + startUpNotes);
    } catch (const Failure &failure) {
        std::fprintf(stderr, "kq-bench: %s\n", qPrintable(failure.description()));
        return 1;
    }
    return 0;
}
