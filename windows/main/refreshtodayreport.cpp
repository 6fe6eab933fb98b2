/*
 * Carries the takings to the live main window; with none alive, nothing is written.
 */
#include "refreshtodayreport.h"
#include "core/practice/modmain.h"
#include "frmMain.h"

namespace modMain {

void RefreshTodayReport()
{
    const QString caption = TodayReportCaption();
    if (frmMain *window = frmMain::Instance())
        window->lblReportToday->SetCaption(caption);
}

} // namespace modMain
