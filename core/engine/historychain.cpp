/*
 * Chains the rows of the History table by hash and checks the chain again. On a SQLite file,
 * ConnectFile registers SQL functions and a temporary trigger, so that later inserts on that
 * connection are stamped and hashed inside the database; SetFileCommand swaps the text one of
 * those functions returns. Verify reads the rows back and recomputes their seals. The hash is
 * computed in two places, HashFunction for writing and RowHash for checking, and both must produce
 * the same bytes for the same row, or unchanged rows would be reported as broken.
 */
#include "historychain.h"
#include "schema.h"
#include <QCryptographicHash>
#include <QSysInfo>
#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

namespace historychain {

namespace {

// The file's signing and sealing functions.
struct Signature
{
    QByteArray who;
};

// A NULL argument adds no bytes but keeps its separator, so NULL and an empty text hash alike;
// Verify relies on this when it turns nulls into empty strings.
void HashFunction(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (int i = 0; i < argc; ++i) {
        if (i > 0)
            hash.addData(QByteArrayView("\x1f", 1));
        if (sqlite3_value_type(argv[i]) != SQLITE_NULL) {
            // The text is asked for first because that call turns a number into its digits; the
            // byte count after it is then the length of that text.
            const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[i]));
            hash.addData(QByteArrayView(text, sqlite3_value_bytes(argv[i])));
        }
    }
    const QByteArray hex = hash.result().toHex();
    sqlite3_result_text(context, hex.constData(), int(hex.size()), SQLITE_TRANSIENT);
}

void TextFunction(sqlite3_context *context, int, sqlite3_value **)
{
    const auto *text = static_cast<const QByteArray *>(sqlite3_user_data(context));
    if (!text || text->isEmpty())
        sqlite3_result_null(context);
    else
        sqlite3_result_text(context, text->constData(), int(text->size()), SQLITE_TRANSIENT);
}

int RegisterText(sqlite3 *db, const char *name, const QString &value)
{
    // SQLite owns the new QByteArray: it runs the deleter when the function is replaced, when the
    // connection closes and also when this registration fails.
    return sqlite3_create_function_v2(db, name, 0, SQLITE_UTF8, new QByteArray(value.toUtf8()), TextFunction, nullptr,
                                      nullptr, [](void *p) { delete static_cast<QByteArray *>(p); });
}

// Seals the rows after the newest sealed one, in Seq order, each on the row
// before it: found from the end of the table, so a save reads a row or two,
// however long the history. (A row another program wrote while the program
// had the file open, with a sealed row after it, stays unsealed, and
// --verify says so.)
const char *const SealSql =
    "UPDATE History SET Hash = history_hash("
    "coalesce((SELECT p.Hash FROM main.History AS p WHERE p.Seq < History.Seq ORDER BY p.Seq DESC LIMIT 1), ''), "
    "Seq, ChangedAt, LocalTime, TableName, RowKey, Action, Before, After, Who, Address, Command) "
    "WHERE Seq > coalesce((SELECT s.Seq FROM main.History AS s WHERE s.Hash IS NOT NULL ORDER BY s.Seq DESC LIMIT 1), 0) "
    "AND Hash IS NULL";

bool FileKeepsHistory(sqlite3 *db)
{
    sqlite3_stmt *h = nullptr;
    bool kept = false;
    // A failed prepare or step counts as no history. Naming main keeps a History table in an
    // attached database from counting.
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = 'History'", -1, &h,
                           nullptr)
            == SQLITE_OK
        && sqlite3_step(h) == SQLITE_ROW)
        kept = true;
    sqlite3_finalize(h);
    return kept;
}

bool Unsealed(sqlite3 *db)
{
    sqlite3_stmt *h = nullptr;
    bool any = false;
    // Looks at the newest row alone, in keeping with where SealSql starts. An empty table gives no
    // row and so nothing to seal.
    if (sqlite3_prepare_v2(db, "SELECT Hash IS NULL FROM main.History ORDER BY Seq DESC LIMIT 1", -1, &h, nullptr)
            == SQLITE_OK
        && sqlite3_step(h) == SQLITE_ROW)
        any = sqlite3_column_int(h, 0) != 0;
    sqlite3_finalize(h);
    return any;
}

} // namespace

