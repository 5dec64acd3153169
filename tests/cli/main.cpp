// The command-line tests run ktr5160-cli and ktr5160-sim through QProcess, which needs a Qt application.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "pg_server.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // A PostgreSQL server a test started is stopped when the tests end.
    ::testing::AddGlobalTestEnvironment(new recordstest::PgServerEnvironment);
    return RUN_ALL_TESTS();
}
