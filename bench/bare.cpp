// The yardstick for the program's start-up: a plain Qt window that opens the
// same Main.mdb beside it, runs the same takings query and shows the figure,
// then exits as soon as it is shown, as `quorvane --exit-when-shown` does.
// It does not read the whole file first.
#include "core/engine.h"
#include "core/startup.h"
#include <QApplication>
#include <QDate>
#include <QLabel>
#include <QTextStream>
#include <QTimer>
#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTextStream in(stdin);
    const QString password = in.readLine();
    engine::Connection connection;
    QString figure;
    try {
        connection.OpenFile(startup::DatabasePath(), password, engine::PageCheck::Later);
        auto rs = connection.OpenRecordset("SELECT SUM(Amount) from LOGBOOK WHERE Dated=#"
                                           + QDate::currentDate().toString(Qt::ISODate) + "#");
        figure = rs->Fields(0).isNull() ? QStringLiteral("0000") : rs->Fields(0).toString();
    } catch (const Failure &failure) {
        std::fprintf(stderr, "%s\n", qPrintable(failure.description()));
        return 1;
    }
    QLabel window(figure + "/=");
    window.resize(640, 480);
    window.show();
    QTimer::singleShot(0, &app, [] { QCoreApplication::exit(0); });
    return app.exec();
}
