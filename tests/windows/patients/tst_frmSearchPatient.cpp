/*
 * Drives the patient search window through simulated keys and mouse clicks and checks what it
 * lists, which warnings it raises and which windows it opens. Before every test function and data
 * row, init() seeds the same six patients and shows a new window, held in w, so no test depends on
 * the rows another one left listed. The private helpers type a search, read the result list and
 * click rows, while messages holds the boxes raised so far. Tests that open a profile or log book
 * find it among the application's visible top-level windows.
 */
#include "support/qttestmain.h"
#include "patientfixture.h"
#include "support/testsupport.h"
#include "windows/logbook/frmPatientLogBook.h"
#include "windows/patients/frmNewPatient.h"
#include "windows/patients/frmSearchPatient.h"
#include <QPointer>
#include <memory>

using namespace testsupport;

class tst_frmSearchPatient : public QObject, private PatientFixture
{
    Q_OBJECT

private:
    // Becomes null by itself once the window is destroyed, which closeButton() relies on.
    QPointer<frmSearchPatient> w;

    // The names are chosen to tell searches apart. ALI stands at the start of patient 1 and at the
    // end of patient 2, and ZAHID in the third argument of patient 5 would match "[ZH]A" if the
    // search looked beyond the patient name.
    void SeedRows()
    {
        db->AddPatient(1, "ALI KHAN", "UMAR", 30, true, true);
        db->AddPatient(2, "AHMED ALI", "BILAL", 45.5, false, false);
        db->AddPatient(3, "ZAIN", "HAMID", 7, true, false);
        db->AddPatient(4, "ÅSA BERG", "NILS", 29, false, true);
        db->AddPatient(5, "SARA", "ZAHID", 19, false, false);
        db->AddPatient(6, "O'NEIL", "SEAN", 60, true, true);
    }

    // Types the text, Enter to the button, Enter again to search.
    void SearchByKeyboard(const QString &text)
    {
        w->txtPatientName->setFocus();
        // Without this, a second search in one test would be typed onto the end of the first text.
        w->txtPatientName->clear();
        QTest::keyClicks(w->txtPatientName, text);
        QTest::keyClick(w->txtPatientName, Qt::Key_Return);
        // By default a failed check here leaves only this helper; the calling test is marked
        // failed but runs on.
        QCOMPARE(QApplication::focusWidget(), w->cmdSearch);
        QTest::keyClick(w->cmdSearch, Qt::Key_Return);
    }

    QStringList ListedSerials()
    {
        QStringList serials;
        for (int row = 0; row < w->ListResults->Count(); ++row)
            serials << w->ListResults->ItemText(row);
        // Sorting makes the comparison independent of row order. It is a text sort, so "10" would
        // come before "2"; the seeded serials are single digits.
        std::sort(serials.begin(), serials.end());
        return serials;
    }

    // Gives the serial followed by sub-items 1 to 4, or an empty list when the serial is not
    // listed, which then fails against an expected row of five cells.
    QStringList RowOf(const QString &serial)
    {
        for (int row = 0; row < w->ListResults->Count(); ++row)
            if (w->ListResults->ItemText(row) == serial) {
                QStringList cells = {serial};
                for (int sub = 1; sub <= 4; ++sub)
                    cells << w->ListResults->SubItem(row, sub);
                return cells;
            }
        return {};
    }

    void ClickRow(const QString &serial)
    {
        for (int row = 0; row < w->ListResults->Count(); ++row)
            if (w->ListResults->ItemText(row) == serial) {
                const QRect rect = w->ListResults->RowRect(row);
                // The click goes to the viewport because that child widget, not the list itself,
                // receives an item view's mouse events.
                QTest::mouseClick(w->ListResults->viewport(), Qt::LeftButton, {}, rect.center());
                return;
            }
        QFAIL("row not listed");
    }

    template <typename Window>
    QList<Window *> OpenWindows()
    {
        QList<Window *> found;
        // qobject_cast also accepts subclasses, so asking for a base window type counts every
        // visible window derived from it.
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *window = qobject_cast<Window *>(top); window && window->isVisible())
                found << window;
        return found;
    }

