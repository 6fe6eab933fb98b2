/*
 * Runs the GoogleTest suite, ending early with ServerMissing's status when a needed server is
 * absent.
 */
#include "support/testsupport.h"
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (const auto status = testsupport::ServerMissing(argc, argv))
        return *status;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
