#pragma once
#include "application.h"
#include "keycodes.h"
#include <QFocusEvent>
#include <QVector>
#include <QWidget>
#include <functional>

namespace ui {

// Key and focus events of a control, named as the windows' handlers are:
// KeyUp runs when a key is released in the control that has the focus then
// (auto-repeat releases ignored), KeyDown on every press including
// auto-repeat. Neither changes or swallows the key. keyCode is the Windows
// virtual-key code (Enter and keypad Enter are 13).
// Several handlers may be installed on one control; they run in the order
// they were installed, each through RunHandler: a failure in one is shown
// and ends there, and the others still run. GotFocus and LostFocus leave out the focus that only
// goes away and comes back with its window's activation or a popup menu.
using KeyHandler = std::function<void(int keyCode, Qt::KeyboardModifiers shift)>;
void OnKeyUp(QWidget *control, KeyHandler handler);
void OnKeyDown(QWidget *control, KeyHandler handler);
void OnGotFocus(QWidget *control, std::function<void()> handler);
void OnLostFocus(QWidget *control, std::function<void()> handler);

// Control arrays: the members share one handler, which gets the index.
using IndexedKeyHandler = std::function<void(int index, int keyCode, Qt::KeyboardModifiers shift)>;
template <typename Control>
void OnKeyUp(const QVector<Control *> &controls, IndexedKeyHandler handler)
{
    for (int i = 0; i < controls.size(); ++i)
        OnKeyUp(controls[i], [handler, i](int keyCode, Qt::KeyboardModifiers shift) { handler(i, keyCode, shift); });
}
template <typename Control>
void OnKeyDown(const QVector<Control *> &controls, IndexedKeyHandler handler)
{
    for (int i = 0; i < controls.size(); ++i)
        OnKeyDown(controls[i], [handler, i](int keyCode, Qt::KeyboardModifiers shift) { handler(i, keyCode, shift); });
}
// ConnectArray(cmdCommands, &QPushButton::clicked, [this](int index) { cmdCommands_Click(index); });
template <typename Control, typename Signal, typename Handler>
void ConnectArray(const QVector<Control *> &controls, Signal signal, Handler handler)
{
    for (int i = 0; i < controls.size(); ++i)
        Connect(controls[i], signal, controls[i], [handler, i] { handler(i); });
}

// Moves the focus; returns false (and does nothing) when the control is
// disabled or hidden, as the toolkit's SetFocus fails then.
bool SetFocus(QWidget *control);

// Lets pending window events run once.
void DoEvents();

// For a control that watches its own focus: whether a focus-in is a new
// GotFocus, after NoteFocusOut saw it leave.
void NoteFocusOut(QWidget *control, const QFocusEvent *event);
bool IsGotFocus(const QWidget *control, const QFocusEvent *event);

} // namespace ui
