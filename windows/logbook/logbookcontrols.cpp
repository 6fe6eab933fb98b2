/*
 * Takes passive controls out of the focus order and links the others pairwise, each to the one
 * before it, so a list of one control links nothing.
 */
#include "logbookcontrols.h"

namespace logbook {

void NeverFocus(std::initializer_list<QWidget *> controls)
{
    for (QWidget *control : controls)
        if (control)
            control->setFocusPolicy(Qt::NoFocus);
}

void NeverFocus(const QVector<ui::Label *> &labels)
{
    for (ui::Label *label : labels)
        if (label)
            label->setFocusPolicy(Qt::NoFocus);
}

void SetTabOrder(const QVector<QWidget *> &order)
{
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

} // namespace logbook
