/*
 * Drives the patient log book window with real key and mouse events and checks three things after
 * them: what the window shows, which messages were recorded and what the LogBook table holds. Qt
 * Test runs init before and cleanup after each test function and each of its data rows, so a case
 * starts from the same patients and entries. Cases open the window with OpenLogBook, load a
 * patient through Commit and pick an entry with ClickRow. The editor opens modally, so its checks
 * sit in an EditorWatch callback created before the click that opens it. Stored and StoredCount
 * then read the table itself, independent of the list.
 */
#include "logbooktesthelpers.h"
#include "windows/common/listview.h"
#include "core/base/clock.h"
#include "core/text/conversions.h"
#include "core/practice/modmain.h"
#include "support/qttestmain.h"
#include "support/testsupport.h"
#include "windows/logbook/frmNewLog.h"
#include "windows/logbook/frmPatientLogBook.h"
#include <QPointer>
#include <QTest>
#include <memory>

using namespace testsupport;
using logbooktest::EditorWatch;
using logbooktest::ClickOption;
using logbooktest::HoldKey;
using logbooktest::OpenEditorCount;

namespace {

// Message texts are compared letter for letter, so a changed wording in the window has to be
// changed here too.
const QString NoSerial = "Please enter a valid patient serial number.";
const QString NoLogs = "Could not find any log against this patient serial number.";
const QString Unnamed = "Patient Sr. No."; // the name labels before any load

// One LogBook row as the database holds it, so that a test can compare the stored values with what
// the windows display.
struct StoredEntry
{
    qint64 patientId = 0;
    QDate dated;
    QString advices;
    bool status = false;
    double amount = 0;
};

// Reads through the program's own connection, modMain::cnnMain, and returns nullopt when no row
// has that id. The delete tests rely on this: !Stored(id) means the row is gone.
std::optional<StoredEntry> Stored(int id)
{
    auto rs = modMain::cnnMain.OpenRecordset("SELECT PatientID, Dated, Advices, Status, Amount FROM LogBook WHERE id=?",
                                             {qint64(id)});
    if (rs->RecordCount() == 0)
        return std::nullopt;
    return StoredEntry{rs->Fields("PatientID").toLongLong(), rs->Fields("Dated").toDate(),
                       rs->Fields("Advices").toString(), rs->Fields("Status").toBool(), rs->Fields("Amount").toDouble()};
}

// Counts by the entry's PatientID and does not look at PatientProfile, so entries of a serial
// without a patient would count as well.
int StoredCount(int patientId)
{
    auto rs = modMain::cnnMain.OpenRecordset("SELECT COUNT(*) FROM LogBook WHERE PatientID=?", {qint64(patientId)});
    return rs->Fields(0).toInt();
}

// Gives the row's five columns in list order: entry id, date, advices, amount, status. The id is
// the item's own text and the others are sub-items 1 to 4, so mid(1) on the result leaves out the
// id when a test cannot know it beforehand.
QStringList RowTexts(const ui::ListView *list, int row)
{
    QStringList texts{list->ItemText(row)};
    for (int sub = 1; sub <= 4; ++sub)
        texts << list->SubItem(row, sub);
    return texts;
}

} // namespace

// The patient log book window and the editor it opens modally.
class LogBookTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void opensEmpty();
    void serialBox_data();
    void serialBox();
    void typedTextDroppedOnLeave();
    void heldEnterRepeatsLoad();
    void commitSerial();
    void listShowsEntries();
    void createFromLogBook();
    void createRefusedWithoutPatient_data();
    void createRefusedWithoutPatient();
    void editNeedsSelectedEntry();
    void editRoundTrip_data();
    void editRoundTrip();
    void editUnreadableEntry_data();
    void editUnreadableEntry();
    void deleteEntries();
    void failingDeleteKeepsRow();
    void idsBeyond16Bits();

private:
    frmPatientLogBook *OpenLogBook();
    void Commit(const QString &typed); // types into the serial box and presses Enter
    void ClickRow(const QString &id);

    // Owns the database, the pinned date and locale, and the recorder. db and recorder below point
    // into it, so they are valid from init until cleanup resets it.
    std::unique_ptr<logbooktest::Fixture> fixture;
    TempDatabase *db = nullptr;
    MessageRecorder *recorder = nullptr;
    // Turns null by itself when the window is destroyed, which is how cleanup can tell that a
    // closed window is really gone.
    QPointer<frmPatientLogBook> book;
    // Entry ids as the database assigned them in init. The number in each name is the patient's
    // serial: rest7 is the REST entry of patient 7, and zero14 is the entry of patient 14 whose
    // amount is 0.
    int rest7 = 0, diet7 = 0, xray12 = 0, zero14 = 0, other14 = 0;
};

