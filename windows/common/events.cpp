/*
 * Turns the Qt events of a control into calls of the handlers installed on it. The first OnKeyUp,
 * OnKeyDown, OnGotFocus or OnLostFocus on a control gives it a Handlers child as event filter, and
 * later calls append to that same child. The filter hands the events it sees to its handlers, and
 * the lambda around each handler picks out the type it wants. At a focus-out the filter also
 * stores on the control how the focus left, which IsGotFocus reads at the next focus-in.
 */
#include "events.h"
#include <QCoreApplication>
#include <QPointer>

namespace ui {

namespace {

// Focus that leaves only because the window lost the activation or a popup
// opened, and comes back the same way, is no new GotFocus.
const char *const KeptFocusProperty = "kqKeptFocus";

} // namespace

void NoteFocusOut(QWidget *control, const QFocusEvent *event)
{
    const bool kept = event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason;
    control->setProperty(KeptFocusProperty, kept);
}

// Both ends must match. Switching to another window and back gives kept = true and returning =
// true, so the result is false. A first focus through the window's activation finds no property,
// which reads as false, and counts as a new GotFocus.
bool IsGotFocus(const QWidget *control, const QFocusEvent *event)
{
    const bool returning = event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason;
    return !(returning && control->property(KeptFocusProperty).toBool());
}

namespace {

// The handlers installed on one control, run in the order of installing.
// Never swallows an event.
class Handlers : public QObject
{
public:
    using Handler = std::function<void(QEvent *)>;

    static Handlers *Of(QWidget *control)
    {
        static const QString name = QStringLiteral("kqHandlers");
        // Handlers declares no Q_OBJECT, so the type alone would match other QObject children; the
        // name is what finds it.
        auto *handlers = control->findChild<Handlers *>(name, Qt::FindDirectChildrenOnly);
        if (!handlers) {
            handlers = new Handlers(control);
            handlers->setObjectName(name);
            control->installEventFilter(handlers);
        }
        return handlers;
    }

    void Add(Handler handler) { m_handlers.append(std::move(handler)); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != parent())
            return false;
        // Noted before the handlers run, so the property is already current for them.
        if (event->type() == QEvent::FocusOut)
            NoteFocusOut(static_cast<QWidget *>(watched), static_cast<QFocusEvent *>(event));
        // A handler may add another one; those run too.
        for (qsizetype i = 0; i < m_handlers.size(); ++i) {
            // A copy, because a handler that adds another may make the vector reallocate while it
            // runs.
            const Handler handler = m_handlers.at(i);
            RunHandler([&] { handler(event); });
        }
        return false;
    }

private:
    explicit Handlers(QWidget *control) : QObject(control) {}
    QVector<Handler> m_handlers;
};

// Drops the keypad flag, so that keypad Enter reports the same shift as the main Enter.
Qt::KeyboardModifiers Shift(const QKeyEvent *event)
{
    return event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

} // namespace

void OnKeyUp(QWidget *control, KeyHandler handler)
{
    Handlers::Of(control)->Add([handler = std::move(handler)](QEvent *event) {
        if (event->type() != QEvent::KeyRelease)
            return;
        auto *key = static_cast<QKeyEvent *>(event);
        // A held key repeats its press only: the key goes up once.
        if (!key->isAutoRepeat())
            handler(VirtualKeyCode(key), Shift(key));
    });
}

void OnKeyDown(QWidget *control, KeyHandler handler)
{
    Handlers::Of(control)->Add([handler = std::move(handler)](QEvent *event) {
        if (event->type() != QEvent::KeyPress)
            return;
        auto *key = static_cast<QKeyEvent *>(event);
        handler(VirtualKeyCode(key), Shift(key));
    });
}

void OnGotFocus(QWidget *control, std::function<void()> handler)
{
    QPointer<QWidget> watched(control);
    Handlers::Of(control)->Add([watched, handler = std::move(handler)](QEvent *event) {
        if (event->type() == QEvent::FocusIn && watched && IsGotFocus(watched, static_cast<QFocusEvent *>(event)))
            handler();
    });
}

void OnLostFocus(QWidget *control, std::function<void()> handler)
{
    Handlers::Of(control)->Add([handler = std::move(handler)](QEvent *event) {
        if (event->type() != QEvent::FocusOut)
            return;
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            handler();
    });
}

bool SetFocus(QWidget *control)
{
    // isVisibleTo asks whether the control would show with its window, so the focus can be set
    // before the window is shown.
    if (!control || !control->isEnabled() || !control->isVisibleTo(control->window()))
        return false;
    control->setFocus(Qt::OtherFocusReason);
    QWidget *window = control->window();
    // A window not yet shown is left alone; it only remembers the control as its focus widget.
    if (window->isVisible() && !window->isActiveWindow())
        window->activateWindow();
    return true;
}

// Other handlers can run inside this call, so the caller must expect its window's state to have
// changed on return.
void DoEvents()
{
    QCoreApplication::processEvents();
}

} // namespace ui
