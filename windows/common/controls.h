#pragma once
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVector>
#include <functional>

// The controls the windows are built from, with the shared behaviours.
namespace ui {

constexpr int vbKeyReturn = 13;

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
    void insertFromPaste();

private:
    int m_maxLength = 0;
    bool m_selectAllOnFocus = false;
    bool m_upperCase = false;
};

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

private:
    bool m_upperCase = false;
};

// A command button: "&" marks its access key, Enter (or Space) presses it
// when it has the focus; never a default button.
class CommandButton : public QPushButton
{
    Q_OBJECT
public:
    explicit CommandButton(const QString &caption, QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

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
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool m_autoSize = false;
};

// A frame (group box) whose option buttons form one group: selecting one
// clears the others, the group is one tab stop, arrows move within it.
class Frame : public QGroupBox
{
    Q_OBJECT
public:
    explicit Frame(const QString &caption, QWidget *parent = nullptr);
};

using OptionButton = QRadioButton;

// A picture box: a borderless image of its own size that may react to a click.
class PictureBox : public QLabel
{
    Q_OBJECT
public:
    explicit PictureBox(QWidget *parent = nullptr);
    void SetPicture(const QString &resource, int pixelSize); // an SVG rendered at that size
signals:
    void Click();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};

// A list view in details view: fixed headers and widths (twips), one
// selected row, rows read back as text and sub-items. Tag is a free text.
class ListView : public QTreeWidget
{
    Q_OBJECT
public:
    ListView(const QStringList &headers, const QVector<int> &widthsInTwips, QWidget *parent = nullptr);

    void Clear();
    // Fills the list in one pass (no repaint per row); each row is the item's
    // text followed by its sub-items. The first row is selected.
    void AddRows(const QVector<QStringList> &rows);
    int AddItem(const QString &text);                    // returns the row
    void SetSubItem(int row, int subItem, const QString &text);

    int Count() const { return topLevelItemCount(); }
    int SelectedRow() const;                             // -1 when none
    QString ItemText(int row) const;
    QString SubItem(int row, int subItem) const;
    void RemoveRow(int row);
    void SelectRow(int row);
    QString Tag;
};

// Key and focus events of a control, named as the windows' handlers are:
// KeyUp runs when a key is released in the control that has the focus then
// (auto-repeat releases ignored), KeyDown on every press including
// auto-repeat. Neither changes or swallows the key. keyCode is the Windows
// virtual-key code (Enter and keypad Enter are 13).
using KeyHandler = std::function<void(int keyCode, Qt::KeyboardModifiers shift)>;
void OnKeyUp(QWidget *control, KeyHandler handler);
void OnKeyDown(QWidget *control, KeyHandler handler);
void OnGotFocus(QWidget *control, std::function<void()> handler);
void OnLostFocus(QWidget *control, std::function<void()> handler);

// Moves the focus; returns false (and does nothing) when the control is
// disabled or hidden, as the toolkit's SetFocus fails then.
bool SetFocus(QWidget *control);

// Lets pending window events run once.
void DoEvents();

} // namespace ui
