#include "core/practice/history.h"
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QSet>
#include <QSysInfo>
#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

namespace history {

namespace {

const QString Columns = QStringLiteral(
    "[Seq], [ChangedAt], [LocalTime], [TableName], [RowKey], [Action], [Before], [After], [Who], [Address], "
    "[Command], [Hash]");

QJsonObject ObjectOf(const QVariant &value)
{
    if (value.isNull())
        return {};
    // A row written on the file may hold a rare control character unescaped.
    QByteArray json = value.toString().toUtf8();
    for (qsizetype i = json.size() - 1; i >= 0; --i)
        if (uchar(json[i]) < 0x20)
            json.replace(i, 1, QStringLiteral("\\u%1").arg(int(uchar(json[i])), 4, 16, QLatin1Char('0')).toLatin1());
    return QJsonDocument::fromJson(json).object();
}

Entry EntryAt(const engine::Recordset &rs, int row)
{
    Entry e;
    e.seq = rs.Value(row, 0).toLongLong();
    e.changedAt = rs.Value(row, 1).toString();
    e.localTime = rs.Value(row, 2).toString();
    e.table = rs.Value(row, 3).toString();
    e.rowKey = rs.Value(row, 4).toLongLong();
    e.action = rs.Value(row, 5).toString();
    e.before = ObjectOf(rs.Value(row, 6));
    e.after = ObjectOf(rs.Value(row, 7));
    e.who = rs.Value(row, 8).toString();
    e.address = rs.Value(row, 9).toString();
    e.command = rs.Value(row, 10).toString();
    return e;
}

std::vector<Entry> Read(engine::Connection &connection, const QString &where, const QVariantList &params,
                        const QString &order = QStringLiteral("[Seq]"))
{
    auto rs = connection.OpenRecordset("SELECT " + Columns + " FROM [History]" + (where.isEmpty() ? "" : " WHERE " + where)
                                           + " ORDER BY " + order,
                                       params);
    std::vector<Entry> entries;
    entries.reserve(size_t(rs->RecordCount()));
    for (int row = 0; row < rs->RecordCount(); ++row)
        entries.push_back(EntryAt(*rs, row));
    return entries;
}

// A stored date from a JSON row: "yyyy-MM-dd", with " hh:mm:ss" or
// "Thh:mm:ss" (and a fraction) when it holds a time of day.
QVariant DateOf(const QJsonValue &value)
{
    if (!value.isString())
        return {};
    const QString text = value.toString().trimmed();
    if (text.size() <= 10)
        return QDate::fromString(text, Qt::ISODate);
    QString iso = text;
    iso[10] = u'T';
    QDateTime when = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!when.isValid())
        return {};
    return when;
}

QVariant NumberOf(const QJsonValue &value)
{
    return value.isDouble() ? QVariant(value.toDouble()) : QVariant();
}

QVariant WholeOf(const QJsonValue &value)
{
    return value.isDouble() ? QVariant(qint64(value.toDouble())) : QVariant();
}

QVariant TextOf(const QJsonValue &value)
{
    return value.isString() ? QVariant(value.toString()) : QVariant();
}

QVariant YesNoOf(const QJsonValue &value)
{
    return value.isBool() ? QVariant(value.toBool()) : QVariant();
}

// Runs a write and its check in one transaction.
template <typename Work> void InTransaction(engine::Connection &connection, Work work)
{
    connection.Execute(QStringLiteral("BEGIN"));
    try {
        work();
        connection.Execute(QStringLiteral("COMMIT"));
    } catch (...) {
        try {
            connection.Execute(QStringLiteral("ROLLBACK"));
        } catch (const Failure &) {
        }
        throw;
    }
}

// The file's signing and sealing functions.
struct Signature
{
    QByteArray who;
};

void HashFunction(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (int i = 0; i < argc; ++i) {
        if (i > 0)
            hash.addData(QByteArrayView("\x1f", 1));
        if (sqlite3_value_type(argv[i]) != SQLITE_NULL) {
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
    if (sqlite3_prepare_v2(db, "SELECT Hash IS NULL FROM main.History ORDER BY Seq DESC LIMIT 1", -1, &h, nullptr)
            == SQLITE_OK
        && sqlite3_step(h) == SQLITE_ROW)
        any = sqlite3_column_int(h, 0) != 0;
    sqlite3_finalize(h);
    return any;
}

} // namespace

QString Writer()
{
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
        ? connection.OpenRecordset(QStringLiteral("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = "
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
    const QByteArray script = ("BEGIN; " + engine::HistorySchemaSql() + " COMMIT;").toUtf8();
    if (sqlite3_exec(db, script.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        const QString error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw Failure(QStringLiteral("The history could not be added to the file: %1").arg(error));
    }
    if (ConnectFile(db) != SQLITE_OK)
        throw Failure(QStringLiteral("The history could not be set up: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))));
}

std::vector<Entry> DeletedVisits(engine::Connection &connection, int patientId)
{
    std::vector<Entry> deleted;
    QSet<qint64> seen;
    for (Entry &e : Read(connection,
                         QStringLiteral("[TableName] = 'LogBook' AND [Action] = 'delete' AND [RowKey] NOT IN "
                                        "(SELECT [id] FROM [LogBook])"),
                         {}, QStringLiteral("[Seq] DESC"))) {
        if (seen.contains(e.rowKey))
            continue;
        seen.insert(e.rowKey);
        if (e.before.value(QStringLiteral("PatientID")).toInteger(-1) == patientId)
            deleted.push_back(std::move(e));
    }
    return deleted;
}

std::vector<Entry> VisitHistory(engine::Connection &connection, qint64 visitId)
{
    return Read(connection, QStringLiteral("[TableName] = 'LogBook' AND [RowKey] = ?"), {visitId});
}

std::vector<Entry> Entries(engine::Connection &connection, const Filter &filter)
{
    if (filter.visit > 0)
        return VisitHistory(connection, filter.visit);
    QString where;
    QVariantList params;
    if (!filter.since.isEmpty()) {
        where = QStringLiteral("[ChangedAt] >= ?");
        params << filter.since;
    }
    std::vector<Entry> entries = Read(connection, where, params);
    if (filter.patient > 0) {
        // The patient's own row, and the visits that were the patient's before or after.
        std::erase_if(entries, [&](const Entry &e) {
            if (e.table == QLatin1String("PatientProfile"))
                return e.rowKey != filter.patient;
            const auto of = [&](const QJsonObject &row) {
                return row.value(QStringLiteral("PatientID")).toInteger(-1) == filter.patient;
            };
            return !of(e.before) && !of(e.after);
        });
    }
    return entries;
}

Entry LastDeletionOfVisit(engine::Connection &connection, qint64 visitId)
{
    auto rs = connection.OpenRecordset(QStringLiteral("SELECT COUNT(*) FROM [LogBook] WHERE [id] = ?"), {visitId});
    if (rs->Fields(0).toInt() > 0)
        throw Failure(QStringLiteral("Visit %1 is in the log book; there is nothing to restore.").arg(visitId));
    const std::vector<Entry> deletions = Read(
        connection, QStringLiteral("[TableName] = 'LogBook' AND [RowKey] = ? AND [Action] = 'delete'"), {visitId},
        QStringLiteral("[Seq] DESC"));
    if (deletions.empty())
        throw Failure(QStringLiteral("The history holds no deletion of visit %1.").arg(visitId));
    return deletions.front();
}

void RestoreVisit(engine::Connection &connection, const Entry &deletion)
{
    const QJsonObject &row = deletion.before;
    if (deletion.table != QLatin1String("LogBook") || deletion.action != QLatin1String("delete") || row.isEmpty())
        throw Failure(QStringLiteral("This history entry is not a deleted visit; nothing was restored."));
    const qint64 id = deletion.rowKey;
    try {
        InTransaction(connection, [&] {
            auto rs = connection.OpenRecordset(QStringLiteral("SELECT COUNT(*) FROM [LogBook] WHERE [id] = ?"), {id});
            if (rs->Fields(0).toInt() > 0)
                throw Failure(QStringLiteral("Visit %1 cannot be restored: a visit with that number is in the log book "
                                             "again. Nothing was restored.")
                                  .arg(id));
            connection.Execute(QStringLiteral("INSERT INTO [LogBook] ([id], [PatientID], [Dated], [Advices], [Status], "
                                              "[Amount]) VALUES (?, ?, ?, ?, ?, ?)"),
                               {id, WholeOf(row.value(QStringLiteral("PatientID"))),
                                DateOf(row.value(QStringLiteral("Dated"))), TextOf(row.value(QStringLiteral("Advices"))),
                                YesNoOf(row.value(QStringLiteral("Status"))),
                                NumberOf(row.value(QStringLiteral("Amount")))});
        });
    } catch (const engine::KeyTaken &) {
        throw Failure(QStringLiteral("Visit %1 cannot be restored: a visit with that number is in the log book again. "
                                     "Nothing was restored.")
                          .arg(id));
    } catch (const Failure &failure) {
        if (failure.description().startsWith(QStringLiteral("Visit ")))
            throw;
        throw Failure(QStringLiteral("Visit %1 could not be restored: %2").arg(id).arg(failure.description()));
    }
}

void UndeletePatient(engine::Connection &connection, int patientId)
{
    const std::vector<Entry> deletions = Read(
        connection, QStringLiteral("[TableName] = 'PatientProfile' AND [RowKey] = ? AND [Action] = 'delete'"),
        {patientId}, QStringLiteral("[Seq] DESC"));
    auto takenBy = [&]() -> QString {
        auto rs = connection.OpenRecordset(QStringLiteral("SELECT [PatientName] FROM [PatientProfile] WHERE [ID] = ?"),
                                           {patientId});
        if (rs->AtEnd())
            return {};
        const QString name = rs->Fields(0).toString();
        return name.isEmpty() ? QStringLiteral("a patient without a name") : name;
    };
    const QString taken = takenBy();
    if (!taken.isEmpty())
        throw Failure(QStringLiteral("Patient %1 cannot be restored: the serial is taken by %2.").arg(patientId).arg(taken));
    if (deletions.empty())
        throw Failure(QStringLiteral("The history holds no deletion of patient %1.").arg(patientId));
    const QJsonObject &row = deletions.front().before;
    auto value = [&](const char *column) { return row.value(QLatin1String(column)); };
    try {
        InTransaction(connection, [&] {
            if (const QString now = takenBy(); !now.isEmpty())
                throw Failure(
                    QStringLiteral("Patient %1 cannot be restored: the serial is taken by %2.").arg(patientId).arg(now));
            connection.Execute(QStringLiteral("INSERT INTO [PatientProfile] ([ID], [PatientName], [PatientFatherName], "
                                              "[Age], [Gender], [Married], [CellNo], [City]) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                               {patientId, TextOf(value("PatientName")), TextOf(value("PatientFatherName")),
                                NumberOf(value("Age")), YesNoOf(value("Gender")), YesNoOf(value("Married")),
                                NumberOf(value("CellNo")), TextOf(value("City"))});
        });
    } catch (const engine::KeyTaken &) {
        throw Failure(QStringLiteral("Patient %1 cannot be restored: the serial is taken by %2.")
                          .arg(patientId)
                          .arg(takenBy()));
    }
}

QPair<qint64, QString> Head(engine::Connection &connection)
{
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
    Verdict verdict;
    QString previous;
    // Read in slices, so that a long history does not sit in memory whole.
    qint64 after = 0;
    const int slice = 5000;
    for (;;) {
        auto rs = connection.OpenRecordset(
            QStringLiteral("SELECT %1 FROM [History] WHERE [Seq] > ? ORDER BY [Seq] LIMIT %2").arg(Columns).arg(slice),
            {after});
        const int count = rs->RecordCount();
        for (int row = 0; row < count; ++row) {
            ++verdict.rows;
            const qint64 seq = rs->Value(row, 0).toLongLong();
            after = seq;
            const QVariant stored = rs->Value(row, 11);
            if (stored.isNull()) {
                ++verdict.unsealed;
                previous.clear();
                continue;
            }
            QStringList texts;
            for (int c = 0; c < 11; ++c) {
                const QVariant v = rs->Value(row, c);
                texts << (v.isNull() ? QString()
                                     : (c == 0 || c == 4) ? QString::number(v.toLongLong()) : v.toString());
            }
            const QString hash = stored.toString();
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
        if (count < slice)
            break;
    }
    return verdict;
}

} // namespace history
