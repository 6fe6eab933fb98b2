#pragma once
#include "core/clock.h"
#include "support/testsupport.h"
#include "windows/main/frmMain.h"
#include <QApplication>

// What a case on whole windows starts from: a pinned locale, 23 March 2014
// as today, a fresh database and every message recorded. When it ends,
// every window is closed and deleted before the database goes.
struct WindowCase
{
    explicit WindowCase(const QLocale &pinned = QLocale(QLocale::English, QLocale::UnitedStates))
        : locale(pinned)
    {
        SetTodayForTesting(QDate(2014, 3, 23));
    }

    ~WindowCase()
    {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            window->close();
            if (qobject_cast<frmMain *>(window))
                delete window;
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetTodayForTesting(std::nullopt);
    }

    testsupport::LocaleScope locale;
    testsupport::TempDatabase db;
    testsupport::MessageRecorder recorder;
};
