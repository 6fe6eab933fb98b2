/*
 * Drives the patient log book window by keyboard and mouse to check that deleted visits can be put
 * back and a visit's versions read. For each case init builds a fresh fixture with three visits
 * and opens the window, and cleanup closes them in reverse. The cases load a patient with Commit,
 * pick a row with SelectRow, and act through Keys or MenuEntry. Results are then read from three
 * places: the recorded message boxes, the list, and the LogBook table itself. The same cases run
 * against a local SQLite file or a server, and those that need a history skip themselves when the
 * server keeps none.
 */
#include "logbooktesthelpers.h"
#include "windows/common/listview.h"
#include "core/text/conversions.h"
#include "core/engine/historychain.h"
#include "core/practice/history.h"
#include "core/practice/modmain.h"
#include "support/qttestmain.h"
#include "support/testsupport.h"
#include "windows/export/listactions.h"
#include "windows/logbook/frmPatientLogBook.h"
#include "windows/logbook/visithistory.h"
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <memory>

using namespace testsupport;
using logbook::HistoryDialog;
using logbooktest::EditorWatch;

namespace {

const QString NoHistory = "This database does not keep a history of the patient logs yet.";
const QString Restored = "The patient log has successfully been restored.";

// The history dialog that is open, if any.
HistoryDialog *OpenDialog()
{
    return logbooktest::OpenWindowOf<HistoryDialog>();
}

using DialogWatch = logbooktest::WindowWatch<HistoryDialog>;

// Joins the item's own text (column 0) with the sub items from column 1 on, so a whole row can be
// compared at once. It serves both the log book's list and the dialog's.
QStringList RowTexts(const ui::ListView *list, int row)
{
    QStringList texts{list->ItemText(row)};
    for (int sub = 1; sub < list->columnCount(); ++sub)
        texts << list->SubItem(row, sub);
    return texts;
}

// Asks the database, not the list, whether the visit exists. As it looks for the exact id, a visit
// put back under a new id would still count as missing.
bool Stored(int id)
{
    return modMain::cnnMain.OpenRecordset("SELECT id FROM LogBook WHERE id=?", {qint64(id)})->RecordCount() == 1;
}

// Who the history names for the program's own writes.
QString Writer()
{
    // Without a server the name comes from the history code itself; on a server it is the login of
    // the test's own connection.
    if (!OnServer())
        return historychain::Writer();
    return modMain::cnnMain.OpenRecordset("SELECT session_user")->Fields(0).toString();
}

} // namespace

// Putting deleted visits back and reading a visit's versions, from the log book's list.
class VisitHistoryTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void restoreThroughMenu();
    void undoRestoresLastDeletion();
    void historyShowsVersions();
    void failedRestoreKeepsUndo();
    // Qt Test runs the slots in the order they are declared. This case removes the history's
    // triggers and table, so keeping it last means no other case here runs after the removal.
    void withoutHistory();

private:
    void Commit(const QString &serial);
    void SelectRow(const QString &id);                                    // a click on its row
    void Keys(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier); // through the window
    void MenuEntry(Qt::Key accessKey);                                    // the Menu key, then the entry's access key
    // True when the history cases can run. It cannot skip by itself: QSKIP only returns from the
    // function it stands in, so each case calls it there.
    bool HistoryOrSkip();

    // Owns the database and the message recorder that the other members lean on.
    std::unique_ptr<logbooktest::Fixture> fixture;
    MessageRecorder *recorder = nullptr;
    // Turns null when the window is deleted, which is what cleanup waits for.
    QPointer<frmPatientLogBook> book;
    // Ids of the three visits, named after their advice and the patient's serial; init sets them
    // anew for each case.
    int rest7 = 0, diet7 = 0, xray12 = 0;
};

