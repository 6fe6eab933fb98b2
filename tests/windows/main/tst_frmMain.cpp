/*
 * Drives the main window with simulated clicks and keys and checks what it shows, opens and
 * closes. init() gives each test a fixed day, a US English locale, an empty database and a message
 * recorder, and cleanup() takes them down after the windows are gone. Program exit and the
 * desktop's "open" action are redirected for the whole run into exitCodes and urls, so a test can
 * press Exit or the vendor link and then read what would have happened. Tests with a _data()
 * partner run once per row. The pure layout arithmetic is tested apart from the resizing of a real
 * window.
 */
#include "core/base/clock.h"
#include "core/base/failure.h"
#include "support/qttestmain.h"
#include "support/testsupport.h"
#include "windows/cash/frmCashStatements.h"
#include "windows/common/twips.h"
#include "windows/main/frmMain.h"
#include "windows/main/graphicalbutton.h"
#include "windows/main/mainlayout.h"
#include <QDesktopServices>
#include <QUrl>
#include <memory>

using namespace testsupport;

// Receives the addresses handed to the desktop's "open" action.
class UrlReceiver : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

class TestMain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void layout_data();
    void layout();
    void resizeKeepsBoxesAtTheirEdges_data();
    void resizeKeepsBoxesAtTheirEdges();

    void takings_data();
    void takings();
    void showHideTogglesWithoutRecomputing();
    void failingReadShowsErrorAndGoesOn();
    void failingReadAtLoadLeavesTheConstructor();

    void opensFocusedOnCashButtonInTabOrder();
    void eachPressOpensANewWindow_data();
    void eachPressOpensANewWindow();
    void cashButtonPresetsToDate();
    void accessKeysAndEnterPressButtons_data();
    void accessKeysAndEnterPressButtons();
    void closingMainLeavesDataWindowsOpen();

    void exitClosesEveryWindow_data();
    void exitClosesEveryWindow();
    void vendorLinkOpensAddress();

private:
    // The caller does not own the result in the usual sense: cleanup() finds the window among the
    // top-level widgets and deletes it.
    frmMain *OpenMain();
    static QList<QWidget *> OpenWindowsOf(const char *className);

    std::unique_ptr<TempDatabase> db;
    std::unique_ptr<MessageRecorder> recorder;
    std::unique_ptr<LocaleScope> locale;
    UrlReceiver urls;
    QList<int> exitCodes;
    const QDate today{2014, 3, 23};
};

void TestMain::initTestCase()
{
    // Pressing Exit only records its code, so the test process lives on. The lambda stays
    // installed for all tests and init() empties the list it fills.
    frmMain::ExitProgram = [this](int code) { exitCodes.append(code); };
    // ftp, file and mailto are caught too, although no test expects them to open. A wrongly opened
    // ftp address then lands in urls.opened, where exitClosesEveryWindow() notices it, instead of
    // starting a program on the desktop.
    for (const char *scheme : {"http", "https", "ftp", "file", "mailto"})
        QDesktopServices::setUrlHandler(scheme, &urls, "open");
}

void TestMain::cleanupTestCase()
{
    for (const char *scheme : {"http", "https", "ftp", "file", "mailto"})
        QDesktopServices::unsetUrlHandler(scheme);
}

void TestMain::init()
{
    locale = std::make_unique<LocaleScope>(QLocale(QLocale::English, QLocale::UnitedStates));
    // Must come before a main window is built, because its constructor already adds up the takings
    // of "today".
    base::SetTodayForTesting(today);
    db = std::make_unique<TempDatabase>();
    recorder = std::make_unique<MessageRecorder>();
    urls.opened.clear();
    exitCodes.clear();
}

// Windows go first and the database after them, so no window outlives the data it reads.
void TestMain::cleanup()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        window->close();
        // OpenMain() creates the main window without a parent, so closing it is not relied on to
        // free it. Deleting it here keeps one test's window from showing up in the next test's
        // list of top-level widgets.
        if (qobject_cast<frmMain *>(window))
            delete window;
    }
    // A deleteLater() takes effect only when its event is delivered, and no event loop runs
    // between here and db.reset(). Delivering those events by hand destroys the self-deleting
    // windows while the database still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    recorder.reset();
    db.reset();
    base::SetTodayForTesting(std::nullopt);
    locale.reset();
}