// Adds to the fixture's patients 7 and 12 and stores six entries: two for 7, one for 12, two for
// 14 and one for serial 50. Patient 20 has no entry and serial 50 has no patient, which gives the
// tests both half-filled cases. Row counts further down, such as 6 in editRoundTrip, depend on
// these numbers.
void LogBookTest::init()
{
    fixture = std::make_unique<logbooktest::Fixture>();
    db = &fixture->db;
    recorder = &fixture->recorder;
    db->AddPatient(14, "ZARA BIBI", "BILAL SHAH");
    db->AddPatient(20, "NO VISITS", "YET");
    rest7 = db->AddLog(7, QDate(2014, 3, 15), "REST", true, 1500);
    diet7 = db->AddLog(7, QDate(2014, 3, 20), "DIET", false, 12.5);
    xray12 = db->AddLog(12, QDate(2014, 3, 10), "X-RAY", true, 800);
    zero14 = db->AddLog(14, QDate(2014, 3, 15), "CHECK-UP", true, 0);
    other14 = db->AddLog(14, QDate(2014, 3, 18), "OTHER", false, 300);
    db->AddLog(50, QDate(2014, 3, 1), "NO PROFILE", false, 100); // a serial without a patient
}

// Takes things down in order: the window first, the database after it. Resetting the fixture
// earlier would pull the database and the recorder away from a window that still exists.
void LogBookTest::cleanup()
{
    if (book)
        book->close();
    // The closed window is deleted later, from the event loop, so the check has to keep processing
    // events until the pointer is null instead of testing it once.
    QTRY_VERIFY(book.isNull());
    QCOMPARE(OpenEditorCount(), 0);
    fixture.reset();
}

// The window is not owned by the test: it goes away after being closed, and book merely follows
// it.
frmPatientLogBook *LogBookTest::OpenLogBook()
{
    book = logbooktest::ShowActive(new frmPatientLogBook);
    return book;
}

// Enter is what loads a serial; the typed characters alone change nothing but the box. A load that
// finds entries moves the focus to the list, so the box must be given the focus again before the
// next serial is typed.
void LogBookTest::Commit(const QString &typed)
{
    book->txtSerialNo->setFocus();
    QTest::keyClicks(book->txtSerialNo, typed);
    QTest::keyClick(book->txtSerialNo, Qt::Key_Return);
}

// Finds the row by entry id, not by position, so a test need not know how the list is sorted. The
// id must be listed already, so Commit comes first. A failed check in here marks the test as
// failed but returns from this helper alone; the caller runs on.
void LogBookTest::ClickRow(const QString &id)
{
    for (int row = 0; row < book->ListLogBook->Count(); ++row) {
        if (book->ListLogBook->ItemText(row) != id)
            continue;
        const QRect rect = book->ListLogBook->RowRect(row);
        // The click goes to the viewport because that is the widget which receives the list's
        // mouse events, and the row's rectangle is used in its coordinates.
        QTest::mouseClick(book->ListLogBook->viewport(), Qt::LeftButton, {}, rect.center());
        QCOMPARE(book->ListLogBook->SelectedRow(), row);
        return;
    }
    QFAIL(qPrintable("no listed entry " + id));
}

