#pragma once
#include <QClipboard>
#include <QLineEdit>

namespace ui {

// A single-line text box. The typing limit (the box's MaxLength) limits
// typing and pasting only: text set by the program (setText) is never cut,
// as QLineEdit's own maxLength would. Select-all on focus and the upper-case
// filter are switched on per box. Tag is a free hidden text.
class TextBox : public QLineEdit
{
    Q_OBJECT
public:
    explicit TextBox(QWidget *parent = nullptr);
    void SetTypingLimit(int characters); // 0: no limit
    int TypingLimit() const { return m_typingLimit; }
    void SetSelectAllOnFocus(bool on) { m_selectAllOnFocus = on; }
    void SetUpperCaseFilter(bool on) { m_upperCase = on; }
    QString Tag;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    // Pastes the clipboard's text, cut to the room the typing limit leaves.
    void insertFromPaste(QClipboard::Mode mode = QClipboard::Clipboard);

private:
    int Room() const; // characters the typing limit still allows
    int m_typingLimit = 0;
    bool m_selectAllOnFocus = false;
    bool m_upperCase = false;
    bool m_focusClick = false; // the mouse press that gave the focus is still down
};

} // namespace ui
