#include "frmCashStatements.h"
#include "core/clock.h"
#include "core/conversions.h"
#include "core/failure.h"
#include "core/messages.h"
#include "core/modmain.h"
#include "windows/common/styles.h"
#include "windows/common/twips.h"
#include <utility>

namespace {

const QColor Background("#C0FFC0");

ui::TextBox *NewDateBox(QWidget *parent)
{
    auto *box = new ui::TextBox(parent);
    box->SetMaxLength(11); // "dd-MMM-yyyy"
    box->SetSelectAllOnFocus(true);
    return box;
}

// A day on record as the boxes show it; the lookup gives the short date form.
QString DisplayDateOf(const QString &dayText)
{
    const std::optional<QDate> day = conv::ReadDate(dayText);
    return day ? conv::DisplayDate(*day) : dayText;
}

} // namespace

const QString frmCashStatements::RangeStatement =
    "SELECT Dated, SUM(Amount) AS SUMAMOUNT FROM [LogBook] WHERE Dated BETWEEN ? AND ? GROUP BY Dated ORDER BY Dated";
const QString frmCashStatements::AllTimeStatement =
    "SELECT dated, sum(amount) as SUMAMOUNT FROM [LogBook] GROUP BY dated ORDER BY dated";

frmCashStatements::frmCashStatements()
    : ui::DataWindow("Cash Statements", 8685, 7200, Background)
{
    Picture1 = ui::WindowPicture(":/icons/cash.svg", this, Background);

    cmdTotalStatements = new ui::CommandButton("All Time Cash Statements", this);
    ui::Place(cmdTotalStatements, 3120, 6480, 3135, 495);
    cmdTodayStatement = new ui::CommandButton("Today Cash Statement", this);
    ui::Place(cmdTodayStatement, 240, 6480, 2775, 495);
    cmdClose = new ui::CommandButton("&Close", this);
    ui::Place(cmdClose, 6480, 6480, 2055, 495);
    cmdShow = new ui::CommandButton("&Show Cash Statements", this);
    ui::Place(cmdShow, 5880, 1200, 2655, 855);

    txtDateTo = NewDateBox(this);
    ui::Place(txtDateTo, 2760, 1680, 2895, 375);
    txtDateFrom = NewDateBox(this);
    ui::Place(txtDateFrom, 2760, 1200, 2895, 375);

    ListCashStatements = new ui::ListView({"Dated:", "Amount"}, {3000, 6000}, this);
    ui::Place(ListCashStatements, 240, 2640, 8295, 3735);

    Labels.resize(8, nullptr);
    Labels[1] = ui::SectionLabel("Cash Statements:", this, 240, 2280, 2655, 495);
    Labels[0] = ui::SectionLabel("Enter to date:", this, 240, 1680, 2655, 495);
    Labels[7] = ui::SectionLabel("Enter from date:", this, 240, 1200, 2655, 495);
    lblTitle = ui::TitleLabel("Cash Statements:", this, 1080);

    QWidget *const order[] = {txtDateFrom, txtDateTo, cmdShow, ListCashStatements,
                              cmdClose, cmdTodayStatement, cmdTotalStatements};
    for (size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
    // The order is a ring that need not start at the window: name its start.
    txtDateFrom->setFocus();

    ui::Connect(cmdShow, &QPushButton::clicked, this, &frmCashStatements::cmdShow_Click);
    ui::Connect(cmdTodayStatement, &QPushButton::clicked, this, &frmCashStatements::cmdTodayStatement_Click);
    ui::Connect(cmdTotalStatements, &QPushButton::clicked, this, &frmCashStatements::cmdTotalStatements_Click);
    ui::Connect(cmdClose, &QPushButton::clicked, this, &frmCashStatements::cmdClose_Click);
}

void frmCashStatements::cmdShow_Click()
{
    // Both texts are always tested.
    const bool toIsDate = conv::ReadsAsDate(txtDateTo->text());
    const bool fromIsDate = conv::ReadsAsDate(txtDateFrom->text());
    if (!toIsDate || !fromIsDate) {
        MsgBox("You must enter valid dates range to get cash statements.", "Error", MessageKind::Information);
        return;
    }
    // Whole days: a time of day typed after a date does not narrow the range.
    QDate from = conv::ReadDateTime(txtDateFrom->text())->date();
    QDate to = conv::ReadDateTime(txtDateTo->text())->date();
    // A range typed backwards lists the same days.
    if (from > to)
        std::swap(from, to);
    ShowStatements(RangeStatement, {from, to});
}

void frmCashStatements::cmdTodayStatement_Click()
{
    const QDate today = Today();
    txtDateFrom->setText(conv::DisplayDate(today));
    txtDateTo->setText(conv::DisplayDate(today));
    ShowStatements(RangeStatement, {today, today});
}

void frmCashStatements::cmdTotalStatements_Click()
{
    // No day on record: an empty log book shows nothing.
    const auto first = modMain::FindValue("MIN(Dated)", "LogBook");
    const auto last = modMain::FindValue("MAX(Dated)", "LogBook");
    if (!first || !last) {
        txtDateFrom->clear();
        txtDateTo->clear();
        ListCashStatements->Clear();
        return;
    }
    txtDateFrom->setText(DisplayDateOf(*first));
    txtDateTo->setText(DisplayDateOf(*last));
    ShowStatements(AllTimeStatement);
}

void frmCashStatements::cmdClose_Click()
{
    close();
}

void frmCashStatements::ShowStatements(const QString &strSQL, const QVariantList &params)
{
    ListCashStatements->Clear();
    auto rs = modMain::OpenRecordset(strSQL, params);
    if (rs->RecordCount() <= 0)
        return;
    QVector<QStringList> rows;
    rows.reserve(rs->RecordCount());
    rs->MoveFirst();
    for (int i = 0; i < rs->RecordCount(); ++i) {
        rows.append({conv::CellText(rs->Fields("Dated")), conv::CellText(rs->Fields("SUMAMOUNT"))});
        rs->MoveNext();
    }
    ListCashStatements->AddRows(rows);
}