void LogBookTest::opensEmpty()
{
    OpenLogBook();
    QCOMPARE(book->windowTitle(), QString("Patient Log Book"));
    QCOMPARE(QApplication::focusWidget(), book->txtSerialNo);
    QCOMPARE(book->lblPName->Caption(), Unnamed);
    QCOMPARE(book->lblPFName->Caption(), Unnamed);
    QCOMPARE(book->ListLogBook->Count(), 0);
    QVERIFY(book->txtSerialNo->Tag.isEmpty());
    QVERIFY(book->ListLogBook->Tag.isEmpty());
    QCOMPARE(book->ListLogBook->HeaderText(1), QString("Dated:"));

    // The walk starts in the serial box, which has the focus on opening, and six Tabs lead back to
    // it. A control added to the window's tab order has to be added here at its place.
    const QVector<QWidget *> tabOrder = {book->ListLogBook, book->cmdCreate, book->cmdDelete,
                                         book->cmdClose,    book->cmdView,   book->txtSerialNo};
    for (QWidget *next : tabOrder) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

// Each row gives what is typed and the complete state after Enter. Input that is no valid serial
// leaves the labels at their initial text; a valid serial replaces them, with blanks if no such
// patient exists. The list's tag is filled when entries are found and stays empty here otherwise,
// as for 20 and 99.
void LogBookTest::serialBox_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown"); // the box's text afterwards
    QTest::addColumn<QString>("listTag");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("father");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("message"); // empty: none
    QTest::addColumn<QString>("title");

    QTest::newRow("007") << "007"
                         << "007"
                         << "7"
                         << "SADIA KHAN"
                         << "IMRAN KHAN" << 2 << ""
                         << "";
    // Halves round to the even neighbour: 12.5 gives 12, while 13.5 in the next row gives 14.
    // Rounding halves up would turn 12.5 into 13, a serial with neither patient nor entries. The
    // box keeps the text as typed.
    QTest::newRow("12.5 rounds to 12") << "12.5"
                                       << "12.5"
                                       << "12"
                                       << "ALI RAZA"
                                       << "RAZA AHMED" << 1 << ""
                                       << "";
    QTest::newRow("13.5 rounds to 14") << "13.5"
                                       << "13.5"
                                       << "14"
                                       << "ZARA BIBI"
                                       << "BILAL SHAH" << 2 << ""
                                       << "";
    // The box takes seven characters, so the eighth key is lost: 00000123 becomes 0000012, which
    // loads patient 12 and not 123.
    QTest::newRow("7 characters at most") << "00000123"
                                          << "0000012"
                                          << "12"
                                          << "ALI RAZA"
                                          << "RAZA AHMED" << 1 << ""
                                          << "";
    QTest::newRow("zero") << "0"
                          << "0"
                          << "" << Unnamed << Unnamed << 0 << NoSerial << "Invalid Input";
    QTest::newRow("negative") << "-5"
                              << "-5"
                              << "" << Unnamed << Unnamed << 0 << NoSerial << "Invalid Input";
    QTest::newRow("no number") << "abc"
                               << "abc"
                               << "" << Unnamed << Unnamed << 0 << NoSerial << "Invalid Input";
    QTest::newRow("empty") << ""
                           << ""
                           << "" << Unnamed << Unnamed << 0 << NoSerial << "Invalid Input";
    // Serials are limited to the 16-bit range, at most 32767, so 40000 is refused as invalid input
    // and not looked up. Entry ids have no such limit, see idsBeyond16Bits.
    QTest::newRow("beyond 16 bits") << "40000"
                                    << "40000"
                                    << "" << Unnamed << Unnamed << 0 << NoSerial << "Invalid Input";
    // The load depends on the entries, not on the patient: serial 50 has one entry, so it is
    // listed without a message although both names are blank.
    QTest::newRow("entries without patient") << "50"
                                             << "50"
                                             << "50"
                                             << ""
                                             << "" << 1 << ""
                                             << "";
    // The opposite case: the names are found and shown, yet the missing entries still bring the
    // warning.
    QTest::newRow("patient without entries") << "20"
                                             << "20"
                                             << ""
                                             << "NO VISITS"
                                             << "YET" << 0 << NoLogs << "No patient found";
    QTest::newRow("neither") << "99"
                             << "99"
                             << ""
                             << ""
                             << "" << 0 << NoLogs << "No patient found";
}

void LogBookTest::serialBox()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, listTag);
    QFETCH(QString, name);
    QFETCH(QString, father);
    QFETCH(int, rows);
    QFETCH(QString, message);
    QFETCH(QString, title);

    OpenLogBook();
    Commit(typed);

    QCOMPARE(book->txtSerialNo->text(), shown);
    // Enter stores the box's text in its Tag even if the serial is then refused: after 0 the tag
    // is 0. The list's Tag holds the number that was loaded instead, so 007 in the box stands
    // beside 7 on the list.
    QCOMPARE(book->txtSerialNo->Tag, shown);
    QCOMPARE(book->ListLogBook->Tag, listTag);
    QCOMPARE(book->lblPName->Caption(), name);
    QCOMPARE(book->lblPFName->Caption(), father);
    QCOMPARE(book->ListLogBook->Count(), rows);
    // An empty message column marks a successful load, after which the focus is on the list with
    // its first row selected. After a warning the focus is still in the box, ready for another
    // try.
    if (message.isEmpty()) {
        QVERIFY(recorder->messages.isEmpty());
        QCOMPARE(QApplication::focusWidget(), book->ListLogBook);
        QCOMPARE(book->ListLogBook->SelectedRow(), 0);
    } else {
        QCOMPARE(recorder->messages.size(), 1);
        QCOMPARE(recorder->Last().text, message);
        QCOMPARE(recorder->Last().title, title);
        QCOMPARE(recorder->Last().kind, base::MessageKind::Warning);
        QCOMPARE(QApplication::focusWidget(), book->txtSerialNo);
    }
}

