/*
 * Builds tables of patients, log book entries and cash sums from database queries, and turns
 * tables into CSV text or files. Most queries pass through FromRecordset, which copies the named
 * columns into rows of raw values. Formatting waits until output, where CsvText and WriteCsv both
 * use PlainText for each cell and CsvRecord for each line. ParseCsv goes the other way, from CSV
 * text to lists of fields. No state is kept between calls.
 */
#include "exporting.h"
#include "conversions.h"
#include "modmain.h"
#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <cmath>

namespace exporting {

namespace {

// Rows between two progress calls, and so also the longest wait before a cancel takes effect.
constexpr qsizetype ProgressStep = 500;

// Headers and columns pair up by position: the first header stands over the first column, and so
// on. A change to one list needs the same change in the other.
Table FromRecordset(engine::Recordset &rs, const QString &title, const QStringList &headers,
                    const QStringList &columns)
{
    Table table{title, headers, {}};
    table.rows.reserve(rs.RecordCount());
    for (rs.MoveFirst(); !rs.AtEnd(); rs.MoveNext()) {
        QVariantList row;
        row.reserve(columns.size());
        for (const QString &column : columns)
            row << rs.Fields(column);
        table.rows << row;
    }
    return table;
}

// The query must return columns named Dated and SUMAMOUNT, since the rows are read by those names.
Table Statement(const QString &sql, const QVariantList &params, const QString &title)
{
    auto rs = modMain::OpenRecordset(sql, params);
    return FromRecordset(*rs, title, {"Dated", "Amount"}, {"Dated", "SUMAMOUNT"});
}

bool NeedsQuotes(const QString &field)
{
    // This must come first, as front() and back() need at least one character.
    if (field.isEmpty())
        return false;
    // Outer spaces are quoted too, so that a reader which trims bare fields keeps them.
    return field.contains(',') || field.contains('"') || field.contains('\n') || field.contains('\r')
        || field.front().isSpace() || field.back().isSpace();
}

} // namespace

QString PlainText(const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        return {};
    switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // A whole amount prints without a decimal part, 1500.0 as 1500, and the limit keeps the
        // cast well inside qint64. Other values get 15 significant digits, which hides binary
        // remainders: 0.1 + 0.2 prints as 0.3.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', 15);
    }
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Short:
        return QString::number(value.toLongLong());
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::QDate:
        return value.toDate().toString(Qt::ISODate);
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        // A date-time at midnight prints as the day alone, like a plain date.
        if (dt.time() == QTime(0, 0))
            return dt.date().toString(Qt::ISODate);
        return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    default:
        return value.toString();
    }
}

// Quotes inside a quoted field are doubled, so a"b is written as "a""b". The record includes its
// line end, so callers join records without adding one.
QString CsvRecord(const QStringList &fields)
{
    QStringList out;
    out.reserve(fields.size());
    for (const QString &field : fields) {
        if (NeedsQuotes(field))
            out << '"' + QString(field).replace('"', QStringLiteral("\"\"")) + '"';
        else
            out << field;
    }
    return out.join(',') + QStringLiteral("\r\n");
}

// Gives the same records as WriteCsv, but without the byte order mark.
QString CsvText(const Table &table)
{
    QString text = CsvRecord(table.headers);
    for (const QVariantList &row : table.rows) {
        QStringList fields;
        for (const QVariant &value : row)
            fields << PlainText(value);
        text += CsvRecord(fields);
    }
    return text;
}

// Returns empty text on success, Cancelled when the callback stops it, or else a message to show.
// QSaveFile writes to a temporary file that replaces the target only on commit, so a cancelled or
// failed export leaves an existing file as it was.
QString WriteCsv(const Table &table, const QString &path, const Progress &progress)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return "The file " + path + " could not be written: " + file.errorString();
    // The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding; ParseCsv
    // drops it again.
    file.write("\xEF\xBB\xBF");
    file.write(CsvRecord(table.headers).toUtf8());
    const qsizetype total = table.rows.size();
    for (qsizetype i = 0; i < total; ++i) {
        // With 1200 rows the callback runs at rows 0, 500 and 1000, and may stop the export each
        // time.
        if (progress && i % ProgressStep == 0 && !progress(i, total)) {
            file.cancelWriting();
            return Cancelled;
        }
        QStringList fields;
        for (const QVariant &value : table.rows[i])
            fields << PlainText(value);
        file.write(CsvRecord(fields).toUtf8());
    }
    // Reports completion; the answer is ignored, so the export can no longer be cancelled here.
    if (progress)
        progress(total, total);
    // The writes above are not checked one by one because commit also fails if an earlier write
    // did.
    if (!file.commit())
        return "The file " + path + " could not be written: " + file.errorString();
    return {};
}

