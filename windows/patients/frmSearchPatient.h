#pragma once
#include "windows/common/textbox.h"
#include "windows/common/commandbutton.h"
#include "windows/common/label.h"
#include "windows/common/picturebox.h"
#include "windows/common/listview.h"
#include "windows/common/datawindow.h"
#include <QVector>
#include <optional>

// The patient search window: lists the patients whose name contains the
// typed text, and opens the selected patient's profile or log book.
class frmSearchPatient : public ui::DataWindow
{
    Q_OBJECT
public:
    frmSearchPatient();

    ui::PictureBox *Picture1;
    ui::CommandButton *cmdClose;
    ui::CommandButton *cmdOpenLogBook;
    ui::CommandButton *cmdOpenProfile;
    ui::CommandButton *cmdSearch;
    ui::TextBox *txtPatientName;
    ui::ListView *ListResults;
    ui::Label *lblResults;
    QVector<ui::Label *> Labels; // only Labels(7) exists
    ui::Label *lblTitle;

private:
    void txtPatientName_KeyUp(int KeyCode, Qt::KeyboardModifiers Shift);
    void cmdSearch_Click();
    void cmdOpenProfile_Click();
    void cmdOpenLogBook_Click();
    void cmdClose_Click();

    // The selected row's serial text; warns and gives nothing when no row is selected.
    std::optional<QString> SelectedSerial();
};
