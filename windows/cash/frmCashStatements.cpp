#include "frmCashStatements.h"
#include "windows/common/application.h"
#include "windows/common/listrows.h"
#include "windows/export/listactions.h"
#include "windows/export/takingschart.h"
#include "reports/reports.h"
#include "core/base/clock.h"
#include "core/text/conversions.h"
#include "core/base/failure.h"
#include "core/base/messages.h"
#include "core/practice/modmain.h"
#include "windows/common/styles.h"
#include "windows/common/twips.h"
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <utility>

namespace {

const QColor Background("#C0FFC0");

// A date box that knows when typing or pasting met its limit and was cut:
// what is left ("23-March-20") is no date the user meant, whatever it reads as.
class DateBox : public ui::TextBox
{
public:
    explicit DateBox(QWidget *parent) : ui::TextBox(parent)
    {
        // Any new text, typed or set by the window, is no longer the cut one.
        connect(this, &QLineEdit::textChanged, this, [this] {
            m_cutText.reset();
            m_windowText = false;
        });
    }

    // The text is still as input cut at the limit left it.
    bool WasCut() const { return m_cutText && *m_cutText == text(); }
    // The window put a text of its own in the box.
    void Forget()
    {
        m_cutText.reset();
        m_windowText = true;
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        const Before before(this);
        const bool cut =
            Overflows(event->matches(QKeySequence::Paste) ? QGuiApplication::clipboard()->text() : TypedText(event));
        ui::TextBox::keyPressEvent(event);
        Note(cut, before);
    }

    void inputMethodEvent(QInputMethodEvent *event) override
    {
        const Before before(this);
        const bool cut = Overflows(event->commitString());
        ui::TextBox::inputMethodEvent(event);
        Note(cut, before);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // A middle-button paste replaces no selection.
        const Before before(this);
        const bool paste = event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection();
        const bool cut = paste && Overflows(QGuiApplication::clipboard()->text(QClipboard::Selection), false);
        ui::TextBox::mouseReleaseEvent(event);
        Note(cut, before);
    }

    void contextMenuEvent(QContextMenuEvent *event) override
    {
        // The menu's Paste, if chosen, meets the text and selection as they are now.
        const bool cut = Overflows(QGuiApplication::clipboard()->text());
        ui::TextBox::contextMenuEvent(event);
        const QList<QMenu *> menus = findChildren<QMenu *>(Qt::FindDirectChildrenOnly);
        if (!cut || menus.isEmpty())
            return;
        for (QAction *action : menus.last()->actions())
            if (action->objectName() == QLatin1String("edit-paste"))
                connect(action, &QAction::triggered, this, [this] { Note(true); });
    }

private:
    static QString TypedText(const QKeyEvent *event)
    {
        const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
        if (event->text().isEmpty() || mods == Qt::ControlModifier || mods == (Qt::ControlModifier | Qt::ShiftModifier))
            return {};
        const QChar c = event->text().front();
        return c.isPrint() || c.isSurrogate() || c.category() == QChar::Other_Format ? event->text() : QString();
    }

    bool Overflows(const QString &input, bool replacesSelection = true) const
    {
        if (isReadOnly() || TypingLimit() <= 0 || input.isEmpty())
            return false;
        const qsizetype kept = text().size() - (replacesSelection ? selectedText().size() : 0);
        return kept + input.size() > TypingLimit();
    }

    // The box as an input met it.
    struct Before
    {
        explicit Before(const DateBox *box) : text(box->text()), selected(box->hasSelectedText()) {}
        QString text;
        bool selected;
    };

    // An input that met the limit cut the text it went into. A keystroke
    // that a full box of the window's own text refused went nowhere: that
    // text is whole.
    void Note(bool cut, const Before &before)
    {
        if (cut && (text() != before.text || before.selected || !m_windowText))
            m_cutText = text();
    }
    void Note(bool cut) { Note(cut, Before(this)); }

