#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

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

} // namespace bench
