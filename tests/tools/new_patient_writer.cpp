// A workstation saving new patients as fast as it can: the real New Patient
// window on the offscreen platform, connected to the server as the program's
// role. Reads the password from standard input, says "ready" and waits for a
// line "go", then fills and saves COUNT profiles named "NAME n". For each it
// prints the message box's title, the serial the window showed and the name.
//   new_patient_writer HOST PORT DATABASE USER ROOTCERT NAME COUNT
#include "core/engine/engine.h"
#include "core/base/messages.h"
#include "core/practice/modmain.h"
#include "windows/common/input.h"
#include "windows/patients/frmNewPatient.h"
#include <QApplication>
#include <QTest>
#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 8) {
        std::fprintf(stderr, "usage: new_patient_writer HOST PORT DATABASE USER ROOTCERT NAME COUNT\n");
        return 2;
    }
    engine::ServerSettings where;
    where.host = args[1];
    where.port = args[2].toInt();
    where.database = args[3];
    where.user = args[4];
    where.sslRootCert = args[5];
    const QString name = args[6];
    const int count = args[7].toInt();
    std::string line;
    std::getline(std::cin, line);
    QString title;
    base::SetMessageHandler([&title](const QString &, const QString &caption, base::MessageKind) { title = caption; });
    try {
        modMain::cnnMain.OpenServer(where, QString::fromStdString(line));
    } catch (const Failure &failure) {
        std::fprintf(stderr, "%s\n", qPrintable(failure.description()));
        return 1;
    }
    auto *window = new frmNewPatient;
    window->Show();
    window->optGender[1]->setChecked(true);
    window->optMarried[0]->setChecked(true);
    std::printf("ready\n");
    std::fflush(stdout);
    std::getline(std::cin, line); // "go"
    for (int n = 1; n <= count; ++n) {
        const QStringList values = {QStringLiteral("%1 %2").arg(name).arg(n), "FATHER", "30", "3001234567", "CITY"};
        for (int box = 0; box < values.size(); ++box)
            window->Texts[box]->setText(values[box]);
        title.clear();
        input::ClickAt(window->cmdSave);
        std::printf("%s\t%s\t%s\n", qPrintable(title), qPrintable(window->lblSrNo->Caption()), qPrintable(values[0]));
    }
    std::fflush(stdout);
    delete window;
    modMain::cnnMain.Close();
    return 0;
}
