#pragma once
#include <QClipboard>
#include <QLineEdit>

namespace ui {

// A single-line text box. MaxLength limits typing and pasting only: text set
// by the program (setText) is never cut. Select-all on focus and the
// upper-case filter are switched on per box. Tag is a free hidden text.
class TextBox : public QLineEdit
{
    Q_OBJECT
public:
    explicit TextBox(QWidget *parent = nullptr);
    void SetMaxLength(int characters);           // 0: no limit
    int MaxLength() const { return m_maxLength; }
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
    // Pastes the clipboard's text, cut to the room MaxLength leaves.
    void insertFromPaste(QClipboard::Mode mode = QClipboard::Clipboard);

private:
    int Room() const;                            // characters MaxLength still allows
    int m_maxLength = 0;
    bool m_selectAllOnFocus = false;
    bool m_upperCase = false;
    bool m_focusClick = false;                   // the mouse press that gave the focus is still down
};

} // namespace ui
