#pragma once
#include <QRadioButton>

namespace ui {

// An option button: a click anywhere on it selects it, not only on its
// circle and caption.
class OptionButton : public QRadioButton
{
    Q_OBJECT
public:
    using QRadioButton::QRadioButton;

protected:
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }
    void mousePressEvent(QMouseEvent *event) override;
};

} // namespace ui
