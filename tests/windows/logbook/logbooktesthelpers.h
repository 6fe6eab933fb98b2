#pragma once
#include "core/base/clock.h"
#include "support/testsupport.h"
#include "windows/logbook/frmNewLog.h"
#include <QApplication>
#include <QKeyEvent>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>

// Helpers for driving the log book windows with real key events.
namespace logbooktest {

// What every case starts from: en_US, 23 March 2014 as today, a fresh
// database with patients 7 and 12, and every message recorded.
struct Fixture
{
    Fixture()
    {
        base::SetTodayForTesting(QDate(2014, 3, 23));
        db.AddPatient(7, "SADIA KHAN", "IMRAN KHAN");
        db.AddPatient(12, "ALI RAZA", "RAZA AHMED");
    }
    ~Fixture() { base::SetTodayForTesting(std::nullopt); }

    testsupport::LocaleScope locale{QLocale(QLocale::English, QLocale::UnitedStates)};
    testsupport::TempDatabase db;
    testsupport::MessageRecorder recorder;
};

// Shows a window and waits until it has the focus.
template <typename Window>
Window *ShowActive(Window *window)
{
    window->Show();
    if (!QTest::qWaitForWindowActive(window))
        qWarning("the window did not become active");
    return window;
}

// The shown window of that kind, if any.
template <typename Window>
Window *OpenWindowOf()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *window = qobject_cast<Window *>(w); window && window->isVisible())
            return window;
    return nullptr;
}

// The log entry editor that is open, if any.
inline frmNewLog *OpenEditor()
{
    return OpenWindowOf<frmNewLog>();
}

inline int OpenEditorCount()
{
    int count = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *editor = qobject_cast<frmNewLog *>(w); editor && editor->isVisible())
            ++count;
    return count;
}

// Watches for a window that the log book opens modally and runs act on it;
// the window is closed after act (if act has not closed it), so that a
// failed check cannot leave the modal loop running. Create the watch just
// before the click that opens the window; it stops watching when it is
// destroyed, so a click that opens nothing leaves no timer behind.
template <typename Window>
class WindowWatch
{
public:
    explicit WindowWatch(std::function<void(Window *)> act) : m_act(std::move(act))
    {
        m_poll.setInterval(10);
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            Window *window = OpenWindowOf<Window>();
            if (!window)
                return;
            m_poll.stop();
            ++m_opened;
            m_act(window);
            if (window == OpenWindowOf<Window>())
                window->close();
        });
        m_poll.start();
    }
    int Opened() const { return m_opened; }

private:
    std::function<void(Window *)> m_act;
    QTimer m_poll;
    int m_opened = 0;
};

// The log entry editor.
using EditorWatch = WindowWatch<frmNewLog>;

// Clicks an option button where a click selects it (its circle and caption).
inline void ClickOption(QRadioButton *option)
{
    QStyleOptionButton style;
    style.initFrom(option);
    const QRect area = option->style()->subElementRect(QStyle::SE_RadioButtonClickRect, &style, option);
    QTest::mouseClick(option, Qt::LeftButton, {}, area.center());
}

// Key events as a held key produces them: the first press, then
// auto-repeated release/press pairs, then the final release, each sent to
// the control that has the focus at that moment.
inline void HoldKey(Qt::Key key, int repeats)
{
    const QString text = key == Qt::Key_Return ? QStringLiteral("\r") : QString();
    auto send = [&](QEvent::Type type, bool autoRepeat) {
        QKeyEvent event(type, key, Qt::NoModifier, text, autoRepeat);
        QApplication::sendEvent(QApplication::focusWidget(), &event);
    };
    send(QEvent::KeyPress, false);
    for (int i = 0; i < repeats; ++i) {
        send(QEvent::KeyRelease, true);
        send(QEvent::KeyPress, true);
    }
    send(QEvent::KeyRelease, false);
}

} // namespace logbooktest
