#pragma once
#include <QGroupBox>
#include <QList>
#include <QRadioButton>

namespace ui {

// A frame (group box) whose option buttons form one group: selecting one
// clears the others, the group is one tab stop, arrows move within it.
class Frame : public QGroupBox
{
    Q_OBJECT
public:
    explicit Frame(const QString &caption, QWidget *parent = nullptr);

    // Makes the group's one tab stop the selected option, or the first in
    // tab order while none is selected. Runs on show and on every change of
    // selection; call it after changing the tab order of a shown window.
    void UpdateTabStop();

protected:
    bool event(QEvent *event) override;
    // The arrows move to the next (Right, Down) or previous (Left, Up)
    // option in tab order, round the group, and select it.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QList<QRadioButton *> OptionsInTabOrder() const;
};

} // namespace ui
