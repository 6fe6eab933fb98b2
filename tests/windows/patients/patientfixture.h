#pragma once
#include "core/base/clock.h"
#include "support/testsupport.h"
#include "windows/common/datawindow.h"
#include <QApplication>
#include <QTest>
#include <memory>

// What both patient window tests set up: en_US and a fixed day for the whole
// run, a fresh database and a message recorder for each test.
class PatientFixture
{
public:
    void Begin()
    {
        m_locale = std::make_unique<testsupport::LocaleScope>(QLocale(QLocale::English, QLocale::UnitedStates));
        base::SetTodayForTesting(QDate(2014, 3, 23));
    }
    void End()
    {
        base::SetTodayForTesting(std::nullopt);
        m_locale.reset();
    }
    void StartTest()
    {
        db = std::make_unique<testsupport::TempDatabase>();
        messages = std::make_unique<testsupport::MessageRecorder>();
    }
    // Closes every data window (they delete themselves), then the database.
    void EndTest()
    {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (qobject_cast<ui::DataWindow *>(top))
                top->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        messages.reset();
        db.reset();
    }

    // No message when text is empty; otherwise exactly one warning with this text and title.
    void ExpectWarning(const QString &text, const QString &title)
    {
        if (text.isEmpty()) {
            QVERIFY(messages->messages.isEmpty());
            return;
        }
        QCOMPARE(messages->messages.size(), 1);
        QCOMPARE(messages->Last().text, text);
        QCOMPARE(messages->Last().title, title);
        QCOMPARE(messages->Last().kind, base::MessageKind::Warning);
    }

    std::unique_ptr<testsupport::TempDatabase> db;
    std::unique_ptr<testsupport::MessageRecorder> messages;

private:
    std::unique_ptr<testsupport::LocaleScope> m_locale;
};
