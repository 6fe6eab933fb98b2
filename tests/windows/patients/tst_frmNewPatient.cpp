/*
 * Tests the patient profile window in its two modes: creating a patient under the next free serial
 * number, and editing one that was loaded by serial. Each test begins with a newly opened window
 * in create mode over an empty temporary database, both set up through PatientFixture. Helpers
 * fill the controls, type a serial or name the focused control, and the result is checked in three
 * places: the window, the recorded messages and the row read back by SQL. A completed load is what
 * turns creating into editing, so tests of updates call TypeSerial() before they press Save.
 * Controls are named by strings, which lets data rows refer to them and makes a failed focus check
 * readable.
 */
#include "core/text/conversions.h"
#include "core/base/failure.h"
#include "core/practice/modmain.h"
#include "support/qttestmain.h"
#include "patientfixture.h"
#include "support/testsupport.h"
#include "windows/patients/frmNewPatient.h"
#include <QPointer>
#include <QSignalSpy>
#include <memory>

using namespace testsupport;

namespace {

// Age and cell are text, as a user would type them, so that rows can also hold input that is not a
// number.
struct Profile
{
    QString name, father, age, cell, city;
    // Values from 0 up are used directly as the index into optGender, and those of married as the
    // index into optMarried.
    int gender = -1;  // -1 none, 0 female, 1 male
    int married = -1; // -1 none, 0 single, 1 married
};

} // namespace

// The macro specialises a Qt template and so has to stand outside the unnamed namespace, which is
// closed and reopened around it. It lets Profile be the type of a test data column.
Q_DECLARE_METATYPE(Profile)

namespace {

// The rows the load cases read: mixed case, so that a load shows text as stored.
struct Seed
{
    int id;
    QString name, father;
    double age;
    bool male, married;
    double cell;
    QString city;
    // What the boxes must show after a load: 45.5 keeps its fraction, while 7 and 3001234567.0
    // appear without a decimal part.
    QString ageText, cellText;
};
// Other tests count on these serials: 5 is free and serves as the unknown patient, and 7 is the
// highest, so the next one created is 8. The first cell number is larger than a signed 32-bit
// integer can hold, 2147483647.
const QVector<Seed> Seeds = {
    {2, "Ali o'Khan", "Umar", 30, true, true, 3001234567.0, "Lahore", "30", "3001234567"},
    {4, "Sara", "Bilal", 45.5, false, false, 42, "Quetta", "45.5", "42"},
    {7, "Zain", "Hamid", 7, true, false, 5550001, "Multan", "7", "5550001"},
};

// Gives null a text of its own, so that an empty column can be told from an empty string when rows
// are compared.
QString Text(const QVariant &v)
{
    return v.isNull() ? "<null>" : text::TextOf(v);
}

} // namespace

class tst_frmNewPatient : public QObject, private PatientFixture
{
    Q_OBJECT

private:
    // A QPointer turns null when the window is destroyed. The window deletes itself on closing,
    // and closeButton() uses this to see that it has.
    QPointer<frmNewPatient> w;

    frmNewPatient *Open()
    {
        auto *window = new frmNewPatient;
        window->Show();
        // QApplication::focusWidget() is only meaningful while a window of the program is active,
        // and nearly all tests here depend on it. Stopping the whole run is clearer than a long
        // list of focus failures.
        if (!QTest::qWaitForWindowActive(window))
            qFatal("the profile window did not become active");
        return window;
    }

    // Turns the names used in data rows into widgets. A misspelt name ends the run through
    // qFatal(), which does not return, so the function needs no final return value.
    QWidget *Control(const QString &name)
    {
        static const QStringList texts = {"Texts(0)", "Texts(1)", "Texts(2)", "Texts(3)", "Texts(4)"};
        if (texts.contains(name))
            return w->Texts[texts.indexOf(name)];
        if (name == "optGender(0)")
            return w->optGender[0];
        if (name == "optGender(1)")
            return w->optGender[1];
        if (name == "optMarried(0)")
            return w->optMarried[0];
        if (name == "optMarried(1)")
            return w->optMarried[1];
        if (name == "cmdSave")
            return w->cmdSave;
        if (name == "cmdClose")
            return w->cmdClose;
        if (name == "cmdEdit")
            return w->cmdEdit;
        if (name == "txtSrNo")
            return w->txtSrNo;
        qFatal("unknown control %s", qPrintable(name));
    }

    // The reverse of Control(): tries the known names until one gives the focused widget. For a
    // widget outside the list it returns the class name, so that a failed comparison still tells
    // where the focus went.
    QString FocusName()
    {
        QWidget *focus = QApplication::focusWidget();
        for (const QString &name :
             {"Texts(0)", "Texts(1)", "Texts(2)", "Texts(3)", "Texts(4)", "optGender(0)", "optGender(1)",
              "optMarried(0)", "optMarried(1)", "cmdSave", "cmdClose", "cmdEdit", "txtSrNo"})
            if (Control(name) == focus)
                return name;
        return focus ? focus->metaObject()->className() : "<none>";
    }

