#pragma once
#include "core/practice/modmain.h"
#include "windows/common/textbox.h"
#include "windows/common/commandbutton.h"
#include "windows/common/label.h"
#include "windows/common/frame.h"
#include "windows/common/optionbutton.h"
#include "windows/common/picturebox.h"
#include "windows/common/datawindow.h"
#include <QVariantList>
#include <QVector>
#include <optional>

// The patient profile window: types in a new profile and saves it under the
// next serial number, or loads an existing profile by its serial number and
// writes it back.
class frmNewPatient : public ui::DataWindow
{
    Q_OBJECT
public:
    frmNewPatient();

    ui::PictureBox *Picture1;
    ui::TextBox *txtSrNo;
    ui::CommandButton *cmdEdit;
    ui::CommandButton *cmdSave;
    ui::CommandButton *cmdClose;
    ui::Frame *Frame2;
    ui::Frame *Frame1;
    ui::Frame *Frame4;
    ui::Frame *Frame3;
    QVector<ui::TextBox *> Texts;           // 0 name, 1 father's name, 2 age, 3 cell no., 4 city
    QVector<ui::OptionButton *> optMarried; // 0 "Single", 1 "Married"
    QVector<ui::OptionButton *> optGender;  // 0 "Female", 1 "Male"
    QVector<ui::Label *> Labels;            // indices 0-3 and 5-7; there is no Labels(4)
    ui::Label *lblSrNo;
    ui::Label *lblTitle;

    // Checks the inputs; shows one warning and returns false on the first rule that fails.
    bool ValidateInputs();
    // The values of a new row (all columns but ID), when the inputs are valid.
    bool GetValues(QVariantList &strValues);
    // The assignments that write the fields back, when the inputs are valid.
    bool UpdateValues(modMain::Assignments &strValues);

    // Loads the profile with this serial text as if it had been typed into
    // the serial box and Enter pressed.
    void LoadSerial(const QString &text);

    bool ProfileEditMode() const { return m_profileEditMode; }
    qint16 LoadedSerial() const { return m_loadedSerial; }
    // True after a load failed part-way: the fields mix two profiles and the
    // save is refused until a load completes.
    bool FieldsMixed() const { return m_fieldsMixed; }

private:
    void Texts_KeyUp(int Index, int KeyCode, Qt::KeyboardModifiers Shift);
    void optGender_KeyUp(int Index, int KeyCode, Qt::KeyboardModifiers Shift);
    void optMarried_KeyUp(int Index, int KeyCode, Qt::KeyboardModifiers Shift);
    void txtSrNo_KeyUp(int KeyCode, Qt::KeyboardModifiers Shift);
    void cmdSave_Click();
    void cmdEdit_Click();
    void cmdClose_Click();

    void CreateProfile();
    void UpdateProfile();
    void LoadProfile();

    bool m_profileEditMode = false;
    qint16 m_loadedSerial = 0;
    engine::RowVersion m_loadedVersion = 0; // the profile's, as loaded here: a save holds to it
    bool m_fieldsMixed = false;
};
