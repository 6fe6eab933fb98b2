/*
 * Drives the log entry window with simulated keys and mouse clicks and checks what the user sees
 * and what reaches the LogBook table. Each test opens a fresh window through OpenNew, types into
 * its controls directly or through Fill, then compares focus, captions and box contents, the
 * message boxes caught by the recorder, or the stored rows. The window, the database and the
 * recorder are shared through members that init and cleanup renew around each run, so no test
 * depends on another's rows or messages. Tests with a _data partner run once for each row of that
 * table.
 */
#include "logbooktesthelpers.h"
#include "core/base/clock.h"
#include "core/text/conversions.h"
#include "core/practice/modmain.h"
#include "support/qttestmain.h"
#include "support/testsupport.h"
#include "windows/logbook/frmNewLog.h"
#include <QPointer>
#include <QTest>
#include <memory>

using namespace testsupport;
using logbooktest::ClickOption;
using logbooktest::HoldKey;

// The log entry editor opened for a new entry from the main window:
// modeless, with an empty, enabled serial box.
class NewLogTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init before and cleanup after each test function, and again for each data row,
    // so every row starts with a new fixture and no window.
    void init();
    void cleanup();

    void opensWithDefaults();
    void tabOrder();
    void enterInSerialBox_data();
    void enterInSerialBox();
    void enterInDateBox_data();
    void enterInDateBox();
    void heldEnterMovesOnce();
    void typedByKeyboardIsStored();
    void checks_data();
    void checks();
    void failingInsert_data();
    void failingInsert();

private:
    // Must run before Fill or any use of editor, which is null until then.
    frmNewLog *OpenNew();
    void Fill(const QString &serial, const QString &dated, const QStringList &adviceLines, int status,
              const QString &amount);

    std::unique_ptr<logbooktest::Fixture> fixture;
    // db and recorder point into the object owned by fixture. They are set in init and may be used
    // only until cleanup resets the fixture.
    TempDatabase *db = nullptr;
    MessageRecorder *recorder = nullptr;
    // Becomes null by itself when the window is destroyed, which is how cleanup can tell that the
    // window is really gone and not just hidden.
    QPointer<frmNewLog> editor;
};

void NewLogTest::init()
{
    fixture = std::make_unique<logbooktest::Fixture>();
    db = &fixture->db;
    recorder = &fixture->recorder;
}

void NewLogTest::cleanup()
{
    // The pointer is null if a test ended before opening the window or the window has already been
    // destroyed.
    if (editor)
        editor->close();
    // Closing may destroy the window only later, from the event loop, so this keeps processing
    // events until the pointer clears. The fixture goes last, so that the window never outlives
    // the database and recorder it was tested with.
    QTRY_VERIFY(editor.isNull());
    fixture.reset();
}

frmNewLog *NewLogTest::OpenNew()
{
    // Tests read the editor member and ignore the returned pointer. The window has to be active
    // here, because the tests compare QApplication::focusWidget(), which is null while no window
    // of the application has focus.
    editor = logbooktest::ShowActive(new frmNewLog);
    return editor;
}

// Types each value into its control as a user would; status -1 leaves both
// options unselected.
void NewLogTest::Fill(const QString &serial, const QString &dated, const QStringList &adviceLines, int status,
                      const QString &amount)
{
    // The serial box starts empty, so unlike the date and amount it needs no clearing first.
    editor->txtSerialNo->setFocus();
    QTest::keyClicks(editor->txtSerialNo, serial);
    editor->txtDated->setFocus();
    // Both this box and the amount open with a default value. Deleting it explicitly matters when
    // the new value is empty: keyClicks with "" sends nothing, and the default would stay and pass
    // as input.
    editor->txtDated->selectAll();
    QTest::keyClick(editor->txtDated, Qt::Key_Delete);
    QTest::keyClicks(editor->txtDated, dated);
    editor->txtAdvices->setFocus();
    for (qsizetype i = 0; i < adviceLines.size(); ++i) {
        // Return goes between lines, not after the last one, so the box ends up holding
        // adviceLines joined by line breaks. Three empty strings give two Returns and the text
        // "\n\n".
        if (i > 0)
            QTest::keyClick(editor->txtAdvices, Qt::Key_Return);
        QTest::keyClicks(editor->txtAdvices, adviceLines[i]);
    }
    // The number is the index into optStatus: 1 is "Advised" and 0 is "Pending".
    if (status >= 0)
        ClickOption(editor->optStatus[status]);
    editor->txtAmount->setFocus();
    editor->txtAmount->selectAll();
    QTest::keyClick(editor->txtAmount, Qt::Key_Delete);
    QTest::keyClicks(editor->txtAmount, amount);
}

