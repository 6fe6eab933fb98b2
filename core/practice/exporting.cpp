/*
 * Reads patients, visits and cash sums into a Table and writes such a table as CSV or as a
 * spreadsheet; it also reads CSV back. The query functions fill the table through FromRecordset or
 * row by row, and the writers then work from the table alone, without the database. PlainText
 * gives the CSV its wording of a value, while the spreadsheet keeps numbers and dates as typed
 * cells. Writers return an empty text on success and build the new file under another name, so an
 * export that fails halfway does not leave a partial file under the chosen name.
 */
#include "exporting.h"
#include "core/text/conversions.h"
#include "modmain.h"
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cmath>
#include <memory>
#include <xlsxwriter.h>

namespace exporting {

namespace {

// Rows between two calls of the progress function. A cancel is noticed only at these calls, so a
// larger step makes it slower to answer.
constexpr qsizetype ProgressStep = 500;

// Headers are what the reader sees, columns the field names in the recordset; both must have the
// same order and length, as they are matched by position only.
Table FromRecordset(engine::Recordset &rs, const QString &title, const QStringList &headers, const QStringList &columns)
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

// The statement must return fields named Dated and SUMAMOUNT, whatever else it selects.
Table Statement(const QString &sql, const QVariantList &params, const QString &title)
{
    auto rs = modMain::OpenRecordset(sql, params);
    return FromRecordset(*rs, title, {"Dated", "Amount"}, {"Dated", "SUMAMOUNT"});
}

// Besides the separators, a space at either end calls for quotes, since some readers trim bare
// fields. The empty field is answered first because front() and back() need a character.
bool NeedsQuotes(const QString &field)
{
    if (field.isEmpty())
        return false;
    return field.contains(',') || field.contains('"') || field.contains('\n') || field.contains('\r')
           || field.front().isSpace() || field.back().isSpace();
}

} // namespace

// The wording does not depend on the user's locale: 1500.0 gives "1500", 12.5 gives "12.5", and a
// null gives an empty text.
QString PlainText(const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        return {};
    switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // The finite and size tests come before the cast, as a double outside the range of qint64
        // has no defined result. At 15 digits the other branch hides binary noise: 0.1 + 0.2 comes
        // out as "0.3".
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', 15);
    }
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Short: return QString::number(value.toLongLong());
    case QMetaType::Bool: return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::QDate: return value.toDate().toString(Qt::ISODate);
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        // Midnight is taken to mean a date without a time, so the time is left out.
        if (dt.time() == QTime(0, 0))
            return dt.date().toString(Qt::ISODate);
        return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    default: return value.toString();
    }
}

// Quotes inside a quoted field are doubled: the field 5" pipe, long becomes "5"" pipe, long". The
// record ends in CR LF, which ParseCsv takes as one line end.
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

// Builds the whole text in memory and without the byte order mark that WriteCsv puts first.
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

// QSaveFile writes to a temporary file and takes the path's name only at commit, so a cancel or an
// error leaves an earlier export untouched.
QString WriteCsv(const Table &table, const QString &path, const Progress &progress)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return "The file " + path + " could not be written: " + file.errorString();
    // The UTF-8 byte order mark tells spreadsheet programs the encoding; ParseCsv drops it again.
    file.write("\xEF\xBB\xBF");
    file.write(CsvRecord(table.headers).toUtf8());
    const qsizetype total = table.rows.size();
    for (qsizetype i = 0; i < total; ++i) {
        // Called first at row 0, so a cancel before the start writes no rows.
        if (progress && i % ProgressStep == 0 && !progress(i, total)) {
            file.cancelWriting();
            return Cancelled;
        }
        QStringList fields;
        for (const QVariant &value : table.rows[i])
            fields << PlainText(value);
        file.write(CsvRecord(fields).toUtf8());
    }
    // The closing call reports completion; its answer is ignored because all rows are written by
    // now.
    if (progress)
        progress(total, total);
    // The writes above are not checked one by one: QSaveFile remembers a failed write and commit
    // then returns false.
    if (!file.commit())
        return "The file " + path + " could not be written: " + file.errorString();
    return {};
}

