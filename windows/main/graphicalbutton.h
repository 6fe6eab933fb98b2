#pragma once
#include "windows/common/controls.h"

// A command button in graphical style: its picture centred above its
// caption, the caption wrapped at word breaks and centred line by line, so
// the blanks around the words place them as they always have.
class GraphicalButton : public ui::CommandButton
{
    Q_OBJECT
public:
    GraphicalButton(const QString &caption, const QString &iconResource, int iconPixels, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
