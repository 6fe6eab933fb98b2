// The engine's statement dialect (#date# literals, ? parameters, bracketed
// and quoted names, string literals, comments) through its public entry
// points: TranslateDateLiterals, and statements run on a real encrypted
// file with parameters of every kind. Input: one byte choosing the
// parameters, then the statement as UTF-8. Every statement is rolled back;
// SQLite's own work is bounded so that only the front end is under test.
#include "core/engine/engine.h"
#include "core/base/failure.h"
#include "fuzzinput.h"
#include <QDir>
#include <QTemporaryDir>
#include <sqlite3.h>

namespace {

bool g_harness = true; // the harness's own statements are always allowed

// Schema changes, attached files and settings stay out of reach; reading
// and writing rows (rolled back afterwards) are allowed.
int Authorize(void *, int action, const char *, const char *, const char *, const char *)
{
    if (g_harness)
        return SQLITE_OK;
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE: return SQLITE_OK;
    default: return SQLITE_DENY;
    }
}

int Bounded(void *steps)
{
    return ++*static_cast<int *>(steps) > 2000;
}

struct Database
{
    QTemporaryDir dir;
    engine::Connection connection;
    int steps = 0;

    Database()
    {
        const QString path = QDir(dir.path()).filePath("Main.mdb");
        engine::CreateDatabaseFile(path, QStringLiteral("fuzz-Pass1"));
        connection.OpenFile(path, QStringLiteral("fuzz-Pass1"));
        // Every input is rolled back: a journal on disk and its syncs would
        // cost more than the statement itself and test nothing here.
        connection.Execute("PRAGMA journal_mode = MEMORY");
        connection.Execute("PRAGMA synchronous = OFF");
        connection.Execute("INSERT INTO PatientProfile (ID, PatientName, Age, Gender) VALUES (1, 'A', 30, 1)");
        connection.Execute("INSERT INTO LogBook (PatientID, Dated, Advices, Status, Amount) "
                           "VALUES (1, '2014-03-23', 'REST', 0, 1.5)");
        sqlite3_set_authorizer(connection.Handle(), Authorize, nullptr);
        sqlite3_progress_handler(connection.Handle(), 100, Bounded, &steps);
    }
};

QVariant Parameter(int kind)
{
    switch (kind % 7) {
    case 0: return QVariant();
    case 1: return qint64(7);
    case 2: return 36.6;
    case 3: return QStringLiteral("O'BRIEN #1/2/2014# ? [x]");
    case 4: return QDate(2014, 3, 23);
    case 5: return QDateTime(QDate(2014, 3, 23), QTime(10, 30, 15));
    default: return true;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static Database *db = new Database;
    const QString sql = fuzz::Text(data + 1, size - 1);

    try {
        const QString rewritten = engine::TranslateDateLiterals(sql);
        // Only #...# literals and the words TRUE and FALSE are rewritten.
        if (!sql.contains(u'#') && !sql.contains(QLatin1String("true"), Qt::CaseInsensitive)
            && !sql.contains(QLatin1String("false"), Qt::CaseInsensitive))
            FUZZ_CHECK(rewritten == sql);
    } catch (const Failure &) {
    }

    QVariantList params;
    for (int i = 0; i < (data[0] & 3); ++i)
        params << Parameter((data[0] >> 2) + i);
    g_harness = true;
    db->connection.Execute("SAVEPOINT fuzz");
    g_harness = false;
    db->steps = 0;
    try {
        if (data[0] & 0x80)
            db->connection.Execute(sql, params);
        else
            db->connection.OpenRecordset(sql, params);
    } catch (const Failure &) {
    }
    g_harness = true;
    db->steps = 0;
    try {
        db->connection.Execute("ROLLBACK TO fuzz");
        db->connection.Execute("RELEASE fuzz");
    } catch (const Failure &) {
        // A statement the authorizer let through ended the transaction.
    }
    return 0;
}