// The write function gets the partial path and returns an empty text when the file is complete and
// closed. Any other answer removes the partial file and is passed on, with the old file still in
// place.
QString WriteThroughPart(const QString &path, const std::function<QString(const QString &partial)> &write)
{
    const QString partial = path + QStringLiteral(".part");
    QFile::remove(partial);
    const QString problem = write(partial);
    if (!problem.isEmpty()) {
        QFile::remove(partial);
        return problem;
    }
    // QFile::rename does not overwrite, so the old file has to go first, and does so only once the
    // new one is finished.
    QFile::remove(path);
    if (!QFile::rename(partial, path)) {
        QFile::remove(partial);
        return "The file " + path + " could not be written.";
    }
    return {};
}

namespace {

// The formats of one workbook, made once.
struct XlsxFormats
{
    // The workbook owns these formats and frees them with itself, so they must not be used after
    // it is closed.
    lxw_format *heading, *date, *dateTime, *whole, *total;
    explicit XlsxFormats(lxw_workbook *book)
        : heading(workbook_add_format(book)), date(workbook_add_format(book)), dateTime(workbook_add_format(book)),
          whole(workbook_add_format(book)), total(workbook_add_format(book))
    {
        format_set_bold(heading);
        format_set_bold(total);
        format_set_num_format(date, "yyyy-mm-dd");
        format_set_num_format(dateTime, "yyyy-mm-dd hh:mm:ss");
        format_set_num_format(whole, "0");
    }
};

// Milliseconds go into the seconds as a fraction: 5 s and 250 ms become 5.25.
lxw_datetime XlsxDateTime(const QDate &day, const QTime &time = QTime(0, 0))
{
    return lxw_datetime{day.year(),  day.month(),   day.day(),
                        time.hour(), time.minute(), time.second() + time.msec() / 1000.0};
}

// Picks the cell type by the value's own type, so that the spreadsheet can calculate and sort. A
// null writes nothing and counts as success, leaving the cell empty.
lxw_error WriteXlsxCell(lxw_worksheet *sheet, lxw_row_t row, lxw_col_t col, const QVariant &value,
                        const XlsxFormats &formats)
{
    if (value.isNull() || !value.isValid())
        return LXW_NO_ERROR;
    switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // A number cell cannot hold infinity or NaN, so these are written as text.
        if (!std::isfinite(d))
            return worksheet_write_string(sheet, row, col, PlainText(value).toUtf8().constData(), nullptr);
        return worksheet_write_number(sheet, row, col, d, nullptr);
    }
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Short: return worksheet_write_number(sheet, row, col, double(value.toLongLong()), formats.whole);
    case QMetaType::Bool: return worksheet_write_boolean(sheet, row, col, value.toBool(), nullptr);
    case QMetaType::QDate: {
        lxw_datetime day = XlsxDateTime(value.toDate());
        return worksheet_write_datetime(sheet, row, col, &day, formats.date);
    }
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        lxw_datetime when = XlsxDateTime(dt.date(), dt.time());
        // Midnight shows as a bare date, as in PlainText.
        return worksheet_write_datetime(sheet, row, col, &when,
                                        dt.time() == QTime(0, 0) ? formats.date : formats.dateTime);
    }
    default: {
        // A text stays a text, "=SUM(...)" included. A line break in a cell
        // is a bare LF; a CR would be kept as the escape "_x000D_", which
        // not every reader turns back.
        QString text = value.toString();
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace('\r', '\n');
        return worksheet_write_string(sheet, row, col, text.toUtf8().constData(), nullptr);
    }
    }
}

// Column 0 gives "A" and 26 gives "AA". The buffer has room to spare, since a sheet's last column
// has three letters.
QString ColumnName(int column)
{
    char name[8] = {};
    lxw_col_to_name(name, lxw_col_t(column), 0);
    return QString::fromLatin1(name);
}

// Rows count from 1 for the data, with 0 for the headings; the number appears only in the message
// about a text that is too long.
QString XlsxProblem(const QString &path, lxw_error error, qsizetype row = -1)
{
    if (error == LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED)
        return QStringLiteral("Row %1 has a text longer than a spreadsheet cell holds (32767 characters); "
                              "export it as CSV or PDF.")
            .arg(row);
    return "The file " + path + " could not be written: " + QString::fromUtf8(lxw_strerror(error));
}

} // namespace