    // Puts a whole profile into the window without key events, and so without the upper-casing
    // that typing goes through. It replaces whatever was there, including earlier choices of
    // gender and status.
    void Fill(const Profile &p)
    {
        const QStringList values = {p.name, p.father, p.age, p.cell, p.city};
        for (int i = 0; i < 5; ++i)
            w->Texts[i]->setText(values[i]);
        for (auto *o : w->optGender) {
            // Qt ignores setChecked(false) on the checked button of an auto-exclusive group.
            // Exclusiveness is therefore switched off for a moment; otherwise an earlier choice
            // would remain and a profile with -1 could not be shown.
            o->setAutoExclusive(false);
            o->setChecked(false);
            o->setAutoExclusive(true);
        }
        for (auto *o : w->optMarried) {
            o->setAutoExclusive(false);
            o->setChecked(false);
            o->setAutoExclusive(true);
        }
        if (p.gender >= 0)
            w->optGender[p.gender]->setChecked(true);
        if (p.married >= 0)
            w->optMarried[p.married]->setChecked(true);
    }

    // The base that most rows change in one place: a single man, with fields that pass every check
    // of ValidateInputs().
    static Profile Valid() { return {"ALI", "UMAR", "25", "3001234567", "LAHORE", 1, 0}; }

    // Goes the way a user does: Edit shows the serial box and selects what is in it, so the typed
    // text replaces an earlier serial, and Return starts the load. With an empty text nothing is
    // typed, and what the box already holds is submitted.
    void TypeSerial(const QString &text)
    {
        QTest::mouseClick(w->cmdEdit, Qt::LeftButton);
        QTest::keyClicks(w->txtSrNo, text);
        QTest::keyClick(w->txtSrNo, Qt::Key_Return);
    }

    // Reads the row with its own query instead of through the window, so a save is checked
    // independently. The column order matters to callers that index the result: 1 is the name, 2
    // the father's name and 7 the city. An unknown serial gives an empty list.
    QVariantList Row(int id)
    {
        auto rs = modMain::cnnMain.OpenRecordset(
            "SELECT ID, PatientName, PatientFatherName, Age, Gender, Married, CellNo, City FROM PatientProfile "
            "WHERE ID="
            + QString::number(id));
        if (rs->RecordCount() == 0)
            return {};
        QVariantList row;
        for (int i = 0; i < rs->FieldCount(); ++i)
            row << rs->Fields(i);
        return row;
    }

    QStringList RowTexts(int id)
    {
        QStringList texts;
        for (const QVariant &v : Row(id))
            texts << Text(v);
        return texts;
    }

    void SeedRows()
    {
        for (const Seed &s : Seeds)
            db->AddPatient(s.id, s.name, s.father, s.age, s.male, s.married, s.cell, s.city);
    }

    // A row whose City is empty: reading it as text fails.
    void AddNullCityPatient(int id)
    {
        // City is the one column left null and the others have values. That lets
        // partialLoadGuardsTheSave() see a load that fills the other controls and then stops.
        db->Exec("INSERT INTO PatientProfile (ID, PatientName, PatientFatherName, Age, Gender, Married, CellNo, "
                 "City) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                 {qint64(id), QString("NO CITY"), QString("NOBODY"), 50.0, false, true, 123.0, QVariant()});
    }

private slots:
    void initTestCase() { Begin(); }
    void cleanupTestCase() { End(); }
    void init()
    {
        // The database has to exist before the window that works on it is opened.
        StartTest();
        w = Open();
    }
    void cleanup() { EndTest(); }

    void opensInCreateMode()
    {
        QCOMPARE(FocusName(), QString("Texts(0)"));
        QVERIFY(!w->txtSrNo->isVisible());
        QVERIFY(!w->lblSrNo->isVisible());
        QCOMPARE(w->lblSrNo->Caption(), QString("#"));
        QVERIFY(!w->ProfileEditMode());
        for (auto *o : w->optGender + w->optMarried)
            QVERIFY(!o->isChecked());
    }

    // Typing goes through the upper-case filter and the length limits of each box.
    void typing_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("name upper-cased") << "Texts(0)"
                                          << "ali khan"
                                          << "ALI KHAN";
        QTest::newRow("father name") << "Texts(1)"
                                     << "umar's"
                                     << "UMAR'S";
        QTest::newRow("age keeps letters") << "Texts(2)"
                                           << "12a"
                                           << "12A";
        QTest::newRow("age stops at 3") << "Texts(2)"
                                        << "12345"
                                        << "123";
        QTest::newRow("cell stops at 10") << "Texts(3)"
                                          << "030012345678"
                                          << "0300123456";
        QTest::newRow("city stops at 64") << "Texts(4)" << QString(70, 'x') << QString(64, 'X');
        QTest::newRow("name stops at 64") << "Texts(0)" << QString(65, 'a') << QString(64, 'A');
        QTest::newRow("serial not upper-cased") << "txtSrNo"
                                                << "ab"
                                                << "ab";
        QTest::newRow("serial stops at 6") << "txtSrNo"
                                           << "12345678"
                                           << "123456";
    }
    void typing()
    {
        QFETCH(QString, box);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        // The serial box is hidden until Edit is pressed, and a hidden widget cannot take the
        // focus.
        if (box == "txtSrNo")
            QTest::mouseClick(w->cmdEdit, Qt::LeftButton);
        auto *edit = qobject_cast<QLineEdit *>(Control(box));
        edit->setFocus();
        QTest::keyClicks(edit, typed);
        QCOMPARE(edit->text(), shown);
    }

