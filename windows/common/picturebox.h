#pragma once
#include <QLabel>

namespace ui {

// A picture box: a borderless image of its own size that may react to a click.
class PictureBox : public QLabel
{
    Q_OBJECT
public:
    explicit PictureBox(QWidget *parent = nullptr);
    void SetPicture(const QString &resource, int pixelSize); // an SVG rendered at that size
    void SetPicture(const QString &resource, const QSize &pixelSize);
signals:
    void Click();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

} // namespace ui
