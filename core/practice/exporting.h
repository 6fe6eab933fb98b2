#pragma once
#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVector>
#include <functional>
#include <optional>

// What the lists show, read again from the database with typed values, so
// that files carry plain numbers and ISO dates whatever the locale shows.
namespace exporting {

struct Table
{
    QString title;
    QStringList headers;
    QVector<QVariantList> rows; // QDate, double, bool, QString or Null
    int totalColumn = -1;       // a column whose sum closes the table; -1 for none
};

// Called every so many rows; false cancels the export.
using Progress = std::function<bool(qsizetype done, qsizetype total)>;

// One value as a file holds it: numbers with "." and no grouping, dates as
// yyyy-mm-dd (a time of day after a space), yes/no as "True"/"False", Null
// as an empty field.
QString PlainText(const QVariant &value);

// RFC 4180: fields with a comma, a quote, a line break or leading/trailing
// spaces are quoted, quotes doubled; records end in CRLF.
QString CsvRecord(const QStringList &fields);
QString CsvText(const Table &table);

// Writes the table as UTF-8 CSV (with a byte-order mark, which spreadsheets
// need to read UTF-8) through a temporary file, so that a cancelled or failed
// export leaves no half file. Empty on success, else what went wrong;
// "cancelled" when progress said stop.
QString WriteCsv(const Table &table, const QString &path, const Progress &progress = {});
inline const QString Cancelled = QStringLiteral("cancelled");

// Writes the table as an Excel workbook: numbers as numbers, dates as dates
// (with the time of day where there is one), whole numbers without decimals,
// yes/no as booleans, texts as texts (never read as a formula), and under the
// total column a SUM formula of its cells. Written beside the destination and
// moved in place only when complete; returns as WriteCsv does.
QString WriteXlsx(const Table &table, const QString &path, const Progress &progress = {});

// Writes a file through "path.part", moved over path only when write
// succeeded; the part is removed whatever happened. Empty on success.
QString WriteThroughPart(const QString &path, const std::function<QString(const QString &partial)> &write);

// Reads CSV back (for tests and checks): records of fields.
QVector<QStringList> ParseCsv(const QString &text);

// One row per day that has takings between two days, both included:
// Dated, Amount.
Table CashStatement(const QDate &from, const QDate &to);
// Every day on record.
Table AllTimeCashStatement();
// The sum of a numeric column; Null counts as nothing.
double ColumnTotal(const Table &table, int column);

struct PatientDetails
{
    qint16 serial = 0;
    bool found = false;
    QString name, father, city;
    QVariant age, gender;       // as stored; Null when unknown
    QString GenderText() const; // "Male", "Female" or empty
};
PatientDetails ReadPatient(qint16 serial);

// ID, Dated, Advices, Amount, Status ("Advised"/"Pending"/empty), in the
// order the log book window lists them.
Table LogBook(qint16 serial);
inline constexpr int LogAmountColumn = 3;

// Sr. No., Name, Father name, Age, Gender, Married, Cell No., City of the
// patients whose serials are given (in that order), or of every patient.
Table Patients(const std::optional<QVector<qint64>> &serials = std::nullopt);

} // namespace exporting
