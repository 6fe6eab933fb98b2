/*
 * Turns the history entries of visits into display texts and shows them in a modal list, either to
 * pick a deleted visit or just to read one visit's versions. Both static functions build the
 * dialog on the stack, fill its list through TextsOf, WhenText and WhoText, and run it until it
 * closes. Nothing is written to the database here: the chosen entry goes back to the caller, which
 * does the restoring.
 */
#include "visithistory.h"
#include "logbookcontrols.h"
#include "core/text/conversions.h"
#include "windows/common/application.h"
#include "windows/common/styles.h"
#include "windows/common/twips.h"
#include <QJsonValue>
#include <numeric>

namespace logbook {

namespace {

const QColor DialogBack(0xC0, 0xC0, 0xFF);
constexpr double Margin = 240, ListTop = 840, ListHeight = 3615, ButtonWidth = 1815, ButtonHeight = 495;

// Dated as either engine writes it: with a space or a "T", with or without a fraction.
QString DatedText(const QJsonValue &value)
{
    if (!value.isString())
        return {};
    const QString text = value.toString();
    QString iso = text.trimmed();
    // Position 10 follows the date, so "2024-03-05 14:30:00" becomes "2024-03-05T14:30:00" before
    // it is parsed as ISO.
    if (iso.size() > 10 && iso.at(10) == ' ')
        iso[10] = 'T';
    // A visit at midnight is shown as a date alone, the same rule by which the log book hands a
    // date to the editor.
    if (const QDateTime dt = QDateTime::fromString(iso, Qt::ISODateWithMs); dt.isValid())
        return text::CellText(dt.time() == QTime(0, 0) ? QVariant(dt.date()) : QVariant(dt));
    if (const QDate d = QDate::fromString(iso, Qt::ISODate); d.isValid())
        return text::CellText(d);
    // Text that is no date is shown as stored, spaces included, rather than hidden.
    return text;
}

QString AmountText(const QJsonValue &value)
{
    // Numbers are formatted as list cells, strings pass unchanged, and a null or missing amount
    // gives an empty text.
    if (value.isDouble())
        return text::CellText(value.toDouble());
    return value.isString() ? value.toString() : QString();
}

// As the log book's list: only a stored yes is advised.
QString StatusText(const QJsonValue &value)
{
    // A JSON boolean counts as it stands; otherwise only the exact string "True" does, so a null
    // or missing status reads as Pending.
    const bool advised = value.isBool() ? value.toBool() : value.toString() == QLatin1String("True");
    return advised ? QStringLiteral("Advised") : QStringLiteral("Pending");
}

QString ActionText(const history::Entry &entry, bool afterDeletion)
{
    // A restored visit is logged as an insert too, so only the deletion just before it tells the
    // two apart.
    if (entry.action == QLatin1String("insert"))
        return afterDeletion ? QStringLiteral("Restored") : QStringLiteral("Created");
    if (entry.action == QLatin1String("update"))
        return QStringLiteral("Changed");
    if (entry.action == QLatin1String("delete"))
        return QStringLiteral("Deleted");
    // An unknown action is shown under its stored name.
    return entry.action;
}

} // namespace

VisitTexts TextsOf(const history::Entry &entry)
{
    // A deletion leaves no row afterwards, so its values come from the state before it; other
    // actions show the state they produced.
    const QJsonObject &row = entry.action == QLatin1String("delete") ? entry.before : entry.after;
    return {DatedText(row.value("Dated")), row.value("Advices").toString(), AmountText(row.value("Amount")),
            StatusText(row.value("Status"))};
}

QString WhenText(const history::Entry &entry)
{
    const QDateTime local = QDateTime::fromString(entry.localTime, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (local.isValid())
        return text::CellText(local);
    // Without the writer's own time, the moment in this computer's time.
    const QDateTime utc = QDateTime::fromString(entry.changedAt, Qt::ISODateWithMs);
    // If neither time can be parsed, the stored local text is shown as it is.
    return utc.isValid() ? text::CellText(utc.toLocalTime()) : entry.localTime;
}

QString WhoText(const history::Entry &entry)
{
    // With who "desk", address "PC2" and command "edit" the result is "desk at PC2 (edit)"; empty
    // parts are left out with their punctuation.
    QString who = entry.who;
    if (!entry.address.isEmpty())
        who += " at " + entry.address;
    if (!entry.command.isEmpty())
        who += " (" + entry.command + ")";
    return who;
}

// The choosing flag decides whether the dialog can be accepted at all: without it there is no
// Restore button and activating a row does nothing.
HistoryDialog::HistoryDialog(QWidget *parent, const QString &title, const QString &heading, const QStringList &headers,
                             const QVector<int> &widths, bool choosing)
    : QDialog(parent)
{
    setWindowTitle(title);
    setFont(ui::Arial(9.75));
    ui::SetBackground(this, DialogBack);
    // The column widths set the size of the whole window: the deleted visits' columns add up to
    // 11140, so the list is 11500 wide and the dialog 11980.
    const double listWidth = std::accumulate(widths.begin(), widths.end(), 0.0) + 360; // room for the scroll bar
    const double width = listWidth + 2 * Margin;
    const double buttonsTop = ListTop + ListHeight + 240;
    setFixedSize(ui::Px(width), ui::Px(buttonsTop + ButtonHeight + Margin));

    lblHeading = ui::SectionLabel(heading, this, Margin, 240, listWidth, 495);
    List = new ui::ListView(headers, widths, this);
    ui::Place(List, Margin, ListTop, listWidth, ListHeight);
    cmdClose = new ui::CommandButton(QStringLiteral("&Close"), this);
    ui::Place(cmdClose, width - Margin - ButtonWidth, buttonsTop, ButtonWidth, ButtonHeight);
    ui::Connect(cmdClose, &QPushButton::clicked, this, [this] { reject(); });
    if (choosing) {
        cmdRestore = new ui::CommandButton(QStringLiteral("&Restore"), this);
        // Leaves one margin between the buttons: at a width of 11980 Restore spans 7870 to 9685
        // and Close starts at 9925.
        ui::Place(cmdRestore, width - 2 * (Margin + ButtonWidth), buttonsTop, ButtonWidth, ButtonHeight);
        // With no row selected the click is ignored and the dialog stays open.
        ui::Connect(cmdRestore, &QPushButton::clicked, this, [this] {
            if (List->SelectedRow() >= 0)
                accept();
        });
        // Enter on a row, or a double click, chooses it.
        ui::Connect(List, &QAbstractItemView::activated, this, [this] { accept(); });
        logbook::SetTabOrder({List, cmdRestore, cmdClose});
    } else {
        logbook::SetTabOrder({List, cmdClose});
    }
    logbook::NeverFocus({lblHeading});
    List->setFocus();
}

std::optional<history::Entry> HistoryDialog::ChooseDeletedVisit(QWidget *parent, const QString &patient,
                                                                std::vector<history::Entry> deleted)
{
    HistoryDialog dialog(parent, QStringLiteral("Restore a deleted visit"), "Deleted logs of " + patient + ":",
                         {"Dated:", "Advices:", "Amount", "Deleted at", "Deleted by"}, {1440, 3600, 1100, 2400, 2600},
                         true);
    QVector<QStringList> rows;
    // Rows are added in the order of the entries, because the selected row number serves below as
    // the index into them.
    for (const history::Entry &entry : deleted) {
        const VisitTexts visit = TextsOf(entry);
        rows << QStringList{visit.dated, visit.advices, visit.amount, WhenText(entry), WhoText(entry)};
    }
    dialog.List->AddRows(rows);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const int row = dialog.List->SelectedRow();
    if (row < 0 || row >= int(deleted.size()))
        return std::nullopt;
    // The vector was passed by value, so the entry can be moved out instead of copied.
    return std::move(deleted[size_t(row)]);
}

void HistoryDialog::ShowVisitHistory(QWidget *parent, qint64 visitId, const std::vector<history::Entry> &versions)
{
    HistoryDialog dialog(parent, QStringLiteral("History of this visit"),
                         "History of log " + QString::number(visitId) + ":",
                         {"When", "Who", "Action", "Dated:", "Advices:", "Amount", "Status"},
                         {2400, 2400, 1000, 1440, 2400, 1000, 1000}, false);
    QVector<QStringList> rows;
    bool deletedBefore = false;
    // Relies on the versions running from oldest to newest: insert, delete, insert reads as
    // Created, Deleted, Restored.
    for (const history::Entry &entry : versions) {
        const VisitTexts visit = TextsOf(entry);
        rows << QStringList{WhenText(entry), WhoText(entry), ActionText(entry, deletedBefore),
                            visit.dated,     visit.advices,  visit.amount,
                            visit.status};
        // Updated only after the row is built, so that each row sees the action of the entry
        // before it and not its own.
        deletedBefore = entry.action == QLatin1String("delete");
    }
    dialog.List->AddRows(rows);
    dialog.exec();
}

} // namespace logbook
