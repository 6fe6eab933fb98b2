// kq-bench-server: the window actions' statements on a PostgreSQL server,
// through the engine beside plain libpq sending the very same statements
// with the same parameters; then saves per second from one and from two
// workstations (processes) at once.
//
//   kq-bench-server --data=PATH [--runs=N] [--saves=N]
//
// PATH is a data set kq-benchdata wrote; its rows are copied to a schema of
// their own on the server named by the KQ_TEST_PG_* variables (scripts/bench
// --server starts a throwaway server and sets them), as the tests make it;
// the schema and the program's role are dropped at the end.
#include "actions.h"
#include "instructions.h"
#include "benchdata.h"
#include "core/base/clock.h"
#include "core/base/failure.h"
#include "core/engine/libpq.h"
#include "core/practice/modmain.h"
#include "core/engine/pgbackend.h"
#include "process.h"
#include "support/testsupport.h"
#include "tools/servertasks.h"
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <cstdio>
#include <ctime>
#include <libpq-fe.h>
#include <vector>

namespace {

// ------------------------------------------------------- what the engine sends

// One statement as the engine handed it to libpq.
struct Sent
{
    QByteArray sql;
    bool withParams = false;
    std::vector<Oid> types;
    std::vector<QByteArray> values;
    std::vector<bool> nulls;
};

bool recording = false;
std::vector<Sent> *recorded = nullptr;

// The engine reaches libpq through pointers that it fills when it loads the
// library; the recording functions below take the engine's two that send
// statements, note what it sends while recording is on and pass every call
// on unchanged. The plain libpq side calls the library itself.
PGresult *RecordingExec(PGconn *conn, const char *query)
{
    if (recording && recorded)
        recorded->push_back({query, false, {}, {}, {}});
    return ::PQexec(conn, query);
}

PGresult *RecordingExecParams(PGconn *conn, const char *command, int nParams, const Oid *paramTypes,
                              const char *const *paramValues, const int *paramLengths, const int *paramFormats,
                              int resultFormat)
{
    if (recording && recorded) {
        Sent sent{command, true, {}, {}, {}};
        for (int i = 0; i < nParams; ++i) {
            sent.types.push_back(paramTypes ? paramTypes[i] : 0);
            sent.nulls.push_back(paramValues[i] == nullptr);
            sent.values.push_back(paramValues[i] ? QByteArray(paramValues[i]) : QByteArray());
        }
        recorded->push_back(std::move(sent));
    }
    return ::PQexecParams(conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat);
}

// Before the engine's first connection: its library loaded, and its two
// sending functions the recording ones.
void RecordWhatTheEngineSends()
{
    if (const auto missing = engine::libpq::Load())
        throw Failure(*missing);
    engine::libpq::PQexec = RecordingExec;
    engine::libpq::PQexecParams = RecordingExecParams;
}

} // namespace

namespace {

using bench::Median;
namespace server = testsupport::server;

constexpr int DefaultRuns = 15;
constexpr int DefaultSaves = 500;

QByteArray Utf8(const QString &text)
{
    return text.toUtf8();
}

// A plain libpq connection with the settings the engine connects with.
PGconn *PlainConnection(const engine::ServerSettings &s, const QString &password)
{
    const QByteArray options =
        "-c DateStyle=ISO,YMD -c TimeZone=UTC -c extra_float_digits=1 -c search_path=" + Utf8(s.schema);
    const QByteArray values[] = {
        Utf8(s.host),    QByteArray::number(s.port), Utf8(s.database), Utf8(s.user), Utf8(password),
        Utf8(s.sslMode), Utf8(s.sslRootCert),        "require",        options};
    const char *keys[] = {"host",    "port",        "dbname",          "user",    "password",
                          "sslmode", "sslrootcert", "channel_binding", "options", nullptr};
    const char *texts[10];
    for (int i = 0; i < 9; ++i)
        texts[i] = values[i].constData();
    texts[9] = nullptr;
    PGconn *conn = PQconnectdbParams(keys, texts, 0);
    if (PQstatus(conn) != CONNECTION_OK) {
        const QString why = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
        PQfinish(conn);
        throw Failure("plain libpq could not connect: " + why);
    }
    return conn;
}

volatile qint64 replaySink; // keeps the reads of the values

// Sends what the engine sent, in order, and reads every value of every row,
// as a caller that uses the rows must.
void Replay(PGconn *conn, const std::vector<Sent> &statements)
{
    for (const Sent &s : statements) {
        PGresult *result;
        if (s.withParams) {
            std::vector<const char *> values;
            for (size_t i = 0; i < s.values.size(); ++i)
                values.push_back(s.nulls[i] ? nullptr : s.values[i].constData());
            result = PQexecParams(conn, s.sql.constData(), int(values.size()), s.types.data(), values.data(), nullptr,
                                  nullptr, 0);
        } else {
            result = PQexec(conn, s.sql.constData());
        }
        const auto status = PQresultStatus(result);
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            const QString why = QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
            PQclear(result);
            throw Failure("plain libpq: " + why + " in " + QString::fromUtf8(s.sql));
        }
        qint64 bytes = 0;
        const int rows = PQntuples(result), columns = PQnfields(result);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                bytes += PQgetisnull(result, r, c) ? 0 : PQgetlength(result, r, c) + *PQgetvalue(result, r, c);
        PQclear(result);
        replaySink = bytes;
    }
}

double CpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Sample
{
    QVector<double> wall, cpu;
    void Time(const std::function<void()> &call)
    {
        QElapsedTimer timer;
        const double cpu0 = CpuMs();
        timer.start();
        call();
        wall << timer.nsecsElapsed() / 1e6;
        cpu << CpuMs() - cpu0;
    }
};

struct Action
{
    const char *name;
    std::function<void()> engine;
};

// Each action through the engine beside plain libpq, the two taking turns so
// that both meet the same load on the shared machine; one warming run each.
QVector<Action> ServerActions()
{
    return {
        {"search: all 32,767 patients", [] { bench::EngineSearch({}); }},
        {"log book of 2,000 visits", [] { bench::EngineLogBook(benchdata::BusyPatient); }},
        {"one whole visit (reads, save, reload)", [] { bench::EngineVisit(benchdata::BusyPatient); }},
        {"all-time statement, 100,000 visits", [] { bench::EngineAllTimeStatement(); }},
    };
}

void CompareActions(int runs)
{
    const QVector<Action> actions = ServerActions();
    PGconn *plain = PlainConnection(server::Program(), server::ProgramPassword());
    std::printf("\n%-40s %10s %10s %6s  %9s %9s %6s  %s\n", "action on the server (median)", "engine ms", "libpq ms",
                "ratio", "engine", "libpq", "ratio", "goal");
    std::printf("%-40s %10s %10s %6s  %9s %9s %6s\n", "", "wall", "wall", "", "CPU ms", "CPU ms", "CPU");
    std::printf("%s\n", QByteArray(108, '-').constData());
    QStringList notes;
    try {
        for (const Action &action : actions) {
            std::vector<Sent> statements;
            recorded = &statements;
            recording = true;
            action.engine(); // the recorded run also warms the server's cache
            recording = false;
            recorded = nullptr;
            QStringList shown;
            for (const Sent &s : statements)
                shown << QString::fromUtf8(s.sql).simplified().left(90);
            notes << QStringLiteral("%1: %2 statement(s): %3")
                         .arg(QLatin1String(action.name))
                         .arg(statements.size())
                         .arg(shown.join(QStringLiteral(" | ")));
            Replay(plain, statements);
            Sample engineSide, libpqSide;
            for (int i = 0; i < runs; ++i) {
                engineSide.Time(action.engine);
                libpqSide.Time([&] { Replay(plain, statements); });
            }
            const double e = Median(engineSide.wall), l = Median(libpqSide.wall);
            const double ec = Median(engineSide.cpu), lc = Median(libpqSide.cpu);
            // Wall time is judged only on a quiet machine; the counts (--count) always.
            const double load = bench::LoadAverage();
            std::printf("%-40s %10.2f %10.2f %6.2f  %9.2f %9.2f %6.2f  %s\n", action.name, e, l, e / l, ec, lc,
                        lc > 0 ? ec / lc : 0.0,
                        !bench::QuietLoad(load)
                            ? qPrintable(QStringLiteral("<= 1.5x: not judged (load %1)").arg(load, 0, 'f', 2))
                        : e <= 1.5 * l ? "<= 1.5x: met"
                                       : "<= 1.5x: MISSED");
            std::fflush(stdout);
        }
    } catch (...) {
        recording = false;
        recorded = nullptr;
        PQfinish(plain);
        throw;
    }
    PQfinish(plain);
    for (const QString &note : std::as_const(notes))
        std::printf("note: %s\n", qPrintable(note));
}

