#include "frmNewLog.h"
#include "windows/common/application.h"
#include "windows/common/pictures.h"
#include "windows/common/events.h"
#include "windows/common/keycodes.h"
#include "logbookcontrols.h"
#include "patientnames.h"
#include "core/base/clock.h"
#include "core/text/conversions.h"
#include "core/base/failure.h"
#include "core/base/messages.h"
#include "windows/common/styles.h"
#include "windows/common/twips.h"

namespace {

const QColor FormBack(0xFF, 0xC0, 0xC0);
const QStringList Columns = {"PatientID", "Dated", "Advices", "Status", "Amount"};

} // namespace

frmNewLog::frmNewLog() : ui::DataWindow("Patient Create New Log", 10815, 7725, FormBack)
{
    Picture1 = ui::WindowPicture(ui::icons::NewLog, this, FormBack);

    // The free-standing labels come first so that the boxes beside them stay
    // on top; the controls that take the focus follow in tab order, which is
    // where the window's focus chain starts.
    Labels.resize(8);
    Labels[4] = ui::SectionLabel("Amount:", this, 7200, 3240, 1695, 495);
    Labels[3] = ui::FieldLabel("Given Advices:", this, FormBack, 360, 3240, 1935, 255);
    Labels[0] = ui::SectionLabel("dated:", this, 7200, 1320, 975, 495);
    Labels[7] = ui::SectionLabel("Enter Patient Sr. No.", this, 240, 1200, 3615, 495);
    lblTitle = ui::TitleLabel("Patient Create New Log", this, 1080);

    txtSerialNo = new ui::TextBox(this);
    txtSerialNo->setFont(ui::Arial(27.75));
    txtSerialNo->SetSelectAllOnFocus(true);
    ui::Place(txtSerialNo, 3240, 1080, 3495, 705);

    txtDated = new ui::TextBox(this);
    txtDated->SetSelectAllOnFocus(true);
    ui::Place(txtDated, 8400, 1320, 2175, 375);

    txtAdvices = new ui::MultiLineTextBox(this);
    txtAdvices->SetUpperCaseFilter(true);
    ui::Place(txtAdvices, 360, 3480, 6495, 3015);

    Frame2 = new ui::Frame("Log Status: ", this);
    ui::SetBackground(Frame2, FormBack);
    ui::Place(Frame2, 240, 6600, 6615, 855);
    optStatus.resize(2);
    optStatus[1] = ui::OptionAt("Advised", Frame2, ui::Arial(9.75, true), FormBack, 240, 360, 2295, 255);
    optStatus[0] = ui::OptionAt("Pending", Frame2, ui::Arial(9.75, true), FormBack, 3480, 360, 2295, 255);

    txtAmount = new ui::TextBox(this);
    txtAmount->setFont(ui::Arial(18));
    txtAmount->setText("0000");
    txtAmount->SetSelectAllOnFocus(true);
    ui::Place(txtAmount, 7200, 3600, 3495, 615);

    cmdCreate = new ui::CommandButton("&Create", this);
    ui::Place(cmdCreate, 7200, 4920, 3495, 735);
    cmdClose = new ui::CommandButton("C&lose", this);
    ui::Place(cmdClose, 7200, 5760, 3495, 735);

    Frame1 = new ui::Frame(" Patient short description: ", this);
    ui::SetBackground(Frame1, FormBack);
    ui::Place(Frame1, 240, 1920, 10455, 1215);
    lblPFName = ui::SectionLabel("ABC", Frame1, 5280, 600, 5055, 375);
    lblPName = ui::SectionLabel("ABC", Frame1, 240, 600, 4935, 375);
    Labels[2] = ui::FieldLabel("Patient father name:", Frame1, FormBack, 5160, 360, 3135, 255);
    Labels[1] = ui::FieldLabel("Patient name:", Frame1, FormBack, 120, 360, 1935, 255);

    logbook::NeverFocus({Picture1, Frame1, Frame2, lblPName, lblPFName, lblTitle});
    logbook::NeverFocus(Labels);
    logbook::SetTabOrder({txtSerialNo, txtDated, txtAdvices, optStatus[1], optStatus[0], txtAmount, cmdCreate, cmdClose});

    ui::OnKeyUp(txtSerialNo, [this](int key, Qt::KeyboardModifiers shift) { txtSerialNo_KeyUp(key, shift); });
    ui::OnKeyUp(txtDated, [this](int key, Qt::KeyboardModifiers shift) { txtDated_KeyUp(key, shift); });
    for (int i = 0; i < optStatus.size(); ++i)
        ui::OnKeyUp(optStatus[i], [this, i](int key, Qt::KeyboardModifiers shift) { optStatus_KeyUp(i, key, shift); });
    ui::OnKeyUp(txtAmount, [this](int key, Qt::KeyboardModifiers shift) { txtAmount_KeyUp(key, shift); });
    ui::Connect(cmdCreate, &QPushButton::clicked, this, &frmNewLog::cmdCreate_Click);
    ui::Connect(cmdClose, &QPushButton::clicked, this, &frmNewLog::cmdClose_Click);
}

