#pragma once
#include "core/practice/modmain.h"
#include "windows/common/textbox.h"
#include "windows/common/multilinetextbox.h"
#include "windows/common/commandbutton.h"
#include "windows/common/label.h"
#include "windows/common/frame.h"
#include "windows/common/optionbutton.h"
#include "windows/common/picturebox.h"
#include "windows/common/datawindow.h"
#include <QDate>
#include <QVariantList>
#include <QVector>

// The log entry editor: records one visit of a patient as a new LogBook row,
// or, in edit mode, loads an existing entry and writes it back.
class frmNewLog : public ui::DataWindow
{
    Q_OBJECT
public:
    frmNewLog();

    ui::PictureBox *Picture1;
    ui::Frame *Frame2;
    QVector<ui::OptionButton *> optStatus; // 0 "Pending", 1 "Advised"
    ui::CommandButton *cmdClose;
    ui::CommandButton *cmdCreate;
    ui::TextBox *txtAmount;
    ui::MultiLineTextBox *txtAdvices;
    ui::Frame *Frame1;
    ui::Label *lblPFName;
    ui::Label *lblPName;
    QVector<ui::Label *> Labels; // indices 0-4 and 7; there are no Labels(5) and Labels(6)
    ui::TextBox *txtDated;
    ui::TextBox *txtSerialNo;
    ui::Label *lblTitle;

    // Set by the opener before the window is shown: edit mode opens the
    // entry with this id and Dated value. Ids are 32-bit, as LogBook numbers
    // past 32767. Dated is the whole stored value: a QDate, or a QDateTime
    // for a visit stored with its time of day.
    bool EditMode = false;
    qint32 intID = 0;
    QVariant Dated;

    // Checks the inputs; shows one warning and returns false on the first rule that fails.
    bool ValidateInputs();
    // The five values of a new entry (PatientID, Dated, Advices, Status, Amount).
    bool GetValues(QVariantList &strValues);
    // The same five values as assignments for an update.
    bool UpdateValues(modMain::Assignments &strValues);
    // Reads the entry named by intID and Dated into the controls.
    void GetLogValues();

    // Whether the entry being edited was read completely; an update is refused otherwise.
    bool EntryRead() const { return m_entryRead; }

protected:
    void showEvent(QShowEvent *event) override;
    void FocusFirstControl() override;

private:
    void Form_Load();
    void txtSerialNo_KeyUp(int KeyCode, Qt::KeyboardModifiers Shift);
    void txtDated_KeyUp(int KeyCode, Qt::KeyboardModifiers Shift);
    void optStatus_KeyUp(int Index, int KeyCode, Qt::KeyboardModifiers Shift);
    void txtAmount_KeyUp(int KeyCode, Qt::KeyboardModifiers Shift);
    void cmdCreate_Click();
    void cmdClose_Click();

    void CreateLog();
    void UpdateLog();
    void EnsureLoaded();
    // The five values in column order, taken from the controls.
    QVariantList EntryValues() const;

    bool m_loaded = false;
    bool m_entryRead = false;
    engine::RowVersion m_loadedVersion = 0; // the entry's, as read here: an update holds to it
};
