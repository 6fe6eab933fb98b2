#include "logbooktesthelpers.h"
#include "core/text/conversions.h"
#include "core/practice/modmain.h"
#include "support/qttestmain.h"
#include "support/testsupport.h"
#include "windows/common/input.h"
#include "windows/common/localetables.h"
#include "windows/logbook/frmNewLog.h"
#include "windows/logbook/frmPatientLogBook.h"
#include <QPointer>
#include <QTest>
#include <functional>
#include <memory>

using namespace testsupport;

namespace {

const QString Created = "New Patient log has successfully been created.";
const QString NoSerial = "Please enter a valid patient serial number.";
const QString NoPatient = "No patient has this serial number.";

const QVector<QLocale> Locales = localetables::ReceptionLocales();

} // namespace

// The log entry editor opened from the main window, used by keyboard alone
// under several locales: the status chosen with the arrows, the amount and
// the serial stored as the check read them, and no visit under a serial that
// no patient has.
class NewLogLocalesTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void arrowsChooseStatus_data();
    void arrowsChooseStatus();
    void amountStoredAsRead_data();
    void amountStoredAsRead();
    void amountRefusedNamesTheDecimalMark();
    void serialWithoutPatient_data();
    void serialWithoutPatient();
    void serialStoredAsRead_data();
    void serialStoredAsRead();

private:
    // Types a whole entry, moving on with Tab; chooseStatus acts on the
    // status group when the focus has reached it. Ends on Create.
    void TypeEntry(const QString &serial, const std::function<void()> &chooseStatus, const QString &amount);

    std::unique_ptr<logbooktest::Fixture> fixture;
    QPointer<frmNewLog> editor;
};

void NewLogLocalesTest::init()
{
    fixture = std::make_unique<logbooktest::Fixture>();
}

void NewLogLocalesTest::cleanup()
{
    for (QWidget *top : QApplication::topLevelWidgets())
        if (qobject_cast<ui::DataWindow *>(top))
            top->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    fixture.reset();
}

void NewLogLocalesTest::TypeEntry(const QString &serial, const std::function<void()> &chooseStatus, const QString &amount)
{
    editor = logbooktest::ShowActive(new frmNewLog);
    editor->txtSerialNo->setFocus();
    input::Type(editor, serial);
    input::Click(editor, Qt::Key_Tab); // to the date, today's
    QCOMPARE(QApplication::focusWidget(), editor->txtDated);
    input::Click(editor, Qt::Key_Tab);
    input::Type(editor, "rest");
    input::Click(editor, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), editor->optStatus[1]); // the group's first option, none chosen
    chooseStatus();
    input::Click(editor, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), editor->txtAmount);
    input::Type(editor, amount);
    input::Click(editor, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), editor->cmdCreate);
    input::Click(editor, Qt::Key_Return);
}

void NewLogLocalesTest::arrowsChooseStatus_data()
{
    localetables::AddArrowRows();
}

// Two options side by side: every arrow moves to the other one, round the
// group, and chooses it.
void NewLogLocalesTest::arrowsChooseStatus()
{
    QFETCH(QLocale, locale);
    QFETCH(Qt::Key, arrow);
    QFETCH(int, presses);
    LocaleScope scope(locale);
    // "Advised" (1) comes first in tab order, "Pending" (0) second.
    const int reached = presses % 2 == 1 ? 0 : 1;
    TypeEntry(
        "7",
        [&] {
            for (int i = 0; i < presses; ++i)
                input::Click(editor, arrow);
            QCOMPARE(QApplication::focusWidget(), editor->optStatus[reached]);
            QVERIFY(editor->optStatus[reached]->isChecked());
            QVERIFY(!editor->optStatus[1 - reached]->isChecked());
        },
        "150");

    QCOMPARE(fixture->recorder.messages.size(), 1);
    QCOMPARE(fixture->recorder.Last().text, Created);
    auto rs = modMain::cnnMain.OpenRecordset("SELECT Status FROM LogBook");
    QCOMPARE(rs->RecordCount(), 1);
    QCOMPARE(rs->Fields("Status").toBool(), reached == 1);
}

void NewLogLocalesTest::amountStoredAsRead_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("amount");
    QTest::addColumn<double>("stored");
    const QLocale us = Locales[0], de = Locales[1], ur = Locales[2], ar = Locales[3];
    QTest::newRow("en_US: 1,000") << us << "1,000" << 1000.0;
    QTest::newRow("en_US: 150.5") << us << "150.5" << 150.5;
    QTest::newRow("de_DE: 1,5") << de << "1,5" << 1.5;
    QTest::newRow("de_DE: 1.234,5") << de << "1.234,5" << 1234.5;
    QTest::newRow("ur_PK: 2.5") << ur << "2.5" << 2.5;
    QTest::newRow("ur_PK: 1,234") << ur << "1,234" << 1234.0;
    QTest::newRow("ar_EG: 1.5, the keyboard's mark") << ar << "1.5" << 1.5;
    QTest::newRow("ar_EG: 1\u066B5, the locale's mark") << ar << QString::fromUtf8("1\u066B5") << 1.5;
    QTest::newRow("ar_EG: Arabic-Indic digits") << ar << QString::fromUtf8("\u0661\u0662\u066B\u0665") << 12.5;
    QTest::newRow("ur_PK: the keyboard's full stop") << ur << QString::fromUtf8("\u06F1\u06F2\u06D4\u06F5") << 12.5;
}