// What was typed since the last Enter is dropped when the box loses the focus,
// and a failed load leaves the earlier list and its tag alone.
void LogBookTest::typedTextDroppedOnLeave()
{
    OpenLogBook();
    Commit("7");
    book->txtSerialNo->setFocus();
    QTest::keyClicks(book->txtSerialNo, "12");
    QCOMPARE(book->txtSerialNo->text(), QString("12")); // select-all: typing replaced the text
    QTest::keyClick(book->txtSerialNo, Qt::Key_Tab);
    // Leaving the box puts back the text of the last Enter, so the 12 that was typed but not
    // entered gives way to 7.
    QCOMPARE(book->txtSerialNo->text(), QString("7"));
    QCOMPARE(book->ListLogBook->Tag, QString("7"));

    // An invalid serial stops before anything is loaded, so the two rows and the names of patient
    // 7 remain.
    Commit("0");
    QCOMPARE(recorder->Last().text, NoSerial);
    QCOMPARE(book->ListLogBook->Count(), 2);
    QCOMPARE(book->lblPName->Caption(), QString("SADIA KHAN"));

    Commit("20"); // names change, list emptied, tag kept
    QCOMPARE(recorder->Last().title, QString("No patient found"));
    QCOMPARE(book->lblPName->Caption(), QString("NO VISITS"));
    QCOMPARE(book->ListLogBook->Count(), 0);
    QCOMPARE(book->ListLogBook->Tag, QString("7"));
}

// The KeyDown step runs on the press and on every auto-repeat while the focus
// stays in the box.
void LogBookTest::heldEnterRepeatsLoad()
{
    OpenLogBook();
    book->txtSerialNo->setFocus();
    QTest::keyClicks(book->txtSerialNo, "20");
    HoldKey(Qt::Key_Return, 3);
    // One load for the first press and one for each of the three repeats make 1 + 3 = 4 messages;
    // the key releases load nothing.
    QCOMPARE(recorder->messages.size(), 4);
    for (const Message &m : std::as_const(recorder->messages))
        QCOMPARE(m.title, QString("No patient found"));

    // Once a load finds entries the focus moves to the list, so the repeats stop loading.
    recorder->Clear();
    book->txtSerialNo->setFocus();
    QTest::keyClicks(book->txtSerialNo, "0");
    // A refused load also leaves the focus in the box, so one press and two repeats give 1 + 2 = 3
    // messages.
    HoldKey(Qt::Key_Return, 2);
    QCOMPARE(recorder->messages.size(), 3);
}

// Calling CommitSerial directly has to give the same result as typing the serial and pressing
// Enter: the box keeps 007 as given while the list is loaded for 7.
void LogBookTest::commitSerial()
{
    OpenLogBook();
    book->CommitSerial("007");
    QCOMPARE(book->txtSerialNo->text(), QString("007"));
    QCOMPARE(book->txtSerialNo->Tag, QString("007"));
    QCOMPARE(book->ListLogBook->Tag, QString("7"));
    QCOMPARE(book->lblPName->Caption(), QString("SADIA KHAN"));
    QCOMPARE(book->ListLogBook->Count(), 2);
}

void LogBookTest::listShowsEntries()
{
    db->AddPatient(30, "EMPTY VALUES");
    // Only the patient is given, so date, advices, amount and status are left without a value. The
    // entry must still be listed, with blank cells and no message.
    db->Exec("INSERT INTO LogBook (PatientID) VALUES (30)");
    OpenLogBook();

    Commit("7");
    QCOMPARE(RowTexts(book->ListLogBook, 0),
             QStringList({QString::number(rest7), "3/15/2014", "REST", "1500", "Advised"}));
    QCOMPARE(RowTexts(book->ListLogBook, 1),
             QStringList({QString::number(diet7), "3/20/2014", "DIET", "12.5", "Pending"}));

    Commit("30");
    QCOMPARE(book->ListLogBook->Count(), 1);
    const QStringList nulls = RowTexts(book->ListLogBook, 0);
    // Only a stored "True" is advised: an empty status reads "Pending".
    QCOMPARE(nulls.mid(1), QStringList({"", "", "", "Pending"}));
    QVERIFY(recorder->messages.isEmpty());
}

