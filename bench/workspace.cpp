/*
 * Sets up what a benchmark runs on, a temporary copy of the data set opened as modMain::cnnMain
 * with a pinned date and locale, and records the statements and message boxes of an action. The
 * connection, the message handler and the current log are shared by the whole process, so
 * StatementsOf needs the Workspace to be open. The memory figures come from Linux's /proc.
 */
#include "workspace.h"
#include "benchdata.h"
#include "core/base/clock.h"
#include "core/base/failure.h"
#include "core/base/messages.h"
#include "core/practice/modmain.h"
#include <QFile>
#include <QLocale>
#include <sqlite3.h>

namespace bench {

namespace {

// For SQLITE_TRACE_STMT the last argument is the statement's text; context is the list
// StatementsOf passed in.
int Trace(unsigned type, void *context, void *, void *sql)
{
    if (type == SQLITE_TRACE_STMT) {
        const QString text = QString::fromUtf8(static_cast<const char *>(sql));
        // Leave out a trigger's own lines and the engine's one-time reads of
        // the schema, which whichever side runs first pays for.
        if (!text.startsWith(QStringLiteral("--")) && !text.startsWith(QStringLiteral("PRAGMA table_info("))
            && text != QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"))
            static_cast<QStringList *>(context)->append(text);
    }
    return 0;
}

// The message handler captures nothing and finds its log through this pointer.
MessageLog *&CurrentLog()
{
    static MessageLog *log = nullptr;
    return log;
}

// The field includes its colon. A line such as "VmRSS:   5120 kB" gives 5120; -1 means that the
// file or the field was not found.
long StatusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace

Workspace::Workspace(const QString &dataSet)
{
    if (!m_dir.isValid())
        throw Failure(QStringLiteral("No temporary folder: %1").arg(m_dir.errorString()));
    if (!QFile::copy(dataSet, Path()))
        throw Failure(QStringLiteral("Could not copy %1 to %2.").arg(dataSet, Path()));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    base::SetTodayForTesting(benchdata::LastDay());
    // As the program opens it: without reading every page into the cache.
    modMain::cnnMain.OpenFile(Path(), benchdata::Password, engine::PageCheck::Later);
}

Workspace::~Workspace()
{
    // Closed here because m_dir removes the folder, and the open file with it, right after this
    // body.
    modMain::cnnMain.Close();
    base::SetTodayForTesting(std::nullopt);
}

QStringList StatementsOf(const std::function<void()> &action)
{
    QStringList statements;
    sqlite3 *db = modMain::cnnMain.Handle();
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, Trace, &statements);
    try {
        action();
    } catch (...) {
        // The trace holds the address of the local list, so it must be off before an exception
        // leaves this function.
        sqlite3_trace_v2(db, 0, nullptr, nullptr);
        throw;
    }
    sqlite3_trace_v2(db, 0, nullptr, nullptr);
    return statements;
}

MessageLog::MessageLog()
{
    CurrentLog() = this;
    m_previous = base::SetMessageHandler([](const QString &text, const QString &, base::MessageKind) {
        if (MessageLog *log = CurrentLog()) {
            log->texts << text;
            if (log->onMessage)
                log->onMessage(text);
        }
    });
}

MessageLog::~MessageLog()
{
    base::SetMessageHandler(std::move(m_previous));
    CurrentLog() = nullptr;
}

long PeakResidentKiB()
{
    return StatusKiB("VmHWM:");
}

long ResidentKiB()
{
    return StatusKiB("VmRSS:");
}

void ResetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5"); // VmHWM back to VmRSS
}

} // namespace bench