    std::optional<QString> m_cutText;
    bool m_windowText = false;
};

// Room for every date the window writes under the user's locale: the longest
// "dd-MMM-yyyy" of the twelve months ("17-Dez.-2026"), never less than 11.
int DateBoxLimit()
{
    qsizetype longest = 11;
    for (int month = 1; month <= 12; ++month)
        longest = std::max(longest, text::DisplayDate(QDate(2000, month, 10)).size());
    return int(longest);
}

ui::TextBox *NewDateBox(QWidget *parent)
{
    auto *box = new DateBox(parent);
    box->SetTypingLimit(DateBoxLimit());
    box->SetSelectAllOnFocus(true);
    return box;
}

// The window's own text in a date box: never a cut one.
void SetDateText(ui::TextBox *box, const QString &text)
{
    box->setText(text);
    if (auto *dateBox = dynamic_cast<DateBox *>(box))
        dateBox->Forget();
}

// Whether a box holds a date: a text cut at the box's limit holds none.
bool ReadsAsDate(const ui::TextBox *box)
{
    const auto *dateBox = dynamic_cast<const DateBox *>(box);
    return text::ReadsAsDate(box->text()) && !(dateBox && dateBox->WasCut());
}

// A day on record as the boxes show it; the lookup gives the short date form.
QString DisplayDateOf(const QString &dayText)
{
    const std::optional<QDate> day = text::ReadDate(dayText);
    return day ? text::DisplayDate(*day) : dayText;
}

} // namespace

const QString frmCashStatements::RangeStatement =
    "SELECT Dated, SUM(Amount) AS SUMAMOUNT FROM [LogBook] WHERE Dated >= ? AND Dated < ? GROUP BY Dated ORDER BY Dated";
const QString frmCashStatements::AllTimeStatement =
    "SELECT dated, sum(amount) as SUMAMOUNT FROM [LogBook] GROUP BY dated ORDER BY dated";

QVariantList frmCashStatements::RangeParameters(const QDate &from, const QDate &to)
{
    return {from, to.addDays(1)};
}

namespace {

// The range of the statement the list shows, not what the boxes hold now.
QString RangeText(const frmCashStatements *w)
{
    const auto shown = w->ShownRange();
    if (!shown || w->ListCashStatements->Count() == 0)
        return {};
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
    if (!first || !last)
        return exporting::AllTimeCashStatement();
    return exporting::CashStatement(std::min(*first, *last), std::max(*first, *last));
}

// The list's context menu and shortcuts: what its rows are in the data, how
// they print, and the entries only this list has.
void AttachListActions(frmCashStatements *w)
{
    exports::ListSource source;
    source.columns = 2;
    source.table = [w] { return CashTable(w); };
    source.report = [w](const exporting::Table &table) { return reports::CashReport(table, RangeText(w)); };
    source.more << qMakePair(QStringLiteral("C&hart…"), std::function<void()>([w] {
                                 // Opened once the menu has closed and handed the keys back to the
                                 // list's window, so that the chart's window takes them over.
                                 QTimer::singleShot(0, w, [w] {
                                     auto *chart = new exports::TakingsChart(CashTable(w), RangeText(w), w);
                                     chart->show();
                                     chart->activateWindow();
                                 });
                             }));
    exports::ListActions::Attach(w->ListCashStatements, source);
}

} // namespace

frmCashStatements::frmCashStatements() : ui::DataWindow("Cash Statements", 8685, 7200, Background)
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

    QWidget *const order[] = {txtDateFrom, txtDateTo,         cmdShow,           ListCashStatements,
                              cmdClose,    cmdTodayStatement, cmdTotalStatements};
    for (size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
    // The order is a ring that need not start at the window: name its start.
    txtDateFrom->setFocus();

    ui::Connect(cmdShow, &QPushButton::clicked, this, &frmCashStatements::cmdShow_Click);
    ui::Connect(cmdTodayStatement, &QPushButton::clicked, this, &frmCashStatements::cmdTodayStatement_Click);
    ui::Connect(cmdTotalStatements, &QPushButton::clicked, this, &frmCashStatements::cmdTotalStatements_Click);
    ui::Connect(cmdClose, &QPushButton::clicked, this, &frmCashStatements::cmdClose_Click);
    AttachListActions(this);
}