void VisitHistoryTest::init()
{
    // The fixture comes before the window, which reads its visits from the fixture's database.
    fixture = std::make_unique<logbooktest::Fixture>();
    // The server's tables are emptied for each case; so is its history.
    if (OnServer())
        server::RunAsOwner(
            "DO $$ BEGIN IF to_regclass('\"History\"') IS NOT NULL THEN TRUNCATE \"History\"; END IF; END $$");
    // Points into the fixture, so it is valid only until cleanup resets that.
    recorder = &fixture->recorder;
    // The boolean is the status: true is listed as "Advised" and false as "Pending", so the DIET
    // visit shows as Pending with the amount 12.5.
    rest7 = fixture->db.AddLog(7, QDate(2014, 3, 15), "REST", true, 1500);
    diet7 = fixture->db.AddLog(7, QDate(2014, 3, 20), "DIET", false, 12.5);
    xray12 = fixture->db.AddLog(12, QDate(2014, 3, 10), "X-RAY", true, 800);
    book = logbooktest::ShowActive(new frmPatientLogBook);
}

void VisitHistoryTest::cleanup()
{
    // An open dialog goes before the window it belongs to; a case that stopped halfway may have
    // left one.
    if (auto *dialog = OpenDialog())
        dialog->reject();
    if (book)
        book->close();
    // The window is deleted some time after close, through the event loop. Waiting for that keeps
    // the fixture alive as long as the window.
    QTRY_VERIFY(book.isNull());
    fixture.reset();
}

// Loads a patient's visits as a user would: serial, then Enter, which must move the focus to the
// list. The box is not cleared first, so a second Commit in one case relies on the typed serial
// replacing the old one. A failed check ends only this helper, not the case that called it.
void VisitHistoryTest::Commit(const QString &serial)
{
    book->txtSerialNo->setFocus();
    QTest::keyClicks(book->txtSerialNo, serial);
    QTest::keyClick(book->txtSerialNo, Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), book->ListLogBook);
}

void VisitHistoryTest::SelectRow(const QString &id)
{
    // Finds the row by the id in column 0, because row numbers shift as visits are deleted and
    // restored.
    for (int row = 0; row < book->ListLogBook->Count(); ++row) {
        if (book->ListLogBook->ItemText(row) != id)
            continue;
        QTest::mouseClick(book->ListLogBook->viewport(), Qt::LeftButton, {}, book->ListLogBook->RowRect(row).center());
        QCOMPARE(book->ListLogBook->SelectedRow(), row);
        // Leaves before QFAIL, which is reached only when no row carries the id.
        return;
    }
    QFAIL(qPrintable("no listed entry " + id));
}

void VisitHistoryTest::Keys(int key, Qt::KeyboardModifiers modifiers)
{
    // Sent to the window and not to a chosen widget, so the focus decides who gets the key. The
    // Ctrl+Z cases depend on this. The handle exists only once the window has been shown.
    QTest::keyClick(book->windowHandle(), Qt::Key(key), modifiers);
}

void VisitHistoryTest::MenuEntry(Qt::Key accessKey)
{
    book->ListLogBook->setFocus(); // Alt+D leaves it on the button
    Keys(Qt::Key_Menu);
    // The popup is fetched from the list's actions and gets the access key directly. Callers wait
    // with QTRY for the outcome, and set up their dialog watch before coming here because its
    // callback has to answer the dialog.
    QMenu *menu = exports::ListActions::Of(book->ListLogBook)->Menu();
    QVERIFY(menu->isVisible());
    QTest::keyClick(menu, accessKey);
}

bool VisitHistoryTest::HistoryOrSkip()
{
    // A server set up without the history has nothing to show here.
    return !OnServer() || historychain::Kept(modMain::cnnMain);
}

