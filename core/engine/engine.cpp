/*
 * Passes statements, queries and page checks on to the single Backend a connection holds, which
 * OpenFile or OpenServer installs and Close drops. The key, path and refusal text belong to one
 * opening and go with it, while the command name stays and is handed to each new backend. With
 * nothing open, Execute and OpenRecordset throw, but CheckPages returns an empty text and Handle
 * returns null.
 */
#include "engine.h"
#include "backend.h"
#include "keyderivation.h"
#include "pgbackend.h"
#include "sqlitebackend.h"
#include <QDir>
#include <sqlite3.h>

namespace engine {

Connection::Connection() = default;

Connection::~Connection()
{
    Close();
}

void Connection::OpenFile(const QString &path, const QString &password, PageCheck check)
{
    Close();
    // Held locally until the check has passed: a throw destroys it and leaves the connection
    // closed, as Close left it.
    auto backend = std::make_unique<SqliteBackend>(path, password);
    // Every page is read once and checked (its authentication code and the
    // trees it belongs to), so that a damaged file is refused at the start
    // rather than part-way through the work. The pages stay in the cache.
    if (check == PageCheck::Now)
        if (const QString damage = backend->CheckPages(); !damage.isEmpty())
            throw OpenFailure(OpenFault::Other, damage);
    m_key = backend->Key();
    keyderivation::Lock(m_key);
    m_backend = std::move(backend);
    m_backend->SetCommandName(m_commandName);
    m_path = path;
}

void Connection::OpenServer(const ServerSettings &server, const QString &password)
{
    Close();
    m_backend = std::make_unique<PgBackend>(server, password);
    m_backend->SetCommandName(m_commandName);
    m_key = password;
    keyderivation::Lock(m_key);
    m_onServer = true;
}

void Connection::ChangeKey(const QString &key)
{
    sqlite3 *db = Handle();
    if (!db || m_onServer)
        throw Failure(QStringLiteral("No database file is open."));
    // Runs before m_key is touched, so that after a failure m_key still matches the file.
    if (keyderivation::ChangeKey(db, key) != SQLITE_OK)
        throw Failure(QStringLiteral("%1 could not be re-encrypted: %2")
                          .arg(QDir::toNativeSeparators(m_path), QString::fromUtf8(sqlite3_errmsg(db))));
    // The old key is overwritten in place first, since assignment alone would let go of its text
    // without erasing it.
    keyderivation::Unlock(m_key);
    keyderivation::Wipe(m_key);
    m_key = key;
    keyderivation::Lock(m_key);
}

void Connection::SetCommandName(const QString &name)
{
    m_commandName = name;
    if (m_backend)
        m_backend->SetCommandName(name);
}

QString Connection::CheckPages()
{
    return m_backend ? m_backend->CheckPages() : QString();
}

void Connection::RefuseWrites(const QString &description)
{
    // The description must not be empty, because Execute takes an empty text to mean that writes
    // are allowed.
    m_writesRefused = description;
    if (m_backend)
        m_backend->RefuseWrites();
}

void Connection::Close()
{
    m_backend.reset();
    m_path.clear();
    keyderivation::Unlock(m_key);
    keyderivation::Wipe(m_key);
    m_writesRefused.clear();
    m_onServer = false;
}

sqlite3 *Connection::Handle() const
{
    return m_backend ? m_backend->Handle() : nullptr;
}

int Connection::Execute(const QString &sql, const QVariantList &params, RowVersion *loaded)
{
    // Tested here and not in OpenRecordset, so a damaged file can still be queried.
    if (!m_writesRefused.isEmpty())
        throw Failure(m_writesRefused);
    if (!m_backend)
        throw Failure(QStringLiteral("The database is not open."));
    return loaded ? m_backend->ExecuteAsLoaded(sql, params, *loaded) : m_backend->Execute(sql, params);
}

std::unique_ptr<Recordset> Connection::OpenRecordset(const QString &sql, const QVariantList &params)
{
    if (!m_backend)
        throw Failure(QStringLiteral("The database is not open."));
    return m_backend->OpenRecordset(sql, params);
}

} // namespace engine
