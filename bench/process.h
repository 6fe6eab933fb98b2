#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

namespace bench {

// One whole run of a program: its wall-clock time from start to exit and the
// CPU time (user and system) it used.
struct ProcessRun
{
    double wallMs = -1;
    double cpuMs = -1;
    QString error; // empty when it exited with status 0
};

// Starts the program on the offscreen platform with input on its standard
// input and waits for it to end.
ProcessRun RunProcess(const QString &program, const QStringList &arguments, const QByteArray &input);

// The whole start-up of the program beside the bare window, each run in
// turn so that both meet the same load; the first pair only warms the file
// cache. [0] is the program, [1] the bare window. error is set on a failed run.
struct StartUpRuns
{
    QVector<double> wall[2], cpu[2];
    QString error;
};
StartUpRuns MeasureStartUp(const QString &quorvane, const QString &bare, int runs);

double Median(QVector<double> values); // -1 when empty

// The median ms of runs timed calls after one that warms the page cache.
double MedianMs(const std::function<void()> &call, int runs);

} // namespace bench