    // Entering a box with Tab selects all of its text, so typing replaces it.
    void tabSelectsAll()
    {
        w->Texts[1]->setText("OLD");
        QTest::keyClick(w->Texts[0], Qt::Key_Tab);
        QCOMPARE(FocusName(), QString("Texts(1)"));
        // Keys go to the cursor position, so without the selection the old text would remain next
        // to the new one.
        QTest::keyClicks(w->Texts[1], "new");
        QCOMPARE(w->Texts[1]->text(), QString("NEW"));
    }

    void tabOrder()
    {
        // Tab enters a group of radio buttons at its checked button. The valid profile has "male"
        // and "single" checked, which is why optGender(1) and optMarried(0) are the stops expected
        // below.
        Fill(Valid());
        QTest::mouseClick(w->cmdEdit, Qt::LeftButton); // shows the serial box
        w->Texts[0]->setFocus();
        const QStringList expected = {"Texts(1)", "Texts(2)", "optGender(1)", "optMarried(0)", "Texts(3)", "Texts(4)",
                                      "cmdSave",  "cmdClose", "cmdEdit",      "txtSrNo",       "Texts(0)"};
        QStringList walked;
        for (int i = 0; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walked << FocusName();
        }
        QCOMPARE(walked, expected);
    }

    // The checks run in a fixed order and stop at the first fault: empty fields, gender, status,
    // age, cell. Rows with two faults hold that order in place, for example a missing status
    // together with the age "AB" reports the status.
    void validateInputs_data()
    {
        QTest::addColumn<Profile>("profile");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        const QString fields = "You must fill all the fields to save new patient";
        const QString fieldsTitle = "All fields are required";
        const QString gender = "Please select appropriate gender option.";
        const QString married = "Please select appropriate material status option.";
        const QString age = "Patient age must be a numeric value.";
        const QString cell = "Patient cell number must be a numeric value.";
        // Copies the valid profile and applies the given change, so a row differs from valid input
        // in nothing but the fault it names.
        auto p = [](auto change) {
            Profile v = Valid();
            change(v);
            return v;
        };

        QTest::newRow("all valid") << Valid() << ""
                                   << "";
        QTest::newRow("empty name") << p([](Profile &v) { v.name = ""; }) << fields << fieldsTitle;
        // A field of blanks counts as empty.
        QTest::newRow("blank father") << p([](Profile &v) { v.father = "   "; }) << fields << fieldsTitle;
        QTest::newRow("empty age") << p([](Profile &v) { v.age = ""; }) << fields << fieldsTitle;
        QTest::newRow("blank cell") << p([](Profile &v) { v.cell = " "; }) << fields << fieldsTitle;
        QTest::newRow("empty city") << p([](Profile &v) { v.city = ""; }) << fields << fieldsTitle;
        QTest::newRow("two empty fields") << p([](Profile &v) {
            v.name = "";
            v.city = "";
        }) << fields << fieldsTitle;
        QTest::newRow("empty field before gender") << p([](Profile &v) {
            v.city = "";
            v.gender = -1;
        }) << fields << fieldsTitle;
        QTest::newRow("no gender") << p([](Profile &v) { v.gender = -1; }) << gender << "Select Gender Error";
        QTest::newRow("no gender, no status") << p([](Profile &v) {
            v.gender = -1;
            v.married = -1;
        }) << gender << "Select Gender Error";
        QTest::newRow("no status") << p([](Profile &v) { v.married = -1; }) << married << "Select Material Status Error";
        QTest::newRow("status before age") << p([](Profile &v) {
            v.married = -1;
            v.age = "AB";
        }) << married << "Select Material Status Error";
        QTest::newRow("age letters") << p([](Profile &v) { v.age = "AB"; }) << age << "Invalid Input";
        QTest::newRow("age and cell letters") << p([](Profile &v) {
            v.age = "AB";
            v.cell = "XY";
        }) << age << "Invalid Input";
        // The last two characters are the letter O, not zeros.
        QTest::newRow("cell letters") << p([](Profile &v) { v.cell = "03OO"; }) << cell << "Invalid Input";
        // This row and the next two show that the age only has to be a number: fractions, negative
        // values and 0 are accepted, as no range is checked.
        QTest::newRow("age 1.5") << p([](Profile &v) { v.age = "1.5"; }) << ""
                                 << "";
        QTest::newRow("age -3") << p([](Profile &v) { v.age = "-3"; }) << ""
                                << "";
        QTest::newRow("age 0, female, married") << p([](Profile &v) {
            v.age = "0";
            v.gender = 0;
            v.married = 1;
        }) << ""
                                                << "";
    }
    void validateInputs()
    {
        QFETCH(Profile, profile);
        QFETCH(QString, text);
        QFETCH(QString, title);
        Fill(profile);
        // Gives the focus a known place, so that the check below can tell that validation does not
        // move it to the faulty field.
        w->Texts[1]->setFocus();

        QCOMPARE(w->ValidateInputs(), text.isEmpty());
        ExpectWarning(text, title);
        QCOMPARE(FocusName(), QString("Texts(1)"));

        // The value builders run the same check and leave their output alone when it fails.
        messages->Clear();
        // Marker contents: if a builder cleared or extended its output before the check failed,
        // the comparisons below would show it.
        QVariantList values = {QString("untouched")};
        modMain::Assignments assignments = {{"untouched", 1}};
        QCOMPARE(w->GetValues(values), text.isEmpty());
        QCOMPARE(w->UpdateValues(assignments), text.isEmpty());
        if (!text.isEmpty()) {
            QCOMPARE(values, QVariantList{QString("untouched")});
            QCOMPARE(assignments.size(), 1);
            // GetValues() and UpdateValues() each run the validation themselves, so invalid input
            // brings one warning from each.
            QCOMPARE(messages->messages.size(), 2);
        }
    }