QString WriteXlsx(const Table &table, const QString &path, const Progress &progress)
{
    const qsizetype total = table.rows.size();
    // The headings, the rows and the total in one sheet.
    if (total + 2 > LXW_ROW_MAX)
        return QStringLiteral("%1 rows are more than a spreadsheet holds; export them as CSV.").arg(total);
    // The inner function must close the workbook before it returns success, because
    // WriteThroughPart renames the file straight afterwards.
    return WriteThroughPart(path, [&](const QString &partial) -> QString {
        const QByteArray file = partial.toUtf8();
        const QByteArray folder = QFileInfo(partial).absolutePath().toUtf8();
        lxw_workbook_options options{};
        // In this mode a row is flushed once a later one is begun, so cells must be written from
        // the top down: headings, rows, total.
        options.constant_memory = LXW_TRUE; // rows go to the file as written
        // Temporary files go to the target's folder instead of the system's.
        options.tmpdir = const_cast<char *>(folder.constData());
        options.use_zip64 = LXW_TRUE;
        lxw_workbook *book = workbook_new_opt(file.constData(), &options);
        if (!book)
            return "The file " + path + " could not be written.";
        // Frees the workbook on each early return below; the normal path releases it to
        // workbook_close.
        std::unique_ptr<lxw_workbook, void (*)(lxw_workbook *)> open(book, lxw_workbook_free);
        const XlsxFormats formats(book);
        // A sheet name may have at most 31 characters.
        lxw_worksheet *sheet = workbook_add_worksheet(book, table.title.left(31).toUtf8().constData());
        if (!sheet)
            return "The file " + path + " could not be written.";
        // Widths start at 10 and grow to the longest text plus 2. Only the first 200 rows are
        // measured, and a value counts for at most 60: 30 characters give 32, 500 give 60.
        QVector<qsizetype> widths(table.headers.size(), 10);
        for (int c = 0; c < table.headers.size(); ++c) {
            widths[c] = std::max<qsizetype>(widths[c], table.headers[c].size() + 2);
            for (qsizetype r = 0; r < std::min<qsizetype>(total, 200); ++r)
                widths[c] = std::max(widths[c], std::min<qsizetype>(PlainText(table.rows[r].value(c)).size() + 2, 60));
            worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), double(widths[c]), nullptr);
        }
        worksheet_freeze_panes(sheet, 1, 0);
        for (int c = 0; c < table.headers.size(); ++c)
            if (const lxw_error e = worksheet_write_string(sheet, 0, lxw_col_t(c),
                                                           table.headers[c].toUtf8().constData(), formats.heading))
                return XlsxProblem(path, e, 0);
        // Data row i lands in sheet row i + 1, as row 0 holds the headings.
        for (qsizetype i = 0; i < total; ++i) {
            if (progress && i % ProgressStep == 0 && !progress(i, total))
                return Cancelled;
            const QVariantList &row = table.rows[i];
            for (int c = 0; c < row.size(); ++c)
                if (const lxw_error e = WriteXlsxCell(sheet, lxw_row_t(i + 1), lxw_col_t(c), row[c], formats))
                    return XlsxProblem(path, e, i + 1);
        }
        // A negative totalColumn means the table has no total.
        if (table.totalColumn >= 0) {
            const lxw_row_t at = lxw_row_t(total + 1);
            // With the total in the first column there is no cell left for the label.
            if (table.totalColumn > 0)
                worksheet_write_string(sheet, at, 0, "Total", formats.total);
            // Formulas count rows from 1: three data rows with the total in column 1 give
            // =SUM(B2:B4), placed in B5. With no rows the range would be B2:B1 and take in the
            // formula's own cell B2, hence the plain =0.
            const QString column = ColumnName(table.totalColumn);
            // The formula is kept with its value, for readers that do not calculate.
            const QString formula =
                total > 0 ? QStringLiteral("=SUM(%1%2:%1%3)").arg(column).arg(2).arg(total + 1) : QStringLiteral("=0");
            worksheet_write_formula_num(sheet, at, lxw_col_t(table.totalColumn), formula.toUtf8().constData(),
                                        formats.total, ColumnTotal(table, table.totalColumn));
        }
        if (progress)
            progress(total, total);
        // workbook_close writes the file and frees the workbook even when it fails, so the guard
        // must let go first or it would be freed twice.
        const lxw_error closed = workbook_close(open.release());
        return closed == LXW_NO_ERROR ? QString() : XlsxProblem(path, closed);
    });
}