void NewLogTest::opensWithDefaults()
{
    OpenNew();
    QCOMPARE(editor->windowTitle(), QString("Patient Create New Log"));
    QCOMPARE(editor->txtDated->text(), QString("23-Mar-2014"));
    QCOMPARE(editor->txtAmount->text(), QString("0000"));
    QCOMPARE(editor->lblPName->Caption(), QString("ABC"));
    QCOMPARE(editor->lblPFName->Caption(), QString("ABC"));
    QVERIFY(!editor->optStatus[0]->isChecked());
    QVERIFY(!editor->optStatus[1]->isChecked());
    QVERIFY(editor->txtSerialNo->isEnabled());
    QCOMPARE(editor->cmdCreate->text(), QString("&Create"));
    QCOMPARE(QApplication::focusWidget(), editor->txtSerialNo);
    // "Advised" stands on the left of the status frame, "Pending" on the right.
    QVERIFY(editor->optStatus[1]->x() < editor->optStatus[0]->x());
    // x() is relative to the parent widget, so the left-to-right comparison above means something
    // only when both options share one parent.
    QCOMPARE(editor->optStatus[1]->parentWidget(), editor->optStatus[0]->parentWidget());
}

void NewLogTest::tabOrder()
{
    OpenNew();
    // Starts from the serial box, which has the focus on opening, and ends there again, so the
    // whole cycle is covered. The status group counts as one stop: with nothing chosen it is
    // optStatus[1], and optStatus[0] is skipped.
    const QVector<QWidget *> expected = {editor->txtDated,  editor->txtAdvices, editor->optStatus[1], editor->txtAmount,
                                         editor->cmdCreate, editor->cmdClose,   editor->txtSerialNo};
    for (QWidget *next : expected) {
        // The key goes to whichever widget has the focus now, so each pass continues from where
        // the last one landed.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    // With a status chosen the group's stop is the chosen option.
    ClickOption(editor->optStatus[0]);
    editor->txtAdvices->setFocus();
    QTest::keyClick(editor->txtAdvices, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), editor->optStatus[0]);
    QTest::keyClick(editor->optStatus[0], Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), editor->txtAmount);
}

void NewLogTest::enterInSerialBox_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("father");
    QTest::addColumn<bool>("movesToDate");

    QTest::newRow("patient") << "7"
                             << "SADIA KHAN"
                             << "IMRAN KHAN" << true;
    // The zeros do not hinder the lookup, and the box keeps "0012" as typed.
    QTest::newRow("leading zeros") << "0012"
                                   << "ALI RAZA"
                                   << "RAZA AHMED" << true;
    // Zero, negative and non-numeric input leave the captions at their opening "ABC", whereas a
    // number without a patient blanks them. The two outcomes are told apart by these expected
    // values.
    QTest::newRow("zero") << "0"
                          << "ABC"
                          << "ABC" << false;
    QTest::newRow("negative") << "-7"
                              << "ABC"
                              << "ABC" << false;
    QTest::newRow("no number") << "abc"
                               << "ABC"
                               << "ABC" << false;
    QTest::newRow("no such patient") << "99"
                                     << ""
                                     << "" << false;
    // 40000 is above 32767, the largest signed 16-bit value. It must end like any unknown number,
    // with blank captions and no overflow error.
    QTest::newRow("beyond 16 bits") << "40000"
                                    << ""
                                    << "" << false;
}

void NewLogTest::enterInSerialBox()
{
    QFETCH(QString, typed);
    QFETCH(QString, name);
    QFETCH(QString, father);
    QFETCH(bool, movesToDate);

    OpenNew();
    QTest::keyClicks(editor->txtSerialNo, typed);
    QTest::keyClick(editor->txtSerialNo, Qt::Key_Return);

    QCOMPARE(editor->lblPName->Caption(), name);
    QCOMPARE(editor->lblPFName->Caption(), father);
    QCOMPARE(editor->txtSerialNo->text(), typed);
    QCOMPARE(QApplication::focusWidget(),
             movesToDate ? static_cast<QWidget *>(editor->txtDated) : static_cast<QWidget *>(editor->txtSerialNo));
    // Arriving in the date box by Enter selects its whole text, so that typing replaces the
    // default date.
    if (movesToDate)
        QCOMPARE(editor->txtDated->selectedText(), editor->txtDated->text());
    // Even an unknown patient or unusable input is answered through the captions alone, without a
    // message box.
    QVERIFY(recorder->messages.isEmpty());
}

void NewLogTest::enterInDateBox_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");

    // Read with the month first: 3/15/2014 becomes 15-Mar-2014.
    QTest::newRow("short date") << "3/15/2014"
                                << "15-Mar-2014";
    QTest::newRow("display form") << "15-mar-2014"
                                  << "15-Mar-2014";
    // Text that is no date stays as typed and the focus still moves on. Such a value is turned
    // down only when the log is created, as failingInsert shows.
    QTest::newRow("not a date") << "tomorrow"
                                << "tomorrow";
}

