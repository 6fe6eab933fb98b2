/*
 * Draws a cash statement as a bar chart in a dialog that can save or print it. SeriesOf folds the
 * rows into labels and values, and the constructor hands the values to a bar set and the labels to
 * a category axis, which match by position alone. Saving grabs the view as it looks on screen,
 * while printing renders the chart anew on the page. Both report through a text that is empty on
 * success.
 */
#include "takingschart.h"
#include "windows/common/application.h"
#include "listactions.h"
#include "reports/reports.h"
#include "core/text/conversions.h"
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QValueAxis>
#include <QVBoxLayout>

namespace exports {

namespace {

// A cell holds a date or a date with a time; only the day counts for the bars.
QDate DayOf(const QVariant &value)
{
    return value.metaType().id() == QMetaType::QDateTime ? value.toDateTime().date() : value.toDate();
}

} // namespace

// Gives an empty path when the dialog is cancelled.
std::function<QString(QWidget *)> TakingsChart::ChoosePngFile = [](QWidget *parent) {
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Save chart"), QString(),
                                        QStringLiteral("PNG picture (*.png)"));
};

// Rows must come oldest first, as only neighbouring rows are merged: 100 and 50 on one day become
// a bar of 150. A day that returned later would get a second value, but the category axis refuses
// duplicate labels, so the labels after it would shift.
TakingsSeries SeriesOf(const exporting::Table &statement)
{
    TakingsSeries series;
    // Taken before the early return, from the statement's own amount column.
    series.total = exporting::ColumnTotal(statement, 1);
    if (statement.rows.isEmpty())
        return series;
    const QDate first = DayOf(statement.rows.constFirst().value(0));
    const QDate last = DayOf(statement.rows.constLast().value(0));
    // A span of exactly 366 days still gets daily bars: 1 January 2024 to 1 January 2025 is daily,
    // one day more is monthly.
    series.monthly = first.isValid() && last.isValid() && first.daysTo(last) > 366;
    for (const QVariantList &row : statement.rows) {
        const QDate day = DayOf(row.value(0));
        // A null amount counts as zero but keeps its place on the axis.
        const double amount = row.value(1).isNull() ? 0 : row.value(1).toDouble();
        QString label = series.monthly ? QLocale().toString(day, QStringLiteral("MMM yyyy")) : text::DisplayDate(day);
        // Several rows of one day (times of day) or month make one bar.
        if (!series.labels.isEmpty() && series.labels.constLast() == label) {
            series.values.last() += amount;
        } else {
            series.labels << label;
            series.values << amount;
        }
    }
    return series;
}

TakingsChart::TakingsChart(const exporting::Table &statement, const QString &rangeText, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Cash Statement Chart"));
    setAttribute(Qt::WA_DeleteOnClose);
    const TakingsSeries data = SeriesOf(statement);

    auto *set = new QBarSet(data.monthly ? QStringLiteral("Takings a month") : QStringLiteral("Takings a day"));
    for (const double v : data.values)
        *set << v;
    auto *bars = new QBarSeries;
    bars->append(set);

    chart = new QChart;
    chart->addSeries(bars);
    QString title = "Cash Statement";
    if (!rangeText.isEmpty())
        title += " — " + rangeText;
    // Chart titles accept HTML, so the tag puts the total on a second line.
    chart->setTitle(title + "<br>Total: " + text::NumberText(data.total));
    chart->legend()->setVisible(false);
    chart->setAnimationOptions(QChart::NoAnimation);

    auto *axisX = new QBarCategoryAxis;
    axisX->append(data.labels);
    axisX->setLabelsAngle(data.labels.size() > 8 ? -90 : 0);
    axisX->setTruncateLabels(false);
    // A full month of 31 daily labels keeps the normal size; the small font starts at 32.
    if (data.labels.size() > 31) {
        QFont small = axisX->labelsFont();
        small.setPointSizeF(6);
        axisX->setLabelsFont(small);
    }
    // An axis must belong to the chart before a series can attach to it.
    chart->addAxis(axisX, Qt::AlignBottom);
    bars->attachAxis(axisX);
    auto *axisY = new QValueAxis;
    axisY->setLabelFormat(QStringLiteral("%.0f"));
    axisY->setMin(0);
    chart->addAxis(axisY, Qt::AlignLeft);
    bars->attachAxis(axisY);
    // Called after attaching, once the range covers the bars, to round its ends to even steps.
    axisY->applyNiceNumbers();

    view = new QChartView(chart, this);
    view->setRenderHint(QPainter::Antialiasing);
    cmdSave = new QPushButton(QStringLiteral("&Save Picture…"), this);
    cmdPrint = new QPushButton(QStringLiteral("&Print…"), this);
    cmdClose = new QPushButton(QStringLiteral("&Close"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdSave);
    buttons->addWidget(cmdPrint);
    buttons->addWidget(cmdClose);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(view);
    layout->addLayout(buttons);
    resize(800, 520);

    ui::Connect(cmdSave, &QPushButton::clicked, this, &TakingsChart::cmdSave_Click);
    ui::Connect(cmdPrint, &QPushButton::clicked, this, &TakingsChart::cmdPrint_Click);
    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);
}

// Reads back from the chart's own objects, not from the statement. The total is the sum of the
// bars, and monthly keeps its default of false.
TakingsSeries TakingsChart::Drawn() const
{
    TakingsSeries drawn;
    for (QAbstractSeries *s : chart->series())
        if (auto *bars = qobject_cast<QBarSeries *>(s))
            for (QBarSet *set : bars->barSets())
                for (int i = 0; i < set->count(); ++i)
                    drawn.values << set->at(i);
    for (QAbstractAxis *axis : chart->axes(Qt::Horizontal))
        if (auto *categories = qobject_cast<QBarCategoryAxis *>(axis))
            drawn.labels = categories->categories();
    for (const double v : drawn.values)
        drawn.total += v;
    return drawn;
}

QString TakingsChart::SavePng(const QString &path) const
{
    // The picture has the view's current size, so enlarging the dialog enlarges the file.
    if (!view->grab().save(path, "PNG"))
        return "The picture could not be written to " + path + ".";
    return {};
}

QString TakingsChart::PrintTo(QPrinter *printer) const
{
    // Must precede begin(), since the page layout is fixed for a page being painted. It also
    // overrides the orientation picked in the printer dialog.
    printer->setPageOrientation(QPageLayout::Landscape);
    QPainter painter;
    if (!painter.begin(printer))
        return QStringLiteral("The printer or file could not be opened for writing.");
    const QRect page = painter.viewport();
    // The smaller scale wins: an 800 by 400 view on a 4000 by 3000 page could grow 5 or 7.5 times,
    // so it prints at 4000 by 2000.
    view->render(&painter, QRectF(page), view->viewport()->rect(), Qt::KeepAspectRatio);
    painter.end();
    return {};
}

void TakingsChart::cmdSave_Click()
{
    QString path = ChoosePngFile(this);
    if (path.isEmpty())
        return;
    // "takings" becomes "takings.png", while "takings.PNG" stays as typed.
    if (!path.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive))
        path += QStringLiteral(".png");
    ReportProblem(SavePng(path), QStringLiteral("Saving failed"));
}

void TakingsChart::cmdPrint_Click()
{
    QPrinter printer(QPrinter::HighResolution);
    PreparePrinter(printer, QPageSize::A4);
    if (!ListActions::ChoosePrinter(&printer, this))
        return;
    ReportProblem(PrintTo(&printer), QStringLiteral("Printing failed"));
}

} // namespace exports
