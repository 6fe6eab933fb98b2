#pragma once
#include "application.h"
#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QAbstractTableModel>
#include <QTreeView>
#include <QVector>
#include <functional>
#include <memory>

namespace engine {
class Recordset;
}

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

// A command button: "&" marks its access key, Enter (or Space) presses it
// when it has the focus; never a default button.
class CommandButton : public QPushButton
{
    Q_OBJECT
public:
    explicit CommandButton(const QString &caption, QWidget *parent = nullptr);

protected:
    bool event(QEvent *event) override;           // Alt+letter clicks at once
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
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
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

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

// A picture box: a borderless image of its own size that may react to a click.
class PictureBox : public QLabel
{
    Q_OBJECT
public:
    explicit PictureBox(QWidget *parent = nullptr);
    void SetPicture(const QString &resource, int pixelSize); // an SVG rendered at that size
    void SetPicture(const QString &resource, const QSize &pixelSize);
signals:
    void Click();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

// The program's pictures (SVG resources).
namespace icons {
inline constexpr const char *Patient = ":/icons/patient.svg";   // head and shoulders before a page
inline constexpr const char *Search = ":/icons/search.svg";     // magnifying glass
inline constexpr const char *LogBook = ":/icons/logbook.svg";   // closed blue notebook
inline constexpr const char *NewLog = ":/icons/newlog.svg";     // blue book, green plus
inline constexpr const char *Cash = ":/icons/cash.svg";         // grey clock face
inline constexpr const char *Exit = ":/icons/exit.svg";         // orange power symbol
inline constexpr const char *Logo = ":/icons/logo.svg";         // the program's logo, 58 x 57
} // namespace icons

// Renders an SVG resource into a transparent pixmap of that size (sharp on
// high-dpi screens). A square size keeps a non-square picture's proportions.
QPixmap RenderSvg(const QString &resource, int pixelSize);
QPixmap RenderSvg(const QString &resource, const QSize &pixelSize);

// The rows a list shows, asked for one cell at a time: a list over a
// query's result formats a cell only when it is shown, and keeps the result
// as the only copy of its rows.
class ListRows
{
public:
    virtual ~ListRows() = default;
    virtual int RowCount() const = 0;
    virtual QString Text(int row, int column) const = 0;
};

// The rows of a recordset; each column's text is a function of the
// recordset and the row.
class RecordsetRows : public ListRows
{
public:
    using Cell = std::function<QString(const engine::Recordset &rs, int row)>;
    RecordsetRows(std::unique_ptr<engine::Recordset> rs, QVector<Cell> columns);
    ~RecordsetRows() override;
    int RowCount() const override;
    QString Text(int row, int column) const override;
    // The list cell of a field (text::CellText).
    static Cell FieldText(int field);

private:
    std::unique_ptr<engine::Recordset> m_rs;
    QVector<Cell> m_columns;
};

class ListModel;

// A list view in details view: fixed headers and widths (twips), one
// selected row, rows read back as text and sub-items. Tag is a free text.
// The rows live in a model; only the rows on screen are ever formatted.
class ListView : public QTreeView
{
    Q_OBJECT
public:
    ListView(const QStringList &headers, const QVector<int> &widthsInTwips, QWidget *parent = nullptr);

    void Clear();
    // Fills the list in one pass (no repaint per row); each row is the item's
    // text followed by its sub-items. The first row is selected.
    void AddRows(const QVector<QStringList> &rows);
    // Shows these rows in place of the list's rows; the first is selected.
    void SetRows(std::shared_ptr<const ListRows> rows);
    int AddItem(const QString &text);                    // returns the row
    void SetSubItem(int row, int subItem, const QString &text);

    int Count() const;
    int SelectedRow() const;                             // -1 when none
    QString ItemText(int row) const;
    QString SubItem(int row, int subItem) const;
    void RemoveRow(int row);
    void SelectRow(int row);
    QString Tag;

    int columnCount() const;
    QString HeaderText(int column) const;
    QRect RowRect(int row) const;                        // in the viewport; empty when off the list

private:
    void SelectFirstIfNone(bool wasEmpty);
    ListModel *m_model;
};

// Key and focus events of a control, named as the windows' handlers are:
// KeyUp runs when a key is released in the control that has the focus then
// (auto-repeat releases ignored), KeyDown on every press including
// auto-repeat. Neither changes or swallows the key. keyCode is the Windows
// virtual-key code (Enter and keypad Enter are 13).
// Several handlers may be installed on one control; they run in the order
// they were installed, each through RunHandler: a failure in one is shown
// and ends there, and the others still run. GotFocus and LostFocus leave out the focus that only
// goes away and comes back with its window's activation or a popup menu.
using KeyHandler = std::function<void(int keyCode, Qt::KeyboardModifiers shift)>;
void OnKeyUp(QWidget *control, KeyHandler handler);
void OnKeyDown(QWidget *control, KeyHandler handler);
void OnGotFocus(QWidget *control, std::function<void()> handler);
void OnLostFocus(QWidget *control, std::function<void()> handler);

// The Windows virtual-key code of a key event: Enter 13, letters 65..90,
// digits 48..57, keypad digits 96..105, F1 112 ...; 0 for keys without one.
int VirtualKeyCode(const QKeyEvent *event);

// Control arrays: the members share one handler, which gets the index.
using IndexedKeyHandler = std::function<void(int index, int keyCode, Qt::KeyboardModifiers shift)>;
template <typename Control>
void OnKeyUp(const QVector<Control *> &controls, IndexedKeyHandler handler)
{
    for (int i = 0; i < controls.size(); ++i)
        OnKeyUp(controls[i], [handler, i](int keyCode, Qt::KeyboardModifiers shift) { handler(i, keyCode, shift); });
}
template <typename Control>
void OnKeyDown(const QVector<Control *> &controls, IndexedKeyHandler handler)
{
    for (int i = 0; i < controls.size(); ++i)
        OnKeyDown(controls[i], [handler, i](int keyCode, Qt::KeyboardModifiers shift) { handler(i, keyCode, shift); });
}
// ConnectArray(cmdCommands, &QPushButton::clicked, [this](int index) { cmdCommands_Click(index); });
template <typename Control, typename Signal, typename Handler>
void ConnectArray(const QVector<Control *> &controls, Signal signal, Handler handler)
{
    for (int i = 0; i < controls.size(); ++i)
        Connect(controls[i], signal, controls[i], [handler, i] { handler(i); });
}

// Moves the focus; returns false (and does nothing) when the control is
// disabled or hidden, as the toolkit's SetFocus fails then.
bool SetFocus(QWidget *control);

// Lets pending window events run once.
void DoEvents();

} // namespace ui
