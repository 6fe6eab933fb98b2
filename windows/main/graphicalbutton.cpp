/*
 * Paints a push button whose picture stands above its caption, a layout made by hand around the
 * style's own bevel. The caption and icon stay stored in the base button; paintEvent takes them
 * out of the style option, has the bevel drawn empty, then places picture, words and focus frame
 * itself.
 */
#include "graphicalbutton.h"
#include <QIcon>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

GraphicalButton::GraphicalButton(const QString &caption, const QString &iconResource, int iconPixels, QWidget *parent)
    : ui::CommandButton(caption, parent)
{
    setIcon(QIcon(iconResource));
    setIconSize(QSize(iconPixels, iconPixels));
}

void GraphicalButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Kept before the option is emptied. With text or icon left in it, the style would draw them
    // as well, beneath the ones painted below.
    const QString caption = option.text;
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButtonBevel, option);

    const QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    const int textFlags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap | Qt::TextShowMnemonic;
    const QString words = caption.trimmed();
    const QRect textBounds = fontMetrics().boundingRect(contents, textFlags, words);
    const int gap = 2;
    const int blockHeight = iconSize().height() + gap + textBounds.height();
    // Centres picture and words as one block: in 80 pixels, a picture of 32, the gap of 2 and text
    // of 22 make 56, so the block starts 12 down. A block that is too tall starts at the top edge.
    int top = contents.top() + qMax(0, (contents.height() - blockHeight) / 2);
    // A pressed button shows its face shifted, as the style does for text.
    const bool down = option.state & (QStyle::State_Sunken | QStyle::State_On);
    const int shift = down ? style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this) : 0;
    top += shift;
    const int left = down ? style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this) : 0;

    const QPixmap picture = icon().pixmap(iconSize(), devicePixelRatio(), isEnabled() ? QIcon::Normal : QIcon::Disabled);
    painter.drawPixmap(QPoint(contents.left() + left + (contents.width() - iconSize().width()) / 2, top), picture);

    // The words move off the centre by half the difference between the
    // blanks before and after them.
    const qsizetype before = caption.indexOf(words);
    const qsizetype after = caption.size() - before - words.size();
    // With 9 blanks before, 24 after and a blank 4 pixels wide, this is (36 - 96) / 2 = -30.
    const int offset = (fontMetrics().horizontalAdvance(QString(before, QLatin1Char(' ')))
                        - fontMetrics().horizontalAdvance(QString(after, QLatin1Char(' '))))
                       / 2;
    const int blockWidth = qMin(textBounds.width(), contents.width());
    int blockLeft = contents.left() + (contents.width() - blockWidth) / 2 + offset;
    // Keeps the shifted words inside: contents from 5, 200 wide, with words of 150 and a shift of
    // -30 give 0, which is raised to 5. The upper bound cannot fall below the lower, since
    // blockWidth is at most the contents' width.
    blockLeft = qBound(contents.left(), blockLeft, contents.left() + contents.width() - blockWidth);
    // The + 1 is there because QRect::bottom() is the last row inside the rectangle, not the one
    // after it.
    const QRect textRect(blockLeft + left, top + iconSize().height() + gap, blockWidth,
                         contents.bottom() - (top + iconSize().height() + gap) + 1);
    painter.drawItemText(textRect, textFlags, option.palette, isEnabled(), words, QPalette::ButtonText);

    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}