void NewLogTest::enterInDateBox()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);

    OpenNew();
    editor->txtDated->setFocus();
    QCOMPARE(editor->txtDated->selectedText(), QString("23-Mar-2014")); // select-all: typing replaces it
    QTest::keyClicks(editor->txtDated, typed);
    QTest::keyClick(editor->txtDated, Qt::Key_Return);
    QCOMPARE(editor->txtDated->text(), shown);
    QCOMPARE(QApplication::focusWidget(), editor->txtAdvices);
}

// A KeyUp step runs once, when the key is released, however long Enter is held.
void NewLogTest::heldEnterMovesOnce()
{
    OpenNew();
    QTest::keyClicks(editor->txtSerialNo, "7");
    // A second step would show up as focus on txtAdvices, since Enter in the date box leads there.
    HoldKey(Qt::Key_Return, 3);
    QCOMPARE(QApplication::focusWidget(), editor->txtDated);
    QCOMPARE(editor->lblPName->Caption(), QString("SADIA KHAN"));
}

// The whole entry made from the keyboard, the Enter moves included.
void NewLogTest::typedByKeyboardIsStored()
{
    OpenNew();
    QTest::keyClicks(editor->txtSerialNo, "7");
    QTest::keyClick(editor->txtSerialNo, Qt::Key_Return);
    // The date is left at its default, which is why the stored date below is 23 March 2014.
    QTest::keyClick(editor->txtDated, Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), editor->txtAdvices);
    // Quotes, an apostrophe and a percent sign check that the text reaches the table literally. It
    // is typed in lower case and expected back in capitals.
    QTest::keyClicks(editor->txtAdvices, "take it's \"twice\"");
    QTest::keyClick(editor->txtAdvices, Qt::Key_Return);
    QTest::keyClicks(editor->txtAdvices, "50% less");
    // Return adds a line in this box, so Tab is the key that leaves it.
    QTest::keyClick(editor->txtAdvices, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), editor->optStatus[1]);
    // Space selects the option, while Return on it only moves on to the amount.
    QTest::keyClick(editor->optStatus[1], Qt::Key_Space);
    QVERIFY(editor->optStatus[1]->isChecked());
    QTest::keyClick(editor->optStatus[1], Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), editor->txtAmount);
    // Nothing is cleared first, yet the box must end with "150.5", so the Enter move has to leave
    // the default "0000" ready to be overwritten.
    QTest::keyClicks(editor->txtAmount, "150.5");
    QTest::keyClick(editor->txtAmount, Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), editor->cmdCreate);
    QTest::keyClick(editor->cmdCreate, Qt::Key_Return);

    // The count is compared first because QCOMPARE leaves the test on failure, so Last() is not
    // reached with an empty list.
    QCOMPARE(recorder->messages.size(), 1);
    QCOMPARE(recorder->Last().text, QString("New Patient log has successfully been created."));
    QCOMPARE(recorder->Last().title, QString("Log Created"));
    QCOMPARE(recorder->Last().kind, base::MessageKind::Information);
    QCOMPARE(QApplication::focusWidget(), editor->txtSerialNo); // enabled here, so the move succeeds

    auto rs = modMain::cnnMain.OpenRecordset("SELECT PatientID, Dated, Advices, Status, Amount FROM LogBook");
    QCOMPARE(rs->RecordCount(), 1);
    QCOMPARE(rs->Fields("PatientID").toLongLong(), qint64(7));
    QCOMPARE(rs->Fields("Dated").toDate(), QDate(2014, 3, 23));
    QCOMPARE(rs->Fields("Advices").toString(), QString("TAKE IT'S \"TWICE\"\n50% LESS"));
    QCOMPARE(rs->Fields("Status").toBool(), true);
    QCOMPARE(rs->Fields("Amount").toDouble(), 150.5);
    // The window stays open with its contents.
    QVERIFY(editor->isVisible());
    QCOMPARE(editor->txtAmount->text(), QString("150.5"));
}

