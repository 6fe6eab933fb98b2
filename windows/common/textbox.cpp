/*
 * Filters what a user puts into a single-line box: typed text, pastes, the menu's Paste, the
 * middle button and input methods pass through Room and FitTo before QLineEdit inserts the text.
 * Typed and input-method text is also upper-cased when that filter is on; pasted text is not.
 * Focus and mouse handlers share m_focusClick, which keeps the whole text selected from the click
 * that gives the focus until the button is released.
 */
#include "textbox.h"
#include "events.h"
#include "textinput.h"
#include <QAction>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMouseEvent>
#include <limits>

namespace ui {

TextBox::TextBox(QWidget *parent) : QLineEdit(parent)
{
    // Like the original boxes, no drop target: text arrives by typing or pasting.
    setAcceptDrops(false);
}

void TextBox::SetTypingLimit(int characters)
{
    // A negative limit becomes 0, which Room reads as no limit.
    m_typingLimit = qMax(0, characters);
}

int TextBox::Room() const
{
    if (m_typingLimit <= 0)
        return std::numeric_limits<int>::max();
    // The selection counts as room because new text replaces it: limit 10 with 8 characters, 3 of
    // them selected, leaves 10 - (8 - 3) = 5. Text set by the program may exceed the limit and
    // make this negative, which FitTo treats like 0.
    return m_typingLimit - int(text().size() - selectedText().size());
}

void TextBox::keyPressEvent(QKeyEvent *event)
{
    if (IsUnownedAltKey(event)) {
        event->ignore();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        // Taken over here because QLineEdit's own paste does not know the typing limit.
        if (!isReadOnly())
            insertFromPaste();
        event->accept();
        return;
    }
    if (!isReadOnly() && IsTypedText(event)) {
        QString typed = m_upperCase ? UpperCased(event->text()) : event->text();
        const int room = Room();
        if (room <= 0) {
            // Accepted though nothing is typed, so a full box swallows the key.
            event->accept();
            return;
        }
        typed = FitTo(typed, room);
        if (typed != event->text()) {
            QKeyEvent changed = WithText(event, typed);
            QLineEdit::keyPressEvent(&changed);
            event->setAccepted(changed.isAccepted());
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void TextBox::insertFromPaste(QClipboard::Mode mode)
{
    if (isReadOnly())
        return;
    const QString clip = QGuiApplication::clipboard()->text(mode);
    // An empty clipboard still goes on when text is selected, as insert then deletes the
    // selection.
    if (clip.isEmpty() && !hasSelectedText())
        return;
    insert(FitTo(clip, Room()));
}

void TextBox::focusInEvent(QFocusEvent *event)
{
    const bool gotFocus = IsGotFocus(this, event);
    const Qt::FocusReason reason = event->reason();
    if (!m_selectAllOnFocus
        && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason)) {
        // Qt selects everything when tabbed into; a box without select-all
        // keeps its caret instead.
        QFocusEvent plain(QEvent::FocusIn, Qt::OtherFocusReason);
        QLineEdit::focusInEvent(&plain);
    } else {
        QLineEdit::focusInEvent(event);
    }
    if (m_selectAllOnFocus && gotFocus) {
        if (text().isEmpty())
            setCursorPosition(0);
        else
            setSelection(0, int(text().size()));
        // The click that brought the focus would put the caret under the mouse.
        m_focusClick = reason == Qt::MouseFocusReason;
    }
}

void TextBox::focusOutEvent(QFocusEvent *event)
{
    NoteFocusOut(this, event);
    m_focusClick = false;
    QLineEdit::focusOutEvent(event);
}

void TextBox::mousePressEvent(QMouseEvent *event)
{
    QLineEdit::mousePressEvent(event);
    // The base class has just put the caret at the mouse and dropped the selection made on focus.
    if (m_focusClick && !text().isEmpty())
        setSelection(0, int(text().size()));
}

void TextBox::mouseMoveEvent(QMouseEvent *event)
{
    if (m_focusClick) {
        // Dragging before the release would shrink the selection to a part.
        event->accept();
        return;
    }
    QLineEdit::mouseMoveEvent(event);
}

void TextBox::mouseReleaseEvent(QMouseEvent *event)
{
    m_focusClick = false;
    if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        if (!isReadOnly()) {
            // Without this the paste would replace the selected text instead of going in at the
            // caret.
            deselect();
            insertFromPaste(QClipboard::Selection);
        }
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void TextBox::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu();
    // The menu's Paste goes through the same length limit as Ctrl+V.
    const QString pasteText = QCoreApplication::translate("QLineEdit", "&Paste");
    for (QAction *action : menu->actions()) {
        if (action->objectName() == QLatin1String("edit-paste") || action->text().section('\t', 0, 0) == pasteText) {
            // Qt's own handler has to go, or one click would paste twice, once without the limit.
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, this, [this] { insertFromPaste(); });
            break;
        }
    }
    // popup returns at once, so the menu has to delete itself.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void TextBox::inputMethodEvent(QInputMethodEvent *event)
{
    QString commit = event->commitString();
    if (commit.isEmpty() || isReadOnly()) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    if (m_upperCase)
        commit = UpperCased(commit);
    commit = FitTo(commit, Room());
    QInputMethodEvent changed(event->preeditString(), event->attributes());
    changed.setCommitString(commit, event->replacementStart(), event->replacementLength());
    QLineEdit::inputMethodEvent(&changed);
    event->setAccepted(changed.isAccepted());
}

} // namespace ui
