// A save holds to the row as its own window loaded it, whatever other windows
// of the program read or save meanwhile: a change another workstation or
// another window saved in between is reported, never overwritten unseen. On
// the file, which one program has to itself, the last save counts, as it
// always did.
#include "core/engine/engine.h"
#include "windows/common/listview.h"
#include "core/practice/modmain.h"
#include "support/qttestmain.h"
#include "support/testsupport.h"
#include "windowcase.h"
#include "windows/common/input.h"
#include "windows/logbook/frmNewLog.h"
#include "windows/logbook/frmPatientLogBook.h"
#include "windows/logbook/logbooktesthelpers.h"
#include "windows/patients/frmNewPatient.h"
#include <memory>

using namespace testsupport;

namespace {

const QString Changed = "Another workstation has changed this record since it was loaded here; nothing was changed.";
const QString ChangedDeleting =
    "Another workstation has changed this record since it was loaded here; nothing was deleted.";

// Types a text over whatever a box holds, as a user does after selecting it.
void TypeOver(QWidget *box, const QString &text)
{
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, text);
}

// Brings a window to the front, as a click on it does.
template <typename Window>
Window *Front(Window *window)
{
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        qWarning("the window did not become active");
    return window;
}

// A profile window with patient serial loaded through Edit, the serial and Enter.
frmNewPatient *OpenProfile(int serial)
{
    auto *window = logbooktest::ShowActive(new frmNewPatient);
    input::ClickAt(window->cmdEdit);
    QTest::keyClicks(window->txtSrNo, QString::number(serial));
    QTest::keyClick(window->txtSrNo, Qt::Key_Return);
    return window;
}

// A log entry editor on an existing visit, as Edit Selected Log opens it.
frmNewLog *OpenVisit(int entry, const QDate &dated)
{
    auto *editor = new frmNewLog;
    editor->EditMode = true;
    editor->intID = entry;
    editor->Dated = dated;
    return logbooktest::ShowActive(editor);
}

// The log book of a patient, as typed into its serial box.
frmPatientLogBook *OpenLogBook(int serial)
{
    auto *book = logbooktest::ShowActive(new frmPatientLogBook);
    QTest::keyClicks(book->txtSerialNo, QString::number(serial));
    QTest::keyClick(book->txtSerialNo, Qt::Key_Return);
    return book;
}

// Moves the list's selection onto its first row with the arrow key.
void SelectFirst(ui::ListView *list)
{
    list->setFocus();
    for (int guard = 0; list->SelectedRow() < 0 && guard < 3; ++guard)
        QTest::keyClick(list, Qt::Key_Down);
}

QString Stored(const QString &column, const QString &table, int id)
{
    return modMain::FindValueById(column, table, qint16(id)).value_or("<none>");
}

} // namespace

class LoadedVersion : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        other.reset();
        current.reset();
    }

    void aReadElsewhereLeavesTheProfileAsLoaded_data();
    void aReadElsewhereLeavesTheProfileAsLoaded();
    void twoProfileWindowsOnOnePatient();
    void twoEditorsOnOneVisit();
    void aVisitDeletedElsewhereStaysRefused();
    void aVisitChangedElsewhereIsNotDeletedFromTheList();

private:
    // Made anew by each case; on the server, the other workstation too.
    std::unique_ptr<WindowCase> current;
    std::unique_ptr<engine::Connection> other;

    QVector<Message> &Messages() { return current->recorder.messages; }

    void Begin()
    {
        current = std::make_unique<WindowCase>();
        other = std::make_unique<engine::Connection>();
        if (OnServer())
            other->OpenServer(server::Program(), server::ProgramPassword());
    }

    // Patient 4 with one visit on day: its entry id.
    const QDate day{2014, 3, 1};
    int AddVisit()
    {
        current->db.AddPatient(4, "SARA", "BILAL");
        return current->db.AddLog(4, day, "REST", false, 100);
    }

    // Whether a message says this, and none that something was saved.
    bool Refused(const QString &cause)
    {
        bool said = false;
        for (const Message &m : std::as_const(Messages())) {
            if (m.text.contains("successfully"))
                return false;
            said = said || m.text.contains(cause);
        }
        return said;
    }

    QString AllMessages()
    {
        QStringList texts;
        for (const Message &m : std::as_const(Messages()))
            texts << m.title + ": " + m.text;
        return texts.join(" | ");
    }
};

