#include "dailybackup.h"
#include "core/base/clock.h"
#include "core/engine/keyderivation.h"
#include "core/base/messages.h"
#include "core/base/paths.h"
#include "core/engine/historychain.h"
#include "reencryption.h"
#include "dailycopies.h"
#include "locks.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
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

void Show(const QString &message)
{
    base::MsgBox(message, QStringLiteral("Kestrune Quorvane"), base::MessageKind::Warning);
}

// A failure not yet seen is kept beside Main.mdb (the one folder the program
// must be able to write to; the backup folder may be the one that failed)
// until it has been shown, so that a program closed or killed before the
// message came up tells it at its next start.
QString UnseenPath(const QString &databasePath)
{
    return databasePath + QStringLiteral(".backup-failed");
}

void Remember(const QString &databasePath, const QString &unseen)
{
    QFile file(UnseenPath(databasePath));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(unseen.toUtf8());
}

void Forget(const QString &databasePath)
{
    QFile::remove(UnseenPath(databasePath));
}

QString Remembered(const QString &databasePath)
{
    QFile file(UnseenPath(databasePath));
    if (!base::NotAFile(file.fileName()).isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(64 * 1024)).trimmed();
}

// The names' dates follow the clock: a newest copy dated after today means
// the clock is behind (or was ahead when that copy was made).
void TellAWrongClock(const backup::Folders &folders, const QDate &today)
{
    const QDate newest = backup::NewestCopyDay(folders);
    if (!newest.isValid() || newest <= today)
        return;
    Show(QStringLiteral("This computer's date is %1, but the newest backup is dated %2. The computer's clock is "
                        "probably wrong: set the right date and time. Until then the daily backups are still made, "
                        "and the newest ones are kept.")
             .arg(today.toString(Qt::ISODate), newest.toString(Qt::ISODate)));
}

// A file of the old key derivation gets today's once the day's verified copy
// is made, with no other connection on it; its copies follow, so that the
// old password's cheap derivation opens none of them. Nothing is shown when
// it succeeds: closing takes a second or two longer, once.
void RaiseKeyDerivation(engine::Connection &connection, const backup::Folders &folders)
{
    // Called only once the day's copies passed their checks, which is the
    // copy to fall back on; today's name need not be the one it took.
    if (keyderivation::IsRawKey(connection.Key()))
        return;
    QString password = connection.Key();
    const QString shown = QDir::toNativeSeparators(connection.Path());
    QString problem;
    try {
        QString key = keyderivation::NewFileKey(password);
        connection.ChangeKey(key);
        keyderivation::Wipe(key);
        if (const QStringList failed = backup::ReencryptCopies(folders, password, connection.Key()); !failed.isEmpty())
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
        base::MsgBox(problem, QStringLiteral("Kestrune Quorvane"), base::MessageKind::Warning);
}

// A file made before the history gets it once, after the day's verified
// copy: no one has to run a command for it, and the copy made just before is
// the way back should adding it go wrong.
void AddHistory(engine::Connection &connection, const backup::Folders &folders)
{
    try {
        if (historychain::Kept(connection) || !connection.WritesRefused().isEmpty()
            || !QFileInfo::exists(QDir(folders.first).filePath(backup::DailyName(base::Today()))))
            return;
        historychain::AddToFile(connection);
    } catch (const Failure &failure) {
        base::MsgBox(QStringLiteral("%1 keeps no history of its changes for now: %2 The program tries again when it next "
                                    "closes.")
                         .arg(QDir::toNativeSeparators(connection.Path()), failure.description()),
                     QStringLiteral("Kestrune Quorvane"), base::MessageKind::Warning);
    }
}

} // namespace

bool ProgramStarted(engine::Connection &connection)
{
    // A server keeps its own copies (see the tool's backup command).
    if (connection.OnServer())
        return true;
    const QString path = connection.Path();
    if (const QString problem = Current().lock.Take(path, backup::FileLock::Shared); !problem.isEmpty()) {
        Show(problem);
        return false;
    }
    Wait();
    if (const QString unseen = Remembered(path); !unseen.isEmpty()) {
        Show(unseen);
        Forget(path);
    }
    const backup::Folders folders = backup::BackupFolders(path, base::SettingsPath());
    TellAWrongClock(folders, base::Today());
    AddHistory(connection, folders);
    Current().copying = std::thread([path, key = connection.Key(), folders, today = base::Today()] {
        const backup::DailyReport report = backup::MakeDailyCopiesReport(path, key, folders, today);
        if (!report.failures.isEmpty())
            Remember(path, report.Unseen());
        const QString message = report.Message();
        if (message.isEmpty() || !QCoreApplication::instance())
            return;
        // Shown on the window's thread, once the copy is done.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [message, path, failed = !report.failures.isEmpty()] {
                Show(message);
                if (failed)
                    Forget(path);
            },
            Qt::QueuedConnection);
    });
    return true;
}

bool ProgramClosing(engine::Connection &connection)
{
    Wait();
    if (connection.OnServer())
        return true;
    const QString path = connection.Path();
    bool good = true;
    // A file found damaged is not copied over the backups as if it were good.
    if (connection.IsOpen() && connection.WritesRefused().isEmpty()) {
        const backup::Folders folders = backup::BackupFolders(path, base::SettingsPath());
        const backup::DailyReport report = backup::MakeDailyCopiesReport(path, connection.Key(), folders, base::Today());
        if (report.failures.isEmpty()) {
            // The day has its copy now; an earlier failure no longer matters.
            Forget(path);
            RaiseKeyDerivation(connection, folders);
            AddHistory(connection, folders);
        } else {
            good = false;
            Remember(path, report.Unseen());
            Show(report.Message());
            Forget(path);
        }
    }
    // The start's failure, when its message never came up and nothing since has mended it.
    if (const QString unseen = Remembered(path); !unseen.isEmpty()) {
        good = false;
        Show(unseen);
        Forget(path);
    }
    Current().lock.Release();
    return good;
}

} // namespace dailybackup
