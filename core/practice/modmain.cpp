#include "modmain.h"
#include "core/base/clock.h"
#include "core/text/conversions.h"
#include "core/base/messages.h"

namespace modMain {

engine::Connection cnnMain;

namespace {

// The first column of the first row, as text; a missing row or a Null fails.
// loaded, when it holds no version yet, takes the row's.
QString FirstValueAsText(const QString &sql, const QVariantList &params = {}, engine::RowVersion *loaded = nullptr)
{
    auto rs = OpenRecordset(sql, params);
    const QString text = text::TextOf(rs->Fields(0));
    if (loaded && *loaded == 0)
        *loaded = rs->Version();
    return text;
}

// The first column of the first row, as text; nothing for no row or Null.
std::optional<QString> FirstValueIfAny(const QString &sql)
{
    auto rs = OpenRecordset(sql);
    if (rs->RecordCount() == 0)
        return std::nullopt;
    const QVariant value = rs->Fields(0);
    if (value.isNull())
        return std::nullopt;
    return text::TextOf(value);
}

QString ByIdSql(const QString &column, const QString &table, qint16 id)
{
    return "SELECT " + column + " FROM [" + table + "] WHERE id=" + QString::number(id);
}

// Reports a failed write the way the writing routines do. With keyTaken
// given, a key another record has already is not reported but told there.
bool RunWrite(const QString &sql, const QVariantList &params, const QString &failureText, bool *keyTaken = nullptr,
              engine::RowVersion *loaded = nullptr)
{
    try {
        cnnMain.Execute(sql, params, loaded);
        return true;
    } catch (const engine::KeyTaken &failure) {
        if (keyTaken) {
            *keyTaken = true;
            return false;
        }
        base::MsgBox(failureText + "\r\n" + failure.description(), "Error", base::MessageKind::Warning);
    } catch (const Failure &failure) {
        base::MsgBox(failureText + "\r\n" + failure.description(), "Error", base::MessageKind::Warning);
    } catch (const std::exception &e) {
        base::MsgBox(failureText + "\r\n" + QString::fromUtf8(e.what()), "Error", base::MessageKind::Warning);
    }
    return false;
}

} // namespace

std::unique_ptr<engine::Recordset> OpenRecordset(const QString &sql, const QVariantList &params)
{
    return cnnMain.OpenRecordset(sql, params);
}

QString LookupValue(const QString &expression, const QString &table)
{
    return FirstValueAsText("SELECT " + expression + " FROM [" + table + "]");
}

QString LookupValueById(const QString &column, const QString &table, qint16 id, engine::RowVersion *loaded)
{
    return FirstValueAsText(ByIdSql(column, table, id), {}, loaded);
}

std::optional<QString> FindValue(const QString &expression, const QString &table)
{
    return FirstValueIfAny("SELECT " + expression + " FROM [" + table + "]");
}

std::optional<QString> FindValueById(const QString &column, const QString &table, qint16 id)
{
    return FirstValueIfAny(ByIdSql(column, table, id));
}

QString LookupLogValue(const QString &column, const QString &id, const QVariant &dated, engine::RowVersion *loaded)
{
    // The id is the program's own decimal text; anything else would change the statement.
    bool isNumber = false;
    const qint64 value = id.toLongLong(&isNumber);
    if (!isNumber)
        throw Failure(QStringLiteral("The log entry id '%1' is not a whole number.").arg(id));
    return FirstValueAsText("SELECT " + column + " FROM [LogBook] WHERE id=" + QString::number(value) + " AND Dated=?",
                            {dated}, loaded);
}

bool CreateRecord(const QString &table, const QStringList &columns, const QVariantList &values)
{
    if (columns.size() != values.size()) {
        base::MsgBox("Error while creating new record.\r\nThe number of values does not match the number of columns.",
                     "Error", base::MessageKind::Warning);
        return false;
    }
    QStringList marks;
    for (qsizetype i = 0; i < columns.size(); ++i)
        marks << "?";
    const QString sql = "INSERT INTO [" + table + "] (" + columns.join(", ") + ") VALUES (" + marks.join(", ") + ")";
    return RunWrite(sql, values, "Error while creating new record.");
}

NewId CreateRecordWithNextId(const QString &table, const QStringList &columns, const QVariantList &values,
                             const std::function<void(qint16 id)> &trying)
{
    if (columns.size() != values.size()) {
        base::MsgBox("Error while creating new record.\r\nThe number of values does not match the number of columns.",
                     "Error", base::MessageKind::Warning);
        return {};
    }
    QStringList marks = {"?"};
    for (qsizetype i = 0; i < columns.size(); ++i)
        marks << "?";
    const QString sql = "INSERT INTO [" + table + "] (ID" + (columns.isEmpty() ? "" : ", " + columns.join(", "))
                        + ") VALUES (" + marks.join(", ") + ")";
    // Each clash means another workstation saved a row meanwhile, so this
    // ends; the bound only guards against a table that never answers alike.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // MAX of an empty table is Null: its first row gets 1.
        std::optional<QString> largest;
        try {
            largest = FindValue("MAX(id)", table);
        } catch (const Failure &failure) {
            if (!cnnMain.OnServer())
                throw;
            // A server gone before the save was sent: nothing was written.
            base::MsgBox("Error while creating new record.\r\n" + failure.description() + "\r\nNothing was written.",
                         "Error", base::MessageKind::Warning);
            return {};
        }
        const qint16 last = largest ? text::NumericValue16(*largest) : 0;
        if (last == 32767)
            return {std::nullopt, true};
        const qint16 id = qint16(last + 1);
        if (trying)
            trying(id);
        bool taken = false;
        if (RunWrite(sql, QVariantList{qint64(id)} + values, "Error while creating new record.", &taken))
            return {id, false};
        if (!taken)
            return {};
        // Taken a moment ago: the next one.
    }
    base::MsgBox("Error while creating new record.\r\nNo free number could be taken.", "Error",
                 base::MessageKind::Warning);
    return {};
}

bool UpdateRecord(const QString &table, const Assignments &assignments, qint32 id, engine::RowVersion *loaded)
{
    QStringList sets;
    QVariantList values;
    for (const auto &[column, value] : assignments) {
        sets << column + " = ?";
        values << value;
    }
    const QString sql = "UPDATE [" + table + "] SET " + sets.join(", ") + " WHERE id=" + QString::number(id);
    return RunWrite(sql, values, "Error while updating record.", nullptr, loaded);
}

bool WriteFailureToldWhole()
{
    return cnnMain.OnServer();
}

QString TodayReportCaption()
{
    // Every visit of the calendar day counts, those stored with a time of day too.
    const QDate today = base::Today();
    const QString sql = "SELECT SUM(Amount) from LOGBOOK WHERE Dated>=#" + today.toString(Qt::ISODate) + "# AND Dated<#"
                        + today.addDays(1).toString(Qt::ISODate) + "#";
    auto rs = OpenRecordset(sql);
    if (rs->RecordCount() == 0 || rs->Fields(0).isNull())
        return QStringLiteral("0000/=");
    return text::TextOf(rs->Fields(0)) + "/=";
}

} // namespace modMain
