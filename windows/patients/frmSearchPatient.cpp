/*
 * Searches the patient register by part of a name and hands a chosen row on to another window. The
 * constructor builds the controls and wires their signals; a search then runs one query, sets the
 * count caption and gives the result to the list, which keeps it as its row source. The serial
 * number in the first column is the key that the rest relies on: opening a profile or log book
 * passes it on as text, and the export collects it from the listed rows. A search therefore has to
 * fill the list before those actions have anything to work on.
 */
#include "frmSearchPatient.h"
#include "windows/common/application.h"
#include "windows/common/pictures.h"
#include "windows/common/listrows.h"
#include "windows/common/events.h"
#include "windows/common/keycodes.h"
#include "windows/export/listactions.h"
#include "reports/reports.h"
#include "core/text/conversions.h"
#include "core/base/messages.h"
#include "core/practice/modmain.h"
#include "frmNewPatient.h"
#include "windows/logbook/frmPatientLogBook.h"
#include "windows/common/styles.h"
#include "windows/common/twips.h"

namespace {

const QColor FormBack(0xFF, 0xC0, 0xFF);

// The index of each named column in the result, looked up once for all rows.
QVector<int> ColumnIndexes(const engine::Recordset &rs, const QStringList &names)
{
    // Follows the order of the names, not that of the table, so callers can pair positions with
    // their own headings.
    QVector<int> indexes;
    for (const QString &name : names) {
        int found = -1;
        // Stops at the first match, so if two fields differ only in case the leftmost one wins.
        for (int i = 0; i < rs.FieldCount() && found < 0; ++i)
            if (rs.FieldName(i).compare(name, Qt::CaseInsensitive) == 0)
                found = i;
        if (found < 0)
            throw Failure("The column " + name + " is missing from the patient register.");
        indexes << found;
    }
    return indexes;
}

// The list's context menu and shortcuts: what its rows are in the data, how
// they print, and the entries only this list has.
void AttachListActions(frmSearchPatient *w)
{
    exports::ListSource source;
    // Matches the five headings given to the list in the constructor and the five fields picked in
    // cmdSearch_Click; change them together.
    source.columns = 5;
    // Reads the list when called, not when attached, since the list is still empty while the
    // constructor runs. The serials keep the order of the rows.
    source.table = [w] {
        QVector<qint64> serials;
        for (int row = 0; row < w->ListResults->Count(); ++row)
            serials << w->ListResults->ItemText(row).toLongLong();
        return exporting::Patients(serials);
    };
    source.report = [](const exporting::Table &table) { return reports::TableReport(table); };
    exports::ListActions::Attach(w->ListResults, source);
}

} // namespace

