/*
 * Shows a rendered SVG at the widget's own size and turns a left press and release on it into
 * Click.
 */
#include "picturebox.h"
#include "pictures.h"
#include <QMouseEvent>

namespace ui {

PictureBox::PictureBox(QWidget *parent) : QLabel(parent)
{
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void PictureBox::SetPicture(const QString &resource, int pixelSize)
{
    const QPixmap picture = RenderSvg(resource, pixelSize);
    setPixmap(picture);
    resize(picture.deviceIndependentSize().toSize());
}

void PictureBox::SetPicture(const QString &resource, const QSize &pixelSize)
{
    setPixmap(RenderSvg(resource, pixelSize));
    resize(pixelSize);
}

void PictureBox::mousePressEvent(QMouseEvent *event)
{
    // Qt sends the release to the widget that accepted the press; a plain label would let it pass
    // to the parent.
    if (event->button() == Qt::LeftButton)
        event->accept();
    else
        QLabel::mousePressEvent(event);
}

void PictureBox::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    // Letting go outside the picture cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit Click();
}

} // namespace ui
