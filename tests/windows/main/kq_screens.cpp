// Opens the main window and, through its buttons, every data window on a
// temporary demo database, and saves a picture of each into a folder:
// main.png (figure shown), main-hidden-figure.png, main-low.png (a low main
// window), screen.png (the main window in its place on the screen) and one
// <window class>.png per data window, and the log book's two history
// dialogs (restore-deleted-visit.png, visit-history.png).
//
//   kq_screens OUT_DIR
//
// scripts/screenshot runs it on a virtual X display.
#include "core/base/clock.h"
#include "support/testsupport.h"
#include "windows/cash/frmCashStatements.h"
#include "windows/logbook/frmPatientLogBook.h"
#include "windows/common/application.h"
#include "windows/main/frmMain.h"
#include "windows/main/graphicalbutton.h"
#include <QDialog>
#include <QDir>
#include <QScreen>
#include <QSet>
#include <QTimer>
#include <QTest>
#include <cstdio>

namespace {

void AddDemoRows(testsupport::TempDatabase &db, const QDate &today)
{
    db.AddPatient(1, "ALI RAZA", "RAZA KHAN", 34, true, true, 3001234567.0, "LAHORE");
    db.AddPatient(2, "AMNA BIBI", "GHULAM NABI", 27, false, false, 3217654321.0, "MULTAN");
    db.AddPatient(3, "SAJID ALI", "MUHAMMAD ALI", 51, true, true, 3334445556.0, "KARACHI");
    db.AddLog(1, today.addDays(-30), "FEVER, PARACETAMOL 500MG", true, 500);
    db.AddLog(1, today.addDays(-2), "FOLLOW-UP, BLOOD TEST", false, 1000);
    db.AddLog(1, today, "CHECK-UP", true, 700);
    db.AddLog(2, today, "COUGH SYRUP", true, 800);
    db.AddLog(3, today.addDays(-2), "BP CHECK", true, 300);
    // An imported visit that kept its time of day.
    db.Exec("INSERT INTO LogBook (PatientID, Dated, Advices, Status, Amount) VALUES (?, ?, ?, ?, ?)",
            {qint64(1), QDateTime(today, QTime(10, 30)), "DRESSING CHANGED", false, 200});
    // A history to show: one visit changed twice.
    db.Exec("UPDATE LogBook SET Amount=600 WHERE Advices='CHECK-UP'");
    db.Exec("UPDATE LogBook SET Status=? WHERE Advices='CHECK-UP'", {false});
}

bool Save(QWidget *window, const QString &folder, const QString &name)
{
    const QString path = QDir(folder).filePath(name + ".png");
    const bool saved = window->grab().save(path);
    std::fprintf(stderr, "%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
    return saved;
}

QSet<QWidget *> VisibleWindows()
{
    QSet<QWidget *> windows;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible())
            windows.insert(w);
    return windows;
}

QWidget *FocusIn(QWidget *window)
{
    return window->focusWidget() ? window->focusWidget() : window;
}

// Types into the control that has the focus in the window, then Enter.
void TypeAndEnter(QWidget *window, const QString &text)
{
    QTest::keyClicks(FocusIn(window), text);
    QTest::keyClick(FocusIn(window), Qt::Key_Return);
    QTest::qWait(50);
}

// Fills a freshly opened data window so that its picture shows rows.
void ShowDemo(QWidget *window)
{
    const QByteArray name = window->metaObject()->className();
    if (auto *cash = qobject_cast<frmCashStatements *>(window))
        QTest::mouseClick(cash->cmdTotalStatements, Qt::LeftButton);
    else if (name == "frmSearchPatient") {
        TypeAndEnter(window, "ALI");                      // Enter moves to the search button,
        QTest::keyClick(FocusIn(window), Qt::Key_Return); // which Enter presses
    } else if (name == "frmPatientLogBook")
        TypeAndEnter(window, "1");
}

// Saves a picture of the modal dialog that open shows, then closes it.
bool SaveDialog(const std::function<void()> &open, const QString &folder, const QString &name)
{
    bool saved = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll.stop();
        QTest::qWait(100);
        saved = Save(dialog, folder, name);
        dialog->reject();
    });
    poll.start();
    open();
    if (!saved)
        std::fprintf(stderr, "%s was not shown\n", qPrintable(name));
    return saved;
}

// The log book's deleted visits (after one is deleted) and one visit's history.
bool SaveHistoryDialogs(frmPatientLogBook *book, const QString &folder)
{
    book->ListLogBook->SelectRow(0);
    QTest::mouseClick(book->cmdDelete, Qt::LeftButton);
    bool ok = SaveDialog([book] { book->RestoreDeletedVisit(); }, folder, "restore-deleted-visit");
    for (int row = 0; row < book->ListLogBook->Count(); ++row)
        if (book->ListLogBook->SubItem(row, 2) == "CHECK-UP")
            book->ListLogBook->SelectRow(row);
    ok &= SaveDialog([book] { book->ShowVisitHistory(); }, folder, "visit-history");
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    ui::Application app(argc, argv);
    const QString folder = app.arguments().value(1, "screens");
    QDir().mkpath(folder);

    testsupport::LocaleScope locale(QLocale(QLocale::English, QLocale::UnitedStates));
    const QDate today(2014, 3, 23);
    base::SetTodayForTesting(today);
    testsupport::TempDatabase db;
    AddDemoRows(db, today);
    testsupport::MessageRecorder recorder;
    recorder.onMessage = [](const testsupport::Message &m) {
        std::fprintf(stderr, "message \"%s\": %s\n", qPrintable(m.title), qPrintable(m.text));
    };

    bool ok = true;
    auto *main = new frmMain;
    main->show();
    main->activateWindow(); // no window manager does it on a bare X display
    if (!QTest::qWaitForWindowActive(main))
        std::fprintf(stderr, "the main window was not shown\n");
    QTest::qWait(200);
    ok &= Save(main, folder, "main-hidden-figure");
    QTest::mouseClick(main->cmdShowHide, Qt::LeftButton);
    QTest::qWait(50);
    ok &= Save(main, folder, "main");
    // Low enough that the buttons rise to the title.
    const QSize opening = main->size();
    main->resize(main->width() + 18, 250);
    QTest::qWait(100);
    ok &= Save(main, folder, "main-low");
    main->resize(opening);
    QTest::qWait(100);
    // The main window in its place on the screen.
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QString path = QDir(folder).filePath("screen.png");
        const bool saved = screen->grabWindow(0).save(path);
        std::fprintf(stderr, "%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
    }

    for (int index = 0; index <= 4; ++index) {
        const QSet<QWidget *> before = VisibleWindows();
        QTest::mouseClick(main->cmdCommands[index], Qt::LeftButton);
        QTest::qWait(100);
        const QSet<QWidget *> opened = VisibleWindows() - before;
        if (opened.isEmpty()) {
            std::fprintf(stderr, "button %d opened no window\n", index);
            ok = false;
            continue;
        }
        QWidget *window = *opened.begin();
        if (!QTest::qWaitForWindowExposed(window))
            std::fprintf(stderr, "%s was not shown\n", window->metaObject()->className());
        ShowDemo(window);
        QTest::qWait(100);
        ok &= Save(window, folder, window->metaObject()->className());
        if (auto *book = qobject_cast<frmPatientLogBook *>(window))
            ok &= SaveHistoryDialogs(book, folder);
    }

    for (QWidget *w : QApplication::topLevelWidgets())
        w->close();
    delete main;
    return ok ? 0 : 1;
}
