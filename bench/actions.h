#pragma once
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

class QWidget;
class frmCashStatements;
class frmMain;
class frmPatientLogBook;
class frmSearchPatient;

// The user actions that the benchmarks time, each done through the real
// window with real key and mouse events, and beside each the same
// statements run straight on the engine. A window action ends when the
// window has repainted with its result.
namespace bench {

// The search window with a name typed in; Search clicks "S&earch patient".
frmSearchPatient *OpenSearch(const QString &name);
void Search(frmSearchPatient *window);
void EngineSearch(const QString &name);

// The log book window; EnterSerial types the serial and presses Enter.
frmPatientLogBook *OpenLogBook();
void EnterSerial(frmPatientLogBook *window, const QString &serial);
void EngineLogBook(qint16 serial);

// A whole visit: the serial and Enter, "Create &New Log", the editor filled
// in and created, closed, and the list reloaded.
void WholeVisit(frmPatientLogBook *window, const QString &serial);
void EngineVisit(qint16 serial);

// The main window with its takings figure shown; Refresh clicks the figure.
frmMain *OpenMain();
void RefreshTakings(frmMain *window);
void EngineTakings();

// The cash statements window; AllTime clicks the all-time statement.
frmCashStatements *OpenCash();
void AllTimeStatement(frmCashStatements *window);
void EngineAllTimeStatement();

// Closes a window and lets its deferred deletion run.
void CloseWindow(QWidget *window);

// Every action above with its window's opening and its engine reference, as
// the table, the growth and the instruction counts run them.
struct Action
{
    QString id;   // Window/<id> and Engine/<id> name the two sides
    QString name; // as the tables show it
    std::function<QWidget *()> open;
    std::function<void(QWidget *)> act;
    std::function<void()> engine;
    QStringList expectedMessages; // boxes the action shows on success
};
QVector<Action> Actions();

} // namespace bench
