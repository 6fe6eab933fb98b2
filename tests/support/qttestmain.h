#pragma once
#include "support/testsupport.h"
#include "windows/common/application.h"
#include <QTest>

// Runs a Qt Test class on the program's own application object, on the
// offscreen platform unless another is chosen.
#define KQ_TEST_MAIN(TestObject)                                                                                       \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                                                            \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                                                   \
        if (const auto status = testsupport::ServerMissing(argc, argv))                                                \
            return *status;                                                                                            \
        ui::Application app(argc, argv);                                                                               \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
