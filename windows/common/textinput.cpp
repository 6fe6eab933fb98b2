/*
 * Holds the text rules behind the boxes' key and input-method handlers: what counts as typed, how
 * it is upper-cased and how it is cut to fit. The functions leave the event they are given
 * unaltered. A handler that changes the text sends on a new event from WithText.
 */
#include "textinput.h"
#include <QLocale>

namespace ui {

QString FitTo(QString text, int room)
{
    if (room <= 0)
        return {};
    if (text.size() > room) {
        text.truncate(room);
        // With room 2, a letter and an emoji are cut to the letter and the emoji's first half,
        // which goes too.
        if (text.back().isHighSurrogate())
            text.chop(1);
    }
    return text;
}

bool IsTypedText(const QKeyEvent *event)
{
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    const QChar c = text.at(0);
    // Tested before the modifiers, so a format character counts even when typed with Ctrl+Shift.
    if (c.category() == QChar::Other_Format)
        return true;
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::ControlModifier || mods == (Qt::ShiftModifier | Qt::ControlModifier))
        return false;
    return c.isPrint() || c.category() == QChar::Other_PrivateUse
           || (c.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate());
}

QString UpperCased(const QString &text)
{
    const QLocale locale;
    QString result = text;
    for (qsizetype i = 0; i < result.size(); ++i) {
        const QChar c = result.at(i);
        if (c.isSurrogate())
            continue;
        // A letter whose upper-case form is not a single letter (ß) stays.
        const QString upper = locale.toUpper(QString(c));
        // One unit replaces one, so the length and the index stay valid.
        if (upper.size() == 1 && !upper.at(0).isSurrogate())
            result[i] = upper.at(0);
    }
    return result;
}

QKeyEvent WithText(const QKeyEvent *event, const QString &text)
{
    return QKeyEvent(event->type(), event->key(), event->modifiers(), event->nativeScanCode(), event->nativeVirtualKey(),
                     event->nativeModifiers(), text, event->isAutoRepeat(), quint16(event->count()), event->device());
}

bool IsUnownedAltKey(const QKeyEvent *event)
{
    const Qt::KeyboardModifiers mods = event->modifiers();
    return (mods & Qt::AltModifier) && !(mods & (Qt::ControlModifier | Qt::MetaModifier)) && !event->text().isEmpty()
           && event->text().front().isPrint();
}

} // namespace ui