QString Columns()
{
    // Verify reads these by position (0 is Seq, 4 RowKey, 11 Hash). The first eleven must stay in
    // the argument order of history_hash in SealSql and in the trigger.
    return QStringLiteral(
        "[Seq], [ChangedAt], [LocalTime], [TableName], [RowKey], [Action], [Before], [After], [Who], [Address], "
        "[Command], [Hash]");
}

QString Writer()
{
    // The account of the effective user is asked only when all three variables are empty.
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = qEnvironmentVariable("LOGNAME");
    if (user.isEmpty())
        user = qEnvironmentVariable("USERNAME");
    if (user.isEmpty())
        if (const passwd *account = getpwuid(geteuid()))
            user = QString::fromLocal8Bit(account->pw_name);
    QString host = QSysInfo::machineHostName();
    return (user.isEmpty() ? QStringLiteral("?") : user) + u'@' + (host.isEmpty() ? QStringLiteral("?") : host);
}

QString RowHash(const QString &previous, const QStringList &texts)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(previous.toUtf8());
    // The separator precedes the first text too, because previous stands where the SQL function
    // has its first argument. Without separators, "7", "a" and "7a", "" would hash alike.
    for (const QString &text : texts) {
        hash.addData(QByteArrayView("\x1f", 1));
        hash.addData(text.toUtf8());
    }
    return QString::fromLatin1(hash.result().toHex());
}

int ConnectFile(sqlite3 *db)
{
    if (!FileKeepsHistory(db))
        return SQLITE_OK;
    // Twelve arguments: the previous row's hash and the eleven columns before Hash. The trigger
    // below hashes history_who() and history_command() instead of NEW.Who and NEW.Command, because
    // NEW still holds the values from before its own update, and a seal over those would not fit
    // the stored row.
    int rc = sqlite3_create_function_v2(db, "history_hash", 12, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                        HashFunction, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = RegisterText(db, "history_who", Writer());
    if (rc == SQLITE_OK)
        rc = RegisterText(db, "history_command", QString());
    // The file's own triggers write each row as a stranger's; this
    // connection's say who it is and seal it, in the same transaction.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db,
                          QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS History_Sign AFTER INSERT ON main.History "
                                         "WHEN NEW.Hash IS NULL BEGIN "
                                         "UPDATE History SET Who = history_who(), Command = history_command(), "
                                         "Hash = history_hash(coalesce((SELECT p.Hash FROM main.History AS p "
                                         "WHERE p.Seq < NEW.Seq ORDER BY p.Seq DESC LIMIT 1), ''), NEW.Seq, "
                                         "NEW.ChangedAt, NEW.LocalTime, NEW.TableName, NEW.RowKey, NEW.Action, "
                                         "NEW.Before, NEW.After, history_who(), NEW.Address, history_command()) "
                                         "WHERE Seq = NEW.Seq; END;")
                              .toUtf8()
                              .constData(),
                          nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    // Rows another program wrote since are sealed now, as they are. A file
    // that cannot be written now (in use, damaged) has them sealed later.
    if (Unsealed(db))
        sqlite3_exec(db, SealSql, nullptr, nullptr, nullptr);
    return SQLITE_OK;
}

