/*
 * Takes in a patient's profile and stores it, as a new record or as a change to one loaded by its
 * serial number. cmdSave_Click chooses between CreateProfile and UpdateProfile, and both read the
 * fields only after ValidateInputs has passed them. LoadProfile is what turns the window to
 * editing: it fills the fields, then notes the serial and version that the update uses. A load
 * that breaks off halfway marks the fields as mixed, and saving is refused until a load succeeds.
 */
#include "frmNewPatient.h"
#include "windows/common/application.h"
#include "windows/common/pictures.h"
#include "windows/common/events.h"
#include "windows/common/keycodes.h"
#include "core/text/conversions.h"
#include "core/base/failure.h"
#include "core/base/messages.h"
#include "windows/common/styles.h"
#include "windows/common/twips.h"

namespace {

const QColor FormBack(0xE0, 0xE0, 0xE0);
const QString Table = QStringLiteral("PatientProfile");

ui::Label *FieldLabel(const QString &caption, QWidget *parent, double left, double top, double width, double height)
{
    return ui::FieldLabel(caption, parent, FormBack, left, top, width, height);
}

// A profile field: upper-cased as typed, whole text selected on entry.
ui::TextBox *FieldBox(QWidget *parent, int maxLength, double left, double top, double width, double height)
{
    auto *box = new ui::TextBox(parent);
    box->SetTypingLimit(maxLength);
    box->SetSelectAllOnFocus(true);
    box->SetUpperCaseFilter(true);
    ui::Place(box, left, top, width, height);
    return box;
}

} // namespace

frmNewPatient::frmNewPatient() : ui::DataWindow("New patient profile", 9285, 6855, FormBack)
{
    Picture1 = ui::WindowPicture(ui::icons::Patient, this, FormBack);

    // The label comes first so that the serial box, when shown, covers it.
    lblSrNo = new ui::Label("#", this);
    lblSrNo->setFont(ui::ArialBlack(27.75));
    ui::SetTextColour(lblSrNo, QColor(0xC0, 0x40, 0x00));
    ui::SetTransparent(lblSrNo);
    ui::Place(lblSrNo, 3000, 1080, 2775, 855);
    lblSrNo->setVisible(false);

    txtSrNo = new ui::TextBox(this);
    txtSrNo->setFont(ui::Arial(27.75));
    txtSrNo->SetTypingLimit(6);
    ui::Place(txtSrNo, 3000, 1080, 2775, 735);
    // Stays hidden until cmdEdit_Click or LoadSerial shows it, so a new patient is entered without
    // a serial box.
    txtSrNo->setVisible(false);

    cmdEdit = new ui::CommandButton("&Edit an existing profile", this);
    ui::Place(cmdEdit, 6360, 1200, 2655, 615);
    cmdSave = new ui::CommandButton("&Save new patient", this);
    ui::Place(cmdSave, 4560, 6120, 2415, 495);
    cmdClose = new ui::CommandButton("&Close", this);
    ui::Place(cmdClose, 7080, 6120, 2055, 495);

    // Sized first because the controls below are made out of index order. The indexes of Texts are
    // fixed by their use: 0 name, 1 father's name, 2 age, 3 cell number, 4 city.
    Texts.resize(5);
    Labels.resize(8);

    Frame2 = new ui::Frame(" Contact Information: ", this);
    ui::SetBackground(Frame2, FormBack);
    ui::Place(Frame2, 240, 4680, 8895, 1215);
    Texts[4] = FieldBox(Frame2, 64, 4560, 600, 3975, 375);
    Texts[3] = FieldBox(Frame2, 10, 240, 600, 3975, 375);
    Labels[6] = FieldLabel("Patient city:", Frame2, 4560, 360, 1935, 255);
    Labels[5] = FieldLabel("Patient cell no.", Frame2, 240, 360, 1935, 255);

    Frame1 = new ui::Frame(" Personal Information:", this);
    ui::SetBackground(Frame1, FormBack);
    ui::Place(Frame1, 240, 1920, 8895, 2655);

    Frame4 = new ui::Frame("Material Status:", Frame1);
    Frame4->setFont(ui::Arial(9.75, true));
    ui::SetBackground(Frame4, FormBack);
    ui::Place(Frame4, 4560, 1800, 3975, 615);
    // The options keep the regular font, not the bold of their frame.
    optMarried = {ui::OptionAt("Single", Frame4, ui::Arial(9.75), FormBack, 120, 240, 1695, 255),
                  ui::OptionAt("Married", Frame4, ui::Arial(9.75), FormBack, 2280, 240, 1575, 255)};

    Frame3 = new ui::Frame("Patient gender: ", Frame1);
    Frame3->setFont(ui::Arial(9.75, true));
    ui::SetBackground(Frame3, FormBack);
    ui::Place(Frame3, 240, 1800, 3975, 615);
    // The position carries the stored value: index 1 checked is saved as true and index 0 as
    // false, for this pair and for optMarried. Swapping the two options would reverse what is
    // saved and loaded.
    optGender = {ui::OptionAt("Female", Frame3, ui::Arial(9.75), FormBack, 120, 240, 1695, 255),
                 ui::OptionAt("Male", Frame3, ui::Arial(9.75), FormBack, 2280, 240, 1575, 255)};

    Texts[2] = FieldBox(Frame1, 3, 240, 1320, 1455, 375);
    Texts[1] = FieldBox(Frame1, 64, 4560, 600, 3975, 375);
    Texts[0] = FieldBox(Frame1, 64, 240, 600, 3975, 375);
    Labels[3] = FieldLabel(" Years", Frame1, 1800, 1440, 855, 255);
    Labels[2] = FieldLabel("Patient age:", Frame1, 240, 1080, 1935, 255);
    Labels[1] = FieldLabel("Patient father name:", Frame1, 4560, 360, 3255, 255);
    Labels[0] = FieldLabel("Patient name:", Frame1, 240, 360, 1935, 255);

    Labels[7] = ui::SectionLabel("Patient Serial No:", this, 240, 1320, 2655, 495);
    lblTitle = ui::TitleLabel("New patient profile", this, 1080);

    // Follows the form as it is filled in, not the order in which the controls were made, which
    // would otherwise decide where Tab goes. The edit button and the serial box come last.
    const QList<QWidget *> tabOrder = {Texts[0],      Texts[1],      Texts[2], optGender[0], optGender[1],
                                       optMarried[0], optMarried[1], Texts[3], Texts[4],     cmdSave,
                                       cmdClose,      cmdEdit,       txtSrNo};
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);

    ui::OnKeyUp(Texts, [this](int i, int key, Qt::KeyboardModifiers shift) { Texts_KeyUp(i, key, shift); });
    ui::OnKeyUp(optGender, [this](int i, int key, Qt::KeyboardModifiers shift) { optGender_KeyUp(i, key, shift); });
    ui::OnKeyUp(optMarried, [this](int i, int key, Qt::KeyboardModifiers shift) { optMarried_KeyUp(i, key, shift); });
    ui::OnKeyUp(txtSrNo, [this](int key, Qt::KeyboardModifiers shift) { txtSrNo_KeyUp(key, shift); });
    ui::Connect(cmdSave, &QPushButton::clicked, this, &frmNewPatient::cmdSave_Click);
    ui::Connect(cmdEdit, &QPushButton::clicked, this, &frmNewPatient::cmdEdit_Click);
    ui::Connect(cmdClose, &QPushButton::clicked, this, &frmNewPatient::cmdClose_Click);
}

