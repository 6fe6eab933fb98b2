#include "commandbutton.h"
#include "buttonpress.h"
#include <QKeyEvent>
#include <QShortcutEvent>

namespace ui {

CommandButton::CommandButton(const QString &caption, QWidget *parent) : QPushButton(caption, parent)
{
    // No button is pressed by Enter from elsewhere in the window.
    setAutoDefault(false);
    setDefault(false);
}

bool CommandButton::event(QEvent *event)
{
    if (event->type() == QEvent::Shortcut && isEnabled()) {
        auto *shortcut = static_cast<QShortcutEvent *>(event);
        if (!shortcut->isAmbiguous()) {
            setFocus(Qt::ShortcutFocusReason);
            click();
            return true;
        }
    }
    return QPushButton::event(event);
}

void CommandButton::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Once per press: a held Enter does not repeat the command.
        if (!event->isAutoRepeat())
            click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void CommandButton::mousePressEvent(QMouseEvent *event)
{
    PressWithoutRepaint(this, [this, event] { QPushButton::mousePressEvent(event); });
}

} // namespace ui
