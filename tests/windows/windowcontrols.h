/*
 * Builds one of six windows from its name and returns it, while filling a list that pairs each
 * listed control's name with its widget. A caller can then walk the controls of a window without
 * knowing its class. The list is ordered and mixes plain names with subscripted ones such as
 * Texts(3), which are put together from a control array's name and its index.
 */
#pragma once
#include "windows/cash/frmCashStatements.h"
#include "windows/logbook/frmNewLog.h"
#include "windows/logbook/frmPatientLogBook.h"
#include "windows/main/frmMain.h"
#include "windows/main/graphicalbutton.h"
#include "windows/patients/frmNewPatient.h"
#include "windows/patients/frmSearchPatient.h"
#include <QList>
#include <QPair>
#include <QString>

// The program's windows by name, each made anew, with their controls by the
// names the design tables give them, in the tables' order.
using Named = QList<QPair<QString, QWidget *>>;

// The list is appended to and not cleared, so pass an empty one for each window: Picture1 and
// lblTitle occur in all six and would otherwise turn up twice. The window gets no parent here, and
// the pointers in the list are its own members, so they must not be used once it is deleted.
inline QWidget *MakeWindow(const QString &window, Named &controls)
{
    auto add = [&controls](const QString &name, QWidget *w) { controls.append({name, w}); };
    if (window == "frmMain") {
        auto *w = new frmMain;
        // The scheme has to stay https: QuietMainWindow takes over that scheme alone, and its
        // Ignore slot then swallows the address when it is opened through QDesktopServices.
        w->VendorWebAddress = "https://vendor.example/kq";
        add("Picture2", w->Picture2);
        add("BoxReport", w->BoxReport);
        add("cmdShowHide", w->cmdShowHide);
        add("lblReportToday", w->lblReportToday);
        add("Label2", w->Label2);
        add("BoxLogo", w->BoxLogo);
        add("Picture1", w->Picture1);
        add("Label4", w->Label4);
        add("BoxBody", w->BoxBody);
        // The loop follows the array's own size, so an added button is named without a change
        // here; three buttons give cmdCommands(0) to cmdCommands(2).
        for (int i = 0; i < w->cmdCommands.size(); ++i)
            add(QString("cmdCommands(%1)").arg(i), w->cmdCommands[i]);
        add("lblTitle", w->lblTitle);
        return w;
    }
    if (window == "frmNewPatient") {
        auto *w = new frmNewPatient;
        add("Picture1", w->Picture1);
        add("txtSrNo", w->txtSrNo);
        add("cmdEdit", w->cmdEdit);
        add("cmdSave", w->cmdSave);
        add("cmdClose", w->cmdClose);
        add("Frame2", w->Frame2);
        add("Frame1", w->Frame1);
        add("Frame4", w->Frame4);
        add("Frame3", w->Frame3);
        for (int i = 0; i < w->Texts.size(); ++i)
            add(QString("Texts(%1)").arg(i), w->Texts[i]);
        // The two arrays interleave: optMarried(0), optGender(0), optMarried(1), optGender(1). Two
        // separate loops would change the order of the list.
        for (int i = 0; i < 2; ++i) {
            add(QString("optMarried(%1)").arg(i), w->optMarried[i]);
            add(QString("optGender(%1)").arg(i), w->optGender[i]);
        }
        // The numbers are the subscripts the window itself uses, not positions, and 4 is left out.
        for (int i : {0, 1, 2, 3, 5, 6, 7})
            add(QString("Labels(%1)").arg(i), w->Labels[i]);
        add("lblSrNo", w->lblSrNo);
        add("lblTitle", w->lblTitle);
        return w;
    }
    if (window == "frmSearchPatient") {
        auto *w = new frmSearchPatient;
        add("Picture1", w->Picture1);
        add("cmdClose", w->cmdClose);
        add("cmdOpenLogBook", w->cmdOpenLogBook);
        add("cmdOpenProfile", w->cmdOpenProfile);
        add("cmdSearch", w->cmdSearch);
        add("txtPatientName", w->txtPatientName);
        add("ListResults", w->ListResults);
        add("lblResults", w->lblResults);
        add("Labels(7)", w->Labels[7]);
        add("lblTitle", w->lblTitle);
        return w;
    }
    if (window == "frmPatientLogBook") {
        auto *w = new frmPatientLogBook;
        add("Picture1", w->Picture1);
        add("cmdView", w->cmdView);
        add("cmdClose", w->cmdClose);
        add("cmdDelete", w->cmdDelete);
        add("cmdCreate", w->cmdCreate);
        add("Frame1", w->Frame1);
        // Labels 1 and 2 come before 0 and 7 because the tables' order counts here, not the
        // subscripts.
        add("Labels(1)", w->Labels[1]);
        add("Labels(2)", w->Labels[2]);
        add("lblPName", w->lblPName);
        add("lblPFName", w->lblPFName);
        add("txtSerialNo", w->txtSerialNo);
        add("ListLogBook", w->ListLogBook);
        add("Labels(0)", w->Labels[0]);
        add("Labels(7)", w->Labels[7]);
        add("lblTitle", w->lblTitle);
        return w;
    }
    if (window == "frmNewLog") {
        auto *w = new frmNewLog;
        add("Picture1", w->Picture1);
        add("Frame2", w->Frame2);
        add("optStatus(0)", w->optStatus[0]);
        add("optStatus(1)", w->optStatus[1]);
        add("cmdClose", w->cmdClose);
        add("cmdCreate", w->cmdCreate);
        add("txtAmount", w->txtAmount);
        add("txtAdvices", w->txtAdvices);
        add("Frame1", w->Frame1);
        add("lblPFName", w->lblPFName);
        add("lblPName", w->lblPName);
        for (int i : {0, 1, 2, 3, 4, 7})
            add(QString("Labels(%1)").arg(i), w->Labels[i]);
        add("txtDated", w->txtDated);
        add("txtSerialNo", w->txtSerialNo);
        add("lblTitle", w->lblTitle);
        return w;
    }
    // Whatever name matched nothing above ends here, so another window needs its branch before
    // this line.
    auto *w = new frmCashStatements;
    add("Picture1", w->Picture1);
    add("cmdTotalStatements", w->cmdTotalStatements);
    add("cmdTodayStatement", w->cmdTodayStatement);
    add("cmdClose", w->cmdClose);
    add("cmdShow", w->cmdShow);
    add("txtDateTo", w->txtDateTo);
    add("txtDateFrom", w->txtDateFrom);
    add("ListCashStatements", w->ListCashStatements);
    for (int i : {0, 1, 7})
        add(QString("Labels(%1)").arg(i), w->Labels[i]);
    add("lblTitle", w->lblTitle);
    return w;
}
