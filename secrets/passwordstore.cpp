/*
 * Turns each read, write or delete of a password into one QtKeychain job: the caller's name
 * becomes a key, the job runs inside a local event loop, and its error code decides the return
 * value. Nothing is cached between calls.
 */
#include "passwordstore.h"
#include <QEventLoop>
#include <QFileInfo>
#include <qt6keychain/keychain.h>

namespace secrets {

namespace {

QString KeyFor(const QString &databasePath)
{
    // A server's password is kept under its own name (settings::ServerKey).
    if (databasePath.startsWith(QLatin1String("postgresql://")))
        return databasePath;
    return QFileInfo(databasePath).absoluteFilePath();
}

// Runs a keychain job to its end; the store answers asynchronously.
void RunToEnd(QKeychain::Job &job)
{
    // The job lives on the caller's stack, so the library must not delete it at its end; its error
    // and text are still read after the loop returns.
    job.setAutoDelete(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
}

} // namespace

QString ServiceName()
{
    return QStringLiteral("Kestrune Quorvane");
}

std::optional<QString> ReadPassword(const QString &databasePath)
{
    QKeychain::ReadPasswordJob job(ServiceName());
    // With the fallback off, a desktop without a store gives an error, not a password kept in
    // plain settings.
    job.setInsecureFallback(false);
    job.setKey(KeyFor(databasePath));
    RunToEnd(job);
    if (job.error() != QKeychain::NoError)
        return std::nullopt;
    return job.textData();
}

QString WritePassword(const QString &databasePath, const QString &password)
{
    QKeychain::WritePasswordJob job(ServiceName());
    job.setInsecureFallback(false);
    job.setKey(KeyFor(databasePath));
    job.setTextData(password);
    RunToEnd(job);
    return job.error() == QKeychain::NoError ? QString() : job.errorString();
}

QString DeletePassword(const QString &databasePath)
{
    QKeychain::DeletePasswordJob job(ServiceName());
    job.setInsecureFallback(false);
    job.setKey(KeyFor(databasePath));
    RunToEnd(job);
    if (job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound)
        return {};
    return job.errorString();
}

} // namespace secrets