void LoadedVersion::aReadElsewhereLeavesTheProfileAsLoaded_data()
{
    QTest::addColumn<bool>("visitSaved"); // the visit window saves one, else the log book is only opened
    QTest::newRow("log book opened") << false;
    QTest::newRow("visit saved") << true;
}

// Workstation A edits patient 4's profile; B saves a changed name; A opens the
// patient's log book, or saves a visit for the patient, closes that window,
// changes only the city and saves.
void LoadedVersion::aReadElsewhereLeavesTheProfileAsLoaded()
{
    QFETCH(bool, visitSaved);
    Begin();
    if (!OnServer())
        QSKIP("two workstations need the server; the file has one program to itself");
    current->db.AddPatient(4, "SARA", "BILAL", 45, false, false, 42, "QUETTA");
    current->db.AddLog(4, QDate(2014, 3, 1), "REST", false, 100);

    frmNewPatient *profile = OpenProfile(4);
    QCOMPARE(profile->Texts[0]->text(), QString("SARA"));
    other->Execute("UPDATE PatientProfile SET PatientName = ? WHERE ID = 4", {"SARA B"});

    if (visitSaved) {
        auto *visit = logbooktest::ShowActive(new frmNewLog);
        QTest::keyClicks(visit->txtSerialNo, "4");
        QTest::keyClick(visit->txtSerialNo, Qt::Key_Return);
        QTest::keyClicks(visit->txtAdvices, "REST");
        logbooktest::ClickOption(visit->optStatus[0]);
        TypeOver(visit->txtAmount, "300");
        input::ClickAt(visit->cmdCreate);
        QCOMPARE(current->recorder.Last().text, QString("New Patient log has successfully been created."));
        input::ClickAt(visit->cmdClose);
    } else {
        frmPatientLogBook *book = OpenLogBook(4);
        QCOMPARE(book->lblPName->Caption(), QString("SARA B"));
        input::ClickAt(book->cmdClose);
    }
    current->recorder.Clear();

    Front(profile);
    TypeOver(profile->Texts[4], "LAHORE");
    input::ClickAt(profile->cmdSave);
    QVERIFY2(Refused(Changed), qPrintable(AllMessages()));
    QCOMPARE(Stored("PatientName", "PatientProfile", 4), QString("SARA B"));
    QCOMPARE(Stored("City", "PatientProfile", 4), QString("QUETTA"));
}

// Each main-window button opens a new window, so one patient can be open
// twice. On the server the second save is refused until its window loads the
// profile again; its own saves then follow one another.
void LoadedVersion::twoProfileWindowsOnOnePatient()
{
    Begin();
    current->db.AddPatient(4, "SARA", "BILAL", 45, false, false, 42, "QUETTA");
    frmNewPatient *first = OpenProfile(4);
    frmNewPatient *second = OpenProfile(4);

    TypeOver(second->Texts[0], "SARA B");
    input::ClickAt(second->cmdSave);
    QCOMPARE(current->recorder.Last().text, QString("The existing patient profile as successfully been updated."));
    current->recorder.Clear();

    Front(first);
    TypeOver(first->Texts[4], "LAHORE");
    input::ClickAt(first->cmdSave);
    if (!OnServer()) {
        // The file: the last save counts, as it always did.
        QCOMPARE(current->recorder.Last().text, QString("The existing patient profile as successfully been updated."));
        QCOMPARE(Stored("PatientName", "PatientProfile", 4), QString("SARA"));
        QCOMPARE(Stored("City", "PatientProfile", 4), QString("LAHORE"));
        return;
    }
    QVERIFY2(Refused(Changed), qPrintable(AllMessages()));
    QCOMPARE(Stored("PatientName", "PatientProfile", 4), QString("SARA B"));
    QCOMPARE(Stored("City", "PatientProfile", 4), QString("QUETTA"));

    // Loaded again, it shows the other window's name and saves its city,
    // then saves again over its own change.
    current->recorder.Clear();
    first->LoadSerial("4");
    QCOMPARE(first->Texts[0]->text(), QString("SARA B"));
    for (const QString city : {"LAHORE", "MULTAN"}) {
        TypeOver(first->Texts[4], city);
        input::ClickAt(first->cmdSave);
        QCOMPARE(current->recorder.Last().text, QString("The existing patient profile as successfully been updated."));
    }
    QCOMPARE(Stored("PatientName", "PatientProfile", 4), QString("SARA B"));
    QCOMPARE(Stored("City", "PatientProfile", 4), QString("MULTAN"));
}

