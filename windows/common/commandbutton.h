#pragma once
#include <QPushButton>

namespace ui {

// A command button: "&" marks its access key, Enter (or Space) presses it
// when it has the focus; never a default button.
class CommandButton : public QPushButton
{
    Q_OBJECT
public:
    explicit CommandButton(const QString &caption, QWidget *parent = nullptr);

protected:
    bool event(QEvent *event) override; // Alt+letter clicks at once
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
};

} // namespace ui
