#pragma once
#include "windows/common/textbox.h"
#include "windows/common/commandbutton.h"
#include "windows/common/label.h"
#include "windows/common/frame.h"
#include "windows/common/picturebox.h"
#include "windows/common/listview.h"
#include "windows/common/datawindow.h"
#include "core/engine/recordset.h"
#include "core/practice/history.h"
#include <QHash>
#include <QVector>
#include <utility>
#include <vector>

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
    ui::TextBox *txtSerialNo;  // Tag: the committed serial text
    ui::ListView *ListLogBook; // Tag: the serial whose entries were last listed
    ui::Label *lblTitle;

    // Commits a serial text as if it had been typed into the box and Enter
    // pressed, and loads that patient's log book.
    void CommitSerial(const QString &serialText);

    // Shows the names and the entries of the serial in the box.
    void LoadLogBook();

    // The list's menu: the committed patient's deleted visits, one chosen
    // and put back with its own id; the selected visit's versions.
    void RestoreDeletedVisit();
    void ShowVisitHistory();
    // Ctrl+Z (but in the serial box): puts back the visit deleted last in this window.
    void UndoLastDeletion();

private:
    void txtSerialNo_KeyDown(int KeyCode, Qt::KeyboardModifiers Shift);
    void txtSerialNo_LostFocus();
    void cmdCreate_Click();
    void cmdView_Click();
    void cmdDelete_Click();
    void cmdClose_Click();
    void DeleteSelectedLog();
    void Restore(const history::Entry &deletion, qint16 serial);
    void SelectVisit(qint64 id);

    // Each listed entry's version, so that deleting one that was changed
    // meanwhile elsewhere is refused rather than losing that change.
    QHash<qint32, engine::RowVersion> m_listedVersions;
    // The visits deleted in this window, the last at the back, with their patient.
    std::vector<std::pair<qint32, qint16>> m_deletedHere;
};
