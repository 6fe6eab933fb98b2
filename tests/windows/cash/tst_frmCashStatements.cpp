#include "core/clock.h"
#include "core/conversions.h"
#include "support/qttestmain.h"
#include "support/testsupport.h"
#include "windows/cash/frmCashStatements.h"
#include <QPointer>
#include <memory>

using namespace testsupport;
using Rows = QList<QStringList>;

class TestCashStatements : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void opensFocusedOnFromDateInTabOrder();
    void showRightAfterOpeningAsksForDates();
    void failedCheckKeepsTheLastRows_data();
    void failedCheckKeepsTheLastRows();
    void range_data();
    void range();
    void todayStatement_data();
    void todayStatement();
    void allTime();
    void allTimeOnEmptyLogBook();
    void typingStopsAtElevenCharacters();
    void programSetDateIsNeverCut();
    void closeButtonUnloads();

private:
    frmCashStatements *Open();
    void AddDemoEntries();
    static Rows RowsOf(const frmCashStatements *w);
    static void Type(ui::TextBox *box, const QString &text);

    std::unique_ptr<TempDatabase> db;
    std::unique_ptr<MessageRecorder> recorder;
    std::unique_ptr<LocaleScope> locale;
    const QDate today {2014, 3, 23};
};

void TestCashStatements::init()
{
    locale = std::make_unique<LocaleScope>(QLocale(QLocale::English, QLocale::UnitedStates));
    SetTodayForTesting(today);
    db = std::make_unique<TempDatabase>();
    recorder = std::make_unique<MessageRecorder>();
    db->AddPatient(1, "ALI");
}

void TestCashStatements::cleanup()
{
    for (QWidget *window : QApplication::topLevelWidgets())
        window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    recorder.reset();
    db.reset();
    SetTodayForTesting(std::nullopt);
    locale.reset();
}

// As the main window opens it: the to-date preset to today.
frmCashStatements *TestCashStatements::Open()
{
    auto *w = new frmCashStatements;
    w->txtDateTo->setText(conv::DisplayDate(Today()));
    w->Show();
    if (!QTest::qWaitForWindowActive(w))
        qWarning("the cash statements window did not become active");
    return w;
}

// Entries on the range's first and last days, a day with two, and days outside.
void TestCashStatements::AddDemoEntries()
{
    db->AddLog(1, QDate(2013, 12, 31), "BEFORE", true, 99);
    db->AddLog(1, QDate(2014, 1, 1), "FIRST", true, 1000);
    db->AddLog(1, QDate(2014, 1, 1), "SECOND", false, 500);
    db->AddLog(1, QDate(2014, 1, 15), "MIDDLE", true, 250.5);
    db->AddLog(1, today, "TODAY", true, 700);
    db->AddLog(1, today.addDays(1), "AFTER", false, 5);
}

Rows TestCashStatements::RowsOf(const frmCashStatements *w)
{
    Rows rows;
    const ui::ListView *list = w->ListCashStatements;
    for (int row = 0; row < list->Count(); ++row)
        rows.append({list->ItemText(row), list->SubItem(row, 1)});
    return rows;
}

// Replaces the box's text by typing it.
void TestCashStatements::Type(ui::TextBox *box, const QString &text)
{
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
}

void TestCashStatements::opensFocusedOnFromDateInTabOrder()
{
    frmCashStatements *w = Open();
    const QList<QWidget *> order = {w->txtDateFrom, w->txtDateTo, w->cmdShow, w->ListCashStatements,
                                    w->cmdClose, w->cmdTodayStatement, w->cmdTotalStatements, w->txtDateFrom};
    QCOMPARE(QApplication::focusWidget(), order[0]);
    for (int i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), order[i]);
        if (order[i] == w->txtDateTo) // select-all on focus: typing replaces the date
            QCOMPARE(w->txtDateTo->selectedText(), QString("23-Mar-2014"));
    }
    QCOMPARE(w->windowTitle(), QString("Cash Statements"));
}

