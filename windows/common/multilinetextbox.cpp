/*
 * Upper-cases text on its way into a plain-text editor, whether it comes from keys or from an
 * input method. Both handlers put the changed text into a new event, hand that to the base class
 * and copy its accepted state back to the original event.
 */
#include "multilinetextbox.h"
#include "textinput.h"
#include <QInputMethodEvent>
#include <QKeyEvent>

namespace ui {

MultiLineTextBox::MultiLineTextBox(QWidget *parent) : QPlainTextEdit(parent)
{
    setTabChangesFocus(true);
    setAcceptDrops(false);
}

void MultiLineTextBox::keyPressEvent(QKeyEvent *event)
{
    if (IsUnownedAltKey(event)) {
        // Ignored rather than swallowed, so that Qt can offer the key to the parent widget.
        event->ignore();
        return;
    }
    if (m_upperCase && !isReadOnly() && IsTypedText(event)) {
        const QString typed = UpperCased(event->text());
        if (typed != event->text()) {
            QKeyEvent changed = WithText(event, typed);
            QPlainTextEdit::keyPressEvent(&changed);
            event->setAccepted(changed.isAccepted());
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

void MultiLineTextBox::inputMethodEvent(QInputMethodEvent *event)
{
    if (!m_upperCase || event->commitString().isEmpty()) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    QInputMethodEvent changed(event->preeditString(), event->attributes());
    changed.setCommitString(UpperCased(event->commitString()), event->replacementStart(), event->replacementLength());
    QPlainTextEdit::inputMethodEvent(&changed);
    event->setAccepted(changed.isAccepted());
}

} // namespace ui
