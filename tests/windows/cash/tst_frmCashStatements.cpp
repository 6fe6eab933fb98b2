/*
 * Works the cash statements window through simulated clicks and keys against a temporary database,
 * then compares the list's rows, the two date boxes and the recorded messages. A test adds its log
 * entries, opens the window with Open, acts on it and reads the list back with RowsOf. The
 * database, message recorder, locale and fixed day are set up before each run and taken down after
 * it, so runs share no rows or messages. Tests that depend on a locale put their own over the
 * default before they open the window, since the date texts and their reading follow it.
 */
#include "core/base/clock.h"
#include "windows/common/textbox.h"
#include "windows/common/listview.h"
#include "core/text/conversions.h"
#include "support/qttestmain.h"
#include "support/testsupport.h"
#include "windows/cash/frmCashStatements.h"
#include "windows/common/input.h"
#include "windows/common/localetables.h"
#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QTest>
#include <memory>

using namespace testsupport;
using Rows = QList<QStringList>;

// Qt Test runs the private slots as tests, with init and cleanup around every data row; a slot
// ending in _data only supplies rows to the test of the same name. The helpers stay out of the
// slots section so that they are not run as tests.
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
    void localeDatesTypeBack_data();
    void localeDatesTypeBack();
    void cutTextIsNoDate_data();
    void cutTextIsNoDate();
    void refusedKeystrokeAndNewTextAreNoCut();
    void everyLocaleMonthFitsAndReadsBack();
    void closeButtonUnloads();

private:
    frmCashStatements *Open();
    void AddDemoEntries();
    static Rows RowsOf(const frmCashStatements *w);
    static void Type(ui::TextBox *box, const QString &text);

    // Made anew by init and reset by cleanup in a fixed order; the tests use them without checking
    // for null.
    std::unique_ptr<TempDatabase> db;
    std::unique_ptr<MessageRecorder> recorder;
    std::unique_ptr<LocaleScope> locale;
    // The day the clock is fixed to unless a test sets another. Many expected texts spell it out
    // as 23-Mar-2014 or 3/23/2014, so a change here must be made there too.
    const QDate today{2014, 3, 23};
};

void TestCashStatements::init()
{
    // Set first, so that all that follows, and any test without a scope of its own, writes dates
    // and numbers the US way.
    locale = std::make_unique<LocaleScope>(QLocale(QLocale::English, QLocale::UnitedStates));
    base::SetTodayForTesting(today);
    db = std::make_unique<TempDatabase>();
    recorder = std::make_unique<MessageRecorder>();
    // Every log entry these tests add belongs to patient 1.
    db->AddPatient(1, "ALI");
}

void TestCashStatements::cleanup()
{
    // Windows go before the recorder and the database, so none is left open on a database that has
    // been removed. Qt Test calls cleanup after a failed test as well, which is why tests may
    // return early without closing anything.
    for (QWidget *window : QApplication::topLevelWidgets())
        window->close();
    // Closing may only post the deletion of a window, and no event loop runs here to carry it out.
    // Sending the posted deletions now ends the windows before the resets below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    recorder.reset();
    db.reset();
    base::SetTodayForTesting(std::nullopt);
    locale.reset();
}

// As the main window opens it: the to-date preset to today.
frmCashStatements *TestCashStatements::Open()
{
    auto *w = new frmCashStatements;
    // Taken from the clock at the time of the call: a test that wants another day must set it
    // before Open.
    w->txtDateTo->setText(text::DisplayDate(base::Today()));
    w->Show();
    // Keys and focus checks need an active window. A timeout only warns and the test goes on, so a
    // later focus failure may have its cause here.
    if (!QTest::qWaitForWindowActive(w))
        qWarning("the cash statements window did not become active");
    return w;
}

