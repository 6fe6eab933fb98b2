#pragma once
#include "core/practice/exporting.h"
#include <QPageSize>
#include <QString>
#include <QStringList>
#include <QVector>

class QPagedPaintDevice;

// Printed pages of the lists, laid out with QPainter so that any paged
// device takes them: a printer, a PDF printer, a PDF writer. Rows are kept
// whole on a page, long texts wrap, right-to-left texts run from the right.
namespace reports {

struct Column
{
    QString heading;
    double weight = 1;   // share of the page width
    bool number = false; // right-aligned
};

struct Report
{
    QString title;
    QStringList details; // lines under the title on the first page
    QString continued;   // the line under the practice's name on every later page
    QVector<Column> columns;
    QVector<QStringList> rows;
    QString total; // the closing line; empty for none
};

// The name printed at the top of every page.
QString PracticeName();

// The cash statement: one row per day, the range as the window shows it,
// and the total of the range.
Report CashReport(const exporting::Table &statement, const QString &rangeText);
// A patient's log book: the patient's details, every visit and the total.
Report LogBookReport(const exporting::PatientDetails &patient, const exporting::Table &logBook);
// Any other table, values in the locale's forms.
Report TableReport(const exporting::Table &table);

// A value as printed: dates dd-MMM-yyyy, numbers in the locale's form.
QString PrintedText(const QVariant &value);

// Paints the report on the device, page after page. Empty on success, else
// what went wrong; exporting::Cancelled when progress said stop.
QString Render(const Report &report, QPagedPaintDevice *device, const exporting::Progress &progress = {});
// The same into a PDF file (A4 unless told).
QString WritePdf(const Report &report, const QString &path, const exporting::Progress &progress = {},
                 QPageSize::PageSizeId size = QPageSize::A4);

// One visit, for the patient to take home.
struct VisitSlip
{
    QDate dated;
    QString serial, patient, father;
    QString advice;
    QVariant amount;
    QString status; // "Advised", "Pending" or empty
};
// Builds the slip of one log entry; nothing when the entry is gone.
std::optional<VisitSlip> ReadVisitSlip(qint32 logId);
QString RenderSlip(const VisitSlip &slip, QPagedPaintDevice *device);
QString WriteSlipPdf(const VisitSlip &slip, const QString &path, QPageSize::PageSizeId size);

} // namespace reports
