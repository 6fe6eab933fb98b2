#include "datawindow.h"
#include "label.h"
#include "twips.h"
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>

namespace ui {

namespace {
QPointer<QWidget> &TheMainWindow()
{
    static QPointer<QWidget> window;
    return window;
}
} // namespace

void LowerLabels(QWidget *window)
{
    // Lowered from the last made to the first, so that among themselves the
    // labels stay in the order they were made.
    const QList<Label *> labels = window->findChildren<Label *>();
    for (auto label = labels.crbegin(); label != labels.crend(); ++label)
        (*label)->lower();
}

DataWindow::DataWindow(const QString &caption, double widthTwips, double heightTwips, const QColor &background)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                           | Qt::WindowCloseButtonHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(caption);
    setFixedSize(Px(widthTwips), Px(heightTwips));
    SetBackground(this, background);
    setFont(Arial(9.75));
}

void DataWindow::SetMainWindow(QWidget *mainWindow)
{
    TheMainWindow() = mainWindow;
}

QWidget *DataWindow::MainWindow()
{
    return TheMainWindow();
}

void DataWindow::Show()
{
    show();
    raise();
    activateWindow();
}

void DataWindow::ShowModal()
{
    QPointer<DataWindow> self(this);
    QEventLoop loop;
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    setWindowModality(Qt::ApplicationModal);
    Show();
    if (!self)
        return;
    m_modalLoop = &loop;
    const bool deleteOnClose = testAttribute(Qt::WA_DeleteOnClose); // closing clears it
    loop.exec(QEventLoop::DialogExec);
    if (!self)
        return;
    m_modalLoop = nullptr;
    // Closed: gone before the opener goes on, as its deletion was asked for.
    if (deleteOnClose && isHidden())
        delete this;
}

void DataWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A modal window returns to its opener as it closes, before the opener's
    // window is repainted active again: what the opener does next (a list
    // reloaded) is painted with that repaint, once.
    if (m_modalLoop && !event->spontaneous())
        m_modalLoop->quit();
}

void DataWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_placed)
        return;
    m_placed = true;
    // Labels lie beneath the other controls, so a caption longer than its
    // label never covers the list or box below it.
    LowerLabels(this);
    // Centred over the main window, or over the screen without one; kept on
    // the screen.
    QWidget *main = MainWindow();
    const bool overMain = main && main != this && main->isVisible();
    QScreen *screen = overMain ? main->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, width(), height());
    const QPoint centre = overMain ? main->frameGeometry().center() : area.center();
    QRect placed(QPoint(0, 0), size());
    placed.moveCenter(centre);
    placed.moveLeft(qBound(area.left(), placed.left(), qMax(area.left(), area.right() - placed.width())));
    placed.moveTop(qBound(area.top(), placed.top(), qMax(area.top(), area.bottom() - placed.height())));
    move(placed.topLeft());
    // A control the opener already chose keeps the focus.
    QWidget *chosen = focusWidget();
    if (!chosen || !chosen->isEnabled() || !chosen->isVisibleTo(this))
        FocusFirstControl();
}

void DataWindow::FocusFirstControl()
{
    for (QWidget *w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isEnabled() && w->isVisibleTo(this)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void DataWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace ui