// Two visits deleted with Alt+D; the dialog lists them the latest first and
// Enter on the earlier one puts it back with its own id, selected in the list.
void VisitHistoryTest::restoreThroughMenu()
{
    if (!HistoryOrSkip())
        QSKIP("this server keeps no history");
    Commit("7");
    SelectRow(QString::number(rest7));
    Keys(Qt::Key_D, Qt::AltModifier);
    SelectRow(QString::number(diet7));
    Keys(Qt::Key_D, Qt::AltModifier);
    // One box for each deletion. The later counts build on these two.
    QCOMPARE(recorder->messages.size(), 2);
    QCOMPARE(recorder->Last().title, QString("Congralutaion"));
    QCOMPARE(book->ListLogBook->Count(), 0);
    QVERIFY(!Stored(rest7) && !Stored(diet7));

    // Esc leaves everything as it was.
    DialogWatch dismissed([](HistoryDialog *dialog) {
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
    MenuEntry(Qt::Key_R);
    QTRY_COMPARE(dismissed.Opened(), 1);
    QVERIFY(!Stored(rest7) && !Stored(diet7));
    // Still two: dismissing the dialog brings up no box.
    QCOMPARE(recorder->messages.size(), 2);

    DialogWatch watch([this](HistoryDialog *dialog) {
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QCOMPARE(dialog->windowTitle(), QString("Restore a deleted visit"));
        QCOMPARE(QApplication::focusWidget(), dialog->List);
        QCOMPARE(dialog->List->Count(), 2);
        QCOMPARE(RowTexts(dialog->List, 0).mid(0, 3), QStringList({"3/20/2014", "DIET", "12.5"}));
        QCOMPARE(RowTexts(dialog->List, 1).mid(0, 3), QStringList({"3/15/2014", "REST", "1500"}));
        // Column 3 only has to be filled. Column 4 has to begin with the writer's name, and more
        // text may follow it.
        QVERIFY(!dialog->List->SubItem(0, 3).isEmpty());
        QVERIFY2(dialog->List->SubItem(1, 4).startsWith(Writer()), qPrintable(dialog->List->SubItem(1, 4)));
        // The dialog opens on row 0, the DIET visit deleted last, so one Down reaches REST in row
        // 1 and Enter restores that one.
        QCOMPARE(dialog->List->SelectedRow(), 0);
        QTest::keyClick(dialog->List, Qt::Key_Down);
        QTest::keyClick(dialog->List, Qt::Key_Return);
    });
    MenuEntry(Qt::Key_R);
    QTRY_COMPARE(watch.Opened(), 1);
    // Two deletions and one restore make three.
    QTRY_COMPARE(recorder->messages.size(), 3);
    QCOMPARE(recorder->Last().text, Restored);
    QCOMPARE(recorder->Last().title, QString("Congratulation"));
    QCOMPARE(recorder->Last().kind, base::MessageKind::Information);

    QVERIFY(Stored(rest7));
    QVERIFY(!Stored(diet7));
    QCOMPARE(book->ListLogBook->Count(), 1);
    QCOMPARE(RowTexts(book->ListLogBook, 0),
             QStringList({QString::number(rest7), "3/15/2014", "REST", "1500", "Advised"}));
    QCOMPARE(book->ListLogBook->SelectedRow(), 0);

    // Restored with its own id, it deletes and comes back again.
    Keys(Qt::Key_D, Qt::AltModifier);
    QVERIFY(!Stored(rest7));
    // Ctrl+Z also covers a visit that had already been restored once through the dialog.
    Keys(Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(Stored(rest7));

    // Once nothing of another patient is deleted, a box says so.
    Commit("12");
    // Drops the boxes of the deletions and restores above, so that the next count is of this menu
    // entry alone.
    recorder->Clear();
    MenuEntry(Qt::Key_R);
    QTRY_COMPARE(recorder->messages.size(), 1);
    QCOMPARE(recorder->Last().text, QString("There is no deleted log against this patient serial number."));
    QCOMPARE(recorder->Last().title, QString("No deleted log"));
    QCOMPARE(recorder->Last().kind, base::MessageKind::Warning);
    QVERIFY(!OpenDialog());
}

// Ctrl+Z puts back the visit this window deleted last, in its patient's
// list, then the one before; with none left, a box says so.
void VisitHistoryTest::undoRestoresLastDeletion()
{
    if (!HistoryOrSkip())
        QSKIP("this server keeps no history");
    Keys(Qt::Key_Z, Qt::ControlModifier); // the serial box has the focus: nothing happens
    Commit("12");
    Keys(Qt::Key_Z, Qt::ControlModifier);
    // One box after two presses of Ctrl+Z: the first, made in the serial box, added none.
    QCOMPARE(recorder->messages.size(), 1);
    QCOMPARE(recorder->Last().text, QString("No patient log has been deleted in this window."));
    QCOMPARE(recorder->Last().title, QString("Nothing to restore"));

    // No SelectRow is needed, since patient 12's only visit is already the selected row.
    Keys(Qt::Key_D, Qt::AltModifier);
    Commit("7");
    SelectRow(QString::number(diet7));
    Keys(Qt::Key_D, Qt::AltModifier);
    SelectRow(QString::number(rest7));
    Keys(Qt::Key_D, Qt::AltModifier);
    // Deleted in the order xray12, diet7, rest7, so the undo has to return them as rest7, diet7,
    // xray12.
    QVERIFY(!Stored(xray12) && !Stored(diet7) && !Stored(rest7));
    recorder->Clear();

    Keys(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(recorder->Last().text, Restored);
    QVERIFY(Stored(rest7));
    QVERIFY(!Stored(diet7));
    QCOMPARE(book->ListLogBook->Count(), 1);
    QCOMPARE(book->ListLogBook->ItemText(book->ListLogBook->SelectedRow()), QString::number(rest7));

    Keys(Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(Stored(diet7));
    QCOMPARE(book->ListLogBook->Count(), 2);
    QCOMPARE(book->ListLogBook->ItemText(book->ListLogBook->SelectedRow()), QString::number(diet7));

    // The first deletion was in another patient's list: that list comes back.
    Keys(Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(Stored(xray12));
    // The window was showing patient 7; without a new Commit the undo itself has switched serial,
    // name and list to patient 12.
    QCOMPARE(book->txtSerialNo->Tag, QString("12"));
    QCOMPARE(book->lblPName->Caption(), QString("ALI RAZA"));
    QCOMPARE(book->ListLogBook->ItemText(book->ListLogBook->SelectedRow()), QString::number(xray12));
    // Three restores since the recorder was cleared, one box each. The fourth press below finds
    // nothing left and adds the fourth box.
    QCOMPARE(recorder->messages.size(), 3);

    Keys(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(recorder->messages.size(), 4);
    QCOMPARE(recorder->Last().title, QString("Nothing to restore"));
}

// A visit created, then edited in the editor: its versions oldest first,
// each with when and who.
void VisitHistoryTest::historyShowsVersions()
{
    if (!HistoryOrSkip())
        QSKIP("this server keeps no history");
    Commit("7");
    SelectRow(QString::number(diet7));
    EditorWatch editor([](frmNewLog *editor) {
        QVERIFY(QTest::qWaitForWindowActive(editor));
        editor->txtAmount->setFocus();
        // The typed amount replaces the old one: the changed version is expected to read 40, not
        // 12.540.
        QTest::keyClicks(editor->txtAmount, "40");
        QTest::mouseClick(editor->cmdCreate, Qt::LeftButton);
        QTest::mouseClick(editor->cmdClose, Qt::LeftButton);
    });
    Keys(Qt::Key_E, Qt::AltModifier);
    QTRY_COMPARE(editor.Opened(), 1);
    // Selects the visit again after the edit, because the menu's history entry acts on the
    // selected row.
    SelectRow(QString::number(diet7));
    recorder->Clear();

    DialogWatch watch([](HistoryDialog *dialog) {
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QCOMPARE(dialog->windowTitle(), QString("History of this visit"));
        // The dialog that shows versions has no restore button at all; the pointer is null.
        QVERIFY(!dialog->cmdRestore);
        QCOMPARE(dialog->List->Count(), 2);
        const QStringList created = RowTexts(dialog->List, 0), changed = RowTexts(dialog->List, 1);
        // Columns 0 and 1, when and who, differ from run to run and are checked apart below, so
        // the comparison starts at column 2. This first version stems from the insert in init, the
        // second from the editor.
        QCOMPARE(created.mid(2), QStringList({"Created", "3/20/2014", "DIET", "12.5", "Pending"}));
        QCOMPARE(changed.mid(2), QStringList({"Changed", "3/20/2014", "DIET", "40", "Pending"}));
        for (const QStringList &row : {created, changed}) {
            QVERIFY2(text::ReadDateTime(row[0]), qPrintable(row[0]));
            QVERIFY2(row[1].startsWith(Writer()), qPrintable(row[1]));
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
    MenuEntry(Qt::Key_H);
    QTRY_COMPARE(watch.Opened(), 1);
    QVERIFY(recorder->messages.isEmpty());
    QVERIFY(!OpenDialog());
}

// A restore the database refuses ends in a box, writes nothing and leaves
// Ctrl+Z to try again.
void VisitHistoryTest::failedRestoreKeepsUndo()
{
    if (!HistoryOrSkip())
        QSKIP("this server keeps no history");
    Commit("7");
    // Commit has left the first row selected, which is the REST visit of 3/15.
    Keys(Qt::Key_D, Qt::AltModifier);
    QVERIFY(!Stored(rest7));
    // Puts a trigger on LogBook that turns down inserts. A restore has to insert the row again, so
    // it meets this error.
    fixture->db.RefuseWrites("LogBook", "INSERT", "log entries are not added");
    recorder->Clear();

    Keys(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(recorder->messages.size(), 1);
    const Message &m = recorder->Last();
    QVERIFY2(m.text.startsWith("Could not restore the patient log due to the following error.\r\n"), qPrintable(m.text));
    QVERIFY2(m.text.contains("log entries are not added", Qt::CaseInsensitive), qPrintable(m.text));
    QCOMPARE(m.title, QString("Error while restoring record"));
    QCOMPARE(m.kind, base::MessageKind::Warning);
    QVERIFY(!Stored(rest7));
    // Only the DIET visit is listed, so the failed restore has not added a row to the list either.
    QCOMPARE(book->ListLogBook->Count(), 1);

    // With the trigger gone, the same Ctrl+Z has to succeed, which shows that the failed try did
    // not use up the undo. PostgreSQL names a trigger together with its table and lets only the
    // owner drop it; SQLite needs just the name.
    if (OnServer())
        server::RunAsOwner("DROP TRIGGER refuse_insert ON \"LogBook\"");
    else
        fixture->db.Exec("DROP TRIGGER refuse_insert");
    Keys(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(recorder->Last().text, Restored);
    QVERIFY(Stored(rest7));
}

// A database not yet given its history: each entry says so in a box, and
// Alt+D still deletes.
void VisitHistoryTest::withoutHistory()
{
    if (OnServer())
        server::RunAsOwner("DO $$ DECLARE t record; BEGIN "
                           "FOR t IN SELECT tgname, tgrelid::regclass AS rel FROM pg_trigger WHERE NOT tgisinternal "
                           "AND tgrelid IN ('\"LogBook\"'::regclass, '\"PatientProfile\"'::regclass) "
                           "LOOP EXECUTE format('DROP TRIGGER %I ON %s', t.tgname, t.rel); END LOOP; "
                           "DROP TABLE IF EXISTS \"History\" CASCADE; END $$");
    else {
        // SQLite cannot loop over triggers in a statement, so their names are read from its schema
        // table and dropped one by one.
        auto triggers = modMain::cnnMain.OpenRecordset(
            "SELECT name FROM sqlite_master WHERE type='trigger' AND tbl_name IN ('LogBook', 'PatientProfile')");
        for (int row = 0; row < triggers->RecordCount(); ++row)
            fixture->db.Exec("DROP TRIGGER \"" + triggers->Value(row, 0).toString() + "\"");
        fixture->db.Exec("DROP TABLE IF EXISTS History");
    }
    // Makes sure the removal worked before the messages are judged.
    QVERIFY(!historychain::Kept(modMain::cnnMain));

    Commit("7");
    Keys(Qt::Key_D, Qt::AltModifier);
    QCOMPARE(recorder->Last().title, QString("Congralutaion"));
    QVERIFY(!Stored(rest7));
    recorder->Clear();

    Keys(Qt::Key_Z, Qt::ControlModifier);
    MenuEntry(Qt::Key_R);
    // One box from Ctrl+Z and one from the restore entry. Although this window has just deleted a
    // visit, Ctrl+Z names the absent history and not an empty undo.
    QTRY_COMPARE(recorder->messages.size(), 2);
    MenuEntry(Qt::Key_H);
    QTRY_COMPARE(recorder->messages.size(), 3);
    for (const Message &m : std::as_const(recorder->messages)) {
        QCOMPARE(m.text, NoHistory);
        QCOMPARE(m.title, QString("No history"));
        QCOMPARE(m.kind, base::MessageKind::Warning);
    }
    QVERIFY(!OpenDialog());
    QVERIFY(!Stored(rest7));
    // The DIET visit remains, the one the history entry was asked about.
    QCOMPARE(book->ListLogBook->Count(), 1);
}

// The class with Q_OBJECT is defined in a source file, so its generated moc code has to be
// included at the end here.
KQ_TEST_MAIN(VisitHistoryTest)
#include "tst_visithistory.moc"
