/*
 * Builds the labels, icons and option buttons that windows have in common. Each function makes a
 * child of the widget it is given, so Qt deletes it with that parent. It then sets fonts, colours
 * and a place in twips and returns the control.
 */
#include "styles.h"
#include "twips.h"

namespace ui {

Label *TitleLabel(const QString &caption, QWidget *window, double left)
{
    auto *label = new Label(caption, window);
    label->setFont(Arial(18, true));
    SetTextColour(label, TitleColour);
    SetTransparent(label);
    label->move(Px(left), Px(360));
    label->SetAutoSize(true);
    return label;
}

Label *SectionLabel(const QString &caption, QWidget *parent, double left, double top, double width, double height)
{
    auto *label = new Label(caption, parent);
    label->setFont(Arial(14.25, true));
    SetTextColour(label, SectionColour);
    SetTransparent(label);
    Place(label, left, top, width, height);
    return label;
}

Label *FieldLabel(const QString &caption, QWidget *parent, const QColor &background, double left, double top,
                  double width, double height)
{
    auto *label = new Label(caption, parent);
    label->setFont(Arial(9.75, true));
    SetTextColour(label, label->palette().color(QPalette::ButtonText));
    SetBackground(label, background);
    Place(label, left, top, width, height);
    return label;
}

PictureBox *WindowPicture(const QString &icon, QWidget *window, const QColor &background)
{
    auto *picture = new PictureBox(window);
    Place(picture, 240, 240, 720, 720);
    // Comes after Place because it resizes the box to the picture: at 120 dpi, 720 twips are 60
    // pixels, but the box ends at no more than 48.
    picture->SetPicture(icon, 48);
    SetBackground(picture, background);
    return picture;
}

OptionButton *OptionAt(const QString &caption, QWidget *frame, const QFont &font, const QColor &background, double left,
                       double top, double width, double height)
{
    auto *option = new OptionButton(caption, frame);
    option->setFont(font);
    // SetBackground changes the palette's Window colour only, so the button has to fill with that
    // role.
    option->setBackgroundRole(QPalette::Window);
    SetBackground(option, background);
    Place(option, left, top, width, height);
    return option;
}

} // namespace ui
