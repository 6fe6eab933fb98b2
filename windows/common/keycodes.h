#pragma once
#include <QKeyEvent>

namespace ui {

constexpr int vbKeyReturn = 13;

// The Windows virtual-key code of a key event: Enter 13, letters 65..90,
// digits 48..57, keypad digits 96..105, F1 112 ...; 0 for keys without one.
int VirtualKeyCode(const QKeyEvent *event);

} // namespace ui