void TestCashStatements::showRightAfterOpeningAsksForDates()
{
    AddDemoEntries();
    frmCashStatements *w = Open();
    QTest::mouseClick(w->cmdShow, Qt::LeftButton);
    QCOMPARE(recorder->messages.size(), 1);
    QCOMPARE(recorder->Last().text, QString("You must enter valid dates range to get cash statements."));
    QCOMPARE(recorder->Last().title, QString("Error"));
    QCOMPARE(recorder->Last().kind, MessageKind::Information);
    QCOMPARE(w->ListCashStatements->Count(), 0);
    QCOMPARE(w->txtDateFrom->text(), QString());
    QCOMPARE(w->txtDateTo->text(), QString("23-Mar-2014"));
}

void TestCashStatements::failedCheckKeepsTheLastRows_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::newRow("from-date not a date") << "32-Jan-2014" << "23-Mar-2014";
    QTest::newRow("to-date not a date") << "01-Jan-2014" << "tomorrow";
    QTest::newRow("to-date blank") << "01-Jan-2014" << "   ";
    QTest::newRow("both wrong") << "x" << "y";
}

void TestCashStatements::failedCheckKeepsTheLastRows()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    AddDemoEntries();
    frmCashStatements *w = Open();
    QTest::mouseClick(w->cmdTotalStatements, Qt::LeftButton);
    const Rows before = RowsOf(w);
    QCOMPARE(before.size(), 5);

    Type(w->txtDateFrom, from);
    Type(w->txtDateTo, to);
    QTest::mouseClick(w->cmdShow, Qt::LeftButton);
    QCOMPARE(recorder->messages.size(), 1);
    QCOMPARE(recorder->Last().title, QString("Error"));
    QCOMPARE(RowsOf(w), before);
    QCOMPARE(w->txtDateFrom->text(), from);
    QCOMPARE(w->txtDateTo->text(), to);
}

void TestCashStatements::range_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<Rows>("rows");
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    const Rows usRows = {{"1/1/2014", "1500"}, {"1/15/2014", "250.5"}, {"3/23/2014", "700"}};

    QTest::newRow("dd-MMM-yyyy, both end days included") << us << "01-Jan-2014" << "23-Mar-2014" << usRows;
    QTest::newRow("short date form") << us << "1/1/2014" << "3/23/2014" << usRows;
    QTest::newRow("from after to: same days, in order") << us << "23-Mar-2014" << "1/1/2014" << usRows;
    QTest::newRow("one day") << us << "15-Jan-2014" << "15-Jan-2014" << Rows{{"1/15/2014", "250.5"}};
    QTest::newRow("days without entries") << us << "02-Jan-2014" << "14-Jan-2014" << Rows{};
    QTest::newRow("decimal comma, German short dates") << de << "01.01.2014" << "15.01.2014"
                                                       << Rows{{"01.01.2014", "1500"}, {"15.01.2014", "250,5"}};
    QTest::newRow("German, English month") << de << "15-Jan-2014" << "23-Mar-2014"
                                           << Rows{{"15.01.2014", "250,5"}, {"23.03.2014", "700"}};
}

void TestCashStatements::range()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, from);
    QFETCH(QString, to);
    LocaleScope scope(locale);
    AddDemoEntries();
    frmCashStatements *w = Open();
    QTest::mouseClick(w->cmdTotalStatements, Qt::LeftButton); // rows to be replaced

    Type(w->txtDateFrom, from);
    Type(w->txtDateTo, to);
    QTest::mouseClick(w->cmdShow, Qt::LeftButton);
    QTEST(RowsOf(w), "rows");
    QVERIFY(recorder->messages.isEmpty());
    // The boxes keep the text as typed.
    QCOMPARE(w->txtDateFrom->text(), from);
    QCOMPARE(w->txtDateTo->text(), to);
}

void TestCashStatements::todayStatement_data()
{
    QTest::addColumn<bool>("entryToday");
    QTest::addColumn<Rows>("rows");
    QTest::newRow("a day without entries") << false << Rows{};
    QTest::newRow("two entries today") << true << Rows{{"3/23/2014", "1500"}};
}

