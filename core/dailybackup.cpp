#include "dailybackup.h"
#include "backup.h"
#include "clock.h"
#include "keyderivation.h"
#include "messages.h"
#include "startup.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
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

// A file of the old key derivation gets today's once the day's verified copy
// is made, with no other connection on it; its copies follow, so that the
// old password's cheap derivation opens none of them. Nothing is shown when
// it succeeds: closing takes a second or two longer, once.
void RaiseKeyDerivation(engine::Connection &connection, const backup::Folders &folders)
{
    if (keyderivation::IsRawKey(connection.Key())
        || !QFileInfo::exists(QDir(folders.first).filePath(backup::DailyName(Today()))))
        return;
    QString password = connection.Key();
    const QString shown = QDir::toNativeSeparators(connection.Path());
    QString problem;
    try {
        QString key = keyderivation::NewFileKey(password);
        connection.ChangeKey(key);
        keyderivation::Wipe(key);
        if (const QStringList failed = backup::ReencryptCopies(folders, password, connection.Key());
            !failed.isEmpty())
            problem = QStringLiteral("%1 now has a stronger key derivation, but these backup copies keep the old "
                                     "one:\r\n%2")
                          .arg(shown, failed.join(QStringLiteral("\r\n")));
    } catch (const Failure &failure) {
        problem = QStringLiteral("%1 keeps its old key derivation for now: %2 The program tries again when it "
                                 "next closes.")
                      .arg(shown, failure.description());
    }
    keyderivation::Wipe(password);
    if (!problem.isEmpty())
        MsgBox(problem, QStringLiteral("Kestrune Quorvane"), MessageKind::Warning);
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
    Current().copying = std::thread([path, key = connection.Key(), folders, today = Today()] {
        const QString message = backup::MakeDailyCopies(path, key, folders, today);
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

void ProgramClosing(engine::Connection &connection)
{
    Wait();
    if (connection.OnServer())
        return;
    // A file found damaged is not copied over the backups as if it were good.
    if (connection.IsOpen() && connection.WritesRefused().isEmpty()) {
        const QString path = connection.Path();
        const backup::Folders folders = backup::BackupFolders(path, startup::SettingsPath());
        backup::MakeDailyCopies(path, connection.Key(), folders, Today());
        RaiseKeyDerivation(connection, folders);
    }
    Current().lock.Release();
}

} // namespace dailybackup
