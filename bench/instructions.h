#pragma once
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>

// Instruction counts from valgrind's callgrind: what an action costs the
// processor, whatever else the machine is doing. Wall time on a shared
// machine waits for the processor on both sides alike and pulls every ratio
// towards 1; the counts do not.
namespace bench {

// Inside a process that callgrind runs with --collect-atstart=no and
// --instr-atstart=no (RunCounted does so).
bool UnderCallgrind();
// Instruments from here on; set-up before it runs at near full speed.
void StartInstrumenting();
// Runs act once uncounted (it warms SQLite's page cache and the window's
// fonts, as the timed runs are warmed), then once counted, and writes the
// count under name. Returns the count where the process may read its own
// files (KQ_CALLGRIND_OUT names callgrind's --callgrind-out-file), else -1.
double CountAction(const QString &name, const std::function<void()> &act);

struct Counts
{
    QMap<QString, double> instructions; // by name; "process" for a whole process
    QString error;                      // empty when the run went well
    bool leftOut = false;               // the page check ran and was left uncounted
};

// Runs program under callgrind at nice 10 with input on its standard input.
// wholeProcess counts every instruction from start to exit under the name
// "process" (its threads summed, the program's page check left out: see
// leftOut); otherwise only the actions CountAction named.
Counts RunCounted(const QString &program, const QStringList &arguments, const QByteArray &input, bool wholeProcess);

// The 1-minute load average, and whether it lets wall times be judged.
double LoadAverage();
inline bool QuietLoad(double load)
{
    return load >= 0 && load <= 1.0;
}

} // namespace bench
