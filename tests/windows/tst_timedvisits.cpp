// Visits stored with a time of day (imported files keep it, and the editor
// stores one typed after the date): they are edited, updated and deleted
// like any other, and counted under their calendar day by today's takings
// and the three cash statements, beside visits without a time.
#include "core/base/clock.h"
#include "windows/common/listview.h"
#include "core/text/conversions.h"
#include "core/practice/modmain.h"
#include "support/qttestmain.h"
#include "support/testsupport.h"
#include "windowcase.h"
#include "windows/cash/frmCashStatements.h"
#include "windows/logbook/frmNewLog.h"
#include "windows/logbook/frmPatientLogBook.h"
#include "windows/logbook/logbooktesthelpers.h"
#include "windows/main/frmMain.h"
#include <memory>

using namespace testsupport;

namespace {

// The list's rows as "day | amount".
QStringList RowsOf(const ui::ListView *list)
{
    QStringList rows;
    for (int i = 0; i < list->Count(); ++i)
        rows.append(list->ItemText(i) + " | " + list->SubItem(i, 1));
    return rows;
}

int AddTimedLog(TempDatabase &db, int patient, const QDateTime &dated, const QString &advices, bool advised, double amount)
{
    db.Exec("INSERT INTO LogBook (PatientID, Dated, Advices, Status, Amount) VALUES (?, ?, ?, ?, ?)",
            {qint64(patient), dated, advices, advised, amount});
    return modMain::cnnMain.OpenRecordset("SELECT MAX(id) FROM LogBook")->Fields(0).toInt();
}

// Types a text over whatever a box holds, as a user does after selecting it.
void TypeOver(QWidget *box, const QString &text)
{
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, text);
}

// Moves the list's selection down with the arrow key until it is on the row.
void SelectWithKeys(ui::ListView *list, int row)
{
    list->setFocus();
    for (int guard = 0; list->SelectedRow() < row && guard < 50; ++guard)
        QTest::keyClick(list, Qt::Key_Down);
}

int RowWithId(const ui::ListView *list, int id)
{
    for (int i = 0; i < list->Count(); ++i)
        if (list->ItemText(i) == QString::number(id))
            return i;
    return -1;
}

} // namespace

class TimedVisits : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void editUpdateAndDeleteATimedVisit_data();
    void editUpdateAndDeleteATimedVisit();
    void timeTypedInTheEditorIsStoredAndKept();
    void takingsAndStatementsCountEachVisitUnderItsDay_data();
    void takingsAndStatementsCountEachVisitUnderItsDay();

private:
    // Made by each case, in the locale it runs under.
    std::unique_ptr<WindowCase> current;
};

void TimedVisits::cleanup()
{
    current.reset();
}

void TimedVisits::editUpdateAndDeleteATimedVisit_data()
{
    QTest::addColumn<QLocale>("loc");
    QTest::addColumn<QString>("listed"); // the visit's date in the list
    QTest::addColumn<QString>("time");   // the time as the editor's date box shows it after the date
    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << "3/15/2014 10:30:00 AM"
                           << " 10:30:00 AM";
    QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany) << "15.03.2014 10:30:00"
                           << " 10:30:00";
}

void TimedVisits::editUpdateAndDeleteATimedVisit()
{
    QFETCH(QLocale, loc);
    QFETCH(QString, listed);
    QFETCH(QString, time);
    current = std::make_unique<WindowCase>(loc);
    TempDatabase *db = &current->db;
    MessageRecorder *recorder = &current->recorder;
    db->AddPatient(7, "SADIA KHAN", "IMRAN KHAN");
    const QDateTime stored(QDate(2014, 3, 15), QTime(10, 30));
    const int untimed = db->AddLog(7, QDate(2014, 3, 15), "FIRST", false, 100);
    const int timed = AddTimedLog(*db, 7, stored, "SECOND", true, 200);

    auto *book = logbooktest::ShowActive(new frmPatientLogBook);
    QTest::keyClicks(book->txtSerialNo, "7");
    QTest::keyClick(book->txtSerialNo, Qt::Key_Return);
    const int row = RowWithId(book->ListLogBook, timed);
    QVERIFY(row >= 0);
    QCOMPARE(book->ListLogBook->SubItem(row, 1), listed);
    SelectWithKeys(book->ListLogBook, row);
    QCOMPARE(book->ListLogBook->SelectedRow(), row);

    // Edit Selected Log opens the visit, and Update Log keeps its time.
    bool opened = false;
    logbooktest::EditorWatch watch([&](frmNewLog *editor) {
        QCOMPARE(recorder->messages.size(), 0);
        QVERIFY(editor->EntryRead());
        QCOMPARE(editor->txtSerialNo->text(), QString("7"));
        QCOMPARE(editor->txtDated->text(), text::DisplayDate(stored.date()) + time);
        QCOMPARE(editor->txtAdvices->Text(), QString("SECOND"));
        QVERIFY(editor->optStatus[1]->isChecked());
        QCOMPARE(editor->txtAmount->text(), QString("200"));
        TypeOver(editor->txtAmount, "250");
        QTest::mouseClick(editor->cmdCreate, Qt::LeftButton);
        QCOMPARE(recorder->Last().text, QString("The patient log has successfully been updated."));
        opened = true;
    });
    QTest::mouseClick(book->cmdView, Qt::LeftButton);
    QVERIFY(opened);

    auto rs = modMain::cnnMain.OpenRecordset("SELECT Dated, Amount FROM LogBook WHERE id=?", {qint64(timed)});
    QCOMPARE(rs->Fields("Dated").toDateTime(), stored);
    QCOMPARE(rs->Fields("Amount").toDouble(), 250.0);
    QCOMPARE(book->ListLogBook->SubItem(RowWithId(book->ListLogBook, timed), 3), QString("250"));

    // Delete Selected Log removes that visit only.
    SelectWithKeys(book->ListLogBook, RowWithId(book->ListLogBook, timed));
    QTest::mouseClick(book->cmdDelete, Qt::LeftButton);
    QCOMPARE(recorder->Last().text, QString("The patient log has successfully been deleted."));
    QCOMPARE(db->Count("LogBook"), 1);
    QCOMPARE(modMain::LookupLogValue("Amount", QString::number(untimed), QDate(2014, 3, 15)), QString("100"));
}

