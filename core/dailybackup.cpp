#include "dailybackup.h"
#include "backup.h"
#include "clock.h"
#include "messages.h"
#include "startup.h"
#include <QCoreApplication>
#include <QPointer>
#include <thread>

namespace dailybackup {

namespace {

struct Run
{
    backup::FileLock lock;
    std::thread copying;
};

Run &Current()
{
    static Run run;
    return run;
}

void Wait()
{
    if (Current().copying.joinable())
        Current().copying.join();
}

} // namespace

bool ProgramStarted(const engine::Connection &connection)
{
    // A server keeps its own copies (see the tool's backup command).
    if (connection.OnServer())
        return true;
    const QString path = connection.Path();
    if (const QString problem = Current().lock.Take(path, backup::FileLock::Shared); !problem.isEmpty()) {
        MsgBox(problem, QStringLiteral("Kestrune Quorvane"), MessageKind::Warning);
        return false;
    }
    Wait();
    const backup::Folders folders = backup::BackupFolders(path, startup::SettingsPath());
    Current().copying = std::thread([path, password = connection.Password(), folders, today = Today()] {
        const QString message = backup::MakeDailyCopies(path, password, folders, today);
        if (message.isEmpty() || !QCoreApplication::instance())
            return;
        // Shown on the window's thread, once the copy is done.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [message] { MsgBox(message, QStringLiteral("Kestrune Quorvane"), MessageKind::Warning); },
            Qt::QueuedConnection);
    });
    return true;
}

void ProgramClosing(const engine::Connection &connection)
{
    Wait();
    if (connection.OnServer())
        return;
    // A file found damaged is not copied over the backups as if it were good.
    if (connection.IsOpen() && connection.WritesRefused().isEmpty()) {
        const QString path = connection.Path();
        backup::MakeDailyCopies(path, connection.Password(), backup::BackupFolders(path, startup::SettingsPath()),
                                Today());
    }
    Current().lock.Release();
}

} // namespace dailybackup