// Entries on the range's first and last days, a day with two, and days outside.
void TestCashStatements::AddDemoEntries()
{
    // Six entries on five days. The two of 1 January add up to 1000 + 500 = 1500, although their
    // flags differ, and the first and last entries lie one day outside the range 1 January to 23
    // March 2014.
    db->AddLog(1, QDate(2013, 12, 31), "BEFORE", true, 99);
    db->AddLog(1, QDate(2014, 1, 1), "FIRST", true, 1000);
    db->AddLog(1, QDate(2014, 1, 1), "SECOND", false, 500);
    db->AddLog(1, QDate(2014, 1, 15), "MIDDLE", true, 250.5);
    db->AddLog(1, today, "TODAY", true, 700);
    db->AddLog(1, today.addDays(1), "AFTER", false, 5);
}

Rows TestCashStatements::RowsOf(const frmCashStatements *w)
{
    // Takes the texts as displayed, the day and its sum, so a comparison also covers the date form
    // and the decimal sign of the locale.
    Rows rows;
    const ui::ListView *list = w->ListCashStatements;
    for (int row = 0; row < list->Count(); ++row)
        rows.append({list->ItemText(row), list->SubItem(row, 1)});
    return rows;
}

// Replaces the box's text by typing it.
void TestCashStatements::Type(ui::TextBox *box, const QString &text)
{
    // Goes through key events rather than setText, so the box's typing limit applies. Deleting
    // first means that nothing of the old text is left, whatever is typed.
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
}

void TestCashStatements::opensFocusedOnFromDateInTabOrder()
{
    frmCashStatements *w = Open();
    // The first box stands at the end again, so the seventh Tab must wrap round to it.
    const QList<QWidget *> order = {w->txtDateFrom,        w->txtDateTo,  w->cmdShow,
                                    w->ListCashStatements, w->cmdClose,   w->cmdTodayStatement,
                                    w->cmdTotalStatements, w->txtDateFrom};
    QCOMPARE(QApplication::focusWidget(), order[0]);
    for (int i = 1; i < order.size(); ++i) {
        // The key goes to whatever has the focus, and the next line checks each step, so a wrong
        // order fails at the first widget out of place.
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
    // The to-date is preset but the from-date is still blank: one missing date is enough for the
    // message, and neither box is changed by it.
    QTest::mouseClick(w->cmdShow, Qt::LeftButton);
    QCOMPARE(recorder->messages.size(), 1);
    QCOMPARE(recorder->Last().text, QString("You must enter valid dates range to get cash statements."));
    QCOMPARE(recorder->Last().title, QString("Error"));
    QCOMPARE(recorder->Last().kind, base::MessageKind::Information);
    QCOMPARE(w->ListCashStatements->Count(), 0);
    QCOMPARE(w->txtDateFrom->text(), QString());
    QCOMPARE(w->txtDateTo->text(), QString("23-Mar-2014"));
}

void TestCashStatements::failedCheckKeepsTheLastRows_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::newRow("from-date not a date") << "32-Jan-2014"
                                          << "23-Mar-2014";
    QTest::newRow("to-date not a date") << "01-Jan-2014"
                                        << "tomorrow";
    // Spaces alone count as no date, and the test expects them to stay in the box as typed.
    QTest::newRow("to-date blank") << "01-Jan-2014"
                                   << "   ";
    QTest::newRow("both wrong") << "x"
                                << "y";
}

