#pragma once
#include <QApplication>
#include <QFont>
#include <QHash>
#include <QPainter>
#include <QStaticText>
#include <QStyledItemDelegate>

namespace ui {

// Draws a cell of one line as the style would, with the painter's own
// elided text in place of the text layout the style builds for every cell:
// a list repaints its rows whenever its window is activated or its result
// reloaded. The current row's focus frame is drawn as the style draws it,
// and a text of several lines in a row of one line as the style cuts it.
// Anything else (more lines shown, an icon) goes to the style.
class ListCellDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        QStringList lines;
        if ((opt.features & ~QStyleOptionViewItem::HasDisplay) || !Lines(opt, lines)) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const QWidget *widget = opt.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        painter->save();
        painter->setClipRect(opt.rect);
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
        QPalette::ColorGroup group = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        if (group == QPalette::Normal && !(opt.state & QStyle::State_Active))
            group = QPalette::Inactive;
        painter->setPen(
            opt.palette.color(group, opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        painter->setFont(opt.font);
        const QRect textRect = TextRect(opt);
        const Qt::Alignment alignment = QStyle::visualAlignment(opt.direction, opt.displayAlignment);
        const auto plain = [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x0300; };
        if (lines.isEmpty()
            && (opt.direction != Qt::LeftToRight || (alignment & ~Qt::AlignAbsolute) != (Qt::AlignLeft | Qt::AlignVCenter)
                || !std::all_of(opt.text.cbegin(), opt.text.cend(), plain))) {
            painter->drawText(textRect, int(alignment) | Qt::TextSingleLine, Elided(opt, opt.text, textRect.width()));
        } else {
            if (lines.isEmpty())
                lines << Elided(opt, opt.text, textRect.width());
            // The lines centred as a block, as the style's layout puts them.
            const QFontMetricsF metrics(opt.font);
            const qreal line = metrics.ascent() + metrics.descent();
            qreal top = textRect.top() + (textRect.height() - lines.size() * line) / 2;
            for (const QString &text : std::as_const(lines)) {
                painter->drawStaticText(QPointF(textRect.left(), top), Static(text));
                top += line;
            }
        }
        if (opt.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect frame;
            frame.QStyleOption::operator=(opt);
            frame.rect = style->subElementRect(QStyle::SE_ItemViewItemFocusRect, &opt, widget);
            frame.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
            const QPalette::ColorGroup back = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
            frame.backgroundColor =
                opt.palette.color(back, opt.state & QStyle::State_Selected ? QPalette::Highlight : QPalette::Window);
            style->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, painter, widget);
        }
        painter->restore();
    }

private:
    // Makes the cell's text what the style would show of a text of several
    // lines: in a row one line high its first line and an ellipsis ("\r"
    // before a line feed kept, as the style keeps it); in a row that holds
    // them all, each line (in lines). False when the style must draw it: some
    // lines cut, breaks other than line feeds, letters other than Latin (the
    // style's layout places those a pixel apart).
    bool Lines(QStyleOptionViewItem &opt, QStringList &lines) const
    {
        QList<QStringView> parts;
        qsizetype start = 0;
        for (qsizetype i = 0; i < opt.text.size(); ++i) {
            const QChar c = opt.text.at(i);
            if (c == u'\n' || c == QChar::LineSeparator) {
                parts << QStringView(opt.text).mid(start, i - start);
                start = i + 1;
            } else if (c == QChar::ParagraphSeparator
                       || (c == u'\r'
                           && (i + 1 == opt.text.size()
                               || (opt.text.at(i + 1) != u'\n' && opt.text.at(i + 1) != QChar::LineSeparator)))) {
                return false;
            }
        }
        if (parts.isEmpty())
            return true;
        parts << QStringView(opt.text).mid(start);
        if (std::any_of(opt.text.cbegin(), opt.text.cend(),
                        [](QChar c) { return c.unicode() >= 0x0300 && c != QChar::LineSeparator; })
            || opt.direction != Qt::LeftToRight || opt.displayAlignment != (Qt::AlignLeft | Qt::AlignVCenter))
            return false;
        const QFontMetricsF metrics(opt.font);
        const qreal line = metrics.ascent() + metrics.descent();
        if (2 * line > opt.rect.height()) {
            const QStringView first = parts.constFirst();
            opt.text = (first.endsWith(u'\r') ? first.chopped(1) : first).toString() + QChar(0x2026);
            return true;
        }
        if (parts.size() * line > opt.rect.height())
            return false;
        const int width = TextRect(opt).width();
        for (QStringView part : std::as_const(parts)) {
            // The style's layout gives a carriage return no width.
            lines << (part.endsWith(u'\r') ? part.chopped(1) : part).toString();
            if (Elided(opt, lines.constLast(), width) != lines.constLast())
                return false;
        }
        return true;
    }

    static QRect TextRect(const QStyleOptionViewItem &opt)
    {
        const QWidget *widget = opt.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        return opt.rect.adjusted(margin, 0, -margin, 0);
    }

    // A cell's text cut to its width, kept: the same cells are drawn again at
    // every repaint, and measuring them is most of a cell's cost.
    QString Elided(const QStyleOptionViewItem &opt, const QString &text, int width) const
    {
        if (opt.font != m_font || opt.textElideMode != m_mode) {
            m_elided.clear();
            m_static.clear();
            m_font = opt.font;
            m_mode = opt.textElideMode;
        }
        const auto key = qMakePair(text, width);
        const auto found = m_elided.constFind(key);
        if (found != m_elided.cend())
            return *found;
        if (m_elided.size() >= 4096)
            m_elided.clear();
        return *m_elided.insert(key, opt.fontMetrics.elidedText(text, opt.textElideMode, width));
    }

    // A text laid out once for drawing (the font is the cells' own, which
    // Elided watches).
    const QStaticText &Static(const QString &text) const
    {
        auto found = m_static.find(text);
        if (found == m_static.end()) {
            if (m_static.size() >= 4096)
                m_static.clear();
            QStaticText laidOut(text);
            laidOut.setTextFormat(Qt::PlainText);
            found = m_static.insert(text, laidOut);
        }
        return *found;
    }

    mutable QHash<QPair<QString, int>, QString> m_elided;
    mutable QHash<QString, QStaticText> m_static;
    mutable QFont m_font;
    mutable Qt::TextElideMode m_mode = Qt::ElideRight;
};

} // namespace ui
