/*
 * Holds back a button's painting while its press runs, leaving updates that were already off
 * untouched.
 */
#include "buttonpress.h"

namespace ui {

void PressWithoutRepaint(QWidget *button, const std::function<void()> &press)
{
    if (!button->updatesEnabled()) {
        press();
        return;
    }
    button->setUpdatesEnabled(false);
    press();
    button->setUpdatesEnabled(true); // schedules the update
}

} // namespace ui
