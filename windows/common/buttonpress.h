#pragma once
#include <QWidget>
#include <functional>

namespace ui {

// A button's press, its sunken look painted with the window's next update.
// The toolkit repaints a pressed button at once, and a repaint at once paints
// everything else the window has pending too (a list reloaded a moment ago),
// a second time when its update comes; the user sees the press as before,
// since the update runs before the mouse is released.
void PressWithoutRepaint(QWidget *button, const std::function<void()> &press);

} // namespace ui
