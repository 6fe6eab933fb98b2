#pragma once
#include "windows/common/commandbutton.h"

// A command button in graphical style: its picture centred above its
// caption, the caption's words wrapped at word breaks and centred line by
// line. The blanks before and after the words count as written: the words
// sit where the whole caption, blanks and all, is centred, kept inside the
// button.
class GraphicalButton : public ui::CommandButton
{
    Q_OBJECT
public:
    GraphicalButton(const QString &caption, const QString &iconResource, int iconPixels, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