void TestCashStatements::failedCheckKeepsTheLastRows()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    AddDemoEntries();
    frmCashStatements *w = Open();
    // Fills the list first; with an empty list, keeping the last rows could not be told from
    // clearing them.
    QTest::mouseClick(w->cmdTotalStatements, Qt::LeftButton);
    const Rows before = RowsOf(w);
    QCOMPARE(before.size(), 5);

    Type(w->txtDateFrom, from);
    Type(w->txtDateTo, to);
    QTest::mouseClick(w->cmdShow, Qt::LeftButton);
    // One message even when both dates are wrong.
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
    // The demo entries from 1 January to 23 March, added up by day; the 99 of the day before and
    // the 5 of the day after are left out.
    const Rows usRows = {{"1/1/2014", "1500"}, {"1/15/2014", "250.5"}, {"3/23/2014", "700"}};

    QTest::newRow("dd-MMM-yyyy, both end days included") << us << "01-Jan-2014"
                                                         << "23-Mar-2014" << usRows;
    QTest::newRow("short date form") << us << "1/1/2014"
                                     << "3/23/2014" << usRows;
    // Dates given the wrong way round are neither refused nor listed backwards: the rows still
    // rise from January to March.
    QTest::newRow("from after to: same days, in order") << us << "23-Mar-2014"
                                                        << "1/1/2014" << usRows;
    QTest::newRow("one day") << us << "15-Jan-2014"
                             << "15-Jan-2014" << Rows{{"1/15/2014", "250.5"}};
    QTest::newRow("days without entries") << us << "02-Jan-2014"
                                          << "14-Jan-2014" << Rows{};
    QTest::newRow("decimal comma, German short dates")
        << de << "01.01.2014"
        << "15.01.2014" << Rows{{"01.01.2014", "1500"}, {"15.01.2014", "250,5"}};
    QTest::newRow("German, English month") << de << "15-Jan-2014"
                                           << "23-Mar-2014" << Rows{{"15.01.2014", "250,5"}, {"23.03.2014", "700"}};
}

void TestCashStatements::range()
{
    // Hides the member of the same name, which holds the default scope. The scope made from it
    // below ends when the test returns, before cleanup puts back the outer one.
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
    // Compares with the "rows" column of the current data row. Five rows stood in the list before,
    // so the row without entries also proves that an empty result clears it.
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
    // Entries on both neighbouring days catch a range one day too wide, and give the list
    // something to lose when today has no entry. Today's 1000 and 500 must show as one row of
    // 1500.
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
    // The boxes take the days of the first and last entries. The last one is 24 March, a day after
    // today, so the range does not stop at today.
    QCOMPARE(w->txtDateFrom->text(), QString("31-Dec-2013"));
    QCOMPARE(w->txtDateTo->text(), QString("24-Mar-2014"));
    const Rows rows = {
        {"12/31/2013", "99"}, {"1/1/2014", "1500"}, {"1/15/2014", "250.5"}, {"3/23/2014", "700"}, {"3/24/2014", "5"}};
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

    // Emptied behind the open window: the button must read the table again, and with no first or
    // last day to show it blanks both boxes and the list without a message.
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
        // Thirteen characters typed, the first eleven kept: 23-March-20 and no more.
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
    const QString shown = text::DisplayDate(today);
    // Guards the premise: should the locale's month name become short enough to fit, the test
    // would prove nothing, so it fails here instead.
    QVERIFY2(shown.size() > 11, qPrintable(shown));
    QCOMPARE(w->txtDateFrom->text(), shown);
    QCOMPARE(w->txtDateTo->text(), shown);

    // It still reads as the same day.
    QTest::mouseClick(w->cmdShow, Qt::LeftButton);
    QCOMPARE(RowsOf(w), (Rows{{"23.03.2014", "10"}}));
    QVERIFY(recorder->messages.isEmpty());
}

// Under each locale the boxes take back every date the window writes, and a
// day overtyped in a full box keeps all its digits.
void TestCashStatements::localeDatesTypeBack_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("de_DE: \"17-Dez.-2026\", 12 long") << QLocale(QLocale::German, QLocale::Germany);
    QTest::newRow("ur_PK: \"17-دسمبر-2026\", 13 long") << QLocale(QLocale::Urdu, QLocale::Pakistan);
    QTest::newRow("ar_EG: Arabic-Indic digits") << QLocale(QLocale::Arabic, QLocale::Egypt);
}