frmMain *TestMain::OpenMain()
{
    auto *w = new frmMain;
    w->VendorWebAddress = "https://vendor.example/kq";
    w->show();
    return w;
}

// Matches the exact class name, so a subclass does not count. Hidden windows are skipped, which
// means a window that was closed but is still waiting for its deletion is no longer reported.
QList<QWidget *> TestMain::OpenWindowsOf(const char *className)
{
    QList<QWidget *> found;
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->isVisible() && qstrcmp(window->metaObject()->className(), className) == 0)
            found.append(window);
    return found;
}

// Units are twips. The box positions follow from the laid-out size: for 12000 x 6000 the report
// box starts at 12000 - 4050 = 7950, the body is centred at (12000 - 10125) / 2 = 937.5 and (6000
// - 2655) / 2 = 1672.5, and the logo sits at 12000 - 2970 = 9030 and 6000 - 1455 = 4545. A new row
// can be worked out with the same differences.
void TestMain::layout_data()
{
    QTest::addColumn<double>("outerWidth");
    QTest::addColumn<double>("outerHeight");
    QTest::addColumn<int>("intWidth");
    QTest::addColumn<int>("intHeight");
    QTest::addColumn<double>("reportLeft");
    QTest::addColumn<double>("bodyLeft");
    QTest::addColumn<double>("bodyTop");
    QTest::addColumn<double>("logoLeft");
    QTest::addColumn<double>("logoTop");

    QTest::newRow("wide and low: no height minimum")
        << 12000.0 << 6000.0 << 12000 << 6000 << 7950.0 << 937.5 << 1672.5 << 9030.0 << 4545.0;
    QTest::newRow("narrow and low: 11250 x 8000")
        << 10000.0 << 7000.0 << 11250 << 8000 << 7200.0 << 562.5 << 2672.5 << 8280.0 << 6545.0;
    // A height already above 8000 is kept; only the width is raised.
    QTest::newRow("narrow and high: 11250 x 9000")
        << 10000.0 << 9000.0 << 11250 << 9000 << 7200.0 << 562.5 << 3172.5 << 8280.0 << 7545.0;
    // Halves go to the even neighbour: 11250.5 becomes 11250 and 7000.5 becomes 7000. The width is
    // not below 11250, so the height may stay under 8000.
    QTest::newRow("ties round to even") << 11250.5 << 7000.5 << 11250 << 7000 << 7200.0 << 562.5 << 2172.5 << 8280.0
                                        << 5545.0;
    QTest::newRow("just narrower: both minimums")
        << 11249.5 << 7999.5 << 11250 << 8000 << 7200.0 << 562.5 << 2672.5 << 8280.0 << 6545.0;
    QTest::newRow("beyond 16 bits: laid out as 32767")
        << 40000.0 << 50000.0 << 32767 << 32767 << 28717.0 << 11321.0 << 15056.0 << 29797.0 << 31312.0;
    // 32767.5 would round to 32768, one more than a signed 16-bit number holds, so the width is
    // held at 32767. The height of 12000 is not affected.
    QTest::newRow("rounding up past 32767")
        << 32767.5 << 12000.0 << 32767 << 12000 << 28717.0 << 11321.0 << 4672.5 << 29797.0 << 10545.0;
}

void TestMain::layout()
{
    QFETCH(double, outerWidth);
    QFETCH(double, outerHeight);
    const MainLayout l = LayoutFor(outerWidth, outerHeight);
    // QTEST fetches the expected column as the type of the actual value. The cast to int makes
    // that type agree with the int columns declared in layout_data().
    QTEST(int(l.intWidth), "intWidth");
    QTEST(int(l.intHeight), "intHeight");
    QTEST(l.reportLeft, "reportLeft");
    QTEST(l.bodyLeft, "bodyLeft");
    QTEST(l.bodyTop, "bodyTop");
    QTEST(l.logoLeft, "logoLeft");
    QTEST(l.logoTop, "logoTop");
}