private slots:
    void initTestCase() { Begin(); }
    void cleanupTestCase() { End(); }
    void init()
    {
        StartTest();
        SeedRows();
        w = new frmSearchPatient;
        w->Show();
        // The focus checks need an active window, since focusWidget() reports focus only within
        // one.
        QVERIFY(QTest::qWaitForWindowActive(w));
    }
    void cleanup() { EndTest(); }

    void opensEmpty()
    {
        QCOMPARE(QApplication::focusWidget(), w->txtPatientName);
        QCOMPARE(w->lblResults->Caption(), QString("Search Results:"));
        QCOMPARE(w->ListResults->Count(), 0);
    }

    void tabOrder()
    {
        QTest::mouseClick(w->cmdSearch, Qt::LeftButton);
        // Puts focus back at the start of the chain, so five Tabs visit the other controls and the
        // sixth must wrap round to the text box.
        w->txtPatientName->setFocus();
        const QList<QWidget *> expected = {w->cmdSearch,      w->ListResults, w->cmdOpenProfile,
                                           w->cmdOpenLogBook, w->cmdClose,    w->txtPatientName};
        for (QWidget *next : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    // The first Enter only moves to the button; the search text keeps its case.
    void enterMovesWithoutSearching()
    {
        QTest::keyClicks(w->txtPatientName, "ali");
        QTest::keyClick(w->txtPatientName, Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), w->cmdSearch);
        QCOMPARE(w->ListResults->Count(), 0);
        // The unchanged caption rules out a search without hits, which would also leave the list
        // empty but show a count of 0.
        QCOMPARE(w->lblResults->Caption(), QString("Search Results:"));
        QVERIFY(messages->messages.isEmpty());
        QCOMPARE(w->txtPatientName->text(), QString("ali"));
    }

    void search_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("serials");
        const QStringList all = {"1", "2", "3", "4", "5", "6"};
        QTest::newRow("empty text lists all") << "" << all;
        QTest::newRow("lower case finds upper") << "ali" << QStringList{"1", "2"};
        // The space must count: "ALI KHAN" contains "ali ", but "AHMED ALI" ends right after ALI.
        QTest::newRow("trailing space") << "ali " << QStringList{"1"};
        QTest::newRow("_ any one character") << "z_in" << QStringList{"3"};
        // Patient 1 matches through the HA in KHAN, patient 3 through the ZA in ZAIN.
        QTest::newRow("[ZH] one of a set") << "[ZH]A" << QStringList{"1", "3"};
        QTest::newRow("% any run") << "A%I" << QStringList{"1", "2", "3"};
        QTest::newRow("non-ASCII case") << "åsa" << QStringList{"4"};
        QTest::newRow("apostrophe") << "'" << QStringList{"6"};
        QTest::newRow("one row") << "zain" << QStringList{"3"};
        QTest::newRow("nothing") << "xyz" << QStringList{};
    }
    void search()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, serials);
        // A full list first, so that each search is seen to replace it.
        QTest::mouseClick(w->cmdSearch, Qt::LeftButton);
        QCOMPARE(w->ListResults->Count(), 6);

        SearchByKeyboard(text);
        QCOMPARE(ListedSerials(), serials);
        QCOMPARE(w->lblResults->Caption(), QString::number(serials.size()) + " patient(s) records found.");
        QCOMPARE(w->txtPatientName->text(), text);
        QCOMPARE(QApplication::focusWidget(), w->cmdSearch);
        // Only the "nothing" row expects no serials, so only there is the warning text passed.
        ExpectWarning(serials.isEmpty() ? "Could not found any patient." : "", "No patient found");
    }

    void listShowsColumnsAsText()
    {
        // Leaves the remaining columns unset, to show that missing values are listed as blank
        // cells.
        db->Exec("INSERT INTO PatientProfile (ID, PatientName) VALUES (9, 'NO DETAILS')");
        QTest::mouseClick(w->cmdSearch, Qt::LeftButton);
        QCOMPARE(RowOf("1"), (QStringList{"1", "ALI KHAN", "30", "True", "True"}));
        QCOMPARE(RowOf("2"), (QStringList{"2", "AHMED ALI", "45.5", "False", "False"}));
        QCOMPARE(RowOf("9"), (QStringList{"9", "NO DETAILS", "", "", ""}));
        const QStringList headers = {"Sr. No.", "Name", "Age", "Gender", "Married"};
        for (int c = 0; c < headers.size(); ++c)
            QCOMPARE(w->ListResults->HeaderText(c), headers[c]);
    }

    // A query that fails reaches the program-wide "Error" box; the window stays usable.
    void failingQuery()
    {
        // This search succeeds first, so the single message counted below must come from the
        // second press.
        QTest::mouseClick(w->cmdSearch, Qt::LeftButton);
        db->DropTable("PatientProfile");
        QTest::mouseClick(w->cmdSearch, Qt::LeftButton);
        QCOMPARE(messages->messages.size(), 1);
        QCOMPARE(messages->Last().title, QString("Error"));
        QVERIFY(!messages->Last().text.isEmpty());
        QVERIFY(w->isVisible());
    }

    void openProfile()
    {
        QTest::mouseClick(w->cmdSearch, Qt::LeftButton);
        ClickRow("4");
        QTest::mouseClick(w->cmdOpenProfile, Qt::LeftButton);
        const auto profiles = OpenWindows<frmNewPatient>();
        QCOMPARE(profiles.size(), 1);
        frmNewPatient *profile = profiles.first();
        QVERIFY(messages->messages.isEmpty());
        QVERIFY(profile->ProfileEditMode());
        // The cast gives both sides the same type, as QCOMPARE requires.
        QCOMPARE(profile->LoadedSerial(), qint16(4));
        QCOMPARE(profile->Texts[0]->text(), QString("ÅSA BERG"));
        QCOMPARE(profile->Texts[1]->text(), QString("NILS"));
        QVERIFY(profile->optMarried[1]->isChecked());
        QVERIFY(profile->txtSrNo->isVisible());
        QVERIFY(!profile->txtSrNo->isEnabled());
        QCOMPARE(profile->txtSrNo->text(), QString("4"));

        // Each press opens another window.
        ClickRow("6");
        QTest::mouseClick(w->cmdOpenProfile, Qt::LeftButton);
        QCOMPARE(OpenWindows<frmNewPatient>().size(), 2);
        QVERIFY(w->isVisible());
    }

    void openLogBook()
    {
        // No row is clicked afterwards, so opening serial 3 shows that a search with a hit already
        // leaves a row selected.
        SearchByKeyboard("zain");
        QTest::mouseClick(w->cmdOpenLogBook, Qt::LeftButton);
        const auto books = OpenWindows<frmPatientLogBook>();
        QCOMPARE(books.size(), 1);
        QCOMPARE(books.first()->txtSerialNo->text(), QString("3"));
        QCOMPARE(books.first()->txtSerialNo->Tag, QString("3"));
        QCOMPARE(books.first()->lblPName->text(), QString("ZAIN"));
    }

    void openWithoutSelection_data()
    {
        QTest::addColumn<bool>("logBook");
        QTest::addColumn<QString>("searchFirst"); // empty: no search
        QTest::newRow("profile, before a search") << false << "";
        QTest::newRow("profile, after no result") << false << "xyz";
        QTest::newRow("log book, before a search") << true << "";
        QTest::newRow("log book, after no result") << true << "xyz";
    }
    void openWithoutSelection()
    {
        QFETCH(bool, logBook);
        QFETCH(QString, searchFirst);
        if (!searchFirst.isEmpty()) {
            // Listing all patients first means a selection surviving into the empty result would
            // open a window and fail the test.
            QTest::mouseClick(w->cmdSearch, Qt::LeftButton);
            SearchByKeyboard(searchFirst);
            // The "xyz" search raises its own "No patient found" warning, which must not be
            // mistaken for the button's.
            messages->Clear();
        }
        QTest::mouseClick(logBook ? w->cmdOpenLogBook : w->cmdOpenProfile, Qt::LeftButton);
        ExpectWarning("Please select a patient in the list first.", "No patient selected");
        // The one window left is the search window; counting by base type would reveal either a
        // profile or a log book.
        QCOMPARE(OpenWindows<ui::DataWindow>().size(), 1);
    }

    void closeButton()
    {
        QTest::mouseClick(w->cmdClose, Qt::LeftButton);
        // Deferred deletion normally waits for control to return to the event loop, which does not
        // happen inside a test, so it is delivered here before w is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(w.isNull());
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in a source file rather
// than a header.
KQ_TEST_MAIN(tst_frmSearchPatient)
#include "tst_frmSearchPatient.moc"