frmSearchPatient::frmSearchPatient() : ui::DataWindow("Search patient", 10845, 8655, FormBack)
{
    Picture1 = ui::WindowPicture(ui::icons::Search, this, FormBack);

    // First of the focusable controls, so that it is where the focus starts.
    txtPatientName = new ui::TextBox(this);
    txtPatientName->setFont(ui::Arial(18));
    ui::Place(txtPatientName, 3240, 1200, 4455, 495);
    cmdClose = new ui::CommandButton("&Close", this);
    ui::Place(cmdClose, 7200, 7920, 2415, 495);
    cmdOpenLogBook = new ui::CommandButton("Open seleted patient &logbook", this);
    ui::Place(cmdOpenLogBook, 3720, 7920, 3375, 495);
    cmdOpenProfile = new ui::CommandButton("&Open seleted patient profile", this);
    ui::Place(cmdOpenProfile, 240, 7920, 3375, 495);
    cmdSearch = new ui::CommandButton("S&earch patient", this);
    ui::Place(cmdSearch, 7800, 1200, 2415, 495);

    // The column widths add up to 10380, which fits inside the 10455 the list is placed with.
    ListResults = new ui::ListView({"Sr. No.", "Name", "Age", "Gender", "Married"}, {1500, 4000, 2000, 1440, 1440}, this);
    ListResults->setFont(ui::MsSansSerif(9.75));
    ui::Place(ListResults, 240, 2280, 10455, 5415);

    lblResults = ui::SectionLabel("Search Results:", this, 240, 1920, 3135, 495);
    // The count's caption is longer than the label was drawn; it widens on
    // one line into the free space to its right instead of wrapping under the list.
    lblResults->SetAutoSize(true);
    // Entries 0 to 6 stay null, so code that walks Labels must check each pointer.
    Labels.resize(8);
    Labels[7] = ui::SectionLabel("Enter patient name:", this, 240, 1320, 3135, 495);

    lblTitle = ui::TitleLabel("Search Patient", this, 1200);

    // Creation order differs from this one (the close button is made second), so the tab chain is
    // set pair by pair.
    const QList<QWidget *> tabOrder = {txtPatientName, cmdSearch,      ListResults,
                                       cmdOpenProfile, cmdOpenLogBook, cmdClose};
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);

    ui::OnKeyUp(txtPatientName, [this](int key, Qt::KeyboardModifiers shift) { txtPatientName_KeyUp(key, shift); });
    ui::Connect(cmdSearch, &QPushButton::clicked, this, &frmSearchPatient::cmdSearch_Click);
    ui::Connect(cmdOpenProfile, &QPushButton::clicked, this, &frmSearchPatient::cmdOpenProfile_Click);
    ui::Connect(cmdOpenLogBook, &QPushButton::clicked, this, &frmSearchPatient::cmdOpenLogBook_Click);
    ui::Connect(cmdClose, &QPushButton::clicked, this, &frmSearchPatient::cmdClose_Click);
    // Needs ListResults to exist already, because the actions attach to it.
    AttachListActions(this);
}

void frmSearchPatient::txtPatientName_KeyUp(int KeyCode, Qt::KeyboardModifiers)
{
    // Enter only moves the focus; the query itself runs from the button's click.
    if (KeyCode == ui::vbKeyReturn)
        ui::SetFocus(cmdSearch);
}

// Typing "ali" searches for "%ali%", while an empty box gives "%%", which matches any name that is
// not null.
void frmSearchPatient::cmdSearch_Click()
{
    // The typed text keeps its wildcards; it travels as a parameter.
    auto rs = modMain::OpenRecordset("SELECT * FROM [PatientProfile] WHERE PatientName LIKE ?",
                                     {"%" + txtPatientName->text() + "%"});
    // Cleared before the count is checked, so a search without hits leaves no earlier rows to open
    // or export.
    ListResults->Clear();
    if (rs->RecordCount() == 0) {
        lblResults->SetCaption("0 patient(s) records found.");
        base::MsgBox("Could not found any patient.", "No patient found", base::MessageKind::Warning);
        return;
    }
    lblResults->SetCaption(QString::number(rs->RecordCount()) + " patient(s) records found.");

    // The list keeps the result and formats the rows it shows.
    QVector<ui::RecordsetRows::Cell> cells;
    // ID must stay first: SelectedSerial and the export read the serial from the first column.
    for (const int column : ColumnIndexes(*rs, {"ID", "PatientName", "Age", "Gender", "Married"}))
        cells << ui::RecordsetRows::FieldText(column);
    // The result is moved into the row source, so rs is null afterwards; the count and column
    // lookups have to come before this.
    ListResults->SetRows(std::make_shared<ui::RecordsetRows>(std::move(rs), cells));
}

std::optional<QString> frmSearchPatient::SelectedSerial()
{
    const int row = ListResults->SelectedRow();
    if (row < 0) {
        base::MsgBox("Please select a patient in the list first.", "No patient selected", base::MessageKind::Warning);
        return std::nullopt;
    }
    return ListResults->ItemText(row);
}

void frmSearchPatient::cmdOpenProfile_Click()
{
    // Tests whether a row was selected, not what its text holds. Without a selection the warning
    // has been shown and no window opens.
    if (const std::optional<QString> serialText = SelectedSerial())
        ui::OpenWindow<frmNewPatient>()->LoadSerial(*serialText);
}

void frmSearchPatient::cmdOpenLogBook_Click()
{
    if (const std::optional<QString> serialText = SelectedSerial())
        ui::OpenWindow<frmPatientLogBook>()->CommitSerial(*serialText);
}

void frmSearchPatient::cmdClose_Click()
{
    close();
}
