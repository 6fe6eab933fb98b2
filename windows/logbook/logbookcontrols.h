#pragma once
#include "windows/common/label.h"
#include <QVector>
#include <initializer_list>

// The focus set-up that the log book and the log entry editor share.
namespace logbook {

// Controls that never take the focus (labels, pictures, frames); null entries are skipped.
void NeverFocus(std::initializer_list<QWidget *> controls);
void NeverFocus(const QVector<ui::Label *> &labels);

// Tab and Shift+Tab follow this order.
void SetTabOrder(const QVector<QWidget *> &order);

} // namespace logbook
