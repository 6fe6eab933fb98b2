// Clicks through every window at a point, as a user clicks: the window's own
// hit test at the visible centre and the visible corners of each control
// that reacts to the mouse must find that control, and a real mouse click
// there must do what the control does.
#include "core/clock.h"
#include "support/qttestmain.h"
#include "support/testsupport.h"
#include "windowcase.h"
#include "windows/cash/frmCashStatements.h"
#include "windows/common/controls.h"
#include "windows/common/twips.h"
#include "windows/logbook/frmNewLog.h"
#include "windows/logbook/frmPatientLogBook.h"
#include "windows/main/frmMain.h"
#include "windows/main/graphicalbutton.h"
#include "windows/patients/frmNewPatient.h"
#include "windows/patients/frmSearchPatient.h"
#include <QDesktopServices>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalSpy>
#include <functional>
#include <memory>

using namespace testsupport;

namespace {

using Controls = QList<QPair<QString, QWidget *>>;

// A window made anew for each click, with the controls under test by name.
struct WindowUnderTest
{
    QPointer<QWidget> window;
    Controls controls;
};

WindowUnderTest MainWindow(bool low)
{
    auto *w = new frmMain;
    w->VendorWebAddress = "https://vendor.example/kq";
    if (low) // wide enough for no height minimum, so the buttons rise to the title
        w->resize(ui::Px(11400), ui::Px(3750));
    Controls c;
    for (int i = 0; i < w->cmdCommands.size(); ++i)
        c.append({QString("cmdCommands(%1)").arg(i), w->cmdCommands[i]});
    c.append({"cmdShowHide", w->cmdShowHide});
    c.append({"lblReportToday", w->lblReportToday});
    c.append({"Label4", w->Label4});
    c.append({"Picture1", w->Picture1});
    return {w, c};
}

WindowUnderTest NewPatient()
{
    auto *w = new frmNewPatient;
    Controls c = {{"txtSrNo", w->txtSrNo}, {"cmdEdit", w->cmdEdit}, {"cmdSave", w->cmdSave}, {"cmdClose", w->cmdClose}};
    for (int i = 0; i < w->Texts.size(); ++i)
        c.append({QString("Texts(%1)").arg(i), w->Texts[i]});
    for (int i = 0; i < 2; ++i) {
        c.append({QString("optMarried(%1)").arg(i), w->optMarried[i]});
        c.append({QString("optGender(%1)").arg(i), w->optGender[i]});
    }
    return {w, c};
}

WindowUnderTest SearchPatient()
{
    auto *w = new frmSearchPatient;
    return {w,
            {{"cmdClose", w->cmdClose},
             {"cmdOpenLogBook", w->cmdOpenLogBook},
             {"cmdOpenProfile", w->cmdOpenProfile},
             {"cmdSearch", w->cmdSearch},
             {"txtPatientName", w->txtPatientName},
             {"ListResults", w->ListResults}}};
}

WindowUnderTest LogBook()
{
    auto *w = new frmPatientLogBook;
    return {w,
            {{"cmdView", w->cmdView},
             {"cmdClose", w->cmdClose},
             {"cmdDelete", w->cmdDelete},
             {"cmdCreate", w->cmdCreate},
             {"txtSerialNo", w->txtSerialNo},
             {"ListLogBook", w->ListLogBook}}};
}

WindowUnderTest NewLog()
{
    auto *w = new frmNewLog;
    return {w,
            {{"txtSerialNo", w->txtSerialNo},
             {"txtDated", w->txtDated},
             {"txtAdvices", w->txtAdvices},
             {"optStatus(0)", w->optStatus[0]},
             {"optStatus(1)", w->optStatus[1]},
             {"txtAmount", w->txtAmount},
             {"cmdCreate", w->cmdCreate},
             {"cmdClose", w->cmdClose}}};
}

WindowUnderTest CashStatements()
{
    auto *w = new frmCashStatements;
    return {w,
            {{"cmdTotalStatements", w->cmdTotalStatements},
             {"cmdTodayStatement", w->cmdTodayStatement},
             {"cmdClose", w->cmdClose},
             {"cmdShow", w->cmdShow},
             {"txtDateTo", w->txtDateTo},
             {"txtDateFrom", w->txtDateFrom},
             {"ListCashStatements", w->ListCashStatements}}};
}

WindowUnderTest Open(const QString &window)
{
    if (window == "frmMain")
        return MainWindow(false);
    if (window == "frmMain, low")
        return MainWindow(true);
    if (window == "frmNewPatient")
        return NewPatient();
    if (window == "frmSearchPatient")
        return SearchPatient();
    if (window == "frmPatientLogBook")
        return LogBook();
    if (window == "frmNewLog")
        return NewLog();
    return CashStatements();
}

// The part of a control the user sees: its rectangle within every box that
// holds it, less the controls drawn over it. Labels hide nothing: their
// background is see-through, and a label is drawn beneath the controls.
QRegion VisibleRegion(QWidget *control)
{
    QWidget *window = control->window();
    QRegion visible(QRect(control->mapTo(window, QPoint(0, 0)), control->size()));
    for (QWidget *w = control; w != window; w = w->parentWidget()) {
        QWidget *parent = w->parentWidget();
        visible &= QRect(parent->mapTo(window, QPoint(0, 0)), parent->size());
        const QObjectList siblings = parent->children();
        for (qsizetype i = siblings.indexOf(w) + 1; i < siblings.size(); ++i) {
            auto *above = qobject_cast<QWidget *>(siblings[i]);
            if (above && above->isVisible() && !above->isWindow() && !qobject_cast<ui::Label *>(above))
                visible -= QRect(above->mapTo(window, QPoint(0, 0)), above->size());
        }
    }
    return visible;
}

QRect LargestRect(const QRegion &region)
{
    QRect largest;
    for (const QRect &r : region)
        if (r.width() * r.height() > largest.width() * largest.height())
            largest = r;
    return largest;
}

// Big enough for a centre and four corners two pixels in.
bool ClickableSize(const QRect &r)
{
    return r.width() > 4 && r.height() > 4;
}

QPoint PointIn(const QRect &r, const QString &where)
{
    const QRect inner = r.adjusted(2, 2, -2, -2);
    if (where == "top left")
        return inner.topLeft();
    if (where == "top right")
        return inner.topRight();
    if (where == "bottom left")
        return inner.bottomLeft();
    if (where == "bottom right")
        return inner.bottomRight();
    return r.center();
}

bool IsWithin(QWidget *hit, QWidget *control)
{
    return hit && (hit == control || control->isAncestorOf(hit));
}

// Notes whether the first mouse press went to the control or one of its parts.
class PressWatcher : public QObject
{
public:
    explicit PressWatcher(QWidget *control)
        : m_control(control)
    {
    }
    bool pressed = false;
    bool reached = false;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The window's own surface sees the press first, then the widget under it.
        auto *widget = qobject_cast<QWidget *>(watched);
        if (event->type() == QEvent::MouseButtonPress && widget && !pressed) {
            pressed = true;
            reached = IsWithin(widget, m_control);
        }
        return false;
    }

private:
    QWidget *m_control;
};

} // namespace

