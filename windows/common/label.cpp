/*
 * A plain-text label that reports left clicks and, with AutoSize on, refits itself when its
 * caption or font changes.
 */
#include "label.h"
#include <QMouseEvent>

namespace ui {

Label::Label(const QString &caption, QWidget *parent) : QLabel(caption, parent)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setWordWrap(true);
    setAutoFillBackground(false);
}

void Label::SetAutoSize(bool on)
{
    m_autoSize = on;
    // Wrapping is off under AutoSize, so the size follows the caption's own line breaks.
    setWordWrap(!on);
    if (on)
        adjustSize();
}

void Label::SetCaption(const QString &caption)
{
    setText(caption);
    if (m_autoSize)
        adjustSize();
}

void Label::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        event->accept();
    else
        QLabel::mousePressEvent(event);
}

void Label::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    // A release after dragging off the label is no click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit Click();
}

void Label::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (m_autoSize && event->type() == QEvent::FontChange)
        adjustSize();
}

} // namespace ui