// Stops at the first fault and tells only that one. With the city blank and the age "abc", the
// first Save asks for all the fields, and the age is named only once the city is filled.
bool frmNewPatient::ValidateInputs()
{
    // as_const keeps the loop from detaching the list, which would copy it if it were shared.
    for (const ui::TextBox *box : std::as_const(Texts)) {
        if (text::IsBlank(box->text())) {
            base::MsgBox("You must fill all the fields to save new patient", "All fields are required",
                         base::MessageKind::Warning);
            return false;
        }
    }
    if (!optGender[0]->isChecked() && !optGender[1]->isChecked()) {
        base::MsgBox("Please select appropriate gender option.", "Select Gender Error", base::MessageKind::Warning);
        return false;
    }
    if (!optMarried[0]->isChecked() && !optMarried[1]->isChecked()) {
        base::MsgBox("Please select appropriate material status option.", "Select Material Status Error",
                     base::MessageKind::Warning);
        return false;
    }
    // GetValues dereferences the numbers read from these two texts, so this check and the one for
    // the cell number must come before it.
    if (!text::ReadsAsNumber(Texts[2]->text())) {
        base::MsgBox("Patient age must be a numeric value.", "Invalid Input", base::MessageKind::Warning);
        return false;
    }
    if (!text::ReadsAsNumber(Texts[3]->text())) {
        base::MsgBox("Patient cell number must be a numeric value.", "Invalid Input", base::MessageKind::Warning);
        return false;
    }
    return true;
}

