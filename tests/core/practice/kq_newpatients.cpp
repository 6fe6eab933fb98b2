// A workstation that saves new patients as fast as it can, for the tests of
// two at once: arguments host port database user schema root-cert tag
// count, the password on standard input. Prints "<serial> <name>" for each
// patient saved; ends 0 when all were saved, 2 when the register is full,
// 1 on a failure (told on standard error).
#include "core/base/messages.h"
#include "core/practice/modmain.h"
#include "tests/support/serverargs.h"
#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 9) {
        std::fprintf(stderr, "usage: kq_newpatients host port database user schema root-cert tag count\n");
        return 1;
    }
    base::SetMessageHandler([](const QString &text, const QString &, base::MessageKind) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    const engine::ServerSettings server = serverargs::FromArgs(args, 1);
    QTextStream in(stdin);
    try {
        modMain::cnnMain.OpenServer(server, in.readLine());
    } catch (const Failure &failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    QTextStream out(stdout);
    const int count = args[8].toInt();
    for (int n = 0; n < count; ++n) {
        const QString name = args[7] + u'-' + QString::number(n);
        const modMain::NewId saved = modMain::CreateRecordWithNextId("PatientProfile", {"PatientName"}, {name});
        if (saved.full)
            return 2;
        if (!saved.id)
            return 1;
        out << *saved.id << ' ' << name << '\n';
        out.flush();
    }
    return 0;
}