void NewLogTest::checks_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("dated");
    QTest::addColumn<QStringList>("advices"); // lines
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("amount");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("title");

    const QString created = "New Patient log has successfully been created.";
    const QString allFields = "You must fill all the fields to create a new patient log.";
    const QString noStatus = "Please select appropriate log status option.";
    const QString notNumeric = "Amount must be a numeric value.";

    // The title column also tells checks whether a row should be stored, so successful rows must
    // carry exactly "Log Created".
    QTest::newRow("complete") << "7"
                              << "23-Mar-2014" << QStringList{"REST"} << 1 << "150" << created << "Log Created";
    QTest::newRow("amount 0000 stores 0")
        << "7"
        << "23-Mar-2014" << QStringList{"REST"} << 0 << "0000" << created << "Log Created";
    // Spaces alone count as blank, but line breaks alone, in the next row, count as content and
    // are stored.
    QTest::newRow("advices only spaces") << "7"
                                         << "23-Mar-2014" << QStringList{"   "} << 1 << "150" << allFields
                                         << "All fields are required";
    QTest::newRow("advices only line breaks")
        << "7"
        << "23-Mar-2014" << QStringList{"", "", ""} << 1 << "150" << created << "Log Created";
    QTest::newRow("amount blank") << "7"
                                  << "23-Mar-2014" << QStringList{"REST"} << 1 << "  " << allFields
                                  << "All fields are required";
    QTest::newRow("date blank") << "7"
                                << " " << QStringList{"REST"} << 1 << "150" << allFields << "All fields are required";
    QTest::newRow("serial blank") << ""
                                  << "23-Mar-2014" << QStringList{"REST"} << 1 << "150" << allFields
                                  << "All fields are required";
    QTest::newRow("no status") << "7"
                               << "23-Mar-2014" << QStringList{"REST"} << -1 << "150" << noStatus
                               << "Select Log Status Error";
    // Both conditions fail here, and the expected message shows that blank fields are reported
    // before a missing status.
    QTest::newRow("no status and a blank")
        << "7"
        << "23-Mar-2014" << QStringList{"REST"} << -1 << "" << allFields << "All fields are required";
    QTest::newRow("amount 12a") << "7"
                                << "23-Mar-2014" << QStringList{"REST"} << 0 << "12a" << notNumeric << "Invalid Input";
}

void NewLogTest::checks()
{
    QFETCH(QString, serial);
    QFETCH(QString, dated);
    QFETCH(QStringList, advices);
    QFETCH(int, status);
    QFETCH(QString, amount);
    QFETCH(QString, message);
    QFETCH(QString, title);

    OpenNew();
    Fill(serial, dated, advices, status, amount);
    QTest::mouseClick(editor->cmdCreate, Qt::LeftButton);

    QCOMPARE(recorder->messages.size(), 1);
    QCOMPARE(recorder->Last().text, message);
    QCOMPARE(recorder->Last().title, title);
    const bool created = title == "Log Created";
    QCOMPARE(recorder->Last().kind, created ? base::MessageKind::Information : base::MessageKind::Warning);
    QCOMPARE(db->Count("LogBook"), created ? 1 : 0);
    if (created) {
        auto rs = modMain::cnnMain.OpenRecordset("SELECT Advices, Amount FROM LogBook");
        // Stored advices are in capitals, so rows expected to succeed must give theirs in capitals
        // too, or this comparison fails.
        QCOMPARE(rs->Fields("Advices").toString(), advices.join('\n'));
        QCOMPARE(rs->Fields("Amount").toDouble(), text::ReadNumber(amount).value());
    } else {
        QCOMPARE(QApplication::focusWidget(), editor->cmdCreate); // nothing moved the focus
    }
}

void NewLogTest::failingInsert_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("dated");

    // The date is not blank, so it passes the check for filled fields, and the error arises only
    // at the insert.
    QTest::newRow("date not a date") << "7"
                                     << "31-Foo-2014";
}

// The insert's own failure box comes first, then the editor's information box.
void NewLogTest::failingInsert()
{
    QFETCH(QString, serial);
    QFETCH(QString, dated);

    OpenNew();
    // All other values are valid, which leaves the date as the sole cause of the failure.
    Fill(serial, dated, {"REST"}, 1, "150");
    QTest::mouseClick(editor->cmdCreate, Qt::LeftButton);

    // On the server the routine's box, which names the cause, is the only one.
    QCOMPARE(recorder->messages.size(), testsupport::OnServer() ? 1 : 2);
    const Message &failure = recorder->messages[0];
    QVERIFY2(failure.text.startsWith("Error while creating new record.\r\n"), qPrintable(failure.text));
    // Some text must follow the fixed first line. Its wording is left open, and only its presence
    // is required.
    QVERIFY(failure.text.size() > QString("Error while creating new record.\r\n").size());
    QCOMPARE(failure.title, QString("Error"));
    QCOMPARE(failure.kind, base::MessageKind::Warning);
    if (!testsupport::OnServer()) {
        const Message &notCreated = recorder->messages[1];
        QCOMPARE(notCreated.text, QString("New Patient log could not be created due to an error."));
        QCOMPARE(notCreated.title, QString("Log Not Created"));
        QCOMPARE(notCreated.kind, base::MessageKind::Information);
    }
    // The failed insert leaves no row behind, and the window stays open with the entry.
    QCOMPARE(db->Count("LogBook"), 0);
    QVERIFY(editor->isVisible());
}

// The class is declared in a .cpp file, so the generated moc code has to be included after it for
// its slots to be found and linked.
KQ_TEST_MAIN(NewLogTest)
#include "tst_newlog.moc"