void NewLogLocalesTest::amountStoredAsRead()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, amount);
    LocaleScope scope(locale);
    TypeEntry(
        "7", [this] { input::Click(editor, Qt::Key_Space); }, amount);

    QCOMPARE(fixture->recorder.messages.size(), 1);
    QCOMPARE(fixture->recorder.Last().text, Created);
    auto rs = modMain::cnnMain.OpenRecordset("SELECT Amount FROM LogBook");
    QCOMPARE(rs->RecordCount(), 1);
    QTEST(rs->Fields("Amount").toDouble(), "stored");
}

void NewLogLocalesTest::serialWithoutPatient_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    for (const QLocale &locale : Locales) {
        const QString name = locale.name();
        QTest::addRow("%s: 999, no patient", qPrintable(name)) << locale << "999" << NoPatient << "No patient found";
        QTest::addRow("%s: 99999, beyond 16 bits", qPrintable(name)) << locale << "99999" << NoSerial << "Invalid Input";
        QTest::addRow("%s: 0", qPrintable(name)) << locale << "0" << NoSerial << "Invalid Input";
        QTest::addRow("%s: -1", qPrintable(name)) << locale << "-1" << NoSerial << "Invalid Input";
        QTest::addRow("%s: 7, a patient", qPrintable(name)) << locale << "7" << Created << "Log Created";
    }
}

// The editor refuses what the log book refuses, with the log book's words.
void NewLogLocalesTest::serialWithoutPatient()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, serial);
    QFETCH(QString, text);
    QFETCH(QString, title);
    LocaleScope scope(locale);
    TypeEntry(
        serial, [this] { input::Click(editor, Qt::Key_Space); }, "500");

    const bool created = title == "Log Created";
    QCOMPARE(fixture->recorder.messages.size(), 1);
    QCOMPARE(fixture->recorder.Last().text, text);
    QCOMPARE(fixture->recorder.Last().title, title);
    QCOMPARE(fixture->recorder.Last().kind, created ? base::MessageKind::Information : base::MessageKind::Warning);
    QCOMPARE(fixture->db.Count("LogBook"), created ? 1 : 0);
    if (created)
        return;
    QCOMPARE(QApplication::focusWidget(), editor->cmdCreate); // nothing moved the focus
    editor->close();

    // The log book, its Create New Log after the same serial.
    fixture->recorder.Clear();
    auto *book = logbooktest::ShowActive(new frmPatientLogBook);
    book->txtSerialNo->setFocus();
    input::Type(book, serial);
    input::Click(book, Qt::Key_Return);
    fixture->recorder.Clear();
    logbooktest::EditorWatch watch([](frmNewLog *) {});
    QTest::mouseClick(book->cmdCreate, Qt::LeftButton);
    QCOMPARE(watch.Opened(), 0);
    QCOMPARE(fixture->recorder.messages.size(), 1);
    QCOMPARE(fixture->recorder.Last().text, text);
    QCOMPARE(fixture->recorder.Last().title, title);
}

void NewLogLocalesTest::amountRefusedNamesTheDecimalMark()
{
    LocaleScope scope(Locales[1]); // de_DE
    TypeEntry(
        "7", [this] { input::Click(editor, Qt::Key_Space); }, "12.5");
    QCOMPARE(fixture->recorder.messages.size(), 1);
    QCOMPARE(fixture->recorder.Last().text,
             QString("Amount must be a numeric value.\r\nThe decimal mark here is \",\"."));
    QCOMPARE(modMain::cnnMain.OpenRecordset("SELECT Amount FROM LogBook")->RecordCount(), 0);
}

void NewLogLocalesTest::serialStoredAsRead_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("stored");
    // The check reads the leading number, whatever the locale: a group or
    // decimal mark ends it (and a fraction rounds). Stored as text, "7,6"
    // would become 76 under en_US, and "12.4" 124 under de_DE.
    for (const QLocale &locale : Locales) {
        const QString name = locale.name();
        QTest::addRow("%s: 7,6", qPrintable(name)) << locale << "7,6" << 7;
        QTest::addRow("%s: 12.4", qPrintable(name)) << locale << "12.4" << 12;
        QTest::addRow("%s: 7 kg", qPrintable(name)) << locale << "7 kg" << 7;
        // The digits a locale's keyboard gives: Arabic-Indic, Extended
        // Arabic-Indic (Urdu, Persian), Devanagari.
        for (const QString &seven : {QString("٧"), QString("۷"), QString("७")})
            QTest::addRow("%s: %s", qPrintable(name), qPrintable(seven)) << locale << seven << 7;
    }
}

// The visit belongs to the patient whose name the check found, not to the
// number the database would read from the text.
void NewLogLocalesTest::serialStoredAsRead()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, serial);
    LocaleScope scope(locale);
    TypeEntry(
        serial, [this] { input::Click(editor, Qt::Key_Space); }, "500");

    QCOMPARE(fixture->recorder.messages.size(), 1);
    QCOMPARE(fixture->recorder.Last().text, Created);
    auto rs = modMain::cnnMain.OpenRecordset("SELECT PatientID FROM LogBook");
    QCOMPARE(rs->RecordCount(), 1);
    QTEST(rs->Fields("PatientID").toInt(), "stored");
}

KQ_TEST_MAIN(NewLogLocalesTest)
#include "tst_newloglocales.moc"