void TestCashStatements::todayStatement()
{
    QFETCH(bool, entryToday);
    db->AddLog(1, today.addDays(-1), "YESTERDAY", true, 700);
    db->AddLog(1, today.addDays(1), "TOMORROW", true, 300);
    if (entryToday) {
        db->AddLog(1, today, "A", true, 1000);
        db->AddLog(1, today, "B", true, 500);
    }
    frmCashStatements *w = Open();
    QTest::mouseClick(w->cmdTotalStatements, Qt::LeftButton);
    QVERIFY(w->ListCashStatements->Count() > 0);

    QTest::mouseClick(w->cmdTodayStatement, Qt::LeftButton);
    QCOMPARE(w->txtDateFrom->text(), QString("23-Mar-2014"));
    QCOMPARE(w->txtDateTo->text(), QString("23-Mar-2014"));
    QTEST(RowsOf(w), "rows");
    QVERIFY(recorder->messages.isEmpty());
}

void TestCashStatements::allTime()
{
    AddDemoEntries();
    frmCashStatements *w = Open();
    QTest::mouseClick(w->cmdTotalStatements, Qt::LeftButton);
    QCOMPARE(w->txtDateFrom->text(), QString("31-Dec-2013"));
    QCOMPARE(w->txtDateTo->text(), QString("24-Mar-2014"));
    const Rows rows = {{"12/31/2013", "99"}, {"1/1/2014", "1500"}, {"1/15/2014", "250.5"},
                       {"3/23/2014", "700"}, {"3/24/2014", "5"}};
    QCOMPARE(RowsOf(w), rows);

    // The same rows as the range of the two dates it shows.
    QTest::mouseClick(w->cmdShow, Qt::LeftButton);
    QCOMPARE(RowsOf(w), rows);
    QVERIFY(recorder->messages.isEmpty());
}

void TestCashStatements::allTimeOnEmptyLogBook()
{
    db->AddLog(1, today, "SOON GONE", true, 10);
    frmCashStatements *w = Open();
    QTest::mouseClick(w->cmdTodayStatement, Qt::LeftButton);
    QCOMPARE(w->ListCashStatements->Count(), 1);

    db->Exec("DELETE FROM LogBook");
    QTest::mouseClick(w->cmdTotalStatements, Qt::LeftButton);
    QCOMPARE(w->txtDateFrom->text(), QString());
    QCOMPARE(w->txtDateTo->text(), QString());
    QCOMPARE(w->ListCashStatements->Count(), 0);
    QVERIFY(recorder->messages.isEmpty());
    QVERIFY(w->isVisible());
}

void TestCashStatements::typingStopsAtElevenCharacters()
{
    frmCashStatements *w = Open();
    for (ui::TextBox *box : {w->txtDateFrom, w->txtDateTo}) {
        Type(box, "23-March-2014");
        QCOMPARE(box->text(), QString("23-March-20"));
    }
}

void TestCashStatements::programSetDateIsNeverCut()
{
    // German "März": the box's own date form is longer than 11 characters.
    LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    db->AddLog(1, today, "A", true, 10);
    frmCashStatements *w = Open();
    QTest::mouseClick(w->cmdTodayStatement, Qt::LeftButton);
    const QString shown = conv::DisplayDate(today);
    QVERIFY2(shown.size() > 11, qPrintable(shown));
    QCOMPARE(w->txtDateFrom->text(), shown);
    QCOMPARE(w->txtDateTo->text(), shown);

    // It still reads as the same day.
    QTest::mouseClick(w->cmdShow, Qt::LeftButton);
    QCOMPARE(RowsOf(w), (Rows{{"23.03.2014", "10"}}));
    QVERIFY(recorder->messages.isEmpty());
}

void TestCashStatements::closeButtonUnloads()
{
    frmCashStatements *w = Open();
    QPointer<frmCashStatements> alive(w);
    QTest::keyClick(w, Qt::Key_C, Qt::AltModifier);
    QTRY_VERIFY(!alive || !alive->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(alive.isNull());
}

KQ_TEST_MAIN(TestCashStatements)
#include "test_frmCashStatements.moc"
