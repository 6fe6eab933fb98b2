#pragma once
#include "windows/common/textbox.h"
#include "windows/common/commandbutton.h"
#include "windows/common/label.h"
#include "windows/common/picturebox.h"
#include "windows/common/listview.h"
#include "windows/common/datawindow.h"
#include <QDate>
#include <QVariantList>
#include <QVector>
#include <optional>
#include <utility>

// The cash taken per day: for each day with log entries in a typed range,
// today, or every day on record, the sum of the day's amounts. Reads only.
class frmCashStatements : public ui::DataWindow
{
    Q_OBJECT
public:
    frmCashStatements();

    // Refills the list from the rows of a statement ("Dated", "SUMAMOUNT").
    void ShowStatements(const QString &strSQL, const QVariantList &params = {});

    ui::PictureBox *Picture1;
    ui::CommandButton *cmdTotalStatements;
    ui::CommandButton *cmdTodayStatement;
    ui::CommandButton *cmdClose;
    ui::CommandButton *cmdShow;
    ui::TextBox *txtDateTo;
    ui::TextBox *txtDateFrom;
    ui::ListView *ListCashStatements;
    QVector<ui::Label *> Labels; // 0, 1 and 7 are used
    ui::Label *lblTitle;

    // The sums per stored Dated value from the first day (inclusive) to the
    // second (exclusive); RangeParameters gives the two for a range of days.
    static const QString RangeStatement;
    // The parameters of RangeStatement for the days from..to, both included,
    // visits stored with a time of day on the last day too.
    static QVariantList RangeParameters(const QDate &from, const QDate &to);
    // The daily sums of every day on record.
    static const QString AllTimeStatement;

    // The days of the statement the list shows, as it was asked for; none
    // while the list shows no statement. The boxes may have changed since.
    std::optional<std::pair<QDate, QDate>> ShownRange() const { return m_shown; }

private:
    void cmdShow_Click();
    void cmdTodayStatement_Click();
    void cmdTotalStatements_Click();
    void cmdClose_Click();

    std::optional<std::pair<QDate, QDate>> m_shown;
};