// Reads one character at a time, with quoted telling whether commas and line breaks are data or
// separators. Records may differ in length, and a blank line gives a record with one empty field.
QVector<QStringList> ParseCsv(const QString &input)
{
    QString text = input;
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QVector<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    // True once the current record has a character. It separates a last line without a line end,
    // which must still be added, from text that ends just after one: "a\r\n" is one record and
    // "a\r\nb" is two.
    bool any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        any = true;
        if (quoted) {
            if (c == '"') {
                // Two quotes inside a quoted field stand for one; the second is skipped so that it
                // does not close the field.
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            record << field;
            field.clear();
        } else if (c == '\r' || c == '\n') {
            // CR followed by LF counts as one line end; either alone counts too.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            record << field;
            records << record;
            record.clear();
            field.clear();
            any = false;
        } else {
            field += c;
        }
    }
    if (any) {
        record << field;
        records << record;
    }
    return records;
}

// Both end dates are included, and a day without entries gets no row.
Table CashStatement(const QDate &from, const QDate &to)
{
    return Statement("SELECT Dated, SUM(Amount) AS SUMAMOUNT FROM [LogBook] WHERE Dated BETWEEN ? AND ? "
                     "GROUP BY Dated ORDER BY Dated",
                     {from, to}, "Cash Statements");
}

Table AllTimeCashStatement()
{
    return Statement("SELECT Dated, SUM(Amount) AS SUMAMOUNT FROM [LogBook] GROUP BY Dated ORDER BY Dated", {},
                     "Cash Statements");
}

// Nulls and rows too short for the column add nothing; columns count from 0.
double ColumnTotal(const Table &table, int column)
{
    double total = 0;
    for (const QVariantList &row : table.rows)
        if (column < row.size() && !row[column].isNull())
            total += row[column].toDouble();
    return total;
}

QString PatientDetails::GenderText() const
{
    // An unset gender stays blank; without this test it would read as Female.
    if (gender.isNull() || !gender.isValid())
        return {};
    return gender.toBool() ? QStringLiteral("Male") : QStringLiteral("Female");
}

// When no row matches, found keeps its default and only serial is filled in, so callers should
// test found first. Age and gender stay raw values, which lets a null be told from 0 or false.
PatientDetails ReadPatient(qint16 serial)
{
    PatientDetails details;
    details.serial = serial;
    auto rs = modMain::OpenRecordset("SELECT * FROM [PatientProfile] WHERE ID=?", {qint64(serial)});
    if (rs->RecordCount() == 0)
        return details;
    rs->MoveFirst();
    details.found = true;
    details.name = conv::CellText(rs->Fields("PatientName"));
    details.father = conv::CellText(rs->Fields("PatientFatherName"));
    details.city = conv::CellText(rs->Fields("City"));
    details.age = rs->Fields("Age");
    details.gender = rs->Fields("Gender");
    return details;
}

Table LogBook(qint16 serial)
{
    // The same query and order as the window's list.
    auto rs = modMain::OpenRecordset("SELECT * FROM [LogBook] WHERE PatientID=?", {qint64(serial)});
    Table table = FromRecordset(*rs, "Patient Log Book", {"ID", "Dated", "Advices", "Amount", "Status"},
                                {"ID", "Dated", "Advices", "Amount", "Status"});
    for (QVariantList &row : table.rows) {
        // Index 4 is Status in the column list above, so the two must change together. A null
        // status stays null and prints as an empty cell.
        QVariant &status = row[4];
        if (!status.isNull())
            status = status.toBool() ? QStringLiteral("Advised") : QStringLiteral("Pending");
    }
    return table;
}

// Without serials the whole register comes back in ID order. With them, the rows follow the given
// order, and an empty list gives headers alone.
Table Patients(const std::optional<QVector<qint64>> &serials)
{
    const QStringList columns = {"ID", "PatientName", "PatientFatherName", "Age", "Gender", "Married", "CellNo", "City"};
    const QStringList headers = {"Sr. No.", "Name", "Father name", "Age", "Gender", "Married", "Cell No.", "City"};
    if (!serials) {
        auto rs = modMain::OpenRecordset("SELECT * FROM [PatientProfile] ORDER BY ID");
        return FromRecordset(*rs, "Patients", headers, columns);
    }
    Table table{"Patients", headers, {}};
    // One read of the register, then the rows in the order the list shows them.
    auto rs = modMain::OpenRecordset("SELECT * FROM [PatientProfile]");
    // Keyed by the first cell, so ID must stay first in columns.
    QHash<qint64, QVariantList> byId;
    for (rs->MoveFirst(); !rs->AtEnd(); rs->MoveNext()) {
        QVariantList row;
        for (const QString &column : columns)
            row << rs->Fields(column);
        byId.insert(row[0].toLongLong(), row);
    }
    // A serial not in the register is skipped, and one given twice yields its row twice.
    for (const qint64 serial : *serials)
        if (byId.contains(serial))
            table.rows << byId.value(serial);
    return table;
}

} // namespace exporting
