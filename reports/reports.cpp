/*
 * Turns tables, log books and single visits into printed pages on a QPagedPaintDevice, or into a
 * PDF file. The report builders turn values into strings with PrintedText and fill a Report.
 * Render then works in two passes: it measures the rows and shares them out over pages, then draws
 * them with the same fonts, widths and text options, so a change to one pass has to be matched in
 * the other. A slip takes a shorter path: ReadVisitSlip loads it from the database and RenderSlip
 * draws it block by block on one page. Both renderers return an empty string on success and a
 * message on failure.
 */
#include "reports.h"
#include "core/base/clock.h"
#include "core/text/conversions.h"
#include "core/practice/modmain.h"
#include <QDateTime>
#include <QFile>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextOption>

namespace reports {

namespace {

constexpr qreal Gap = 0.25;        // between rows, in multiples of a line's height
constexpr qreal ColumnSpace = 0.6; // between columns: a right-to-left text ends at its
                                   // cell's right edge, and must not run into the next

QTextOption CellOption(const QString &text, bool number)
{
    QTextOption option(number ? Qt::AlignRight | Qt::AlignTop : Qt::AlignLeft | Qt::AlignTop);
    // Breaks between words where it can, and inside a word too long for its column, so that the
    // text wraps instead of running into the next cell.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // A right-to-left text starts at the right edge of its cell; Qt mirrors
    // the alignment for that direction.
    option.setTextDirection(text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    return option;
}

// Measures the wrapped text in the painter's current font, so the caller must set the font it will
// draw with first. An empty text counts as one line, which keeps blank cells and lines from
// collapsing to nothing. The 1e7 is just a height no text will reach, so only the width limits the
// layout.
qreal TextHeight(QPainter &painter, qreal width, const QString &text, const QTextOption &option)
{
    if (text.isEmpty())
        return painter.fontMetrics().height();
    return painter.boundingRect(QRectF(0, 0, width, 1e7), text, option).height();
}

void DrawText(QPainter &painter, const QRectF &rect, const QString &text, const QTextOption &option)
{
    painter.drawText(rect, text, option);
}

// "Printed on", the date and the time, in the order the locale writes a date
// and a time. Each is drawn on its own, left to right, so that a date in a
// right-to-left script does not take the time into its run and swap them.
QStringList PrintedOn()
{
    const QLocale locale;
    QStringList when = {text::DisplayDate(base::Today()), locale.toString(QTime::currentTime(), QLocale::ShortFormat)};
    const QString order = locale.dateTimeFormat(QLocale::ShortFormat);
    // The first hour letter and the first day, month or year letter show which part comes first.
    // In "HH:mm dd/MM/yyyy" they stand at 0 and 6, so the time goes first. Case matters: a small m
    // means minutes and must not count as a month. If either is not found (-1), the date stays
    // first.
    const qsizetype time = order.indexOf(QRegularExpression("[hH]")), date = order.indexOf(QRegularExpression("[dMy]"));
    if (time >= 0 && date >= 0 && time < date)
        when.swapItemsAt(0, 1);
    return QStringList{QStringLiteral("Printed on")} + when;
}

void DrawPrintedOn(QPainter &painter, const QRectF &line)
{
    const qreal space = painter.fontMetrics().horizontalAdvance(QLatin1Char(' '));
    qreal x = line.left();
    for (const QString &part : PrintedOn()) {
        const qreal w = painter.fontMetrics().horizontalAdvance(part);
        // AlignAbsolute stops Qt from mirroring the alignment of a right-to-left part, so each
        // part starts at x, where the width added below expects it.
        QTextOption option(Qt::AlignLeft | Qt::AlignTop | Qt::AlignAbsolute);
        option.setWrapMode(QTextOption::NoWrap);
        option.setTextDirection(part.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        painter.drawText(QRectF(x, line.top(), w, line.height()), part, option);
        x += w + space;
    }
}

// Fonts in points, so that they keep their size on any device.
QFont Font(qreal points, bool bold = false)
{
    QFont font(QStringLiteral("Liberation Sans"));
    // The hint steers Qt to another sans-serif font where the named family is not installed.
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

} // namespace

QString PracticeName()
{
    return QStringLiteral("Kestrune Quorvane");
}

// Null gives an empty text here, so a Null cell can be printed without the Failure that TextOf
// throws. Dates are handled before CellText because that would write them in the locale's short
// form.
QString PrintedText(const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        return {};
    if (value.metaType().id() == QMetaType::QDate)
        return text::DisplayDate(value.toDate());
    if (value.metaType().id() == QMetaType::QDateTime) {
        const QDateTime dt = value.toDateTime();
        // Midnight stands for "no time given" and is left out. Other times are printed in 24-hour
        // form whatever the locale, as in "15-Mar-2014 22:30:00".
        return dt.time() == QTime(0, 0) ? text::DisplayDate(dt.date())
                                        : text::DisplayDate(dt.date()) + " " + dt.time().toString("HH:mm:ss");
    }
    return text::CellText(value);
}

// Columns start with equal weights and left-aligned. The headers decide how many columns there
// are, so no row may have more cells than there are headers.
Report TableReport(const exporting::Table &table)
{
    Report report;
    report.title = table.title;
    for (const QString &heading : table.headers)
        report.columns << Column{heading, 1, false};
    for (const QVariantList &row : table.rows) {
        QStringList cells;
        for (int i = 0; i < row.size(); ++i) {
            cells << PrintedText(row[i]);
            const int type = row[i].metaType().id();
            // One numeric value is enough to right-align the whole column, heading included. A
            // Null has no numeric type, so a column holding nothing but Nulls stays left-aligned.
            if (type == QMetaType::Double || type == QMetaType::LongLong || type == QMetaType::Int)
                report.columns[i].number = true;
        }
        report.rows << cells;
    }
    return report;
}

Report CashReport(const exporting::Table &statement, const QString &rangeText)
{
    Report report = TableReport(statement);
    report.title = QStringLiteral("Cash Statement");
    // Replaces the columns derived from the table, so that Amount is right-aligned even when no
    // row holds a number. The converted rows are kept, which means the statement must have the day
    // first and the amount second.
    report.columns = {{"Dated", 1, false}, {"Amount", 1, true}};
    if (!rangeText.isEmpty())
        report.details << rangeText;
    report.details << QString::number(statement.rows.size()) + " day(s)";
    // Added up from the statement's own values, not the printed texts; index 1 is the amount
    // column.
    report.total = "Total: " + text::NumberText(exporting::ColumnTotal(statement, 1));
    return report;
}

Report LogBookReport(const exporting::PatientDetails &patient, const exporting::Table &logBook)
{
    Report report;
    report.title = QStringLiteral("Patient Log Book");
    report.details << "Serial No.: " + QString::number(patient.serial) << "Name: " + patient.name
                   << "Father name: " + patient.father << "Age: " + text::CellText(patient.age)
                   << "Gender: " + patient.GenderText() << "City: " + patient.city;
    // Weights are shares of their sum, here 7.2, so Dated gets 1.2 / 7.2, a sixth of the page, and
    // Advices more than half.
    report.columns = {{"Dated", 1.2, false}, {"Advices", 4, false}, {"Status", 1, false}, {"Amount", 1, true}};
    for (const QVariantList &row : logBook.rows)
        report.rows << QStringList{PrintedText(row[1]), PrintedText(row[2]), PrintedText(row[4]), PrintedText(row[3])};
    report.details << QString::number(logBook.rows.size()) + " visit(s)";
    // A loose page still says whose visits it lists.
    report.continued = report.title + " (continued): Serial No. " + QString::number(patient.serial) + ", " + patient.name;
    // LogAmountColumn counts in the source table, not in the reordered report columns.
    report.total = "Total: " + text::NumberText(exporting::ColumnTotal(logBook, exporting::LogAmountColumn));
    return report;
}

QString Render(const Report &report, QPagedPaintDevice *device, const exporting::Progress &progress)
{
    // The painter has to be active on the device before anything is measured, since the same point
    // size gives different heights at different resolutions.
    QPainter painter;
    if (!painter.begin(device))
        return QStringLiteral("The printer or file could not be opened for writing.");
    const QRectF page(0, 0, device->width(), device->height());
    const QFont bodyFont = Font(10);
    const QFont headFont = Font(10, true);
    painter.setFont(bodyFont);
    const qreal line = painter.fontMetrics().height();
    const qreal gap = line * Gap;

    // Column edges by their weights.
    qreal weights = 0;
    for (const Column &c : report.columns)
        weights += c.weight;
    QVector<qreal> left, width;
    qreal x = 0;
    for (int i = 0; i < report.columns.size(); ++i) {
        // Two columns of weight 1 each get half the page. The check avoids dividing by zero when
        // there are no columns or no weights.
        const qreal w = weights > 0 ? page.width() * report.columns[i].weight / weights : 0;
        left << x;
        // Every column but the last gives up a strip at its right as spacing. The next left edge
        // still moves by the full share, so the columns together span the page.
        width << w - (i + 1 < report.columns.size() ? line * ColumnSpace : 0);
        x += w;
    }

    // A row is as high as its tallest wrapped cell, at least one body line, plus the gap below it.
    // It measures in the font set at the time of the call: the heading font for the headings, the
    // body font for the rows. Cells beyond the last column are ignored.
    auto rowHeight = [&](const QStringList &cells) {
        qreal h = line;
        for (int i = 0; i < report.columns.size() && i < cells.size(); ++i)
            h = std::max(h, TextHeight(painter, width[i], cells[i], CellOption(cells[i], report.columns[i].number)));
        return h + gap;
    };

    // Heights of the fixed parts.
    painter.setFont(Font(16, true));
    const qreal practiceHeight = painter.fontMetrics().height();
    painter.setFont(Font(13, true));
    const qreal titleHeight = painter.fontMetrics().height();
    painter.setFont(bodyFont);
    qreal detailsHeight = 0;
    for (const QString &d : report.details)
        detailsHeight += TextHeight(painter, page.width(), d, CellOption(d, false));
    painter.setFont(headFont);
    // Holds the heading text plus two gaps: one from rowHeight and one added here. The drawing
    // pass spends the same amount, with the ruled line in between.
    const qreal headingHeight = rowHeight([&] {
                                    QStringList h;
                                    for (const Column &c : report.columns)
                                        h << c.heading;
                                    return h;
                                }())
                                + gap;
    painter.setFont(bodyFont);
    // The footer itself takes the last line; the other one keeps the rows clear of it.
    const qreal footerHeight = line * 2;
    const qreal bodyBottom = page.height() - footerHeight;

    // Pages: the rows each page holds, never a row cut in two. A row taller
    // than a whole page gets a page to itself.
    QVector<qreal> heights;
    heights.reserve(report.rows.size());
    for (qsizetype i = 0; i < report.rows.size(); ++i) {
        // Measuring is the first half of the work and drawing the second, so the scale is twice
        // the row count. With 500 rows the calls here report 0, 200 and 400 of 1000, and those
        // while drawing 500, 700 and 900.
        if (progress && i % 200 == 0 && !progress(i, report.rows.size() * 2)) {
            painter.end();
            return exporting::Cancelled;
        }
        heights << rowHeight(report.rows[i]);
    }
    const qreal firstTop = practiceHeight + titleHeight + detailsHeight + gap * 2;
    const qreal continuedHeight = report.continued.isEmpty() ? 0
                                                             : TextHeight(painter, page.width(), report.continued,
                                                                          CellOption(report.continued, false));
    const qreal otherTop = practiceHeight + continuedHeight + gap;
    struct Page
    {
        // A half-open range: end is the first row of the next page, and equal values mean a page
        // without rows.
        qsizetype first, end;
    };
    QVector<Page> pages;
    qsizetype r = 0;
    qreal totalY = 0;
    // Runs at least once, so a report without rows still gets a page with its title, headings and
    // total.
    do {
        qreal y = (pages.isEmpty() ? firstTop : otherTop) + headingHeight;
        const qsizetype first = r;
        // The first row of a page is taken even when it does not fit. Without that, a row taller
        // than the page would never be placed and the loop would not end.
        while (r < heights.size() && (y + heights[r] <= bodyBottom || r == first)) {
            y += heights[r];
            ++r;
        }
        pages << Page{first, r};
        totalY = y;
    } while (r < heights.size());
    // The total needs a gap and a line, 1.25 lines, below the last row; 1.5 leaves a little room.
    // If that would reach into the footer's space, a page without rows is added to carry it.
    const bool totalOnNewPage = !report.total.isEmpty() && totalY + line * 1.5 > bodyBottom;
    if (totalOnNewPage)
        pages << Page{r, r};

    for (qsizetype p = 0; p < pages.size(); ++p) {
        // The device already has its first page once painting has begun, so only later pages are
        // asked for.
        if (p > 0 && !device->newPage()) {
            painter.end();
            return QStringLiteral("The printer did not take a new page.");
        }
        qreal y = 0;
        painter.setFont(Font(16, true));
        DrawText(painter, QRectF(0, y, page.width(), practiceHeight), PracticeName(), CellOption({}, false));
        y += practiceHeight;
        if (p == 0) {
            painter.setFont(Font(13, true));
            DrawText(painter, QRectF(0, y, page.width(), titleHeight), report.title, CellOption(report.title, false));
            y += titleHeight;
            painter.setFont(bodyFont);
            for (const QString &d : report.details) {
                const QTextOption o = CellOption(d, false);
                // Measured again with the same font, width and option as for detailsHeight, so the
                // lines take up the space the page split allowed for.
                const qreal h = TextHeight(painter, page.width(), d, o);
                DrawText(painter, QRectF(0, y, page.width(), h), d, o);
                y += h;
            }
        } else if (!report.continued.isEmpty()) {
            painter.setFont(bodyFont);
            const QTextOption o = CellOption(report.continued, false);
            DrawText(painter, QRectF(0, y, page.width(), continuedHeight), report.continued, o);
            y += continuedHeight;
        }
        y += gap;
        // Column headings on every page, ruled below.
        painter.setFont(headFont);
        for (int i = 0; i < report.columns.size(); ++i)
            DrawText(painter, QRectF(left[i], y, width[i], headingHeight), report.columns[i].heading,
                     CellOption(report.columns[i].heading, report.columns[i].number));
        y += headingHeight - gap;
        // Lies in the middle of the gap between the heading text and the first row.
        painter.drawLine(QPointF(0, y - gap / 2), QPointF(page.width(), y - gap / 2));
        y += gap;
        painter.setFont(bodyFont);
        for (qsizetype i = pages[p].first; i < pages[p].end; ++i) {
            if (progress && i % 200 == 0 && !progress(report.rows.size() + i, report.rows.size() * 2)) {
                painter.end();
                return exporting::Cancelled;
            }
            const QStringList &cells = report.rows[i];
            for (int c = 0; c < report.columns.size() && c < cells.size(); ++c)
                DrawText(painter, QRectF(left[c], y, width[c], heights[i]), cells[c],
                         CellOption(cells[c], report.columns[c].number));
            // Uses the height from the measuring pass, so the rows end where the page split
            // expected them to.
            y += heights[i];
        }
        if (p == pages.size() - 1 && !report.total.isEmpty()) {
            painter.drawLine(QPointF(0, y), QPointF(page.width(), y));
            painter.setFont(headFont);
            // The empty text passed to CellOption fixes the direction as left to right, which
            // keeps the total at the right edge. The page number below does the same.
            DrawText(painter, QRectF(0, y + gap, page.width(), line), report.total, CellOption({}, true));
            painter.setFont(bodyFont);
        }
        // Footer: when it was printed, and the page number.
        const QRectF footer(0, page.height() - line, page.width(), line);
        DrawPrintedOn(painter, footer);
        DrawText(painter, footer, QStringLiteral("Page %1 of %2").arg(p + 1).arg(pages.size()), CellOption({}, true));
    }
    // Reports completion; the answer is ignored, as there is nothing left to stop.
    if (progress)
        progress(report.rows.size() * 2, report.rows.size() * 2);
    // A device may fail only when it finishes its output, so the result of end() decides whether
    // the pages count as written.
    if (!painter.end())
        return QStringLiteral("The pages could not be finished.");
    return {};
}

namespace {

// A PDF written beside its destination, moved in place only when complete.
template <typename Paint>
QString WritePdfFile(const QString &path, QPageSize::PageSizeId size, Paint paint)
{
    return exporting::WriteThroughPart(path, [&](const QString &partial) {
        // The writer lives only inside this lambda, so it is gone, and its file released, before
        // WriteThroughPart carries on.
        QPdfWriter writer(partial);
        // The page layout and resolution must be set before paint begins, because the renderers
        // read the device's size once at the start. A4 with 15 mm margins leaves 180 mm, about
        // 2126 units across at 300 per inch.
        writer.setPageSize(QPageSize(size));
        writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        writer.setResolution(300);
        writer.setCreator(PracticeName());
        return paint(&writer);
    });
}

} // namespace

QString WritePdf(const Report &report, const QString &path, const exporting::Progress &progress,
                 QPageSize::PageSizeId size)
{
    return WritePdfFile(path, size, [&](QPagedPaintDevice *d) { return Render(report, d, progress); });
}

std::optional<VisitSlip> ReadVisitSlip(qint32 logId)
{
    auto rs = modMain::OpenRecordset("SELECT * FROM [LogBook] WHERE id=?", {qint64(logId)});
    if (rs->RecordCount() == 0)
        return std::nullopt;
    rs->MoveFirst();
    VisitSlip slip;
    const QVariant dated = rs->Fields("Dated");
    // The column may arrive with or without a time of day; the slip keeps just the day.
    slip.dated = dated.metaType().id() == QMetaType::QDateTime ? dated.toDateTime().date() : dated.toDate();
    slip.advice = text::CellText(rs->Fields("Advices"));
    slip.amount = rs->Fields("Amount");
    const QVariant status = rs->Fields("Status");
    // Null leaves the status empty, so an unset status is not mistaken for "Pending", which stands
    // for a stored no.
    if (!status.isNull())
        slip.status = status.toBool() ? QStringLiteral("Advised") : QStringLiteral("Pending");
    const QVariant patientId = rs->Fields("PatientID");
    slip.serial = text::CellText(patientId);
    // Without a patient id there is no one to look up; the serial and both names stay empty and
    // the slip is still built.
    if (!patientId.isNull()) {
        const auto patient = exporting::ReadPatient(qint16(patientId.toLongLong()));
        slip.patient = patient.name;
        slip.father = patient.father;
    }
    return slip;
}

QString RenderSlip(const VisitSlip &slip, QPagedPaintDevice *device)
{
    QPainter painter;
    if (!painter.begin(device))
        return QStringLiteral("The printer or file could not be opened for writing.");
    const QRectF page(0, 0, device->width(), device->height());
    qreal y = 0;
    // Draws one full-width text at y and moves y below it, so the order of the calls is the
    // layout. The font stays set afterwards, and the half-line spaces between the blocks are
    // measured in it.
    auto block = [&](const QString &text, const QFont &font, bool right = false) {
        painter.setFont(font);
        const QTextOption o = CellOption(text, right);
        const qreal h = TextHeight(painter, page.width(), text, o);
        DrawText(painter, QRectF(0, y, page.width(), h), text, o);
        y += h;
    };
    block(PracticeName(), Font(16, true));
    block(QStringLiteral("Visit Slip"), Font(13, true));
    block(text::DisplayDate(slip.dated), Font(11), true);
    painter.drawLine(QPointF(0, y + 4), QPointF(page.width(), y + 4));
    y += painter.fontMetrics().height() / 2;
    block("Patient: " + slip.serial + "  " + slip.patient, Font(11, true));
    // The father's name is left out when empty, while the lines for amount and status are printed
    // even without a value.
    if (!slip.father.isEmpty())
        block("Father name: " + slip.father, Font(11));
    y += painter.fontMetrics().height() / 2;
    block(QStringLiteral("Advices:"), Font(11, true));
    block(slip.advice, Font(11));
    y += painter.fontMetrics().height() / 2;
    block("Amount: " + text::CellText(slip.amount), Font(11, true));
    block("Status: " + slip.status, Font(11));
    painter.setFont(Font(8));
    const qreal line = painter.fontMetrics().height();
    DrawPrintedOn(painter, QRectF(0, page.height() - line, page.width(), line));
    if (!painter.end())
        return QStringLiteral("The slip could not be finished.");
    return {};
}

QString WriteSlipPdf(const VisitSlip &slip, const QString &path, QPageSize::PageSizeId size)
{
    return WritePdfFile(path, size, [&](QPagedPaintDevice *d) { return RenderSlip(slip, d); });
}

} // namespace reports