void TestCashStatements::localeDatesTypeBack()
{
    QFETCH(QLocale, locale);
    LocaleScope scope(locale);
    const QDate day(2026, 12, 17), march(2026, 3, 5);
    // Replaces the day set by init. It has to come before Open, which presets the to-date from the
    // clock; cleanup releases it.
    base::SetTodayForTesting(day);
    // One entry lies just before the range and one on the day before its end, so that each end can
    // be seen to include or drop exactly one row.
    db->AddLog(1, march.addDays(-1), "BEFORE", true, 1);
    db->AddLog(1, march, "MARCH", true, 20);
    db->AddLog(1, day.addDays(-1), "YESTERDAY", true, 300);
    db->AddLog(1, day, "TODAY", true, 4000);
    frmCashStatements *w = Open();

    QTest::mouseClick(w->cmdTodayStatement, Qt::LeftButton);
    const QString shown = text::DisplayDate(day);
    QCOMPARE(w->txtDateTo->text(), shown);
    QCOMPARE(RowsOf(w), (Rows{{text::DateText(day), "4000"}}));

    // The window's own texts, typed back in full.
    for (ui::TextBox *box : {w->txtDateFrom, w->txtDateTo}) {
        box->setFocus();
        input::Click(box, Qt::Key_A, Qt::ControlModifier);
        // QTest::keyClicks narrows each character to Latin-1, which Arabic letters and digits do
        // not survive, so these texts go through input::Type.
        input::Type(box, box == w->txtDateFrom ? text::DisplayDate(march) : shown);
    }
    QCOMPARE(w->txtDateFrom->text(), text::DisplayDate(march));
    QCOMPARE(w->txtDateTo->text(), shown);
    QTest::mouseClick(w->cmdShow, Qt::LeftButton);
    QCOMPARE(RowsOf(w), (Rows{{text::DateText(march), "20"},
                              {text::DateText(day.addDays(-1)), "300"},
                              {text::DateText(day), "4000"}}));

    // The day overtyped in the full box: 17 becomes 16, in the locale's digits.
    w->txtDateTo->setFocus();
    input::Click(w->txtDateTo, Qt::Key_Home);
    // Two deletions take out both digits of the day. That makes room in the full box, so the two
    // typed next fit without pushing the year past the limit.
    input::Click(w->txtDateTo, Qt::Key_Delete);
    input::Click(w->txtDateTo, Qt::Key_Delete);
    input::Type(w->txtDateTo, locale.toString(day.addDays(-1), "dd"));
    QCOMPARE(w->txtDateTo->text(), text::DisplayDate(day.addDays(-1)));
    QTest::mouseClick(w->cmdShow, Qt::LeftButton);
    // The range now ends on 16 December: the 4000 of the 17th drops out and the 300 of the 16th
    // becomes the last row.
    QCOMPARE(RowsOf(w), (Rows{{text::DateText(march), "20"}, {text::DateText(day.addDays(-1)), "300"}}));
    QVERIFY(recorder->messages.isEmpty());
}

