// A failure in a handler ends at that handler, whichever way it was
// connected: one warning box titled "Error" with the failure's description,
// the control's other handlers still run, and the window takes the next
// event as before. Nothing is left to unwind through Qt's own code. (What
// each kind of thrown value shows is in tst_common.) The engine's own
// failures, on the file or on the server, end the same way.
#include "input.h"
#include "windows/common/application.h"
#include "support/qttestmain.h"
#include "support/testsupport.h"
#include "core/base/failure.h"
#include "core/practice/modmain.h"
#include "windows/common/textbox.h"
#include "windows/common/commandbutton.h"
#include "windows/common/events.h"
#include <QVBoxLayout>

namespace {

struct Window
{
    QWidget widget;
    QVector<ui::TextBox *> Texts;
    QVector<ui::CommandButton *> cmdCommands;
    ui::TextBox *txtLast = nullptr;

    Window()
    {
        Texts = {input::Add<ui::TextBox>(&widget), input::Add<ui::TextBox>(&widget)};
        cmdCommands = {input::Add<ui::CommandButton>(&widget, "&One"), input::Add<ui::CommandButton>(&widget, "&Two")};
        txtLast = input::Add<ui::TextBox>(&widget);
    }
};

// One way of connecting a handler: installs it on the window and returns the
// action that runs it (a real key or mouse event).
struct Way
{
    const char *name;
    std::function<void(Window &, std::function<void()>)> connect;
    std::function<void(Window &)> act;
};

const Way Ways[] = {
    {"OnKeyUp",
     [](Window &w, std::function<void()> h) { ui::OnKeyUp(w.txtLast, [h](int, Qt::KeyboardModifiers) { h(); }); },
     [](Window &w) {
         w.txtLast->setFocus();
         input::Click(w.txtLast, Qt::Key_Return);
     }},
    {"OnKeyDown",
     [](Window &w, std::function<void()> h) { ui::OnKeyDown(w.txtLast, [h](int, Qt::KeyboardModifiers) { h(); }); },
     [](Window &w) {
         w.txtLast->setFocus();
         input::Click(w.txtLast, Qt::Key_Return);
     }},
    {"OnKeyUp of a control array",
     [](Window &w, std::function<void()> h) {
         ui::OnKeyUp(w.Texts, [h](int i, int, Qt::KeyboardModifiers) {
             if (i == 1)
                 h();
         });
     },
     [](Window &w) {
         w.Texts[1]->setFocus();
         input::Click(w.Texts[1], Qt::Key_Return);
     }},
    {"OnKeyDown of a control array",
     [](Window &w, std::function<void()> h) {
         ui::OnKeyDown(w.Texts, [h](int i, int, Qt::KeyboardModifiers) {
             if (i == 1)
                 h();
         });
     },
     [](Window &w) {
         w.Texts[1]->setFocus();
         input::Click(w.Texts[1], Qt::Key_Return);
     }},
    {"OnLostFocus", [](Window &w, std::function<void()> h) { ui::OnLostFocus(w.Texts[0], h); },
     [](Window &w) {
         w.Texts[0]->setFocus();
         input::Click(w.Texts[0], Qt::Key_Tab);
     }},
    {"clicks of a control array",
     [](Window &w, std::function<void()> h) {
         ui::ConnectArray(w.cmdCommands, &QPushButton::clicked, [h](int i) {
             if (i == 1)
                 h();
         });
     },
     [](Window &w) { input::ClickAt(w.cmdCommands[1]); }},
    {"a button's click",
     [](Window &w, std::function<void()> h) { ui::Connect(w.cmdCommands[0], &QPushButton::clicked, &w.widget, h); },
     [](Window &w) { input::ClickAt(w.cmdCommands[0]); }},
};

} // namespace

class tst_HandlerFailures : public QObject
{
    Q_OBJECT

private slots:
    void failureEndsAtTheHandler_data()
    {
        QTest::addColumn<int>("way");
        for (int i = 0; i < int(std::size(Ways)); ++i)
            QTest::addRow("%s", Ways[i].name) << i;
    }

    void failureEndsAtTheHandler()
    {
        QFETCH(int, way);
        testsupport::MessageRecorder recorder;
        Window w;
        int calls = 0;
        int afterCalls = 0;
        Ways[way].connect(w, [&] {
            if (++calls == 1)
                throw Failure(QStringLiteral("The handler met a fault."));
        });
        Ways[way].connect(w, [&] { ++afterCalls; });
        QVERIFY(input::ShowActive(&w.widget));

        Ways[way].act(w);
        QCOMPARE(calls, 1);
        QCOMPARE(recorder.messages.size(), 1);
        QCOMPARE(recorder.Last().text, QStringLiteral("The handler met a fault."));
        QCOMPARE(recorder.Last().title, QStringLiteral("Error"));
        QCOMPARE(recorder.Last().kind, base::MessageKind::Warning);
        QCOMPARE(afterCalls, 1); // the next handler on the control still ran

        Ways[way].act(w); // the window goes on
        QCOMPARE(calls, 2);
        QCOMPARE(afterCalls, 2);
        QCOMPARE(recorder.messages.size(), 1);
    }

    // A read or a write the engine refuses, thrown from a button's click,
    // ends in one box that says what the engine said; nothing is written and
    // the next click runs again.
    void engineFailureEndsAtTheHandler_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("said");
        QTest::newRow("write refused") << "INSERT INTO LogBook (PatientID, Advices) VALUES (1, 'X')"
                                       << "refuse"
                                       << "No room left for the log";
        QTest::newRow("table gone") << "SELECT PatientName FROM PatientProfile"
                                    << "drop"
                                    << "PatientProfile";
    }

    void engineFailureEndsAtTheHandler()
    {
        QFETCH(QString, sql);
        QFETCH(QString, fault);
        QFETCH(QString, said);
        testsupport::TempDatabase db;
        if (fault == "refuse")
            db.RefuseWrites("LogBook", "INSERT", said);
        else
            db.DropTable(said);
        testsupport::MessageRecorder recorder;
        Window w;
        int calls = 0;
        ui::Connect(w.cmdCommands[0], &QPushButton::clicked, &w.widget, [&] {
            ++calls;
            if (sql.startsWith("SELECT"))
                modMain::OpenRecordset(sql);
            else
                modMain::cnnMain.Execute(sql);
        });
        QVERIFY(input::ShowActive(&w.widget));
        for (int click = 1; click <= 2; ++click) {
            input::ClickAt(w.cmdCommands[0]);
            QCOMPARE(calls, click);
            QCOMPARE(recorder.messages.size(), click);
            QVERIFY2(recorder.Last().text.contains(said), qPrintable(recorder.Last().text));
            QCOMPARE(recorder.Last().title, QStringLiteral("Error"));
        }
        if (fault == "refuse")
            QCOMPARE(db.Count("LogBook"), 0);
    }
};

KQ_TEST_MAIN(tst_HandlerFailures)
#include "tst_handlerfailures.moc"