void TestMain::resizeKeepsBoxesAtTheirEdges_data()
{
    QTest::addColumn<QSize>("client");
    QTest::newRow("large") << QSize(1100, 800);
    QTest::newRow("small: laid out as 11250 x 8000") << QSize(400, 300);
    QTest::newRow("huge: laid out as 32767") << QSize(2600, 2500);
}

void TestMain::resizeKeepsBoxesAtTheirEdges()
{
    QFETCH(QSize, client);
    frmMain *w = OpenMain();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    w->resize(client);
    // A window system may apply a resize later than the call, so the size is polled before the
    // geometry is read.
    QTRY_COMPARE(w->size(), client);

    // Laid out for the outer size, at least 11250 x 8000 when narrower, at most 32767.
    const QRect outer = w->frameGeometry();
    const bool narrow = outer.width() < ui::Px(11250);
    // The height minimum depends on the width, as in layout_data(): a wide but low window keeps
    // its own height, and only a narrow one is raised to 8000.
    const int laidWidth = narrow ? ui::Px(11250) : qMin(outer.width(), ui::Px(32767));
    const int laidHeight = narrow ? qMax(outer.height(), ui::Px(8000)) : qMin(outer.height(), ui::Px(32767));
    // QRect::right() is left + width - 1, so a box at 100 that is 50 wide reports 149 and needs
    // the + 1 to give its true edge, 150. One pixel of slack allows for rounding between twips and
    // pixels.
    QVERIFY(qAbs(w->BoxReport->geometry().right() + 1 - laidWidth) <= 1);
    QCOMPARE(w->BoxReport->y(), ui::Px(960));
    QVERIFY(qAbs(w->BoxLogo->geometry().right() + 1 - laidWidth) <= 1);
    QVERIFY(qAbs(w->BoxLogo->geometry().bottom() + 1 - laidHeight) <= 1);
    QVERIFY(qAbs(w->BoxBody->geometry().center().x() - laidWidth / 2) <= 1);
    QVERIFY(qAbs(w->BoxBody->geometry().center().y() - laidHeight / 2) <= 1);
    // The boxes never change size.
    QCOMPARE(w->BoxBody->size(), QSize(ui::Px(10125), ui::Px(2655)));
}

// Having no rows and having rows that cancel out are different results: an empty day shows
// "0000/=", while 250 and -250 show "0/=". The decimal sign follows the locale, so 12.5 reads
// "12,5" in German.
void TestMain::takings_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QList<double>>("todaysAmounts");
    QTest::addColumn<QString>("figure");
    const QLocale us(QLocale::English, QLocale::UnitedStates);

    QTest::newRow("nothing today") << us << QList<double>{} << "0000/=";
    QTest::newRow("500 + 1000 today, 700 yesterday") << us << QList<double>{500, 1000} << "1500/=";
    QTest::newRow("fraction, decimal comma")
        << QLocale(QLocale::German, QLocale::Germany) << QList<double>{12.5} << "12,5/=";
    QTest::newRow("fraction, decimal point") << us << QList<double>{10, 2.25} << "12.25/=";
    QTest::newRow("adds up to 0") << us << QList<double>{250, -250} << "0/=";
}

void TestMain::takings()
{
    QFETCH(QLocale, locale);
    QFETCH(QList<double>, todaysAmounts);
    // Replaces the US locale from init() for this row. It has to be in place before OpenMain(),
    // because the constructor writes the figure.
    LocaleScope scope(locale);
    db->AddPatient(1, "ALI");
    // The days on both sides of today carry amounts that must not count. With 500 and 1000 today
    // the figure is 1500; letting yesterday in would make it 2200, letting tomorrow in 2400.
    db->AddLog(1, today.addDays(-1), "YESTERDAY", true, 700);
    db->AddLog(1, today.addDays(1), "TOMORROW", false, 900);
    for (double amount : todaysAmounts)
        db->AddLog(1, today, "TODAY", true, amount);

    frmMain *w = OpenMain();
    QTEST(w->lblReportToday->text(), "figure");
    QVERIFY(!w->lblReportToday->isVisible());
    QCOMPARE(w->cmdShowHide->text(), QString("Show"));
    QVERIFY(recorder->messages.isEmpty());
}

