/*
 * Runs whole programs as child processes and takes medians of repeated timings. MeasureStartUp
 * runs two programs in alternating pairs through RunProcess, which feeds each child its input
 * through a pipe and collects its exit status and CPU use with wait4. A failed run comes back as
 * text in the error field, and it ends the series. Median reduces the samples to one figure, for
 * MedianMs here and for callers.
 */
#include "process.h"
#include "benchdata.h"
#include <algorithm>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryFile>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

double Ms(const timeval &t)
{
    return t.tv_sec * 1e3 + t.tv_usec / 1e3;
}

double NowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

} // namespace

ProcessRun RunProcess(const QString &program, const QStringList &arguments, const QByteArray &input)
{
    ProcessRun run;
    QTemporaryFile errors;
    if (!errors.open()) {
        run.error = "no temporary file";
        return run;
    }
    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> args{path};
    for (const QString &a : arguments)
        args.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    // These pointers reach into the strings in args, so args must not change or go away before
    // execv. They are made before the fork, leaving the child only system calls to make.
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    qputenv("QT_QPA_PLATFORM", "offscreen");

    int in[2];
    if (pipe(in) != 0) {
        run.error = "no pipe";
        return run;
    }
    const double start = NowMs();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(errors.handle(), 2);
        close(in[0]);
        // If the child kept its own copy of the write end, reading its standard input would never
        // reach end of file.
        close(in[1]);
        execv(path.constData(), argv.data());
        // Reached only when execv fails; the parent then reports status 127.
        _exit(127);
    }
    close(in[0]);
    if (pid < 0) {
        close(in[1]);
        run.error = "fork failed";
        return run;
    }
    [[maybe_unused]] const ssize_t written = write(in[1], input.constData(), size_t(input.size()));
    close(in[1]);
    int status = 0;
    rusage usage{};
    // Gives the usage of this one child, where getrusage would sum all children waited for so far.
    wait4(pid, &status, 0, &usage);
    run.wallMs = NowMs() - start;
    run.cpuMs = Ms(usage.ru_utime) + Ms(usage.ru_stime);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // The child wrote through a duplicate of this descriptor, which shares its file offset, so
        // reading must go back to the start.
        errors.seek(0);
        run.error = QStringLiteral("%1 ended with status %2: %3")
                        .arg(program)
                        .arg(WIFEXITED(status) ? WEXITSTATUS(status) : -1)
                        .arg(QString::fromLocal8Bit(errors.readAll()).trimmed());
    }
    return run;
}

StartUpRuns MeasureStartUp(const QString &quorvane, const QString &bare, int runs)
{
    StartUpRuns result;
    const QByteArray password = (benchdata::Password + "\n").toUtf8();
    const QStringList programArgs{"--password-stdin", "--messages-to-stderr", "--exit-when-shown"};
    // Round -1 runs the bare window first and is not recorded; round 0 starts with the program.
    for (int i = -1; i < runs; ++i) {
        // Each goes first in every other pair, so that neither always meets
        // the cache or the load the other leaves.
        for (const int which : {i % 2 == 0 ? 0 : 1, i % 2 == 0 ? 1 : 0}) {
            const ProcessRun run =
                which == 0 ? RunProcess(quorvane, programArgs, password) : RunProcess(bare, {}, password);
            if (!run.error.isEmpty()) {
                result.error = "start-up: " + run.error;
                return result;
            }
            if (i >= 0) {
                result.wall[which] << run.wallMs;
                result.cpu[which] << run.cpuMs;
            }
        }
    }
    return result;
}

double Median(QVector<double> v)
{
    std::sort(v.begin(), v.end());
    // An even count averages the middle two: 1, 2, 4, 9 gives 3.
    return v.isEmpty() ? -1.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double MedianMs(const std::function<void()> &call, int runs)
{
    call();
    QVector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        call();
        ms << timer.nsecsElapsed() / 1e6;
    }
    return Median(ms);
}

} // namespace bench