// --count, under callgrind (scripts/bench --server runs it so): the
// instructions of each action in this process, through the engine and
// through plain libpq; the server's own work is the same on both sides.
int CountActions()
{
    if (!bench::UnderCallgrind() || qEnvironmentVariableIsEmpty("KQ_CALLGRIND_OUT")) {
        std::fprintf(stderr, "kq-bench-server --count runs under callgrind with KQ_CALLGRIND_OUT set\n");
        return 2;
    }
    PGconn *plain = PlainConnection(server::Program(), server::ProgramPassword());
    std::printf("\n%-40s %10s %10s %6s  %s\n", "action on the server", "engine", "libpq", "ratio", "goal");
    std::printf("%-40s %10s %10s %6s\n", "", "M instr", "M instr", "instr");
    std::printf("%s\n", QByteArray(80, '-').constData());
    bench::StartInstrumenting();
    for (const Action &action : ServerActions()) {
        std::vector<Sent> statements;
        recorded = &statements;
        recording = true;
        action.engine();
        recording = false;
        recorded = nullptr;
        const double e = bench::CountAction(QStringLiteral("Engine/%1").arg(QLatin1String(action.name)), action.engine);
        const double l = bench::CountAction(QStringLiteral("libpq/%1").arg(QLatin1String(action.name)),
                                            [&] { Replay(plain, statements); });
        const bool met = e >= 0 && l > 0 && e <= 1.5 * l;
        std::printf("%-40s %10.2f %10.2f %6.2f  <= 1.5x: %s\n", action.name, e / 1e6, l / 1e6, l > 0 ? e / l : -1.0,
                    met ? "met" : "MISSED");
        std::fflush(stdout);
    }
    PQfinish(plain);
    std::printf("(instructions of this process alone, callgrind, after one uncounted run of each)\n");
    return 0;
}

// ------------------------------------------------------------ saves per second

const QString SavedVisit =
    QStringLiteral("INSERT INTO [LogBook] (PatientID, Dated, Advices, Status, Amount) VALUES (?, ?, ?, ?, ?)");

// --saver HOST PORT DATABASE ROOTCERT SCHEMA USER SAVES: one workstation.
// Reads the program's password from standard input, connects, says "ready",
// waits for a line that starts it, saves visits one by one through the
// engine and prints "saved failed first-ms last-ms" (ms since the epoch).
int Saver(const QStringList &args)
{
    engine::ServerSettings program;
    program.host = args.value(0);
    program.port = args.value(1).toInt();
    program.database = args.value(2);
    program.sslRootCert = args.value(3);
    program.schema = args.value(4);
    program.user = args.value(5);
    const int saves = args.value(6).toInt();
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return 2;
    const QString password = QString::fromUtf8(in.readLine()).trimmed();
    modMain::cnnMain.OpenServer(program, password);
    std::printf("ready\n");
    std::fflush(stdout);
    in.readLine(); // the start
    int saved = 0, failed = 0;
    const qint64 first = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < saves; ++i) {
        try {
            modMain::cnnMain.Execute(SavedVisit, {qint64(benchdata::BusyPatient), QDate(2025, 6, 30),
                                                  QStringLiteral("SAVED BY %1").arg(i), true, 500.0});
            ++saved;
        } catch (const Failure &) {
            ++failed;
        }
    }
    const qint64 last = QDateTime::currentMSecsSinceEpoch();
    modMain::cnnMain.Close();
    std::printf("%d %d %lld %lld\n", saved, failed, first, last);
    return 0;
}

struct SaveRun
{
    int saved = 0, failed = 0;
    double perSecond = 0;
};

// workstations processes save at the same moment, each started once all
// have connected; saves per second from the first save to the last.
SaveRun Workstations(int workstations, int saves)
{
    const engine::ServerSettings &program = server::Program();
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < workstations; ++i) {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QCoreApplication::applicationFilePath(),
                       {"--saver", program.host, QString::number(program.port), program.database, program.sslRootCert,
                        program.schema, program.user, QString::number(saves)});
        if (!process->waitForStarted())
            throw Failure("a workstation process did not start");
        process->write(Utf8(server::ProgramPassword() + '\n'));
        processes.push_back(std::move(process));
    }
    for (auto &process : processes)
        while (!process->canReadLine())
            if (!process->waitForReadyRead(60000))
                throw Failure("a workstation process did not connect");
    for (auto &process : processes) {
        if (process->readLine().trimmed() != "ready")
            throw Failure("a workstation process did not connect");
        process->write("go\n");
        process->closeWriteChannel();
    }
    SaveRun run;
    qint64 first = -1, last = -1;
    for (auto &process : processes) {
        process->waitForFinished(600000);
        const QList<QByteArray> fields = process->readAllStandardOutput().trimmed().split(' ');
        if (process->exitCode() != 0 || fields.size() != 4)
            throw Failure("a workstation process failed");
        run.saved += fields[0].toInt();
        run.failed += fields[1].toInt();
        first = first < 0 ? fields[2].toLongLong() : qMin(first, fields[2].toLongLong());
        last = qMax(last, fields[3].toLongLong());
    }
    run.perSecond = run.saved * 1000.0 / qMax<qint64>(1, last - first);
    return run;
}