void TestMain::showHideTogglesWithoutRecomputing()
{
    db->AddPatient(1, "ALI");
    db->AddLog(1, today, "A", true, 500);
    frmMain *w = OpenMain();
    QVERIFY(QTest::qWaitForWindowExposed(w));

    QTest::mouseClick(w->cmdShowHide, Qt::LeftButton);
    QVERIFY(w->lblReportToday->isVisible());
    QCOMPARE(w->cmdShowHide->text(), QString("Hide"));
    QCOMPARE(w->lblReportToday->text(), QString("500/="));

    // Added behind the window's back: had either of the next two clicks read the database again,
    // the figure would show 1500 instead of 500.
    db->AddLog(1, today, "B", true, 1000);
    QTest::mouseClick(w->cmdShowHide, Qt::LeftButton);
    QVERIFY(!w->lblReportToday->isVisible());
    QCOMPARE(w->cmdShowHide->text(), QString("Show"));
    QTest::mouseClick(w->cmdShowHide, Qt::LeftButton);
    QVERIFY(w->lblReportToday->isVisible());
    QCOMPARE(w->lblReportToday->text(), QString("500/=")); // the last computation

    // A click on the figure computes it again.
    QTest::mouseClick(w->lblReportToday, Qt::LeftButton);
    QCOMPARE(w->lblReportToday->text(), QString("1500/="));
    QVERIFY(recorder->messages.isEmpty());
}

void TestMain::failingReadShowsErrorAndGoesOn()
{
    frmMain *w = OpenMain();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // The figure starts hidden, so it has to be shown before it can be clicked.
    QTest::mouseClick(w->cmdShowHide, Qt::LeftButton);
    // Dropped only now, after the constructor has read the table. Dropping it earlier would make
    // OpenMain() throw, which is the case of failingReadAtLoadLeavesTheConstructor().
    db->DropTable("LogBook");

    QTest::mouseClick(w->lblReportToday, Qt::LeftButton);
    QCOMPARE(recorder->messages.size(), 1);
    QCOMPARE(recorder->Last().title, QString("Error"));
    QCOMPARE(recorder->Last().kind, base::MessageKind::Warning);
    QVERIFY(!recorder->Last().text.isEmpty());
    // After a failed read the figure falls back to the text of a day without takings, so it does
    // not keep an outdated sum.
    QCOMPARE(w->lblReportToday->text(), QString("0000/="));

    // Still running: the window answers the next click.
    QTest::mouseClick(w->cmdShowHide, Qt::LeftButton);
    QCOMPARE(w->cmdShowHide->text(), QString("Show"));
    QVERIFY(w->isVisible());
}

// A failed read in the constructor is passed on as a Failure rather than shown as a message, and
// Instance() must not be left pointing at the window that was never completed.
void TestMain::failingReadAtLoadLeavesTheConstructor()
{
    db->DropTable("LogBook");
    QVERIFY_THROWS_EXCEPTION(Failure, new frmMain);
    QCOMPARE(frmMain::Instance(), nullptr);
}

void TestMain::opensFocusedOnCashButtonInTabOrder()
{
    frmMain *w = OpenMain();
    QVERIFY(QTest::qWaitForWindowActive(w));
    // The focus runs from the cash button down to index 0, then to Exit and Show/Hide. The first
    // button is repeated at the end to check that Tab wraps round.
    const QList<QWidget *> order = {w->cmdCommands[4], w->cmdCommands[3], w->cmdCommands[2], w->cmdCommands[1],
                                    w->cmdCommands[0], w->cmdCommands[5], w->cmdShowHide,    w->cmdCommands[4]};
    QCOMPARE(QApplication::focusWidget(), order[0]);
    for (int i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), order[i]);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), w->cmdShowHide);
}

