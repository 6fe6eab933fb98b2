/*
 * Measures how the cost of a user action grows with the data. For one data set after another it
 * times the actions through their windows and on the engine alone, times the program's start-up
 * beside the raw window's, and has a child process count instructions. The result lists gain one
 * entry per data set, so the same index means the same data set in figures, startUp, visits,
 * counts and labels; inside a row the index is that of Actions(). When the last data set is done,
 * a table of wall times and one of instructions are printed, and the plot is drawn from the wall
 * times.
 */
#include "scale.h"
#include "actions.h"
#include "benchdata.h"
#include "core/engine/engine.h"
#include "core/base/failure.h"
#include "core/practice/modmain.h"
#include "instructions.h"
#include "process.h"
#include "windows/cash/frmCashStatements.h"
#include "windows/logbook/frmPatientLogBook.h"
#include "windows/main/frmMain.h"
#include "windows/patients/frmSearchPatient.h"
#include "workspace.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTextStream>
#include <cstdio>
#include <functional>

namespace bench {

namespace {

// The number of timed runs behind a median, for the window and the engine alike. The table's
// heading prints it, so a change here shows there too.
constexpr int Runs = 5;

// One pair of costs: milliseconds in the wall table, instruction counts in the callgrind table.
// For start-up, window is the whole program and engine the raw window.
struct Figures
{
    // Negative means not measured. The formatters turn it into a dash, while a real 0 remains a
    // figure.
    double window = -1;
    double engine = -1;
};

// Reads through modMain::cnnMain, so it needs a live Workspace and has to run before the
// connection is closed for the start-up runs.
qint64 CountOf(const char *table)
{
    return modMain::cnnMain.OpenRecordset(QStringLiteral("SELECT COUNT(*) FROM [%1]").arg(QLatin1String(table)))
        ->Fields(0)
        .toLongLong();
}

QString Thousands(qint64 n)
{
    QString text = QString::number(n);
    // Works from the right, so an inserted comma does not shift the places still to come: 1234567
    // has 7 digits, i is 4 and then 1, giving 1234,567 and then 1,234,567. The test i > 0 keeps
    // 100000 from getting a leading comma.
    for (qsizetype i = text.size() - 3; i > 0; i -= 3)
        text.insert(i, u',');
    return text;
}

// Leaves the figures in a .dat file beside the plot and pipes gnuplot a script that reads them
// back. A failure is reported on stderr and goes no further: the tables are printed by then and
// the exit status does not change.
void WritePlot(const QString &plot, const QVector<Action> &actions, const QVector<qint64> &visits,
               const QVector<QVector<Figures>> &figures, const QVector<Figures> &startUp)
{
    const QString data = plot + ".dat";
    QFile file(data);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(data));
        return;
    }
    QTextStream out(&file);
    // One row per data set: visits, then window and engine ms of each action.
    for (int s = 0; s < visits.size(); ++s) {
        out << visits[s];
        for (int a = 0; a < actions.size(); ++a)
            out << ' ' << figures[s][a].window << ' ' << figures[s][a].engine;
        // A start-up that was not measured goes out as -1, which has no place on a logarithmic
        // axis, so gnuplot leaves the point out.
        out << ' ' << startUp[s].window << ' ' << startUp[s].engine << '\n';
    }
    // QTextStream empties its buffer into the file when the device is about to close, so the rows
    // are complete before gnuplot reads them.
    file.close();
    QStringList names;
    for (const Action &action : actions)
        names << action.name;
    // Added last to match the last two columns of a row. The loop below runs over names, not
    // actions, and so draws start-up as well.
    names << QStringLiteral("start-up");
    QString script =
        QStringLiteral(
            "set terminal pngcairo size 1100,700 font 'DejaVu Sans,10'\n"
            "set output '%1'\n"
            "set title 'Cost of each action as the data grows (solid: through the window, dashed: the engine alone)'\n"
            "set logscale xy\nset xrange [7000:1500000]\nset xlabel 'visits in the file'\nset ylabel 'median ms'\n"
            "set key outside right\nset grid\nset xtics ('10,000' 10000, '100,000' 100000, '1,000,000' 1000000)\n"
            "plot ")
            .arg(plot);
    QStringList lines;
    for (int a = 0; a < names.size(); ++a) {
        // Column 1 holds the visits, so action a has its window figure in column 2 + 2a and its
        // engine figure in 3 + 2a: the third action (a = 2) reads columns 6 and 7.
        lines << QStringLiteral("'%1' using 1:%2 with linespoints lw 2 lc %3 dt 1 title \"%4\"")
                     .arg(data)
                     .arg(2 + 2 * a)
                     .arg(a + 1)
                     .arg(names[a]);
        // The same colour as the window's line, but dashed and without a title, so the key names
        // an action once.
        lines << QStringLiteral("'%1' using 1:%2 with linespoints lw 1 lc %3 dt 2 notitle").arg(data).arg(3 + 2 * a).arg(a + 1);
    }
    script += lines.join(QStringLiteral(", \\\n     ")) + '\n';
    QProcess gnuplot;
    gnuplot.start(QStringLiteral("gnuplot"), {});
    if (!gnuplot.waitForStarted()) {
        std::fprintf(stderr, "gnuplot did not start: no plot\n");
        return;
    }
    gnuplot.write(script.toUtf8());
    // gnuplot reads commands until its input ends; with the channel left open it would wait for
    // more and not exit.
    gnuplot.closeWriteChannel();
    gnuplot.waitForFinished(60000);
    if (gnuplot.exitCode() != 0)
        std::fprintf(stderr, "gnuplot: %s\n", gnuplot.readAllStandardError().constData());
    else
        std::printf("plot: %s (figures in %s)\n", qPrintable(plot), qPrintable(data));
}

} // namespace