class HitTest : public QObject
{
    Q_OBJECT

public slots:
    void ignoreUrl(const QUrl &) {}

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void clickReachesTheControl_data();
    void clickReachesTheControl();

private:
    std::unique_ptr<WindowCase> current;
};

void HitTest::initTestCase()
{
    frmMain::ExitProgram = [](int) {};
    // The vendor link must not reach a real browser.
    QDesktopServices::setUrlHandler("https", this, "ignoreUrl");
}

void HitTest::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler("https");
}

void HitTest::init()
{
    current = std::make_unique<WindowCase>();
}

void HitTest::cleanup()
{
    current.reset();
}

void HitTest::clickReachesTheControl_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("where");

    // The table of controls is taken from the windows themselves.
    WindowCase rows;
    for (const QString window : {"frmMain", "frmMain, low", "frmNewPatient", "frmSearchPatient", "frmPatientLogBook",
                                 "frmNewLog", "frmCashStatements"}) {
        WindowUnderTest opened = Open(window);
        if (auto *main = qobject_cast<frmMain *>(opened.window.data()))
            main->cmdShowHide->click();
        opened.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(opened.window));
        for (const auto &[name, control] : opened.controls) {
            // A hidden control takes no click, nor does one that another box
            // covers at this size (the logo under the buttons of a low window).
            if (!control->isVisible() || !ClickableSize(LargestRect(VisibleRegion(control))))
                continue;
            for (const QString where : {"centre", "top left", "top right", "bottom left", "bottom right"})
                QTest::addRow("%s %s %s", qPrintable(window), qPrintable(name), qPrintable(where))
                    << window << name << where;
        }
        delete opened.window;
    }
}

void HitTest::clickReachesTheControl()
{
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(QString, where);

    WindowUnderTest opened = Open(window);
    QWidget *w = opened.window;
    w->show();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    // The figure takes clicks once it shows.
    if (auto *main = qobject_cast<frmMain *>(w); main && control == "lblReportToday")
        main->cmdShowHide->click();
    QWidget *target = nullptr;
    for (const auto &[name, c] : opened.controls)
        if (name == control)
            target = c;
    QVERIFY(target);

    const QRect visible = LargestRect(VisibleRegion(target));
    QVERIFY2(ClickableSize(visible), "the control cannot be seen");
    const QPoint point = PointIn(visible, where);

    // The window's own hit test.
    QWidget *hit = w->childAt(point);
    QVERIFY2(IsWithin(hit, target), qPrintable(QString("the point %1,%2 finds %3 \"%4\"")
                                                   .arg(point.x())
                                                   .arg(point.y())
                                                   .arg(hit ? hit->metaObject()->className() : "nothing")
                                                   .arg(hit ? hit->property("text").toString() : QString())));

    // A real click there: it goes through the window, not to the control.
    auto *button = qobject_cast<QAbstractButton *>(target);
    std::unique_ptr<QSignalSpy> clicked;
    if (button)
        clicked = std::make_unique<QSignalSpy>(button, &QAbstractButton::clicked);
    else if (auto *label = qobject_cast<ui::Label *>(target))
        clicked = std::make_unique<QSignalSpy>(label, &ui::Label::Click);
    else if (auto *picture = qobject_cast<ui::PictureBox *>(target))
        clicked = std::make_unique<QSignalSpy>(picture, &ui::PictureBox::Click);
    PressWatcher watcher(target);
    qApp->installEventFilter(&watcher);
    QPointer<QWidget> guard(target);
    QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, point);
    qApp->removeEventFilter(&watcher);

    QVERIFY2(watcher.reached, "the press went elsewhere");
    if (clicked)
        QCOMPARE(clicked->count(), 1);
    if (guard && qobject_cast<QRadioButton *>(target))
        QVERIFY(static_cast<QRadioButton *>(target)->isChecked());
    if (guard && (qobject_cast<QLineEdit *>(target) || qobject_cast<QPlainTextEdit *>(target)))
        QVERIFY(target->hasFocus());
    if (guard && qobject_cast<ui::ListView *>(target) && where == "centre")
        QVERIFY(target->hasFocus());
}

KQ_TEST_MAIN(HitTest)
#include "tst_hittest.moc"
