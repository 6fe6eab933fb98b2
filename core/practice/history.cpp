/*
 * Turns rows of [History] into Entry values and writes a deleted visit or patient back from the
 * JSON image kept in its deletion entry. Listings and restores alike fetch their entries through
 * Read, which maps each row with EntryAt. A restore takes the deletion's before image, checks that
 * the key is free and hands the image to InsertRow, with check and insert inside one InTransaction
 * so that a clash or a failed write leaves nothing behind. No state is kept between calls; the
 * caller's connection carries it all.
 */
#include "history.h"
#include "core/engine/historychain.h"
#include "core/engine/schema.h"
#include <QDateTime>
#include <QJsonDocument>
#include <QSet>

namespace history {

namespace {

// Null, and text that does not parse to a JSON object, both give an empty object. RestoreVisit
// relies on that to refuse an entry without a usable image.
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

// The indexes 0 to 10 follow the order of historychain::Columns(), which Read selects. A column
// moved or inserted there must be matched here, or fields silently take each other's values.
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

// where and order become part of the statement itself, so they must be fixed text; values from
// outside belong in params, one for each "?". Oldest first unless the caller passes another order.
std::vector<Entry> Read(engine::Connection &connection, const QString &where, const QVariantList &params,
                        const QString &order = QStringLiteral("[Seq]"))
{
    auto rs = connection.OpenRecordset("SELECT " + historychain::Columns() + " FROM [History]"
                                           + (where.isEmpty() ? "" : " WHERE " + where) + " ORDER BY " + order,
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
    // Anything but a JSON string, a missing column included, gives an empty value.
    if (!value.isString())
        return {};
    const QString text = value.toString().trimmed();
    if (text.size() <= 10)
        return QDate::fromString(text, Qt::ISODate);
    QString iso = text;
    // Puts both stored forms into the one the parser is given: "2024-03-05 14:30:00" becomes
    // "2024-03-05T14:30:00". Index 10 exists, since shorter texts have returned as plain dates.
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

// JSON numbers arrive as double, so a fraction is cut toward zero (12.9 gives 12) and whole
// numbers are exact only up to 2^53.
QVariant WholeOf(const QJsonValue &value)
{
    return value.isDouble() ? QVariant(qint64(value.toDouble())) : QVariant();
}

QVariant TextOf(const QJsonValue &value)
{
    return value.isString() ? QVariant(value.toString()) : QVariant();
}

// Only JSON true and false count; a number such as 1 gives an empty value, not yes.
QVariant YesNoOf(const QJsonValue &value)
{
    return value.isBool() ? QVariant(value.toBool()) : QVariant();
}

// Puts a row back as the history's JSON holds it, under its own key.
void InsertRow(engine::Connection &connection, const engine::TableDefinition &table, qint64 key, const QJsonObject &row)
{
    // The three lists grow together, one item per column of the table definition, so the n-th "?"
    // always meets the n-th value.
    QStringList columns, places;
    QVariantList values;
    for (const engine::Column &column : table.columns) {
        const QString name = QLatin1String(column.name);
        columns << u'[' + name + u']';
        places << QStringLiteral("?");
        // A column the image lacks comes back undefined, which the converters below turn into an
        // empty value. Names found only in the image are never looked up and so are dropped.
        const QJsonValue value = row.value(name);
        // The key comes from the caller, not from the image, so the row returns under the number
        // that was checked to be free.
        if (name == QLatin1String(table.key)) {
            values << key;
            continue;
        }
        switch (column.kind) {
        case engine::Kind::WholeNumber: values << WholeOf(value); break;
        case engine::Kind::Number: values << NumberOf(value); break;
        case engine::Kind::Date: values << DateOf(value); break;
        case engine::Kind::YesNo: values << YesNoOf(value); break;
        default: values << TextOf(value); break;
        }
    }
    connection.Execute(QStringLiteral("INSERT INTO [%1] (%2) VALUES (%3)")
                           .arg(QLatin1String(table.name), columns.join(QStringLiteral(", ")),
                                places.join(QStringLiteral(", "))),
                       values);
}

// Runs a write and its check in one transaction.
template <typename Work>
void InTransaction(engine::Connection &connection, Work work)
{
    // Stands outside the try: when BEGIN itself fails there is no transaction of ours to roll
    // back. COMMIT stands inside, so a failed commit is rolled back too.
    connection.Execute(QStringLiteral("BEGIN"));
    try {
        work();
        connection.Execute(QStringLiteral("COMMIT"));
    } catch (...) {
        // A failing ROLLBACK is swallowed so that the rethrow below still carries the first
        // failure, the one that tells the user what went wrong.
        try {
            connection.Execute(QStringLiteral("ROLLBACK"));
        } catch (const Failure &) {
        }
        throw;
    }
}

} // namespace

std::vector<Entry> DeletedVisits(engine::Connection &connection, int patientId)
{
    std::vector<Entry> deleted;
    // With the newest entries first, the first one met for a visit is its latest deletion; older
    // ones of the same visit are skipped.
    QSet<qint64> seen;
    for (Entry &e : Read(connection,
                         QStringLiteral("[TableName] = 'LogBook' AND [Action] = 'delete' AND [RowKey] NOT IN "
                                        "(SELECT [id] FROM [LogBook])"),
                         {}, QStringLiteral("[Seq] DESC"))) {
        if (seen.contains(e.rowKey))
            continue;
        // Marked before the patient is compared. A visit deleted under patient 5, restored, moved
        // to patient 7 and deleted again is listed for 7 only; the older entry must not bring it
        // back for 5.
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
    // A visit number wins: patient and since are then ignored.
    if (filter.visit > 0)
        return VisitHistory(connection, filter.visit);
    QString where;
    QVariantList params;
    if (!filter.since.isEmpty()) {
        where = QStringLiteral("[ChangedAt] >= ?");
        params << filter.since;
    }
    std::vector<Entry> entries = Read(connection, where, params);
    // Filtered here rather than in the query because a visit's PatientID lies inside the JSON
    // images. A visit moved from patient 5 to 7 shows for both; an image without the field counts
    // as -1 and matches neither.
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
    // Asked before the history, so a visit that was deleted and later restored is reported as
    // present instead of yielding its old deletion. COUNT(*) gives one row even for no match, so
    // Fields(0) can be read directly.
    auto rs = connection.OpenRecordset(QStringLiteral("SELECT COUNT(*) FROM [LogBook] WHERE [id] = ?"), {visitId});
    if (rs->Fields(0).toInt() > 0)
        throw Failure(QStringLiteral("Visit %1 is in the log book; there is nothing to restore.").arg(visitId));
    const std::vector<Entry> deletions =
        Read(connection, QStringLiteral("[TableName] = 'LogBook' AND [RowKey] = ? AND [Action] = 'delete'"), {visitId},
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
        // Whether the id is free is asked again here, since the entry may have been picked from a
        // list some time ago.
        InTransaction(connection, [&] {
            auto rs = connection.OpenRecordset(QStringLiteral("SELECT COUNT(*) FROM [LogBook] WHERE [id] = ?"), {id});
            if (rs->Fields(0).toInt() > 0)
                throw Failure(QStringLiteral("Visit %1 cannot be restored: a visit with that number is in the log book "
                                             "again. Nothing was restored.")
                                  .arg(id));
            InsertRow(connection, engine::LogBookTable(), id, row);
        });
    } catch (const engine::KeyTaken &) {
        // Reached when the count found the id free but the insert still met a row with it; the
        // user reads the same text as for the count.
        throw Failure(QStringLiteral("Visit %1 cannot be restored: a visit with that number is in the log book again. "
                                     "Nothing was restored.")
                          .arg(id));
    } catch (const Failure &failure) {
        // The opening "Visit " marks a message already written for the user, which passes
        // unchanged; other failures get the visit number put in front. The text thrown inside the
        // transaction must keep that opening.
        if (failure.description().startsWith(QStringLiteral("Visit ")))
            throw;
        throw Failure(QStringLiteral("Visit %1 could not be restored: %2").arg(id).arg(failure.description()));
    }
}

void UndeletePatient(engine::Connection &connection, int patientId)
{
    const std::vector<Entry> deletions =
        Read(connection, QStringLiteral("[TableName] = 'PatientProfile' AND [RowKey] = ? AND [Action] = 'delete'"),
             {patientId}, QStringLiteral("[Seq] DESC"));
    // An empty result means the serial is free, so a patient with an empty name must yield some
    // text, or the serial would look free.
    auto takenBy = [&]() -> QString {
        auto rs = connection.OpenRecordset(QStringLiteral("SELECT [PatientName] FROM [PatientProfile] WHERE [ID] = ?"),
                                           {patientId});
        if (rs->AtEnd())
            return {};
        const QString name = rs->Fields(0).toString();
        return name.isEmpty() ? QStringLiteral("a patient without a name") : name;
    };
    // Tested before the missing deletion: for a patient who is on record and was never deleted,
    // the message names the holder of the serial.
    const QString taken = takenBy();
    if (!taken.isEmpty())
        throw Failure(
            QStringLiteral("Patient %1 cannot be restored: the serial is taken by %2.").arg(patientId).arg(taken));
    if (deletions.empty())
        throw Failure(QStringLiteral("The history holds no deletion of patient %1.").arg(patientId));
    const QJsonObject &row = deletions.front().before;
    try {
        InTransaction(connection, [&] {
            // The first check ran outside the transaction; this one catches a patient saved under
            // the serial since then.
            if (const QString now = takenBy(); !now.isEmpty())
                throw Failure(
                    QStringLiteral("Patient %1 cannot be restored: the serial is taken by %2.").arg(patientId).arg(now));
            InsertRow(connection, engine::PatientProfileTable(), patientId, row);
        });
    } catch (const engine::KeyTaken &) {
        // By now the transaction is rolled back, so takenBy reads the name of whoever holds the
        // serial at this moment.
        throw Failure(
            QStringLiteral("Patient %1 cannot be restored: the serial is taken by %2.").arg(patientId).arg(takenBy()));
    }
}

} // namespace history
