#pragma once
#include <QColor>
#include <QFont>
#include <QRect>

class QWidget;

// Geometry is given in twips (1/1440 inch): 15 twips a pixel at 96 dpi,
// scaled with the primary screen's logical dpi.
namespace ui {

int Px(double twips);     // twips -> pixels (rounded)
double Twips(int pixels); // pixels -> twips
QRect TwipsRect(double left, double top, double width, double height);

// Places a control at left, top, width x height twips inside its parent.
void Place(QWidget *control, double left, double top, double width, double height);

// Fonts by name and point size ("Arial" through fontconfig's metric-compatible
// substitute; "Arial Black" and "MS Sans Serif" fall back to the nearest face).
QFont Arial(double points, bool bold = false);
QFont ArialBlack(double points);
QFont MsSansSerif(double points);

// Colours as #RRGGBB.
void SetBackground(QWidget *control, const QColor &colour); // opaque
void SetTextColour(QWidget *control, const QColor &colour);
void SetTransparent(QWidget *control); // shows its container

} // namespace ui
