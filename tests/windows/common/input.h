#pragma once
#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>
#include <QWindow>

// Real keyboard input for the window tests: the key goes to the window and
// from there to whichever control has the focus, as a typed key does.
namespace input {

inline QString TextOf(Qt::Key key)
{
    const char ascii = QTest::keyToAscii(key);
    return ascii ? QString(QChar::fromLatin1(ascii)) : QString();
}

inline void Send(QWidget *anyControl, QEvent::Type type, Qt::Key key, Qt::KeyboardModifiers mods = {},
                 bool autoRepeat = false, QString text = QString())
{
    if (text.isNull())
        text = TextOf(key);
    qt_handleKeyEvent(anyControl->window()->windowHandle(), type, key, mods, text, autoRepeat);
    QCoreApplication::processEvents();
}

inline void Press(QWidget *w, Qt::Key key, Qt::KeyboardModifiers mods = {}, bool autoRepeat = false)
{
    Send(w, QEvent::KeyPress, key, mods, autoRepeat);
}

inline void Release(QWidget *w, Qt::Key key, Qt::KeyboardModifiers mods = {}, bool autoRepeat = false)
{
    Send(w, QEvent::KeyRelease, key, mods, autoRepeat);
}

// Press and release, with the modifier keys going down first, as typed.
inline void Click(QWidget *w, Qt::Key key, Qt::KeyboardModifiers mods = {})
{
    QTest::keyClick(w->window()->windowHandle(), key, mods);
}

inline void Type(QWidget *w, const QString &text)
{
    for (const QChar c : text) {
        const Qt::Key key = c.unicode() < 128 ? QTest::asciiToKey(char(c.unicode())) : Qt::Key_unknown;
        Send(w, QEvent::KeyPress, key, {}, false, QString(c));
        Send(w, QEvent::KeyRelease, key, {}, false, QString(c));
    }
}

// Clicks the control's window at the control's centre: whatever the
// window's hit test finds there gets the click, as with the mouse.
inline void ClickAt(QWidget *control)
{
    QWidget *window = control->window();
    const QPoint point = control->mapTo(window, control->rect().center());
    QWidget *target = window->childAt(point);
    if (!target)
        target = window;
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(window, point));
}

// Makes a control at the bottom of its window's column of controls.
template <typename Control, typename... Args>
Control *Add(QWidget *window, Args &&...args)
{
    auto *control = new Control(std::forward<Args>(args)..., window);
    auto *layout = qobject_cast<QBoxLayout *>(window->layout());
    if (!layout)
        layout = new QVBoxLayout(window);
    layout->addWidget(control);
    return control;
}

// Shows a window and waits until it has the activation (key input goes there).
inline bool ShowActive(QWidget *window)
{
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

} // namespace input
