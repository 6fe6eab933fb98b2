// The father's name in the log book and the log entry editor: a Null name
// shows empty without a word, a name that cannot be read is reported like
// every other failure and the window goes on.
#include "logbooktesthelpers.h"
#include "support/qttestmain.h"
#include "core/engine/engine.h"
#include "windows/common/input.h"
#include "windows/logbook/frmNewLog.h"
#include "windows/logbook/frmPatientLogBook.h"

class tst_FatherName : public QObject
{
    Q_OBJECT

    struct Shown
    {
        QString name;
        QString father;
    };

    // Types the serial into the window's serial box and presses Enter.
    template <typename Window>
    Shown Enter(Window *window, const QString &serial)
    {
        window->txtSerialNo->setFocus();
        window->txtSerialNo->selectAll();
        input::Type(window, serial);
        input::Click(window, Qt::Key_Return);
        return {window->lblPName->Caption(), window->lblPFName->Caption()};
    }

    // Both windows that show the names; the caller deletes it.
    QWidget *Open(int which)
    {
        if (which == 0)
            return logbooktest::ShowActive(new frmPatientLogBook);
        return logbooktest::ShowActive(new frmNewLog);
    }

    Shown EnterIn(QWidget *window, const QString &serial)
    {
        if (auto *book = qobject_cast<frmPatientLogBook *>(window))
            return Enter(book, serial);
        return Enter(qobject_cast<frmNewLog *>(window), serial);
    }

private slots:
    void nullFatherShowsEmpty_data()
    {
        QTest::addColumn<int>("window");
        QTest::newRow("log book") << 0;
        QTest::newRow("log entry editor") << 1;
    }

    void nullFatherShowsEmpty()
    {
        QFETCH(int, window);
        logbooktest::Fixture f;
        f.db.AddLog(7, QDate(2014, 3, 1), "REST", true, 500);
        f.db.Exec("UPDATE PatientProfile SET PatientFatherName = NULL WHERE id = 7");
        std::unique_ptr<QWidget> w(Open(window));

        const Shown shown = EnterIn(w.get(), "7");
        QCOMPARE(shown.name, QStringLiteral("SADIA KHAN"));
        QCOMPARE(shown.father, QString());
        QVERIFY(f.recorder.messages.isEmpty());
    }

    void unreadableFatherIsReported_data() { nullFatherShowsEmpty_data(); }

    void unreadableFatherIsReported()
    {
        QFETCH(int, window);
        logbooktest::Fixture f;
        f.db.AddLog(12, QDate(2014, 3, 1), "REST", true, 500);
        // A register whose father's-name column went missing: the read fails.
        f.db.DropTable("PatientProfile");
        if (testsupport::OnServer()) {
            // The program's role may not make tables: the owner does, and lets it read.
            testsupport::server::RunAsOwner(
                QStringLiteral("CREATE TABLE \"PatientProfile\" (\"ID\" integer PRIMARY KEY, \"PatientName\" text); "
                               "INSERT INTO \"PatientProfile\" VALUES (12, 'ALI RAZA'); "
                               "GRANT SELECT ON \"PatientProfile\" TO \"%1\"")
                    .arg(testsupport::server::Program().user));
        } else {
            f.db.Exec("CREATE TABLE PatientProfile (ID INTEGER PRIMARY KEY, PatientName TEXT)");
            f.db.Exec("INSERT INTO PatientProfile (ID, PatientName) VALUES (12, 'ALI RAZA')");
        }
        std::unique_ptr<QWidget> w(Open(window));

        EnterIn(w.get(), "12");
        QCOMPARE(f.recorder.messages.size(), 1);
        QCOMPARE(f.recorder.Last().title, QStringLiteral("Error"));
        QCOMPARE(f.recorder.Last().kind, base::MessageKind::Warning);
        QVERIFY2(f.recorder.Last().text.contains("PatientFatherName"), qPrintable(f.recorder.Last().text));

        // The window goes on and takes the next Enter as before.
        QVERIFY(w->isVisible());
        EnterIn(w.get(), "12");
        QCOMPARE(f.recorder.messages.size(), 2);
        QCOMPARE(f.recorder.Last().title, QStringLiteral("Error"));
    }
};

KQ_TEST_MAIN(tst_FatherName)
#include "tst_fathername.moc"
