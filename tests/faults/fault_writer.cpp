// The program's writes, driven by the fault tests in a process of their own
// so that they can kill it, take its file away or fill its disk.
//
//   fault_writer PATH MODE ...
//   fault_writer --server HOST PORT DATABASE USER SCHEMA ROOT-CERT MODE
//       the database: a file, or the practice database on a server.
//   fault_writer PATH loop [--as-nobody]
//       writes log entries through CreateRecord until killed; prints "ready"
//       once open, then "<id> <n>" after each entry that CreateRecord saved;
//       every fifth n is a new patient "PATIENT n" instead, saved as the
//       profile window saves one, and "p <serial> <n>" after it.
//   fault_writer PATH commands [--as-nobody]
//       reads "create N", "update ID N", "fsize BYTES", "quit" on stdin and
//       answers each with "ok <id>" or "fail <message, CR LF as \r\n>".
//
// The password (the file's, or the program's user's) is the first line on stdin. --as-nobody drops root's rights
// first, so that file and folder permissions apply as they do to a user.
#include "core/engine/engine.h"
#include "core/base/messages.h"
#include "core/practice/modmain.h"
#include "tests/support/serverargs.h"
#include <QCoreApplication>
#include <QDate>
#include <QTextStream>
#include <cstdio>
#include <grp.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const QStringList Columns = {"PatientID", "Dated", "Advices", "Status", "Amount"};

// Entry n: its advices start with "entry n " and its amount is n, so that
// the tests can tell each saved entry by what it holds. Lengths vary so that
// some entries spill over several pages.
QVariantList EntryValues(qint64 n)
{
    const int padding = int((n * 7919) % 3000);
    return {n % 50 + 1, QDate(2020, 1, 1).addDays(n % 3000),
            QStringLiteral("entry %1 ").arg(n) + QString(padding, QChar(char16_t(u'a' + n % 26))), n % 2 == 0, double(n)};
}

QString LastMessage;

void Reply(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

// The id of the row the last save made: only one writer saves at a time.
qint64 LastId()
{
    if (sqlite3 *handle = modMain::cnnMain.Handle())
        return sqlite3_last_insert_rowid(handle);
    return modMain::cnnMain.OpenRecordset("SELECT MAX(id) FROM LogBook")->Fields(0).toLongLong();
}

bool DropRoot()
{
    if (geteuid() != 0)
        return true;
    return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    const bool onServer = args.value(1) == "--server";
    engine::ServerSettings server;
    if (onServer) {
        if (args.size() < 3 + serverargs::Count)
            return 2;
        server = serverargs::FromArgs(args, 2);
        args.remove(1, serverargs::Count); // as a file's: "--server" in place of the path, then the mode
    }
    if (args.size() < 3)
        return 2;
    if (args.contains("--as-nobody") && !DropRoot()) {
        std::fprintf(stderr, "cannot drop root's rights\n");
        return 2;
    }
    base::SetMessageHandler([](const QString &text, const QString &, base::MessageKind) { LastMessage = text; });
    QTextStream in(stdin);
    const QString password = in.readLine();
    try {
        if (onServer)
            modMain::cnnMain.OpenServer(server, password);
        else
            modMain::cnnMain.OpenFile(args[1], password);
    } catch (const Failure &failure) {
        std::fprintf(stderr, "%s\n", qPrintable(failure.description()));
        return 1;
    }

    if (args[2] == "loop") {
        Reply("ready");
        for (qint64 n = 1;; ++n) {
            if (n % 5 == 0) {
                const modMain::NewId saved = modMain::CreateRecordWithNextId("PatientProfile", {"PatientName"},
                                                                             {QStringLiteral("PATIENT %1").arg(n)});
                if (!saved.id) {
                    std::fprintf(stderr, "%s\n", saved.full ? "the register is full" : qPrintable(LastMessage));
                    return 3;
                }
                Reply(QStringLiteral("p %1 %2").arg(*saved.id).arg(n));
                continue;
            }
            if (!modMain::CreateRecord("LogBook", Columns, EntryValues(n))) {
                std::fprintf(stderr, "%s\n", qPrintable(LastMessage));
                return 3;
            }
            Reply(QStringLiteral("%1 %2").arg(LastId()).arg(n));
        }
    }

    // A write ignores the file size limit's signal and sees EFBIG, as when a disk runs out.
    signal(SIGXFSZ, SIG_IGN);
    for (QString line = in.readLine(); !line.isNull(); line = in.readLine()) {
        const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        const QString command = words.value(0);
        LastMessage.clear();
        bool saved = false;
        if (command == "create" && words.size() == 2) {
            saved = modMain::CreateRecord("LogBook", Columns, EntryValues(words[1].toLongLong()));
        } else if (command == "update" && words.size() == 3) {
            const QVariantList values = EntryValues(words[2].toLongLong());
            modMain::Assignments assignments;
            for (int i = 0; i < Columns.size(); ++i)
                assignments.append({Columns[i], values[i]});
            saved = modMain::UpdateRecord("LogBook", assignments, words[1].toInt());
        } else if (command == "fsize" && words.size() == 2) {
            const rlim_t bytes = words[1].toULongLong();
            const rlimit limit{bytes, bytes};
            Reply(setrlimit(RLIMIT_FSIZE, &limit) == 0 ? "ok 0" : "fail setrlimit");
            continue;
        } else if (command == "quit") {
            break;
        } else {
            Reply("fail unknown command " + line);
            continue;
        }
        if (saved && command == "update")
            Reply("ok " + words[1]);
        else if (saved)
            Reply(QStringLiteral("ok %1").arg(LastId()));
        else
            Reply("fail " + QString(LastMessage).replace("\r\n", "\\r\\n").replace('\n', "\\n"));
    }
    modMain::cnnMain.Close();
    return 0;
}