// dataSets must not be empty, since growth is taken from the first and the last entry. With
// startupRuns at 0 the start-up row holds dashes.
int RunScale(const QStringList &dataSets, const QString &plot, int startupRuns)
{
    const QVector<Action> actions = Actions();
    QVector<QVector<Figures>> figures;
    QVector<Figures> startUp;
    QVector<qint64> visits;
    QVector<Counts> counts; // per data set, from a process of its own under callgrind
    QStringList labels;
    const QString bin = QCoreApplication::applicationDirPath();
    for (const QString &dataSet : dataSets) {
        MessageLog messages; // the visit's "created" box, a rare name's absence...
        // A new copy for each pass, removed at its end, so what the actions write does not reach
        // the data set or the next pass.
        Workspace workspace(dataSet);
        visits << CountOf("LogBook");
        labels << Thousands(CountOf("PatientProfile")) + " p / " + Thousands(visits.constLast()) + " v";
        std::fprintf(stderr, "scale: %s\n", qPrintable(labels.constLast()));
        QVector<Figures> row;
        for (const Action &action : actions) {
            Figures f;
            QWidget *window = action.open();
            // Opening and closing the window stay outside the measurement; MedianMs gets act()
            // alone, on one window for its runs.
            f.window = MedianMs([&] { action.act(window); }, Runs);
            CloseWindow(window);
            f.engine = MedianMs(action.engine, Runs);
            row << f;
        }
        figures << row;
        // The whole start-up beside the raw window, on this file.
        Figures s;
        if (startupRuns > 0) {
            // Both programs are copied beside this data set's Main.mdb, because the raw one looks
            // for the file in its own folder.
            const QString quorvane = QDir(workspace.Folder()).filePath("quorvane");
            const QString raw = QDir(workspace.Folder()).filePath("kq-bench-raw");
            QFile::copy(QDir(bin).filePath("quorvane"), quorvane);
            QFile::copy(QDir(bin).filePath("kq-bench-raw"), raw);
            for (const QString &program : {quorvane, raw})
                QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
            modMain::cnnMain.Close(); // the processes open the file themselves
            const StartUpRuns r = MeasureStartUp(quorvane, raw, startupRuns);
            // After an error s keeps its -1 pair, so the table shows dashes and not half a
            // measurement.
            if (!r.error.isEmpty())
                std::fprintf(stderr, "%s\n", qPrintable(r.error));
            else
                s = {Median(r.wall[0]), Median(r.wall[1])};
        }
        // Appended even when start-up was skipped or failed: WritePlot and the table index startUp
        // like visits.
        startUp << s;
        std::fprintf(stderr, "scale: instruction counts under callgrind...\n");
        // This executable runs itself again on the original data set, not on the workspace copy
        // that the timed actions have worked on.
        counts << RunCounted(QCoreApplication::applicationFilePath(),
                             {"--data=" + dataSet, QStringLiteral("--count-instructions")}, {}, false);
        if (!counts.constLast().error.isEmpty())
            std::fprintf(stderr, "%s\n", qPrintable(counts.constLast().error));
    }

    // Two decimals below 10, one from there on: 9.876 prints as 9.88, 12.34 as 12.3.
    auto ms = [](double v) { return v < 0 ? QStringLiteral("-") : QString::number(v, 'f', v < 10 ? 2 : 1); };
    auto ratio = [](double a, double b) {
        return a >= 0 && b > 0 ? QString::number(a / b, 'f', 2) : QStringLiteral("-");
    };
    std::printf("\nHow each action grows with the data (median wall ms of %d; window / engine = ratio)\n", Runs);
    std::printf("%-30s", "action");
    for (const QString &label : labels)
        std::printf(" | %-30s", qPrintable(label));
    std::printf(" | growth first->last: window, engine\n");
    std::printf("%s\n", QByteArray(32 + 33 * labels.size() + 36, '-').constData());
    // perSet has one entry per data set, in the order of the labels. Growth is last over first: 4
    // ms that became 40 ms prints as 10.00x.
    auto printRow = [&](const QString &name, const QVector<Figures> &perSet, const QString &second) {
        std::printf("%-30s", qPrintable(name));
        for (const Figures &f : perSet)
            std::printf(" | %9s %9s = %6s", qPrintable(ms(f.window)), qPrintable(ms(f.engine)),
                        qPrintable(ratio(f.window, f.engine)));
        const Figures &first = perSet.constFirst();
        const Figures &last = perSet.constLast();
        std::printf(" | %sx, %sx %s\n", qPrintable(ratio(last.window, first.window)),
                    qPrintable(ratio(last.engine, first.engine)), qPrintable(second));
    };
    for (int a = 0; a < actions.size(); ++a) {
        QVector<Figures> perSet;
        for (const QVector<Figures> &row : figures)
            perSet << row[a];
        // For example, a window going from 20 to 180 ms grows 9 times and an engine going from 10
        // to 80 ms 8 times; 9 is within 8 x 1.2 = 9.6, so the goal is met.
        const double windowGrowth = perSet.constLast().window / perSet.constFirst().window;
        const double engineGrowth = perSet.constLast().engine / perSet.constFirst().engine;
        // Grows no faster than its statement: within a fifth, or under 10 ms
        // where fixed costs of painting a window decide.
        const bool met = windowGrowth <= engineGrowth * 1.2 || perSet.constLast().window < 10;
        printRow(actions[a].name, perSet, met ? "met" : "FASTER than its statement");
    }
    printRow(QStringLiteral("start-up (vs raw window)"), startUp, QString());

    // The same on instruction counts, which the machine's load cannot bend.
    auto millions = [](double v) { return v < 0 ? QStringLiteral("-") : QString::number(v / 1e6, 'f', v < 1e7 ? 2 : 1); };
    std::printf("\nThe same in instructions (millions, callgrind; window / engine = ratio)\n");
    std::printf("%-30s", "action");
    for (const QString &label : labels)
        std::printf(" | %-30s", qPrintable(label));
    std::printf(" | growth first->last: window, engine\n");
    std::printf("%s\n", QByteArray(32 + 33 * labels.size() + 36, '-').constData());
    for (const Action &action : actions) {
        std::printf("%-30s", qPrintable(action.name));
        QVector<Figures> perSet;
        for (const Counts &c : counts) {
            // The counted process names its results Window/<id> and Engine/<id>. A name it did not
            // deliver becomes -1 and prints as a dash.
            const Figures f{c.instructions.value("Window/" + action.id, -1),
                            c.instructions.value("Engine/" + action.id, -1)};
            std::printf(" | %9s %9s = %6s", qPrintable(millions(f.window)), qPrintable(millions(f.engine)),
                        qPrintable(ratio(f.window, f.engine)));
            perSet << f;
        }
        const Figures &first = perSet.constFirst();
        const Figures &last = perSet.constLast();
        // The counts must be above 0 before they are divided. There is no allowance for small
        // figures here, unlike the 10 ms of the wall table.
        const bool met = first.window > 0 && first.engine > 0 && last.window > 0 && last.engine > 0
                         && last.window / first.window <= last.engine / first.engine * 1.2;
        std::printf(" | %sx, %sx %s\n", qPrintable(ratio(last.window, first.window)),
                    qPrintable(ratio(last.engine, first.engine)),
                    last.window < 0 || first.window < 0 ? "(not counted)"
                    : met                               ? "met"
                                                        : "FASTER than its statement");
    }
    if (!plot.isEmpty())
        WritePlot(plot, actions, visits, figures, startUp);
    return 0;
}

} // namespace bench
