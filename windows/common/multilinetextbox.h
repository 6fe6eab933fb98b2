#pragma once
#include <QPlainTextEdit>

namespace ui {

// A multi-line text box (advices): Enter starts a new line, Tab leaves it.
class MultiLineTextBox : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit MultiLineTextBox(QWidget *parent = nullptr);
    QString Text() const { return toPlainText(); }
    void SetText(const QString &text) { setPlainText(text); }
    void SetUpperCaseFilter(bool on) { m_upperCase = on; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    bool m_upperCase = false;
};

} // namespace ui
