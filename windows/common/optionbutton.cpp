/*
 * Wraps Qt's own handling of a mouse press in PressWithoutRepaint.
 */
#include "optionbutton.h"
#include "buttonpress.h"
#include <QMouseEvent>

namespace ui {

void OptionButton::mousePressEvent(QMouseEvent *event)
{
    PressWithoutRepaint(this, [this, event] { QRadioButton::mousePressEvent(event); });
}

} // namespace ui