// Create New Log opens the editor modally on the committed serial; the list
// reloads when it closes.
void LogBookTest::createFromLogBook()
{
    OpenLogBook();
    Commit("007");
    book->txtSerialNo->setFocus();
    QTest::keyClicks(book->txtSerialNo, "12"); // typed, never committed

    // The watch's timer fires inside the editor's modal loop, so this body runs while the click on
    // cmdCreate further down is still waiting. A failing check leaves just this body; the watch
    // then closes the editor and the click returns.
    EditorWatch watch([this](frmNewLog *editor) {
        QVERIFY(QTest::qWaitForWindowActive(editor));
        // The click on the button took the focus from the serial box, which dropped the 12. The
        // editor is therefore opened on the entered 007, and its serial box is disabled so that
        // the patient cannot be changed there.
        QCOMPARE(book->txtSerialNo->text(), QString("007"));
        QCOMPARE(editor->txtSerialNo->text(), QString("007"));
        QVERIFY(!editor->txtSerialNo->isEnabled());
        QCOMPARE(editor->lblPName->Caption(), QString("SADIA KHAN"));
        QCOMPARE(editor->lblPFName->Caption(), QString("IMRAN KHAN"));
        QCOMPARE(editor->txtDated->text(), QString("23-Mar-2014"));
        QCOMPARE(QApplication::focusWidget(), editor->txtDated);

        editor->txtAdvices->setFocus();
        QTest::keyClicks(editor->txtAdvices, "follow up");
        ClickOption(editor->optStatus[1]);
        // The editor stays open after saving and a second press creates a second entry with the
        // same values. The recorder was empty before, so the number of messages equals the number
        // of presses.
        for (int press = 1; press <= 2; ++press) {
            QTest::mouseClick(editor->cmdCreate, Qt::LeftButton);
            QCOMPARE(recorder->messages.size(), press);
            QCOMPARE(recorder->Last().text, QString("New Patient log has successfully been created."));
            QCOMPARE(recorder->Last().kind, base::MessageKind::Information);
            QCOMPARE(QApplication::focusWidget(), editor->cmdCreate); // the move to the disabled box fails
        }
        QTest::mouseClick(editor->cmdClose, Qt::LeftButton);
    });
    QTest::mouseClick(book->cmdCreate, Qt::LeftButton);

    QCOMPARE(watch.Opened(), 1);
    // Two entries from init plus the two presses make four. The new ones are rows 2 and 3, and
    // they differ in nothing but the id, which mid(1) leaves out.
    QCOMPARE(StoredCount(7), 4);
    QCOMPARE(book->ListLogBook->Count(), 4);
    const QStringList created = RowTexts(book->ListLogBook, 2).mid(1);
    // The date is the fixture's today, the advices typed in small letters are stored in capitals,
    // the amount that was not touched counts as 0, and optStatus[1] is the choice that lists as
    // Advised.
    QCOMPARE(created, QStringList({"3/23/2014", "FOLLOW UP", "0", "Advised"}));
    QCOMPARE(RowTexts(book->ListLogBook, 3).mid(1), created);
    QCOMPARE(book->focusWidget(), book->ListLogBook); // the window's own focus, for when it is active again
}

void LogBookTest::createRefusedWithoutPatient_data()
{
    QTest::addColumn<QString>("committed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    const QString noPatient = "No patient has this serial number.";
    QTest::newRow("nothing committed") << "" << NoSerial << "Invalid Input";
    QTest::newRow("zero") << "0" << NoSerial << "Invalid Input";
    QTest::newRow("no such patient") << "99" << noPatient << "No patient found";
    // Creating needs a patient, unlike loading: serial 50 lists its entry without complaint but is
    // refused here.
    QTest::newRow("entries without patient") << "50" << noPatient << "No patient found";
    QTest::newRow("beyond 16 bits") << "40000" << NoSerial << "Invalid Input";
}

void LogBookTest::createRefusedWithoutPatient()
{
    QFETCH(QString, committed);
    OpenLogBook();
    if (!committed.isEmpty())
        Commit(committed);
    // Entering 0, 99 or 40000 already records a warning of its own. It is cleared so that the
    // single message checked below comes from the button.
    recorder->Clear();

    // The empty callback is enough: should an editor open after all, the watch counts it and
    // closes it, so the test fails on the count and does not hang in the modal loop.
    EditorWatch watch([](frmNewLog *) {});
    QTest::mouseClick(book->cmdCreate, Qt::LeftButton);
    QCOMPARE(watch.Opened(), 0);
    QCOMPARE(recorder->messages.size(), 1);
    QTEST(recorder->Last().text, "text");
    QTEST(recorder->Last().title, "title");
    QCOMPARE(recorder->Last().kind, base::MessageKind::Warning);
}

void LogBookTest::editNeedsSelectedEntry()
{
    OpenLogBook();
    // One watch spans both clicks, so the count of 0 covers the list that was never filled as well
    // as the emptied one. The recorder is cleared in between, which means the message checks below
    // apply to the second click.
    EditorWatch watch([](frmNewLog *) {});
    QTest::mouseClick(book->cmdView, Qt::LeftButton); // nothing listed yet
    Commit("7");
    Commit("20"); // the list is emptied: no selected row
    recorder->Clear();
    QTest::mouseClick(book->cmdView, Qt::LeftButton);

    QCOMPARE(watch.Opened(), 0);
    QCOMPARE(recorder->messages.size(), 1);
    QCOMPARE(recorder->Last().text, QString("Plese select a valid patient log."));
    QCOMPARE(recorder->Last().title, QString("Invalid Patient Sr. No."));
    QCOMPARE(recorder->Last().kind, base::MessageKind::Warning);
}

void LogBookTest::editRoundTrip_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany);
}