// Typing past the limit leaves a cut text, which is no date even where it
// would read as one ("23-March-20" as a day in 2020); once retyped, the
// box reads again.
void TestCashStatements::cutTextIsNoDate_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("typed");
    const QDate day(2026, 12, 17);
    for (const QLocale &locale : localetables::ReceptionLocales()) {
        // DisplayDate follows the current locale, so the texts below must be built while this
        // scope stands.
        LocaleScope scope(locale);
        const QString name = locale.name();
        QString longest; // the month whose text fills the box
        for (int month = 1; month <= 12; ++month)
            if (const QString text = text::DisplayDate(QDate(2026, month, 17)); text.size() > longest.size())
                longest = text;
        // The digit too many is refused and leaves a complete date: 17-Jan-20267 would stay as
        // 17-Jan-2026. It must count as cut all the same, because what was typed is not what the
        // box holds.
        QTest::addRow("%s: %s and one digit more", qPrintable(name), qPrintable(longest))
            << locale << longest + locale.toString(7);
        const QString fullName = locale.toString(day, "dd-MMMM-yyyy");
        // Without this condition a full name no longer than the short one would fit the box, and
        // the test's check that something was cut would fail.
        if (fullName.size() > text::DisplayDate(day).size()) // Urdu's short name is the full one
            QTest::addRow("%s: full month name", qPrintable(name)) << locale << fullName;
        QTest::addRow("%s: with a time", qPrintable(name))
            << locale << locale.toString(day, "dd MMMM yyyy ") + locale.toString(QTime(10, 30), "HH:mm");
    }
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("en_US: 23-March-2014 cut to year 20") << us << "23-March-2014";
    // Eleven characters leave "March 15, 2", which could be read as a day in year 2.
    QTest::newRow("en_US: March 15, 2014 cut to year 2") << us << "March 15, 2014";
    // The "paste:" prefix is an instruction to the test, which strips it and sends the rest
    // through the clipboard.
    QTest::newRow("en_US: pasted, cut to year 20") << us << "paste:23-March-2014";
    QTest::newRow("de_DE: pasted, cut to year 2")
        << QLocale(QLocale::German, QLocale::Germany) << "paste:17-Dezember-2026";
}

void TestCashStatements::cutTextIsNoDate()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, typed);
    LocaleScope scope(locale);
    AddDemoEntries();
    frmCashStatements *w = Open();
    QTest::mouseClick(w->cmdTotalStatements, Qt::LeftButton);
    const Rows before = RowsOf(w);
    // The day of the first entry, in the locale's own form. It stays in the from-box throughout
    // and is typed into the to-box at the end.
    const QString from = w->txtDateFrom->text();

    w->txtDateTo->setFocus();
    input::Click(w->txtDateTo, Qt::Key_A, Qt::ControlModifier);
    if (typed.startsWith("paste:")) {
        // Removed before the checks below, which compare the box with the text really pasted.
        typed.remove(0, 6);
        QGuiApplication::clipboard()->setText(typed);
        input::Click(w->txtDateTo, Qt::Key_V, Qt::ControlModifier);
    } else {
        input::Type(w->txtDateTo, typed);
    }
    const QString cut = w->txtDateTo->text();
    // Confirms that the box did cut the text, and the next line that it kept the beginning;
    // otherwise the refusal could have another cause.
    QVERIFY2(cut.size() < typed.size(), qPrintable(cut));
    QVERIFY(typed.startsWith(cut));
    QTest::mouseClick(w->cmdShow, Qt::LeftButton);
    QCOMPARE(recorder->messages.size(), 1);
    QCOMPARE(recorder->Last().text, QString("You must enter valid dates range to get cash statements."));
    QCOMPARE(RowsOf(w), before);

    // Retyped, the same box reads again.
    w->txtDateTo->setFocus();
    input::Click(w->txtDateTo, Qt::Key_A, Qt::ControlModifier);
    input::Type(w->txtDateTo, from);
    QTest::mouseClick(w->cmdShow, Qt::LeftButton);
    // Still the one message from before: the second Show added none. Both boxes now hold 31
    // December 2013, so the single row is that day's 99.
    QCOMPARE(recorder->messages.size(), 1);
    QCOMPARE(RowsOf(w), (Rows{{text::DateText(QDate(2013, 12, 31)), "99"}}));
}

