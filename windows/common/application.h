#pragma once
#include <QApplication>
#include <functional>
#include <type_traits>

namespace ui {

// The program's application object. Installs the real message box.
class Application : public QApplication
{
public:
    Application(int &argc, char **argv);
};

// Runs one event handler and ends any failure in it right there: a warning
// box titled "Error" with the failure's description, and the program goes on
// with the next event. Every handler is connected through this, so that no
// failure unwinds through Qt's own code (which is built without exceptions).
void RunHandler(const std::function<void()> &handler);

// Connects a signal to a handler (a member function of the receiver, or a
// callable without arguments) that runs through RunHandler.
template <typename Sender, typename Signal, typename Receiver, typename Handler>
QMetaObject::Connection Connect(Sender *sender, Signal signal, Receiver *receiver, Handler handler)
{
    return QObject::connect(sender, signal, receiver, [receiver, handler] {
        RunHandler([&] {
            if constexpr (std::is_member_function_pointer_v<Handler>)
                (receiver->*handler)();
            else
                handler();
        });
    });
}

// The real message box: modal, OK only, exact text and title, exclamation
// icon for warnings, information icon for information.
void ShowMessageBox(const QString &text, const QString &title, int kind);

} // namespace ui