void TestMain::eachPressOpensANewWindow_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("className");
    QTest::newRow("patient profile") << 0 << "frmNewPatient";
    QTest::newRow("search patient") << 1 << "frmSearchPatient";
    QTest::newRow("log book") << 2 << "frmPatientLogBook";
    QTest::newRow("new log") << 3 << "frmNewLog";
    QTest::newRow("cash statement") << 4 << "frmCashStatements";
}

// Presses the same button twice and checks that two separate windows result and that the takings
// are read again after each press.
void TestMain::eachPressOpensANewWindow()
{
    QFETCH(int, index);
    QFETCH(QString, className);
    const QByteArray name = className.toLatin1();
    db->AddPatient(1, "ALI");
    frmMain *w = OpenMain();
    QVERIFY(QTest::qWaitForWindowActive(w));

    // Inserted after the main window has loaded, so 300 can only come from a new computation
    // caused by the press. The 200 added before the second press works the same way and makes 500.
    db->AddLog(1, today, "A", true, 300);
    QTest::mouseClick(w->cmdCommands[index], Qt::LeftButton);
    const QList<QWidget *> first = OpenWindowsOf(name);
    QCOMPARE(first.size(), 1);
    // The figure follows right after the window is shown.
    QCOMPARE(w->lblReportToday->text(), QString("300/="));

    db->AddLog(1, today, "B", true, 200);
    QTest::mouseClick(w->cmdCommands[index], Qt::LeftButton);
    const QList<QWidget *> both = OpenWindowsOf(name);
    QCOMPARE(both.size(), 2);
    QCOMPARE(w->lblReportToday->text(), QString("500/="));
    for (QWidget *window : both) {
        QCOMPARE(window->parentWidget(), nullptr); // no owner
        QVERIFY(window != w);
    }

    // Independent: closing one leaves the other open.
    first.first()->close();
    QCOMPARE(OpenWindowsOf(name).size(), 1);
    QVERIFY(w->isVisible());
    QVERIFY(recorder->messages.isEmpty());
}

void TestMain::cashButtonPresetsToDate()
{
    frmMain *w = OpenMain();
    QVERIFY(QTest::qWaitForWindowActive(w));
    QTest::mouseClick(w->cmdCommands[4], Qt::LeftButton);
    const QList<QWidget *> windows = OpenWindowsOf("frmCashStatements");
    QCOMPARE(windows.size(), 1);
    auto *cash = qobject_cast<frmCashStatements *>(windows.first());
    QVERIFY(cash);
    QCOMPARE(cash->txtDateTo->text(), QString("23-Mar-2014"));
    QCOMPARE(cash->txtDateFrom->text(), QString());
    QCOMPARE(cash->ListCashStatements->Count(), 0);
}

// Keys and modifiers travel as plain int and are cast back in the test. An empty class name marks
// the Exit row, where an exit code is expected instead of a window.
void TestMain::accessKeysAndEnterPressButtons_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("className");
    const int alt = int(Qt::AltModifier);
    QTest::newRow("Alt+P") << int(Qt::Key_P) << alt << "frmNewPatient";
    QTest::newRow("Alt+S") << int(Qt::Key_S) << alt << "frmSearchPatient";
    QTest::newRow("Alt+L") << int(Qt::Key_L) << alt << "frmPatientLogBook";
    QTest::newRow("Alt+N") << int(Qt::Key_N) << alt << "frmNewLog";
    QTest::newRow("Alt+C") << int(Qt::Key_C) << alt << "frmCashStatements";
    // Works without moving the focus first, because the window opens with the focus on the cash
    // button.
    QTest::newRow("Enter on the focused cash button") << int(Qt::Key_Return) << 0 << "frmCashStatements";
    QTest::newRow("Alt+E") << int(Qt::Key_E) << alt << "";
}

