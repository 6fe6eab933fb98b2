#include "core/practice/modmain.h"
#include "windows/common/optionbutton.h"
#include "windows/common/events.h"
#include "patientfixture.h"
#include "support/qttestmain.h"
#include "support/testsupport.h"
#include "windows/common/input.h"
#include "windows/common/localetables.h"
#include "windows/patients/frmNewPatient.h"
#include <QPointer>
#include <functional>

using namespace testsupport;

namespace {

const QVector<QLocale> Locales = localetables::ReceptionLocales();

} // namespace

// The profile window used by keyboard alone under several locales: both
// option groups answered with the arrows, and the age and cell number stored
// as the check read them, alike when creating and when updating.
class tst_profilelocales : public QObject, private PatientFixture
{
    Q_OBJECT

private:
    QPointer<frmNewPatient> w;

    // Types the fields from the name on, Enter from box to box; choose acts
    // on each option group when the focus has reached it. Ends with the save.
    void TypeProfile(const QString &age, const QString &cell, const std::function<void(int group)> &choose)
    {
        auto enter = [this](const QString &text) {
            input::Type(w, text);
            input::Click(w, Qt::Key_Return);
        };
        ui::SetFocus(w->Texts[0]);
        input::Click(w, Qt::Key_A, Qt::ControlModifier); // it may have the focus already
        enter("ali raza");
        enter("umar");
        enter(age);
        choose(0);
        input::Click(w, Qt::Key_Return);
        choose(1);
        input::Click(w, Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), w->Texts[3]);
        enter(cell);
        enter("lahore");
        QCOMPARE(QApplication::focusWidget(), w->cmdSave);
        input::Click(w, Qt::Key_Return);
    }

    // Age, gender, married and cell number of a stored profile.
    QVariantList Stored(int id)
    {
        auto rs = modMain::cnnMain.OpenRecordset("SELECT Age, Gender, Married, CellNo FROM PatientProfile WHERE ID="
                                                 + QString::number(id));
        if (rs->RecordCount() == 0)
            return {};
        return {rs->Fields("Age").toDouble(), rs->Fields("Gender").toBool(), rs->Fields("Married").toBool(),
                rs->Fields("CellNo").toDouble()};
    }

private slots:
    void initTestCase() { Begin(); }
    void cleanupTestCase() { End(); }
    void init()
    {
        StartTest();
        w = new frmNewPatient;
        w->Show();
        QVERIFY(QTest::qWaitForWindowActive(w));
    }
    void cleanup() { EndTest(); }

    void arrowsChoose_data() { localetables::AddArrowRows(); }

    // Each group starts with nothing chosen; every arrow moves to the other
    // option, round the group, and chooses it.
    void arrowsChoose()
    {
        QFETCH(QLocale, locale);
        QFETCH(Qt::Key, arrow);
        QFETCH(int, presses);
        LocaleScope scope(locale);
        const int reached = presses % 2; // "Female" / "Single" first in tab order
        TypeProfile("25", "3001234567", [&](int group) {
            const QVector<ui::OptionButton *> &options = group == 0 ? w->optGender : w->optMarried;
            QCOMPARE(QApplication::focusWidget(), options[0]);
            QVERIFY(!options[0]->isChecked() && !options[1]->isChecked());
            for (int i = 0; i < presses; ++i)
                input::Click(w, arrow);
            QCOMPARE(QApplication::focusWidget(), options[reached]);
            QVERIFY(options[reached]->isChecked());
            QVERIFY(!options[1 - reached]->isChecked());
        });
        ExpectInformation("The new patient profile as successfully been saved.");
        QCOMPARE(Stored(1), (QVariantList{25.0, reached == 1, reached == 1, 3001234567.0}));
    }

    void numbersStoredAsRead_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("age");
        QTest::addColumn<QString>("cell");
        QTest::addColumn<double>("ageRead");
        QTest::addColumn<double>("cellRead");
        const QLocale us = Locales[0], de = Locales[1], ur = Locales[2], ar = Locales[3];
        QTest::newRow("en_US: grouping") << us << "2.5"
                                         << "1,000" << 2.5 << 1000.0;
        QTest::newRow("de_DE: decimal comma, grouping dots") << de << "1,5"
                                                             << "1.234.567" << 1.5 << 1234567.0;
        QTest::newRow("ur_PK") << ur << "2.5"
                               << "1,234" << 2.5 << 1234.0;
        QTest::newRow("ar_EG: '.' for the Arabic mark") << ar << "1.5"
                                                        << "3001234567" << 1.5 << 3001234567.0;
        QTest::newRow("ar_EG: the Arabic mark, Arabic-Indic digits")
            << ar << QString::fromUtf8("\u0661\u066B\u0665")
            << QString::fromUtf8("\u0663\u0660\u0660\u0661\u0662\u0663\u0664\u0665\u0666\u0667") << 1.5 << 3001234567.0;
    }

    // Create, then load the profile and save the same texts again: both
    // store the numbers the check read.
    void numbersStoredAsRead()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, age);
        QFETCH(QString, cell);
        QFETCH(double, ageRead);
        QFETCH(double, cellRead);
        LocaleScope scope(locale);
        const auto space = [this](int) { input::Click(w, Qt::Key_Space); };
        TypeProfile(age, cell, space);
        ExpectInformation("The new patient profile as successfully been saved.");
        QCOMPARE(Stored(1), (QVariantList{ageRead, false, false, cellRead}));

        // Updated with other numbers, then with the first texts again.
        QTest::mouseClick(w->cmdEdit, Qt::LeftButton);
        input::Type(w, "1");
        input::Click(w, Qt::Key_Return);
        QVERIFY(w->ProfileEditMode());
        for (const auto &[ageText, cellText] : {std::pair{QString("9"), QString("9")}, std::pair{age, cell}}) {
            messages->Clear();
            TypeProfile(ageText, cellText, [](int) {});
            ExpectInformation("The existing patient profile as successfully been updated.");
        }
        QCOMPARE(Stored(1), (QVariantList{ageRead, false, false, cellRead}));
        QCOMPARE(db->Count("PatientProfile"), 1);
    }

private:
    void ExpectInformation(const QString &text)
    {
        QCOMPARE(messages->messages.size(), 1);
        QCOMPARE(messages->Last().text, text);
        QCOMPARE(messages->Last().kind, base::MessageKind::Information);
    }
};

KQ_TEST_MAIN(tst_profilelocales)
#include "tst_profilelocales.moc"
