/*
 * Sets up the application's look, icon and message handler, and turns exceptions from event
 * handlers into warning boxes. The constructor registers ShowMessageBox as the message handler, so
 * an Application must exist before RunHandler's reports can reach it.
 */
#include "application.h"
#include "pictures.h"
#include "core/base/failure.h"
#include "core/base/messages.h"
#include <QIcon>
#include <QMessageBox>
#include <QStyle>
#include <QStyleFactory>
#include <exception>

namespace ui {

Application::Application(int &argc, char **argv) : QApplication(argc, argv)
{
    // Must come before the window icon is set: the icons sit in a statically linked library, and
    // their ":/" paths resolve only after registration.
    LoadResources();
    // The classic look: frames drawn as etched lines on the window's own
    // colour, where the default style tints their inside.
    if (QStyle *classic = QStyleFactory::create(QStringLiteral("Windows")))
        setStyle(classic);
    setWindowIcon(QIcon(QStringLiteral(":/icons/logo.svg")));
    setQuitOnLastWindowClosed(true);
    base::SetMessageHandler([](const QString &text, const QString &title, base::MessageKind kind) {
        ShowMessageBox(text, title, int(kind));
    });
}

void RunHandler(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const Failure &failure) {
        base::MsgBox(failure.description(), QStringLiteral("Error"), base::MessageKind::Warning);
    } catch (const std::exception &failure) {
        base::MsgBox(QString::fromUtf8(failure.what()), QStringLiteral("Error"), base::MessageKind::Warning);
    } catch (...) {
        base::MsgBox(QStringLiteral("An unexpected error occurred."), QStringLiteral("Error"),
                     base::MessageKind::Warning);
    }
}

void ShowMessageBox(const QString &text, const QString &title, int kind)
{
    // Any kind other than Information gets the warning icon.
    const QMessageBox::Icon icon =
        kind == int(base::MessageKind::Information) ? QMessageBox::Information : QMessageBox::Warning;
    QMessageBox box(icon, title, text, QMessageBox::Ok);
    // Shows markup characters in a failure's description literally; by default Qt guesses whether
    // a text is rich.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace ui