void TestMain::accessKeysAndEnterPressButtons()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, className);
    frmMain *w = OpenMain();
    QVERIFY(QTest::qWaitForWindowActive(w));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    if (className.isEmpty()) { // Exit
        // Polled, because the button's action may come after the key event has returned.
        QTRY_COMPARE(exitCodes, QList<int>{0});
        QVERIFY(!w->isVisible());
    } else {
        QTRY_COMPARE(OpenWindowsOf(className.toLatin1()).size(), 1);
        QVERIFY(exitCodes.isEmpty());
    }
}

void TestMain::closingMainLeavesDataWindowsOpen()
{
    frmMain *w = OpenMain();
    QVERIFY(QTest::qWaitForWindowActive(w));
    QTest::mouseClick(w->cmdCommands[4], Qt::LeftButton);
    // value(0) yields a null pointer for an empty list, so a missing window fails the next check
    // instead of reading past the end.
    QWidget *cash = OpenWindowsOf("frmCashStatements").value(0);
    QVERIFY(cash);
    w->close();
    QVERIFY(!w->isVisible());
    QVERIFY(cash->isVisible());
    QVERIFY(exitCodes.isEmpty());
}

// Only http and https addresses may reach the desktop on Exit; for other addresses the exit still
// completes, but nothing is opened.
void TestMain::exitClosesEveryWindow_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opened");
    QTest::newRow("https") << "https://vendor.example/kq" << true;
    QTest::newRow("http") << "http://vendor.example" << true;
    QTest::newRow("not a web address") << "ftp://vendor.example/kq" << false;
    QTest::newRow("a file") << "file:///etc/passwd" << false;
    QTest::newRow("empty") << "" << false;
}

void TestMain::exitClosesEveryWindow()
{
    QFETCH(QString, address);
    QFETCH(bool, opened);
    frmMain *w = OpenMain();
    w->VendorWebAddress = address;
    QVERIFY(QTest::qWaitForWindowActive(w));
    QTest::mouseClick(w->cmdCommands[4], Qt::LeftButton);
    QTest::mouseClick(w->cmdCommands[4], Qt::LeftButton);
    auto *cash = qobject_cast<frmCashStatements *>(OpenWindowsOf("frmCashStatements").value(0));
    QVERIFY(cash);
    QTest::keyClicks(cash->txtDateFrom, "1-Jan"); // unsaved input: nothing is asked

    QTest::mouseClick(w->cmdCommands[5], Qt::LeftButton);
    QCOMPARE(exitCodes, QList<int>{0});
    // Looks at all top-level widgets and not just the known classes, so a window of any kind left
    // visible fails the test and is named in the output.
    for (QWidget *window : QApplication::topLevelWidgets())
        QVERIFY2(!window->isVisible(), window->metaObject()->className());
    QVERIFY(recorder->messages.isEmpty());
    if (opened)
        QCOMPARE(urls.opened, QList<QUrl>{QUrl(address)});
    else
        QVERIFY(urls.opened.isEmpty());
}

void TestMain::vendorLinkOpensAddress()
{
    frmMain *w = OpenMain();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QTest::mouseClick(w->Label4, Qt::LeftButton);
    QTest::mouseClick(w->Picture1, Qt::LeftButton);
    // The extra parentheses are needed because the preprocessor would take the comma between the
    // two addresses as the start of another macro argument.
    QCOMPARE(urls.opened, (QList<QUrl>{QUrl("https://vendor.example/kq"), QUrl("https://vendor.example/kq")}));
    // The heading and the other logo open nothing.
    QTest::mouseClick(w->Label2, Qt::LeftButton);
    QTest::mouseClick(w->Picture2, Qt::LeftButton);
    QTest::mouseClick(w->lblTitle, Qt::LeftButton);
    QCOMPARE(urls.opened.size(), 2);
    QVERIFY(w->isVisible());
    QVERIFY(exitCodes.isEmpty());
}

KQ_TEST_MAIN(TestMain)
#include "tst_frmMain.moc"
