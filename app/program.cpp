#include "program.h"
#include "core/filecare/dailybackup.h"
#include "core/base/messages.h"
#include "core/practice/modmain.h"
#include "core/base/paths.h"
#include "core/base/process.h"
#include "core/practice/settings.h"
#include "core/filecare/pagecheck.h"
#include "core/engine/engine.h"
#include "opendatabase.h"
#include "passworddialog.h"
#include "windows/common/application.h"
#include "windows/main/frmMain.h"
#include "core/filecare/locks.h"
#include <QPointer>
#include <QTextStream>
#include <QTimer>
#include <cstdio>
#include <optional>

namespace startup {

namespace {

std::optional<QString> PasswordFromStdin()
{
    QTextStream in(stdin);
    QString line = in.readLine();
    if (line.isNull())
        return std::nullopt;
    return line;
}

// Finds the password and opens the connection. False when the program must end.
// On a file, oneProgram is taken first: a second copy of the program on it
// ends at once, before the password.
bool OpenConnection(bool passwordOnStdin, backup::FileLock &oneProgram)
{
    startup::KeychainStore store;
    DialogPrompt prompt;
    const startup::PasswordInput input = passwordOnStdin ? startup::PasswordInput(PasswordFromStdin) : nullptr;
    std::optional<engine::ServerSettings> server;
    try {
        server = settings::DatabaseServer();
    } catch (const Failure &failure) {
        base::MsgBox(failure.description(), QStringLiteral("Kestrune Quorvane"), base::MessageKind::Warning);
        return false;
    }
    if (server)
        return startup::OpenServerConnection(*server, store, prompt, input);
    const QString path = base::DatabasePath();
    if (const QString running = oneProgram.Take(path, backup::FileLock::OneProgram); !running.isEmpty()) {
        base::MsgBox(running, QStringLiteral("Kestrune Quorvane"), base::MessageKind::Warning);
        return false;
    }
    return startup::OpenConnection(path, store, prompt, input);
}

} // namespace

int Main(int argc, char *argv[])
{
    base::KeepOutOfCoreDumps();
    ui::Application app(argc, argv);
    app.setApplicationName(QStringLiteral("Kestrune Quorvane"));
    // For scripts, tests and benchmarks: the password on standard input,
    // messages on standard error instead of boxes, and an exit as soon as the
    // main window is shown.
    const QStringList arguments = app.arguments();
    const bool passwordOnStdin = arguments.contains(QStringLiteral("--password-stdin"));
    if (arguments.contains(QStringLiteral("--messages-to-stderr")))
        base::SetMessageHandler([](const QString &text, const QString &title, base::MessageKind) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(QString(text).replace("\r\n", " ")));
        });

    backup::FileLock oneProgram;
    if (!OpenConnection(passwordOnStdin, oneProgram))
        return 1;
    pagecheck::CheckPagesLater(modMain::cnnMain);
    if (!dailybackup::ProgramStarted(modMain::cnnMain))
        return 1;

    QPointer<frmMain> main;
    try {
        main = new frmMain;
    } catch (const Failure &failure) {
        base::MsgBox(failure.description(), QStringLiteral("Error"), base::MessageKind::Warning);
        return 1;
    }
    main->setAttribute(Qt::WA_DeleteOnClose);
    main->show();
    if (arguments.contains(QStringLiteral("--exit-when-shown")))
        QTimer::singleShot(0, &app, [] { QCoreApplication::exit(0); });
    int status = app.exec();
    // Closing the window deletes it; an exit while it is still open must too.
    delete main.data();
    // A backup that failed at the end is not an end without fault.
    if (!dailybackup::ProgramClosing(modMain::cnnMain) && status == 0)
        status = 1;
    modMain::cnnMain.Close();
    return status;
}

} // namespace startup
