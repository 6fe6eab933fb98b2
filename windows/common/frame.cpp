/*
 * Keeps the option buttons directly inside a group box to one tab stop and moves between them by
 * arrow keys. Show and child events lead to UpdateTabStop, which hooks the frame to each option's
 * toggled signal and key presses. An arrow press then reaches eventFilter, whose click changes the
 * selection, and the toggled signal brings control back to UpdateTabStop.
 */
#include "frame.h"
#include <QKeyEvent>

namespace ui {

Frame::Frame(const QString &caption, QWidget *parent) : QGroupBox(caption, parent) {}

void Frame::UpdateTabStop()
{
    const QList<QRadioButton *> options = findChildren<QRadioButton *>(Qt::FindDirectChildrenOnly);
    if (options.isEmpty())
        return;
    QRadioButton *stop = nullptr;
    for (QRadioButton *option : options) {
        // This method runs again and again; UniqueConnection keeps one connection per option.
        connect(option, &QAbstractButton::toggled, this, &Frame::UpdateTabStop, Qt::UniqueConnection);
        option->installEventFilter(this); // once: a second install replaces the first
        if (option->isChecked())
            stop = option;
    }
    if (!stop) {
        const QList<QRadioButton *> ordered = OptionsInTabOrder();
        if (!ordered.isEmpty())
            stop = ordered.first();
    }
    // ClickFocus takes an option out of the Tab order but still lets the mouse focus it.
    for (QRadioButton *option : options)
        option->setFocusPolicy(option == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

// The focus chain is a ring through the whole window, so the walk ends when it is back at the
// window itself.
QList<QRadioButton *> Frame::OptionsInTabOrder() const
{
    const QList<QRadioButton *> options = findChildren<QRadioButton *>(Qt::FindDirectChildrenOnly);
    QList<QRadioButton *> ordered;
    QWidget *top = window();
    for (QWidget *w = top->nextInFocusChain(); w && w != top; w = w->nextInFocusChain())
        if (auto *option = qobject_cast<QRadioButton *>(w);
            option && options.contains(option) && !ordered.contains(option))
            ordered.append(option);
    return ordered;
}

bool Frame::eventFilter(QObject *watched, QEvent *event)
{
    auto *from = qobject_cast<QRadioButton *>(watched);
    if (!from || event->type() != QEvent::KeyPress || from->parentWidget() != this)
        return QGroupBox::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    // Arrows on the keypad carry KeypadModifier and count as plain arrows; with Shift, Ctrl or Alt
    // the key goes on to the option.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    int step = 0;
    switch (key->key()) {
    case Qt::Key_Right: step = from->isRightToLeft() ? -1 : 1; break;
    case Qt::Key_Left: step = from->isRightToLeft() ? 1 : -1; break;
    case Qt::Key_Down: step = 1; break;
    case Qt::Key_Up: step = -1; break;
    default: return false;
    }
    // Moving by arrows chooses, as in every desktop toolkit's option groups,
    // so that a keyboard alone can answer the group.
    const QList<QRadioButton *> ordered = OptionsInTabOrder();
    const qsizetype at = ordered.indexOf(from);
    if (at < 0)
        return false;
    for (qsizetype n = 1; n < ordered.size(); ++n) {
        // Adding n times the size keeps the left side of % from going negative: with 3 options, at
        // = 0 and step = -1, n = 1 gives 2 and n = 2 gives 1.
        QRadioButton *to = ordered[(at + step * n + n * ordered.size()) % ordered.size()];
        if (!to->isEnabled() || !to->isVisible())
            continue;
        to->setFocus(Qt::OtherFocusReason);
        if (!to->isChecked())
            to->click();
        break;
    }
    // Taken even when no other option can be reached, so the button's own arrow handling does not
    // run as well.
    return true;
}

bool Frame::event(QEvent *event)
{
    // The base class handles the event first, then the tab stop is worked out from the resulting
    // children.
    const bool result = QGroupBox::event(event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::ChildPolished:
    case QEvent::ChildRemoved: UpdateTabStop(); break;
    default: break;
    }
    return result;
}

} // namespace ui