// A visit open in one editor, changed by another workstation and then opened
// (only read) in a second editor: the first editor's update is refused.
void LoadedVersion::twoEditorsOnOneVisit()
{
    Begin();
    if (!OnServer())
        QSKIP("two workstations need the server; the file has one program to itself");
    const int entry = AddVisit();

    frmNewLog *first = OpenVisit(entry, day);
    QVERIFY(first->EntryRead());
    other->Execute("UPDATE LogBook SET Amount = 250 WHERE id = ?", {qint64(entry)});
    frmNewLog *second = OpenVisit(entry, day);
    QCOMPARE(second->txtAmount->text(), QString("250"));
    input::ClickAt(second->cmdClose);

    Front(first);
    TypeOver(first->txtAdvices, "WALK DAILY");
    input::ClickAt(first->cmdCreate);
    QVERIFY2(Refused(Changed), qPrintable(AllMessages()));
    QCOMPARE(modMain::LookupLogValue("Amount", QString::number(entry), day), QString("250"));
    QCOMPARE(modMain::LookupLogValue("Advices", QString::number(entry), day), QString("REST"));
}

// A visit open in the editor is deleted by another workstation: every
// Update Log pressed after that is refused, none says it was saved.
void LoadedVersion::aVisitDeletedElsewhereStaysRefused()
{
    Begin();
    if (!OnServer())
        QSKIP("two workstations need the server; the file has one program to itself");
    const int entry = AddVisit();

    frmNewLog *editor = OpenVisit(entry, day);
    other->Execute("DELETE FROM LogBook WHERE id = ?", {qint64(entry)});
    for (const QString advices : {"WALK DAILY", "REST MORE"}) {
        current->recorder.Clear();
        TypeOver(editor->txtAdvices, advices);
        input::ClickAt(editor->cmdCreate);
        QVERIFY2(Refused("Another workstation has deleted this record since it was loaded here; nothing was changed."),
                 qPrintable(AllMessages()));
    }
    QCOMPARE(current->db.Count("LogBook"), 0);
}

// The log book lists a visit; another workstation changes it; deleting it from
// the list as shown is refused, and the changed visit is kept.
void LoadedVersion::aVisitChangedElsewhereIsNotDeletedFromTheList()
{
    Begin();
    if (!OnServer())
        QSKIP("two workstations need the server; the file has one program to itself");
    const int entry = AddVisit();

    frmPatientLogBook *book = OpenLogBook(4);
    QCOMPARE(book->ListLogBook->Count(), 1);
    other->Execute("UPDATE LogBook SET Amount = 250 WHERE id = ?", {qint64(entry)});
    SelectFirst(book->ListLogBook);
    QCOMPARE(book->ListLogBook->SelectedRow(), 0);
    input::ClickAt(book->cmdDelete);
    QVERIFY2(Refused(ChangedDeleting), qPrintable(AllMessages()));
    QCOMPARE(current->db.Count("LogBook"), 1);

    // Listed again, the visit as it now is may be deleted.
    current->recorder.Clear();
    QTest::keyClick(book->txtSerialNo, Qt::Key_Return);
    SelectFirst(book->ListLogBook);
    input::ClickAt(book->cmdDelete);
    QCOMPARE(current->recorder.Last().text, QString("The patient log has successfully been deleted."));
    QCOMPARE(current->db.Count("LogBook"), 0);
}

KQ_TEST_MAIN(LoadedVersion)
#include "tst_loadedversion.moc"
