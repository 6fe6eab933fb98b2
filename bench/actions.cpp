#include "actions.h"
#include "benchdata.h"
#include "core/base/clock.h"
#include "core/text/conversions.h"
#include "core/base/failure.h"
#include "core/practice/modmain.h"
#include "windows/cash/frmCashStatements.h"
#include "windows/logbook/frmNewLog.h"
#include "windows/logbook/frmPatientLogBook.h"
#include "windows/main/frmMain.h"
#include "windows/patients/frmSearchPatient.h"
#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>

namespace bench {

namespace {

engine::Connection &Engine()
{
    return modMain::cnnMain;
}

// Lets the events an action posted run, among them the repaint of what it
// changed, so that the action ends with the window as the user sees it. A
// window whose text did not change is not repainted by Qt, nor here: the
// user's click costs no paint then.
void Settle(QWidget *)
{
    QCoreApplication::processEvents();
}

QString LookupById(const char *column, qint16 id)
{
    auto rs = Engine().OpenRecordset(
        QStringLiteral("SELECT %1 FROM [PatientProfile] WHERE id=%2").arg(QLatin1String(column)).arg(id));
    return text::TextOf(rs->Fields(0));
}

void ClickRadio(QWidget *radio)
{
    // On the indicator: the middle of a wide button may lie past its caption.
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(6, radio->height() / 2));
}

const QString VisitAdvices = QStringLiteral("PARACETAMOL 500 MG TWICE DAILY.");
const QString VisitAmount = QStringLiteral("500");

// Fills in the modal editor that "Create &New Log" opened and creates the
// entry, then closes the editor. Waits for the editor if it is not up yet.
void FillEditor(int attempts = 100)
{
    auto *editor = qobject_cast<frmNewLog *>(QApplication::activeModalWidget());
    if (!editor) {
        if (attempts == 0)
            throw Failure(QStringLiteral("The log entry editor did not open."));
        QTimer::singleShot(0, [attempts] { FillEditor(attempts - 1); });
        return;
    }
    QTest::keyClicks(editor->txtAdvices, VisitAdvices);
    ClickRadio(editor->optStatus[1]);
    QTest::keyClicks(editor->txtAmount, VisitAmount);
    QTest::mouseClick(editor->cmdCreate, Qt::LeftButton);
    QTest::mouseClick(editor->cmdClose, Qt::LeftButton);
}

} // namespace

