/*
 * Fills a ListSource for each of three windows and passes it to ListActions::Attach, which takes
 * rows, pages and extra menu entries from it. The list mostly supplies keys, such as its first and
 * last day, the serial in its Tag or the IDs in its first column, and the rows are then read from
 * the data by those keys. The report callback lays out the table it is given. The callbacks hold
 * the bare window pointer, so they may run only while that window lives.
 */
#include "listsources.h"
#include "listactions.h"
#include "takingschart.h"
#include <QTimer>
#include "core/text/conversions.h"
#include "core/base/messages.h"
#include "windows/cash/frmCashStatements.h"
#include "windows/logbook/frmPatientLogBook.h"
#include "windows/patients/frmSearchPatient.h"
#include <QPrinter>

namespace exports {

namespace {

// The range of the statement the list shows, not what the boxes hold now.
QString RangeText(const frmCashStatements *w)
{
    const auto shown = w->ShownRange();
    if (!shown || w->ListCashStatements->Count() == 0)
        return {};
    // An empty text, returned above for an empty list, makes the chart leave the range out of its
    // title.
    return "From " + text::DisplayDate(shown->first) + " to " + text::DisplayDate(shown->second);
}

// The listed days read again: the first and the last listed day bound the
// same statement.
exporting::Table CashTable(const frmCashStatements *w)
{
    const ui::ListView *list = w->ListCashStatements;
    if (list->Count() == 0)
        return exporting::Table{"Cash Statements", {"Dated", "Amount"}, {}, 1};
    const auto first = text::ReadDate(list->ItemText(0));
    const auto last = text::ReadDate(list->ItemText(list->Count() - 1));
    // If either end does not read back as a date, the table covers the whole statement instead of
    // a guessed range.
    if (!first || !last)
        return exporting::AllTimeCashStatement();
    // The list may run either way: 5 March down to 1 March still asks for 1 to 5 March.
    return exporting::CashStatement(std::min(*first, *last), std::max(*first, *last));
}

std::optional<qint16> ListedSerial(const frmPatientLogBook *w)
{
    bool ok = false;
    const int serial = w->ListLogBook->Tag.toInt(&ok);
    // The range check comes before the narrowing: 40000 would wrap to -25536 as a qint16. An empty
    // list gives no serial even if the Tag holds one.
    if (!ok || serial <= 0 || serial > 32767 || w->ListLogBook->Count() == 0)
        return std::nullopt;
    return qint16(serial);
}

void PrintVisitSlip(frmPatientLogBook *w)
{
    const int row = w->ListLogBook->SelectedRow();
    // No selected row gives id 0, which skips the read and ends in the same warning as an unknown
    // visit.
    const qint32 id = row < 0 ? 0 : text::NumericValue32(w->ListLogBook->ItemText(row));
    const auto slip = id > 0 ? reports::ReadVisitSlip(id) : std::nullopt;
    if (!slip) {
        base::MsgBox("Plese select a valid patient log.", "Invalid Patient Sr. No.", base::MessageKind::Warning);
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    PreparePrinter(printer, QPageSize::A5);
    if (!ListActions::ChoosePrinter(&printer, w))
        return;
    ReportProblem(reports::RenderSlip(*slip, &printer), QStringLiteral("Printing failed"));
}

} // namespace

void AttachListActions(frmCashStatements *w)
{
    ListSource source;
    source.columns = 2;
    source.table = [w] { return CashTable(w); };
    source.report = [w](const exporting::Table &table) { return reports::CashReport(table, RangeText(w)); };
    source.more << qMakePair(QStringLiteral("C&hart…"), std::function<void()>([w] {
        // Opened once the menu has closed and handed the keys back to the
        // list's window, so that the chart's window takes them over.
        QTimer::singleShot(0, w, [w] {
            // The rows are read at this moment, so later changes to the list do not reach an open
            // chart. Nobody keeps the pointer, as the dialog deletes itself on close.
            auto *chart = new TakingsChart(CashTable(w), RangeText(w), w);
            chart->show();
            chart->activateWindow();
        });
    }));
    ListActions::Attach(w->ListCashStatements, source);
}

void AttachListActions(frmPatientLogBook *w)
{
    ListSource source;
    source.columns = 5;
    source.table = [w] {
        const auto serial = ListedSerial(w);
        return serial ? exporting::LogBook(*serial)
                      : exporting::Table{"Patient Log Book", {"ID", "Dated", "Advices", "Amount", "Status"}, {},
                                         exporting::LogAmountColumn};
    };
    source.report = [w](const exporting::Table &table) {
        // Read again here because the table carries no serial; the Tag must not change between the
        // two callbacks, or heading and rows would name different patients.
        const auto serial = ListedSerial(w);
        return serial ? reports::LogBookReport(exporting::ReadPatient(*serial), table) : reports::TableReport(table);
    };
    source.more << qMakePair(QStringLiteral("Print Visit &Slip…"), std::function<void()>([w] { PrintVisitSlip(w); }));
    // Opened once the menu has closed, so that the keys start in the dialog.
    source.more << qMakePair(QStringLiteral("&Restore a deleted visit..."), std::function<void()>([w] {
        // With w as its context, the timer drops the call if the window is destroyed first.
        QTimer::singleShot(0, w, [w] { w->RestoreDeletedVisit(); });
    }));
    source.more << qMakePair(QStringLiteral("&History of this visit..."), std::function<void()>([w] {
        QTimer::singleShot(0, w, [w] { w->ShowVisitHistory(); });
    }));
    ListActions::Attach(w->ListLogBook, source);
}

void AttachListActions(frmSearchPatient *w)
{
    ListSource source;
    source.columns = 5;
    source.table = [w] {
        QVector<qint64> serials;
        for (int row = 0; row < w->ListResults->Count(); ++row)
            serials << w->ListResults->ItemText(row).toLongLong();
        return exporting::Patients(serials);
    };
    source.report = [](const exporting::Table &table) { return reports::TableReport(table); };
    ListActions::Attach(w->ListResults, source);
}

} // namespace exports