void SetFileCommand(sqlite3 *db, const QString &command)
{
    // The trigger calls the function by name, so the new text reaches the next insert without the
    // trigger being made again.
    if (FileKeepsHistory(db) && RegisterText(db, "history_command", command) != SQLITE_OK)
        throw Failure(QStringLiteral("The history could not be set up: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))));
}

void SetCommand(engine::Connection &connection, const QString &command)
{
    // The server's session carries it, set again on each new session.
    connection.SetCommandName(command);
    if (!connection.OnServer())
        SetFileCommand(connection.Handle(), command);
}

bool Kept(engine::Connection &connection)
{
    auto rs = connection.OnServer()
                  ? connection.OpenRecordset(
                      QStringLiteral("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = "
                                     "current_schema() AND table_name = 'History'"))
                  : connection.OpenRecordset(
                      QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'History'"));
    return rs->Fields(0).toInt() > 0;
}

void AddToFile(engine::Connection &connection)
{
    if (Kept(connection))
        return;
    sqlite3 *db = connection.Handle();
    // One transaction, so a schema that fails halfway leaves nothing in the file. BEGIN does not
    // nest: call this with no transaction open.
    const QByteArray script = ("BEGIN; " + engine::HistorySchemaSql() + " COMMIT;").toUtf8();
    if (sqlite3_exec(db, script.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        // Read before the ROLLBACK, which replaces the connection's error message.
        const QString error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw Failure(QStringLiteral("The history could not be added to the file: %1").arg(error));
    }
    // ConnectFile passes over a file without the table, so it has to run after the table exists,
    // or this connection's next rows would go unsigned.
    if (ConnectFile(db) != SQLITE_OK)
        throw Failure(QStringLiteral("The history could not be set up: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))));
}

QPair<qint64, QString> Head(engine::Connection &connection)
{
    // With no sealed row MAX gives NULL, which equals nothing, so the recordset is empty. Newer
    // rows still unsealed are passed over.
    auto rs = connection.OpenRecordset(
        QStringLiteral("SELECT [Seq], [Hash] FROM [History] WHERE [Seq] = (SELECT MAX([Seq]) FROM [History] WHERE "
                       "[Hash] IS NOT NULL)"));
    if (rs->AtEnd())
        return {0, QString()};
    return {rs->Fields(0).toLongLong(), rs->Fields(1).toString()};
}

bool InChain(engine::Connection &connection, qint64 seq, const QString &hash)
{
    auto rs = connection.OpenRecordset(QStringLiteral("SELECT [Hash] FROM [History] WHERE [Seq] = ?"), {seq});
    return !rs->AtEnd() && rs->Fields(0).toString() == hash;
}

Verdict Verify(engine::Connection &connection)
{
    // The walk goes on after a break, so rows and unsealed are full counts, while sealed,
    // newestSeq and newestHash stop before it. If the third of four sealed rows was altered, the
    // result is rows 4, sealed 2, firstBroken 3, newestSeq 2.
    Verdict verdict;
    QString previous;
    // Read in slices, so that a long history does not sit in memory whole.
    qint64 after = 0;
    const int slice = 5000;
    for (;;) {
        auto rs = connection.OpenRecordset(
            QStringLiteral("SELECT %1 FROM [History] WHERE [Seq] > ? ORDER BY [Seq] LIMIT %2").arg(Columns()).arg(slice),
            {after});
        const int count = rs->RecordCount();
        for (int row = 0; row < count; ++row) {
            ++verdict.rows;
            const qint64 seq = rs->Value(row, 0).toLongLong();
            // Set before the unsealed check, so that a slice ending in unsealed rows does not read
            // them again.
            after = seq;
            const QVariant stored = rs->Value(row, 11);
            if (stored.isNull()) {
                ++verdict.unsealed;
                // The SQL puts '' for a missing hash, so the next sealed row is checked against an
                // empty one.
                previous.clear();
                continue;
            }
            QStringList texts;
            for (int c = 0; c < 11; ++c) {
                const QVariant v = rs->Value(row, c);
                texts << (v.isNull() ? QString() : (c == 0 || c == 4) ? QString::number(v.toLongLong()) : v.toString());
            }
            const QString hash = stored.toString();
            // A removed row shows here too: with row 3 gone, row 4 is checked against row 2's hash
            // and does not fit.
            if (verdict.firstBroken == 0 && RowHash(previous, texts) != hash) {
                verdict.firstBroken = seq;
                verdict.why = QStringLiteral("its content or the row before it was changed after it was written");
            }
            if (verdict.firstBroken == 0) {
                ++verdict.sealed;
                verdict.newestSeq = seq;
                verdict.newestHash = hash;
            }
            previous = hash;
        }
        // A full slice may have more behind it: 10,000 rows take reads of 5000, 5000 and 0.
        if (count < slice)
            break;
    }
    return verdict;
}

} // namespace historychain