// An entry opened from the list shows its stored values and two updates
// write the same row.
void LogBookTest::editRoundTrip()
{
    QFETCH(QLocale, locale);
    // Replaces the fixture's en_US until the test function returns. It has to be in place before
    // the window opens, because dates and amounts are shown and read in the current locale. The
    // typed texts are built with the text helpers so that they suit both locales.
    LocaleScope pinned(locale);
    const QDate newDate(2014, 3, 16);
    // The patient's other entry is remembered so that the end of the test can show that the update
    // touched one row only.
    const auto before = Stored(other14);

    OpenLogBook();
    Commit("14");
    ClickRow(QString::number(zero14));

    EditorWatch watch([&](frmNewLog *editor) {
        QVERIFY(QTest::qWaitForWindowActive(editor));
        QVERIFY(recorder->messages.isEmpty());
        QCOMPARE(editor->windowTitle(), QString("Patient Create New Log"));
        QCOMPARE(editor->lblTitle->Caption(), QString("Patient Create New Log"));
        QCOMPARE(editor->cmdCreate->text(), QString("Update Log"));
        QCOMPARE(editor->txtSerialNo->text(), QString("14"));
        QVERIFY(!editor->txtSerialNo->isEnabled());
        QCOMPARE(editor->lblPName->Caption(), QString("ZARA BIBI"));
        QCOMPARE(editor->lblPFName->Caption(), QString("BILAL SHAH"));
        QCOMPARE(editor->txtDated->text(), text::DisplayDate(QDate(2014, 3, 15)));
        QCOMPARE(editor->txtAdvices->Text(), QString("CHECK-UP"));
        QVERIFY(editor->optStatus[1]->isChecked());
        QCOMPARE(editor->txtAmount->text(), QString("0"));
        QCOMPARE(QApplication::focusWidget(), editor->txtDated);
        // The whole date is selected when the editor opens, so the typed date replaces it and need
        // not be cleared first.
        QCOMPARE(editor->txtDated->selectedText(), editor->txtDated->text());

        QTest::keyClicks(editor->txtDated, text::DateText(newDate));
        QTest::keyClick(editor->txtDated, Qt::Key_Return);
        // Enter accepts the date as typed and rewrites it in the display form; for 16 March 2014
        // under en_US the list writes 3/16/2014, whereas the editor shows the month by name.
        QCOMPARE(editor->txtDated->text(), text::DisplayDate(newDate));
        ClickOption(editor->optStatus[0]);
        QTest::keyClick(editor->optStatus[0], Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), editor->txtAmount);
        QTest::keyClicks(editor->txtAmount, text::NumberText(25.5));
        QTest::mouseClick(editor->cmdCreate, Qt::LeftButton);
        QCOMPARE(recorder->messages.size(), 1);
        QCOMPARE(recorder->Last().text, QString("The patient log has successfully been updated."));
        QCOMPARE(recorder->Last().title, QString("Congratulation"));
        QCOMPARE(recorder->Last().kind, base::MessageKind::Information);
        QCOMPARE(QApplication::focusWidget(), editor->cmdCreate);

        // The second update runs in the same editor: it must still know its entry and write to it
        // again instead of adding a new one.
        editor->txtAmount->setFocus();
        QTest::keyClicks(editor->txtAmount, "30");
        QTest::mouseClick(editor->cmdCreate, Qt::LeftButton);
        QCOMPARE(recorder->messages.size(), 2);
        QCOMPARE(recorder->Last().title, QString("Congratulation"));
        QTest::mouseClick(editor->cmdClose, Qt::LeftButton);
    });
    QTest::mouseClick(book->cmdView, Qt::LeftButton);
    QCOMPARE(watch.Opened(), 1);

    const auto after = Stored(zero14);
    QVERIFY(after);
    QCOMPARE(after->patientId, qint64(14));
    QCOMPARE(after->dated, newDate);
    QCOMPARE(after->advices, QString("CHECK-UP"));
    QCOMPARE(after->status, false);
    // The first update wrote 25.5 and the second 30, so 30 is what remains. The table still has
    // the six entries from init, which shows that neither press inserted a row.
    QCOMPARE(after->amount, 30.0);
    QCOMPARE(db->Count("LogBook"), 6);
    QCOMPARE(Stored(other14)->amount, before->amount);
    QCOMPARE(Stored(other14)->dated, before->dated);

    QCOMPARE(RowTexts(book->ListLogBook, 0),
             QStringList({QString::number(zero14), text::DateText(newDate), "CHECK-UP", "30", "Pending"}));
}

