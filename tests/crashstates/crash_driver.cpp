// The program's own work on its file, for the crash-state tests, in a process
// of its own so that the recorder can watch it (and kill it):
//
//   crash_driver PATH save N      N visits saved through CreateRecord, as the
//                                 log book saves one; "saved ID AMOUNT" after each
//   crash_driver PATH close DATE  the program's close on DATE: the day's copy
//                                 when it lacks one, then, on a file of the old
//                                 key derivation, the re-encryption; "closed"
//   crash_driver PATH day DATE    a start and a close on DATE: the day's copy
//                                 made at start and the folder rotated; "closed"
//
// The file's password is the first line on standard input. Messages the
// program would show go to standard error. KQ_CRASH_PRAGMAS (statements
// separated by ';') run once the file is open: a way to try another journal
// or sync setting on the crash states before the engine takes it.
#include "core/engine/engine.h"
#include "core/filecare/dailybackup.h"
#include "core/base/clock.h"
#include "core/base/messages.h"
#include "core/practice/modmain.h"
#include <QCoreApplication>
#include <QDate>
#include <QTextStream>
#include <cstdio>
#include <cstdlib>
#include <sqlite3.h>
#include <unistd.h>

namespace {

// Straight to the descriptor, so that the recorder sees each line where it
// was printed among the writes (stdio writes from inside the C library).
void Print(const QString &line)
{
    const QByteArray bytes = (line + '\n').toUtf8();
    if (::write(STDOUT_FILENO, bytes.constData(), size_t(bytes.size())) < 0)
        std::exit(4);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    base::SetMessageHandler([](const QString &text, const QString &, base::MessageKind) {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    });
    QTextStream in(stdin);
    const QString password = in.readLine();
    try {
        modMain::cnnMain.OpenFile(args[1], password);
    } catch (const Failure &failure) {
        std::fprintf(stderr, "%s\n", qPrintable(failure.description()));
        return 1;
    }
    for (const QString &pragma : qEnvironmentVariable("KQ_CRASH_PRAGMAS").split(u';', Qt::SkipEmptyParts))
        modMain::cnnMain.OpenRecordset(pragma.trimmed());
    const QString mode = args[2];
    if (mode == "save") {
        for (int n = 1; n <= args[3].toInt(); ++n) {
            const double amount = 1000 + n;
            if (!modMain::CreateRecord("LogBook", {"PatientID", "Dated", "Advices", "Status", "Amount"},
                                       {1, QDate(2026, 4, 1), QStringLiteral("visit %1 ").arg(n).repeated(40), false,
                                        amount}))
                return 3;
            Print(QStringLiteral("saved %1 %2").arg(sqlite3_last_insert_rowid(modMain::cnnMain.Handle())).arg(amount));
        }
    } else if (mode == "close" || mode == "day") {
        base::SetTodayForTesting(QDate::fromString(args[3], Qt::ISODate));
        if (mode == "day" && !dailybackup::ProgramStarted(modMain::cnnMain))
            return 3;
        const bool good = dailybackup::ProgramClosing(modMain::cnnMain);
        Print(good ? QStringLiteral("closed") : QStringLiteral("closed with a failure"));
    } else {
        return 2;
    }
    modMain::cnnMain.Close();
    return 0;
}