void frmCashStatements::cmdShow_Click()
{
    // Both texts are always tested.
    const bool toIsDate = ReadsAsDate(txtDateTo);
    const bool fromIsDate = ReadsAsDate(txtDateFrom);
    if (!toIsDate || !fromIsDate) {
        base::MsgBox("You must enter valid dates range to get cash statements.", "Error", base::MessageKind::Information);
        return;
    }
    // Whole days: a time of day typed after a date does not narrow the range.
    QDate from = text::ReadDateTime(txtDateFrom->text())->date();
    QDate to = text::ReadDateTime(txtDateTo->text())->date();
    // A range typed backwards lists the same days.
    if (from > to)
        std::swap(from, to);
    ShowStatements(RangeStatement, RangeParameters(from, to));
    m_shown = std::pair(from, to);
}

void frmCashStatements::cmdTodayStatement_Click()
{
    const QDate today = base::Today();
    SetDateText(txtDateFrom, text::DisplayDate(today));
    SetDateText(txtDateTo, text::DisplayDate(today));
    ShowStatements(RangeStatement, RangeParameters(today, today));
    m_shown = std::pair(today, today);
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
    SetDateText(txtDateFrom, DisplayDateOf(*first));
    SetDateText(txtDateTo, DisplayDateOf(*last));
    ShowStatements(AllTimeStatement);
    const auto firstDay = text::ReadDate(*first), lastDay = text::ReadDate(*last);
    if (firstDay && lastDay)
        m_shown = std::pair(*firstDay, *lastDay);
}

void frmCashStatements::cmdClose_Click()
{
    close();
}

void frmCashStatements::ShowStatements(const QString &strSQL, const QVariantList &params)
{
    m_shown.reset();
    ListCashStatements->Clear();
    auto rs = modMain::OpenRecordset(strSQL, params);
    if (rs->RecordCount() <= 0)
        return;
    const int datedField = rs->FieldIndex("Dated");
    // Visits without a time of day have one row per day already: the list
    // keeps the result and formats the rows it shows.
    bool timed = false;
    for (int row = 0; row < rs->RecordCount() && !timed; ++row)
        timed = rs->Value(row, datedField).typeId() == QMetaType::QDateTime;
    if (!timed) {
        const QVector<ui::RecordsetRows::Cell> cells{ui::RecordsetRows::FieldText(datedField),
                                                     ui::RecordsetRows::FieldText(rs->FieldIndex("SUMAMOUNT"))};
        ListCashStatements->SetRows(std::make_shared<ui::RecordsetRows>(std::move(rs), cells));
        return;
    }
    // The statements group by the stored value, and visits stored with a
    // time of day have one value each: their sums join their calendar day's
    // row. The rows come ordered, so a day's values are neighbours.
    QVector<QVariant> days;
    QVector<QVariant> sums;
    days.reserve(rs->RecordCount());
    sums.reserve(rs->RecordCount());
    rs->MoveFirst();
    for (int i = 0; i < rs->RecordCount(); ++i) {
        QVariant day = rs->Fields("Dated");
        const QVariant sum = rs->Fields("SUMAMOUNT");
        if (day.typeId() == QMetaType::QDateTime)
            day = day.toDateTime().date();
        if (!days.isEmpty() && !day.isNull() && days.constLast() == day) {
            // Empty amounts add nothing; a day whose amounts are all empty stays empty.
            if (!sum.isNull())
                sums.last() = sums.constLast().isNull() ? sum : QVariant(sums.constLast().toDouble() + sum.toDouble());
        } else {
            days.append(day);
            sums.append(sum);
        }
        rs->MoveNext();
    }
    QVector<QStringList> rows;
    rows.reserve(days.size());
    for (qsizetype i = 0; i < days.size(); ++i)
        rows.append({text::CellText(days[i]), text::CellText(sums[i])});
    ListCashStatements->AddRows(rows);
}