void LogBookTest::editUnreadableEntry_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("entry gone") << "DELETE FROM LogBook WHERE id=?";
    QTest::newRow("amount empty") << "UPDATE LogBook SET Amount=NULL WHERE id=?";
}

// An entry that cannot be read leaves the editor's fields alone and is never written.
void LogBookTest::editUnreadableEntry()
{
    QFETCH(QString, change);
    OpenLogBook();
    Commit("14");
    ClickRow(QString::number(zero14));
    // The order matters: the entry is listed and selected first and changed behind the window's
    // back afterwards. The list still offers the id, and the failure comes when the editor reads
    // it.
    db->Exec(change, {qint64(zero14)});
    const auto before = Stored(zero14);

    EditorWatch watch([this](frmNewLog *editor) {
        QCOMPARE(recorder->messages.size(), 1);
        const Message &m = recorder->Last();
        QVERIFY2(m.text.startsWith("Could not read the patient log due to the following error.\r\n"), qPrintable(m.text));
        QCOMPARE(m.title, QString("Error"));
        QCOMPARE(m.kind, base::MessageKind::Warning);
        QCOMPARE(editor->txtSerialNo->text(), QString());
        // ABC and 0000 are the texts the editor starts with; finding them shows that no field was
        // filled from the failed read.
        QCOMPARE(editor->lblPName->Caption(), QString("ABC"));
        QCOMPARE(editor->txtAmount->text(), QString("0000"));
        QVERIFY(!editor->EntryRead());

        // Even with every field filled in, the update is refused.
        editor->txtAdvices->setFocus();
        QTest::keyClicks(editor->txtAdvices, "X");
        ClickOption(editor->optStatus[0]);
        QTest::mouseClick(editor->cmdCreate, Qt::LeftButton);
        QCOMPARE(recorder->messages.size(), 2);
        QCOMPARE(recorder->Last().kind, base::MessageKind::Warning);
        QCOMPARE(recorder->Last().title, QString("Error"));
        QTest::mouseClick(editor->cmdClose, Qt::LeftButton);
    });
    QTest::mouseClick(book->cmdView, Qt::LeftButton);
    QCOMPARE(watch.Opened(), 1);

    const auto after = Stored(zero14);
    // With the entry deleted, both reads give nullopt and there is nothing to compare further.
    // With the amount emptied, the row is still there and must keep its advices and status.
    QCOMPARE(after.has_value(), before.has_value());
    if (after) {
        QCOMPARE(after->advices, before->advices);
        QCOMPARE(after->status, before->status);
    }
    // Patient 14 starts with two entries. Both remain when the amount was emptied, and one when
    // the entry was deleted; a refused update that inserted a row would raise the count.
    QCOMPARE(StoredCount(14), before ? 2 : 1);
}

