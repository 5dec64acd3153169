// Window tests run inside one QApplication, on the offscreen platform unless the environment
// names another, with the same font substitutes as the tool.
#include <gtest/gtest.h>

#include <QApplication>

#include "fonts.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Tests close windows all the time; the last one closing must not end an event loop under test.
    QApplication::setQuitOnLastWindowClosed(false);
    Q_INIT_RESOURCE(app);
    InstallFontSubstitutes();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