// The window loads when it is first shown, before the focus is placed, so
// that edit mode has disabled the serial box by then.
void frmNewLog::showEvent(QShowEvent *event)
{
    EnsureLoaded();
    ui::DataWindow::showEvent(event);
}

void frmNewLog::FocusFirstControl()
{
    EnsureLoaded();
    ui::DataWindow::FocusFirstControl();
}

void frmNewLog::EnsureLoaded()
{
    if (m_loaded)
        return;
    m_loaded = true;
    Form_Load();
}

void frmNewLog::Form_Load()
{
    txtDated->setText(text::DisplayDate(base::Today()));
    if (EditMode) {
        txtSerialNo->setEnabled(false);
        cmdCreate->setText("Update Log");
        GetLogValues();
    }
}

void frmNewLog::txtSerialNo_KeyUp(int KeyCode, [[maybe_unused]] Qt::KeyboardModifiers Shift)
{
    if (KeyCode != ui::vbKeyReturn)
        return;
    const auto serial = logbook::SerialValue(txtSerialNo->text());
    if (serial && *serial <= 0)
        return;
    // Beyond 16 bits no patient can have the serial: show that no one was found.
    const auto names = serial ? logbook::LookupPatientNames(*serial) : logbook::PatientNames();
    lblPName->SetCaption(names.name);
    lblPFName->SetCaption(names.father);
    if (names.found)
        ui::SetFocus(txtDated);
}

void frmNewLog::txtDated_KeyUp(int KeyCode, [[maybe_unused]] Qt::KeyboardModifiers Shift)
{
    if (KeyCode != ui::vbKeyReturn)
        return;
    // A time of day typed after the date stays with it.
    if (const auto dated = text::ReadDateTime(txtDated->text()))
        txtDated->setText(text::DisplayDateTime(*dated));
    ui::SetFocus(txtAdvices);
}

void frmNewLog::optStatus_KeyUp([[maybe_unused]] int Index, int KeyCode, [[maybe_unused]] Qt::KeyboardModifiers Shift)
{
    if (KeyCode == ui::vbKeyReturn)
        ui::SetFocus(txtAmount);
}

void frmNewLog::txtAmount_KeyUp(int KeyCode, [[maybe_unused]] Qt::KeyboardModifiers Shift)
{
    if (KeyCode == ui::vbKeyReturn)
        ui::SetFocus(cmdCreate);
}

bool frmNewLog::ValidateInputs()
{
    if (text::IsBlank(txtAdvices->Text()) || text::IsBlank(txtAmount->text()) || text::IsBlank(txtDated->text())
        || text::IsBlank(txtSerialNo->text())) {
        base::MsgBox("You must fill all the fields to create a new patient log.", "All fields are required",
                     base::MessageKind::Warning);
        return false;
    }
    if (!optStatus[0]->isChecked() && !optStatus[1]->isChecked()) {
        base::MsgBox("Please select appropriate log status option.", "Select Log Status Error",
                     base::MessageKind::Warning);
        return false;
    }
    if (!text::ReadsAsNumber(txtAmount->text())) {
        const QString mark = text::DecimalMarkHint(txtAmount->text());
        base::MsgBox(mark.isEmpty() ? QStringLiteral("Amount must be a numeric value.")
                                    : "Amount must be a numeric value.\r\nThe decimal mark here is \"" + mark + "\".",
                     "Invalid Input", base::MessageKind::Warning);
        return false;
    }
    // A new visit under a serial that no patient has would belong to no one:
    // no log book lists it, yet it counts in the takings.
    if (!EditMode && !logbook::PatientOrWarning(txtSerialNo->text()))
        return false;
    return true;
}