void LogBookTest::deleteEntries()
{
    OpenLogBook();
    Commit("7");
    // The DIET entry is the second row, so it has to be clicked; a load selects the first row, and
    // deleting straight away would remove REST.
    ClickRow(QString::number(diet7));
    QTest::mouseClick(book->cmdDelete, Qt::LeftButton);
    QCOMPARE(recorder->messages.size(), 1);
    QCOMPARE(recorder->Last().text, QString("The patient log has successfully been deleted."));
    QCOMPARE(recorder->Last().title, QString("Congralutaion"));
    QCOMPARE(recorder->Last().kind, base::MessageKind::Information);
    QCOMPARE(book->ListLogBook->Count(), 1);
    QCOMPARE(book->ListLogBook->ItemText(0), QString::number(rest7));
    QVERIFY(!Stored(diet7));
    QVERIFY(Stored(rest7));

    // The only row of a patient, then nothing left to delete.
    recorder->Clear();
    Commit("12");
    QTest::mouseClick(book->cmdDelete, Qt::LeftButton);
    QCOMPARE(recorder->Last().title, QString("Congralutaion"));
    QCOMPARE(book->ListLogBook->Count(), 0);
    QCOMPARE(StoredCount(12), 0);
    // Deleting the last entry is no failed load: the serial and the names stay and no message
    // about missing logs appears. The total of two messages below is the successful delete plus
    // the refused one.
    QCOMPARE(book->ListLogBook->Tag, QString("12"));
    QCOMPARE(book->lblPName->Caption(), QString("ALI RAZA"));
    QTest::mouseClick(book->cmdDelete, Qt::LeftButton);
    QCOMPARE(recorder->messages.size(), 2);
    QCOMPARE(recorder->Last().text, QString("You must select a patient log to delete."));
    QCOMPARE(recorder->Last().title, QString("Log not selected"));
    QCOMPARE(recorder->Last().kind, base::MessageKind::Warning);
}

void LogBookTest::failingDeleteKeepsRow()
{
    // Makes the database itself reject the delete with this text, which the window has to pass on
    // after its own introductory line. The comparison ignores case, so the check does not depend
    // on how the database writes it.
    db->RefuseWrites("LogBook", "DELETE", "log entries are kept");
    OpenLogBook();
    Commit("7");
    QTest::mouseClick(book->cmdDelete, Qt::LeftButton);

    QCOMPARE(recorder->messages.size(), 1);
    const Message &m = recorder->Last();
    QVERIFY2(m.text.startsWith("Could not delete record from the database due to the following error.\r\n"),
             qPrintable(m.text));
    QVERIFY2(m.text.contains("log entries are kept", Qt::CaseInsensitive), qPrintable(m.text));
    QCOMPARE(m.title, QString("Error while deleting record"));
    QCOMPARE(m.kind, base::MessageKind::Warning);
    // The row must remain in the list as well as in the table, since a list that dropped it would
    // show a delete that never happened.
    QCOMPARE(book->ListLogBook->Count(), 2);
    QCOMPARE(StoredCount(7), 2);
}

// Entry ids past 32767 edit and delete like any other.
void LogBookTest::idsBeyond16Bits()
{
    // Date and status are bound as values, which leaves their storage form to the database driver.
    // The id is given outright because automatic numbering would not get past 32767 here.
    db->Exec("INSERT INTO LogBook (id, PatientID, Dated, Advices, Status, Amount) VALUES (40000, 12, ?, 'BIG', ?, 70)",
             {QDate(2014, 3, 12), true});
    OpenLogBook();
    Commit("12");
    QCOMPARE(book->ListLogBook->Count(), 2);
    ClickRow("40000");

    EditorWatch watch([this](frmNewLog *editor) {
        QVERIFY(QTest::qWaitForWindowActive(editor));
        QCOMPARE(editor->intID, 40000);
        QCOMPARE(editor->txtAdvices->Text(), QString("BIG"));
        QCOMPARE(editor->txtAmount->text(), QString("70"));
        editor->txtAmount->setFocus();
        QTest::keyClicks(editor->txtAmount, "75");
        QTest::mouseClick(editor->cmdCreate, Qt::LeftButton);
        QCOMPARE(recorder->Last().title, QString("Congratulation"));
        QTest::mouseClick(editor->cmdClose, Qt::LeftButton);
    });
    QTest::mouseClick(book->cmdView, Qt::LeftButton);
    QCOMPARE(watch.Opened(), 1);
    QCOMPARE(Stored(40000)->amount, 75.0);
    // Patient 12's other entry must keep its 800, which shows that the update went by the full id
    // 40000.
    QCOMPARE(Stored(xray12)->amount, 800.0);

    ClickRow("40000");
    QTest::mouseClick(book->cmdDelete, Qt::LeftButton);
    QCOMPARE(recorder->Last().title, QString("Congralutaion"));
    QVERIFY(!Stored(40000));
    QVERIFY(Stored(xray12));
    QCOMPARE(book->ListLogBook->Count(), 1);
    QCOMPARE(book->ListLogBook->ItemText(0), QString::number(xray12));
}

// The class with Q_OBJECT is declared in this source file and not in a header, so the generated
// moc file must be included after it; without that the test's meta-object code would be missing
// when linking.
KQ_TEST_MAIN(LogBookTest)
#include "tst_logbook.moc"
