#include <QApplication>
#include <gtest/gtest.h>

// The widget tests drive real widgets, so they need an application; headless unless a
// platform is asked for (ctest's test listing runs without one).
int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