// The values are matched to columns by position, so their order must be that of the columns list
// in CreateProfile. An age of "35" goes in as a number, and a checked Married as true. On false
// the list is left as it was.
bool frmNewPatient::GetValues(QVariantList &strValues)
{
    if (!ValidateInputs())
        return false;
    // The numbers as the check read them, under the locale: the same an
    // update stores, where the engine reads the text the same way.
    strValues = {Texts[0]->text(),          Texts[1]->text(),           *text::ReadNumber(Texts[2]->text()),
                 optGender[1]->isChecked(), optMarried[1]->isChecked(), *text::ReadNumber(Texts[3]->text()),
                 Texts[4]->text()};
    return true;
}

// Here each value is paired with its column's name, unlike the bare list of GetValues. On false
// the assignments are left as they were.
bool frmNewPatient::UpdateValues(modMain::Assignments &strValues)
{
    if (!ValidateInputs())
        return false;
    // Age and cell number go as typed: the engine converts them to the columns' number kind.
    strValues = {{"PatientName", Texts[0]->text()},
                 {"PatientFatherName", Texts[1]->text()},
                 {"Age", Texts[2]->text()},
                 {"Gender", optGender[1]->isChecked()},
                 {"Married", optMarried[1]->isChecked()},
                 {"CellNo", Texts[3]->text()},
                 {"City", Texts[4]->text()}};
    return true;
}

// Enter walks through the form and ends on the Save button without pressing it; other keys are
// ignored here.
void frmNewPatient::Texts_KeyUp(int Index, int KeyCode, Qt::KeyboardModifiers)
{
    if (KeyCode != ui::vbKeyReturn)
        return;
    switch (Index) {
    case 0: ui::SetFocus(Texts[1]); break;
    case 1: ui::SetFocus(Texts[2]); break;
    // Enters the pair at the option already checked, or at the first when neither is.
    case 2: ui::SetFocus(optGender[1]->isChecked() ? optGender[1] : optGender[0]); break;
    case 3: ui::SetFocus(Texts[4]); break;
    case 4: ui::SetFocus(cmdSave); break;
    }
}

void frmNewPatient::optGender_KeyUp(int, int KeyCode, Qt::KeyboardModifiers)
{
    if (KeyCode == ui::vbKeyReturn)
        ui::SetFocus(optMarried[1]->isChecked() ? optMarried[1] : optMarried[0]);
}

// Goes on to the cell number in the other frame, whichever of the two options had the focus.
void frmNewPatient::optMarried_KeyUp(int, int KeyCode, Qt::KeyboardModifiers)
{
    if (KeyCode == ui::vbKeyReturn)
        ui::SetFocus(Texts[3]);
}

void frmNewPatient::txtSrNo_KeyUp(int KeyCode, Qt::KeyboardModifiers)
{
    if (KeyCode == ui::vbKeyReturn)
        LoadProfile();
}

void frmNewPatient::cmdSave_Click()
{
    if (m_fieldsMixed) {
        // Saving now would write a blend of two patients into one row.
        base::MsgBox("The patient profile could not be loaded completely, so the fields hold parts of two profiles.\r\n"
                     "Load a profile completely before saving, or close this window.",
                     "Incomplete Profile", base::MessageKind::Warning);
        return;
    }
    // LoadProfile sets this mode and no method here takes it back, so once a profile is loaded,
    // Save updates. Saving a new patient does not set it.
    if (m_profileEditMode)
        UpdateProfile();
    else
        CreateProfile();
}

void frmNewPatient::CreateProfile()
{
    QVariantList strValues;
    if (!GetValues(strValues))
        return;
    // The serial shown is the one stored: when another workstation saved a
    // patient with it a moment ago, the next one is taken and shown.
    const QStringList columns = {"PatientName", "PatientFatherName", "Age", "Gender", "Married", "CellNo", "City"};
    // The callback puts the serial on the label, which has been hidden until then. It captures
    // this window, whose label it writes.
    const modMain::NewId saved = modMain::CreateRecordWithNextId(Table, columns, strValues, [this](qint16 serial) {
        lblSrNo->SetCaption(QString::number(serial));
        lblSrNo->setVisible(true);
    });
    // Told apart from the other failures and handled first, so that a full register does not also
    // bring up the general error below.
    if (saved.full) {
        base::MsgBox("The patient register is full: no serial number is left for a new patient.", "Register Full",
                     base::MessageKind::Warning);
        return;
    }
    // One message at most: the general error is held back when WriteFailureToldWhole() returns
    // true.
    if (saved.id)
        base::MsgBox("The new patient profile as successfully been saved.", "Congratulation",
                     base::MessageKind::Information);
    else if (!modMain::WriteFailureToldWhole())
        base::MsgBox("The new patient profile could not be saved due to an error.", "Error", base::MessageKind::Warning);
    ui::SetFocus(Texts[0]);
}