    // A new row takes the numbers read from the boxes; an update passes the
    // boxes' text and the database reads it as a number.
    void valuesForCreateAndUpdate()
    {
        // The blank before 25 and the leading zero of the cell number show where text becomes a
        // number: GetValues() delivers 25.0 and 300123456.0, while UpdateValues() passes " 25" and
        // "0300123456" on unchanged.
        Fill({"O'NEIL", "SAM", " 25", "0300123456", "RAWALPINDI", 0, 1});
        QVariantList values;
        QVERIFY(w->GetValues(values));
        QCOMPARE(values.size(), 7);
        QCOMPARE(values[2].typeId(), QMetaType::Double);
        QCOMPARE(values[2].toDouble(), 25.0);
        QCOMPARE(values[3], QVariant(false));
        QCOMPARE(values[4], QVariant(true));
        QCOMPARE(values[5].typeId(), QMetaType::Double);
        QCOMPARE(values[5].toDouble(), 300123456.0);

        modMain::Assignments assignments;
        QVERIFY(w->UpdateValues(assignments));
        QStringList columns;
        for (const auto &a : assignments)
            columns << a.first;
        // The order is fixed because the checks below use positions: 2 is the age and 5 the cell
        // number.
        QCOMPARE(columns,
                 (QStringList{"PatientName", "PatientFatherName", "Age", "Gender", "Married", "CellNo", "City"}));
        QCOMPARE(assignments[2].second, QVariant(QString(" 25")));
        QCOMPARE(assignments[5].second, QVariant(QString("0300123456")));

        QTest::mouseClick(w->cmdSave, Qt::LeftButton);
        // The database started empty, so the new patient has serial 1. The load that follows
        // brings the same row into edit mode.
        QCOMPARE(RowTexts(1), (QStringList{"1", "O'NEIL", "SAM", "25", "False", "True", "300123456", "RAWALPINDI"}));

        TypeSerial("1");
        QVERIFY(w->ProfileEditMode());
        w->Texts[2]->setText(" 26");
        w->Texts[3]->setText("0300999999");
        QTest::mouseClick(w->cmdSave, Qt::LeftButton);
        // The update sent " 26" and "0300999999" as text, and they are stored as 26 and 300999999,
        // the same form a newly created row gets.
        QCOMPARE(RowTexts(1), (QStringList{"1", "O'NEIL", "SAM", "26", "False", "True", "300999999", "RAWALPINDI"}));
    }

