// kq-benchdata PATH [PATIENTS VISITS]: writes the benchmark data set (by
// default 32,767 patients, 100,000 visits over ten years) to a new file. The
// same file on every run.
#include "benchdata.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    benchdata::Size size;
    if (args.size() == 4) {
        size.patients = args[2].toInt();
        size.visits = args[3].toInt();
    }
    if ((args.size() != 2 && args.size() != 4) || args[1].startsWith(u'-') || size.patients < 2 || size.patients > 32767
        || size.visits < 50) {
        std::fprintf(stderr, "Usage: kq-benchdata PATH [PATIENTS (2..32767) VISITS (50..)]\n");
        return 2;
    }
    QElapsedTimer timer;
    timer.start();
    if (const QString problem = benchdata::Generate(args[1], benchdata::Password, size); !problem.isEmpty()) {
        std::fprintf(stderr, "kq-benchdata: %s\n", qPrintable(problem));
        return 1;
    }
    std::printf("Wrote %s: %d patients, %d visits from %s to %s (%.1f s).\n", qPrintable(args[1]), size.patients,
                size.visits, qPrintable(benchdata::FirstDay().toString(Qt::ISODate)),
                qPrintable(benchdata::LastDay().toString(Qt::ISODate)), timer.elapsed() / 1000.0);
    return 0;
}