void frmNewPatient::UpdateProfile()
{
    modMain::Assignments strValues;
    if (!UpdateValues(strValues))
        return;
    // Writes to the serial noted at load, not to the one in the box. If 12 was loaded and 15 is
    // then typed without Enter, Save still updates 12.
    if (modMain::UpdateRecord(Table, strValues, m_loadedSerial, &m_loadedVersion))
        base::MsgBox("The existing patient profile as successfully been updated.", "Congratulation",
                     base::MessageKind::Information);
    else if (!modMain::WriteFailureToldWhole())
        base::MsgBox("The existing patient profile could not be updated due to an error.", "Error",
                     base::MessageKind::Warning);
    ui::SetFocus(Texts[0]);
}

void frmNewPatient::cmdEdit_Click()
{
    txtSrNo->setVisible(true);
    // LoadProfile disables the box, and a disabled widget cannot take the focus, so this comes
    // before SetFocus. The selected text is replaced by the first digit typed. What Save does
    // changes only when a load succeeds.
    txtSrNo->setEnabled(true);
    txtSrNo->selectAll();
    ui::SetFocus(txtSrNo);
}

void frmNewPatient::cmdClose_Click()
{
    close();
}

// Does from code what typing a serial and pressing Enter does. The text must be set before
// LoadProfile, which reads it from the box; the box is shown and enabled so that the user can
// correct a serial that is not found.
void frmNewPatient::LoadSerial(const QString &text)
{
    txtSrNo->setVisible(true);
    txtSrNo->setEnabled(true);
    txtSrNo->setText(text);
    LoadProfile();
}

void frmNewPatient::LoadProfile()
{
    if (!text::ReadsAsNumber(txtSrNo->text())) {
        base::MsgBox("The patient serial number must be a numeric value.", "Invalid Input", base::MessageKind::Warning);
        // Gives up the edit: the box is closed and the focus returns to the name. The fields and
        // any profile loaded earlier stay as they were.
        txtSrNo->setEnabled(false);
        ui::SetFocus(Texts[0]);
        return;
    }
    // Tells the handler below whether the fields have begun to change. It is declared outside the
    // try block so that the handler can see it.
    bool filledAny = false;
    try {
        // Inside the try block, so a Failure thrown while converting the text is reported like one
        // from the look-ups.
        const qint16 serial = text::NumericValue16(txtSrNo->text());
        // Asked before any field is touched, so an unknown serial leaves the earlier profile and
        // mode intact, with the box still open for another number.
        if (!modMain::FindValueById("ID", Table, serial)) {
            base::MsgBox("The patient record does not found.", "Record Not Found.", base::MessageKind::Warning);
            txtSrNo->selectAll();
            ui::SetFocus(txtSrNo);
            return;
        }

        // Kept in a local that all seven look-ups are given, and copied to the member only when
        // they have all returned.
        engine::RowVersion version = 0;
        const auto column = [&](const char *name) { return modMain::LookupValueById(name, Table, serial, &version); };
        Texts[0]->setText(column("PatientName"));
        // Set only after the first field is written. If the first look-up throws, the fields still
        // belong together; if the one for Age throws, two fields are new and the rest old.
        filledAny = true;
        Texts[1]->setText(column("PatientFatherName"));
        Texts[2]->setText(column("Age"));
        // Only the exact text "True" picks index 1; any other text, an empty one included, picks
        // index 0.
        optGender[column("Gender") == QLatin1String("True") ? 1 : 0]->setChecked(true);
        optMarried[column("Married") == QLatin1String("True") ? 1 : 0]->setChecked(true);
        Texts[3]->setText(column("CellNo"));
        Texts[4]->setText(column("City"));
        ui::DoEvents();

        txtSrNo->setEnabled(false);
        ui::SetFocus(Texts[0]);
        // The mode, serial and version change together, after the last field is filled. If 12 is
        // loaded and a load of 15 fails at its first look-up, Save still updates 12 with its own
        // version. This is also the one place here that lifts the mixed mark.
        m_profileEditMode = true;
        m_loadedSerial = serial;
        m_loadedVersion = version;
        m_fieldsMixed = false;
    } catch (const Failure &failure) {
        // The mark is only set, not cleared: a failure before the first field leaves one from an
        // earlier load standing, since the fields are still mixed.
        if (filledAny)
            m_fieldsMixed = true;
        base::MsgBox("Could not get patient profile due to the following error.\r\n" + failure.description(), "Error",
                     base::MessageKind::Warning);
    }
}