    // Enter goes to the next control in the order of the form. On reaching a pair of radio buttons
    // it goes to the checked one, or to the first if neither is checked: from age with "male"
    // chosen it goes to optGender(1), with nothing chosen to optGender(0).
    void enterMoves_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("gender");
        QTest::addColumn<int>("married");
        QTest::addColumn<QString>("to");
        QTest::newRow("name") << "Texts(0)" << -1 << -1 << "Texts(1)";
        QTest::newRow("father") << "Texts(1)" << -1 << -1 << "Texts(2)";
        QTest::newRow("age, no gender") << "Texts(2)" << -1 << -1 << "optGender(0)";
        QTest::newRow("age, female") << "Texts(2)" << 0 << -1 << "optGender(0)";
        QTest::newRow("age, male") << "Texts(2)" << 1 << -1 << "optGender(1)";
        QTest::newRow("female, no status") << "optGender(0)" << 0 << -1 << "optMarried(0)";
        QTest::newRow("male, single") << "optGender(1)" << 1 << 0 << "optMarried(0)";
        QTest::newRow("male, married") << "optGender(1)" << 1 << 1 << "optMarried(1)";
        QTest::newRow("single") << "optMarried(0)" << 1 << 0 << "Texts(3)";
        QTest::newRow("married") << "optMarried(1)" << 1 << 1 << "Texts(3)";
        QTest::newRow("cell") << "Texts(3)" << -1 << -1 << "Texts(4)";
        // Enter in the last box only moves to the Save button. Saving takes another key press
        // there.
        QTest::newRow("city ends on save") << "Texts(4)" << -1 << -1 << "cmdSave";
    }
    void enterMoves()
    {
        QFETCH(QString, from);
        QFETCH(int, gender);
        QFETCH(int, married);
        QFETCH(QString, to);
        Profile p = Valid();
        p.gender = gender;
        p.married = married;
        Fill(p);
        QWidget *source = Control(from);
        source->setFocus();
        // Press and release are sent apart, as keyClick() would join them and hide which of the
        // two moves the focus.
        QTest::keyPress(source, Qt::Key_Return);
        QCOMPARE(FocusName(), from); // the move happens on release
        QTest::keyRelease(source, Qt::Key_Return);
        QCOMPARE(FocusName(), to);
        QVERIFY(messages->messages.isEmpty()); // nothing saved on the way
        QCOMPARE(db->Count("PatientProfile"), 0);
    }

    // The whole profile typed with the keyboard only, Enter from box to box.
    void keyboardOnlyCreate()
    {
        // Sends to whichever control has the focus and not to a named box, so the text ends up in
        // the wrong place if one Enter fails to move on.
        auto type = [this](const char *text) {
            QTest::keyClicks(QApplication::focusWidget(), text);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        };
        type("ali raza");
        type("umar");
        type("25");
        QCOMPARE(FocusName(), QString("optGender(0)"));
        QTest::keyClick(w->optGender[0], Qt::Key_Right); // on to "Male", then Space selects it
        QCOMPARE(FocusName(), QString("optGender(1)"));
        QTest::keyClick(w->optGender[1], Qt::Key_Space);
        QVERIFY(w->optGender[1]->isChecked());
        // With an empty text only Enter is sent, which leaves the radio buttons for the next
        // group.
        type("");
        QCOMPARE(FocusName(), QString("optMarried(0)"));
        QTest::keyClick(w->optMarried[0], Qt::Key_Space);
        type("");
        type("0300123456");
        type("lahore");
        QCOMPARE(FocusName(), QString("cmdSave"));
        QCOMPARE(db->Count("PatientProfile"), 0);
        QTest::keyClick(w->cmdSave, Qt::Key_Return);

        QCOMPARE(RowTexts(1), (QStringList{"1", "ALI RAZA", "UMAR", "25", "True", "False", "300123456", "LAHORE"}));
        QCOMPARE(messages->messages.size(), 1);
        QCOMPARE(messages->Last().text, QString("The new patient profile as successfully been saved."));
        QCOMPARE(messages->Last().title, QString("Congratulation"));
        QCOMPARE(messages->Last().kind, base::MessageKind::Information);
        QVERIFY(w->lblSrNo->isVisible());
        QCOMPARE(w->lblSrNo->Caption(), QString("1"));
        QCOMPARE(FocusName(), QString("Texts(0)"));
    }

    // A new serial is the highest existing one plus 1, and gaps are not filled: after 3 and 40
    // comes 41, not 4. With 32765 present the two saves take 32766 and 32767, the last possible
    // serials.
    void createTwice_data()
    {
        QTest::addColumn<QList<int>>("existing");
        QTest::addColumn<int>("first");
        QTest::newRow("empty register: the first patient is 1") << QList<int>{} << 1;
        QTest::newRow("after 1 to 12") << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12} << 13;
        QTest::newRow("after a gap") << QList<int>{3, 40} << 41;
        QTest::newRow("up to the last serial") << QList<int>{32765} << 32766;
    }
    void createTwice()
    {
        QFETCH(QList<int>, existing);
        QFETCH(int, first);
        for (int id : existing)
            db->AddPatient(id, "OLD");
        // Quotes, percent sign, underscore and brackets have a meaning in SQL strings or patterns,
        // and the first letter is outside ASCII. All of them must be stored exactly as entered.
        Fill({"ÅSA O'BRIEN \"DOC\"", "100% SURE", "1.5", "42", "A_B [X]", 0, 1});
        QTest::mouseClick(w->cmdSave, Qt::LeftButton);
        QCOMPARE(w->lblSrNo->Caption(), QString::number(first));
        // Pressing Save again without loading anything creates a second patient with the same
        // details, because a successful create leaves the window in create mode.
        QTest::mouseClick(w->cmdSave, Qt::LeftButton);
        QCOMPARE(w->lblSrNo->Caption(), QString::number(first + 1));
        QVERIFY(w->lblSrNo->isVisible());
        QVERIFY(!w->ProfileEditMode());

        const QStringList details = {"ÅSA O'BRIEN \"DOC\"", "100% SURE", "1.5", "False", "True", "42", "A_B [X]"};
        // mid(1) drops the serial, the one column in which the two rows differ.
        QCOMPARE(RowTexts(first).mid(1), details);
        QCOMPARE(RowTexts(first + 1).mid(1), details);
        QCOMPARE(db->Count("PatientProfile"), existing.size() + 2);
        QCOMPARE(messages->messages.size(), 2);
        for (const Message &m : messages->messages)
            QCOMPARE(m.title, QString("Congratulation"));
    }

    // Serials are 16-bit numbers, so 32767 is the last one. The first save still gets it; the
    // second has no number left and must be refused with a warning, leaving both the row count and
    // the label as they were.
    void fullRegister()
    {
        db->AddPatient(32766, "OLD");
        Fill(Valid());
        QTest::mouseClick(w->cmdSave, Qt::LeftButton);
        QCOMPARE(w->lblSrNo->Caption(), QString("32767"));
        QCOMPARE(db->Count("PatientProfile"), 2);

        messages->Clear();
        w->Texts[3]->setFocus();
        QTest::mouseClick(w->cmdSave, Qt::LeftButton);
        QCOMPARE(messages->messages.size(), 1);
        QCOMPARE(messages->Last().title, QString("Register Full"));
        QCOMPARE(messages->Last().kind, base::MessageKind::Warning);
        QCOMPARE(db->Count("PatientProfile"), 2);
        QCOMPARE(w->lblSrNo->Caption(), QString("32767"));
    }

    // A refused insert: the routine's box, then on the file the window's; the label keeps the unsaved number.
    void createRefused()
    {
        db->AddPatient(5, "OLD");
        // Only inserts are refused, so finding the next serial still works and the label reaches 5
        // + 1 = 6 before the write fails.
        db->RefuseWrites("PatientProfile", "INSERT", "disk full");
        Fill(Valid());
        QTest::mouseClick(w->cmdSave, Qt::LeftButton);
        // On the server the routine's box, which names the cause, is the only one.
        QCOMPARE(messages->messages.size(), testsupport::OnServer() ? 1 : 2);
        QVERIFY(messages->messages[0].text.startsWith("Error while creating new record.\r\n"));
        if (!testsupport::OnServer()) {
            QCOMPARE(messages->messages[1].text, QString("The new patient profile could not be saved due to an error."));
            QCOMPARE(messages->messages[1].title, QString("Error"));
            QCOMPARE(messages->messages[1].kind, base::MessageKind::Warning);
        }
        QCOMPARE(w->lblSrNo->Caption(), QString("6"));
        QVERIFY(w->lblSrNo->isVisible());
        QCOMPARE(db->Count("PatientProfile"), 1);
        QCOMPARE(FocusName(), QString("Texts(0)"));
    }

    // Edit by itself shows the serial box and does no more: the entered profile stays, and edit
    // mode begins only with a completed load. A second press selects the serial already typed,
    // ready to be replaced.
    void editButton()
    {
        Fill(Valid());
        QTest::mouseClick(w->cmdEdit, Qt::LeftButton);
        QVERIFY(w->txtSrNo->isVisible());
        QVERIFY(w->txtSrNo->isEnabled());
        QCOMPARE(FocusName(), QString("txtSrNo"));
        QTest::keyClicks(w->txtSrNo, "12");
        QTest::mouseClick(w->cmdEdit, Qt::LeftButton);
        QCOMPARE(w->txtSrNo->selectedText(), QString("12"));
        QCOMPARE(w->Texts[0]->text(), QString("ALI"));
        QVERIFY(!w->lblSrNo->isVisible());
        QVERIFY(!w->ProfileEditMode());
    }

    // The failures leave the window in different states. An unknown or too large serial keeps the
    // box enabled and focused for another try, whereas text that is not a number disables the box
    // and sends the focus back to the name.
    void loadBySerial_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("loaded");   // 0: nothing loaded
        QTest::addColumn<QString>("text"); // the message, empty for none
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("boxEnabled");
        QTest::addColumn<QString>("focus");
        const QString notFound = "The patient record does not found.";
        const QString notNumber = "The patient serial number must be a numeric value.";
        QString overflow;
        try {
            // Provokes the same kind of overflow to get its description, so the expected message
            // does not depend on a copy of the wording.
            text::NumericValue16("40000");
        } catch (const Failure &f) {
            overflow = f.description();
        }
        const QString loadError = "Could not get patient profile due to the following error.\r\n";

        QTest::newRow("2") << "2" << 2 << ""
                           << "" << false << "Texts(0)";
        // Fractions are rounded to the nearest whole number and halves to the even one: 2.5 gives
        // 2 and 3.5 gives 4. Both results are seeded serials, so the row that gets loaded shows
        // which way the rounding went.
        QTest::newRow("2.5 rounds to 2") << "2.5" << 2 << ""
                                         << "" << false << "Texts(0)";
        QTest::newRow("3.5 rounds to 4") << "3.5" << 4 << ""
                                         << "" << false << "Texts(0)";
        QTest::newRow("blanks around") << " 7 " << 7 << ""
                                       << "" << false << "Texts(0)";
        QTest::newRow("0") << "0" << 0 << notFound << "Record Not Found." << true << "txtSrNo";
        QTest::newRow("-1") << "-1" << 0 << notFound << "Record Not Found." << true << "txtSrNo";
        QTest::newRow("unknown") << "5" << 0 << notFound << "Record Not Found." << true << "txtSrNo";
        QTest::newRow("letters") << "ab" << 0 << notNumber << "Invalid Input" << false << "Texts(0)";
        QTest::newRow("empty") << "" << 0 << notNumber << "Invalid Input" << false << "Texts(0)";
        // Numeric, so it passes the first check, but above 32767, so the conversion to a 16-bit
        // serial fails and is reported as a load error.
        QTest::newRow("40000") << "40000" << 0 << loadError + overflow << "Error" << true << "txtSrNo";
    }
    void loadBySerial()
    {
        QFETCH(QString, typed);
        QFETCH(int, loaded);
        QFETCH(QString, text);
        QFETCH(QString, title);
        QFETCH(bool, boxEnabled);
        QFETCH(QString, focus);
        SeedRows();
        TypeSerial(typed);

        ExpectWarning(text, title);
        QCOMPARE(w->txtSrNo->isEnabled(), boxEnabled);
        QVERIFY(w->txtSrNo->isVisible());
        QCOMPARE(w->txtSrNo->text(), typed);
        QCOMPARE(FocusName(), focus);
        if (title == "Record Not Found.")
            QCOMPARE(w->txtSrNo->selectedText(), typed);
        // A data row with 0 stands for a failed load, and after that the window must still be in
        // create mode.
        QCOMPARE(w->ProfileEditMode(), loaded != 0);
        QVERIFY(!w->lblSrNo->isVisible());
        if (loaded == 0) {
            for (auto *box : w->Texts)
                QVERIFY(box->text().isEmpty());
            return;
        }
        QCOMPARE(w->LoadedSerial(), qint16(loaded));
        // The result of the search is dereferenced without a test, so a nonzero "loaded" value in
        // the data rows has to be a serial in Seeds.
        const Seed &s = *std::find_if(Seeds.begin(), Seeds.end(), [&](const Seed &x) { return x.id == loaded; });
        const QStringList shown = {w->Texts[0]->text(), w->Texts[1]->text(), w->Texts[2]->text(), w->Texts[3]->text(),
                                   w->Texts[4]->text()};
        QCOMPARE(shown, (QStringList{s.name, s.father, s.ageText, s.cellText, s.city}));
        QCOMPARE(w->optGender[1]->isChecked(), s.male);
        QCOMPARE(w->optGender[0]->isChecked(), !s.male);
        QCOMPARE(w->optMarried[1]->isChecked(), s.married);
        QCOMPARE(w->optMarried[0]->isChecked(), !s.married);
    }

    // A load that stops at an empty column keeps what it filled, stays in its
    // mode, and refuses to save the blend until a load completes.
    void partialLoadGuardsTheSave()
    {
        SeedRows();
        AddNullCityPatient(9);
        TypeSerial("2");
        QVERIFY(w->ProfileEditMode());
        messages->Clear();

        // Patient 9 is loaded over patient 2. The load stops at the null city, so the window then
        // holds the name and cell number of 9 together with the city of 2.
        TypeSerial("9");
        QCOMPARE(messages->messages.size(), 1);
        QCOMPARE(messages->Last().text,
                 "Could not get patient profile due to the following error.\r\n" + text::NullDescription());
        QCOMPARE(messages->Last().title, QString("Error"));
        QCOMPARE(w->Texts[0]->text(), QString("NO CITY"));
        QCOMPARE(w->Texts[3]->text(), QString("123"));
        QCOMPARE(w->Texts[4]->text(), QString("Lahore")); // still the first profile's
        QVERIFY(w->optGender[0]->isChecked());
        QVERIFY(w->txtSrNo->isEnabled());
        // The window still refers to row 2. Without the guard, Save would write the details of
        // patient 9 over patient 2, which is why the next step expects a refusal and an unchanged
        // row.
        QCOMPARE(w->LoadedSerial(), qint16(2));
        QVERIFY(w->ProfileEditMode());

        const QStringList before = RowTexts(2);
        messages->Clear();
        QTest::mouseClick(w->cmdSave, Qt::LeftButton);
        QCOMPARE(messages->messages.size(), 1);
        QCOMPARE(messages->Last().title, QString("Incomplete Profile"));
        QCOMPARE(messages->Last().kind, base::MessageKind::Warning);
        QCOMPARE(RowTexts(2), before);
        QCOMPARE(RowTexts(9).last(), QString("<null>"));

        // A complete load lifts the guard.
        messages->Clear();
        // Loads another patient completely and saves a change to it, which shows that the refusal
        // ends with the next good load and that the update goes to row 4, not row 2.
        TypeSerial("4");
        w->Texts[4]->setText("KARACHI");
        QTest::mouseClick(w->cmdSave, Qt::LeftButton);
        QCOMPARE(messages->Last().text, QString("The existing patient profile as successfully been updated."));
        QCOMPARE(RowTexts(4).last(), QString("KARACHI"));
        QCOMPARE(RowTexts(2), before);
    }

    // A load that fails before filling anything leaves a create-mode window free to save.
    void failedLoadWithoutFillKeepsCreating()
    {
        // The name is null here, so the load fails before the first box is changed. What the user
        // had entered stays whole and may still be saved.
        db->Exec("INSERT INTO PatientProfile (ID, PatientName) VALUES (3, NULL)");
        Fill(Valid());
        TypeSerial("3");
        QCOMPARE(messages->messages.size(), 1);
        QCOMPARE(messages->Last().title, QString("Error"));
        QCOMPARE(w->Texts[0]->text(), QString("ALI"));
        QTest::mouseClick(w->cmdSave, Qt::LeftButton);
        QCOMPARE(messages->Last().title, QString("Congratulation"));
        // Serial 3 is taken by the row that would not load, so the new patient gets 4.
        QCOMPARE(RowTexts(4)[1], QString("ALI"));
    }

    // Once loaded, saves update the loaded row: never the serial only typed,
    // and the label of an earlier create stays as it was.
    void editModeSaves()
    {
        SeedRows();
        Fill(Valid());
        // The highest seeded serial is 7, so this create takes 8. The label must keep that number
        // through all the updates that follow.
        QTest::mouseClick(w->cmdSave, Qt::LeftButton); // creates 8
        QCOMPARE(w->lblSrNo->Caption(), QString("8"));

        TypeSerial("2");
        // A load leaves the name selected, so these keys replace "Ali o'Khan" instead of adding to
        // it. Typing also upper-cases the text, unlike the load, which shows it as stored.
        QTest::keyClicks(w->Texts[0], "ali o'khan \"jr\"");
        messages->Clear();
        QTest::mouseClick(w->cmdSave, Qt::LeftButton);
        QCOMPARE(messages->messages.size(), 1);
        QCOMPARE(messages->Last().text, QString("The existing patient profile as successfully been updated."));
        QCOMPARE(messages->Last().title, QString("Congratulation"));
        QCOMPARE(messages->Last().kind, base::MessageKind::Information);
        QCOMPARE(RowTexts(2)[1], QString("ALI O'KHAN \"JR\""));
        QCOMPARE(FocusName(), QString("Texts(0)"));

        // Typed but not entered: the save still goes to 2.
        QTest::mouseClick(w->cmdEdit, Qt::LeftButton);
        QTest::keyClicks(w->txtSrNo, "4");
        w->Texts[4]->setText("100% GILGIT");
        QTest::mouseClick(w->cmdSave, Qt::LeftButton);
        // Row 2 was loaded and gets the new city, while row 4, whose serial is only in the box,
        // keeps "Quetta".
        QCOMPARE(RowTexts(2)[7], QString("100% GILGIT"));
        QCOMPARE(RowTexts(4)[7], QString("Quetta"));

        // A serial that is not a number changes nothing of the mode.
        w->txtSrNo->clear();
        TypeSerial("xy");
        QCOMPARE(messages->Last().title, QString("Invalid Input"));
        QVERIFY(w->ProfileEditMode());
        w->Texts[1]->setText("NEW FATHER");
        QTest::mouseClick(w->cmdSave, Qt::LeftButton);
        QCOMPARE(RowTexts(2)[2], QString("NEW FATHER"));

        QCOMPARE(w->lblSrNo->Caption(), QString("8"));
        // The three seeded rows and the one created: none of the updates may have added a row.
        QCOMPARE(db->Count("PatientProfile"), Seeds.size() + 1);

        // The loaded row reads back as it was saved.
        TypeSerial("2");
        QCOMPARE(w->Texts[0]->text(), QString("ALI O'KHAN \"JR\""));
        QCOMPARE(w->Texts[4]->text(), QString("100% GILGIT"));
    }

    void updateRefused()
    {
        SeedRows();
        TypeSerial("7");
        // Set after the load, and for updates only. Nothing is edited before Save is pressed, yet
        // the refusal still shows up, so a save in edit mode writes even when no box has changed.
        db->RefuseWrites("PatientProfile", "UPDATE", "read only");
        messages->Clear();
        QTest::mouseClick(w->cmdSave, Qt::LeftButton);
        QCOMPARE(messages->messages.size(), testsupport::OnServer() ? 1 : 2);
        QVERIFY(messages->messages[0].text.startsWith("Error while updating record.\r\n"));
        if (!testsupport::OnServer()) {
            QCOMPARE(messages->messages[1].text,
                     QString("The existing patient profile could not be updated due to an error."));
            QCOMPARE(messages->messages[1].title, QString("Error"));
        }
        // A refused update keeps the loaded patient, so the user can try the save again without
        // loading the profile a second time.
        QVERIFY(w->ProfileEditMode());
    }

    void closeButton()
    {
        QTest::mouseClick(w->cmdClose, Qt::LeftButton);
        // The window is deleted through a posted event, which has to be delivered here because no
        // event loop runs inside the test. After that the QPointer reads null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(w.isNull());
    }
};

KQ_TEST_MAIN(tst_frmNewPatient)
#include "tst_frmNewPatient.moc"
