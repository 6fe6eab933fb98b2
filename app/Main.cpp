#include "Main.h"
#include "core/dailybackup.h"
#include "core/engine.h"
#include "core/messages.h"
#include "core/modmain.h"
#include "core/startup.h"
#include "passworddialog.h"
#include "secrets/passwordstore.h"
#include "windows/common/application.h"
#include "windows/main/frmMain.h"
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>
#include <cstdio>
#include <optional>

namespace modMain {

namespace {

// Whether the file can only be an encrypted database, so a password is worth asking for.
bool NeedsPassword(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || file.size() == 0 || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(32);
    return !head.startsWith("SQLite format 3") && !head.mid(4).startsWith("Standard Jet DB")
        && !head.mid(4).startsWith("Standard ACE DB");
}

std::optional<QString> PasswordFromStdin()
{
    QTextStream in(stdin);
    QString line = in.readLine();
    if (line.isNull())
        return std::nullopt;
    return line;
}

void ShowOpenFailure(const QString &description)
{
    MsgBox(description, QStringLiteral("Kestrune Quorvane"), MessageKind::Warning);
}

// Opens cnnMain; returns the fault, or nothing on success.
std::optional<engine::OpenFault> TryOpen(const QString &path, const QString &password, QString &description)
{
    try {
        startup::OpenCheckingPagesLater(cnnMain, engine::Connection::BuildConnectionString(path, password));
        return std::nullopt;
    } catch (const engine::OpenFailure &failure) {
        description = failure.description();
        return failure.fault();
    } catch (const Failure &failure) {
        description = failure.description();
        return engine::OpenFault::Other;
    }
}

// Finds the password and opens the connection. False when the program must end.
bool OpenConnection(bool passwordOnStdin)
{
    const QString path = startup::DatabasePath();
    QString description;

    if (!NeedsPassword(path)) {
        // Missing, empty, a folder or a file of another kind: the engine says which.
        TryOpen(path, QString(), description);
        ShowOpenFailure(description);
        return false;
    }

    if (passwordOnStdin) {
        const auto password = PasswordFromStdin();
        if (password && !TryOpen(path, *password, description))
            return true;
        ShowOpenFailure(password ? description : QStringLiteral("No password was given on standard input."));
        return false;
    }

    if (const auto remembered = secrets::ReadPassword(path)) {
        const auto fault = TryOpen(path, *remembered, description);
        if (!fault)
            return true;
        if (*fault != engine::OpenFault::WrongPassword) {
            ShowOpenFailure(description);
            return false;
        }
        // A stale remembered password must not lock the user out: say how to
        // clear it, then ask.
        ShowOpenFailure(QStringLiteral("The password remembered on this computer no longer opens %1.\r\n"
                                       "Enter the password now; to clear the remembered one, run: %2 forget-password")
                            .arg(path, startup::ToolName()));
    }

    PasswordDialog dialog(path, true);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    if (TryOpen(path, dialog.Password(), description)) {
        ShowOpenFailure(description);
        return false;
    }
    if (dialog.Remember()) {
        const QString error = secrets::WritePassword(path, dialog.Password());
        if (!error.isEmpty())
            MsgBox(QStringLiteral("The password could not be remembered: %1").arg(error),
                   QStringLiteral("Kestrune Quorvane"), MessageKind::Information);
    }
    return true;
}

} // namespace

int Main(int argc, char *argv[])
{
    ui::Application app(argc, argv);
    app.setApplicationName(QStringLiteral("Kestrune Quorvane"));
    // For scripts, tests and benchmarks: the password on standard input,
    // messages on standard error instead of boxes, and an exit as soon as the
    // main window is shown.
    const QStringList arguments = app.arguments();
    const bool passwordOnStdin = arguments.contains(QStringLiteral("--password-stdin"));
    if (arguments.contains(QStringLiteral("--messages-to-stderr")))
        SetMessageHandler([](const QString &text, const QString &title, MessageKind) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(QString(text).replace("\r\n", " ")));
        });

    if (!OpenConnection(passwordOnStdin) || !dailybackup::ProgramStarted(cnnMain))
        return 1;

    frmMain *main = nullptr;
    try {
        main = new frmMain;
    } catch (const Failure &failure) {
        MsgBox(failure.description(), QStringLiteral("Error"), MessageKind::Warning);
        return 1;
    }
    main->setAttribute(Qt::WA_DeleteOnClose);
    main->show();
    if (arguments.contains(QStringLiteral("--exit-when-shown")))
        QTimer::singleShot(0, &app, [] { QCoreApplication::exit(0); });
    const int status = app.exec();
    dailybackup::ProgramClosing(cnnMain);
    cnnMain.Close();
    return status;
}

} // namespace modMain