void CompareSaves(int saves)
{
    std::printf("\n%-40s %10s %10s %10s\n", "saves of new visits (one run)", "saved", "failed", "saves/s");
    std::printf("%s\n", QByteArray(74, '-').constData());
    const SaveRun alone = Workstations(1, saves);
    std::printf("%-40s %10d %10d %10.0f\n", "one workstation alone", alone.saved, alone.failed, alone.perSecond);
    std::fflush(stdout);
    const SaveRun two = Workstations(2, saves);
    std::printf("%-40s %10d %10d %10.0f\n", "two workstations at the same moment", two.saved, two.failed, two.perSecond);
    std::printf("two together / one alone: %.2f\n", two.perSecond / alone.perSecond);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    try {
        if (args.value(0) == QLatin1String("--saver"))
            return Saver(args.mid(1));
        QString data;
        int runs = DefaultRuns, saves = DefaultSaves;
        const bool count = args.contains(QStringLiteral("--count"));
        for (const QString &arg : std::as_const(args)) {
            if (arg.startsWith("--data="))
                data = arg.mid(7);
            else if (arg.startsWith("--runs="))
                runs = qMax(1, arg.mid(7).toInt());
            else if (arg.startsWith("--saves="))
                saves = qMax(1, arg.mid(8).toInt());
        }
        if (data.isEmpty() || !QFile::exists(data) || qEnvironmentVariableIsEmpty("KQ_TEST_PG_HOST")) {
            std::fprintf(stderr, "Usage: kq-bench-server --data=PATH [--runs=N] [--saves=N] [--count]\n"
                                 "PATH: a data set written by kq-benchdata; the server: KQ_TEST_PG_HOST and the\n"
                                 "other KQ_TEST_PG_* variables (scripts/bench --server sets them).\n");
            return 2;
        }
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        base::SetTodayForTesting(benchdata::LastDay());
        RecordWhatTheEngineSends();
        // The tests' server: a schema and a program role of this process's
        // own, dropped when it ends.
        const engine::ServerSettings &owner = server::Owner();
        int status = 0;
        try {
            QElapsedTimer timer;
            timer.start();
            servertasks::Copied copied;
            if (const QString problem =
                    servertasks::CopyToServer(data, benchdata::Password, owner, server::OwnerPassword(), copied);
                !problem.isEmpty())
                throw Failure("copy to-server: " + problem);
            std::printf("Copied %lld patients and %lld visits to the server in %.1f s.\n", qint64(copied.patients),
                        qint64(copied.logs), timer.elapsed() / 1000.0);
            {
                engine::PgBackend admin(owner, server::OwnerPassword());
                admin.RunScript(QStringLiteral("ANALYZE"));
                // Saves per second hang on whether each commit waits for the disk.
                PGresult *shown = PQexec(admin.Raw(), "SELECT current_setting('server_version'), "
                                                      "current_setting('fsync'), "
                                                      "current_setting('synchronous_commit')");
                if (PQresultStatus(shown) == PGRES_TUPLES_OK)
                    std::printf("Server: PostgreSQL %s, fsync %s, synchronous_commit %s.\n", PQgetvalue(shown, 0, 0),
                                PQgetvalue(shown, 0, 1), PQgetvalue(shown, 0, 2));
                PQclear(shown);
            }
            modMain::cnnMain.OpenServer(server::Program(), server::ProgramPassword());
            if (count) {
                status = CountActions();
                modMain::cnnMain.Close();
                return status;
            }
            CompareActions(runs);
            modMain::cnnMain.Close();
            CompareSaves(saves);
        } catch (const Failure &failure) {
            std::fprintf(stderr, "kq-bench-server: %s\n", qPrintable(failure.description()));
            status = 1;
        }
        modMain::cnnMain.Close();
        return status;
    } catch (const Failure &failure) {
        std::fprintf(stderr, "kq-bench-server: %s\n", qPrintable(failure.description()));
        return 1;
    }
}
