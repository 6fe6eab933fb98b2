#include "instructions.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>
#include <valgrind/callgrind.h>

namespace bench {

bool UnderCallgrind()
{
    return RUNNING_ON_VALGRIND != 0;
}

void StartInstrumenting()
{
    CALLGRIND_START_INSTRUMENTATION;
}

namespace {

void ReadPart(const QString &path, bool wholeProcess, Counts &counts);

} // namespace

double CountAction(const QString &name, const std::function<void()> &act)
{
    static int parts = 0;
    act();
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    act();
    CALLGRIND_TOGGLE_COLLECT;
    // Callgrind writes the part, numbered from 1, before the request returns.
    CALLGRIND_DUMP_STATS_AT(name.toUtf8().constData());
    ++parts;
    const QString out = qEnvironmentVariable("KQ_CALLGRIND_OUT");
    if (out.isEmpty())
        return -1;
    Counts counts;
    ReadPart(out + '.' + QString::number(parts), false, counts);
    return counts.instructions.value(name, -1);
}

namespace {

// One part file: the name its dump was given and its total; for a whole
// process, also whether the page check's thread ran in it.
void ReadPart(const QString &path, bool wholeProcess, Counts &counts)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    static const QByteArray Request = "desc: Trigger: Client Request: ";
    static const QByteArray End = "desc: Trigger: Program termination";
    QString name;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith(Request))
            name = QString::fromUtf8(line.mid(Request.size()));
        else if (line.startsWith(End))
            name = wholeProcess ? QStringLiteral("process") : QString();
        else if (line.startsWith("totals:") && !name.isEmpty())
            counts.instructions.insert(name, line.mid(7).trimmed().toDouble());
        else if (wholeProcess && line.startsWith("fn=std::thread::_State_impl<") && line.contains("PageChecker"))
            counts.leftOut = true; // the page check's thread ran here (its state's destructor is counted)
    }
}

} // namespace

Counts RunCounted(const QString &program, const QStringList &arguments, const QByteArray &input, bool wholeProcess)
{
    Counts counts;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        counts.error = QStringLiteral("no temporary folder for callgrind");
        return counts;
    }
    const QString out = dir.filePath(QStringLiteral("callgrind.out"));
    QStringList args{QStringLiteral("-n"),
                     QStringLiteral("10"),
                     QStringLiteral("valgrind"),
                     QStringLiteral("--tool=callgrind"),
                     QStringLiteral("--callgrind-out-file=") + out,
                     QStringLiteral("--dump-line=no"),
                     QStringLiteral("--compress-strings=no")};
    if (!wholeProcess)
        args << QStringLiteral("--collect-atstart=no") << QStringLiteral("--instr-atstart=no");
    else
        // A whole process, but for the program's page check: it starts 300 ms
        // after the start, once the window is up, so a run that ends when the
        // window is shown never reaches it; under callgrind's slowdown its
        // timer fires first. Its thread function is left uncounted (the toggle
        // turns collection off on its entry; it implies collecting from the
        // start off, so that is set again after it). Leaving out its whole
        // thread is wrong: valgrind gives a finished thread's number to the
        // next, so the same part also holds a lane of the key's derivation.
        args << QStringLiteral("--separate-threads=yes")
             << QStringLiteral("--toggle-collect=std::thread::_State_impl<std::thread::_Invoker<std::tuple<"
                               "*PageChecker*>::_M_run()")
             << QStringLiteral("--collect-atstart=yes");
    args << program << arguments;
    QProcess valgrind;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    valgrind.setProcessEnvironment(environment);
    valgrind.setProcessChannelMode(QProcess::SeparateChannels);
    valgrind.start(QStringLiteral("nice"), args);
    if (!valgrind.waitForStarted()) {
        counts.error = QStringLiteral("valgrind did not start (is it installed?)");
        return counts;
    }
    valgrind.write(input);
    valgrind.closeWriteChannel();
    valgrind.waitForFinished(-1);
    if (valgrind.exitStatus() != QProcess::NormalExit || valgrind.exitCode() != 0) {
        const QList<QByteArray> lines = valgrind.readAllStandardError().split('\n');
        counts.error = QStringLiteral("%1 under callgrind ended with status %2: %3")
                           .arg(QFileInfo(program).fileName())
                           .arg(valgrind.exitCode())
                           .arg(QString::fromLocal8Bit(lines.mid(qMax(0, int(lines.size()) - 6)).join('\n')).trimmed());
        return counts;
    }
    const QDir folder(dir.path());
    for (const QString &part : folder.entryList({QStringLiteral("callgrind.out*")}, QDir::Files)) {
        if (!wholeProcess) {
            ReadPart(folder.filePath(part), false, counts);
            continue;
        }
        Counts thread;
        ReadPart(folder.filePath(part), true, thread);
        counts.instructions["process"] += thread.instructions.value("process");
        counts.leftOut = counts.leftOut || thread.leftOut;
    }
    return counts;
}

double LoadAverage()
{
    double load[1] = {-1};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

} // namespace bench