void TimedVisits::timeTypedInTheEditorIsStoredAndKept()
{
    current = std::make_unique<WindowCase>();
    TempDatabase *db = &current->db;
    MessageRecorder *recorder = &current->recorder;
    db->AddPatient(7, "SADIA KHAN", "IMRAN KHAN");

    auto *editor = logbooktest::ShowActive(new frmNewLog);
    QTest::keyClicks(editor->txtSerialNo, "7");
    QTest::keyClick(editor->txtSerialNo, Qt::Key_Return);
    TypeOver(editor->txtDated, "3/15/2014 10:30");
    // Enter writes the date in the box's own form and keeps the time.
    QTest::keyClick(editor->txtDated, Qt::Key_Return);
    QCOMPARE(editor->txtDated->text(), QString("15-Mar-2014 10:30:00 AM"));
    QTest::keyClicks(editor->txtAdvices, "REST");
    logbooktest::ClickOption(editor->optStatus[0]);
    TypeOver(editor->txtAmount, "300");
    QTest::mouseClick(editor->cmdCreate, Qt::LeftButton);
    QCOMPARE(recorder->Last().text, QString("New Patient log has successfully been created."));

    auto rs = modMain::cnnMain.OpenRecordset("SELECT Dated FROM LogBook");
    QCOMPARE(rs->Fields("Dated").toDateTime(), QDateTime(QDate(2014, 3, 15), QTime(10, 30)));
}

void TimedVisits::takingsAndStatementsCountEachVisitUnderItsDay_data()
{
    QTest::addColumn<QLocale>("loc");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("lastDay");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("figure");
    QTest::addColumn<QStringList>("allDays");

    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << "3/21/2014"
                           << "3/22/2014"
                           << "3/23/2014"
                           << "1750.5/=" << QStringList{"3/21/2014 | 70", "3/22/2014 | 150", "3/23/2014 | 1750.5"};
    QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany) << "21.03.2014"
                           << "22.03.2014"
                           << "23.03.2014"
                           << "1750,5/=" << QStringList{"21.03.2014 | 70", "22.03.2014 | 150", "23.03.2014 | 1750,5"};
}

void TimedVisits::takingsAndStatementsCountEachVisitUnderItsDay()
{
    QFETCH(QLocale, loc);
    QFETCH(QString, from);
    QFETCH(QString, lastDay);
    QFETCH(QString, to);
    QFETCH(QString, figure);
    QFETCH(QStringList, allDays);
    current = std::make_unique<WindowCase>(loc);
    TempDatabase *db = &current->db;
    MessageRecorder *recorder = &current->recorder;
    db->AddPatient(7, "SADIA KHAN", "IMRAN KHAN");
    const QDate today(2014, 3, 23);
    // A day with a timed visit only, a day with both, and today with both.
    AddTimedLog(*db, 7, QDateTime(today.addDays(-2), QTime(23, 59, 59)), "LATE", true, 70);
    db->AddLog(7, today.addDays(-1), "A", true, 100);
    AddTimedLog(*db, 7, QDateTime(today.addDays(-1), QTime(9, 15)), "B", true, 50);
    db->AddLog(7, today, "C", true, 500);
    AddTimedLog(*db, 7, QDateTime(today, QTime(10, 30)), "D", true, 1000);
    AddTimedLog(*db, 7, QDateTime(today, QTime(16, 45)), "E", false, 250.5);
    AddTimedLog(*db, 7, QDateTime(today.addDays(1), QTime(8, 0)), "TOMORROW", true, 9);

    auto *main = new frmMain;
    QCOMPARE(main->lblReportToday->Caption(), figure);
    delete main;

    auto *cash = logbooktest::ShowActive(new frmCashStatements);
    const QStringList tomorrow = {text::DateText(today.addDays(1)) + " | 9"};

    // A range of days, the last day's timed visits included.
    TypeOver(cash->txtDateFrom, from);
    TypeOver(cash->txtDateTo, to);
    QTest::mouseClick(cash->cmdShow, Qt::LeftButton);
    QCOMPARE(RowsOf(cash->ListCashStatements), allDays);

    // One day: one row with the sum of all its visits.
    TypeOver(cash->txtDateFrom, lastDay);
    TypeOver(cash->txtDateTo, lastDay);
    QTest::mouseClick(cash->cmdShow, Qt::LeftButton);
    QCOMPARE(RowsOf(cash->ListCashStatements), QStringList{allDays[1]});

    QTest::mouseClick(cash->cmdTodayStatement, Qt::LeftButton);
    QCOMPARE(RowsOf(cash->ListCashStatements), QStringList{allDays[2]});

    QTest::mouseClick(cash->cmdTotalStatements, Qt::LeftButton);
    QCOMPARE(RowsOf(cash->ListCashStatements), allDays + tomorrow);
    QCOMPARE(cash->txtDateFrom->text(), text::DisplayDate(today.addDays(-2)));
    QCOMPARE(cash->txtDateTo->text(), text::DisplayDate(today.addDays(1)));
    QCOMPARE(recorder->messages.size(), 0);
}

KQ_TEST_MAIN(TimedVisits)
#include "tst_timedvisits.moc"
