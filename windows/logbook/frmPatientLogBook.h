#pragma once
#include "windows/common/controls.h"
#include "windows/common/datawindow.h"
#include "core/engine/recordset.h"
#include <QHash>
#include <QVector>

// The patient log book: lists the visit log entries of the patient whose
// serial number was typed, and creates, edits and deletes entries.
class frmPatientLogBook : public ui::DataWindow
{
    Q_OBJECT
public:
    frmPatientLogBook();

    ui::PictureBox *Picture1;
    ui::CommandButton *cmdView;
    ui::CommandButton *cmdClose;
    ui::CommandButton *cmdDelete;
    ui::CommandButton *cmdCreate;
    ui::Frame *Frame1;
    QVector<ui::Label *> Labels; // indices 0-2 and 7; there are no Labels(3) to Labels(6)
    ui::Label *lblPName;
    ui::Label *lblPFName;
    ui::TextBox *txtSerialNo;   // Tag: the committed serial text
    ui::ListView *ListLogBook;  // Tag: the serial whose entries were last listed
    ui::Label *lblTitle;

    // Commits a serial text as if it had been typed into the box and Enter
    // pressed, and loads that patient's log book.
    void CommitSerial(const QString &serialText);

    // Shows the names and the entries of the serial in the box.
    void LoadLogBook();

private:
    void txtSerialNo_KeyDown(int KeyCode, Qt::KeyboardModifiers Shift);
    void txtSerialNo_LostFocus();
    void cmdCreate_Click();
    void cmdView_Click();
    void cmdDelete_Click();
    void cmdClose_Click();
    void DeleteSelectedLog();

    // Each listed entry's version, so that deleting one that was changed
    // meanwhile elsewhere is refused rather than losing that change.
    QHash<qint32, engine::RowVersion> m_listedVersions;
};
