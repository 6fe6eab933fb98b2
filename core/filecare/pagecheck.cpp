#include "pagecheck.h"
#include "core/engine/keyderivation.h"
#include "core/base/messages.h"
#include <QCoreApplication>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <mutex>
#include <sqlite3.h>
#include <thread>

namespace pagecheck {

namespace {

// Ends the program with this status once its event loop runs (the report
// may arrive while a window is still being built).
void ExitWhenRunning(int status)
{
    if (QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::exit(status);
    else
        QTimer::singleShot(10, QCoreApplication::instance(), [status] { ExitWhenRunning(status); });
}

class PageChecker : public QObject
{
public:
    static constexpr int StartDelayMs = 300;

    PageChecker(engine::Connection &main, std::function<void(const QString &)> done)
        : QObject(QCoreApplication::instance()), m_main(main), m_done(std::move(done))
    {
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &PageChecker::Stop);
        // The check starts once the windows have come up and had a moment
        // to paint, so that it takes neither the disk nor the second core
        // from them (its own key derivation alone costs tens of ms).
        QTimer::singleShot(StartDelayMs, this, [this] {
            if (!m_stopped)
                m_thread = std::thread([this, path = m_main.Path(), key = m_main.Key()]() mutable { Run(path, key); });
        });
    }
    ~PageChecker() override { Stop(); }

    // Stops a check still running (the program is ending) and waits for it.
    void Stop()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopped = true;
            if (m_db)
                sqlite3_interrupt(m_db);
        }
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    // Given the file's key, so that the check does not derive it again.
    void Run(const QString &path, QString &key)
    {
        const auto wipe = qScopeGuard([&key] { keyderivation::Wipe(key); });
        QString damage;
        try {
            engine::Connection check;
            check.OpenFile(path, key, engine::PageCheck::Later);
            // The check reads every page once: a small cache of its own.
            sqlite3_exec(check.Handle(), "PRAGMA cache_size = -1024;", nullptr, nullptr, nullptr);
            {
                const std::lock_guard lock(m_mutex);
                if (m_stopped)
                    return;
                m_db = check.Handle();
            }
            damage = check.CheckPages();
            const std::lock_guard lock(m_mutex);
            m_db = nullptr;
            if (m_stopped)
                return;
        } catch (const Failure &failure) {
            // The file opened a moment ago and cannot be read again now:
            // the same reason not to write to it.
            damage = failure.description();
        } catch (const std::exception &e) {
            damage = QString::fromUtf8(e.what());
        }
        QMetaObject::invokeMethod(
            this, [this, damage] { Report(damage); }, Qt::QueuedConnection);
    }

    void Report(const QString &damage)
    {
        if (m_thread.joinable())
            m_thread.join();
        if (!damage.isEmpty()) {
            const QString text =
                damage + QStringLiteral("\r\nNothing more can be saved to it: changes you make now will be refused.");
            m_main.RefuseWrites(text);
            base::MsgBox(text, QStringLiteral("Kestrune Quorvane"), base::MessageKind::Warning);
        }
        if (m_done)
            m_done(damage.isEmpty() ? QString() : m_main.WritesRefused());
        if (QCoreApplication::arguments().contains(QStringLiteral("--exit-when-checked")))
            ExitWhenRunning(damage.isEmpty() ? 0 : 1);
        deleteLater();
    }

    engine::Connection &m_main;
    std::function<void(const QString &)> m_done;
    std::thread m_thread;
    std::mutex m_mutex;
    sqlite3 *m_db = nullptr; // the check's connection while it reads
    bool m_stopped = false;
};

} // namespace

void CheckPagesLater(engine::Connection &connection, std::function<void(const QString &damage)> done)
{
    if (connection.OnServer()) {
        // The server checks its own pages; there is no file to read here.
        QTimer::singleShot(0, QCoreApplication::instance(), [done = std::move(done)] {
            if (done)
                done(QString());
            if (QCoreApplication::arguments().contains(QStringLiteral("--exit-when-checked")))
                ExitWhenRunning(0);
        });
        return;
    }
    new PageChecker(connection, std::move(done));
}

} // namespace pagecheck
