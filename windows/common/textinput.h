#pragma once
#include <QKeyEvent>
#include <QString>

namespace ui {

// What the text boxes share about typed text.

// Cuts a text to at most room UTF-16 units without splitting a character
// that needs two of them (an emoji, say).
QString FitTo(QString text, int room);

// What a text box would insert for this key (the rule of Qt's own input
// controls): printable text not typed with Ctrl or Ctrl+Shift.
bool IsTypedText(const QKeyEvent *event);

// Each character becomes its upper-case form in the current locale.
QString UpperCased(const QString &text);

// The same key with other text.
QKeyEvent WithText(const QKeyEvent *event, const QString &text);

// Alt with a key that types, which no control took as its access key: X11
// would type the letter; the boxes type nothing, as on the program's first
// platform. AltGr comes without Alt (or with Ctrl) and still types.
bool IsUnownedAltKey(const QKeyEvent *event);

} // namespace ui
