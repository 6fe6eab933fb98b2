#pragma once
#include "core/base/clock.h"
#include "support/testsupport.h"
#include "windows/main/frmMain.h"
#include <QApplication>
#include <QDesktopServices>
#include <QUrl>

// Keeps the vendor's address from a real browser and the Exit command from
// ending the test program.
class QuietMainWindow : public QObject
{
    Q_OBJECT
public:
    QuietMainWindow()
    {
        frmMain::ExitProgram = [](int) {};
        QDesktopServices::setUrlHandler("https", this, "Ignore");
    }
    ~QuietMainWindow() override { QDesktopServices::unsetUrlHandler("https"); }
public slots:
    void Ignore(const QUrl &) {}
};

// What a case on whole windows starts from: a pinned locale, 23 March 2014
// as today, a fresh database and every message recorded. When it ends,
// every window is closed and deleted before the database goes.
struct WindowCase
{
    explicit WindowCase(const QLocale &pinned = QLocale(QLocale::English, QLocale::UnitedStates)) : locale(pinned)
    {
        base::SetTodayForTesting(QDate(2014, 3, 23));
    }

    ~WindowCase()
    {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            window->close();
            if (qobject_cast<frmMain *>(window))
                delete window;
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        base::SetTodayForTesting(std::nullopt);
    }

    QuietMainWindow quiet;
    testsupport::LocaleScope locale;
    testsupport::TempDatabase db;
    testsupport::MessageRecorder recorder;
};
