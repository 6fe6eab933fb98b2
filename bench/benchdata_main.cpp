// kq-benchdata PATH: writes the benchmark data set (32,767 patients, 100,000
// visits over ten years) to a new file. The same file on every run.
#include "benchdata.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2 || args[1].startsWith(u'-')) {
        std::fprintf(stderr, "Usage: kq-benchdata PATH\n");
        return 2;
    }
    QElapsedTimer timer;
    timer.start();
    if (const QString problem = benchdata::Generate(args[1]); !problem.isEmpty()) {
        std::fprintf(stderr, "kq-benchdata: %s\n", qPrintable(problem));
        return 1;
    }
    std::printf("Wrote %s: %d patients, %d visits from %s to %s (%.1f s).\n", qPrintable(args[1]),
                benchdata::Patients, benchdata::Visits, qPrintable(benchdata::FirstDay().toString(Qt::ISODate)),
                qPrintable(benchdata::LastDay().toString(Qt::ISODate)), timer.elapsed() / 1000.0);
    return 0;
}