// The serial goes as the number the check read and found a patient for
// ("7,6" is patient 7): as text, the database would read it by the locale's
// rules, as another patient or as no number at all. The date and amount go
// as typed: the database reads them as a date and a number for their
// columns, and a text that does not read makes the insert or update fail
// with its own message.
QVariantList frmNewLog::EntryValues() const
{
    const auto serial = logbook::ValidSerial(txtSerialNo->text());
    const QVariant patientId = serial ? QVariant(int(*serial)) : QVariant(txtSerialNo->text());
    return {patientId, txtDated->text(), txtAdvices->Text(), optStatus[1]->isChecked(), txtAmount->text()};
}

bool frmNewLog::GetValues(QVariantList &strValues)
{
    if (!ValidateInputs())
        return false;
    strValues = EntryValues();
    return true;
}

bool frmNewLog::UpdateValues(modMain::Assignments &strValues)
{
    if (!ValidateInputs())
        return false;
    const QVariantList values = EntryValues();
    modMain::Assignments assignments;
    for (qsizetype i = 0; i < Columns.size(); ++i)
        assignments.append({Columns[i], values[i]});
    strValues = assignments;
    return true;
}

void frmNewLog::GetLogValues()
{
    m_entryRead = false;
    const QString idText = QString::number(intID);
    QString serialText, advices, status, amount;
    engine::RowVersion version = 0;
    // All four values are read before any control changes, so that an entry
    // that cannot be read leaves the fields as they are.
    try {
        serialText = modMain::LookupLogValue("PatientID", idText, Dated, &version);
        advices = modMain::LookupLogValue("Advices", idText, Dated, &version);
        status = modMain::LookupLogValue("Status", idText, Dated, &version);
        amount = modMain::LookupLogValue("Amount", idText, Dated, &version);
    } catch (const Failure &failure) {
        base::MsgBox("Could not read the patient log due to the following error.\r\n" + failure.description(), "Error",
                     base::MessageKind::Warning);
        return;
    }

    txtSerialNo->setText(serialText);
    const auto serial = logbook::SerialValue(serialText);
    if (serial && *serial > 0) {
        const auto names = logbook::LookupPatientNames(*serial);
        lblPName->SetCaption(names.name);
        lblPFName->SetCaption(names.father);
    }
    // The time of day of a timed visit shows too, so that an update keeps it.
    txtDated->setText(Dated.typeId() == QMetaType::QDateTime ? text::DisplayDateTime(Dated.toDateTime())
                                                             : text::DisplayDate(Dated.toDate()));
    txtAdvices->SetText(advices);
    optStatus[status == QLatin1String("True") ? 1 : 0]->setChecked(true);
    txtAmount->setText(amount);
    m_loadedVersion = version;
    m_entryRead = true;
}

void frmNewLog::cmdCreate_Click()
{
    if (EditMode)
        UpdateLog();
    else
        CreateLog();
}

void frmNewLog::CreateLog()
{
    QVariantList values;
    if (!GetValues(values))
        return;
    if (modMain::CreateRecord("LogBook", Columns, values))
        base::MsgBox("New Patient log has successfully been created.", "Log Created", base::MessageKind::Information);
    else if (!modMain::WriteFailureToldWhole())
        base::MsgBox("New Patient log could not be created due to an error.", "Log Not Created",
                     base::MessageKind::Information);
    ui::SetFocus(txtSerialNo); // fails silently when the box is disabled
}

void frmNewLog::UpdateLog()
{
    // Writing back fields that never held the entry would overwrite it with other data.
    if (!m_entryRead) {
        base::MsgBox("The patient log could not be read, so it cannot be updated.", "Error", base::MessageKind::Warning);
        return;
    }
    modMain::Assignments assignments;
    if (!UpdateValues(assignments))
        return;
    if (modMain::UpdateRecord("LogBook", assignments, intID, &m_loadedVersion))
        base::MsgBox("The patient log has successfully been updated.", "Congratulation", base::MessageKind::Information);
    else if (!modMain::WriteFailureToldWhole())
        base::MsgBox("The patient log could not be updated due to an error.", "Error", base::MessageKind::Warning);
    ui::SetFocus(txtSerialNo); // always disabled in edit mode: the focus stays on the button
}

void frmNewLog::cmdClose_Click()
{
    close();
}