void CloseWindow(QWidget *window)
{
    QPointer<QWidget> guard(window);
    if (guard)
        guard->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// ------------------------------------------------------------------ search

frmSearchPatient *OpenSearch(const QString &name)
{
    auto *window = new frmSearchPatient;
    window->Show();
    QTest::keyClicks(window->txtPatientName, name);
    Settle(window);
    return window;
}

void Search(frmSearchPatient *window)
{
    QTest::mouseClick(window->cmdSearch, Qt::LeftButton);
    Settle(window);
}

void EngineSearch(const QString &name)
{
    Engine().OpenRecordset("SELECT * FROM [PatientProfile] WHERE PatientName LIKE ?", {"%" + name + "%"});
}

// ---------------------------------------------------------------- log book

frmPatientLogBook *OpenLogBook()
{
    auto *window = new frmPatientLogBook;
    window->Show();
    Settle(window);
    return window;
}

void EnterSerial(frmPatientLogBook *window, const QString &serial)
{
    window->txtSerialNo->setFocus();
    window->txtSerialNo->selectAll();
    QTest::keyClicks(window->txtSerialNo, serial);
    QTest::keyClick(window->txtSerialNo, Qt::Key_Return);
    Settle(window);
}

namespace {

// A patient's names as the windows look them up: whether the row is there,
// then each name.
void LookupNames(qint16 serial)
{
    LookupById("ID", serial);
    LookupById("PatientName", serial);
    LookupById("PatientFatherName", serial);
}

} // namespace

void EngineLogBook(qint16 serial)
{
    LookupNames(serial);
    Engine().OpenRecordset("SELECT * FROM [LogBook] WHERE PatientID=?", {qint64(serial)});
}

void WholeVisit(frmPatientLogBook *window, const QString &serial)
{
    EnterSerial(window, serial);
    QTimer::singleShot(0, [] { FillEditor(); });
    QTest::mouseClick(window->cmdCreate, Qt::LeftButton); // returns when the editor has closed
    Settle(window);
}

void EngineVisit(qint16 serial)
{
    EngineLogBook(serial); // Enter
    LookupNames(serial);   // "Create &New Log" reads the names
    LookupNames(serial);   // "&Create" checks the patient is there
    Engine().Execute("INSERT INTO [LogBook] (PatientID, Dated, Advices, Status, Amount) VALUES (?, ?, ?, ?, ?)",
                     {QString::number(serial), text::DisplayDate(base::Today()), VisitAdvices, true, VisitAmount});
    EngineLogBook(serial); // the list reloads when the editor closes
}

// ------------------------------------------------------------------ takings

frmMain *OpenMain()
{
    auto *window = new frmMain;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    QTest::mouseClick(window->cmdShowHide, Qt::LeftButton);
    Settle(window);
    return window;
}

void RefreshTakings(frmMain *window)
{
    QTest::mouseClick(window->lblReportToday, Qt::LeftButton);
    Settle(window);
}

void EngineTakings()
{
    Engine().OpenRecordset("SELECT SUM(Amount) from LOGBOOK WHERE Dated>=#" + base::Today().toString(Qt::ISODate)
                           + "# AND Dated<#" + base::Today().addDays(1).toString(Qt::ISODate) + "#");
}

// ------------------------------------------------------------ cash statement

frmCashStatements *OpenCash()
{
    auto *window = new frmCashStatements;
    window->Show();
    Settle(window);
    return window;
}

void AllTimeStatement(frmCashStatements *window)
{
    QTest::mouseClick(window->cmdTotalStatements, Qt::LeftButton);
    Settle(window);
}

void EngineAllTimeStatement()
{
    Engine().OpenRecordset("SELECT MIN(Dated) FROM [LogBook]");
    Engine().OpenRecordset("SELECT MAX(Dated) FROM [LogBook]");
    Engine().OpenRecordset(frmCashStatements::AllTimeStatement);
}

// ------------------------------------------------------------------ the list

QVector<Action> Actions()
{
    const QString rare = benchdata::RareName;
    const QString busy = QString::number(benchdata::BusyPatient);
    return {
        {"SearchAll",
         "search: all patients",
         [] { return OpenSearch({}); },
         [](QWidget *w) { Search(static_cast<frmSearchPatient *>(w)); },
         [] { EngineSearch({}); },
         {}},
        {"SearchRare",
         "search: a rare name (1 patient)",
         [rare] { return OpenSearch(rare); },
         [](QWidget *w) { Search(static_cast<frmSearchPatient *>(w)); },
         [rare] { EngineSearch(rare); },
         {}},
        {"LogBook",
         "log book of the busy patient",
         [] { return OpenLogBook(); },
         [busy](QWidget *w) { EnterSerial(static_cast<frmPatientLogBook *>(w), busy); },
         [] { EngineLogBook(benchdata::BusyPatient); },
         {}},
        {"Visit",
         "one whole visit",
         [] { return OpenLogBook(); },
         [busy](QWidget *w) { WholeVisit(static_cast<frmPatientLogBook *>(w), busy); },
         [] { EngineVisit(benchdata::BusyPatient); },
         {"New Patient log has successfully been created."}},
        {"Takings",
         "today's takings",
         [] { return OpenMain(); },
         [](QWidget *w) { RefreshTakings(static_cast<frmMain *>(w)); },
         EngineTakings,
         {}},
        {"AllTime",
         "all-time statement",
         [] { return OpenCash(); },
         [](QWidget *w) { AllTimeStatement(static_cast<frmCashStatements *>(w)); },
         EngineAllTimeStatement,
         {}},
    };
}

} // namespace bench
