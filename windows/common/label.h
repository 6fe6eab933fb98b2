#pragma once
#include <QLabel>

namespace ui {

// A label; AutoSize makes it take the size of its caption.
class Label : public QLabel
{
    Q_OBJECT
public:
    explicit Label(const QString &caption, QWidget *parent = nullptr);
    void SetAutoSize(bool on);
    void SetCaption(const QString &caption);
    QString Caption() const { return text(); }
signals:
    void Click();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    bool m_autoSize = false;
};

} // namespace ui
