#pragma once
#include "label.h"
#include "optionbutton.h"
#include "picturebox.h"
#include <QColor>

// The common styles of the data windows, made once.
namespace ui {

inline const QColor TitleColour(0x00, 0x00, 0xC0);
inline const QColor SectionColour(0xC0, 0x00, 0x00);

// lblTitle: "Arial" 18 bold, #0000C0, transparent, sized to its caption, at
// left, 360 twips.
Label *TitleLabel(const QString &caption, QWidget *window, double left);

// A heading before an input or a list, or a label showing a patient's name:
// "Arial" 14.25 bold, #C00000, transparent.
Label *SectionLabel(const QString &caption, QWidget *parent, double left, double top, double width, double height);

// A small caption over a box: "Arial" 9.75 bold in the button-text colour,
// opaque on its container's background.
Label *FieldLabel(const QString &caption, QWidget *parent, const QColor &background, double left, double top,
                  double width, double height);

// An option button of a group, opaque on its frame's background (a button
// would otherwise fill with the lighter button colour).
OptionButton *OptionAt(const QString &caption, QWidget *frame, const QFont &font, const QColor &background, double left,
                       double top, double width, double height);

// Picture1: the window's 48 x 48 icon at 240, 240 twips on the window's
// background; it reacts to nothing.
PictureBox *WindowPicture(const QString &icon, QWidget *window, const QColor &background);

} // namespace ui
