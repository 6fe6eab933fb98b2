// Clicks through every window at a point, as a user clicks: the window's own
// hit test at the visible centre and the visible corners of each control
// that reacts to the mouse must find that control, and a real mouse click
// there must do what the control does.
#include "core/base/clock.h"
#include "support/qttestmain.h"
#include "support/testsupport.h"
#include "windowcase.h"
#include "windowcontrols.h"
#include "windows/cash/frmCashStatements.h"
#include "windows/common/label.h"
#include "windows/common/picturebox.h"
#include "windows/common/listview.h"
#include "windows/common/twips.h"
#include "windows/logbook/frmNewLog.h"
#include "windows/logbook/frmPatientLogBook.h"
#include "windows/main/frmMain.h"
#include "windows/main/graphicalbutton.h"
#include "windows/patients/frmNewPatient.h"
#include "windows/patients/frmSearchPatient.h"
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalSpy>
#include <functional>
#include <memory>

using namespace testsupport;

namespace {

// A window made anew for each click, with the controls that react to the
// mouse: buttons, option buttons, text boxes, lists, and the labels and
// pictures that take a click (the figure and the vendor link).
struct WindowUnderTest
{
    QPointer<QWidget> window;
    Named controls;
};

WindowUnderTest Open(const QString &name)
{
    const bool low = name == "frmMain, low";
    Named all;
    QWidget *window = MakeWindow(low ? QString("frmMain") : name, all);
    if (low) // wide enough for no height minimum, so the buttons rise to the title
        window->resize(ui::Px(11400), ui::Px(3750));
    Named clickable;
    for (const auto &[control, w] : all) {
        const bool labelWithClick = control == "lblReportToday" || control == "Label4"
                                    || (control == "Picture1" && qobject_cast<frmMain *>(window));
        if (qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w) || qobject_cast<QPlainTextEdit *>(w)
            || qobject_cast<ui::ListView *>(w) || labelWithClick)
            clickable.append({control, w});
    }
    return {window, clickable};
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
    explicit PressWatcher(QWidget *control) : m_control(control) {}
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

private slots:
    void init();
    void cleanup();

    void clickReachesTheControl_data();
    void clickReachesTheControl();

private:
    std::unique_ptr<WindowCase> current;
};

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
