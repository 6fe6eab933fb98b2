#pragma once

class frmCashStatements;
class frmPatientLogBook;
class frmSearchPatient;

// The context menu and shortcuts of each window's list: what its rows are
// in the data, how they print, and the entries only that list has.
namespace exports {

void AttachListActions(frmCashStatements *window);  // + "Chart…"
void AttachListActions(frmPatientLogBook *window);  // + "Print Visit Slip…", restore, history
void AttachListActions(frmSearchPatient *window);

} // namespace exports
