#pragma once
#include <QColor>
#include <QWidget>

class QEventLoop;

namespace ui {

// The frame of a data window: a top-level window without an owner, fixed
// client size (twips), no minimise/maximise, the title-bar close box, default
// font Arial 9.75, deleted when it closes. Shown centred over the main window.
class DataWindow : public QWidget
{
    Q_OBJECT
public:
    DataWindow(const QString &caption, double widthTwips, double heightTwips, const QColor &background);

    // Shows the window modeless (returns at once).
    void Show();
    // Shows the window modally and returns when it has closed; input to the
    // other windows is blocked meanwhile.
    void ShowModal();

    // The window the data windows centre on.
    static void SetMainWindow(QWidget *mainWindow);
    static QWidget *MainWindow();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override; // Escape does nothing
    // Puts the focus on the first visible, enabled control in tab order.
    virtual void FocusFirstControl();

private:
    bool m_placed = false;
    QEventLoop *m_modalLoop = nullptr; // while ShowModal runs
};

// Puts every label of a window beneath the other controls of its box, as the
// forms toolkit draws them: a label never takes a click meant for a control
// it overlaps. Labels keep their order among themselves.
void LowerLabels(QWidget *window);

// Opens a new instance of a data window, modeless.
template <typename Window, typename... Args>
Window *OpenWindow(Args &&...args)
{
    auto *w = new Window(std::forward<Args>(args)...);
    w->Show();
    return w;
}

} // namespace ui