// A keystroke a full box refuses cuts nothing; a cut text is forgotten once
// the box gets new text, even the same text set by a button.
void TestCashStatements::refusedKeystrokeAndNewTextAreNoCut()
{
    db->AddLog(1, today, "A", true, 10);
    frmCashStatements *w = Open();
    QTest::mouseClick(w->cmdTodayStatement, Qt::LeftButton);
    const QString shown = text::DisplayDate(today);
    QCOMPARE(shown.size(), 11); // the box's limit: full
    w->txtDateTo->setFocus();
    input::Click(w->txtDateTo, Qt::Key_End);
    // Refused after a text the button set, so nothing is lost and Show still works. In
    // cutTextIsNoDate the refused digit ends a text being typed, and there it does count as a cut.
    input::Type(w->txtDateTo, "5");
    QCOMPARE(w->txtDateTo->text(), shown);
    QTest::mouseClick(w->cmdShow, Qt::LeftButton);
    QVERIFY(recorder->messages.isEmpty());
    QCOMPARE(RowsOf(w), (Rows{{text::DateText(today), "10"}}));

    // Pasted one character too long: cut back to today's very text.
    w->txtDateTo->setFocus();
    input::Click(w->txtDateTo, Qt::Key_A, Qt::ControlModifier);
    // Twelve characters, of which the box keeps the first eleven. The text equals the one accepted
    // above, yet Show must refuse it: being cut is remembered apart from the text.
    QGuiApplication::clipboard()->setText(shown + "5");
    input::Click(w->txtDateTo, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(w->txtDateTo->text(), shown);
    QTest::mouseClick(w->cmdShow, Qt::LeftButton);
    QCOMPARE(recorder->messages.size(), 1);
    // The Today button puts the same text back: it is the window's, not cut.
    QTest::mouseClick(w->cmdTodayStatement, Qt::LeftButton);
    QTest::mouseClick(w->cmdShow, Qt::LeftButton);
    // The count stays at one, so the button cleared the mark although the text did not change.
    QCOMPARE(recorder->messages.size(), 1);
}

// Every locale Qt knows: each month's text, as the window writes it, fits
// the boxes when typed and reads back as the same day.
void TestCashStatements::everyLocaleMonthFitsAndReadsBack()
{
    const auto all = QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
    for (const QLocale &each : all) {
        LocaleScope scope(each);
        // Made inside the locale scope and destroyed before it, one for each locale. It is never
        // shown, as the keys below are sent straight to the box.
        frmCashStatements w;
        for (int month = 1; month <= 12; ++month) {
            // The days run from 29 in January down to 18 in December. All are above 12, so a
            // reading that swaps day and month cannot pass.
            const QDate day(2026, month, month == 2 ? 28 : 30 - month);
            const QString text = text::DisplayDate(day);
            const QString where = each.name() + ": " + text;
            QVERIFY2(w.txtDateFrom->TypingLimit() >= 11, qPrintable(where));
            w.txtDateFrom->clear();
            for (qsizetype i = 0; i < text.size(); ++i) {
                // A character outside the basic plane takes two units, and half of one is no
                // character; both units go in a single key press, as a keyboard would send them.
                const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
                QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text.mid(i, n));
                QCoreApplication::sendEvent(w.txtDateFrom, &press);
                // Together with the loop's own step this passes over the whole pair; for a single
                // unit it adds nothing.
                i += n - 1;
            }
            // Checked before the reading, so a failure tells whether the limit cut the text or the
            // finished text was misread.
            QVERIFY2(w.txtDateFrom->text() == text, qPrintable(where + " typed as " + w.txtDateFrom->text()));
            QVERIFY2(text::ReadDate(w.txtDateFrom->text()) == day, qPrintable(where));
        }
    }
}

void TestCashStatements::closeButtonUnloads()
{
    frmCashStatements *w = Open();
    // Turns null when the window is deleted, which lets the test ask about it afterwards without
    // touching freed memory.
    QPointer<frmCashStatements> alive(w);
    QTest::keyClick(w, Qt::Key_C, Qt::AltModifier);
    // The key may take effect a little later, so this waits. The window may be hidden or already
    // gone by then, and either will do.
    QTRY_VERIFY(!alive || !alive->isVisible());
    // Carries out a deletion that closing has only posted; the window must then be gone, not
    // merely hidden.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(alive.isNull());
}

// The class with Q_OBJECT is declared in this source file, so the code moc generates for it is
// included below, where the declaration is known.
KQ_TEST_MAIN(TestCashStatements)
#include "tst_frmCashStatements.moc"
