// The real program with a typist at its keyboard: when the password prompt
// opens, it says "prompted" on standard error, types $KQ_TYPED_PASSWORD,
// ticks "Remember the password on this computer" and presses Enter.
#include "passworddialog.h"
#include "program.h"
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <cstdio>

namespace {

void WatchForThePrompt()
{
    auto *timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer] {
        auto *dialog = qobject_cast<PasswordDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        timer->stop();
        std::fprintf(stderr, "prompted\n");
        auto *password = dialog->findChild<QLineEdit *>();
        auto *remember = dialog->findChild<QCheckBox *>();
        QTest::keyClicks(password, qEnvironmentVariable("KQ_TYPED_PASSWORD"));
        QTest::mouseClick(remember, Qt::LeftButton, {}, remember->rect().center());
        QTest::keyClick(password, Qt::Key_Return);
    });
    timer->start();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(WatchForThePrompt)

int main(int argc, char *argv[])
{
    return startup::Main(argc, argv);
}