// Reads back what CsvRecord writes and also accepts a bare CR or LF as line end. Inside quotes,
// commas and line breaks belong to the field. A quote that is never closed takes the rest of the
// text into its field, and a blank line gives a record with one empty field.
QVector<QStringList> ParseCsv(const QString &input)
{
    QString text = input;
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QVector<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    // Tells whether anything was read since the last line end: a final line break then adds no
    // empty record, while a last line without one is still kept.
    bool any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        any = true;
        if (quoted) {
            if (c == '"') {
                // A doubled quote stands for one quote character; the second is skipped so that it
                // does not end the field.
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

Table CashStatement(const QDate &from, const QDate &to)
{
    // Up to the start of the day after: a visit stored with its time of day
    // on the last day is in the range, as the cash window lists it.
    Table table = Statement("SELECT Dated, SUM(Amount) AS SUMAMOUNT FROM [LogBook] WHERE Dated >= ? AND Dated < ? "
                            "GROUP BY Dated ORDER BY Dated",
                            {from, to.addDays(1)}, "Cash Statements");
    // Sums Amount, the second of the two columns that Statement sets.
    table.totalColumn = 1;
    return table;
}

Table AllTimeCashStatement()
{
    Table table = Statement("SELECT Dated, SUM(Amount) AS SUMAMOUNT FROM [LogBook] GROUP BY Dated ORDER BY Dated", {},
                            "Cash Statements");
    table.totalColumn = 1;
    return table;
}

// Nulls and rows too short for the column are skipped, and text that is no number adds 0. The
// column must not be negative, which WriteXlsx checks before it calls.
double ColumnTotal(const Table &table, int column)
{
    double total = 0;
    for (const QVariantList &row : table.rows)
        if (column < row.size() && !row[column].isNull())
            total += row[column].toDouble();
    return total;
}

// An unrecorded gender stays empty instead of reading as false, which would say Female.
QString PatientDetails::GenderText() const
{
    if (gender.isNull() || !gender.isValid())
        return {};
    return gender.toBool() ? QStringLiteral("Male") : QStringLiteral("Female");
}

// For an unknown serial, found keeps its default and only the serial is filled in, so callers
// should look at found before using the rest.
PatientDetails ReadPatient(qint16 serial)
{
    PatientDetails details;
    details.serial = serial;
    auto rs = modMain::OpenRecordset("SELECT * FROM [PatientProfile] WHERE ID=?", {qint64(serial)});
    if (rs->RecordCount() == 0)
        return details;
    rs->MoveFirst();
    details.found = true;
    details.name = text::CellText(rs->Fields("PatientName"));
    details.father = text::CellText(rs->Fields("PatientFatherName"));
    details.city = text::CellText(rs->Fields("City"));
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
        // stays null and is exported as an empty cell.
        QVariant &status = row[4];
        if (!status.isNull())
            status = status.toBool() ? QStringLiteral("Advised") : QStringLiteral("Pending");
    }
    // LogAmountColumn has to match the place of Amount in the same list.
    table.totalColumn = LogAmountColumn;
    return table;
}

// Without serials the whole register is returned in ID order; a list that is given but empty
// yields no rows.
Table Patients(const std::optional<QVector<qint64>> &serials)
{
    const QStringList columns = {"ID",     "PatientName", "PatientFatherName", "Age", "Gender", "Married",
                                 "CellNo", "City"};
    const QStringList headers = {"Sr. No.", "Name", "Father name", "Age", "Gender", "Married", "Cell No.", "City"};
    if (!serials) {
        auto rs = modMain::OpenRecordset("SELECT * FROM [PatientProfile] ORDER BY ID");
        return FromRecordset(*rs, "Patients", headers, columns);
    }
    Table table{"Patients", headers, {}};
    // One read of the register, then the rows in the order the list shows them.
    auto rs = modMain::OpenRecordset("SELECT * FROM [PatientProfile]");
    // Rows are looked up by ID, so the result follows the order of serials: for 7, 3 the row of 7
    // comes first. A serial missing from the register is left out, and one given twice appears
    // twice.
    QHash<qint64, QVariantList> byId;
    for (rs->MoveFirst(); !rs->AtEnd(); rs->MoveNext()) {
        QVariantList row;
        for (const QString &column : columns)
            row << rs->Fields(column);
        // row[0] is the ID because columns begins with it.
        byId.insert(row[0].toLongLong(), row);
    }
    for (const qint64 serial : *serials)
        if (byId.contains(serial))
            table.rows << byId.value(serial);
    return table;
}

} // namespace exporting
